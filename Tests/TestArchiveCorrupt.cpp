// Damaged archives: truncated at every offset, single fields set to impossible values, directory
// cycles, damaged compressed members and random damage. Every one fails cleanly (or reads only
// what lies inside the archive), a failed memory open leaves the image as it was, and a damaged
// archive file is logged once per name, never when it is missing or not an archive at all.

#include "PlatformTest.h"
#include "TestArchiveBuild.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuArchive.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>

namespace
{
using Bytes = std::vector<uint8_t>;

// Replaces a file of the same name and has closed it on return, so a test can reuse one name and
// open the archive at once. Binary mode keeps the bytes free of newline translation.
void WriteHostFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small tree: root (entries 1-4: "Data" folder, "a.txt" packed, "b.bin" stored, "c"),
// Data (entries 5-6: "Sub" folder, "d.txt"), Data\Sub (entry 7: "e").
ARCHIVE_WRITER_NODE SmallTree()
{
    ARCHIVE_WRITER_NODE root;
    root.IsDirectory = true;
    Bytes text;
    // Seven characters repeated over 400 bytes pack well, so "a.txt" becomes the compressed member
    // that the packed size and block cases damage.
    for (int i = 0; i < 400; i++)
        text.push_back(static_cast<uint8_t>("repeat "[i % 7]));
    Bytes noise;
    // A fixed seed gives the same noise on each run, and noise of this kind offers a packer
    // nothing to shorten.
    std::mt19937 random(4);
    for (int i = 0; i < 300; i++)
        noise.push_back(static_cast<uint8_t>(random()));
    AddTestFile(root, "a.txt", text);
    AddTestFile(root, "b.bin", noise);
    AddTestFile(root, "c", {7, 7});
    AddTestFile(root, "Data\\d.txt", text);
    AddTestFile(root, "Data\\Sub\\e", noise);
    return root;
}

// Entry indexes of SmallTree in the writer's layout (children sorted, folders breadth first).
constexpr uint64_t ENTRY_DATA = 1, ENTRY_A = 2, ENTRY_B = 3, ENTRY_SUB = 5, ENTRY_E = 7;

// Reads every member it can reach; a damaged member may fail to open but nothing may overrun.
int ReadEverything(ARC_STATE* state)
{
    int opened = 0;
    // A stack of folders still to read: the offset of the folder's record and its path so far, in
    // bytes of the archive's own code set. It starts with the root at offset 0 and an empty path.
    std::vector<std::pair<uint64_t, Bytes>> pending = {{0, {}}};
    int unit = GetCodeSetUnitSize(state->NameCodeSet);
    while (!pending.empty())
    {
        auto [dirOffset, prefix] = pending.back();
        pending.pop_back();
        ARC_DIR_ENTRY dir;
        if (ArcReadDirEntry(state, dirOffset, &dir) != 0)
            continue;
        // The cap of 10000 bounds the work when a damaged child count is still accepted.
        for (uint64_t i = 0; i < dir.ChildCount && i < 10000; i++)
        {
            ARC_FILE_ENTRY entry;
            if (ArcReadChild(state, &dir, i, &entry) != 0)
                break;
            uint32_t bytes;
            const uint8_t* name = ArcEntryName(state, &entry, 0, &bytes);
            if (name == nullptr)
                continue;
            Bytes path = prefix;
            path.insert(path.end(), name, name + bytes);
            if (ArcEntryIsDirectory(&entry))
            {
                // The separator is one whole code unit, low byte first: with two-byte units it
                // becomes 5C 00.
                path.push_back('\\');
                for (int u = 1; u < unit; u++)
                    path.push_back(0);
                pending.push_back({entry.EntryDataOffset, path});
                continue;
            }
            // Ends the path with a zero of one full code unit, as the path is passed on as raw
            // bytes without a length.
            path.resize(path.size() + static_cast<size_t>(unit), 0);
            ARC_OPEN_FILE file;
            // Refusal is an accepted outcome here, since the damage may have hit this member's
            // entry.
            if (ArcOpenFile(&file, state, path.data(), 0) != 0)
                continue;
            opened++;
            Bytes buffer(4096);
            // Runs to the end of the member, or to an error, so each byte the entry claims is
            // really fetched.
            while (ArcRead(&file, buffer.data(), buffer.size()) > 0)
            {
            }
            ArcCloseFile(&file);
        }
    }
    // Listing takes another way through the tables than the walk above, so it is run over the same
    // damage too.
    FILE_FIND_INFO info;
    if (ARC_FIND* find = ArcFindFirst(state, "*", &info))
    {
        while (ArcFindNext(find, &info) == 0)
        {
        }
        ArcFindClose(find);
    }
    return opened;
}

class ArchiveCorrupt : public ::testing::Test
{
protected:
    // A fresh log for each test is what lets the tests compare line counts with exact numbers.
    void SetUp() override { LogPath = UseFreshLog("archive-corrupt"); }
    void TearDown() override
    {
        // Undoes the SetLogDisabled(1) of the tests that provoke failures in bulk; otherwise the
        // next test would find its log empty.
        SetLogDisabled(0);
        PlatformTestResetAll();
    }
    std::u16string Store(const std::string& name, const Bytes& image)
    {
        WriteHostFile(Tree.HostPath(name), image);
        return Tree.Path(name);
    }
    // Counts occurrences of the text in the whole log so far, so the result is a running total
    // over the test and not the lines of the last call.
    size_t LogLines(const std::string& needle)
    {
        std::string log = ReadLogUtf8(LogPath);
        size_t count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            count++;
        return count;
    }
    std::string LogPath;
    TestFileTree Tree{"archive-corrupt", u'S'};
};

// ---- Truncation -----------------------------------------------------------------------------

TEST_F(ArchiveCorrupt, TruncatedAtEveryOffsetFailsAndLeavesTheImageAlone)
{
    // Each cut length gives at least one failed open per version, and the log is not what this
    // test looks at.
    SetLogDisabled(1);
    for (int version = 0; version <= ARCHIVE_MAX_VERSION; version++)
    {
        ARCHIVE_WRITE_LAYOUT layout;
        // The layout tells where the header ends and the tables begin, which decides below which
        // cuts are also tried from a file.
        Bytes image = PackTestTree(SmallTree(), version, "", true, 0, &layout);
        // Starts with an empty image and stops one byte short of the whole one, the only length
        // that may open.
        for (size_t cut = 0; cut < image.size(); cut++)
        {
            Bytes prefix(image.begin(), image.begin() + static_cast<long>(cut));
            // The open gets a writable buffer, so it works on a copy and the untouched prefix
            // stays for the comparison.
            Bytes copy = prefix;
            ARC_STATE state;
            ASSERT_EQ(OpenArchiveFromMemory(&state, copy.data(), copy.size(), nullptr), -1)
                << version << " " << cut;
            ASSERT_TRUE(copy == prefix) << version << " " << cut;
            // From a file, at every offset of the tables.
            if (cut >= layout.TablesOffset || cut < layout.HeaderBytes)
            {
                // Cuts inside the header come here as well. Those within the member data are tried
                // from memory only, which spares a file write for each.
                ASSERT_EQ(OpenArchiveFromFile(&state, Store("cut.vua", prefix).c_str(), nullptr), -1) << cut;
            }
        }
    }
}

// ---- Single damaged fields --------------------------------------------------------------------

struct DAMAGE_CASE
{
    const char* Name;
    // Edits the unscrambled image held by the editor; the test scrambles it again afterwards, so
    // the damage lies under the key and not in it.
    std::function<void(ArchiveImageEditor&)> Damage;
    int Problem; // -1: any failure
};

// An entry's field 0 counts from the start of the tables. Adding TablesOffset makes it a position
// in the whole image, which is what HeaderField and SetHeaderField take.
uint64_t NameRecord(ArchiveImageEditor& e, uint64_t entry)
{
    return e.TablesOffset() + e.EntryField(entry, 0);
}

// Folder records 0, 1 and 2 are the root, Data and Data\Sub. As the cases use them, a folder's
// fields 0 to 3 are its own entry, parent, child count and first child; an entry's field 0 is the
// name, 2 the data or folder record, 3 the size and 4 the packed size. Offsets are in bytes, so
// folder record 2 lies at 2 * DirBytes(). In the token case, a packed size of 109 gives (109 - 9)
// * 2049 + 1 = 204901.
std::vector<DAMAGE_CASE> DamageCases()
{
    const uint64_t ones32 = 0xFFFFFFFFu;
    return {
        {"child count huge", [](ArchiveImageEditor& e) { e.SetDirField(0, 2, 0xFFFFFFF0u); },
         ARCHIVE_PROBLEM_CHILDREN},
        {"last folder's child count one too many",
         [](ArchiveImageEditor& e) { e.SetDirField(2, 2, e.DirField(2, 2) + 1); }, ARCHIVE_PROBLEM_CHILDREN},
        {"children overlap another folder's",
         [](ArchiveImageEditor& e) { e.SetDirField(0, 2, e.DirField(0, 2) + 1); }, -1},
        {"first child beyond the file table",
         [](ArchiveImageEditor& e) { e.SetDirField(0, 3, e.DirTable() - e.FileTable()); },
         ARCHIVE_PROBLEM_CHILDREN},
        {"first child between records",
         [](ArchiveImageEditor& e) { e.SetDirField(1, 3, e.DirField(1, 3) + 2); }, -1},
        {"a folder that is the root again", [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_DATA, 2, 0); },
         ARCHIVE_PROBLEM_CYCLE},
        {"a folder that holds itself",
         [](ArchiveImageEditor& e) { e.SetDirField(2, 3, ENTRY_SUB * e.EntryBytes()); },
         ARCHIVE_PROBLEM_CYCLE},
        {"a folder listed twice",
         [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_SUB, 2, e.EntryField(ENTRY_DATA, 2)); },
         ARCHIVE_PROBLEM_CYCLE},
        {"wrong parent", [](ArchiveImageEditor& e) { e.SetDirField(2, 1, 2 * e.DirBytes()); },
         ARCHIVE_PROBLEM_PARENT},
        {"the root has a parent", [](ArchiveImageEditor& e) { e.SetDirField(0, 1, 0); },
         ARCHIVE_PROBLEM_PARENT},
        {"folder record beyond its table",
         [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_DATA, 2, e.Plain().size()); },
         ARCHIVE_PROBLEM_DIRECTORY},
        {"folder record cut by the table's end",
         [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_DATA, 2, 3 * e.DirBytes() - 1); },
         ARCHIVE_PROBLEM_DIRECTORY},
        {"own entry beyond the file table", [](ArchiveImageEditor& e) { e.SetDirField(1, 0, 0x7FFFFFF0u); },
         ARCHIVE_PROBLEM_DIRECTORY},
        {"name units 0",
         [](ArchiveImageEditor& e) { e.SetHeaderField(static_cast<int>(NameRecord(e, ENTRY_A)), 2, 0); },
         ARCHIVE_PROBLEM_NAME},
        {"name units 65535",
         [](ArchiveImageEditor& e) { e.SetHeaderField(static_cast<int>(NameRecord(e, ENTRY_E)), 2, 0xFFFF); },
         ARCHIVE_PROBLEM_NAME},
        {"name beyond its table", [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_B, 0, e.FileTable()); },
         ARCHIVE_PROBLEM_NAME},
        {"name without a terminator",
         [](ArchiveImageEditor& e)
         {
             uint64_t record = NameRecord(e, ENTRY_A);
             uint64_t units = e.HeaderField(static_cast<int>(record), 2);
             // The record is 4 bytes followed by 8 for each unit. With 2 units that makes 20
             // bytes, and the one overwritten is record + 19, the last.
             e.Plain()[record + 4 + 8 * units - 1] = 'x';
         },
         ARCHIVE_PROBLEM_NAME},
        {"data beyond the file", [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_B, 2, 0xFFFFFF00u); },
         ARCHIVE_PROBLEM_DATA},
        {"size beyond the file", [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_B, 3, e.Plain().size()); },
         ARCHIVE_PROBLEM_DATA},
        {"packed size below a block header", [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_A, 4, 5); },
         ARCHIVE_PROBLEM_PACKED},
        {"unpacked size above the decoder's limit",
         [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_A, 3, 0x7FFFFFFFu); }, ARCHIVE_PROBLEM_PACKED},
        {"unpacked size more than the block's tokens can give",
         [](ArchiveImageEditor& e)
         { e.SetEntryField(ENTRY_A, 3, (e.EntryField(ENTRY_A, 4) - 9) * 2049 + 1); },
         ARCHIVE_PROBLEM_PACKED},
        {"packed size beyond the file",
         [](ArchiveImageEditor& e) { e.SetEntryField(ENTRY_A, 4, ones32 - 1); }, ARCHIVE_PROBLEM_DATA},
        {"tables size beyond the file",
         [](ArchiveImageEditor& e) { e.SetHeaderField(4, 4, e.HeaderField(4, 4) + 1); },
         ARCHIVE_PROBLEM_TABLES},
        {"tables offset beyond the file",
         [](ArchiveImageEditor& e)
         { e.SetHeaderField(e.Version() >= 6 ? 16 : 12, e.FieldBytes(), e.Plain().size()); },
         ARCHIVE_PROBLEM_TABLES},
        {"tables over the header",
         [](ArchiveImageEditor& e) { e.SetHeaderField(e.Version() >= 6 ? 16 : 12, e.FieldBytes(), 2); },
         ARCHIVE_PROBLEM_TABLES},
        {"directory table before the file table",
         [](ArchiveImageEditor& e)
         {
             // The header's offsets start at byte 8 and this is the fourth of them: 8 + 3 * 4 = 20
             // with four-byte fields, 8 + 3 * 8 = 32 with the eight-byte fields of version 6.
             int at = e.Version() >= 6 ? 32 : 20;
             // The header stores this offset from the start of the tables, hence the subtraction;
             // the last -1 puts it one byte before the file table.
             e.SetHeaderField(at, e.FieldBytes(), e.FileTable() - e.TablesOffset() - 1);
         },
         ARCHIVE_PROBLEM_TABLES},
        {"directory table beyond the tables",
         [](ArchiveImageEditor& e)
         {
             int at = e.Version() >= 6 ? 32 : 20;
             // The 4 bytes at position 4 hold the size of the tables. One less leaves a single
             // byte for the directory table, too little for the root's record.
             e.SetHeaderField(at, e.FieldBytes(), e.HeaderField(4, 4) - 1);
         },
         ARCHIVE_PROBLEM_DIRECTORY},
        {"data area beyond the file",
         [](ArchiveImageEditor& e) { e.SetHeaderField(8, e.FieldBytes(), e.Plain().size() + 1); },
         ARCHIVE_PROBLEM_HEADER},
        {"version 7", [](ArchiveImageEditor& e) { e.SetHeaderField(2, 2, 7); }, ARCHIVE_PROBLEM_VERSION},
    };
}

TEST_F(ArchiveCorrupt, DamagedFieldsFailAtOpenWithOneLogLinePerName)
{
    const std::string line = "アーカイブファイルが壊れているため開けません";
    // A running total for both versions and all cases, because LogLines counts over the whole log.
    size_t expectedLines = 0;
    int caseNumber = 0;
    // One version on each side of 6, where the header's fields change their width and position.
    for (int version : {3, 6})
    {
        Bytes image = PackTestTree(SmallTree(), version);
        for (const DAMAGE_CASE& c : DamageCases())
        {
            SCOPED_TRACE(std::string(c.Name) + " v" + std::to_string(version));
            ArchiveImageEditor editor(image, "");
            c.Damage(editor);
            Bytes damaged = editor.Scrambled();
            // Catches a case that changes nothing, which would otherwise show up as a puzzling
            // successful open.
            ASSERT_NE(damaged, image);
            Bytes copy = damaged;
            ARC_STATE state;
            ASSERT_EQ(OpenArchiveFromMemory(&state, copy.data(), copy.size(), nullptr), -1);
            // Has to be asked before the file opens below, which set a problem of their own.
            const int problem = ArchiveGetLastProblem(nullptr);
            EXPECT_TRUE(c.Problem < 0 || problem == c.Problem) << ArchiveProblemText(problem);
            EXPECT_TRUE(copy == damaged) << "a failed open leaves the image alone";

            // Each case gets a new file name, because a name that has been logged once stays
            // silent afterwards.
            std::u16string path = Store("damaged" + std::to_string(caseNumber++) + ".vua", damaged);
            ASSERT_EQ(OpenArchiveFromFile(&state, path.c_str(), nullptr), -1);
            // The same file again: it must fail as before but add no line to the log.
            ASSERT_EQ(OpenArchiveFromFile(&state, path.c_str(), nullptr), -1);
            // A line for the memory image and one for the file's name, not one for every open.
            if (c.Problem != ARCHIVE_PROBLEM_VERSION)
                expectedLines += 2;
            // Two more lines for each damaged case, so 2 after the first and 4 after the second.
            // The unsupported version adds none, as it is not reported as damage.
            EXPECT_EQ(LogLines(line), expectedLines);
        }
    }
}

TEST_F(ArchiveCorrupt, MissingFilesAndOtherFilesAreNotLogged)
{
    ARC_STATE state;
    EXPECT_EQ(OpenArchiveFromFile(&state, Tree.Path("missing.vua").c_str(), nullptr), -1);
    EXPECT_EQ(ArchiveGetLastProblem(nullptr), ARCHIVE_PROBLEM_OPEN_FAILED);
    // An empty file, one that ends inside the magic, one with only its first two letters right,
    // and plain text: none of them counts as an archive, so none may be called damaged.
    for (const Bytes& other : {Bytes{}, Bytes{'V'}, Bytes{'V', 'U', 0, 0}, Bytes(100, 'x')})
    {
        EXPECT_EQ(OpenArchiveFromFile(&state, Store("other.vua", other).c_str(), nullptr), -1);
        Bytes copy = other;
        EXPECT_EQ(OpenArchiveFromMemory(&state, copy.data(), copy.size(), nullptr), -1);
        EXPECT_TRUE(copy == other);
    }
    EXPECT_EQ(OpenArchiveFromMemory(&state, nullptr, 10, nullptr), -1);
    // The shorter text matches other messages about archives too, so this rules out more than the
    // damage line.
    EXPECT_EQ(LogLines("アーカイブ"), 0u);
    // The magic under the key but the header cut short: that is a damaged archive.
    Bytes image = PackTestTree(SmallTree(), 6);
    // Ten bytes keep the start that marks the file as an archive but end before the header does.
    image.resize(10);
    EXPECT_EQ(OpenArchiveFromFile(&state, Store("short.vua", image).c_str(), nullptr), -1);
    EXPECT_EQ(ArchiveGetLastProblem(nullptr), ARCHIVE_PROBLEM_HEADER);
    EXPECT_EQ(LogLines("アーカイブファイルが壊れているため開けません"), 1u);
}

// ---- Compressed members ---------------------------------------------------------------------

TEST_F(ArchiveCorrupt, DamagedCompressedMembersFailToOpen)
{
    struct CASE
    {
        const char* Name;
        std::function<void(Bytes&)> Damage; // on the plain stored block
    };
    // The cases treat the block as a size claim from byte 0, the stored length from byte 4, the
    // key byte at 8 and the tokens from byte 9. They change bytes in place and keep the block's
    // length, so it fits back where it came from.
    const CASE cases[] = {
        {"block claims one byte less", [](Bytes& b) { b[0]--; }},
        {"block claims one byte more", [](Bytes& b) { b[0]++; }},
        {"block longer than stored", [](Bytes& b) { b[4]++; }},
        {"tokens cut short", [](Bytes& b) { b[4] = static_cast<uint8_t>(b[4] - 20); }},
        {"distance before the start",
         [](Bytes& b)
         {
             // A match right after the header reaches before the first byte.
             b[9] = b[8];
             // This byte must differ from the key byte just written before it, so that the two are
             // not a doubled key byte: it is 0x08, or 0x09 when the key byte is itself 0x08.
             b[10] = b[8] == 0x08 ? 0x09 : 0x08;
             b[11] = 0x40;
         }},
    };
    Bytes image = PackTestTree(SmallTree(), 6);
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ArchiveImageEditor editor(image, "");
        // All ones in the packed size means the member is stored as it is. The cases would then
        // change file content instead of a block header and prove nothing.
        ASSERT_NE(editor.EntryField(ENTRY_A, 4), 0xFFFFFFFFFFFFFFFFull) << "a.txt is stored packed";
        Bytes block = editor.StoredBytes(ENTRY_A);
        c.Damage(block);
        editor.SetStoredBytes(ENTRY_A, block);
        Bytes damaged = editor.Scrambled();
        for (bool memory : {true, false})
        {
            ARC_STATE state;
            Bytes copy = damaged;
            // The open has to succeed: it checks the tables, which are intact here, and the
            // damaged block is noticed only when ArcOpenFile unpacks the member.
            if (memory)
                ASSERT_EQ(OpenArchiveFromMemory(&state, copy.data(), copy.size(), nullptr), 0);
            else
                ASSERT_EQ(OpenArchiveFromFile(&state, Store("packed.vua", damaged).c_str(), nullptr), 0);
            ARC_OPEN_FILE file;
            EXPECT_EQ(ArcOpenFile(&file, &state, "a.txt", 0), -1);
            EXPECT_EQ(ArcOpenFile(&file, &state, "c", 0), 0) << "the other members still read";
            ArcCloseFile(&file);
            CloseArchive(&state);
            // Compared after CloseArchive, so the image must be back as it was given once the
            // archive is closed. For the file round the copy was never passed on.
            EXPECT_TRUE(copy == damaged);
        }
    }
    // Only a lower limit, since this test does not settle how many of the failed opens are logged.
    EXPECT_GE(LogLines("圧縮されたファイルのデータが壊れています"), 1u);
}

// ---- Random damage --------------------------------------------------------------------------

TEST_F(ArchiveCorrupt, RandomDamageNeverReadsOutsideTheArchive)
{
    SetLogDisabled(1);
    // The fixed seed makes a failing round number lead to the same damage on the next run.
    std::mt19937 random(20240601);
    for (int version : {1, 3, 5, 6})
    {
        Bytes image = PackTestTree(SmallTree(), version);
        ArchiveImageEditor clean(image, "");
        // Taken from the undamaged image, because a round may change the very header field this
        // offset comes from.
        const uint64_t tablesStart = clean.TablesOffset();
        int opened = 0;
        for (int round = 0; round < 400; round++)
        {
            // Each round starts again from the intact image, so damage does not pile up from round
            // to round.
            ArchiveImageEditor editor(image, "");
            Bytes& plain = editor.Plain();
            // One to four changes, which may fall on the same byte. They hit the header or the
            // range from the tables to the end, not the member data before the tables.
            int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; i++)
            {
                // Mostly the tables, sometimes the header.
                size_t at = random() % 8 == 0 ? random() % ArchiveHeaderBytes(version)
                                              : tablesStart + random() % (plain.size() - tablesStart);
                // Half the time a random value, which can equal the old one, otherwise the top bit
                // flipped: 0x05 becomes 0x85, turning a small number into a large one.
                plain[at] =
                    random() % 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(plain[at] ^ 0x80);
            }
            Bytes damaged = editor.Scrambled();
            Bytes copy = damaged;
            ARC_STATE state;
            // Both outcomes are allowed. What counts is that reading an image that was accepted
            // stays inside it, and that the image comes out unchanged either way.
            if (OpenArchiveFromMemory(&state, copy.data(), copy.size(), nullptr) == 0)
            {
                opened++;
                ReadEverything(&state);
                CloseArchive(&state);
            }
            ASSERT_TRUE(copy == damaged) << "round " << round;
        }
        // Without a single successful open, ReadEverything would never have run and the test would
        // pass without testing any reads.
        EXPECT_GT(opened, 0) << "some damage (to names' upper case, times) still opens";
    }
}
} // namespace

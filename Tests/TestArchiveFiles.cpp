// Archives through the file access layer: a folder's "<folder>.VUA" packed by the writer as
// every version, with the built-in and an application's key, stored and compressed, read file by
// file with synchronous, cached and background reads and random seeks; the archive is preferred
// to the folder; a damaged archive next to a folder leaves the folder's files readable.

#include "PlatformTest.h"
#include "TestArchiveBuild.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuArchive.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace
{
using Bytes = std::vector<uint8_t>;

// The stream is flushed and closed on return, so the archive layer finds the complete file when it
// looks next.
void WriteHostFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The values FileOpen takes as its second and fourth arguments.
struct OPEN_MODE
{
    int UseCache;
    int Async;
};
// The order matters: ReadFile takes element 0, the plain synchronous mode, and the thread test
// also takes element 2, background reads without the cache.
const OPEN_MODE MODES[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Polls until the background read is done. The deadline of 20 seconds turns a read that never
// finishes into a failed test instead of a hang.
void WaitIdle(const FILE_FUNCTIONS* f, FILEHANDLE file)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f->FileIdleCheck(file) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Asked once more because the loop also ends at the deadline. The assertion leaves only this
    // function; the caller carries on with the failure recorded.
    ASSERT_EQ(f->FileIdleCheck(file), 1);
}

// The whole file read with random element sizes and random seeks back over what was read.
Bytes ReadThroughLayer(const FILE_FUNCTIONS* f, FILEHANDLE file, const OPEN_MODE& mode, std::mt19937& random)
{
    Bytes out;
    for (;;)
    {
        // Elements of 1 to 7 bytes and up to 30000 of them, so one read asks for at most 210000
        // bytes and often ends in the middle of an element.
        size_t size = 1 + random() % 7;
        size_t count = 1 + random() % 30000;
        Bytes chunk(size * count);
        int64_t got = f->FileRead(chunk.data(), size, count, file);
        // A background read may still be filling the chunk. It has to finish before the chunk is
        // copied, and also before the loop is left, which frees it.
        if (mode.Async)
            WaitIdle(f, file);
        if (got <= 0)
            break;
        // The result counts whole elements, as with fread: 3 elements of 7 bytes append 21 bytes.
        out.insert(out.end(), chunk.begin(), chunk.begin() + got * static_cast<int64_t>(size));
    }
    // The tail that is no whole element.
    Bytes rest(8);
    // The loop ends when fewer bytes are left than one element, so at most 6 remain and a buffer
    // of 8 takes them all. With 3 bytes left and a size of 7, the loop gets 0 and this read gets
    // the 3.
    int64_t got = f->FileRead(rest.data(), 1, rest.size(), file);
    if (mode.Async)
        WaitIdle(f, file);
    if (got > 0)
        out.insert(out.end(), rest.begin(), rest.begin() + got);
    // A read at the end sets end-of-file.
    EXPECT_EQ(f->FileRead(rest.data(), 1, 1, file), 0);
    EXPECT_NE(f->FileEof(file), 0);
    return out;
}

// Goes back and forth in a file that has already been read to its end, so the seeks must also work
// from the end-of-file state.
void CheckSeeks(const FILE_FUNCTIONS* f, FILEHANDLE file, const Bytes& data, const OPEN_MODE& mode,
                std::mt19937& random)
{
    for (int i = 0; i < 20; i++)
    {
        // The + 1 makes the end of the file itself a possible target, where a read must give 0
        // bytes.
        int64_t target = static_cast<int64_t>(random() % (data.size() + 1));
        ASSERT_EQ(f->FileSeek(file, target, 0), 0);
        ASSERT_EQ(f->FileTell(file), target);
        size_t want = random() % 5000;
        Bytes chunk(want);
        int64_t got = f->FileRead(chunk.data(), 1, want, file);
        if (mode.Async)
            WaitIdle(f, file);
        // A read across the end is cut short: in a file of 100 bytes, asking for 20 at offset 95
        // must give 5.
        ASSERT_EQ(static_cast<size_t>(got),
                  std::min<size_t>(want, data.size() - static_cast<size_t>(target)));
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.begin() + got, data.begin() + target));
    }
}

class ArchiveFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("archive-files");
        Files = GetArchiveFileFunctions();
    }
    // The key, the preference, the open archives and the lookup cache belong to the library and
    // not to the fixture, so each is put back here before the next test.
    void TearDown() override
    {
        SetArchiveKeyString(nullptr);
        SetArchivePreferLooseFiles(0);
        ReleaseIdleArchives();
        ArchiveFileClearLookupCache();
        SetLogDisabled(0);
        PlatformTestResetAll();
    }
    // Reads through the layer in the plain mode. A failed open gives the two bytes DE AD, which no
    // file of these tests holds, so a missing file differs from an empty one.
    Bytes ReadFile(const std::string& relative)
    {
        FILEHANDLE file = Files->FileOpen(Tree.Path(relative).c_str(), 0, 1, 0);
        if (file == 0)
            return {0xDE, 0xAD};
        std::mt19937 random(1);
        Bytes out = ReadThroughLayer(Files, file, MODES[0], random);
        Files->FileClose(file);
        return out;
    }
    std::string LogPath;
    const FILE_FUNCTIONS* Files = nullptr;
    TestFileTree Tree{"archive-files", u'T'};
};

TEST_F(ArchiveFiles, EveryVersionKeyAndPackingReadsBackInEveryMode)
{
    std::mt19937 random(77);
    // Numbers the archives, so each combination gets a name of its own and no lookup can be
    // answered from an earlier one. It also seeds the tree, so the contents differ as well.
    int variant = 0;
    for (int version = 0; version <= ARCHIVE_MAX_VERSION; version++)
    {
        for (const char* key : {"", "application key"})
        {
            for (bool compress : {true, false})
            {
                SCOPED_TRACE("v" + std::to_string(version) + " key '" + key + "' " +
                             (compress ? "packed" : "stored"));
                ARCHIVE_WRITER_NODE tree = MakeTestTree(static_cast<uint32_t>(variant), 150000);
                // The archive's name is upper-cased by the lookup; the disk name's case differs.
                std::string folder = "game\\data" + std::to_string(variant++);
                Tree.MakeFolder("game");
                WriteHostFile(Tree.HostPath("game/Data" + std::to_string(variant - 1) + ".vua"),
                              PackTestTree(tree, version, key, compress));
                // Null selects the built-in key, for which the writer was given the empty string.
                // This has to be set before the first FileOpen finds the archive.
                SetArchiveKeyString(key[0] ? key : nullptr);
                for (const TEST_ARCHIVE_FILE& member : ListTestFiles(tree))
                {
                    for (const OPEN_MODE& mode : MODES)
                    {
                        std::u16string path = Tree.Path(folder + "\\" + member.Path);
                        // The whole member is opened anew for each mode, so no mode profits from
                        // the position or state left by another.
                        FILEHANDLE file = Files->FileOpen(path.c_str(), mode.UseCache, 1, mode.Async);
                        ASSERT_NE(file, 0u) << member.Path;
                        Bytes got = ReadThroughLayer(Files, file, mode, random);
                        EXPECT_TRUE(got == member.Data)
                            << member.Path << " " << got.size() << " of " << member.Data.size();
                        if (!member.Data.empty())
                            CheckSeeks(Files, file, member.Data, mode, random);
                        EXPECT_EQ(Files->FileClose(file), 0);
                    }
                }
                SetArchiveKeyString(nullptr);
                // With all files closed the archive is idle and is let go here, before the next
                // round brings another key.
                ReleaseIdleArchives();
            }
        }
    }
}

TEST_F(ArchiveFiles, StreamsReadArchiveMembersAsFiles)
{
    ARCHIVE_WRITER_NODE tree = MakeTestTree(5, 100000);
    WriteHostFile(Tree.HostPath("pack.vua"), PackTestTree(tree, 6));
    for (const TEST_ARCHIVE_FILE& member : ListTestFiles(tree))
    {
        STREAM stream;
        ASSERT_EQ(OpenFileStream(&stream, Tree.Path("pack\\" + member.Path).c_str()), 0) << member.Path;
        // Ten bytes more than the member holds, so a stream that runs past the member's end
        // returns too large a count instead of being cut off by the buffer.
        Bytes got(member.Data.size() + 10);
        size_t n = stream.Ops.Read(got.data(), 1, got.size(), stream.Data);
        EXPECT_EQ(n, member.Data.size());
        got.resize(n);
        EXPECT_TRUE(got == member.Data) << member.Path;
        EXPECT_EQ(stream.Ops.Close(stream.Data), 0);
    }
}

TEST_F(ArchiveFiles, TheArchiveIsPreferredToTheFolder)
{
    ARCHIVE_WRITER_NODE tree;
    tree.IsDirectory = true;
    AddTestFile(tree, "same.txt", {'a', 'r', 'c'});
    WriteHostFile(Tree.HostPath("res.vua"), PackTestTree(tree, 6));
    Tree.Write("res/same.txt", {'d', 'i', 's', 'k'});
    Tree.Write("res/only-on-disk.txt", {'x'});

    EXPECT_EQ(ReadFile("res\\same.txt"), (Bytes{'a', 'r', 'c'}));
    EXPECT_EQ(ReadFile("res\\only-on-disk.txt"), (Bytes{'x'})) << "what the archive lacks comes from disk";
    // Works on the next FileOpen, even though the archive has already been used for this folder.
    SetArchivePreferLooseFiles(1);
    EXPECT_EQ(ReadFile("res\\same.txt"), (Bytes{'d', 'i', 's', 'k'}));
}

TEST_F(ArchiveFiles, ADamagedArchiveNextToAFolderLeavesItsFilesReadable)
{
    ArchiveImageEditor editor(PackTestTree(MakeTestTree(6, 100), 6), "");
    // Gives the root an impossible child count, so the archive is recognised as one and then
    // refused as damaged.
    editor.SetDirField(0, 2, 0xFFFFFFF0u);
    WriteHostFile(Tree.HostPath("broken.vua"), editor.Scrambled());
    // Has no archive magic at all, so it must be passed over without a log line.
    WriteHostFile(Tree.HostPath("junk.vua"), Bytes(1000, 0x11));
    Tree.Write("broken/x.txt", {1, 2});
    Tree.Write("junk/y.txt", {3});
    // Repeated so that a log line written at each lookup, and not once per archive, would show
    // below.
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(ReadFile("broken\\x.txt"), (Bytes{1, 2}));
        EXPECT_EQ(ReadFile("junk\\y.txt"), (Bytes{3}));
        // Found neither in the archive nor in the folder, so ReadFile returns its failure mark.
        EXPECT_EQ(ReadFile("broken\\missing.txt"), (Bytes{0xDE, 0xAD}));
    }
    std::string log = ReadLogUtf8(LogPath);
    size_t first = log.find("アーカイブファイルが壊れているため開けません");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching on from first + 1 finds any second copy of the line, so together with the check
    // above exactly one is required.
    EXPECT_EQ(log.find("アーカイブファイルが壊れているため開けません", first + 1), std::string::npos)
        << "one line for the damaged archive, none for the file that is no archive:\n"
        << log;
}

TEST_F(ArchiveFiles, FindListsTheArchivesFolders)
{
    ARCHIVE_WRITER_NODE tree = MakeTestTree(7, 100);
    WriteHostFile(Tree.HostPath("list.vua"), PackTestTree(tree, 3));
    FILE_FIND_INFO info;
    FINDHANDLE find = Files->FileFindFirst(Tree.Path("list\\音声\\*").c_str(), &info);
    // A failed find gives -1, unlike FileOpen, whose failure is 0.
    ASSERT_NE(find, -1);
    std::vector<std::u16string> names;
    // The first find has already filled info, so its name is taken before FileFindNext is asked.
    do
        names.push_back(info.Name);
    while (Files->FileFindNext(find, &info) == 0);
    EXPECT_EQ(Files->FileFindClose(find), 0);
    // Compares the order too: the archive's own entries come first, the two dot entries last.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"ソ", u"表示.txt", u".", u".."}));
}
TEST_F(ArchiveFiles, ThreadsReadOneArchiveAtOnce)
{
    // Loading threads open, list and read files of one archive while others are released.
    ARCHIVE_WRITER_NODE tree = MakeTestTree(8, 20000);
    std::vector<TEST_ARCHIVE_FILE> members = ListTestFiles(tree);
    WriteHostFile(Tree.HostPath("shared.vua"), PackTestTree(tree, 6));
    WriteHostFile(Tree.HostPath("other.vua"), PackTestTree(tree, 3));
    // Counted by all threads at once, hence atomic; the single check follows after the join.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
    {
        threads.emplace_back(
            [&, t]
            {
                // An engine for each thread, since one shared engine would be changed by several
                // threads at a time.
                std::mt19937 random(static_cast<uint32_t>(t));
                for (int i = 0; i < 40; i++)
                {
                    const TEST_ARCHIVE_FILE& member = members[random() % members.size()];
                    // Every third round uses the other archive, shifted by thread: thread 0 in
                    // rounds 0, 3 and 6, thread 1 in rounds 2, 5 and 8. So both archives are in
                    // use at the same time.
                    const char* archive = (t + i) % 3 == 0 ? "other\\" : "shared\\";
                    FILEHANDLE file =
                        Files->FileOpen(Tree.Path(archive + member.Path).c_str(), 0, 1, (i % 2));
                    if (file == 0)
                    {
                        mismatches++;
                        continue;
                    }
                    // Odd rounds were opened for background reads and need element 2, whose Async
                    // makes ReadThroughLayer wait; even rounds take element 0.
                    Bytes got = ReadThroughLayer(Files, file, MODES[i % 2 ? 2 : 0], random);
                    mismatches += got != member.Data;
                    Files->FileClose(file);
                    // In rounds 0, 10, 20 and 30 a thread lists a folder and releases idle
                    // archives while the others may be opening or reading files, so an archive in
                    // use must survive the release.
                    if (i % 10 == 0)
                    {
                        FILE_FIND_INFO info;
                        FINDHANDLE find = Files->FileFindFirst(Tree.Path("shared\\Img\\*").c_str(), &info);
                        if (find != -1)
                            Files->FileFindClose(find);
                        ReleaseIdleArchives();
                    }
                }
            });
    }
    // The threads use the members, the counter and the fixture by reference, so all must have
    // ended before the test returns.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}
} // namespace

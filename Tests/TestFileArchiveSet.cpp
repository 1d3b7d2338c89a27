// TestFileArchiveSet.cpp - the archive-aware file set's own mechanics: the walk that finds the
// archive of a path, the lookup cache, the extension setting, inner paths the archive's code set
// cannot hold, the open-file table and its handles, and use from several threads.

#include "VuApiText.h"
#include "PlatformTest.h"
#include "TestArchiveBuild.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuArchive.h"
#include "VuFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Archive file opens, counted through the archive layer's file access.
std::atomic<int> g_ArchiveFileOpens{0};
// The file access in place before the test, kept so that CountingOpen can pass its calls on.
ARC_FILE_IO g_DefaultIo;

uintptr_t CountingOpen(const char16_t* path, int async)
{
    g_ArchiveFileOpens++;
    return g_DefaultIo.Open(path, async);
}

// Takes the bytes up to the terminator, without the terminator itself, so file sizes equal text
// lengths.
Bytes Text(const char* text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}

class ArchiveSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("archive-set");
        // Both kinds of kept state go: archives that are open but idle, and the remembered result
        // of the last lookup. The open counts below are right only from this cold start.
        ReleaseIdleArchives();
        ArchiveFileClearLookupCache();
        // Must copy the library's own table. Were the counting table still installed here,
        // g_DefaultIo.Open would be CountingOpen and it would call itself without end; the null in
        // TearDown prevents that.
        g_DefaultIo = *ArchiveGetFileIo();
        ARC_FILE_IO counting = g_DefaultIo;
        counting.Open = CountingOpen;
        ArchiveSetFileIo(&counting);
        g_ArchiveFileOpens = 0;
    }
    // Extension, case rule and file access are process-wide settings, so whatever a test changed
    // goes back to the default before the caches are emptied.
    void TearDown() override
    {
        ArchiveSetFileIo(nullptr);
        SetArchiveExtensionW(nullptr);
        SetArchiveKeepCase(0);
        ReleaseIdleArchives();
        ArchiveFileClearLookupCache();
        PlatformTestResetAll();
    }

    // Writes the tree as an archive file at a path relative to the test folder. The format version
    // matters to the code-set test, which asks for 3 to get Shift-JIS names.
    void Pack(const std::string& relative, const ARCHIVE_WRITER_NODE& tree, int version = 6)
    {
        Tree.Write(relative, PackTestTree(tree, version));
    }
    static ARCHIVE_WRITER_NODE Folder(std::initializer_list<std::pair<const char*, const char*>> files)
    {
        ARCHIVE_WRITER_NODE tree;
        tree.IsDirectory = true;
        for (auto& [path, text] : files)
            AddTestFile(tree, path, Text(text));
        return tree;
    }
    // Reads up to 4096 bytes through the archive-aware set. A failed open gives "<missing>", so a
    // file that is absent cannot be confused with an empty one, which gives an empty string.
    std::string Read(const std::string& relative)
    {
        FILEHANDLE file = ArchiveFileOpen(Tree.Path(relative).c_str(), 0, 1, 0);
        if (file == 0)
            return "<missing>";
        std::string out(4096, '\0');
        int64_t got = ArchiveFileRead(out.data(), 1, out.size(), file);
        EXPECT_EQ(ArchiveFileClose(file), 0);
        // A read error is -1 and must not reach the size conversion, where it would become a huge
        // length.
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }

    std::string LogPath;
    TestFileTree Tree{"archive-set", u'T'};
};

TEST_F(ArchiveSet, TheShallowestArchiveOnThePathWins)
{
    // Two archives could answer for game\data\a.txt: game.vua with the inner path data\a.txt, and
    // game/data.vua with the inner path a.txt. Their texts differ, so the result tells which one
    // was used.
    Pack("game.vua", Folder({{"data\\a.txt", "outer"}}));
    Tree.MakeFolder("game");
    Pack("game/data.vua", Folder({{"a.txt", "inner"}, {"b.txt", "inner only"}}));
    Tree.Write("game/data/c.txt", Text("disk"));
    EXPECT_EQ(Read("game\\data\\a.txt"), "outer");
    // Drive paths match whatever their case, in the archive's own name as well as in the names
    // inside it.
    EXPECT_EQ(Read("Game\\Data\\A.TXT"), "outer");
    // The shallower archive does not hold it: the disk is next, not the deeper archive.
    EXPECT_EQ(Read("game\\data\\b.txt"), "<missing>");
    // In neither archive, so the plain folder beside data.vua supplies it.
    EXPECT_EQ(Read("game\\data\\c.txt"), "disk");
    // Relative paths and "." / ".." are made full first.
    EXPECT_EQ(Read("game\\other\\..\\.\\data\\a.txt"), "outer");
}

TEST_F(ArchiveSet, TheLookupCacheSkipsTheWalk)
{
    Tree.MakeFolder("deep/er");
    Pack("deep/er/pack.vua", Folder({{"one.txt", "1"}, {"sub\\two.txt", "2"}}));
    Tree.Write("deep/er/packed/three.txt", Text("3"));

    EXPECT_EQ(Read("deep\\er\\pack\\one.txt"), "1");
    // exchange reads the count and zeroes it in one step, so the next read is measured on its own.
    const int walkOpens = g_ArchiveFileOpens.exchange(0);
    // The drive, "deep", "er" and "pack" were asked for, and the member opened its own file.
    EXPECT_EQ(walkOpens, 5);
    // The first read left pack.vua in the lookup cache. This path lies under the same folder, so
    // no candidate archive names have to be tried.
    EXPECT_EQ(Read("deep\\er\\pack\\sub\\two.txt"), "2");
    EXPECT_EQ(g_ArchiveFileOpens.exchange(0), 1) << "only the member's own file";
    // A name that merely begins like the cached folder walks again.
    EXPECT_EQ(Read("deep\\er\\packed\\three.txt"), "3");
    EXPECT_GT(g_ArchiveFileOpens.exchange(0), 1);
}

TEST_F(ArchiveSet, ACachedArchiveThatWentAwayIsWalkedAgain)
{
    Pack("gone.vua", Folder({{"f.txt", "archive"}}));
    // The same path exists on disk with other text, so the reads show which source answered.
    Tree.Write("gone/f.txt", Text("disk"));
    EXPECT_EQ(Read("gone\\f.txt"), "archive");
    ASSERT_EQ(std::remove(Tree.HostPath("gone.vua").c_str()), 0);
    // An idle archive stays open after its last file closes. It has to be let go here, or the
    // removed archive could still serve the next read from memory.
    ReleaseIdleArchives();
    EXPECT_EQ(Read("gone\\f.txt"), "disk");
    // Asked twice because the first disk read follows a stale cache entry; the second shows that
    // the entry was not left behind.
    EXPECT_EQ(Read("gone\\f.txt"), "disk");
}

TEST_F(ArchiveSet, TheExtensionCanBeChanged)
{
    Pack("res.vua", Folder({{"x.txt", "vua"}}));
    Pack("res.pak", Folder({{"x.txt", "pak"}}));
    EXPECT_EQ(Read("res\\x.txt"), "vua");
    ASSERT_EQ(SetArchiveExtensionW(VU_W("PAK")), 0);
    EXPECT_EQ(Read("res\\x.txt"), "pak");
    SetArchiveKeepCase(1); // the archive's name keeps the path's case; names inside still fold
    EXPECT_EQ(Read("Res\\X.txt"), "pak");
    ASSERT_EQ(SetArchiveExtensionW(nullptr), 0);
    EXPECT_EQ(Read("res\\x.txt"), "vua");
    std::u16string tooLong(FILE_EXTENSION_UNITS, u'E');
    EXPECT_EQ(SetArchiveExtensionW(VuToApi(tooLong.c_str())), -1);
}

TEST_F(ArchiveSet, AnInnerPathTheArchiveCannotNameComesFromDisk)
{
    // Shift-JIS has no emoji: dropping it would turn the name into ".txt", which the archive has.
    Pack("sjis.vua", Folder({{".txt", "wrong"}, {"\xE6\x97\xA5.txt", "sjis"}}), 3);
    Tree.Write("sjis/\xF0\x9F\x98\x80.txt", Text("disk"));
    EXPECT_EQ(Read("sjis\\\xF0\x9F\x98\x80.txt"), "disk");
    // This character does exist in Shift-JIS, so the name converts and the archive answers. It
    // shows that the disk result above comes from the one name and not from the archive being
    // skipped altogether.
    EXPECT_EQ(Read("sjis\\\xE6\x97\xA5.txt"), "sjis");
}

TEST_F(ArchiveSet, MembersReadWholeElementsLikeDiskFiles)
{
    Pack("el.vua", Folder({{"ten.bin", "0123456789"}}));
    FILEHANDLE file = ArchiveFileOpen(Tree.Path("el\\ten.bin").c_str(), 0, 1, 0);
    ASSERT_NE(file, 0u);
    char buffer[16];
    // Three elements of 4 bytes ask for 12 of the 10 bytes. Two whole elements fit, so the
    // position stops at 8.
    EXPECT_EQ(ArchiveFileRead(buffer, 4, 3, file), 2);
    EXPECT_EQ(ArchiveFileTell(file), 8);
    // Two bytes are left, less than one element: nothing is delivered, yet the attempt raises the
    // end flag. Memory streams differ here, as they hand out such a rest and count it as one
    // element.
    EXPECT_EQ(ArchiveFileRead(buffer, 4, 1, file), 0);
    EXPECT_EQ(ArchiveFileTell(file), 8) << "the partial element stays unread";
    EXPECT_EQ(ArchiveFileEof(file), 1);
    // Seeking clears the end flag as well as moving the position.
    EXPECT_EQ(ArchiveFileSeek(file, 0, 0), 0);
    EXPECT_EQ(ArchiveFileEof(file), 0);
    // The byte total, 5 times SIZE_MAX / 4, is more than a size_t can hold. The count has to be
    // limited by what is left, 10 / 5 = 2 elements, before it is multiplied.
    EXPECT_EQ(ArchiveFileRead(buffer, 5, SIZE_MAX / 4, file), 2);
    EXPECT_EQ(ArchiveFileIdleCheck(file), 1);
    EXPECT_EQ(ArchiveFileClose(file), 0);
}

TEST_F(ArchiveSet, OpenFilesAndFindsHoldTheirArchive)
{
    Pack("held.vua", Folder({{"a.txt", "a"}, {"b.txt", "b"}}));
    FILEHANDLE a = ArchiveFileOpen(Tree.Path("held\\a.txt").c_str(), 0, 1, 0);
    FILEHANDLE b = ArchiveFileOpen(Tree.Path("held\\b.txt").c_str(), 0, 1, 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    FILE_FIND_INFO info;
    FINDHANDLE find = ArchiveFileFindFirst(Tree.Path("held\\*.txt").c_str(), &info);
    ASSERT_NE(find, -1);
    // The lookup cache remembers which archive served the last path; that index is how the test
    // reaches the use count.
    const int index = g_ArchiveFiles.CacheArchiveIndex;
    ASSERT_GE(index, 0);
    // Two open files and one running find make three uses.
    EXPECT_EQ(GetArchiveUseCount(index), 3);
    EXPECT_EQ(ReleaseIdleArchives(), 0) << "an archive in use stays open";
    EXPECT_EQ(ArchiveFileClose(a), 0);
    EXPECT_EQ(ArchiveFileFindClose(find), 0);
    EXPECT_EQ(GetArchiveUseCount(index), 1);
    EXPECT_EQ(ArchiveFileClose(b), 0);
    // At zero uses the archive is idle but still open, so its index stays good for the checks that
    // follow.
    EXPECT_EQ(GetArchiveUseCount(index), 0);
    // A find that matches nothing gives its use back at once.
    EXPECT_EQ(ArchiveFileFindFirst(Tree.Path("held\\q*").c_str(), &info), -1);
    EXPECT_EQ(GetArchiveUseCount(index), 0);
}

TEST_F(ArchiveSet, HandlesAreCheckedAgainstTheTable)
{
    Tree.Write("plain.txt", Text("p"));
    FILEHANDLE file = ArchiveFileOpen(Tree.Path("plain.txt").c_str(), 0, 1, 0);
    ASSERT_NE(file, 0u);
    // Handles carry fixed marker bits, with the slot number in the bits under
    // FILE_ARCHIVE_SLOT_MASK.
    EXPECT_EQ(file & FILE_ARCHIVE_HANDLE_BITS, FILE_ARCHIVE_HANDLE_BITS);
    // In order: null, a slot field with all bits set, the first slot past the table, a good slot
    // without the marker bits, a handle with one bit flipped, and the neighbour of the open
    // handle, which is not in use.
    const FILEHANDLE forged[] = {0,
                                 FILE_ARCHIVE_HANDLE_BITS | FILE_ARCHIVE_SLOT_MASK,
                                 FILE_ARCHIVE_HANDLE_BITS | FILE_OPEN_SLOT_COUNT,
                                 file & FILE_ARCHIVE_SLOT_MASK,
                                 file ^ 0x10000000u,
                                 file + 1};
    char buffer[4];
    for (FILEHANDLE bad : forged)
    {
        EXPECT_EQ(ArchiveFileTell(bad), -1) << bad;
        EXPECT_EQ(ArchiveFileSeek(bad, 0, 0), -1) << bad;
        EXPECT_EQ(ArchiveFileRead(buffer, 1, 1, bad), -1) << bad;
        EXPECT_EQ(ArchiveFileEof(bad), -1) << bad;
        EXPECT_EQ(ArchiveFileIdleCheck(bad), -1) << bad;
        EXPECT_EQ(ArchiveFileClose(bad), -1) << bad;
    }
    // The genuine handle still closes after all the refused calls, so none of them touched its
    // slot.
    EXPECT_EQ(ArchiveFileClose(file), 0);
    EXPECT_EQ(ArchiveFileTell(file), -1) << "a closed handle";
    EXPECT_EQ(ArchiveFileClose(file), -1);
}

TEST_F(ArchiveSet, TheTableHoldsAtMost32768OpenFiles)
{
    Tree.Write("many.txt", Text("m"));
    const std::u16string path = Tree.Path("many.txt");
    std::vector<FILEHANDLE> files;
    for (int i = 0; i < FILE_OPEN_SLOT_COUNT; i++)
    {
        FILEHANDLE file = ArchiveFileOpen(path.c_str(), 0, 1, 0);
        // Stops at the first failure: going on would push null handles into the list and break the
        // closing loop below.
        ASSERT_NE(file, 0u) << "open " << i;
        files.push_back(file);
    }
    EXPECT_EQ(g_ArchiveFiles.OpenCount, FILE_OPEN_SLOT_COUNT);
    EXPECT_EQ(ArchiveFileOpen(path.c_str(), 0, 1, 0), 0u);
    EXPECT_NE(ReadLogUtf8(LogPath).find("同時に開けるファイルの数が限界を超えました"), std::string::npos);
    // A closed slot is the next one given out.
    FILEHANDLE freed = files[1234];
    EXPECT_EQ(ArchiveFileClose(freed), 0);
    FILEHANDLE again = ArchiveFileOpen(path.c_str(), 0, 1, 0);
    // The same slot gives the same handle value again, so values are not unique over time and a
    // caller must drop its copy once it has closed the file.
    EXPECT_EQ(again, freed);
    // Stored back so that the loop closes the slot once for the file now open in it.
    files[1234] = again;
    for (FILEHANDLE file : files)
        ASSERT_EQ(ArchiveFileClose(file), 0);
    EXPECT_EQ(g_ArchiveFiles.OpenCount, 0);
}

TEST_F(ArchiveSet, OpensReadsAndFindsFromSeveralThreads)
{
    ARCHIVE_WRITER_NODE tree = Folder({});
    for (int i = 0; i < 20; i++)
        AddTestFile(tree, "m" + std::to_string(i) + ".txt", Text(("member " + std::to_string(i)).c_str()));
    Pack("mt.vua", tree);
    Tree.Write("loose/l.txt", Text("loose"));
    std::atomic<int> failures{0};
    // Runs on several threads at once, so failures go into an atomic counter and are checked after
    // the join. Handles and buffers are local to a round; the archives, the cache and the
    // open-file table are what the threads share.
    auto worker = [&](int seed)
    {
        for (int round = 0; round < 150; round++)
        {
            // Seeds 0 to 3 start at members 0, 7, 14 and 1, so the threads ask for different
            // members in the same round, and 150 rounds pass over all 20 several times.
            int i = (seed * 7 + round) % 20;
            std::string expected = "member " + std::to_string(i);
            // Each fifth round reads a disk file instead, which makes the threads displace each
            // other's cached archive lookup.
            std::string relative = round % 5 == 0 ? "loose\\l.txt" : "mt\\m" + std::to_string(i) + ".txt";
            if (round % 5 == 0)
                expected = "loose";
            FILEHANDLE file = ArchiveFileOpen(Tree.Path(relative).c_str(), 0, 1, 0);
            char buffer[64];
            int64_t got = file != 0 ? ArchiveFileRead(buffer, 1, sizeof(buffer), file) : -1;
            // The order of the tests matters: a negative count is caught before it is converted to
            // a string length.
            if (file == 0 || got < 0 || std::string(buffer, static_cast<size_t>(got)) != expected)
                failures++;
            if (file != 0)
                ArchiveFileClose(file);
            if (round % 7 == 0)
            {
                FILE_FIND_INFO info;
                FINDHANDLE find = ArchiveFileFindFirst(Tree.Path("mt\\m1*.txt").c_str(), &info);
                int count = 0;
                if (find != -1)
                {
                    // The first match was already delivered by the find's start, so it is counted
                    // before asking for the next one.
                    do
                        count++;
                    while (ArchiveFileFindNext(find, &info) == 0);
                    ArchiveFileFindClose(find);
                }
                if (count != 11) // m1 and m10 to m19
                    failures++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(worker, t);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Files are closed even in rounds that failed, so a count above 0 would mean that slots were
    // lost between threads.
    EXPECT_EQ(g_ArchiveFiles.OpenCount, 0);
}
} // namespace

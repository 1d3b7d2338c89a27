// TestFileOs.cpp - the operating-system file set: synchronous files and files with a reading
// thread (read-ahead cache, background reads), whole-element reads, seeks, short files, the
// failures of open, and find.

#include "PlatformTest.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuFile.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{
// One way of opening a file: UseCache and Async go to OsFileOpen as its second and fourth
// arguments, while Name only labels failures.
struct OPEN_MODE
{
    int UseCache;
    int Async;
    const char* Name;
};
// All four combinations of the two switches, so a test that loops over this table covers each
// pairing.
const OPEN_MODE MODES[] = {{0, 0, "sync"}, {1, 0, "cached"}, {0, 1, "async"}, {1, 1, "cached+async"}};

// Polls until OsFileIdleCheck reports 1 or 20 seconds have passed, so a read that never finishes
// fails the test rather than hanging it. The steady clock keeps the deadline independent of
// changes to the system time.
void WaitIdle(FILEHANDLE file)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int polls = 0; OsFileIdleCheck(file) != 1 && std::chrono::steady_clock::now() < deadline; polls++)
    {
        // Yielding catches short reads with little delay; after 2000 polls the loop sleeps 100
        // microseconds at a time to leave the processor to the reading thread.
        if (polls < 2000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The loop can also end by timeout, so the state is asked once more. A fatal failure here
    // returns only from this helper; the calling test carries on.
    ASSERT_EQ(OsFileIdleCheck(file), 1);
}

// Reads elements the way a reader does, waiting for background reads to land.
int64_t ReadAndWait(void* buffer, size_t size, size_t count, FILEHANDLE file, const OPEN_MODE& mode)
{
    // With Async the count comes back before the bytes are sure to be in the buffer, so the buffer
    // must stay alive and unread until WaitIdle returns.
    int64_t got = OsFileRead(buffer, size, count, file);
    if (mode.Async)
        WaitIdle(file);
    return got;
}

// Writes one file per entry of SIZES for each test and keeps the same bytes in memory, so that
// Contents[i] is what f<i>.bin must read back as.
class OsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < std::size(SIZES); i++)
        {
            // The second argument differs for each file, from 1 to 7.
            Contents.push_back(PatternBytes(SIZES[i], static_cast<uint32_t>(i + 1)));
            Tree.Write("f" + std::to_string(i) + ".bin", Contents.back());
        }
    }
    // GoogleTest runs this even after a fatal failure in the test body, so a test that stops early
    // still gets the reset.
    void TearDown() override { PlatformTestResetAll(); }

    std::u16string Name(size_t i) const { return Tree.Path("f" + std::to_string(i) + ".bin"); }

    // Sizes around the edges: empty, one byte, and one below, at and one above the cache block.
    // Order matters: tests take index 2 as the 100-byte file and the last entry as the big one,
    // 3145735 bytes.
    static constexpr size_t SIZES[] = {
        0, 1, 100, FILE_CACHE_BYTES - 1, FILE_CACHE_BYTES, FILE_CACHE_BYTES + 1, 3 * 1024 * 1024 + 7};
    TestFileTree Tree{"os", u'T'};
    std::vector<std::vector<uint8_t>> Contents;
};

TEST_F(OsFiles, SequentialReadsGiveTheFileInEveryMode)
{
    // A chunk of FILE_CACHE_BYTES - 3 makes successive reads end 3, 6, 9 bytes short of a multiple
    // of the block size, so they drift across block edges; the last chunk asks for more than one
    // block holds.
    const size_t chunks[] = {1, 7, 4096, FILE_CACHE_BYTES - 3, FILE_CACHE_BYTES * 3};
    for (const OPEN_MODE& mode : MODES)
        for (size_t i = 0; i < Contents.size(); i++)
            for (size_t chunk : chunks)
            {
                // Tiny pieces through a thread hand-over are slow and add nothing on big files.
                if ((chunk == 1 && Contents[i].size() > 100) ||
                    (chunk < 4096 && (Contents[i].size() > 200000 || mode.Async)))
                    continue;
                // After the skips, chunk 1 runs only on files 0 to 2 and chunk 7 only on files up
                // to 200000 bytes, both without Async; 4096 runs on every file in every mode.
                SCOPED_TRACE(std::string(mode.Name) + " file " + std::to_string(i) + " chunk " +
                             std::to_string(chunk));
                FILEHANDLE file = OsFileOpen(Name(i).c_str(), mode.UseCache, 1, mode.Async);
                ASSERT_NE(file, 0u);
                std::vector<uint8_t> read;
                std::vector<uint8_t> buffer(chunk);
                // A short count does not end the loop, only a count of 0 does. The empty file
                // therefore stops at its first read, and the others need one read past their last
                // byte.
                for (;;)
                {
                    int64_t got = ReadAndWait(buffer.data(), 1, chunk, file, mode);
                    ASSERT_GE(got, 0);
                    if (got == 0)
                        break;
                    read.insert(read.end(), buffer.begin(), buffer.begin() + got);
                }
                EXPECT_TRUE(read == Contents[i]);
                EXPECT_NE(OsFileEof(file), 0);
                EXPECT_EQ(OsFileTell(file), static_cast<int64_t>(Contents[i].size()));
                EXPECT_EQ(OsFileClose(file), 0);
            }
}

TEST_F(OsFiles, RandomSeeksAndReadsMatchTheFile)
{
    const size_t big = Contents.size() - 1;
    const std::vector<uint8_t>& content = Contents[big];
    for (const OPEN_MODE& mode : MODES)
    {
        SCOPED_TRACE(mode.Name);
        FILEHANDLE file = OsFileOpen(Name(big).c_str(), mode.UseCache, 1, mode.Async);
        ASSERT_NE(file, 0u);
        // The fixed seed, set again for each mode, repeats the same series of draws on every run,
        // so a failing "read k" can be reproduced.
        std::mt19937 random(7);
        std::vector<uint8_t> buffer(300000);
        for (int k = 0; k < 200; k++)
        {
            // Targets reach up to 9 bytes past the end, so clamping is tried as well.
            int64_t target = static_cast<int64_t>(random() % (content.size() + 10));
            int origin = static_cast<int>(random() % 3);
            // Turns the absolute target into an offset from the start, the current position or the
            // end. For the 3145735-byte file, target 3145740 with origin 2 gives offset 5, and the
            // position must then clamp to 3145735.
            int64_t offset = origin == 0   ? target
                             : origin == 1 ? target - OsFileTell(file)
                                           : target - static_cast<int64_t>(content.size());
            ASSERT_EQ(OsFileSeek(file, offset, origin), 0);
            int64_t expectedPosition = std::min<int64_t>(target, static_cast<int64_t>(content.size()));
            ASSERT_EQ(OsFileTell(file), expectedPosition);
            // Mostly small reads, so that the cache is hit, with some that pass its end.
            size_t want = random() % 4 == 0 ? random() % buffer.size() : random() % 5000 + 1;
            int64_t got = ReadAndWait(buffer.data(), 1, want, file, mode);
            // The clamped position never exceeds the size, so the subtraction cannot wrap. At the
            // end of the file, or when want is 0, the expected count is 0.
            size_t expected = std::min<size_t>(want, content.size() - static_cast<size_t>(expectedPosition));
            ASSERT_EQ(got, static_cast<int64_t>(expected));
            ASSERT_EQ(std::memcmp(buffer.data(), content.data() + expectedPosition, expected), 0)
                << "read " << k;
            // Pausing after about a third of the reads varies how much time a reading thread gets
            // before the next seek.
            if (random() % 3 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(OsFileClose(file), 0);
    }
}

TEST_F(OsFiles, CacheFillsInTheBackgroundAndServesLaterReads)
{
    const size_t big = Contents.size() - 1;
    FILEHANDLE file = OsFileOpen(Name(big).c_str(), 1, 1, 0);
    ASSERT_NE(file, 0u);
    // Let the idle read-ahead fill the block, then read across it in pieces that end inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::vector<uint8_t> read(Contents[big].size());
    size_t done = 0;
    // The step below gives 1000, 3001, 9004, 27013, 11039 and so on, always between 1 and 70001,
    // so the reads end at uneven places.
    size_t piece = 1000;
    while (done < read.size())
    {
        // The last piece may ask for more than the vector has left; the end of the file is what
        // keeps the read within it.
        int64_t got = OsFileRead(read.data() + done, 1, piece, file);
        ASSERT_GT(got, 0);
        done += static_cast<size_t>(got);
        piece = piece * 3 % 70001 + 1;
    }
    EXPECT_TRUE(read == Contents[big]);
    EXPECT_EQ(OsFileClose(file), 0);
}

TEST_F(OsFiles, OnlyWholeElementsAreRead)
{
    Tree.Write("ten.bin", PatternBytes(10, 99));
    for (const OPEN_MODE& mode : MODES)
    {
        SCOPED_TRACE(mode.Name);
        FILEHANDLE file = OsFileOpen(Tree.Path("ten.bin").c_str(), mode.UseCache, 1, mode.Async);
        ASSERT_NE(file, 0u);
        uint8_t buffer[16] = {};
        // Twelve bytes are asked of a ten-byte file: two whole elements fit, and the position
        // stops at 8 without taking the two spare bytes. The end flag stays clear even though
        // fewer elements came than were asked.
        EXPECT_EQ(ReadAndWait(buffer, 4, 3, file, mode), 2);
        EXPECT_EQ(OsFileTell(file), 8);
        EXPECT_EQ(OsFileEof(file), 0);
        // Two bytes remain: less than one element, so nothing is read and the end is reached.
        EXPECT_EQ(ReadAndWait(buffer, 4, 1, file, mode), 0);
        EXPECT_NE(OsFileEof(file), 0);
        EXPECT_EQ(OsFileTell(file), 8);
        // A set end flag does not block later reads: the two bytes left make one element of size
        // 2.
        EXPECT_EQ(ReadAndWait(buffer, 2, 5, file, mode), 1);
        EXPECT_EQ(OsFileTell(file), 10);
        // A read of 0-byte elements or of 0 elements touches nothing.
        ASSERT_EQ(OsFileSeek(file, 3, 0), 0);
        EXPECT_EQ(OsFileRead(buffer, 0, 5, file), 0);
        EXPECT_EQ(OsFileRead(buffer, 5, 0, file), 0);
        // Position 3 leaves exactly 7 bytes, which is the single 7-byte element the next read must
        // return.
        EXPECT_EQ(OsFileTell(file), 3);
        // A count whose product with the element size passes 64 bits is cut, not wrapped.
        EXPECT_EQ(ReadAndWait(buffer, 7, SIZE_MAX / 2, file, mode), 1);
        EXPECT_EQ(OsFileClose(file), 0);
    }
}

TEST_F(OsFiles, SeeksClampAndClearTheEndFlag)
{
    FILEHANDLE file = OsFileOpen(Name(2).c_str(), 0, 1, 0);
    ASSERT_NE(file, 0u);
    uint8_t buffer[200];
    EXPECT_EQ(OsFileRead(buffer, 1, 200, file), 100);
    EXPECT_EQ(OsFileRead(buffer, 1, 1, file), 0);
    EXPECT_NE(OsFileEof(file), 0);
    // A target before the start is no error: the seek succeeds, lands on 0 and clears the end flag
    // set by the empty read.
    EXPECT_EQ(OsFileSeek(file, -5, 0), 0);
    EXPECT_EQ(OsFileTell(file), 0);
    EXPECT_EQ(OsFileEof(file), 0);
    EXPECT_EQ(OsFileSeek(file, 1000, 2), 0);
    EXPECT_EQ(OsFileTell(file), 100);
    // The extreme offsets check that a relative seek clamps to 0 and to 100, the file's size,
    // rather than failing.
    EXPECT_EQ(OsFileSeek(file, INT64_MIN, 1), 0);
    EXPECT_EQ(OsFileTell(file), 0);
    EXPECT_EQ(OsFileSeek(file, INT64_MAX, 1), 0);
    EXPECT_EQ(OsFileTell(file), 100);
    // Only an unknown origin is refused; 0, 1 and 2 are the valid ones.
    EXPECT_EQ(OsFileSeek(file, 0, 3), -1);
    EXPECT_EQ(OsFileClose(file), 0);
}

// A file that shrinks while open gives what it still has, and only that counts as read.
TEST_F(OsFiles, ShortReadsReportTheBytesThatArrived)
{
    for (const OPEN_MODE& mode : MODES)
    {
        if (mode.Async)
            continue; // a background read returns at once by design
        SCOPED_TRACE(mode.Name);
        std::vector<uint8_t> content = PatternBytes(5000, 5);
        Tree.Write("shrink.bin", content);
        FILEHANDLE file = OsFileOpen(Tree.Path("shrink.bin").c_str(), mode.UseCache, 1, 0);
        ASSERT_NE(file, 0u);
        // The cut comes after the open, so the file was 5000 bytes long when opened and has 1001
        // when read.
        ASSERT_EQ(truncate(Tree.HostPath("shrink.bin").c_str(), 1001), 0);
        std::vector<uint8_t> buffer(5000);
        // Of 500 elements of 10 bytes, 1001 bytes hold 100 whole ones. The odd byte is not
        // counted, so the position is 1000, yet the end flag is set.
        EXPECT_EQ(OsFileRead(buffer.data(), 10, 500, file), 100);
        EXPECT_EQ(OsFileTell(file), 1000);
        EXPECT_NE(OsFileEof(file), 0);
        EXPECT_EQ(std::memcmp(buffer.data(), content.data(), 1000), 0);
        EXPECT_EQ(OsFileClose(file), 0);
    }
}

TEST_F(OsFiles, AsynchronousReadsCompleteLater)
{
    const size_t big = Contents.size() - 1;
    FILEHANDLE file = OsFileOpen(Name(big).c_str(), 0, 1, 1);
    ASSERT_NE(file, 0u);
    std::vector<uint8_t> buffer(Contents[big].size());
    // The full count and the new position are reported at once, before the data is known to have
    // landed; only after WaitIdle may the buffer be compared.
    EXPECT_EQ(OsFileRead(buffer.data(), 1, buffer.size(), file), static_cast<int64_t>(buffer.size()));
    EXPECT_EQ(OsFileTell(file), static_cast<int64_t>(buffer.size()));
    WaitIdle(file);
    EXPECT_TRUE(buffer == Contents[big]);
    // A seek and a read issued back to back wait for each other.
    ASSERT_EQ(OsFileSeek(file, 12345, 0), 0);
    uint8_t small[64];
    EXPECT_EQ(OsFileRead(small, 1, sizeof(small), file), 64);
    WaitIdle(file);
    EXPECT_EQ(std::memcmp(small, Contents[big].data() + 12345, sizeof(small)), 0);
    EXPECT_EQ(OsFileClose(file), 0);
}

TEST_F(OsFiles, FailedOpensLeaveNothingBehind)
{
    // Taken after the fixture has written its files, so the later comparison sees only what the
    // failed opens left allocated.
    const int allocations = GetAllocCount();
    for (const OPEN_MODE& mode : MODES)
        EXPECT_EQ(OsFileOpen(Tree.Path("missing.bin").c_str(), mode.UseCache, 1, mode.Async), 0u)
            << mode.Name;
    EXPECT_EQ(OsFileOpen(Tree.Path("").c_str(), 0, 1, 0), 0u); // a folder is not a file
    EXPECT_EQ(OsFileOpen(nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(OsFiles, ThreadCreationFailureIsLogged)
{
    std::string log = UseFreshLog("os-thread");
    PlatformTestFailPoint("CreateThread", 1);
    const int allocations = GetAllocCount();
    // A cached file needs the reading thread even without Async, so the failed thread creation
    // must fail the whole open and release what it had allocated.
    EXPECT_EQ(OsFileOpen(Name(2).c_str(), 1, 1, 0), 0u);
    EXPECT_EQ(GetAllocCount(), allocations);
    EXPECT_NE(ReadLogUtf8(log).find("ファイルアクセス専用スレッドの作成に失敗しました"), std::string::npos);
}

TEST_F(OsFiles, BadHandlesAreRefused)
{
    uint8_t buffer[4];
    // 0 is what a failed OsFileOpen returns, so each call must answer -1 for it. For OsFileEof
    // that also differs from 0, the answer for "not at the end".
    EXPECT_EQ(OsFileTell(0), -1);
    EXPECT_EQ(OsFileSeek(0, 0, 0), -1);
    EXPECT_EQ(OsFileRead(buffer, 1, 4, 0), -1);
    EXPECT_EQ(OsFileEof(0), -1);
    EXPECT_EQ(OsFileIdleCheck(0), -1);
    EXPECT_EQ(OsFileClose(0), -1);
}

TEST_F(OsFiles, FindListsNamesSizesAndKinds)
{
    Tree.MakeFolder("sub");
    Tree.Write("sub/one.png", PatternBytes(10, 1));
    Tree.Write("sub/Two.PNG", PatternBytes(20, 2));
    Tree.Write("sub/three.txt", PatternBytes(30, 3));
    // A folder whose name fits the pattern must be listed too.
    Tree.MakeFolder("sub/inner.png");
    FILE_FIND_INFO info;
    std::vector<std::pair<std::string, int>> found;
    FINDHANDLE find = OsFileFindFirst(Tree.Path("sub/*.png").c_str(), &info);
    ASSERT_NE(find, -1);
    // OsFileFindFirst already fills in the first match, so it is recorded before OsFileFindNext is
    // asked for another.
    do
    {
        // Folders are recorded as -1, leaving their reported size out of the comparison.
        found.push_back({Utf8(info.Name), info.IsDirectory ? -1 : static_cast<int>(info.Size)});
    } while (OsFileFindNext(find, &info) == 0);
    EXPECT_EQ(OsFileFindClose(find), 0);
    // Both the match and the order ignore case: "Two.PNG" fits "*.png" and comes last, whereas
    // plain byte order would put its capital T first.
    const std::vector<std::pair<std::string, int>> expected = {
        {"inner.png", -1}, {"one.png", 10}, {"Two.PNG", 20}};
    EXPECT_EQ(found, expected);

    // Times are local calendar times of the file's own time stamps.
    find = OsFileFindFirst(Tree.Path("sub/three.txt").c_str(), &info);
    ASSERT_NE(find, -1);
    EXPECT_GE(info.LastWriteTime.Year, 2020);
    EXPECT_GE(info.LastWriteTime.Month, 1);
    EXPECT_LE(info.LastWriteTime.Month, 12);
    // A name without wildcards gives one match, so the next step reports the end with -1 while the
    // find handle still has to be closed.
    EXPECT_EQ(OsFileFindNext(find, &info), -1);
    EXPECT_EQ(OsFileFindClose(find), 0);

    // No match and a missing folder look the same to the caller: -1, with no handle to close.
    EXPECT_EQ(OsFileFindFirst(Tree.Path("sub/*.gif").c_str(), &info), -1);
    EXPECT_EQ(OsFileFindFirst(Tree.Path("nothere/*").c_str(), &info), -1);
}
} // namespace

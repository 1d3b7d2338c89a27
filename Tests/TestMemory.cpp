// The tagged allocator: a randomised run against a shadow map, the small/large heap boundary,
// regions given back, reallocation, sizes at and over the cap, the debug settings and their log
// lines, threads, and the stop on misuse (double free, overrun, foreign pointers).

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuHeap.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "VuSystemInfo.h"
#include "Win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Drives the tagged allocator through its public calls and compares its live count, live bytes,
// region count and log text with figures the tests work out themselves. The fixture switches the
// debug settings off and calls MemoryEnd both before and after a test, so region counts start from
// zero and blocks left by a stopped test are dropped. Misuse is watched in two ways: RecordFatal
// collects messages in this list while the process goes on, and the death tests let a child
// process stop. Log tests write to a fresh log and read it back through Log.
std::vector<std::string> g_FatalMessages;
void RecordFatal(const char* message)
{
    // The text is copied into a std::string, so it can be compared after the reporting call has
    // returned. Returning from here lets the test continue past the damage it caused.
    g_FatalMessages.push_back(message);
}

// Called on both sides of a test. A trace size of 0 still matches requests of size 0, which
// ZeroSizeRequestsAreTracedByDefault depends on.
void ResetSettings()
{
    SetMemoryTraceSize(0);
    SetMemoryTraceAll(0);
    SetMemoryPrintTotals(0);
    SetMemoryCheckEachTime(0);
    // With no function installed, misuse stops the process, and the death tests need that state.
    SetHeapFatalFunction(nullptr);
}

class Memory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        LogPath = UseFreshLog("memory");
        // DumpListsTheLiveBlocksOfBothHeaps matches its log from ^ to $, which leaves no room for
        // a clock prefix on the lines.
        g_Log.NoTimeStamp = 1;
        ResetSettings();
        g_FatalMessages.clear();
        // Drops whatever was allocated before the test. The tests compare absolute counts, so a
        // leftover region would shift their numbers; the assertion below then keeps the body from
        // running.
        MemoryEnd();
        ASSERT_EQ(GetMemoryRegionCount(), 0);
    }
    void TearDown() override
    {
        // This also runs when an ASSERT has left the body early. The recorder and the debug
        // settings are gone before MemoryEnd gives back any blocks that such a test still held.
        ResetSettings();
        MemoryEnd();
        EXPECT_EQ(GetMemoryRegionCount(), 0);
        g_Log.NoTimeStamp = 0;
        PlatformTestResetAll();
    }
    std::string Log() { return ReadLogUtf8(LogPath); }
    std::string LogPath;
};

// Bytes of the system region that holds `pointer` (from its base).
uint64_t RegionSizeOf(const void* pointer)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(pointer, &info, sizeof(info)) == 0 || info.State != MEM_COMMIT)
        return 0;
    MEMORY_BASIC_INFORMATION whole;
    // The first query describes the run of pages starting at the pointer's own page. Asking again
    // at the allocation base makes RegionSize count from the start of the region.
    if (VirtualQuery(info.AllocationBase, &whole, sizeof(whole)) == 0)
        return 0;
    return whole.RegionSize;
}

// The dump line's file and line fields.
std::string OriginField(const char* name, int line)
{
    char text[128];
    std::snprintf(text, sizeof(text), "file:%-26s  line:%-6d  ", name, line);
    return text;
}

// A position-dependent pattern, so that overlapping blocks or misplaced copies show.
void Fill(uint8_t* data, size_t size, uint32_t seed, size_t from = 0)
{
    // 131 is odd, so 256 consecutive bytes all differ, and the i >> 8 term shifts the next run.
    // With seed 7, byte 0 is 7, byte 1 is 138 and byte 256 is 8. Starting at `from` leaves the
    // front of a resized block alone.
    for (size_t i = from; i < size; i++)
        data[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 8));
}
bool Intact(const uint8_t* data, size_t size, uint32_t seed)
{
    for (size_t i = 0; i < size; i++)
    {
        // Must stay the same formula as in Fill. A size of 0 counts as intact.
        if (data[i] != static_cast<uint8_t>(seed + i * 131 + (i >> 8)))
            return false;
    }
    return true;
}
} // namespace

TEST_F(Memory, RandomisedRunMatchesAShadowMap)
{
    struct SHADOW
    {
        uint8_t* Pointer;
        size_t Size;
        uint32_t Seed;
    };
    std::vector<SHADOW> live;
    // The fixed seed and the plain use of % replay the same choices in every run, so a failing
    // step can be reached again.
    std::mt19937 random(20240601);
    auto randomSize = [&random]() -> size_t
    {
        uint32_t pick = random() % 100;
        if (pick < 3)
            return 0;
        if (pick < 70)
            return random() % 1024;
        // Gives 65528 to 65543: nine sizes that still belong to the small heap and seven that go
        // to the large one.
        if (pick < 80)
            return 65536 - 8 + random() % 16; // around the heap boundary
        if (pick < 92)
            return random() % 65537;
        return random() % (1024 * 1024 + 1);
    };
    // The sum uses the sizes asked for, so the reported total must leave out whatever the
    // allocator adds around a block.
    auto expectTotals = [&live]()
    {
        int64_t total = 0;
        for (const SHADOW& block : live)
            total += static_cast<int64_t>(block.Size);
        EXPECT_EQ(GetAllocTotalSize(), total);
        EXPECT_EQ(GetAllocCount(), static_cast<int>(live.size()));
    };

    for (int step = 0; step < 6000; step++)
    {
        uint32_t action = random() % 100;
        // At 300 live blocks an action below 45 falls through to the resize branch, which bounds
        // the list and the cost of summing it.
        if (live.empty() || (action < 45 && live.size() < 300))
        {
            size_t size = randomSize();
            uint8_t* pointer = static_cast<uint8_t*>(VU_ALLOC(size));
            if (size == 0)
            {
                EXPECT_EQ(pointer, nullptr);
                // Nothing was allocated, so nothing enters the shadow list. The totals are
                // compared at the next step that runs to its end.
                continue;
            }
            ASSERT_NE(pointer, nullptr) << size;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(pointer) % 16, 0u);
            uint32_t seed = random();
            Fill(pointer, size, seed);
            live.push_back({pointer, size, seed});
        }
        else if (action < 70)
        {
            SHADOW& block = live[random() % live.size()];
            ASSERT_TRUE(Intact(block.Pointer, block.Size, block.Seed));
            size_t size = randomSize();
            uint8_t* resized = static_cast<uint8_t*>(VU_REALLOC(block.Pointer, size));
            if (size == 0)
            {
                EXPECT_EQ(resized, nullptr); // the block stays as it was
                continue;
            }
            ASSERT_NE(resized, nullptr);
            // Growing from 400 to 1000 checks bytes 0 to 399 and fills 400 to 999; shrinking from
            // 1000 to 400 checks 400 bytes and fills none. Keeping the seed leaves one pattern
            // over the whole block.
            size_t kept = std::min(size, block.Size);
            ASSERT_TRUE(Intact(resized, kept, block.Seed));
            Fill(resized, size, block.Seed, kept);
            block.Pointer = resized;
            block.Size = size;
        }
        else
        {
            size_t index = random() % live.size();
            ASSERT_TRUE(Intact(live[index].Pointer, live[index].Size, live[index].Seed));
            EXPECT_EQ(GetTaggedAllocSize(live[index].Pointer), live[index].Size);
            ASSERT_EQ(VU_FREE(live[index].Pointer), 0);
            // The last entry takes the place of the freed one. The order of the list carries no
            // meaning, so this avoids shifting the rest.
            live[index] = live.back();
            live.pop_back();
        }
        expectTotals();
        // Walking the heaps is kept to one step in 250, and a step that drew size 0 has already
        // left the loop body by then.
        if (step % 250 == 0)
        {
            ASSERT_EQ(CheckAllHeaps(), 0);
        }
    }
    for (const SHADOW& block : live)
    {
        ASSERT_TRUE(Intact(block.Pointer, block.Size, block.Seed));
        VU_FREE(block.Pointer);
    }
    live.clear();
    expectTotals();
    EXPECT_EQ(CheckAllHeaps(), 0);
    // Every region went back with its last block.
    EXPECT_EQ(GetMemoryRegionCount(), 0);
}

TEST_F(Memory, RequestsUpTo64KiBUseTheSmallHeapAndBlocksNeverChangeHeaps)
{
    void* small = VU_ALLOC(65536);
    void* large = VU_ALLOC(65537);
    ASSERT_TRUE(small && large);
    // The small heap's regions are 1 MiB plus 4 MiB, the large heap's carry 32 MiB extra.
    EXPECT_LT(RegionSizeOf(small), 8u << 20);
    // 8 MiB and 32 MiB are loose bounds that merely tell the heaps apart; a small region is about
    // 5 MiB.
    EXPECT_GT(RegionSizeOf(large), 32u << 20);
    EXPECT_EQ(GetMemoryRegionCount(), 2);

    // The sizes now cross the 64 KiB limit in both directions. The heap is chosen by the first
    // request, so the grown block must still lie in a small region and the shrunk one in a large
    // region.
    void* grown = VU_REALLOC(small, 1 << 20);
    void* shrunk = VU_REALLOC(large, 16);
    ASSERT_TRUE(grown && shrunk);
    EXPECT_LT(RegionSizeOf(grown), 8u << 20);
    EXPECT_GT(RegionSizeOf(shrunk), 32u << 20);
    EXPECT_EQ(GetMemoryRegionCount(), 2);
    VU_FREE(grown);
    VU_FREE(shrunk);
}

TEST_F(Memory, RegionsGoBackToTheSystemWithTheirLastBlock)
{
    std::vector<void*> blocks;
    // Twenty blocks of 1000 to 2900 bytes, 39000 in total, fit into one small region. The
    // 300000-byte block needs the large heap, which makes two.
    for (int i = 0; i < 20; i++)
        blocks.push_back(VU_ALLOC(1000 + i * 100));
    void* large = VU_ALLOC(300000);
    EXPECT_EQ(GetMemoryRegionCount(), 2);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_NE(VirtualQuery(large, &info, sizeof(info)), 0u);
    // Saved while the block is live, because VirtualQuery gives no meaningful allocation base for
    // free pages.
    void* largeRegion = info.AllocationBase;

    VU_FREE(large);
    EXPECT_EQ(GetMemoryRegionCount(), 1);
    ASSERT_NE(VirtualQuery(largeRegion, &info, sizeof(info)), 0u);
    // Asks the system itself, so the result does not rest on the allocator's own region count.
    EXPECT_EQ(info.State, MEM_FREE);
    for (void* block : blocks)
        VU_FREE(block);
    EXPECT_EQ(GetMemoryRegionCount(), 0);
    EXPECT_EQ(GetAllocCount(), 0);
    EXPECT_EQ(GetAllocTotalSize(), 0);
}

TEST_F(Memory, ReallocInPlaceSameSizeAndNull)
{
    uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(1000));
    Fill(block, 1000, 7);
    uint8_t* grown = static_cast<uint8_t*>(VU_REALLOC(block, 20000));
    EXPECT_EQ(grown, block); // the free rest of the region follows it
    EXPECT_TRUE(Intact(grown, 1000, 7));
    uint8_t* shrunk = static_cast<uint8_t*>(VU_REALLOC(grown, 100));
    EXPECT_EQ(shrunk, block);
    EXPECT_TRUE(Intact(shrunk, 100, 7));
    EXPECT_EQ(GetAllocTotalSize(), 100);

    // Same size: same pointer, the tag now names the new caller.
    EXPECT_EQ(ReallocTagged(shrunk, 100, "Source/Other.cpp", 77), shrunk);
    DumpAllocations();
    EXPECT_NE(Log().find(OriginField("Source/Other.cpp", 77)), std::string::npos) << Log();

    // A null pointer allocates.
    void* fresh = ReallocTagged(nullptr, 50, "n.cpp", 1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetAllocCount(), 2);
    EXPECT_EQ(GetAllocTotalSize(), 150);
    VU_FREE(fresh);
    VU_FREE(shrunk);
    // Freeing null succeeds and is not treated as misuse.
    EXPECT_EQ(FreeTagged(nullptr), 0);
}

TEST_F(Memory, ZeroAndOversizedRequests)
{
    void* keep = VU_ALLOC(64);
    Fill(static_cast<uint8_t*>(keep), 64, 3);
    // The values aim at arithmetic that wraps: 0xFFFFFFF0 plus 16 is 0 in 32 bits, 0x100000010 cut
    // to 32 bits is 16, and SIZE_MAX wraps on any addition. A wrapped size would look small enough
    // to grant.
    const size_t sizes[] = {
        VU_MAX_ALLOCATION_SIZE + 1, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu, 0x100000010ull, SIZE_MAX};
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        EXPECT_EQ(VU_ALLOC(size), nullptr);
        EXPECT_EQ(VU_CALLOC(size), nullptr);
        // A refused resize returns null without freeing, so `keep` still belongs to the test and
        // is counted below.
        EXPECT_EQ(VU_REALLOC(keep, size), nullptr);
    }
    EXPECT_EQ(VU_ALLOC(0), nullptr);
    EXPECT_EQ(VU_REALLOC(keep, 0), nullptr);
    // The block is untouched by every refusal.
    EXPECT_TRUE(Intact(static_cast<uint8_t*>(keep), 64, 3));
    EXPECT_EQ(GetAllocCount(), 1);
    EXPECT_EQ(GetAllocTotalSize(), 64);
    EXPECT_EQ(CheckAllHeaps(), 0);
    VU_FREE(keep);
}

TEST_F(Memory, TheLargestAllowedRequestWorks)
{
    uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(VU_MAX_ALLOCATION_SIZE));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    // Touching the last byte shows that the memory is usable to its end, and the heap check after
    // it that this byte is not part of the guard.
    block[VU_MAX_ALLOCATION_SIZE - 1] = 2;
    EXPECT_EQ(GetTaggedAllocSize(block), VU_MAX_ALLOCATION_SIZE);
    EXPECT_EQ(CheckAllHeaps(), 0);
    VU_FREE(block);
    EXPECT_EQ(GetMemoryRegionCount(), 0);
}

TEST_F(Memory, CallocZeroes)
{
    // A block reused after a free must come back zeroed.
    uint8_t* dirty = static_cast<uint8_t*>(VU_ALLOC(5000));
    std::memset(dirty, 0x5A, 5000);
    // Without this block, freeing `dirty` would give the region back, and fresh pages from the
    // system are zero anyway, so the test would prove nothing.
    void* keep = VU_ALLOC(16);
    VU_FREE(dirty);
    uint8_t* clean = static_cast<uint8_t*>(VU_CALLOC(5000));
    ASSERT_NE(clean, nullptr);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(clean[i], 0) << i;
    VU_FREE(clean);
    VU_FREE(keep);
}

TEST_F(Memory, TracingAndTotalsLines)
{
    SetMemoryTraceSize(123);
    void* traced = AllocTagged(123, "Source/Traced.cpp", 10);
    void* quiet = AllocTagged(124, "Source/Quiet.cpp", 11);
    // The new size matches the trace size, so the resize is logged under its new caller. The
    // search for Quiet below shows that neither the 124-byte request nor the old tag was printed.
    void* moved = ReallocTagged(quiet, 123, "Src/Realloc.cpp", 12);
    VU_FREE(traced);
    std::string log = Log();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("mem alloc  \tsize: +[0-9]+\\( +[0-9.]+kb\\)  user size:       123\\(  "
                        "   0\\.120kb\\)  time:[0-9]{5}  file:Source/Traced\\.cpp")))
        << log;
    EXPECT_EQ(log.find("Quiet"), std::string::npos);
    EXPECT_NE(log.find("mem realloc  \tsize:"), std::string::npos);
    EXPECT_NE(log.find(OriginField("Src/Realloc.cpp", 12)), std::string::npos);
    EXPECT_NE(log.find("mem free  \tsize:"), std::string::npos);

    SetMemoryTraceSize(0);
    SetMemoryPrintTotals(1);
    void* counted = VU_ALLOC(1000);
    // 1123 is the 123 bytes of `moved` plus 1000, and 1123 / 1024 rounds to 1.097. The log is read
    // again because `log` holds the text from before these calls.
    EXPECT_NE(Log().find("\tTotal size:1123(1.097kb)  Alloc num:2\r\n"), std::string::npos) << Log();
    VU_FREE(counted);
    EXPECT_NE(Log().find("\tTotal size:123(0.120kb)  Alloc num:1\r\n"), std::string::npos);
    VU_FREE(moved);
    EXPECT_NE(Log().find("\tTotal size:0(0.000kb)  Alloc num:0\r\n"), std::string::npos);
}

TEST_F(Memory, ZeroSizeRequestsAreTracedByDefault)
{
    EXPECT_EQ(AllocTagged(0, "Source/Empty.cpp", 5), nullptr);
    std::string log = Log();
    EXPECT_NE(log.find("mem alloc  "), std::string::npos) << log;
    EXPECT_NE(log.find("file:Source/Empty.cpp"), std::string::npos) << log;
    // No shortage of memory: no allocation dump.
    EXPECT_EQ(log.find("Alloc memory dump"), std::string::npos);
}

TEST_F(Memory, DumpListsTheLiveBlocksOfBothHeaps)
{
    void* small = AllocTagged(40, "Source/Small.cpp", 1);
    void* large = AllocTagged(100000, "Source/Large.cpp", 2);
    // The dump shows the first 16 bytes of a block, which the expression below spells as fifteen
    // "11 " and a last "11".
    std::memset(small, 0x11, 40);
    DumpAllocations();
    std::string log = Log();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("^\r\nAlloc memory dump\r\n\tsize:[^\r]*file:Source/Small\\.cpp[^\r]*"
                        "data:\\[(11 ){15}11\\]\r\n\tsize:[^\r]*file:Source/Large\\.cpp[^\r]*"
                        "\r\n\tTotal size:100040\\(97\\.695kb\\)  Alloc num:2\r\n\r\n$")))
        << log;
    VU_FREE(small);
    VU_FREE(large);
}

TEST_F(Memory, TickStampsTheHeapTime)
{
    PlatformTestSetClockOffset(int64_t(12345) * 1000);
    MemoryStart();
    MemoryTick();
    // The stamp keeps the low 16 bits of the seconds, at most 65535, so five digits are enough.
    // The second may change between the tick and this line, hence the tolerance of 1 below.
    int expected = (CurrentMilliseconds() / 1000) & 0xFFFF;
    void* block = VU_ALLOC(10);
    DumpAllocations();
    std::smatch match;
    std::string log = Log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("time:([0-9]{5})")));
    EXPECT_NEAR(std::stoi(match[1]), expected, 1);
    VU_FREE(block);
}

TEST_F(Memory, CheckEachTimeFindsDamageAtTheNextCall)
{
    SetHeapFatalFunction(RecordFatal);
    SetMemoryCheckEachTime(1);
    uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(100));
    EXPECT_TRUE(g_FatalMessages.empty());
    block[100] = 0; // into the guard
    // The damaged block is not touched again; an unrelated request has to find it.
    void* other = VU_ALLOC(10);
    ASSERT_FALSE(g_FatalMessages.empty());
    EXPECT_NE(g_FatalMessages[0].find("HeapErrorCheck Error : デバッグ領域の破壊を確認しました"),
              std::string::npos);
    // Puts the guard byte back, so that freeing the block does not report the same damage once
    // more.
    block[100] = 0xAA;
    SetMemoryCheckEachTime(0);
    VU_FREE(other);
    VU_FREE(block);
}

TEST_F(Memory, NoMemoryFromTheSystemGivesNullAndADump)
{
    void* keep = AllocTagged(10, "Source/Keep.cpp", 3);
    PlatformTestFailPoint("VirtualAlloc", -1);
    // `keep` lives in the small heap. This request needs the large heap, which has no region yet,
    // so it must ask the system and meets the failure.
    EXPECT_EQ(VU_ALLOC(200000), nullptr);
    PlatformTestClearFailPoints();
    std::string log = Log();
    EXPECT_NE(log.find("ヒープ用メモリの確保に失敗しました\r\n"), std::string::npos);
    EXPECT_NE(log.find("Alloc memory dump\r\n"), std::string::npos);
    EXPECT_NE(log.find("file:Source/Keep.cpp"), std::string::npos);
    EXPECT_EQ(GetAllocCount(), 1);
    VU_FREE(keep);
}

TEST_F(Memory, EndGivesEverythingBackAndTheNextAllocationStartsAgain)
{
    // The pointers are dropped on purpose: MemoryEnd has to return regions that still hold live
    // blocks.
    VU_ALLOC(100);
    VU_ALLOC(200000);
    EXPECT_EQ(GetMemoryRegionCount(), 2);
    EXPECT_EQ(MemoryEnd(), 0);
    EXPECT_EQ(GetMemoryRegionCount(), 0);
    EXPECT_EQ(GetAllocCount(), 0);
    EXPECT_EQ(GetAllocTotalSize(), 0);
    EXPECT_EQ(MemoryEnd(), 0);
    void* again = VU_ALLOC(100);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetAllocCount(), 1);
    VU_FREE(again);
}

TEST_F(Memory, ThreadsAllocateConcurrently)
{
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    // A thread writes its own element and the main thread reads after the joins, so no lock is
    // needed.
    std::vector<int> failures(THREADS, 0);
    for (int t = 0; t < THREADS; t++)
    {
        threads.emplace_back(
            [t, &failures]()
            {
                std::mt19937 random(t + 1);
                std::vector<std::pair<uint8_t*, size_t>> mine;
                for (int step = 0; step < 3000; step++)
                {
                    if (mine.empty() || random() % 3 != 0)
                    {
                        // Starts at 1 because size 0 returns null and would count as a failure.
                        // One draw in eight reaches up to 100000, so the threads share both heaps.
                        size_t size = 1 + random() % (random() % 8 == 0 ? 100000 : 2000);
                        uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(size));
                        if (block == nullptr)
                        {
                            failures[t]++;
                            continue;
                        }
                        // The thread number is the seed, so a block handed to two threads shows up
                        // as a broken pattern.
                        Fill(block, size, static_cast<uint32_t>(t));
                        mine.emplace_back(block, size);
                    }
                    else
                    {
                        size_t index = random() % mine.size();
                        if (!Intact(mine[index].first, mine[index].second, static_cast<uint32_t>(t)))
                            failures[t]++;
                        VU_FREE(mine[index].first);
                        mine[index] = mine.back();
                        mine.pop_back();
                    }
                }
                for (auto& block : mine)
                {
                    if (!Intact(block.first, block.second, static_cast<uint32_t>(t)))
                        failures[t]++;
                    VU_FREE(block.first);
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; t++)
        EXPECT_EQ(failures[t], 0) << t;
    // A count or total updated without proper locking would seldom end at exactly zero after this
    // many calls.
    EXPECT_EQ(GetAllocCount(), 0);
    EXPECT_EQ(GetAllocTotalSize(), 0);
    EXPECT_EQ(CheckAllHeaps(), 0);
    EXPECT_EQ(GetMemoryRegionCount(), 0);
}

using MemoryDeathTest = Memory;

// GoogleTest runs suites whose names end in DeathTest before the others, which is what the alias
// of the fixture is for.
TEST_F(MemoryDeathTest, MisuseStopsTheProcessWithItsMessage)
{
    // In this style the child starts the test program again instead of continuing from a fork, so
    // threads in the parent cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct CASE
    {
        const char* Name;
        std::function<void()> Misuse;
        // Searched as a regular expression in what the child writes to its error output, so part
        // of the message is enough.
        const char* Message;
    };
    const CASE cases[] = {
        {"double free",
         []()
         {
             VU_ALLOC(10); // keeps the region
             // If this were the sole block, the first free would return the region, and the second
             // would meet an address outside the heap instead of a freed tag.
             void* block = VU_ALLOC(100);
             VU_FREE(block);
             VU_FREE(block);
         },
         "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"},
        {"overrun into the rear guard",
         []()
         {
             uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(100));
             block[100] = 0;
             VU_FREE(block);
         },
         "FreeMemory Error : "
         "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"},
        {"malloc pointer",
         []()
         {
             VU_ALLOC(10);
             VU_FREE(std::malloc(32));
         },
         "FreeMemory Error : メモリタグの MagicID "
         "が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"},
        {"stack pointer",
         []()
         {
             int local[16] = {};
             VU_ALLOC(10);
             // The pointer lies 32 bytes into a zeroed array, so what is read just in front of it
             // is defined and holds no valid tag.
             VU_FREE(&local[8]);
         },
         "FreeMemory Error : メモリタグの MagicID が不正です"},
        {"free before any allocation", []() { VU_FREE(std::malloc(32)); },
         "FreeMemory Error : メモリタグの MagicID が不正です"},
        {"realloc of a malloc pointer", []() { VU_REALLOC(std::malloc(32), 64); },
         "ReallocMemory Error : メモリタグの MagicID が不正です"},
        {"realloc after free",
         []()
         {
             VU_ALLOC(10);
             void* block = VU_ALLOC(100);
             VU_FREE(block);
             VU_REALLOC(block, 100);
         },
         "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました"},
        {"size of a stack pointer",
         []()
         {
             int local[16] = {};
             GetTaggedAllocSize(&local[8]);
         },
         "GetAllocSize Error : メモリタグの MagicID が不正です"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The misuse happens in the child, so the parent's heap stays whole for the next case. The
        // child must both die and print the message.
        EXPECT_DEATH(c.Misuse(), c.Message);
    }
}

// The released mappings VirtualFree keeps for reuse: what comes back reads as zero however it was
// used before, a released range is gone for the caller, only sizes that fit are reused, and the
// cap holds.

#include "PlatformTest.h"
#include "PlatformVirtualMemory.h"
#include "Win32Kernel.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Exercises the store of mappings that a full release leaves behind, by allocating, dirtying and
// releasing regions and then checking what the next allocation gets. The fixture empties the store
// and sets a 64 MiB limit before a test, and empties it again afterwards, so no mapping passes
// from one test to the next. The helpers look from three sides: VirtualQuery tells what the caller
// owns, mincore what the host still has mapped, and pipe transfers what can be accessed without
// taking a fault. Tests note the kept address right after a release and compare it with the next
// allocation, which proves that a zero check ran over reused pages.
constexpr SIZE_T PAGE = 4096;
constexpr SIZE_T MIB = SIZE_T(1) << 20;
constexpr SIZE_T TEST_LIMIT = 64 * MIB;

class VirtualMemoryCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Start from an empty cache with a known limit.
        Saved = PlatformTestSetVirtualMemoryCacheLimit(0);
        // The limit of 0 just before pushed out whatever was kept and returned the former limit
        // for TearDown; this call opens the store again.
        PlatformTestSetVirtualMemoryCacheLimit(TEST_LIMIT);
    }
    void TearDown() override
    {
        // Dropping to 0 first unmaps what the test left behind; restoring the saved limit alone
        // could leave those mappings for the next test.
        PlatformTestSetVirtualMemoryCacheLimit(0);
        PlatformTestSetVirtualMemoryCacheLimit(Saved);
        PlatformTestResetAll();
    }
    static VIRTUAL_MEMORY_CACHE_INFO Kept()
    {
        // A snapshot: a later allocation or release does not change it, so tests call this again
        // after each step.
        VIRTUAL_MEMORY_CACHE_INFO info{};
        PlatformTestVirtualMemoryCache(&info);
        return info;
    }
    SIZE_T Saved = 0;
};

char* Allocate(SIZE_T size, DWORD type = MEM_COMMIT | MEM_RESERVE, DWORD protect = PAGE_READWRITE)
{
    // The null address leaves the choice of place to VirtualAlloc, which is what lets a kept
    // mapping be handed out.
    return static_cast<char*>(VirtualAlloc(nullptr, size, type, protect));
}

// Whether the host has anything mapped at `address` (kept or not).
bool Mapped(const void* address)
{
    unsigned char resident;
    // mincore insists on a page-aligned start, so the address is rounded down: 0x12345 becomes
    // 0x12000.
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(PAGE - 1));
    // ENOMEM is how mincore reports an unmapped range; another failure still counts as mapped.
    // Page protection plays no part, so an inaccessible mapping is reported as mapped too.
    return mincore(page, PAGE, &resident) == 0 || errno != ENOMEM;
}

// Whether the caller could read `address`: the kernel copies from it into a pipe, or reports the
// fault the caller would take.
bool Readable(const void* address)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    // On an unreadable address write returns -1 with EFAULT, where a direct load would end the
    // test program with a signal.
    bool readable = write(ends[1], address, 1) == 1;
    close(ends[0]);
    close(ends[1]);
    return readable;
}

// Whether the caller could write `address`, which must be readable: its byte is loaded directly
// first. The kernel then stores that same byte back from the pipe, so the contents stay as they
// were.
bool Writable(void* address)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    // The volatile load takes the current value, so a successful probe does not disturb a later
    // check for zeros.
    char byte = *static_cast<volatile char*>(address);
    bool writable = write(ends[1], &byte, 1) == 1 && read(ends[0], address, 1) == 1;
    close(ends[0]);
    close(ends[1]);
    return writable;
}

// The offset of the first byte that is not zero, or `size`.
SIZE_T FirstNonZero(const char* data, SIZE_T size)
{
    for (SIZE_T i = 0; i < size; i++)
        if (data[i] != 0)
            return i;
    // Callers compare the result with `size`, so a failed check prints the offset of the first
    // stale byte.
    return size;
}

MEMORY_BASIC_INFORMATION Query(const void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    // A failed query is recorded but does not stop the test; the caller then works with whatever
    // is in the zeroed structure.
    EXPECT_EQ(VirtualQuery(address, &info, sizeof(info)), sizeof(info));
    return info;
}

// The mapping kept last, which the next fitting reservation takes.
const char* Newest()
{
    VIRTUAL_MEMORY_CACHE_INFO info{};
    PlatformTestVirtualMemoryCache(&info);
    // Base runs from the oldest mapping to the newest, so the last entry belongs to the latest
    // release. An empty store gives null.
    return info.Mappings == 0 ? nullptr : static_cast<const char*>(info.Base[info.Mappings - 1]);
}

// Commits `size` bytes, fills them with `fill` and releases them: the mapping that is kept.
const char* ReleaseFilled(SIZE_T size, int fill)
{
    char* region = Allocate(size);
    if (region == nullptr)
        return nullptr;
    std::memset(region, fill, size);
    VirtualFree(region, 0, MEM_RELEASE);
    // The kept address is not the one that was filled, as a release moves the pages away from the
    // caller's range. Use it only for comparing and querying, not for access.
    return Newest();
}

// ---- Release ---------------------------------------------------------------------------------

TEST_F(VirtualMemoryCache, AReleasedRegionIsUnmappedWhileItsPagesAreKept)
{
    constexpr SIZE_T SIZE = 4 * MIB;
    char* region = Allocate(SIZE);
    ASSERT_NE(region, nullptr);
    // Reservations start on the 64 KiB allocation granularity of Windows, which is coarser than a
    // page.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % 65536, 0u);
    std::memset(region, 0x6B, SIZE);
    ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));

    EXPECT_EQ(Kept().Mappings, 1u);
    EXPECT_EQ(Kept().Bytes, SIZE);
    const char* kept = Newest();
    // The first byte, one in the middle of a page and the last byte, so that a release covering
    // only part of the range shows up.
    for (SIZE_T offset : {SIZE_T(0), SIZE / 2 + 123, SIZE - 1})
    {
        EXPECT_FALSE(Mapped(region + offset)) << offset;
        EXPECT_EQ(Query(region + offset).State, MEM_FREE) << offset;
        EXPECT_EQ(Query(kept + offset).State, MEM_FREE) << offset; // not the caller's either
    }
    EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    // The host still has this address mapped, yet to the caller it is as free as any other, so it
    // can be neither released nor committed.
    EXPECT_FALSE(VirtualFree(const_cast<char*>(kept), 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(region + PAGE, PAGE, MEM_DECOMMIT));
    EXPECT_EQ(VirtualAlloc(region + PAGE, PAGE, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(const_cast<char*>(kept) + PAGE, PAGE, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(Kept().Mappings, 1u); // none of these took it

    char* again = Allocate(SIZE);
    // Reuse hands out the mapping where it was kept, not at the address the caller had before.
    EXPECT_EQ(again, kept);
    EXPECT_EQ(Kept().Mappings, 0u);
    MEMORY_BASIC_INFORMATION info = Query(again);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.AllocationBase, again);
    EXPECT_EQ(info.RegionSize, SIZE);
    EXPECT_EQ(Query(again + SIZE).State, MEM_FREE);
    EXPECT_EQ(FirstNonZero(again, SIZE), SIZE);
    EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
}

TEST_F(VirtualMemoryCache, SmallRegionsGoStraightBackToTheHost)
{
    // One page under 1 MiB, just too small to be kept; a region of exactly 1 MiB is kept.
    char* region = Allocate(MIB - PAGE);
    ASSERT_NE(region, nullptr);
    region[0] = 1;
    ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    EXPECT_EQ(Kept().Mappings, 0u);
    EXPECT_FALSE(Mapped(region));
}

// ---- Reuse reads zero ------------------------------------------------------------------------

struct DIRT_CASE
{
    const char* Name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*Dirty)(char* data, SIZE_T size);
};

const DIRT_CASE DIRT_CASES[] = {
    {"every byte", [](char* data, SIZE_T size) { std::memset(data, 0xA5, size); }},
    {"one byte in every 37th page",
     [](char* data, SIZE_T size)
     {
         // The untouched pages between the writes matter: with the 773 pages used below, only 21
         // are written, so zeroing has to find scattered dirty pages among unused ones.
         for (SIZE_T offset = 1234; offset < size; offset += 37 * PAGE)
             data[offset] = 1;
     }},
    {"first byte only", [](char* data, SIZE_T) { data[0] = 1; }},
    {"last byte only", [](char* data, SIZE_T size) { data[size - 1] = 1; }},
    {"first and last page whole",
     [](char* data, SIZE_T size)
     {
         std::memset(data, 0xFF, PAGE);
         std::memset(data + size - PAGE, 0xFF, PAGE);
     }},
    {"read everywhere, written in the middle",
     [](char* data, SIZE_T size)
     {
         // Being volatile, the sink keeps the compiler from dropping the reads, which touch each
         // page without writing to it.
         volatile char sink = 0;
         for (SIZE_T offset = 0; offset < size; offset += PAGE)
             sink = sink + data[offset];
         // Starts and ends inside a page: for the size used below, offset 1055402 lies 2730 bytes
         // into its page and the fill reaches into six pages.
         std::memset(data + size / 3, 0x11, 5 * PAGE + 7);
     }},
};

TEST_F(VirtualMemoryCache, ReusedRegionsReadZeroHoweverTheyWereDirtied)
{
    // 773 pages, deliberately not a whole number of MiB.
    constexpr SIZE_T SIZE = 3 * MIB + 5 * PAGE;
    for (const DIRT_CASE& dirt : DIRT_CASES)
    {
        SCOPED_TRACE(dirt.Name);
        char* region = Allocate(SIZE);
        ASSERT_NE(region, nullptr);
        for (int use = 0; use < 3; use++) // the second and third time over reused pages
        {
            dirt.Dirty(region, SIZE);
            ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
            const char* kept = Newest();
            region = Allocate(SIZE);
            // Without this match the zero check could pass on fresh pages from the host and prove
            // nothing about reuse.
            ASSERT_EQ(region, kept);
            EXPECT_EQ(FirstNonZero(region, SIZE), SIZE);
        }
        // This leaves the mapping in the store, so the next row of the table also begins with used
        // pages.
        ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    }
}

// A smaller request takes a larger kept mapping and gives back what it leaves over.
TEST_F(VirtualMemoryCache, ALargerMappingServesASmallerRequestWithoutItsTail)
{
    constexpr SIZE_T LARGE = 4 * MIB;
    // More than half of the kept 4 MiB, so the larger mapping is allowed to serve it.
    constexpr SIZE_T SMALL = 3 * MIB;
    char* region = Allocate(LARGE);
    ASSERT_NE(region, nullptr);
    std::memset(region, 0x3C, LARGE);
    ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    const char* kept = Newest();

    char* small = Allocate(SMALL);
    ASSERT_EQ(small, kept);
    EXPECT_EQ(Query(small).RegionSize, SMALL);
    EXPECT_EQ(FirstNonZero(small, SMALL), SMALL);
    EXPECT_EQ(Query(small + SMALL).State, MEM_FREE);
    // The spare 1 MiB is unmapped at the host as well, not merely hidden from the caller; the next
    // release therefore keeps 3 MiB.
    EXPECT_FALSE(Mapped(small + SMALL));
    EXPECT_FALSE(Mapped(small + LARGE - 1));
    EXPECT_EQ(VirtualAlloc(small + SMALL, PAGE, MEM_COMMIT, PAGE_READWRITE), nullptr);
    ASSERT_TRUE(VirtualFree(small, 0, MEM_RELEASE));
    EXPECT_EQ(Kept().Bytes, SMALL);
}

TEST_F(VirtualMemoryCache, ReusedRegionsTakeTheProtectionAskedFor)
{
    constexpr SIZE_T SIZE = 2 * MIB;
    const char* kept = ReleaseFilled(SIZE, 0x77);
    ASSERT_NE(kept, nullptr);
    char* readOnly = Allocate(SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_EQ(readOnly, kept);
    EXPECT_EQ(Query(readOnly).Protect, PAGE_READONLY);
    EXPECT_EQ(FirstNonZero(readOnly, SIZE), SIZE);
    // Reading works here, so the probe gets as far as storing the byte, and the kernel refuses
    // that store.
    EXPECT_FALSE(Writable(readOnly));
    EXPECT_FALSE(Writable(readOnly + SIZE - 1));
    ASSERT_TRUE(VirtualFree(readOnly, 0, MEM_RELEASE));

    kept = Newest();
    char* noAccess = Allocate(SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(noAccess, kept);
    // Committed and accessible are separate things: the state is MEM_COMMIT although no access is
    // allowed. Only Readable may probe such pages, since Writable would fault on its own load.
    EXPECT_EQ(Query(noAccess).State, MEM_COMMIT);
    EXPECT_FALSE(Readable(noAccess));
    EXPECT_FALSE(Readable(noAccess + SIZE - 1));
    ASSERT_TRUE(VirtualFree(noAccess, 0, MEM_RELEASE));

    // Released as committed read-only or inaccessible pages, the mapping still comes back zero.
    kept = Newest();
    ASSERT_NE(kept, nullptr);
    char* readWrite = Allocate(SIZE);
    ASSERT_EQ(readWrite, kept);
    EXPECT_EQ(FirstNonZero(readWrite, SIZE), SIZE);
    EXPECT_TRUE(Writable(readWrite + SIZE - 1));
    ASSERT_TRUE(VirtualFree(readWrite, 0, MEM_RELEASE));
}

// A reservation may take a kept mapping too: its pages are uncommitted, and whatever is committed
// of it (again after a decommit) reads zero.
TEST_F(VirtualMemoryCache, AReservationTakesAKeptMappingUncommitted)
{
    constexpr SIZE_T SIZE = 2 * MIB;
    const char* kept = ReleaseFilled(SIZE, 0x42);
    ASSERT_NE(kept, nullptr);
    char* reserved = Allocate(SIZE, MEM_RESERVE);
    ASSERT_EQ(reserved, kept);
    MEMORY_BASIC_INFORMATION info = Query(reserved);
    EXPECT_EQ(info.State, MEM_RESERVE);
    EXPECT_EQ(info.RegionSize, SIZE);
    EXPECT_FALSE(Readable(reserved));
    EXPECT_FALSE(Readable(reserved + SIZE - 1));

    char* pages = reserved + 100 * PAGE;
    ASSERT_EQ(VirtualAlloc(pages, 8 * PAGE, MEM_COMMIT, PAGE_READWRITE), pages);
    // A query reports the run of pages in the same state, here the eight committed ones and not
    // the whole 2 MiB reservation.
    EXPECT_EQ(Query(pages).RegionSize, 8 * PAGE);
    EXPECT_EQ(FirstNonZero(pages, 8 * PAGE), 8 * PAGE);
    // The bytes on both sides of the committed run must stay inaccessible, which shows that the
    // commit did not spill over.
    EXPECT_FALSE(Readable(pages - 1));
    EXPECT_FALSE(Readable(pages + 8 * PAGE));
    // Dirtied before the decommit, so that the zero check after the second commit has something to
    // catch.
    std::memset(pages, 0x13, 8 * PAGE);
    ASSERT_TRUE(VirtualFree(pages, 8 * PAGE, MEM_DECOMMIT));
    EXPECT_EQ(Query(pages).State, MEM_RESERVE);
    EXPECT_FALSE(Readable(pages));
    ASSERT_EQ(VirtualAlloc(pages, 8 * PAGE, MEM_COMMIT, PAGE_READWRITE), pages);
    EXPECT_EQ(FirstNonZero(pages, 8 * PAGE), 8 * PAGE);
    std::memset(pages + 2 * PAGE, 0x14, PAGE);
    // Pages 0 to 3 of the run stay committed, with page 2 dirty, while 4 to 7 go back to reserved.
    // The release then has to gather pieces in different states into one kept mapping.
    ASSERT_TRUE(VirtualFree(pages + 4 * PAGE, 4 * PAGE, MEM_DECOMMIT));

    // Released in pieces (reserved, committed, decommitted), it is gone and comes back zero.
    ASSERT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
    EXPECT_FALSE(Mapped(reserved));
    EXPECT_FALSE(Mapped(pages));
    kept = Newest();
    ASSERT_NE(kept, nullptr);
    char* committed = Allocate(SIZE);
    ASSERT_EQ(committed, kept);
    EXPECT_EQ(FirstNonZero(committed, SIZE), SIZE);
    ASSERT_TRUE(VirtualFree(committed, 0, MEM_RELEASE));
}

// ---- What fits -------------------------------------------------------------------------------

struct FIT_CASE
{
    SIZE_T Request;
    // Whether the request is expected to take the kept 4 MiB mapping.
    bool Reused;
};

TEST_F(VirtualMemoryCache, OnlyRequestsAKeptMappingFitsReuseIt)
{
    constexpr SIZE_T KEPT = 4 * MIB;
    // Sizes count after rounding up to whole pages: KEPT - 10 becomes 4 MiB again and fits, while
    // KEPT + 1 needs one page more than there is. At the lower end 2 MiB is still served, and one
    // page less is not.
    const FIT_CASE cases[] = {
        {KEPT, true},        {KEPT - 10, true},         {KEPT / 2, true}, // half is the least it serves
        {KEPT + 1, false},   {KEPT + 64 * 1024, false}, {KEPT / 2 - PAGE, false},
        {MIB - PAGE, false}, // below what is kept at all
    };
    for (const FIT_CASE& test : cases)
    {
        SCOPED_TRACE(test.Request);
        char* first = Allocate(KEPT);
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(VirtualFree(first, 0, MEM_RELEASE));
        ASSERT_EQ(Kept().Mappings, 1u);
        const char* kept = Newest();

        char* region = Allocate(test.Request);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region == kept, test.Reused);
        EXPECT_EQ(Kept().Mappings, test.Reused ? 0u : 1u);
        // Rounds up to whole pages: 4194305 bytes become 4198400.
        EXPECT_EQ(Query(region).RegionSize, (test.Request + PAGE - 1) / PAGE * PAGE);
        ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
        // Empties the store between rows; otherwise mappings from this row would break the count
        // of one that the next row expects.
        PlatformTestSetVirtualMemoryCacheLimit(0);
        PlatformTestSetVirtualMemoryCacheLimit(TEST_LIMIT);
    }
}

TEST_F(VirtualMemoryCache, TheSmallestFittingMappingIsTaken)
{
    char* large = Allocate(6 * MIB);
    // Both are allocated before either is released, so neither can be served from the other.
    char* medium = Allocate(4 * MIB);
    ASSERT_TRUE(large && medium);
    ASSERT_TRUE(VirtualFree(medium, 0, MEM_RELEASE));
    // Released last, the large mapping is the newest, so taking the medium one shows that size
    // decides and not age.
    ASSERT_TRUE(VirtualFree(large, 0, MEM_RELEASE));
    const void* keptMedium = Kept().Base[0];
    // Rounded up, this is 3 MiB and one page: at least half of 6 MiB and below 4 MiB, so both
    // mappings qualify.
    char* region = Allocate(3 * MIB + 1);
    EXPECT_EQ(region, keptMedium);
    EXPECT_EQ(Kept().Bytes, 6 * MIB);
    VirtualFree(region, 0, MEM_RELEASE);
}

TEST_F(VirtualMemoryCache, AFailingAllocationLeavesTheKeptMappingAlone)
{
    char* region = Allocate(2 * MIB);
    ASSERT_NE(region, nullptr);
    ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    // Makes the next allocation fail even though a kept mapping of exactly that size is waiting.
    PlatformTestFailPoint("VirtualAlloc", 1);
    EXPECT_EQ(Allocate(2 * MIB), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Kept().Mappings, 1u);
    EXPECT_EQ(Allocate(0), nullptr); // a refused request does not take it either
    EXPECT_EQ(Kept().Mappings, 1u);
}

// ---- The cap ---------------------------------------------------------------------------------

TEST_F(VirtualMemoryCache, TheCapGivesTheOldestMappingsBack)
{
    // Room for two mappings of 4 MiB but not three: the third release would make 12 MiB, so the
    // oldest goes and 8 MiB remain.
    PlatformTestSetVirtualMemoryCacheLimit(10 * MIB);
    char* regions[3];
    for (char*& region : regions)
    {
        // All three are held at once, so that each release adds a separate mapping.
        region = Allocate(4 * MIB);
        ASSERT_NE(region, nullptr);
        std::memset(region, 1, 4 * MIB);
    }
    const char* kept[3];
    for (int i = 0; i < 3; i++)
    {
        ASSERT_TRUE(VirtualFree(regions[i], 0, MEM_RELEASE));
        // Noted right after each release, since a later one may push this mapping out.
        kept[i] = Newest();
    }
    EXPECT_EQ(Kept().Mappings, 2u);
    EXPECT_EQ(Kept().Bytes, 8 * MIB);
    EXPECT_FALSE(Mapped(kept[0])); // the oldest went back to the host
    EXPECT_TRUE(Mapped(kept[1]));
    EXPECT_TRUE(Mapped(kept[2]));

    // A mapping larger than the cap is never kept, and pushes nothing out.
    char* huge = Allocate(12 * MIB);
    ASSERT_NE(huge, nullptr);
    ASSERT_TRUE(VirtualFree(huge, 0, MEM_RELEASE));
    EXPECT_FALSE(Mapped(huge));
    EXPECT_EQ(Kept().Mappings, 2u);

    // Lowering the cap gives back at once what no longer fits.
    PlatformTestSetVirtualMemoryCacheLimit(5 * MIB);
    // 8 MiB exceed the new cap of 5 MiB; giving up the older mapping leaves 4 MiB, which fits.
    EXPECT_EQ(Kept().Mappings, 1u);
    EXPECT_FALSE(Mapped(kept[1]));
    EXPECT_TRUE(Mapped(kept[2]));
    PlatformTestSetVirtualMemoryCacheLimit(0);
    EXPECT_EQ(Kept().Mappings, 0u);
    EXPECT_EQ(Kept().Bytes, 0u);
    EXPECT_FALSE(Mapped(kept[2]));
}

TEST_F(VirtualMemoryCache, OnlyAFewMappingsAreKeptHoweverSmall)
{
    std::vector<char*> regions;
    for (int i = 0; i < 3 * VIRTUAL_MEMORY_CACHE_MAX_MAPPINGS; i++)
    {
        // Nothing is released until all are allocated, or a single mapping would keep being
        // reused.
        regions.push_back(Allocate(MIB));
        ASSERT_NE(regions.back(), nullptr);
    }
    for (char* region : regions)
        ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    VIRTUAL_MEMORY_CACHE_INFO info = Kept();
    // The number of mappings has its own bound, apart from the limit in bytes.
    EXPECT_EQ(info.Mappings, SIZE_T(VIRTUAL_MEMORY_CACHE_MAX_MAPPINGS));
    EXPECT_EQ(info.Bytes, info.Mappings * MIB);
    for (SIZE_T i = 0; i < info.Mappings; i++)
        EXPECT_TRUE(Mapped(info.Base[i]));
}

// ---- Threads ---------------------------------------------------------------------------------

// Threads trading mappings through the cache each get zeroed memory no other thread holds.
TEST_F(VirtualMemoryCache, ThreadsNeverShareOrSeeStaleMemory)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 40;
    // Worker threads only count failures here; the main thread checks the total once they are
    // joined.
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back(
            [t, &faults]
            {
                // Four sizes: 2 MiB, 3 MiB and 1 page, 2 MiB and 2 pages, 3 MiB and 3 pages. Each
                // is more than half of the others, so a mapping released by one thread can serve
                // another that asks for less.
                const SIZE_T size = (2 + t % 2) * MIB + t * PAGE;
                for (int round = 0; round < ROUNDS; round++)
                {
                    char* region = Allocate(size);
                    if (region == nullptr || FirstNonZero(region, size) != size)
                    {
                        faults++;
                        return;
                    }
                    // Each thread writes its own value, 0x10 to 0x13, so a region held by two
                    // threads shows the other's byte.
                    std::memset(region, 0x10 + t, size);
                    // Gives the other threads a chance to run while this one still holds its
                    // region.
                    std::this_thread::yield();
                    // A step of 997 samples each full page at least four times, at shifting
                    // offsets.
                    for (SIZE_T i = 0; i < size; i += 997)
                        if (region[i] != static_cast<char>(0x10 + t))
                        {
                            faults++;
                            break;
                        }
                    if (!VirtualFree(region, 0, MEM_RELEASE))
                        faults++;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
    // How much is kept at the end depends on scheduling, so only the upper bound is checked.
    EXPECT_LE(Kept().Bytes, TEST_LIMIT);
}
} // namespace

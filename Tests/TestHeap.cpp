// The TLSF heap on its own: block layout and tags, splitting and merging, growth and region
// give-back, reallocation in place, the consistency check against damaged heaps, foreign
// pointers, and the dump line.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuHeap.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Regions for test heaps come from the C heap, so every obtain and release can be watched and
// made to fail.
struct TEST_REGIONS
{
    int Live = 0;
    // Counts down the next obtain calls to refuse. With FailNext at 1, the first call returns -1
    // and the one after it succeeds.
    int FailNext = 0;
    // Sizes in call order. A refused call is recorded too, because the push comes before the
    // failure check, and the halving test depends on that.
    std::vector<uint64_t> Requests;
};

// What the callbacks need to know about a region. It travels as raw bytes in the platformData
// buffer that the heap hands back, so no lookup table is needed here.
struct TEST_REGION_RECORD
{
    void* Base;
    uint64_t Size;
};

// Follows the heap's callback convention: 0 means a region was obtained and platformData describes
// it, -1 means nothing was obtained and platformData was left untouched.
int TestObtain(void* userValue, uint8_t* platformData, uint64_t size)
{
    TEST_REGIONS* regions = static_cast<TEST_REGIONS*>(userValue);
    regions->Requests.push_back(size);
    if (regions->FailNext > 0)
    {
        regions->FailNext--;
        return -1;
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded up
    // to whole 4096-byte pages: 5000 becomes 8192. The record below keeps the unrounded size,
    // which is what TestSize reports to the heap.
    void* base = std::aligned_alloc(4096, (size + 4095) & ~uint64_t(4095));
    if (base == nullptr)
        return -1;
    TEST_REGION_RECORD record{base, size};
    // platformData is a plain byte buffer with no promised alignment for the record, so it is
    // copied in and out with memcpy rather than accessed through a cast pointer.
    std::memcpy(platformData, &record, sizeof(record));
    regions->Live++;
    return 0;
}

TEST_REGION_RECORD ReadRecord(const uint8_t* platformData)
{
    TEST_REGION_RECORD record;
    std::memcpy(&record, platformData, sizeof(record));
    return record;
}

void* TestAddress(void*, const uint8_t* platformData)
{
    return ReadRecord(platformData).Base;
}

uint64_t TestSize(void*, const uint8_t* platformData)
{
    return ReadRecord(platformData).Size;
}

// The counterpart of TestObtain. Live drops by one per release, so a region given back twice or
// not at all leaves it away from 0 at the end of a test.
int TestRelease(void* userValue, uint8_t* platformData)
{
    std::free(ReadRecord(platformData).Base);
    static_cast<TEST_REGIONS*>(userValue)->Live--;
    return 0;
}

// Corruption reports are collected instead of stopping the process.
std::vector<std::string> g_FatalMessages;
// Because this returns, the failing heap call goes on to return its error value, and a case can
// check both the value and the message.
void RecordFatal(const char* message)
{
    g_FatalMessages.push_back(message);
}

// 4 MiB, the extra that is added on top of a request when the heap obtains a region by itself.
constexpr uint64_t AUTO_SIZE = 0x400000;

// Gives a test an empty heap that grows through the watched callbacks. No region exists until the
// first allocation, so Regions.Live and Regions.Requests start from nothing.
class Heap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        LogPath = UseFreshLog("heap");
        // Without time stamps the log text is predictable, which lets the dump test compare the
        // entire log with one expected string.
        g_Log.NoTimeStamp = 1;
        g_FatalMessages.clear();
        SetHeapFatalFunction(RecordFatal);
        ASSERT_EQ(InitHeap(&TheHeap, &Regions, 1), 0);
    }
    void TearDown() override
    {
        // Tests may end with blocks still allocated. Terminating must return their regions as
        // well, which the Live check after it proves.
        TerminateHeap(&TheHeap);
        EXPECT_EQ(Regions.Live, 0);
        SetHeapFatalFunction(nullptr);
        g_Log.NoTimeStamp = 0;
        PlatformTestResetAll();
    }
    // Static and given its heap and counters as arguments, so a test can also build a second heap.
    // With autoAllocate 0 that heap lives only on regions added by hand.
    static int InitHeap(HEAP_INFO* heap, TEST_REGIONS* regions, int autoAllocate, uint32_t alignment = 16)
    {
        return InitializeHeap(heap, HEAP_TYPE_TLSF, alignment, autoAllocate, AUTO_SIZE, regions, TestObtain,
                              TestAddress, TestSize, TestRelease, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    }
    // Shorthand for allocations whose origin does not matter. Tests that check the recorded file
    // or line call AllocMemory themselves.
    void* Alloc(size_t size, size_t alignment = 0, int line = __LINE__)
    {
        return AllocMemory(&TheHeap, size, alignment, 0, "Tests/TestHeap.cpp", line);
    }
    // The last argument tells what the pointer is: 0 for a user address, as here, 1 for the
    // address of the tag itself.
    MemTag* Tag(void* pointer) { return FindMemTag(&TheHeap, pointer, 0); }
    // Drops whatever a case did to the heap, damage included, and starts a new one.
    void FreshHeap()
    {
        TerminateHeap(&TheHeap);
        EXPECT_EQ(Regions.Live, 0);
        // Cleared after the old heap is terminated, so that anything reported while a damaged heap
        // is torn down does not count against the next case.
        g_FatalMessages.clear();
        ASSERT_EQ(InitHeap(&TheHeap, &Regions, 1), 0);
    }
    std::string Log() { return ReadLogUtf8(LogPath); }
    // The check passes and nothing was reported.
    void ExpectSound()
    {
        // The message list must be empty as well, so a test that provoked reports on purpose has
        // to clear g_FatalMessages before it calls this.
        EXPECT_EQ(HeapErrorCheck(&TheHeap), 0);
        EXPECT_TRUE(g_FatalMessages.empty()) << (g_FatalMessages.empty() ? "" : g_FatalMessages[0]);
    }
    // Substring search, because a report carries more text after the fixed part, such as the dump
    // of the tag.
    bool Reported(const std::string& text)
    {
        for (const std::string& message : g_FatalMessages)
        {
            if (message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

public:
    // Public because the case lambdas reach these members through a plain Heap pointer, and a
    // derived test class has no access to protected members that way.
    std::string LogPath;
    // The block directly before the victim in the misuse cases. Freeing it first makes the victim
    // merge backwards into it.
    uint8_t* Pre = nullptr;
    // Passed to the heap as the callbacks' user value, so it has to stay in place for as long as
    // TheHeap is in use.
    TEST_REGIONS Regions;
    HEAP_INFO TheHeap;
};

// The four bytes just before a user address hold the distance back to its tag. Alignment padding
// makes that distance vary, so it has to be read for the block at hand.
uint32_t DistanceWord(const void* user)
{
    uint32_t distance;
    std::memcpy(&distance, static_cast<const uint8_t*>(user) - 4, 4);
    return distance;
}
} // namespace

TEST_F(Heap, BlockLayoutFollowsTheAlignment)
{
    // 0 asks for the heap's own alignment, 16 here. 48 is not a power of two, so the address has
    // to be checked with a remainder instead of a bit mask.
    for (size_t alignment : {0, 16, 32, 48, 64, 4096})
    {
        SCOPED_TRACE(alignment);
        size_t effective = alignment == 0 ? 16 : alignment;
        for (size_t size : {1, 15, 16, 17, 100, 4096, 100000})
        {
            // Blocks are not freed inside the loops, so all 42 combinations live side by side when
            // the heap is checked at the end.
            uint8_t* user = static_cast<uint8_t*>(Alloc(size, alignment));
            ASSERT_NE(user, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % effective, 0u);
            MemTag* tag = Tag(user);
            ASSERT_NE(tag, nullptr);
            uint8_t* start = reinterpret_cast<uint8_t*>(tag);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 16, 0u);
            EXPECT_EQ(std::memcmp(&tag->MagicID, "VMEM", 4), 0);
            EXPECT_EQ(DistanceWord(user), static_cast<uint32_t>(user - start));
            // The first multiple of the alignment at least a header and distance word past the tag.
            EXPECT_GE(user - start, static_cast<ptrdiff_t>(HEAP_USER_OFFSET_MIN));
            // The strict upper bound proves that no padding is wasted: one alignment step lower,
            // the user address would be too close to the tag.
            EXPECT_LT(user - start, static_cast<ptrdiff_t>(HEAP_USER_OFFSET_MIN + effective));
            EXPECT_EQ(tag->UserAddress, user);
            EXPECT_EQ(tag->UserSize, size);
            // Rear guard: the block's last 16 bytes, and the slack after the user data.
            uint8_t* end = start + tag->Size;
            // tag->Size spans the tag, padding, user data and guard, so this loop covers the
            // rounding slack and the guard in one go. ASSERT stops at the first bad byte instead
            // of reporting a long run of them.
            for (uint8_t* p = user + size; p < end; p++)
                ASSERT_EQ(*p, 0xAA) << (p - user);
            for (uint8_t guard : tag->FrontGuard)
                EXPECT_EQ(guard, 0xAA);
            EXPECT_GE(end - (user + size), HEAP_GUARD_SIZE);
        }
    }
    ExpectSound();
}

TEST_F(Heap, TagRecordsOriginSerialAndTime)
{
    // File and Line are what the caller passes; Name and StoredLine are what the tag must give
    // back.
    struct CASE
    {
        const char* File;
        int Line;
        const char* Name;
        int StoredLine;
    };
    // A tag keeps the last 17 characters of the file name: "in/VuGraphics.cpp" is the 17-character
    // tail of the long path, and the 17-character name stays whole. A null file is stored as
    // "NoName", and a negative line as 0.
    const CASE cases[] = {
        {"short.cpp", 12, "short.cpp", 12},
        {"Source/Library/Main/VuGraphics.cpp", 99, "in/VuGraphics.cpp", 99},
        {"exactly17chars.cc", 7, "exactly17chars.cc", 7},
        {nullptr, 5, "NoName", 5},
        {"big.cpp", 0x2ABCD, "big.cpp", 0x2ABCD}, // 18 bits are kept
        {"neg.cpp", -1, "neg.cpp", 0},
    };
    // 0x12345 loses its top digit and is stored as 0x2345.
    SetHeapTime(&TheHeap, 0x12345); // 16 bits are kept
    uint16_t lastId = 0;
    bool first = true;
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        void* user = AllocMemory(&TheHeap, 64, 0, 0, c.File, c.Line);
        ASSERT_NE(user, nullptr);
        MemTag* tag = Tag(user);
        EXPECT_STREQ(tag->Name, c.Name);
        // The line is split in two: for 0x2ABCD the Line field holds 0xABCD and the flag bits hold
        // 2, and 2 << 16 puts the top back.
        EXPECT_EQ(tag->Line | ((tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16), c.StoredLine);
        EXPECT_EQ(tag->Time, 0x2345);
        EXPECT_TRUE(tag->Flags & MEMTAG_FLAG_USED);
        // Every tag written takes a serial number, the split-off free tag included.
        if (!first)
        {
            // An allocation writes the used tag and then the tag of the free remainder, so
            // consecutive user blocks are two apart. The cast to 16 bits keeps the difference at 2
            // even when the serial wraps past 65535.
            EXPECT_EQ(static_cast<uint16_t>(tag->ID - lastId), 2);
        }
        lastId = tag->ID;
        first = false;
    }
    // The last tag in the heap is the free remainder of the region, which the latest allocation
    // split off.
    EXPECT_STREQ(TheHeap.LastTag->Name, "Free");
    ExpectSound();
}

TEST_F(Heap, FreeMergesNeighboursAndGivesTheRegionBack)
{
    void* a = Alloc(1000);
    void* b = Alloc(2000);
    void* c = Alloc(3000);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Regions.Live, 1);
    EXPECT_EQ(TheHeap.UseTagNum, 3);
    EXPECT_EQ(TheHeap.FreeTagNum, 1); // the rest of the region
    HeapMemInfo* region = Tag(a)->UseHeapMem;
    EXPECT_EQ(region->UseMemTagCount, 3);
    // Used and free sizes together fill the region's usable size exactly, so no byte goes
    // uncounted.
    EXPECT_EQ(TheHeap.TotalUseSize + TheHeap.TotalFreeSize, region->UseSize);

    EXPECT_EQ(FreeMemory(b, 0), 0);
    EXPECT_EQ(TheHeap.FreeTagNum, 2); // b stands alone between two used blocks
    ExpectSound();
    EXPECT_EQ(FreeMemory(a, 0), 0);
    // The count stays at 2 because freeing a adds no separate free block: a joins b, and the rest
    // of the region behind c is the other one.
    EXPECT_EQ(TheHeap.FreeTagNum, 2); // a and b merged
    // The merged block begins where a began, so the region's first tag describes it, and its Next
    // skips over b's old tag to c.
    MemTag* merged = reinterpret_cast<MemTag*>(region->FirstTagAddress);
    EXPECT_FALSE(merged->Flags & MEMTAG_FLAG_USED);
    EXPECT_EQ(merged->Next, Tag(c));
    ExpectSound();

    // The last block: everything merges and the automatic region goes back.
    EXPECT_EQ(FreeMemory(c, 1 - 1), 0);
    // Freeing c joins the merged block before it with the free rest behind it. The region is then
    // one free block with nothing in use, which is the condition for returning it.
    EXPECT_EQ(Regions.Live, 0);
    EXPECT_EQ(TheHeap.FreeTagNum, 0);
    EXPECT_EQ(TheHeap.HeapMemNum, 0);
    EXPECT_EQ(TheHeap.FirstTag, nullptr);
    ExpectSound();
    // Freeing null counts as success, as with the C library's free.
    EXPECT_EQ(FreeMemory(nullptr, 0), 0);
}

TEST_F(Heap, FreeByTag)
{
    void* user = Alloc(500);
    // Keeps the region in use after the first free, so the check that follows has a populated heap
    // to walk.
    void* keep = Alloc(500);
    MemTag* tag = Tag(user);
    // With 1 as the last argument the pointer is taken as the tag itself, so the lookup must
    // return it unchanged.
    EXPECT_EQ(FindMemTag(&TheHeap, tag, 1), tag);
    EXPECT_EQ(GetAllocSize(tag, 1), 500);
    EXPECT_EQ(FreeMemory(tag, 1), 0);
    ExpectSound();
    EXPECT_EQ(FreeMemory(keep, 0), 0);
}

TEST_F(Heap, GrowthAddsRegionsOfTheRequestedSizes)
{
    // Requests below 1 MiB take a region of 1 MiB + 16 bytes plus the automatic size.
    void* small = Alloc(100);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(Regions.Requests.size(), 1u);
    EXPECT_GE(Regions.Requests[0], AUTO_SIZE + 0x100000);
    // A request larger than what is left adds another region that holds it.
    void* big = Alloc(0x600000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(Regions.Live, 2);
    // The second region is sized from the request that caused it: 6 MiB plus the 4 MiB extra, so
    // at least 10 MiB.
    EXPECT_GE(Regions.Requests[1], 0x600000 + AUTO_SIZE);
    EXPECT_NE(Tag(small)->UseHeapMem, Tag(big)->UseHeapMem);
    ExpectSound();
    // Regions are given back one by one. This empties only the region that big lived in, while
    // small holds on to the first.
    FreeMemory(big, 0);
    EXPECT_EQ(Regions.Live, 1);
    FreeMemory(small, 0);
    EXPECT_EQ(Regions.Live, 0);
}

TEST_F(Heap, GrowthHalvesTheExtraAfterFailuresAndGivesUpBelow2MiB)
{
    // A heap of its own with an automatic size of 32 MiB, because the fixture's 4 MiB leaves room
    // for too few halvings.
    HEAP_INFO large;
    TEST_REGIONS regions;
    ASSERT_EQ(InitializeHeap(&large, HEAP_TYPE_TLSF, 16, 1, 0x2000000, &regions, TestObtain, TestAddress,
                             TestSize, TestRelease, nullptr, 0, 0, 0, nullptr, 0, nullptr),
              0);
    // More failures than there will be attempts, so it is the heap that ends the series.
    regions.FailNext = 100;
    EXPECT_EQ(AllocMemory(&large, 100000, 0, 0, "x", 1), nullptr);
    ASSERT_EQ(regions.Requests.size(), 5u); // +32, +16, +8, +4, +2 MiB
    // The part needed for the request itself is the same in the five sizes and cancels out,
    // leaving the halved extra: 32 - 16 = 16 MiB is 0x2000000 >> 1, 16 - 8 = 8 MiB is >> 2, and so
    // on.
    for (size_t i = 1; i < regions.Requests.size(); i++)
        EXPECT_EQ(regions.Requests[i - 1] - regions.Requests[i], 0x2000000u >> i);
    EXPECT_NE(Log().find("ヒープ用メモリの確保に失敗しました\r\n"), std::string::npos);

    // One failure, then the halved extra is taken.
    regions.Requests.clear();
    // Also replaces the 95 failures left over from the first half. The attempt with +32 MiB fails
    // and the one with +16 MiB is accepted.
    regions.FailNext = 1;
    void* user = AllocMemory(&large, 100000, 0, 0, "x", 1);
    EXPECT_NE(user, nullptr);
    EXPECT_EQ(regions.Requests.size(), 2u);
    EXPECT_EQ(regions.Live, 1);
    // The user block is still allocated here; terminating returns its region all the same.
    TerminateHeap(&large);
    EXPECT_EQ(regions.Live, 0);
}

TEST_F(Heap, CallerRegions)
{
    HEAP_INFO fixed;
    TEST_REGIONS unused;
    // Automatic allocation is off, so memory comes from AddHeapMemory alone and the counters stay
    // unused.
    ASSERT_EQ(InitHeap(&fixed, &unused, 0), 0);
    alignas(16) static uint8_t memory[64 * 1024];

    // Too small after aligning to 16.
    EXPECT_EQ(AddHeapMemory(&fixed, memory + 1, HEAP_MIN_REGION_SIZE), -1);
    // memory + 1 is rounded up to memory + 16, which costs 15 bytes at the front and puts the
    // region below the minimum. The message names the size as the caller passed it, so the same
    // number appears twice.
    EXPECT_NE(Log().find("ヒープのサイズ( " + std::to_string(HEAP_MIN_REGION_SIZE) +
                         "byte )が小さすぎます、最低でも " + std::to_string(HEAP_MIN_REGION_SIZE) +
                         "byte 必要です"),
              std::string::npos);
    ASSERT_EQ(AddHeapMemory(&fixed, memory, sizeof(memory)), 0);
    // The same memory twice would hand out every block twice.
    EXPECT_EQ(AddHeapMemory(&fixed, memory + 4096, 8192), -1);

    void* user = AllocMemory(&fixed, 1000, 0, 0, "f", 1);
    ASSERT_NE(user, nullptr);
    // Strictly greater, since the tag sits in front of the user data even for the first block of
    // the region.
    EXPECT_GT(static_cast<uint8_t*>(user), memory);
    EXPECT_LT(static_cast<uint8_t*>(user), memory + sizeof(memory));
    // Without automatic allocation a request beyond the region fails.
    EXPECT_EQ(AllocMemory(&fixed, sizeof(memory), 0, 0, "f", 1), nullptr);

    // A region in use cannot be taken out; an unknown one is refused.
    EXPECT_EQ(SubHeapMemory(&fixed, memory), -1);
    // The refusal must also say how many blocks still hold the region.
    EXPECT_NE(Log().find("使用しているメモリタグがある状態でヒープメモリを外そうとしました  "
                         "HeapMemInfo->UseMemTagCount:1"),
              std::string::npos);
    // This address lies inside the region but is not its start. Only the start identifies a
    // region.
    EXPECT_EQ(SubHeapMemory(&fixed, memory + 100), -1);
    EXPECT_NE(Log().find("指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x"),
              std::string::npos);
    EXPECT_EQ(FreeMemory(user, 0), 0);
    EXPECT_EQ(GetHeapMemCount(&fixed), 1); // caller regions stay when empty
    EXPECT_EQ(HeapErrorCheck(&fixed), 0);
    // Works now because the block was freed above; the same call was refused while it was in use.
    EXPECT_EQ(SubHeapMemory(&fixed, memory), 0);
    EXPECT_EQ(GetHeapMemCount(&fixed), 0);
    EXPECT_EQ(HeapErrorCheck(&fixed), 0);
    EXPECT_EQ(TerminateHeap(&fixed), 0);
    // The refusals in this test are ordinary errors: they return -1 or null and may be logged, but
    // they do not reach the function for fatal reports.
    EXPECT_TRUE(g_FatalMessages.empty());
}

TEST_F(Heap, InitializeRefusesWhatIsNotBuilt)
{
    HEAP_INFO other;
    TEST_REGIONS regions;
    MemTag tags[4];
    HeapMemInfo infos[2];
    // The refused setups in turn: a type other than TLSF, tags in a caller's array, tags and
    // region records both in caller's arrays, and automatic allocation without the callbacks that
    // would supply regions.
    EXPECT_EQ(InitializeHeap(&other, HEAP_TYPE_FIRST_FIT, 16, 1, 0, &regions, TestObtain, TestAddress,
                             TestSize, TestRelease, nullptr, 0, 0, 0, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(InitializeHeap(&other, HEAP_TYPE_TLSF, 16, 1, 0, &regions, TestObtain, TestAddress, TestSize,
                             TestRelease, nullptr, 0, 1, 4, tags, 0, nullptr),
              -1);
    EXPECT_EQ(InitializeHeap(&other, HEAP_TYPE_TLSF, 16, 1, 0, &regions, TestObtain, TestAddress, TestSize,
                             TestRelease, nullptr, 0, 1, 4, tags, 2, infos),
              -1);
    EXPECT_EQ(InitializeHeap(&other, HEAP_TYPE_TLSF, 16, 1, 0, &regions, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 0, nullptr, 0, nullptr),
              -1);
    // Alignment rounds up to 16.
    ASSERT_EQ(InitializeHeap(&other, HEAP_TYPE_TLSF, 20, 1, 0, &regions, TestObtain, TestAddress, TestSize,
                             TestRelease, nullptr, 0, 0, 0, nullptr, 0, nullptr),
              0);
    // 20 is not a multiple of 16, so it goes up to the next one, 32. The allocation below asks for
    // alignment 0 and must therefore land on a multiple of 32.
    EXPECT_EQ(other.Aligned, 32u);
    void* user = AllocMemory(&other, 10, 0, 0, "a", 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % 32, 0u);
    EXPECT_EQ(TerminateHeap(&other), 0);
    EXPECT_EQ(regions.Live, 0);
}

TEST_F(Heap, RequestsThatCannotBeMet)
{
    EXPECT_EQ(Alloc(0), nullptr);
    EXPECT_EQ(Alloc(VU_MAX_ALLOCATION_SIZE + 1), nullptr);
    // Adding the tag and guard to this size would pass 2^32, and a wrapped result would look like
    // a tiny request that fits.
    EXPECT_EQ(Alloc(0xFFFFFFF0u), nullptr); // would wrap 32-bit sizes
    EXPECT_EQ(Alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(Alloc(16, HEAP_MAX_ALIGNMENT * 2), nullptr);
    // A refused request must not leave a region behind, and it is not corruption either, so the
    // message list stays empty.
    EXPECT_EQ(Regions.Live, 0);
    ExpectSound();
}

TEST_F(Heap, ReallocInPlaceAndMoving)
{
    // The bytes follow i * 7 modulo 256, so i = 37 gives 259 - 256 = 3. The sequence repeats only
    // after 256 bytes, which exposes data copied from a shifted position.
    uint8_t* a = static_cast<uint8_t*>(Alloc(1000));
    for (int i = 0; i < 1000; i++)
        a[i] = static_cast<uint8_t>(i * 7);
    auto intact = [](const uint8_t* p, int count)
    {
        for (int i = 0; i < count; i++)
        {
            if (p[i] != static_cast<uint8_t>(i * 7))
                return false;
        }
        return true;
    };

    // Growing into the free block after it keeps the address.
    uint8_t* grown = static_cast<uint8_t*>(ReallocMemory(a, 0, 5000, 0, "grow.cpp", 10));
    EXPECT_EQ(grown, a);
    EXPECT_TRUE(intact(grown, 1000));
    // A realloc counts as a new origin even when the address stays, so the tag names the latest
    // caller.
    EXPECT_STREQ(Tag(grown)->Name, "grow.cpp");
    EXPECT_EQ(Tag(grown)->UserSize, 5000u);
    ExpectSound();

    // Shrinking keeps the address and gives the tail back.
    uint64_t freeBefore = TheHeap.TotalFreeSize;
    uint8_t* shrunk = static_cast<uint8_t*>(ReallocMemory(grown, 0, 600, 0, "shrink.cpp", 11));
    EXPECT_EQ(shrunk, a);
    EXPECT_TRUE(intact(shrunk, 600));
    // 5000 down to 600 frees 4400 bytes. The limit of 4000 leaves room for rounding to block
    // sizes.
    EXPECT_GT(TheHeap.TotalFreeSize, freeBefore + 4000);
    // The cut-off tail merges with the free rest behind it. Left separate, it would make two free
    // neighbours, which HeapErrorCheck rejects.
    EXPECT_EQ(TheHeap.FreeTagNum, 1);
    ExpectSound();

    // Same size: same pointer, fresh origin and serial number.
    uint16_t id = Tag(shrunk)->ID;
    EXPECT_EQ(ReallocMemory(shrunk, 0, 600, 0, "same.cpp", 12), shrunk);
    EXPECT_STREQ(Tag(shrunk)->Name, "same.cpp");
    EXPECT_EQ(Tag(shrunk)->Line, 12);
    EXPECT_NE(Tag(shrunk)->ID, id);

    // With a used neighbour the block moves; the data comes along.
    void* wall = Alloc(100);
    uint8_t* moved = static_cast<uint8_t*>(ReallocMemory(shrunk, 0, 3000, 0, "move.cpp", 13));
    EXPECT_NE(moved, shrunk);
    EXPECT_TRUE(intact(moved, 600));
    // Only the moved block and wall remain in use, so the old copy was freed as part of the move.
    EXPECT_EQ(TheHeap.UseTagNum, 2);
    ExpectSound();

    // Size 0 and sizes over the cap leave the block as it was.
    EXPECT_EQ(ReallocMemory(moved, 0, 0, 0, "z", 1), nullptr);
    EXPECT_EQ(ReallocMemory(moved, 0, VU_MAX_ALLOCATION_SIZE + 1, 0, "z", 1), nullptr);
    EXPECT_EQ(GetAllocSize(moved, 0), 3000);
    EXPECT_TRUE(intact(moved, 600));
    // A stricter alignment than the block has moves it.
    uint8_t* realigned = static_cast<uint8_t*>(ReallocMemory(moved, 0, 3000, 4096, "a", 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(realigned) % 4096, 0u);
    EXPECT_TRUE(intact(realigned, 600));
    ExpectSound();
    FreeMemory(realigned, 0);
    FreeMemory(wall, 0);
    EXPECT_EQ(Regions.Live, 0);
}

TEST_F(Heap, MisuseIsReportedWithItsMessage)
{
    // Act commits the misuse and checks the return value. Message is the start of the report that
    // must follow, not its full text.
    struct CASE
    {
        const char* Name;
        std::function<void(Heap*, uint8_t* victim)> Act;
        const char* Message;
    };
    const CASE cases[] = {
        {"double free",
         [](Heap*, uint8_t* victim)
         {
             FreeMemory(victim, 0);
             EXPECT_EQ(FreeMemory(victim, 0), -1);
         },
         "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"},
        {"realloc after free",
         [](Heap*, uint8_t* victim)
         {
             FreeMemory(victim, 0);
             EXPECT_EQ(ReallocMemory(victim, 0, 50, 0, "r", 1), nullptr);
         },
         "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました"},
        {"same-size realloc of a block merged away",
         [](Heap* test, uint8_t* victim)
         {
             FreeMemory(test->Pre, 0);
             FreeMemory(victim, 0); // its tag now lies inside the block before it
             EXPECT_EQ(ReallocMemory(victim, 0, 100, 0, "r", 1), nullptr);
         },
         "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました"},
        {"size of a freed block",
         [](Heap*, uint8_t* victim)
         {
             FreeMemory(victim, 0);
             EXPECT_EQ(GetAllocSize(victim, 0), -1);
         },
         "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました"},
        {"one byte past the end, then free",
         [](Heap*, uint8_t* victim)
         {
             // The user data is bytes 0 to 99, so index 100 is the first byte of the 0xAA fill.
             victim[100] = 0;
             EXPECT_EQ(FreeMemory(victim, 0), -1);
         },
         "FreeMemory Error : "
         "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"},
        {"one byte past the end, then same-size realloc",
         [](Heap*, uint8_t* victim)
         {
             victim[100] = 0;
             EXPECT_EQ(ReallocMemory(victim, 0, 100, 0, "r", 1), nullptr);
         },
         "ReallocMemory Error : "
         "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"},
        {"write before the start, then free",
         [](Heap*, uint8_t* victim)
         {
             // Clears bytes 24 to 21 before the data, inside the front guard. The distance word in
             // the last four bytes stays intact, so the tag is still found and the guard is what
             // fails.
             std::memset(victim - 24, 0, 4);
             EXPECT_EQ(FreeMemory(victim, 0), -1);
         },
         "FreeMemory Error : デバッグ領域の破壊を確認しました"},
        {"overrun found by the check",
         [](Heap* test, uint8_t* victim)
         {
             // Index 110 is past the data but still within the 16 guard bytes, so the overrun
             // stays inside the victim's own block.
             victim[110] = 1;
             EXPECT_EQ(HeapErrorCheck(&test->TheHeap), -1);
         },
         "HeapErrorCheck Error : デバッグ領域の破壊を確認しました"},
        {"destroyed magic",
         [](Heap*, uint8_t* victim)
         {
             // Steps back by the stored distance to the start of the tag and clears its magic,
             // leaving the distance word itself valid.
             std::memset(victim - DistanceWord(victim), 0, 4);
             EXPECT_EQ(FreeMemory(victim, 0), -1);
         },
         "FreeMemory Error : メモリタグの MagicID "
         "が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"},
        {"pointer into the middle of a block",
         [](Heap*, uint8_t* victim) { EXPECT_EQ(FreeMemory(victim + 48, 0), -1); },
         "FreeMemory Error : メモリタグの MagicID が不正です"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FreshHeap();
        Alloc(300); // keeps the region alive across the frees
        Pre = static_cast<uint8_t*>(Alloc(100));
        uint8_t* victim = static_cast<uint8_t*>(Alloc(100));
        // Gives the case with a pointer into the middle known bytes to land on: the word before
        // victim + 48 and the bytes around it are 0, not remains of an old tag that might look
        // genuine.
        std::memset(victim, 0, 100);
        // Separates the victim from the free rest of the region, so that a freed victim does not
        // merge forwards.
        Alloc(300);
        c.Act(this, victim);
        EXPECT_TRUE(Reported(c.Message))
            << (g_FatalMessages.empty() ? "nothing reported" : g_FatalMessages[0]);
        EXPECT_NE(Log().find(c.Message), std::string::npos);
    }
    FreshHeap();
}

TEST_F(Heap, ForeignPointersAreReportedWithoutBeingRead)
{
    // Makes sure the heap owns a region, so the foreign addresses are tested against a real range
    // and not an empty heap.
    void* keep = Alloc(100);
    // Under AddressSanitizer a read of the word before these pointers would be caught.
    char* fromMalloc = static_cast<char*>(std::malloc(64));
    int onStack[8] = {};
    struct CASE
    {
        const char* Name;
        void* Pointer;
    };
    // 0x1234 is not a multiple of 16, so it cannot be an address this heap handed out, and it is
    // not memory the test owns either.
    const CASE cases[] = {
        {"malloc", fromMalloc}, {"stack", &onStack[4]}, {"odd", reinterpret_cast<void*>(0x1234)}};
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        g_FatalMessages.clear();
        EXPECT_EQ(FreeMemory(c.Pointer, 0), -1);
        EXPECT_EQ(ReallocMemory(c.Pointer, 0, 10, 0, "r", 1), nullptr);
        EXPECT_EQ(GetAllocSize(c.Pointer, 0), -1);
        // The same pointer passed as a tag address must be refused as well.
        EXPECT_EQ(FreeMemory(c.Pointer, 1), -1);
        // One report per call and no more. ASSERT also protects the indexing below.
        ASSERT_EQ(g_FatalMessages.size(), 4u);
        EXPECT_NE(g_FatalMessages[0].find("FreeMemory Error : メモリタグの MagicID が不正です"),
                  std::string::npos);
        EXPECT_NE(g_FatalMessages[1].find("ReallocMemory Error : メモリタグの MagicID が不正です"),
                  std::string::npos);
        EXPECT_NE(g_FatalMessages[2].find("GetAllocSize Error : メモリタグの MagicID が不正です"),
                  std::string::npos);
    }
    std::free(fromMalloc);
    // The reports above were expected; ExpectSound would otherwise fail on them.
    g_FatalMessages.clear();
    FreeMemory(keep, 0);
    ExpectSound();
}

TEST_F(Heap, CheckFindsDamagedBookkeeping)
{
    struct CASE
    {
        const char* Name;
        // Gets the heap, the middle one of three used blocks, and the free block at the end of the
        // region.
        std::function<void(HEAP_INFO*, MemTag* used, MemTag* freeTag)> Damage;
        const char* Message;
    };
    // Cases are built so that earlier checks still pass. For "used size", 16 bytes move from the
    // free total to the used total, so the sum still matches and only the used size is wrong. For
    // "free next to free", the third used block loses its flag and then touches the free rest. The
    // counts are real: three blocks are in use, so raising UseTagNum gives 3 against 4.
    const CASE cases[] = {
        {"magic", [](HEAP_INFO*, MemTag* used, MemTag*) { used->MagicID = 0; },
         "HeapErrorCheck Error : メモリタグの MagicID "
         "が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています"},
        {"front guard", [](HEAP_INFO*, MemTag* used, MemTag*) { used->FrontGuard[3] = 0; },
         "HeapErrorCheck Error : "
         "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"},
        {"free block's rear guard",
         [](HEAP_INFO*, MemTag*, MemTag* freeTag)
         { reinterpret_cast<uint8_t*>(freeTag)[freeTag->Size - 1] = 0; },
         "HeapErrorCheck Error : デバッグ領域の破壊を確認しました"},
        {"size past the region", [](HEAP_INFO*, MemTag*, MemTag* freeTag) { freeTag->Size += 0x1000000; },
         "HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = "
         "FALSE"},
        {"link outside the heap",
         [](HEAP_INFO*, MemTag* used, MemTag*) { used->Next = reinterpret_cast<MemTag*>(0x10); },
         "HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = "
         "FALSE"},
        {"total size", [](HEAP_INFO* heap, MemTag*, MemTag*) { heap->TotalFreeSize += 16; },
         "HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:"},
        {"neighbour link", [](HEAP_INFO*, MemTag* used, MemTag*) { used->Prev = used->Next; },
         "HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x"},
        {"free next to free",
         [](HEAP_INFO*, MemTag* used, MemTag*) { used->Next->Flags &= ~MEMTAG_FLAG_USED; },
         "HeapErrorCheck Error : 空きメモリタグが"},
        {"used count", [](HEAP_INFO* heap, MemTag*, MemTag*) { heap->UseTagNum++; },
         "HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:3  Heap->UseTagNum:4"},
        {"used size",
         [](HEAP_INFO* heap, MemTag*, MemTag*) { heap->TotalUseSize += 16, heap->TotalFreeSize -= 16; },
         "HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:"},
        {"first-level bitmap", [](HEAP_INFO* heap, MemTag*, MemTag*) { heap->TlsfFliBitmap |= 1u << 3; },
         "HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー"},
        {"second-level bitmap",
         [](HEAP_INFO* heap, MemTag*, MemTag* freeTag)
         { heap->TlsfSliBitmap[freeTag->FLI] |= 1u << ((freeTag->SLI + 1) % 32); },
         "HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー"},
        {"stored class", [](HEAP_INFO*, MemTag*, MemTag* freeTag) { freeTag->SLI ^= 1; },
         "HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:"},
        {"free count", [](HEAP_INFO* heap, MemTag*, MemTag*) { heap->FreeTagNum++; },
         "HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:1  Heap->FreeTagNum:2"},
        {"distance word",
         [](HEAP_INFO*, MemTag* used, MemTag*)
         {
             // A distance of 0 would put the tag at the user address itself, which contradicts the
             // tag that was actually reached.
             uint32_t wrong = 0;
             std::memcpy(used->UserAddress - 4, &wrong, 4);
         },
         "HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
         "Heap->UseSeparateInfo = FALSE"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FreshHeap();
        Alloc(200);
        MemTag* used = Tag(Alloc(300));
        Alloc(400);
        // Three allocations were cut from the front of the region, so the last tag is the free
        // rest.
        MemTag* freeTag = TheHeap.LastTag;
        ASSERT_FALSE(freeTag->Flags & MEMTAG_FLAG_USED);
        // Proves the heap was in order before the damage, so the report below can only come from
        // it.
        ExpectSound();
        c.Damage(&TheHeap, used, freeTag);
        EXPECT_EQ(HeapErrorCheck(&TheHeap), -1);
        // The check stops at the first fault it meets, so even damage that upsets several rules
        // gives one report.
        ASSERT_EQ(g_FatalMessages.size(), 1u);
        EXPECT_NE(g_FatalMessages[0].find(c.Message), std::string::npos) << g_FatalMessages[0];
    }
    FreshHeap();
}

TEST_F(Heap, DumpLine)
{
    uint8_t* user =
        static_cast<uint8_t*>(AllocMemory(&TheHeap, 100, 0, 0, "Source/Library/Main/VuSound.cpp", 4321));
    // Multiples of 17 read as 00, 11, 22 up to ff for the first sixteen bytes, which is as many as
    // a dump line shows.
    for (int i = 0; i < 100; i++)
        user[i] = static_cast<uint8_t>(i * 17);
    // Shorter than sixteen bytes, so its line must list three values and stop. The null file name
    // is printed as "NoName".
    uint8_t* tiny = static_cast<uint8_t*>(AllocMemory(&TheHeap, 3, 0, 0, nullptr, 7));
    tiny[0] = 0xAB, tiny[1] = 0x01, tiny[2] = 0xFF;
    SetHeapTime(&TheHeap, 42);
    EXPECT_EQ(DumpMemTag(user, 0), 0);
    EXPECT_EQ(DumpHeap(&TheHeap), 0);

    // The C library's printf is the oracle for the fixed layout.
    auto expected = [](const MemTag* tag, const std::string& data)
    {
        // Takes sizes, time, name and ID from the tag itself, so the comparison tests the
        // formatting and not the stored values. Flags & 3 supplies the two upper bits of the line
        // number.
        char line[512];
        std::snprintf(
            line, sizeof(line),
            "\tsize:%10u(%10.3fkb)  user size:%10u(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  "
            "addr:%08llx  data:[%s]\r\n",
            tag->Size, tag->Size / 1024.0, tag->UserSize, tag->UserSize / 1024.0, tag->Time, tag->Name,
            tag->Line | ((tag->Flags & 3) << 16), tag->ID,
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag->UserAddress)), data.c_str());
        return std::string(line);
    };
    MemTag* tag = Tag(user);
    // Size / 1024 printed with three decimals is a tie when Size * 125 / 128 ends in one half,
    // which happens for Size % 128 == 64. For example, 64 / 1024 = 0.0625 lies exactly between
    // 0.062 and 0.063.
    ASSERT_NE(tag->Size % 128, 64u); // no rounding ties between the two formatters
    std::string first = expected(tag, "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff");
    std::string second = expected(Tag(tiny), "ab 01 ff");
    // The first line comes from DumpMemTag, the other two from DumpHeap, which lists the used
    // blocks in address order and leaves out the free one. Equality also means that nothing else
    // was logged.
    EXPECT_EQ(Log(), first + first + second);
    EXPECT_NE(first.find("file:/Main/VuSound.cpp           line:4321    ID:"), std::string::npos) << first;
    FreeMemory(user, 0);
    FreeMemory(tiny, 0);
}

TEST_F(Heap, ManyBlocksStaySound)
{
    // Many sizes and alignments freed in an interleaved order.
    std::vector<void*> blocks;
    // A fixed seed repeats the same sequence of operations on a rerun, so a failure can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed]()
    {
        // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so
        // the lowest eight are dropped before the remainders below are taken.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; round++)
    {
        // About two rounds in three allocate, so the number of live blocks tends to grow; the rest
        // are shared between resizing and freeing.
        if (blocks.empty() || next() % 3 != 0)
        {
            size_t size = 1 + next() % (next() % 4 == 0 ? 300000 : 2000);
            // One allocation in eight asks for an explicit alignment between 16 << 0 = 16 and 16
            // << 5 = 512.
            size_t alignment = (next() % 8 == 0) ? 16u << (next() % 6) : 0;
            void* user = Alloc(size, alignment);
            ASSERT_NE(user, nullptr);
            blocks.push_back(user);
        }
        else
        {
            size_t index = next() % blocks.size();
            if (next() % 2)
            {
                void* resized = ReallocMemory(blocks[index], 0, 1 + next() % 100000, 0, "r", 1);
                ASSERT_NE(resized, nullptr);
                // The block may have moved, so the old pointer must not stay in the list.
                blocks[index] = resized;
            }
            else
            {
                ASSERT_EQ(FreeMemory(blocks[index], 0), 0);
                blocks.erase(blocks.begin() + static_cast<ptrdiff_t>(index));
            }
        }
        // The check walks the whole heap, so it runs in 12 of the 3000 rounds instead of after
        // each operation.
        if (round % 250 == 0)
            ExpectSound();
    }
    ExpectSound();
    for (void* block : blocks)
        FreeMemory(block, 0);
    EXPECT_EQ(Regions.Live, 0);
    EXPECT_EQ(TheHeap.UseTagNum, 0);
    EXPECT_EQ(TheHeap.TotalUseSize, 0u);
}

using HeapDeathTest = Heap;

// The alias reuses the fixture under a name ending in DeathTest, which googletest runs ahead of
// the other suites.
TEST_F(HeapDeathTest, CorruptionStopsTheProcessWithTheMessageOnStderr)
{
    // In this style the child process starts the test program afresh and runs this test up to the
    // death statement, rather than continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* keep = Alloc(100);
    uint8_t* victim = static_cast<uint8_t*>(Alloc(100));
    // The statement runs in the child only. Removing the recording function there brings back the
    // default handling, which prints the message and the tag's dump line and ends the process; the
    // parent keeps its recorder.
    EXPECT_DEATH(
        {
            SetHeapFatalFunction(nullptr);
            FreeMemory(victim, 0);
            FreeMemory(victim, 0);
        },
        "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました\n\tsize:");
    // The two frees above happened in the child, so in this process the victim is still allocated
    // and this is its first free.
    FreeMemory(victim, 0);
    FreeMemory(keep, 0);
}

// VuMemory.cpp - the tagged allocator: two TLSF heaps (blocks up to 64 KiB, and larger ones)
// over regions committed from the system, with per-block origin, totals, tracing and checks.
//
// Every call holds the manager's critical section, which exists from the first call on (a
// function-local static, so threads racing to the first allocation create it once). The manager
// starts on the first allocation and can be ended and started again.

#include "VuMemory.h"
#include "VuChar.h"
#include "VuFormat.h"
#include "VuHeap.h"
#include "VuLog.h"
#include "VuSystemInfo.h"
#include "Win32.h"

#include <atomic>
#include <cstring>

namespace
{
// Serves tagged allocations from two heaps, chosen by request size, and keeps running totals of
// the live blocks. The allocating calls funnel into AllocTaggedAligned, which starts both heaps on
// demand through StartLocked; the heaps in turn fetch and return system memory through the four
// region callbacks below. Freeing and resizing get only a pointer, so they look for it in the
// small heap first and then in the large one. Totals change only after the heap operation has
// succeeded, and the optional trace, totals and check output hangs off the same calls.
constexpr size_t SMALL_BLOCK_LIMIT = 65536;
constexpr uint64_t SMALL_HEAP_AUTO_SIZE = 0x400000;  // 4 MiB
constexpr uint64_t LARGE_HEAP_AUTO_SIZE = 0x2000000; // 32 MiB

// Read and written only with the manager's lock held. Starting and ending the manager reset the
// totals but leave the four trace and check switches alone, so settings made before the first
// allocation or across a restart stay in force.
struct MEMORY_STATE
{
    HEAP_INFO SmallHeap;
    HEAP_INFO LargeHeap;
    int Started;
    int64_t TotalSize; // user bytes of the live blocks
    int AllocCount;
    int TraceSize;
    int TraceAll;
    int PrintTotals;
    int CheckEachTime;
};
MEMORY_STATE g_Memory;
// Atomic because GetMemoryRegionCount reads it without taking the lock.
std::atomic<int> g_SystemRegionCount{0};

// The lock has to be recursive: AllocTaggedAligned, for one, calls DumpAllocations and
// CheckAllHeaps while holding it, and both enter it again on the same thread.
LIB_CRITICAL_SECTION* ManagerLock()
{
    static LIB_CRITICAL_SECTION section;
    static const int created = CriticalSectionInit(&section);
    (void)created;
    return &section;
}
#define MANAGER_LOCK() CriticalSectionLock managerLock(ManagerLock(), __FILE__, __LINE__)

// ---- Regions from the system -----------------------------------------------------------------
struct SYSTEM_REGION
{
    void* Base;
    uint64_t Size;
};
static_assert(sizeof(SYSTEM_REGION) <= HEAP_PLATFORM_DATA_SIZE,
              "the region record must fit the platform bytes");

// Records the size that was actually committed, not the one asked for, since SystemRegionSize
// later reports this record to the heap. The record is copied with memcpy because the platform
// bytes are a plain byte array with no promised alignment.
int ObtainSystemRegion(void*, uint8_t* platformData, uint64_t size)
{
    uint64_t committed = 0;
    void* base = MemoryWinCommitRegion(size, &committed);
    if (base == nullptr)
        return -1;
    SYSTEM_REGION region{base, committed};
    std::memcpy(platformData, &region, sizeof(region));
    g_SystemRegionCount++;
    return 0;
}

SYSTEM_REGION ReadRegion(const uint8_t* platformData)
{
    SYSTEM_REGION region;
    std::memcpy(&region, platformData, sizeof(region));
    return region;
}

void* SystemRegionAddress(void*, const uint8_t* platformData)
{
    return ReadRegion(platformData).Base;
}

uint64_t SystemRegionSize(void*, const uint8_t* platformData)
{
    return ReadRegion(platformData).Size;
}

int ReleaseSystemRegion(void*, uint8_t* platformData)
{
    if (MemoryWinReleaseRegion(ReadRegion(platformData).Base) != 0)
        return -1;
    // Counted down only once the release has succeeded, so a region that could not be released
    // stays in the count.
    g_SystemRegionCount--;
    return 0;
}

// ---- Log lines -------------------------------------------------------------------------------
bool Traced(int64_t userSize)
{
    // A negative TraceSize matches every block, a positive one only blocks of exactly that many
    // user bytes. 0 matches only empty requests, which are therefore logged even with the switches
    // at their initial zero.
    return g_Memory.TraceSize < 0 || g_Memory.TraceSize == userSize || g_Memory.TraceAll;
}

void WriteTotals()
{
    char line[256];
    CsFormat(CODESET_SHIFT_JIS, 0, CODESET_SHIFT_JIS, CODESET_UTF16LE, line, sizeof(line),
             "\tTotal size:%lld(%.3fkb)  Alloc num:%d\n", static_cast<long long>(g_Memory.TotalSize),
             static_cast<double>(g_Memory.TotalSize) / 1024.0, g_Memory.AllocCount);
    LogWriteSjis(line);
}

void TraceBlock(const char* what, void* pointer)
{
    LogWriteSjis(what);
    DumpMemTag(pointer, 0);
}

// A request of zero bytes has no block to dump: the line names its origin only.
void TraceEmptyRequest(const char* what, const char* file, int line)
{
    if (file == nullptr)
        file = "NoName";
    size_t length = std::strlen(file);
    // Keeps the last 17 characters, the most telling end of a path: of the 32 in
    // Source/Library/Main/VuMemory.cpp the first 15 are skipped, leaving Main/VuMemory.cpp.
    if (length > 17)
        file += length - 17;
    char text[256];
    CsFormat(CODESET_SHIFT_JIS, 0, CODESET_SHIFT_JIS, CODESET_UTF16LE, text, sizeof(text),
             "%s\tsize:%10u  user size:%10u  file:%-26s  line:%-6d  addr:%08x\n", what, 0u, 0u, file,
             line < 0 ? 0 : line, 0u);
    LogWriteSjis(text);
}

// Call this after the totals are updated, or the printed line lags one operation behind.
void AfterChange()
{
    if (g_Memory.PrintTotals)
        WriteTotals();
    if (g_Memory.CheckEachTime)
        CheckAllHeaps();
}

// The heap holding a block, or null when the pointer is not one of the manager's blocks.
HEAP_INFO* HeapOf(void* pointer, MemTag** tag)
{
    if (!g_Memory.Started)
        return nullptr;
    // On success the caller gets the tag along with the heap; when neither heap knows the pointer,
    // the tag is left null by the last lookup.
    for (HEAP_INFO* heap : {&g_Memory.SmallHeap, &g_Memory.LargeHeap})
    {
        *tag = FindMemTag(heap, pointer, 0);
        if (*tag != nullptr)
            return heap;
    }
    return nullptr;
}

// The caller must hold the lock. Calling it again while started does nothing.
int StartLocked()
{
    if (g_Memory.Started)
        return 0;
    HEAP_INFO* heaps[2] = {&g_Memory.SmallHeap, &g_Memory.LargeHeap};
    uint64_t autoSizes[2] = {SMALL_HEAP_AUTO_SIZE, LARGE_HEAP_AUTO_SIZE};
    for (int i = 0; i < 2; i++)
    {
        if (InitializeHeap(heaps[i], HEAP_TYPE_TLSF, 16, 1, autoSizes[i], nullptr, ObtainSystemRegion,
                           SystemRegionAddress, SystemRegionSize, ReleaseSystemRegion, nullptr, 0, 0, 0,
                           nullptr, 0, nullptr) != 0)
        {
            // Undoes the first heap when the second fails, so Started stays 0 with nothing half
            // built and the next allocation can try again from the beginning.
            if (i == 1)
                TerminateHeap(heaps[0]);
            return -1;
        }
    }
    g_Memory.TotalSize = 0;
    g_Memory.AllocCount = 0;
    g_Memory.Started = 1;
    int now = CurrentMilliseconds();
    // Whole seconds kept to 16 bits, wrapping after about 18 hours: 70,000,000 ms gives 70000,
    // stored as 4464. A negative clock reading becomes 0.
    int time = now < 0 ? 0 : (now / 1000) & 0xFFFF;
    SetHeapTime(heaps[0], time);
    SetHeapTime(heaps[1], time);
    return 0;
}
} // namespace

void* AllocTagged(size_t size, const char* file, int line)
{
    return AllocTaggedAligned(size, 0, file, line);
}

void* AllocTaggedAligned(size_t size, size_t alignment, const char* file, int line)
{
    MANAGER_LOCK();
    // Empty and oversized requests are turned away before StartLocked, so they never start the
    // manager.
    if (size == 0)
    {
        if (Traced(0))
            TraceEmptyRequest("mem alloc  ", file, line);
        return nullptr;
    }
    if (size > VU_MAX_ALLOCATION_SIZE || alignment > HEAP_MAX_ALIGNMENT)
    {
        LogWriteFormat(u"メモリの確保サイズが大きすぎます  Size:%lld  Align:%lld",
                       static_cast<long long>(size), static_cast<long long>(alignment));
        return nullptr;
    }
    if (StartLocked() != 0)
        return nullptr;
    // A request of 65536 bytes still goes to the small heap, 65537 to the large one. Alignment
    // plays no part in the choice.
    HEAP_INFO* heap = size <= SMALL_BLOCK_LIMIT ? &g_Memory.SmallHeap : &g_Memory.LargeHeap;
    void* pointer = AllocMemory(heap, size, alignment, 0, file, line);
    if (pointer == nullptr)
    {
        DumpAllocations();
        CheckAllHeaps();
        return nullptr;
    }
    if (Traced(static_cast<int64_t>(size)))
        TraceBlock("mem alloc  ", pointer);
    // Counts the bytes requested, without tags or rounding, so FreeTagged must subtract the tag's
    // user size to bring the total back to zero.
    g_Memory.TotalSize += static_cast<int64_t>(size);
    g_Memory.AllocCount++;
    AfterChange();
    return pointer;
}

void* CallocTagged(size_t size, const char* file, int line)
{
    void* pointer = AllocTagged(size, file, line);
    // Covers size 0 as well as failure, since both return null.
    if (pointer != nullptr)
        std::memset(pointer, 0, size);
    return pointer;
}

void* ReallocTagged(void* pointer, size_t size, const char* file, int line)
{
    return ReallocTaggedAligned(pointer, size, 0, file, line);
}

void* ReallocTaggedAligned(void* pointer, size_t size, size_t alignment, const char* file, int line)
{
    if (pointer == nullptr)
        return AllocTaggedAligned(size, alignment, file, line);
    MANAGER_LOCK();
    MemTag* tag = nullptr;
    if (HeapOf(pointer, &tag) == nullptr)
    {
        // Nothing is read through a pointer that is not one of our blocks.
        HeapReportForeignPointer(u"ReallocMemory");
        return nullptr;
    }
    // A freed or damaged block is reported by ReallocMemory, before any size is looked at.
    int64_t oldSize = (tag->Flags & MEMTAG_FLAG_USED) ? tag->UserSize : 0;
    // The old size had to be read before this call, because afterwards the tag may no longer
    // describe the block.
    void* result = ReallocMemory(pointer, 0, size, alignment, file, line);
    if (result == nullptr)
    {
        // Size 0 leaves the block as it is; too large a request is no shortage of memory.
        if (size > VU_MAX_ALLOCATION_SIZE || alignment > HEAP_MAX_ALIGNMENT)
            LogWriteFormat(u"メモリの確保サイズが大きすぎます  Size:%lld  Align:%lld",
                           static_cast<long long>(size), static_cast<long long>(alignment));
        else if (size != 0)
            DumpAllocations();
        return nullptr;
    }
    // Only the difference is added, so shrinking 100 bytes to 40 adds -60. AllocCount stays as it
    // is, one block having replaced another.
    g_Memory.TotalSize += static_cast<int64_t>(size) - oldSize;
    if (Traced(static_cast<int64_t>(size)))
        TraceBlock("mem realloc  ", result);
    AfterChange();
    return result;
}

int FreeTagged(void* pointer)
{
    if (pointer == nullptr)
        return 0;
    MANAGER_LOCK();
    // Checks before the free, while a damaged block is still in place to be reported. That is why
    // this path prints totals itself and does not use AfterChange, which would check a second
    // time.
    if (g_Memory.CheckEachTime)
        CheckAllHeaps();
    // Tracing needs the block's dump line before it goes.
    if (g_Memory.TraceAll || g_Memory.TraceSize != 0)
    {
        MemTag* tag = nullptr;
        if (HeapOf(pointer, &tag) != nullptr && (tag->Flags & MEMTAG_FLAG_USED) && Traced(tag->UserSize))
            TraceBlock("mem free  ", pointer);
    }
    int64_t userSize = 0;
    // A result of 1 means the pointer is not in that heap, so the large heap is tried next. A
    // manager that is not started counts as 1 too, and the pointer is then reported as foreign.
    // Any other nonzero result is a failed free and leaves the totals untouched.
    int result = g_Memory.Started ? FreeMemoryOf(&g_Memory.SmallHeap, pointer, 0, &userSize) : 1;
    if (result == 1 && g_Memory.Started)
        result = FreeMemoryOf(&g_Memory.LargeHeap, pointer, 0, &userSize);
    if (result == 1)
        return HeapReportForeignPointer(u"FreeMemory"); // nothing was read through it
    if (result != 0)
        return -1;
    g_Memory.TotalSize -= userSize;
    g_Memory.AllocCount--;
    if (g_Memory.PrintTotals)
        WriteTotals();
    return 0;
}

size_t GetTaggedAllocSize(void* pointer)
{
    if (pointer == nullptr)
        return 0;
    MANAGER_LOCK();
    MemTag* tag = nullptr;
    if (HeapOf(pointer, &tag) == nullptr)
    {
        HeapReportForeignPointer(u"GetAllocSize");
        return 0;
    }
    int64_t size = GetAllocSize(pointer, 0);
    // Null, foreign pointers and blocks whose size cannot be read all give 0.
    return size < 0 ? 0 : static_cast<size_t>(size);
}

int DumpAllocations()
{
    MANAGER_LOCK();
    LogWriteSjis("\n");
    LogWriteSjis("Alloc memory dump\n");
    if (g_Memory.Started)
    {
        DumpHeap(&g_Memory.SmallHeap);
        DumpHeap(&g_Memory.LargeHeap);
    }
    WriteTotals();
    LogWriteSjis("\n");
    return 0;
}

int CheckAllHeaps()
{
    MANAGER_LOCK();
    if (!g_Memory.Started)
        return 0;
    int result = 0;
    // Both heaps are checked even when the first fails, so one call reports on both.
    if (HeapErrorCheck(&g_Memory.SmallHeap) != 0)
        result = -1;
    if (HeapErrorCheck(&g_Memory.LargeHeap) != 0)
        result = -1;
    return result;
}

int MemoryStart()
{
    MANAGER_LOCK();
    return StartLocked();
}

// Blocks still live go with their heaps, so the totals are cleared, not counted down. Until the
// manager starts again, freeing such a pointer is reported as foreign.
int MemoryEnd()
{
    MANAGER_LOCK();
    if (!g_Memory.Started)
        return 0;
    TerminateHeap(&g_Memory.SmallHeap);
    TerminateHeap(&g_Memory.LargeHeap);
    g_Memory.Started = 0;
    g_Memory.TotalSize = 0;
    g_Memory.AllocCount = 0;
    return 0;
}

// The heaps keep the last time they were given, so it advances only as often as this is called. It
// does not start the manager.
int MemoryTick()
{
    MANAGER_LOCK();
    if (!g_Memory.Started)
        return 0;
    int now = CurrentMilliseconds();
    int time = now < 0 ? 0 : (now / 1000) & 0xFFFF;
    SetHeapTime(&g_Memory.SmallHeap, time);
    SetHeapTime(&g_Memory.LargeHeap, time);
    return 0;
}

int64_t GetAllocTotalSize()
{
    MANAGER_LOCK();
    return g_Memory.TotalSize;
}

int GetAllocCount()
{
    MANAGER_LOCK();
    return g_Memory.AllocCount;
}

int GetMemoryRegionCount()
{
    return g_SystemRegionCount.load();
}

void SetMemoryTraceSize(int size)
{
    MANAGER_LOCK();
    g_Memory.TraceSize = size;
}

void SetMemoryTraceAll(int on)
{
    MANAGER_LOCK();
    g_Memory.TraceAll = on;
}

void SetMemoryPrintTotals(int on)
{
    MANAGER_LOCK();
    g_Memory.PrintTotals = on;
}

// Costly when on: both heaps are checked after every successful allocation or resize and before
// every free of a non-null pointer.
void SetMemoryCheckEachTime(int on)
{
    MANAGER_LOCK();
    g_Memory.CheckEachTime = on;
}

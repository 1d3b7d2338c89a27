// VuHeap.cpp - the TLSF heap's public entry points, and the registry of live heaps through which
// a bare pointer is traced to its heap.
//
// Sizes are computed in 64 bits and checked before they meet the 32-bit fields of the tags.
// Every public entry holds the heap's critical section for its whole run.

#include "VuHeap.h"
#include "VuHeapInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <mutex>

using namespace vuheap;

namespace
{
// ---- Registry of live heaps: lets a bare pointer be traced to its heap safely ---------------
constexpr int HEAP_REGISTRY_SIZE = 64;

// Lock guards Heaps. A null slot is free, and the heaps sit in no particular order, because
// Unregister leaves holes that Register fills again.
struct HEAP_REGISTRY
{
    std::mutex Lock;
    HEAP_INFO* Heaps[HEAP_REGISTRY_SIZE];
};

// The static is built on first use, so a heap set up from another static initializer still finds a
// ready mutex and null slots.
HEAP_REGISTRY& Registry()
{
    static HEAP_REGISTRY registry{};
    return registry;
}

// Compares addresses only and reads nothing through heap, so InitializeHeap can ask about a record
// that still holds garbage. Callers reject null first, because null would match an empty slot.
bool IsRegistered(HEAP_INFO* heap)
{
    HEAP_REGISTRY& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.Lock);
    for (HEAP_INFO* entry : registry.Heaps)
    {
        if (entry == heap)
            return true;
    }
    return false;
}

// Takes the first empty slot and returns -1 when all 64 are taken. It does not look for
// duplicates; InitializeHeap terminates an already registered heap before it gets here.
int Register(HEAP_INFO* heap)
{
    HEAP_REGISTRY& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.Lock);
    for (HEAP_INFO*& entry : registry.Heaps)
    {
        if (entry == nullptr)
        {
            entry = heap;
            return 0;
        }
    }
    return -1;
}

void Unregister(HEAP_INFO* heap)
{
    HEAP_REGISTRY& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.Lock);
    for (HEAP_INFO*& entry : registry.Heaps)
    {
        if (entry == heap)
            entry = nullptr;
    }
}

// A block found through the registry, with its heap's lock held until destruction.
class LockedBlock
{
public:
    // The registry lock is held for the whole search, so TerminateHeap cannot get past Unregister
    // and delete a critical section that is about to be entered here. The lock order is registry
    // first, then heap; code that took them the other way round could deadlock with this loop.
    LockedBlock(void* pointer, int isTag)
    {
        if (pointer == nullptr)
            return;
        HEAP_REGISTRY& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.Lock);
        for (HEAP_INFO* heap : registry.Heaps)
        {
            if (heap == nullptr)
                continue;
            CS_ENTER(&heap->MemoryAllocCriticalSection);
            MemTag* tag = FindTagLocked(heap, pointer, isTag);
            if (tag != nullptr)
            {
                Heap = heap;
                Tag = tag;
                // Only the registry lock is dropped on this return. The heap's own lock stays held
                // until the destructor runs, so the caller can work on Tag without it changing
                // underneath.
                return;
            }
            CriticalSectionLeave(&heap->MemoryAllocCriticalSection);
        }
    }
    ~LockedBlock()
    {
        if (Heap != nullptr)
            CriticalSectionLeave(&Heap->MemoryAllocCriticalSection);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    // Stays null when no live heap owns the pointer, which also tells the destructor that there is
    // no lock to leave.
    HEAP_INFO* Heap = nullptr;
    MemTag* Tag = nullptr;
};
} // namespace

// ---- Public interface ------------------------------------------------------------------------
int InitializeHeap(HEAP_INFO* heap, int heapType, uint32_t alignment, int autoAllocate,
                   uint64_t autoAllocSize, void* userValue, HEAP_OBTAIN_FUNCTION obtain,
                   HEAP_ADDRESS_FUNCTION address, HEAP_SIZE_FUNCTION size, HEAP_RELEASE_FUNCTION release,
                   void* initialAddress, uint64_t initialSize, int useSeparateInfo, int tagArrayLength,
                   MemTag* tagArray, int heapMemArrayLength, HeapMemInfo* heapMemArray)
{
    if (heap == nullptr)
        return -1;
    // Must come before the wipe below: the old record holds the region list and the release
    // callback needed to give automatic regions back.
    if (IsRegistered(heap))
        TerminateHeap(heap);
    // From here until Initialized is set, the record reads as uninitialized, so after an early
    // error return the entry points that test Initialized refuse it.
    std::memset(static_cast<void*>(heap), 0, sizeof(HEAP_INFO));
    if (useSeparateInfo)
    {
        if (tagArrayLength <= 0 || tagArray == nullptr || heapMemArrayLength <= 0 || heapMemArray == nullptr)
            return -1;
        return LogWriteFormat(u"InitializeHeap Error : タグ配列分離タイプのヒープには対応していません");
    }
    if (heapType != HEAP_TYPE_TLSF)
        return LogWriteFormat(u"InitializeHeap Error : 対応していないヒープタイプです  HeapType:%d",
                              heapType);
    if (alignment > HEAP_MAX_ALIGNMENT)
        return LogWriteFormat(u"InitializeHeap Error : アラインが大きすぎます  Aligned:0x%08x", alignment);
    if (autoAllocate && (obtain == nullptr || address == nullptr || size == nullptr || release == nullptr))
        return LogWriteFormat(u"InitializeHeap Error : 自動確保用のコールバック関数が指定されていません");

    heap->HeapType = heapType;
    // Rounds the default alignment to the 16-byte grid of the tags: 0 gives 16 and 24 gives 32.
    heap->Aligned = alignment == 0 ? 16u : static_cast<uint32_t>(RoundUp(alignment, 16));
    heap->AutoAlloc = autoAllocate ? 1 : 0;
    heap->AutoAllocSize = autoAllocSize;
    heap->UserValue = userValue;
    heap->ObtainMemory = obtain;
    heap->GetMemoryAddress = address;
    heap->GetMemorySize = size;
    heap->ReleaseMemory = release;
    // The lock has to exist before Register publishes the heap, because a LockedBlock on another
    // thread may enter it at once.
    CriticalSectionInit(&heap->MemoryAllocCriticalSection);
    if (Register(heap) != 0)
    {
        CriticalSectionDelete(&heap->MemoryAllocCriticalSection);
        return LogWriteFormat(u"InitializeHeap Error : ヒープの数が多すぎます");
    }
    // Set before the initial region is added, since AddHeapMemory refuses a heap whose Initialized
    // is 0.
    heap->Initialized = 1;
    if (initialAddress != nullptr && initialSize != 0 &&
        AddHeapMemory(heap, initialAddress, initialSize) != 0)
    {
        TerminateHeap(heap);
        return -1;
    }
    return 0;
}

int TerminateHeap(HEAP_INFO* heap)
{
    if (heap == nullptr || !IsRegistered(heap))
        return -1;
    // Unregistering first keeps new pointer lookups away from the heap, and taking the lock
    // afterwards waits for a lookup that already holds it. Doing this inside the lock would
    // reverse the lock order of LockedBlock.
    Unregister(heap);
    {
        CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
        HeapMemInfo* region = heap->FirstHeapMem;
        while (region != nullptr)
        {
            // The region record lies at the start of the memory being released, so the link and
            // the platform bytes are copied out before the callback. Regions handed in by the
            // caller are not released, and blocks still in use do not hold anything back.
            HeapMemInfo* next = region->Next;
            if (region->Flags & HEAPMEM_FLAG_AUTO)
            {
                uint8_t platformData[HEAP_PLATFORM_DATA_SIZE];
                std::memcpy(platformData, region->PlatformData, sizeof(platformData));
                heap->ReleaseMemory(heap->UserValue, platformData);
            }
            region = next;
        }
    }
    CriticalSectionDelete(&heap->MemoryAllocCriticalSection);
    std::memset(static_cast<void*>(heap), 0, sizeof(HEAP_INFO));
    return 0;
}

int AddHeapMemory(HEAP_INFO* heap, void* address, uint64_t size)
{
    if (heap == nullptr || !heap->Initialized)
        return -1;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    // A null address makes AddRegion obtain the region through the callbacks, which works only on
    // a heap with AutoAlloc set.
    return AddRegion(heap, address, size);
}

int SubHeapMemory(HEAP_INFO* heap, void* address)
{
    if (heap == nullptr || !heap->Initialized)
        return -1;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr; region = region->Next)
    {
        // Accepts the address as it was given or rounded up to 16, where the record lies.
        // Returning at once matters, because a successful RemoveRegion may have released the
        // memory that holds region->Next.
        if (region->PlatformAddress == address || region->AlignedAddress == address || region == address)
            return RemoveRegion(heap, region);
    }
    return LogWriteFormat(u"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません "
                          u" HeapAddress:0x%016llx",
                          static_cast<unsigned long long>(AddressOf(address)));
}

void* AllocMemory(HEAP_INFO* heap, size_t size, size_t alignment, int fromTop, const char* file, int line)
{
    (void)fromTop;
    if (heap == nullptr || !heap->Initialized)
        return nullptr;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    // An alignment of 0 becomes the heap's default. One above the limit comes back as 0, which
    // AllocLocked turns into a null result.
    return AllocLocked(heap, size, EffectiveAlignment(heap, alignment), file, line);
}

namespace
{
// FreeMemory once the block is found, with its heap's lock held.
int FreeFound(HEAP_INFO* heap, MemTag* tag, int64_t* userSize)
{
    if (CheckBlock(heap, tag,
                   u"FreeMemory Error : "
                   u"デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                   u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました") != 0)
        return -1;
    // Read before Release, which overwrites the tag and may give the whole region back.
    if (userSize != nullptr)
        *userSize = tag->UserSize;
    Release(heap, tag);
    return 0;
}
} // namespace

int FreeMemory(void* pointer, int isTag)
{
    if (pointer == nullptr)
        return 0;
    LockedBlock block(pointer, isTag);
    if (block.Tag == nullptr)
        return HeapReportForeignPointer(u"FreeMemory");
    return FreeFound(block.Heap, block.Tag, nullptr);
}

int FreeMemoryOf(HEAP_INFO* heap, void* pointer, int isTag, int64_t* userSize)
{
    if (heap == nullptr || !heap->Initialized || pointer == nullptr)
        return 1;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    MemTag* tag = FindTagLocked(heap, pointer, isTag);
    if (tag == nullptr)
        return 1;
    return FreeFound(heap, tag, userSize);
}

// Tries three ways in turn: restamp the block when nothing changes, reshape it where it stands, or
// allocate, copy and release. On a null result the old block stays allocated and unchanged; a size
// of 0 is such a failure, not a free.
void* ReallocMemory(void* pointer, int isTag, size_t size, size_t alignment, const char* file, int line)
{
    if (pointer == nullptr)
        return nullptr; // no heap to allocate from
    LockedBlock block(pointer, isTag);
    if (block.Tag == nullptr)
    {
        HeapReportForeignPointer(u"ReallocMemory");
        return nullptr;
    }
    HEAP_INFO* heap = block.Heap;
    MemTag* tag = block.Tag;
    // The block is checked before anything else looks at it, the same-size shortcut included.
    if (CheckBlock(heap, tag,
                   u"ReallocMemory Error : "
                   u"デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                   u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました") != 0)
        return nullptr;
    uint32_t align = EffectiveAlignment(heap, alignment);
    if (size == 0 || size > VU_MAX_ALLOCATION_SIZE || align == 0)
        return nullptr;

    uint8_t* user = tag->UserAddress;
    bool aligned = AddressOf(user) % align == 0;
    // The guards need no rewriting here, since the user size and the block end are the same. An
    // address that misses a newly requested alignment forces a move even when the size matches.
    if (size == tag->UserSize && aligned)
    {
        Stamp(heap, tag, file, line);
        return user;
    }
    uint64_t need = RoundUp(size, align);
    if (aligned)
    {
        uint64_t end = AddressOf(BlockEnd(tag));
        // Room from the user address to the rear guard, cut to a multiple of the alignment. A
        // 272-byte block with its user data 144 bytes in has 272 - 16 - 144 = 112 bytes.
        uint64_t capacity = RoundDown(end - HEAP_GUARD_SIZE - AddressOf(user), align);
        MemTag* next = tag->Next;
        bool nextFree = (tag->Flags & MEMTAG_FLAG_HAS_NEXT) && next != nullptr && !IsUsed(next);
        // A free next block counts with its full size, tag included, since absorbing it removes
        // that tag. If the 272-byte block is followed by 752 free bytes, the room grows from 112
        // to 864.
        if (need <= capacity ||
            (nextFree && need <= RoundDown(end + next->Size - HEAP_GUARD_SIZE - AddressOf(user), align)))
        {
            ReshapeInPlace(heap, tag, size, need, file, line);
            return user;
        }
    }
    void* moved = AllocLocked(heap, size, align, file, line);
    if (moved == nullptr)
        return nullptr;
    // The copy must precede Release, which writes a free tag and may give the region back. Growing
    // from 100 to 200 bytes copies 100 and leaves the rest unset.
    std::memcpy(moved, user, std::min<size_t>(size, tag->UserSize));
    Release(heap, tag);
    return moved;
}

int64_t GetAllocSize(void* pointer, int isTag)
{
    if (pointer == nullptr)
        return -1;
    LockedBlock block(pointer, isTag);
    if (block.Tag == nullptr)
        return HeapReportForeignPointer(u"GetAllocSize");
    if (!IsUsed(block.Tag))
        return HeapFail(
            block.Heap, block.Tag,
            u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
    return block.Tag->UserSize;
}

int SetHeapTime(HEAP_INFO* heap, int time)
{
    if (heap == nullptr || !heap->Initialized)
        return -1;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    // Keeps the low 16 bits, so 70000 is stored as 4464. Stamp copies the value into tags written
    // from now on; existing tags keep theirs.
    heap->Time = static_cast<uint16_t>(time);
    return 0;
}

MemTag* FindMemTag(HEAP_INFO* heap, const void* pointer, int isTag)
{
    if (heap == nullptr || !heap->Initialized || pointer == nullptr)
        return nullptr;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    // The lock is dropped on return, so the tag can be used only as long as no other call frees or
    // moves the block.
    return FindTagLocked(heap, pointer, isTag);
}

int GetHeapMemCount(HEAP_INFO* heap)
{
    if (heap == nullptr || !heap->Initialized)
        return 0;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    return heap->HeapMemNum;
}

int DumpMemTag(void* pointer, int isTag)
{
    LockedBlock block(pointer, isTag);
    if (block.Tag == nullptr)
        return LogWriteFormat(u"DumpMemTag Error : メモリタグの MagicID が不正です、"
                              u"誤ったメモリアドレスが渡されたか、メモリが破壊されています");
    // Cannot be null: FindTagLocked accepts a tag only when it lies inside one of this heap's
    // regions, and the lock is still held.
    HeapMemInfo* region = RegionHolding(block.Heap, block.Tag, HEAP_TAG_SIZE);
    char line[512];
    FormatTagLine(block.Tag, line, sizeof(line), region->FirstTagAddress, RegionEnd(region));
    LogWriteSjis(line);
    return 0;
}

int DumpHeap(HEAP_INFO* heap)
{
    if (heap == nullptr || !heap->Initialized)
        return -1;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);
    // Walks the used list, so free blocks do not appear in the dump.
    for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext)
    {
        char line[512];
        FormatTagLine(tag, line, sizeof(line), tag->UseHeapMem->FirstTagAddress, RegionEnd(tag->UseHeapMem));
        LogWriteSjis(line);
    }
    return 0;
}

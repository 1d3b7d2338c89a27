// VuHeapBlocks.cpp - the heap's block mechanics: tag fields, the size-class and used lists,
// carving and splitting, freeing with merging, regions and growth, and the guards. Callers hold
// the heap's critical section.

#include "VuHeap.h"
#include "VuHeapInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>

namespace vuheap
{
// ---- Tag fields ------------------------------------------------------------------------------
static void WriteName(MemTag* tag, const char* name)
{
    if (name == nullptr)
        name = "NoName";
    size_t length = std::strlen(name);
    if (length > MEMTAG_NAME_LENGTH - 1)
    {
        // Keeps the end of a long name, which for a path is the file name. A 30-character name is
        // advanced by 13 so that its last 17 are copied, and the memset below supplies the
        // terminator.
        name += length - (MEMTAG_NAME_LENGTH - 1);
        length = MEMTAG_NAME_LENGTH - 1;
    }
    std::memset(tag->Name, 0, sizeof(tag->Name));
    std::memcpy(tag->Name, name, length);
}

// Name, line, serial number and time: written whenever a tag is (re)written.
void Stamp(HEAP_INFO* heap, MemTag* tag, const char* name, int line)
{
    uint32_t stored = line < 0 ? 0u : static_cast<uint32_t>(line);
    tag->MagicID = MEMTAG_MAGIC_ID;
    WriteName(tag, name);
    tag->Line = static_cast<uint16_t>(stored & 0xFFFF);
    tag->Flags = static_cast<uint8_t>((tag->Flags & ~MEMTAG_FLAG_LINE_HIGH) |
                                      ((stored >> 16) & MEMTAG_FLAG_LINE_HIGH));
    // The serial number wraps after 65535, so it is not a unique key for a block.
    tag->ID = heap->ID++;
    tag->Time = heap->Time;
}

// Returns 0 for an alignment above the limit; AllocLocked and ReallocMemory treat that as failure.
// Other requests become multiples of 16, so 1 gives 16 and 20 gives 32.
uint32_t EffectiveAlignment(const HEAP_INFO* heap, size_t alignment)
{
    if (alignment == 0)
        return heap->Aligned;
    if (alignment > HEAP_MAX_ALIGNMENT)
        return 0;
    return static_cast<uint32_t>(RoundUp(std::max<size_t>(alignment, 16), 16));
}

// ---- Lists -----------------------------------------------------------------------------------
static void TlsfInsert(HEAP_INFO* heap, MemTag* tag)
{
    // The class is recorded in the tag, so TlsfRemove can find the right list without computing it
    // again. Size must therefore be set before the tag is filed.
    TLSF_CLASS c = ClassOf(tag->Size);
    tag->FLI = static_cast<uint8_t>(c.Fli);
    tag->SLI = static_cast<uint8_t>(c.Sli);
    MemTag*& head = heap->TlsfFreeList[c.Fli][c.Sli];
    tag->ListPrev = nullptr;
    tag->ListNext = head;
    if (head != nullptr)
        head->ListPrev = tag;
    head = tag;
    // A bit is set exactly while its list holds a block, and a first-level bit while its
    // second-level word is not zero. TlsfSearch relies on both to take a list head without testing
    // it.
    heap->TlsfSliBitmap[c.Fli] |= 1u << c.Sli;
    heap->TlsfFliBitmap |= 1u << c.Fli;
}

static void TlsfRemove(HEAP_INFO* heap, MemTag* tag)
{
    // Uses the class the block was filed under. A caller that changes Size must remove the tag
    // first, or the block would keep its place under the old size.
    int f = tag->FLI;
    int s = tag->SLI;
    if (tag->ListPrev != nullptr)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->TlsfFreeList[f][s] = tag->ListNext;
    if (tag->ListNext != nullptr)
        tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    // Only the last block of a class clears its bit, and only the last class of a row clears the
    // first-level bit.
    if (heap->TlsfFreeList[f][s] == nullptr)
    {
        heap->TlsfSliBitmap[f] &= ~(1u << s);
        if (heap->TlsfSliBitmap[f] == 0)
            heap->TlsfFliBitmap &= ~(1u << f);
    }
}

// The first free block of a class above the class of `search`: every block there is large
// enough without looking at its size.
static MemTag* TlsfSearch(HEAP_INFO* heap, uint64_t search)
{
    // Block sizes are 32-bit, so no block could satisfy a larger search.
    if (search >= (uint64_t(1) << 32))
        return nullptr;
    TLSF_CLASS c = ClassOf(search);
    int f = c.Fli;
    // Blocks in the request's own class may be smaller than the request, so the search starts one
    // class higher. Past the last second-level class it carries into the next row, which also
    // keeps the shift below under 32.
    int s = c.Sli + 1;
    if (s == HEAP_TLSF_SLI_COUNT)
    {
        f++;
        s = 0;
    }
    if (f >= HEAP_TLSF_FLI_COUNT)
        return nullptr;
    uint32_t second = heap->TlsfSliBitmap[f] & (~0u << s);
    if (second != 0)
        return heap->TlsfFreeList[f][__builtin_ctz(second)];
    // Nothing fits in this row, so look at the rows above it. The test avoids a shift by 32, which
    // is undefined, when f is the last row.
    uint32_t first = f + 1 < HEAP_TLSF_FLI_COUNT ? heap->TlsfFliBitmap & (~0u << (f + 1)) : 0;
    if (first == 0)
        return nullptr;
    // The lowest set bit is the smallest row with a free block. Its second-level word cannot be
    // zero here, which matters because __builtin_ctz is undefined for zero.
    f = __builtin_ctz(first);
    return heap->TlsfFreeList[f][__builtin_ctz(heap->TlsfSliBitmap[f])];
}

// The used list follows the address order of the list of all tags.
static void UsedInsert(HEAP_INFO* heap, MemTag* tag)
{
    // Steps back through the list of all tags to the nearest used one, so the tag must already be
    // linked there. If there is none, the tag becomes the head of the used list.
    MemTag* before = tag->Prev;
    while (before != nullptr && !IsUsed(before))
        before = before->Prev;
    tag->ListPrev = before;
    tag->ListNext = before != nullptr ? before->ListNext : heap->FirstUseTag;
    if (tag->ListNext != nullptr)
        tag->ListNext->ListPrev = tag;
    else
        heap->LastUseTag = tag;
    if (before != nullptr)
        before->ListNext = tag;
    else
        heap->FirstUseTag = tag;
}

static void UsedRemove(HEAP_INFO* heap, MemTag* tag)
{
    if (tag->ListPrev != nullptr)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FirstUseTag = tag->ListNext;
    if (tag->ListNext != nullptr)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        heap->LastUseTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// A null `after` puts the tag at the front. Regions are appended one after another, so Prev and
// Next can lead into another region; only the HAS_PREV and HAS_NEXT flags tell that a neighbour
// really adjoins in memory.
static void AllInsertAfter(HEAP_INFO* heap, MemTag* after, MemTag* tag)
{
    tag->Prev = after;
    tag->Next = after != nullptr ? after->Next : heap->FirstTag;
    if (tag->Next != nullptr)
        tag->Next->Prev = tag;
    else
        heap->LastTag = tag;
    if (after != nullptr)
        after->Next = tag;
    else
        heap->FirstTag = tag;
}

// Leaves the removed tag's own Prev and Next as they were; only the neighbours and the heap's ends
// are changed.
static void AllRemove(HEAP_INFO* heap, MemTag* tag)
{
    if (tag->Prev != nullptr)
        tag->Prev->Next = tag->Next;
    else
        heap->FirstTag = tag->Next;
    if (tag->Next != nullptr)
        tag->Next->Prev = tag->Prev;
    else
        heap->LastTag = tag->Prev;
}

// ---- Blocks ----------------------------------------------------------------------------------
// Writes a fresh free tag over [address, address + size) and files it. The caller has linked it
// into the list of all tags already. A block that ends where a guarded block ended keeps the rear
// guard it finds there: rewriting it would touch a distant line for nothing and would cover up
// damage the next check should report.
enum REAR_GUARD
{
    REAR_GUARD_WRITE,
    REAR_GUARD_KEEP
};
static MemTag* MakeFreeTag(HEAP_INFO* heap, HeapMemInfo* region, uint8_t* address, uint64_t size,
                           uint8_t flags, REAR_GUARD rearGuard)
{
    MemTag* tag = reinterpret_cast<MemTag*>(address);
    // The links set by the caller are saved across the wipe. That is why SplitTail and AddRegion
    // insert the tag into the list of all tags before calling here.
    MemTag* prev = tag->Prev;
    MemTag* next = tag->Next;
    std::memset(static_cast<void*>(tag), 0, HEAP_TAG_SIZE);
    tag->Prev = prev;
    tag->Next = next;
    tag->Flags = flags;
    tag->Size = static_cast<uint32_t>(size);
    tag->Heap = heap;
    tag->UseHeapMem = region;
    Stamp(heap, tag, "Free", 0);
    // Needs Size and Flags in place, because the rear guard is found from the block end and a free
    // block has its tail placed differently from a used one.
    if (rearGuard == REAR_GUARD_WRITE)
        WriteGuards(tag);
    else
        std::memset(tag->FrontGuard, HEAP_GUARD_BYTE, HEAP_GUARD_SIZE);
    heap->FreeTagNum++;
    heap->TotalFreeSize += size;
    TlsfInsert(heap, tag);
    return tag;
}

// Cuts the tail of a block being carved at its user address when the rest can stand as a free
// block; the tail's next neighbour is never free, so no merge is needed.
static void SplitTail(HEAP_INFO* heap, MemTag* tag, uint64_t need)
{
    // First 16-byte boundary after the rounded user data and its rear guard. With 64-bit pointers,
    // a 100-byte request at alignment 16 starts its user data 144 bytes in and needs 112, so the
    // block ends at 144 + 112 + 16 = 272. Carved from 1024 free bytes, it leaves 752.
    uintptr_t next = (AddressOf(tag->UserAddress) + need + HEAP_GUARD_SIZE + 15) & ~uintptr_t(15);
    uintptr_t end = AddressOf(BlockEnd(tag));
    // A rest below the minimum stays in the block as slack, which the guards then cover. The first
    // comparison comes before the subtraction so that the unsigned result cannot wrap.
    if (end < next || end - next < HEAP_MIN_BLOCK_SIZE)
        return;
    // Taken before the block gains HAS_NEXT below; the tail inherits a next neighbour only if the
    // whole block had one.
    uint8_t flags = static_cast<uint8_t>(MEMTAG_FLAG_HAS_PREV | (tag->Flags & MEMTAG_FLAG_HAS_NEXT));
    tag->Size = static_cast<uint32_t>(next - AddressOf(tag));
    tag->Flags |= MEMTAG_FLAG_HAS_NEXT;
    MemTag* rest = reinterpret_cast<MemTag*>(next);
    rest->Prev = rest->Next = nullptr;
    AllInsertAfter(heap, tag, rest);
    // The tail ends where the uncut block ended, so its rear guard is already there. The shortened
    // block has no guard at its new end until the caller runs WriteGuards.
    MakeFreeTag(heap, tag->UseHeapMem, reinterpret_cast<uint8_t*>(rest), end - next, flags, REAR_GUARD_KEEP);
}

static void StoreDistance(MemTag* tag)
{
    // The word sits in the four bytes just before the user address, which HEAP_USER_OFFSET_MIN
    // keeps clear of the tag. FindTagLocked subtracts it from a user pointer to get back to the
    // tag.
    uint32_t distance = static_cast<uint32_t>(tag->UserAddress - reinterpret_cast<uint8_t*>(tag));
    std::memcpy(tag->UserAddress - 4, &distance, 4);
}

// Turns a free block into a used one at user address `user`.
static uint8_t* Carve(HEAP_INFO* heap, MemTag* tag, uint8_t* user, size_t size, uint64_t need,
                      const char* file, int line)
{
    TlsfRemove(heap, tag);
    heap->FreeTagNum--;
    // Takes off the whole free block. If SplitTail cuts a tail, MakeFreeTag adds that part back.
    heap->TotalFreeSize -= tag->Size;
    tag->Flags |= MEMTAG_FLAG_USED;
    Stamp(heap, tag, file, line);
    tag->UserAddress = user;
    tag->UserSize = static_cast<uint32_t>(size);
    StoreDistance(tag);
    UsedInsert(heap, tag);
    tag->UseHeapMem->UseMemTagCount++;
    // The split comes before the used total and the guards, because both depend on the final Size.
    // Done earlier, the total would include the tail and the guard fill would run to the old end
    // of the block.
    SplitTail(heap, tag, need);
    heap->UseTagNum++;
    heap->TotalUseSize += tag->Size;
    WriteGuards(tag);
    return user;
}

// A used block (checked) becomes free; merges with free neighbours and gives an emptied automatic
// region back.
void Release(HEAP_INFO* heap, MemTag* tag)
{
    HeapMemInfo* region = tag->UseHeapMem;
    UsedRemove(heap, tag);
    heap->UseTagNum--;
    // Must use the size the block had while in use, before any merge.
    heap->TotalUseSize -= tag->Size;
    region->UseMemTagCount--;
    tag->Flags &= ~MEMTAG_FLAG_USED;

    uint8_t* start = reinterpret_cast<uint8_t*>(tag);
    uint64_t size = tag->Size;
    // The used flag and line bits are dropped; only the adjacency flags carry over to the free
    // tag.
    uint8_t flags = tag->Flags & (MEMTAG_FLAG_HAS_PREV | MEMTAG_FLAG_HAS_NEXT);
    MemTag* prev = tag->Prev;
    MemTag* keep = tag; // the tag that stays in the list of all tags
    // HAS_PREV confines the merge to this region. Without it, a free block at the end of one
    // region could be joined to the first block of another.
    if ((flags & MEMTAG_FLAG_HAS_PREV) && prev != nullptr && !IsUsed(prev))
    {
        TlsfRemove(heap, prev);
        heap->FreeTagNum--;
        heap->TotalFreeSize -= prev->Size;
        start = reinterpret_cast<uint8_t*>(prev);
        size += prev->Size;
        // The merged block begins where prev began and ends where the freed one ended, so it takes
        // one adjacency flag from each.
        flags = static_cast<uint8_t>((prev->Flags & MEMTAG_FLAG_HAS_PREV) | (flags & MEMTAG_FLAG_HAS_NEXT));
        AllRemove(heap, tag);
        keep = prev;
    }
    // Read through keep, so that after a merge with prev it still names the block that follows the
    // freed one. A 272-byte block between free blocks of 512 and 752 bytes becomes one of 1536.
    MemTag* next = keep->Next;
    if ((flags & MEMTAG_FLAG_HAS_NEXT) && next != nullptr && !IsUsed(next))
    {
        TlsfRemove(heap, next);
        heap->FreeTagNum--;
        heap->TotalFreeSize -= next->Size;
        size += next->Size;
        flags = static_cast<uint8_t>((flags & MEMTAG_FLAG_HAS_PREV) | (next->Flags & MEMTAG_FLAG_HAS_NEXT));
        AllRemove(heap, next);
    }
    // The merged block ends where its last part ended, so the rear guard there still serves. The
    // tag written at start is the one left in the list of all tags.
    MakeFreeTag(heap, region, start, size, flags, REAR_GUARD_KEEP);

    // Comes last because the region record and the tags may be gone afterwards. Merging has by now
    // left a single free block over the region, as RemoveRegion requires.
    if (region->UseMemTagCount == 0 && (region->Flags & HEAPMEM_FLAG_AUTO))
        RemoveRegion(heap, region);
}

// ---- Regions ---------------------------------------------------------------------------------
static bool Overlaps(HEAP_INFO* heap, uintptr_t start, uintptr_t end)
{
    // Treats ranges as half-open, so a region that starts exactly where another ends is accepted.
    for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr; region = region->Next)
    {
        uintptr_t low = AddressOf(region->AlignedAddress);
        uintptr_t high = low + region->AlignedSize;
        if (start < high && low < end)
            return true;
    }
    return false;
}

int AddRegion(HEAP_INFO* heap, void* address, uint64_t size)
{
    uint8_t platformData[HEAP_PLATFORM_DATA_SIZE] = {};
    uint8_t* base;
    uint64_t baseSize;
    uint32_t flags = 0;
    if (address != nullptr)
    {
        base = static_cast<uint8_t*>(address);
        baseSize = size;
    }
    else
    {
        if (!heap->AutoAlloc)
            return -1;
        // A request under 1 MiB gets 1 MiB + 16. Others are rounded up to 16 with 16 spare bytes,
        // so 2,000,000 becomes 2,000,016; the spare makes up for what is lost when the obtained
        // base is off the 16-byte grid.
        uint64_t request = size < ONE_MIB ? ONE_MIB + 16 : (size + 31) & ~uint64_t(15);
        if (request < HEAP_MIN_REGION_SIZE)
        {
            LogWriteFormat(u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                           static_cast<int>(request), static_cast<int>(HEAP_MIN_REGION_SIZE));
            return -1;
        }
        if (request > HEAP_MAX_REGION_SIZE || heap->ObtainMemory(heap->UserValue, platformData, request) != 0)
        {
            LogWriteFormat(u"ヒープ用メモリの確保に失敗しました");
            return -1;
        }
        base = static_cast<uint8_t*>(heap->GetMemoryAddress(heap->UserValue, platformData));
        baseSize = heap->GetMemorySize(heap->UserValue, platformData);
        flags = HEAPMEM_FLAG_AUTO;
    }

    // The start is rounded up and the end down, so nothing outside the given memory is touched. A
    // size that would run past the address space sets end to 0, which the check below rejects.
    uintptr_t start = (AddressOf(base) + 15) & ~uintptr_t(15);
    uintptr_t end =
        baseSize > UINTPTR_MAX - AddressOf(base) ? 0 : (AddressOf(base) + baseSize) & ~uintptr_t(15);
    if (base == nullptr || end < start || end - start < HEAP_MIN_REGION_SIZE)
    {
        LogWriteFormat(u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                       static_cast<int>(std::min<uint64_t>(baseSize, 0x7FFFFFFF)),
                       static_cast<int>(HEAP_MIN_REGION_SIZE));
        // Only memory obtained here is given back on failure; a region handed in remains the
        // caller's.
        if (flags & HEAPMEM_FLAG_AUTO)
            heap->ReleaseMemory(heap->UserValue, platformData);
        return -1;
    }
    // Tag sizes are 32 bits: a larger region is used up to what they can describe.
    if (end - start > HEAP_MAX_REGION_SIZE)
        end = start + HEAP_MAX_REGION_SIZE;
    if (Overlaps(heap, start, end))
    {
        LogWriteFormat(
            u"AddHeapMemory Error : 既にヒープに追加されているメモリと重なっています  Address:0x%016llx",
            static_cast<unsigned long long>(AddressOf(base)));
        if (flags & HEAPMEM_FLAG_AUTO)
            heap->ReleaseMemory(heap->UserValue, platformData);
        return -1;
    }

    // The record takes the first bytes of the region itself and the first tag follows it, so
    // managing a region needs no other allocation.
    HeapMemInfo* region = reinterpret_cast<HeapMemInfo*>(start);
    std::memset(region, 0, sizeof(HeapMemInfo));
    region->PlatformAddress = base;
    region->PlatformSize = baseSize;
    region->AlignedAddress = reinterpret_cast<uint8_t*>(start);
    region->AlignedSize = end - start;
    region->FirstTagAddress = reinterpret_cast<uint8_t*>(start + HEAP_HEAPMEM_SIZE);
    region->UseSize = (end - AddressOf(region->FirstTagAddress)) & ~uint64_t(15);
    region->Flags = flags;
    std::memcpy(region->PlatformData, platformData, sizeof(platformData));
    region->Next = heap->FirstHeapMem;
    if (heap->FirstHeapMem != nullptr)
        heap->FirstHeapMem->Prev = region;
    heap->FirstHeapMem = region;
    heap->HeapMemNum++;

    MemTag* tag = reinterpret_cast<MemTag*>(region->FirstTagAddress);
    tag->Prev = tag->Next = nullptr;
    // Appended after the last tag, which keeps the tags of one region together in the list. The
    // flags of 0 below say that it adjoins no block, even though the list gives it a Prev.
    AllInsertAfter(heap, heap->LastTag, tag);
    // Fresh memory holds no guard yet, so this is the one place where the rear guard of a free
    // block is written.
    MakeFreeTag(heap, region, region->FirstTagAddress, region->UseSize, 0, REAR_GUARD_WRITE);
    region->FirstTag = tag;
    return 0;
}

// Unlinks an empty region and gives it back when it was obtained automatically.
int RemoveRegion(HEAP_INFO* heap, HeapMemInfo* region)
{
    // A region with used blocks is refused with -1 and left as it is.
    if (region->UseMemTagCount != 0)
    {
        LogWriteFormat(
            u"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  "
            u"HeapMemInfo->UseMemTagCount:%d",
            region->UseMemTagCount);
        return -1;
    }
    MemTag* first = region->FirstTag;
    if (IsUsed(first))
        return HeapFail(heap, first,
                        u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした");
    if (first->UseHeapMem != region)
        return HeapFail(heap, first,
                        u"SubHeapMemory Error : "
                        u"ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません "
                        u"MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                        static_cast<unsigned long long>(AddressOf(first->UseHeapMem)),
                        static_cast<unsigned long long>(AddressOf(region)));
    // Free neighbours are merged at once, so an empty region consists of one free block as large
    // as UseSize. A smaller first block means the tags no longer agree with the use count.
    if (first->Size != region->UseSize)
        return HeapFail(heap, first,
                        u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");

    // The block must leave its free list and the list of all tags before the region is released,
    // or both would point into memory that is gone.
    TlsfRemove(heap, first);
    heap->FreeTagNum--;
    heap->TotalFreeSize -= first->Size;
    AllRemove(heap, first);
    if (region->Prev != nullptr)
        region->Prev->Next = region->Next;
    else
        heap->FirstHeapMem = region->Next;
    if (region->Next != nullptr)
        region->Next->Prev = region->Prev;
    heap->HeapMemNum--;
    if (region->Flags & HEAPMEM_FLAG_AUTO)
    {
        // The record lives in the region being released.
        uint8_t platformData[HEAP_PLATFORM_DATA_SIZE];
        std::memcpy(platformData, region->PlatformData, sizeof(platformData));
        heap->ReleaseMemory(heap->UserValue, platformData);
    }
    return 0;
}

// Obtains a region large enough that its free block lands in a class above `search`'s, with
// the automatic extra halved after each failure down to 2 MiB.
static int Grow(HEAP_INFO* heap, uint64_t need, uint64_t search)
{
    if (!heap->AutoAlloc)
        return -1;
    // Adds 1 % or at least 1 MiB per round until the extent lies in a class above that of the bare
    // request.
    uint64_t extent = need;
    TLSF_CLASS needClass = ClassOf(need);
    do
    {
        extent += std::max<uint64_t>(extent / 100, ONE_MIB);
    } while (!ClassAbove(ClassOf(extent), needClass) && extent < (uint64_t(1) << 32));
    // Also reaches the class after the one being searched, plus room for the region record and
    // rounding, since TlsfSearch skips the search's own class.
    extent = std::max<uint64_t>(extent, NextClassStart(ClassOf(search)) + HEAP_HEAPMEM_SIZE + 32);
    uint64_t added = heap->AutoAllocSize;
    for (;;)
    {
        if (extent + added <= HEAP_MAX_REGION_SIZE && AddRegion(heap, nullptr, extent + added) == 0)
            return 0;
        // With AutoAllocSize at 16 MiB the extras tried are 16, 8, 4 and 2 MiB. With 0 there is a
        // single attempt without an extra.
        if (added / 2 < 2 * ONE_MIB)
            return -1;
        added /= 2;
    }
}

void* AllocLocked(HEAP_INFO* heap, size_t size, uint32_t alignment, const char* file, int line)
{
    if (size == 0 || size > VU_MAX_ALLOCATION_SIZE || alignment == 0)
        return nullptr;
    uint64_t need = RoundUp(size, alignment);
    // Covers the request, the tag and guards, and the most that aligning the user address can
    // skip. For 100 bytes at alignment 16 with 64-bit pointers this is 112 + 192 + 16 = 320.
    uint64_t search = RoundUp(need + HEAP_SEARCH_SLACK + alignment, alignment);
    MemTag* tag = TlsfSearch(heap, search);
    if (tag == nullptr)
    {
        if (Grow(heap, need, search) != 0)
            return nullptr;
        // Grow files its new block in the lists rather than returning it, so the search is run
        // again.
        tag = TlsfSearch(heap, search);
        if (tag == nullptr)
            return nullptr;
    }
    // First multiple of the alignment that leaves room for the tag and the distance word. With
    // 64-bit pointers, a tag at 0x1000 and alignment 256 give 0x1084 rounded up to 0x1100.
    uint8_t* user = reinterpret_cast<uint8_t*>(RoundUp(AddressOf(tag) + HEAP_USER_OFFSET_MIN, alignment));
    // The search size leaves enough room for a correctly filed block, so a miss here means that
    // the index and the tag disagree. It is reported as corruption, not as lack of memory.
    if (AddressOf(user) + need + HEAP_GUARD_SIZE > AddressOf(BlockEnd(tag)))
    {
        HeapFail(heap, tag, u"TLSF カテゴリ構造エラー 2  MemTag->Size %d", static_cast<int>(tag->Size));
        return nullptr;
    }
    return Carve(heap, tag, user, size, need, file, line);
}

// Checks a located block before it is freed, resized or measured.
int CheckBlock(HEAP_INFO* heap, MemTag* tag, const char16_t* guardMessage, const char16_t* freedMessage)
{
    // The shape is tested first because GuardsIntact computes its range from Size, UserAddress and
    // UserSize; damaged values could send it reading outside the region.
    if (!ShapeSane(tag, tag->UseHeapMem) || !GuardsIntact(tag))
        return HeapFail(heap, tag, guardMessage);
    if (!IsUsed(tag))
        return HeapFail(heap, tag, freedMessage);
    return 0;
}

// Reshapes a used block around its unchanged user address, absorbing a free next neighbour.
void ReshapeInPlace(HEAP_INFO* heap, MemTag* tag, size_t size, uint64_t need, const char* file, int line)
{
    // Takes the old size off the total; the final size is added after the block has absorbed its
    // neighbour and been split.
    heap->TotalUseSize -= tag->Size;
    MemTag* next = tag->Next;
    if ((tag->Flags & MEMTAG_FLAG_HAS_NEXT) && next != nullptr && !IsUsed(next))
    {
        TlsfRemove(heap, next);
        heap->FreeTagNum--;
        heap->TotalFreeSize -= next->Size;
        tag->Size += next->Size;
        // The block now ends where next ended, so it has an adjoining neighbour only if next had
        // one.
        tag->Flags =
            static_cast<uint8_t>((tag->Flags & ~MEMTAG_FLAG_HAS_NEXT) | (next->Flags & MEMTAG_FLAG_HAS_NEXT));
        AllRemove(heap, next);
    }
    Stamp(heap, tag, file, line);
    tag->UserSize = static_cast<uint32_t>(size);
    // Gives back what is not needed. A 272-byte block that absorbed 752 bytes and grows to 300
    // user bytes at alignment 16 ends at 144 + 304 + 16 = 464, leaving 560 free.
    SplitTail(heap, tag, need);
    heap->TotalUseSize += tag->Size;
    // Refills everything from the new user end to the block end, so neither old user data nor the
    // absorbed tag is left there to be mistaken for damage.
    WriteGuards(tag);
}

// Compares in pieces of up to 64 bytes, so 100 bytes take one piece of 64 and one of 36. A count
// of 0 passes. The pattern must match HEAP_GUARD_BYTE, which WriteGuards writes.
bool IsFilled(const uint8_t* bytes, uint64_t count)
{
    static const uint8_t pattern[64] = {
        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    while (count > 0)
    {
        uint64_t piece = std::min<uint64_t>(count, sizeof(pattern));
        if (std::memcmp(bytes, pattern, piece) != 0)
            return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

void WriteGuards(MemTag* tag)
{
    std::memset(tag->FrontGuard, HEAP_GUARD_BYTE, HEAP_GUARD_SIZE);
    uint8_t* end = BlockEnd(tag);
    // In a used block the fill starts right after the last user byte. For 100 bytes placed 144
    // into a 272-byte block it covers 28 bytes: 12 of slack and the 16-byte guard. In a free block
    // it is the last 16 bytes only.
    uint8_t* tail = IsUsed(tag) ? tag->UserAddress + tag->UserSize : end - HEAP_GUARD_SIZE;
    std::memset(tail, HEAP_GUARD_BYTE, static_cast<size_t>(end - tail));
}

bool GuardsIntact(const MemTag* tag)
{
    if (!IsFilled(tag->FrontGuard, HEAP_GUARD_SIZE))
        return false;
    const uint8_t* end = BlockEnd(tag);
    // Must pick the same range as WriteGuards; a change to one without the other would report
    // intact blocks as damaged.
    const uint8_t* tail = IsUsed(tag) ? tag->UserAddress + tag->UserSize : end - HEAP_GUARD_SIZE;
    return IsFilled(tail, static_cast<uint64_t>(end - tail));
}

bool ShapeSane(const MemTag* tag, const HeapMemInfo* region)
{
    if (region == nullptr)
        return false;
    uintptr_t start = AddressOf(tag);
    uintptr_t low = AddressOf(region->FirstTagAddress);
    uintptr_t high = AddressOf(RegionEnd(region));
    // The tag must lie whole inside its region, and its block must be on the 16-byte grid and end
    // within the region. The order matters: the first two tests make high - start a valid
    // subtraction for the later one.
    if (start < low || start + HEAP_TAG_SIZE > high || tag->Size < HEAP_USER_OFFSET_MIN + HEAP_GUARD_SIZE ||
        tag->Size > high - start || tag->Size % 16 != 0)
        return false;
    if (!IsUsed(tag))
        return true;
    uintptr_t user = AddressOf(tag->UserAddress);
    // Checks that user does not pass the block end before subtracting it, and adds in 64 bits so
    // that a damaged UserSize near the 32-bit limit cannot wrap and pass.
    return user >= start + HEAP_USER_OFFSET_MIN && user <= start + tag->Size &&
           uint64_t(tag->UserSize) + HEAP_GUARD_SIZE <= start + tag->Size - user;
}

HeapMemInfo* RegionHolding(HEAP_INFO* heap, const void* address, uint64_t bytes)
{
    uintptr_t start = AddressOf(address);
    for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr; region = region->Next)
    {
        uintptr_t low = AddressOf(region->FirstTagAddress);
        uintptr_t high = AddressOf(RegionEnd(region));
        // Starts at the first tag, so an address within the region record does not match.
        // Comparing bytes with the space left avoids an overflow in start + bytes.
        if (start >= low && start < high && bytes <= high - start)
            return region;
    }
    return nullptr;
}

MemTag* FindTagLocked(HEAP_INFO* heap, const void* pointer, int isTag)
{
    MemTag* tag;
    HeapMemInfo* region;
    if (isTag)
    {
        region = RegionHolding(heap, pointer, HEAP_TAG_SIZE);
        if (region == nullptr || AddressOf(pointer) % 16 != 0)
            return nullptr;
        tag = static_cast<MemTag*>(const_cast<void*>(pointer));
    }
    else
    {
        // Sixteen bytes are asked for because at least a rear guard follows a user address. The
        // lower bound below makes sure that the distance word in front of the pointer also lies in
        // the region.
        region = RegionHolding(heap, pointer, HEAP_GUARD_SIZE);
        uintptr_t user = AddressOf(pointer);
        if (region == nullptr || user < AddressOf(region->FirstTagAddress) + HEAP_USER_OFFSET_MIN)
            return nullptr;
        uint32_t distance;
        std::memcpy(&distance, static_cast<const uint8_t*>(pointer) - 4, 4);
        // The word may be arbitrary data if the pointer is not a block's, so the tag it leads to
        // must lie in the same region and on the 16-byte grid before it is read.
        if (distance < HEAP_USER_OFFSET_MIN || distance > user - AddressOf(region->FirstTagAddress) ||
            (user - distance) % 16 != 0)
            return nullptr;
        tag = reinterpret_cast<MemTag*>(user - distance);
    }
    // Comparing the heap and region as well as the MagicID turns away chance matches and tags that
    // belong elsewhere.
    if (tag->MagicID != MEMTAG_MAGIC_ID || tag->Heap != heap || tag->UseHeapMem != region)
        return nullptr;
    // Rejects a pointer into the middle of a block whose preceding bytes happen to lead to the
    // tag. A freed tag is let through, so that CheckBlock can report a second free as such.
    if (!isTag && IsUsed(tag) && tag->UserAddress != pointer)
        return nullptr;
    return tag;
}
} // namespace vuheap

// VuHeapCheck.cpp - HeapErrorCheck: walks every list of a heap and stops at the first
// inconsistency with its message (and the tag's dump line where a tag is involved).
//
// Nothing is read through a link before the address is known to lie inside one of the heap's
// regions, and every walk is bounded, so a damaged list is reported rather than followed into
// foreign memory or round a cycle.

#include "VuHeap.h"
#include "VuHeapInternal.h"

using namespace vuheap;

namespace
{
// A macro rather than a constant, because adjacent string literals are joined at compile time only
// when the prefix is itself a literal.
#define CHECK_PREFIX u"HeapErrorCheck Error : "
const char16_t* const MESSAGE_MAGIC =
    CHECK_PREFIX u"メモリタグの MagicID "
                 u"が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています";
const char16_t* const MESSAGE_RANGE =
    CHECK_PREFIX u"メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE";
const char16_t* const MESSAGE_GUARD =
    CHECK_PREFIX u"デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます";
const char16_t* const MESSAGE_ALIGN =
    CHECK_PREFIX u"メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE";

// Widens an address to unsigned long long, the type the %016llx conversions expect from a variadic
// argument.
unsigned long long Hex(const void* pointer)
{
    return static_cast<unsigned long long>(AddressOf(pointer));
}

// A link target that can be read as a tag: inside a region, on the 16-byte grid, with its magic.
// 0 when it is, else the failure already reported.
int CheckReadable(HEAP_INFO* heap, const MemTag* tag)
{
    // The order matters: MagicID is read only after the address is known to be inside a region and
    // on the 16-byte grid. The first two failures pass a null tag, so the report does not try to
    // dump memory that cannot be read as one.
    if (RegionHolding(heap, tag, HEAP_TAG_SIZE) == nullptr)
        return HeapFail(heap, nullptr, MESSAGE_RANGE);
    if (AddressOf(tag) % 16 != 0)
        return HeapFail(heap, nullptr, MESSAGE_ALIGN);
    if (tag->MagicID != MEMTAG_MAGIC_ID)
        return HeapFail(heap, tag, MESSAGE_MAGIC);
    return 0;
}

// Filled by CheckAllTags, which only adds to the fields, so the caller must hand it over zeroed.
struct WALK_TOTALS
{
    // Also the bound for the later walks of the used and free lists, which cannot hold more tags
    // than the list of all tags.
    uint64_t TagCount;
    uint64_t TotalSize;
    uint64_t FreeCount;
};

// Checks 1 and 2: every tag of the list of all tags, and the sums of check 3.
int CheckAllTags(HEAP_INFO* heap, uint64_t regionTotal, WALK_TOTALS* totals)
{
    // Sound tags sit at distinct multiples of 16, so their number cannot exceed a sixteenth of the
    // region bytes. For one region of 0x100000 bytes the limit is 65537, and a cycle is reported
    // at the 65538th step.
    uint64_t limit = regionTotal / 16 + 1;
    for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next)
    {
        if (++totals->TagCount > limit)
            return HeapFail(
                heap, nullptr,
                CHECK_PREFIX u"総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + "
                             u"Heap->TotalFreeSize ):%lld",
                static_cast<long long>(totals->TotalSize),
                static_cast<long long>(heap->TotalUseSize + heap->TotalFreeSize));
        if (CheckReadable(heap, tag) != 0)
            return -1;
        // Not null here, since CheckReadable has just passed the same lookup.
        HeapMemInfo* region = RegionHolding(heap, tag, HEAP_TAG_SIZE);
        // The shape has to be accepted before GuardsIntact runs, because the guard positions
        // follow from the tag's size and user range.
        if (tag->UseHeapMem != region || !ShapeSane(tag, region))
            return HeapFail(heap, tag, MESSAGE_RANGE);
        if (!GuardsIntact(tag))
            return HeapFail(heap, tag, MESSAGE_GUARD);
        totals->TotalSize += tag->Size;
        if (!IsUsed(tag))
            totals->FreeCount++;
    }
    return 0;
}

// Checks 4 and 5 over a list already known to be sound tag by tag.
int CheckNeighbours(HEAP_INFO* heap)
{
    for (MemTag* tag = heap->FirstTag; tag != nullptr; tag = tag->Next)
    {
        uint8_t* self = reinterpret_cast<uint8_t*>(tag);
        MemTag* prev = tag->Prev;
        MemTag* next = tag->Next;
        // HAS_PREV says the previous tag's block touches this one, so a previous tag at 0x1000
        // with Size 0x40 requires this tag at 0x1040. Without the flag the link is not compared,
        // so list neighbours need not be adjacent in memory.
        if ((tag->Flags & MEMTAG_FLAG_HAS_PREV) && (prev == nullptr || BlockEnd(prev) != self))
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"メモリタグの連結情報が不正です  ( MemTag->Prev + "
                                         u"MemTag->Prev->Size ):0x%016llx  "
                                         u"MemTag:0x%016llx",
                            prev != nullptr ? Hex(BlockEnd(prev)) : 0ull, Hex(self));
        if ((tag->Flags & MEMTAG_FLAG_HAS_NEXT) &&
            (next == nullptr || BlockEnd(tag) != reinterpret_cast<uint8_t*>(next)))
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag "
                                         u"+ MemTag->Size "
                                         u"):0x%016llx",
                            Hex(next), Hex(BlockEnd(tag)));
        // Two touching free blocks break the rule that Release merges free neighbours, so only
        // free tags need the tests below. With the flag set, prev and next were already found
        // non-null above.
        if (IsUsed(tag))
            continue;
        if ((tag->Flags & MEMTAG_FLAG_HAS_PREV) && !IsUsed(prev))
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"空きメモリタグが下位メモリアドレス方向に連続しています");
        if ((tag->Flags & MEMTAG_FLAG_HAS_NEXT) && !IsUsed(next))
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"空きメモリタグが上位メモリアドレス方向に連続しています");
    }
    return 0;
}

// Check 7: the used list.
int CheckUsedList(HEAP_INFO* heap, uint64_t tagCount)
{
    uint64_t count = 0;
    uint64_t size = 0;
    for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext)
    {
        // Ends the walk on a cycle; count is then one more than tagCount and goes into the
        // comparison with UseTagNum below.
        if (++count > tagCount)
            break;
        // ListNext is a separate link from Next, so its target has to be validated again before
        // its flags and size are read.
        if (CheckReadable(heap, tag) != 0)
            return -1;
        if (!IsUsed(tag))
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"使用メモリタグのリストの中に空きメモリタグがありました");
        size += tag->Size;
    }
    // The cast turns a negative UseTagNum into a huge value, which count does not match.
    if (count != static_cast<uint64_t>(heap->UseTagNum))
        return HeapFail(heap, nullptr,
                        CHECK_PREFIX u"使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d",
                        static_cast<int>(count), heap->UseTagNum);
    if (size != heap->TotalUseSize)
        return HeapFail(
            heap, nullptr,
            CHECK_PREFIX u"使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld",
            static_cast<long long>(size), static_cast<long long>(heap->TotalUseSize));
    return 0;
}

// Checks 8 and 9: the TLSF bitmaps and lists, and the free totals.
int CheckFreeIndex(HEAP_INFO* heap, const WALK_TOTALS& totals)
{
    uint64_t count = 0;
    uint64_t size = 0;
    for (int i = 0; i < HEAP_TLSF_FLI_COUNT; i++)
    {
        bool rowSet = (heap->TlsfFliBitmap >> i) & 1;
        // Both directions fail: a row bit with no class bits under it, and class bits whose row
        // bit is clear.
        if (rowSet != (heap->TlsfSliBitmap[i] != 0))
            return HeapFail(heap, nullptr, CHECK_PREFIX u"TLSFエラー　　カテゴリ１テーブルエラー");
        for (int j = 0; j < HEAP_TLSF_SLI_COUNT; j++)
        {
            bool classSet = (heap->TlsfSliBitmap[i] >> j) & 1;
            if (classSet != (heap->TlsfFreeList[i][j] != nullptr))
                return HeapFail(heap, nullptr, CHECK_PREFIX u"TLSFエラー　　カテゴリ２テーブルエラー");
            for (MemTag* tag = heap->TlsfFreeList[i][j]; tag != nullptr; tag = tag->ListNext)
            {
                // The count runs across all the lists and this break leaves only the current one.
                // Once it is above TagCount it is also above FreeCount, so the count comparison
                // after the loops fails if nothing earlier did.
                if (++count > totals.TagCount)
                    break;
                if (CheckReadable(heap, tag) != 0)
                    return -1;
                if (IsUsed(tag))
                    return HeapFail(
                        heap, tag,
                        CHECK_PREFIX u"TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました");
                // The class is recomputed from the size and must match the list the tag hangs in.
                // Size 1600 has highest bit 10 (1024); the remaining 576 shifted right by 5 gives
                // 18, so it belongs in list [10][18], which covers 1600 to 1631.
                TLSF_CLASS c = ClassOf(tag->Size);
                if (c.Fli != i || c.Sli != j)
                    return HeapFail(
                        heap, tag,
                        CHECK_PREFIX u"TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d",
                        c.Fli, i, c.Sli, j);
                // The class stored in the tag is compared separately, since a tag can hang in the
                // right list and still carry wrong indices.
                if (tag->FLI != c.Fli || tag->SLI != c.Sli)
                    return HeapFail(heap, tag,
                                    CHECK_PREFIX u"TLSFエラー　　空きメモリタグカテゴリ情報エラー  "
                                                 u"MemTag->FLI:%d  MSB:%d  "
                                                 u"MemTag->SLI:%d  SLI:%d",
                                    tag->FLI, c.Fli, tag->SLI, c.Sli);
                size += tag->Size;
            }
        }
    }
    // Comparing with FreeCount as well catches a free tag that is in the list of all tags but in
    // none of the free lists, even when FreeTagNum agrees with the lists.
    if (count != static_cast<uint64_t>(heap->FreeTagNum) || totals.FreeCount != count)
        return HeapFail(heap, nullptr,
                        CHECK_PREFIX u"空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d",
                        static_cast<int>(count), heap->FreeTagNum);
    if (size != heap->TotalFreeSize)
        return HeapFail(
            heap, nullptr,
            CHECK_PREFIX u"空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld",
            static_cast<long long>(size), static_cast<long long>(heap->TotalFreeSize));
    return 0;
}

// Check 10: user addresses of the used blocks (the list was checked by check 7).
int CheckUserAddresses(HEAP_INFO* heap)
{
    for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext)
    {
        // Every alignment a block can be given is a multiple of 16.
        if (AddressOf(tag->UserAddress) % 16 != 0)
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"ユーザーメモリのアラインが指定されたアラインと異なります  "
                                         u"MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                            Hex(tag->UserAddress), heap->Aligned);
        uint32_t distance;
        // The four bytes just below the user address hold the distance back to the tag. For a tag
        // at 0x1000 and user data at 0x1080, the value at 0x107C must be 0x80.
        std::memcpy(&distance, tag->UserAddress - 4, 4);
        if (tag->UserAddress - distance != reinterpret_cast<uint8_t*>(tag))
            return HeapFail(heap, tag,
                            CHECK_PREFIX u"ユーザーメモリが確保したヒープメモリの範囲にありません  "
                                         u"Heap->UseSeparateInfo = FALSE");
    }
    return 0;
}
} // namespace

// Returns 0 for a consistent heap and -1 otherwise. CheckAllTags must come first: the later checks
// use its counts as bounds and rely on the tags it has validated.
int HeapErrorCheck(HEAP_INFO* heap)
{
    // This failure is silent, and it is tested before the lock because the critical section lives
    // inside the heap.
    if (heap == nullptr || !heap->Initialized)
        return -1;
    CS_SCOPED_LOCK(&heap->MemoryAllocCriticalSection);

    uint64_t regionTotal = 0;
    int regions = 0;
    // Sums at most HeapMemNum + 1 regions, so a cyclic region list still ends.
    for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr && regions <= heap->HeapMemNum;
         region = region->Next, regions++)
        regionTotal += region->UseSize;

    WALK_TOTALS totals = {};
    if (CheckAllTags(heap, regionTotal, &totals) != 0)
        return -1;
    // The tags are compared first with the heap's own counters, then with the region sizes. The
    // second test finds bytes no tag accounts for: tags adding up to 0xFFFF0 in a region of
    // 0x100000 fail it.
    if (totals.TotalSize != heap->TotalUseSize + heap->TotalFreeSize)
        return HeapFail(heap, nullptr,
                        CHECK_PREFIX u"総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + "
                                     u"Heap->TotalFreeSize ):%lld",
                        static_cast<long long>(totals.TotalSize),
                        static_cast<long long>(heap->TotalUseSize + heap->TotalFreeSize));
    if (totals.TotalSize != regionTotal)
        return HeapFail(heap, nullptr,
                        CHECK_PREFIX u"総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
                        static_cast<long long>(totals.TotalSize), static_cast<long long>(regionTotal));
    // Evaluation stops at the first failure, so CheckUserAddresses follows the used list only
    // after CheckUsedList has accepted it.
    if (CheckNeighbours(heap) != 0 || CheckUsedList(heap, totals.TagCount) != 0 ||
        CheckFreeIndex(heap, totals) != 0 || CheckUserAddresses(heap) != 0)
        return -1;
    return 0;
}

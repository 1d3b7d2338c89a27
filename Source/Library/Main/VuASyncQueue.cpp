// VuASyncQueue.cpp - the request queue: 32,768 slots, the end index one past the highest slot in
// use, and the order in which loading threads take requests.
//
// A new request takes the end index, or the lowest empty slot once the end index has reached the
// last slot. The requests no thread has taken wait in a binary heap ordered by queue time (older
// first, compared across the 31-bit wrap) and then by slot (higher first), so taking the next
// one costs log n however long the queue is. The order is consistent while the queued requests
// span less than 2^30 ms (12 days).
//
// Everything here runs under g_Async.Lock.

#include "VuASyncInternal.h"

#include <atomic>
#include <bit>

namespace
{
ASYNC_STATE& S()
{
    return g_Async;
}

bool Before(int slotA, int slotB)
{
    const int timeA = S().Queue[slotA]->EnqueueTime;
    const int timeB = S().Queue[slotB]->EnqueueTime;
    if (timeA != timeB)
        return AsyncIsEarlier(timeA, timeB) != 0;
    return slotA > slotB;
}

void Place(int position, int slot)
{
    S().Heap[position] = slot;
    S().HeapPosition[slot] = position;
}

void SiftUp(int position)
{
    const int slot = S().Heap[position];
    while (position > 0)
    {
        const int parent = (position - 1) / 2;
        if (!Before(slot, S().Heap[parent]))
            break;
        Place(position, S().Heap[parent]);
        position = parent;
    }
    Place(position, slot);
}

void SiftDown(int position)
{
    const int slot = S().Heap[position];
    const int size = S().HeapSize;
    for (;;)
    {
        int child = 2 * position + 1;
        if (child >= size)
            break;
        if (child + 1 < size && Before(S().Heap[child + 1], S().Heap[child]))
            child++;
        if (!Before(S().Heap[child], slot))
            break;
        Place(position, S().Heap[child]);
        position = child;
    }
    Place(position, slot);
}

// HeapSize is also read without the lock (AsyncQueueWaitingHint), so it is written atomically.
void SetHeapSize(int size)
{
    std::atomic_ref<int>(S().HeapSize).store(size, std::memory_order_relaxed);
}

void HeapPush(int slot)
{
    const int position = S().HeapSize;
    SetHeapSize(position + 1);
    Place(position, slot);
    SiftUp(position);
}

void HeapErase(int slot)
{
    const int position = S().HeapPosition[slot];
    if (position < 0)
        return;
    S().HeapPosition[slot] = -1;
    const int last = S().HeapSize - 1;
    SetHeapSize(last);
    if (position == last)
        return;
    const int moved = S().Heap[last];
    Place(position, moved);
    SiftUp(position);
    SiftDown(S().HeapPosition[moved]);
}

void MarkUsed(int slot, bool used)
{
    const uint64_t bit = uint64_t{1} << (slot & 63);
    if (used)
        S().Used[slot >> 6] |= bit;
    else
        S().Used[slot >> 6] &= ~bit;
}

int LowestFreeSlot()
{
    for (int word = 0; word < ASYNC_USED_WORDS; word++)
        if (S().Used[word] != ~uint64_t{0})
            return word * 64 + std::countr_zero(~S().Used[word]);
    return -1;
}

// One past the highest slot in use below `limit`, 0 when none is.
int EndBelow(int limit)
{
    if (limit <= 0)
        return 0;
    int word = (limit - 1) >> 6;
    uint64_t bits = S().Used[word];
    const int keep = ((limit - 1) & 63) + 1;
    if (keep < 64)
        bits &= (uint64_t{1} << keep) - 1;
    for (;;)
    {
        if (bits != 0)
            return word * 64 + 63 - std::countl_zero(bits) + 1;
        if (--word < 0)
            return 0;
        bits = S().Used[word];
    }
}
} // namespace

int AsyncIsEarlier(int a, int b)
{
    const uint32_t ahead = (static_cast<uint32_t>(b) - static_cast<uint32_t>(a)) & 0x7FFFFFFFu;
    return ahead != 0 && ahead < 0x40000000u ? 1 : 0;
}

int AsyncQueueReserveLocked(ASYNC_REQUEST* request)
{
    if (S().QueuedCount >= ASYNC_QUEUE_SLOTS)
        return -1;
    const int slot = S().EndIndex < ASYNC_QUEUE_SLOTS ? S().EndIndex : LowestFreeSlot();
    if (slot < 0)
        return -1;
    request->Index = slot;
    request->Running = 0;
    request->Published = 0;
    request->EnqueueTime = AsyncNowLocked();
    request->Serial = S().NextSerial++;
    S().Queue[slot] = request;
    S().HeapPosition[slot] = -1;
    MarkUsed(slot, true);
    if (slot == S().EndIndex)
        S().EndIndex++;
    S().QueuedCount++;
    return slot;
}

void AsyncQueuePublishLocked(ASYNC_REQUEST* request)
{
    request->Published = 1;
    HeapPush(request->Index);
}

ASYNC_REQUEST* AsyncQueueTakeOldestLocked()
{
    if (S().HeapSize == 0)
        return nullptr;
    const int slot = S().Heap[0];
    HeapErase(slot);
    ASYNC_REQUEST* request = S().Queue[slot];
    request->Running = 1;
    return request;
}

void AsyncQueueRemoveLocked(ASYNC_REQUEST* request)
{
    const int slot = request->Index;
    HeapErase(slot);
    S().Queue[slot] = nullptr;
    MarkUsed(slot, false);
    S().QueuedCount--;
    if (slot == S().EndIndex - 1)
        S().EndIndex = EndBelow(slot);
}

int AsyncQueueWaitingCount()
{
    return S().HeapSize;
}

int AsyncQueueWaitingHint()
{
    return std::atomic_ref<int>(S().HeapSize).load(std::memory_order_relaxed);
}

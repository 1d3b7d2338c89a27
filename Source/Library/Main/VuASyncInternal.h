// VuASyncInternal.h - the loading pool's state record, shared by the queue, the threads and the
// main-thread hand-off. Every field changes only under Lock.
#pragma once

#include "VuASyncLoad.h"

#include <cstdint>

#define ASYNC_USED_WORDS (ASYNC_QUEUE_SLOTS / 64)

struct ASYNC_STATE
{
    int Initialised;
    unsigned MainThreadId;
    LIB_CRITICAL_SECTION Lock;

    // Queue: the slots, which are in use (a bitmap, for the lowest free and highest used slot),
    // the count (running ones included) and one past the highest slot in use.
    ASYNC_REQUEST* Queue[ASYNC_QUEUE_SLOTS];
    uint64_t Used[ASYNC_USED_WORDS];
    int QueuedCount;
    int EndIndex;
    unsigned NextSerial;

    // The requests no thread has taken yet, as a binary heap of slots ordered oldest first (ties:
    // higher slot first); HeapPosition is -1 for a slot that is not in the heap.
    int Heap[ASYNC_QUEUE_SLOTS];
    int HeapPosition[ASYNC_QUEUE_SLOTS];
    int HeapSize;

    // Main-thread requests, in the order they were asked.
    MAIN_THREAD_REQUEST* MainList[ASYNC_THREAD_COUNT];
    int MainCount;

    // The pool.
    LOAD_WORKER Workers[ASYNC_THREAD_COUNT];
    int ThreadCount; // 0 until the threads are started
    int MaxActive;
    int MaxActiveSet;
    int ActiveCount;
    int EndFlag;
    uint32_t ResumeMask; // workers marked running whose resume follows when the lock is left

    ASYNC_CLOCK Clock; // null: CurrentMilliseconds
};
extern ASYNC_STATE g_Async;

// Queue (VuASyncQueue.cpp), all under the lock.
int AsyncQueueReserveLocked(ASYNC_REQUEST* request); // slot, or -1 when full
void AsyncQueuePublishLocked(ASYNC_REQUEST* request);
ASYNC_REQUEST* AsyncQueueTakeOldestLocked();         // marks it running; null when none is waiting
void AsyncQueueRemoveLocked(ASYNC_REQUEST* request); // takes it out of its slot (not freed)
int AsyncQueueWaitingCount();                        // queued and not running
int AsyncQueueWaitingHint(); // the same without the lock: a hint, to be confirmed under it

// Threads (VuASyncLoad.cpp), under the lock.
void AsyncWakeWorkersLocked(int extra);
int AsyncIsEarlier(int a, int b); // wrap-aware: time a comes before time b
int AsyncNowLocked();             // the queue clock

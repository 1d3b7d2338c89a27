// VuApiLock.cpp - the fair recursive lock taken by StartLibrary, EndLibrary and PumpMessages.
//
// Waiters queue in arrival order, each on the event of its slot; a newcomer never overtakes a
// queued waiter. The lock is created on first use; creation and destruction are serialised by a
// process-wide mutex, and destruction is skipped while any thread is inside ApiLock, so a queued
// waiter never finds its event closed under it.

#include "VuLibrary.h"

#include <mutex>

API_LOCK g_ApiLock;

namespace
{
std::mutex g_CreationMutex;
int g_ThreadsInside = 0; // threads between entering ApiLock and owning the lock

void CreateLockIfNeeded()
{
    std::lock_guard<std::mutex> guard(g_CreationMutex);
    g_ThreadsInside++;
    if (g_ApiLock.Created)
        return;
    for (API_LOCK_SLOT& slot : g_ApiLock.Queue)
    {
        slot.ThreadId = 0;
        slot.Event = EventCreate();
    }
    CriticalSectionInit(&g_ApiLock.Guard);
    g_ApiLock.Depth = 0;
    g_ApiLock.Held = 0;
    g_ApiLock.Owner = static_cast<DWORD>(-1);
    g_ApiLock.WaitCount = 0;
    g_ApiLock.Created = 1;
}

void LeaveInside()
{
    std::lock_guard<std::mutex> guard(g_CreationMutex);
    g_ThreadsInside--;
}

void RemoveHead()
{
    HANDLE headEvent = g_ApiLock.Queue[0].Event;
    for (int i = 1; i < g_ApiLock.WaitCount; i++)
        g_ApiLock.Queue[i - 1] = g_ApiLock.Queue[i];
    g_ApiLock.Queue[g_ApiLock.WaitCount - 1].ThreadId = 0;
    g_ApiLock.Queue[g_ApiLock.WaitCount - 1].Event = headEvent;
    g_ApiLock.WaitCount--;
}
} // namespace

void ApiLock()
{
    CreateLockIfNeeded();
    const DWORD me = ThreadCurrentId();
    for (;;)
    {
        CS_ENTER(&g_ApiLock.Guard);
        if (g_ApiLock.Held)
        {
            if (g_ApiLock.Owner == me)
                break;
        }
        else if (g_ApiLock.WaitCount == 0)
        {
            break;
        }
        else if (g_ApiLock.Queue[0].ThreadId == me)
        {
            RemoveHead();
            break;
        }

        // Queue up behind the others (or poll when the queue is full).
        if (g_ApiLock.WaitCount == API_LOCK_QUEUE_SIZE)
        {
            CriticalSectionLeave(&g_ApiLock.Guard);
            LibSleep(1);
            continue;
        }
        API_LOCK_SLOT& slot = g_ApiLock.Queue[g_ApiLock.WaitCount];
        slot.ThreadId = me;
        HANDLE event = slot.Event;
        g_ApiLock.WaitCount++;
        CriticalSectionLeave(&g_ApiLock.Guard);
        EventWait(event);
        EventReset(event);
    }
    g_ApiLock.Depth++;
    g_ApiLock.Held = 1;
    g_ApiLock.Owner = me;
    CriticalSectionLeave(&g_ApiLock.Guard);
    LeaveInside();
}

void ApiUnlock()
{
    if (!g_ApiLock.Created)
        return;
    bool wakeHead = false;
    HANDLE headEvent = nullptr;
    CS_ENTER(&g_ApiLock.Guard);
    if (g_ApiLock.Depth == 1)
    {
        g_ApiLock.Held = 0;
        g_ApiLock.Owner = static_cast<DWORD>(-1);
        wakeHead = g_ApiLock.WaitCount > 0;
        if (wakeHead)
            headEvent = g_ApiLock.Queue[0].Event;
    }
    if (g_ApiLock.Depth > 0)
        g_ApiLock.Depth--;
    CriticalSectionLeave(&g_ApiLock.Guard);
    if (wakeHead)
    {
        EventSet(headEvent);
        LibSleep(0);
    }
}

void ApiLockDestroy()
{
    std::lock_guard<std::mutex> guard(g_CreationMutex);
    if (!g_ApiLock.Created || g_ThreadsInside > 0 || g_ApiLock.Held)
        return;
    g_ApiLock.Created = 0;
    for (API_LOCK_SLOT& slot : g_ApiLock.Queue)
    {
        EventClose(slot.Event);
        slot.Event = nullptr;
        slot.ThreadId = 0;
    }
    CriticalSectionDelete(&g_ApiLock.Guard);
}

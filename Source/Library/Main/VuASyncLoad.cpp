// VuASyncLoad.cpp - the loading threads: start and end of the pool, the worker loop, waking
// workers within the active limit, queueing and cancelling requests, and the hand-off of work to
// the main thread.
//
// Suspending. A worker marks itself Suspended (and leaves ActiveCount) under the lock, then
// suspends itself after leaving it; a waker clears Suspended under the lock and resumes it. A
// resume that arrives between the two is banked by the thread layer and consumed by the coming
// suspend, so no wake-up is lost, and each mark is matched by exactly one resume.
//
// Who is woken. A worker whose main-thread work has been served goes first (oldest request
// first); an idle worker only when there are more waiting requests than running idle workers to
// take them, or when the pool is ending. So a worker that finds nothing to do never wakes
// another idle one only to have it sleep again: the pool cannot spin. Resumes are issued when the
// lock is left; with the banked resume of the thread layer one cannot fail for a worker that has
// been marked, so a choice never has to be made again.

#include "VuASyncInternal.h"
#include "VuHandle.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "VuSystemInfo.h"

#include <bit>
#include <cstring>
#include <thread>

ASYNC_STATE g_Async;

namespace
{
ASYNC_STATE& S()
{
    return g_Async;
}

void Enter(int line)
{
    CriticalSectionEnter(&S().Lock, __FILE__, line);
}

// Leaves the lock, then resumes the workers woken while it was held: the resume (a system call
// that may switch threads) does not lengthen the hold. The workers were marked running under the
// lock and each mark is matched by one resume, so doing it just after is safe.
void Leave()
{
    LIB_THREAD toResume[ASYNC_THREAD_COUNT];
    int count = 0;
    for (uint32_t mask = S().ResumeMask; mask != 0; mask &= mask - 1)
        toResume[count++] = S().Workers[std::countr_zero(mask)].Thread;
    S().ResumeMask = 0;
    CriticalSectionLeave(&S().Lock);
    for (int i = 0; i < count; i++)
        ThreadResume(&toResume[i]); // 1 also when the thread has not suspended itself yet
}

int ClampActive(int n)
{
    return n < 1 ? 1 : n > ASYNC_THREAD_COUNT ? ASYNC_THREAD_COUNT : n;
}

bool Usable(const LOAD_WORKER& worker)
{
    return worker.Thread.Handle != nullptr && !worker.Exited;
}

LOAD_WORKER* FindWorkerLocked(DWORD threadId)
{
    for (int i = 0; i < S().ThreadCount; i++)
        if (S().Workers[i].Thread.Handle != nullptr && S().Workers[i].Thread.Id == threadId)
            return &S().Workers[i];
    return nullptr;
}

// Running workers with no request: each of them looks at the queue again before it sleeps.
int ActiveIdleCountLocked()
{
    int count = 0;
    for (int i = 0; i < S().ThreadCount; i++)
    {
        const LOAD_WORKER& worker = S().Workers[i];
        if (Usable(worker) && !worker.Suspended && !worker.Busy)
            count++;
    }
    return count;
}

// A worker whose main-thread work is done and which waits for a running place.
bool ServedWorkerWaitingLocked()
{
    for (int i = 0; i < S().ThreadCount; i++)
    {
        const LOAD_WORKER& worker = S().Workers[i];
        if (Usable(worker) && worker.Suspended && worker.Busy && !worker.WaitingForMain)
            return true;
    }
    return false;
}

int ChooseWorkerLocked()
{
    int best = -1;
    for (int i = 0; i < S().ThreadCount; i++)
    {
        const LOAD_WORKER& worker = S().Workers[i];
        if (!Usable(worker) || !worker.Suspended || !worker.Busy || worker.WaitingForMain)
            continue;
        if (best < 0 || AsyncIsEarlier(worker.Current->EnqueueTime, S().Workers[best].Current->EnqueueTime))
            best = i;
    }
    if (best >= 0)
        return best;
    if (!S().EndFlag && AsyncQueueWaitingCount() <= ActiveIdleCountLocked())
        return -1;
    for (int i = 0; i < S().ThreadCount; i++)
    {
        const LOAD_WORKER& worker = S().Workers[i];
        if (!Usable(worker) || !worker.Suspended || worker.WaitingForMain)
            continue;
        if (best < 0 || AsyncIsEarlier(worker.SuspendTime, S().Workers[best].SuspendTime))
            best = i;
    }
    return best;
}

// Marks the worker suspended, passes its running place on and sleeps until it is resumed.
// Entered and left with the lock held.
void SuspendWorkerLocked(LOAD_WORKER* worker)
{
    AsyncWakeWorkersLocked(1);
    worker->Suspended = 1;
    worker->SuspendTime = AsyncNowLocked();
    S().ActiveCount--;
    Leave();
    ThreadSuspendSelf();
    Enter(__LINE__);
}

// A worker that runs out of requests looks a few more times before it sleeps, without the lock:
// requests queued in a burst then find it still running instead of paying for a resume each.
// It stays counted as running and idle meanwhile, so nobody wakes another worker for them.
// Entered and left with the lock held; true when there is something to do after all.
bool GraceBeforeSleepLocked()
{
    constexpr int GRACE_LOOKS = 64;
    Leave();
    bool found = false;
    for (int i = 0; i < GRACE_LOOKS && !found; i++)
    {
        std::this_thread::yield();
        found = AsyncQueueWaitingHint() > 0;
    }
    Enter(__LINE__);
    return AsyncQueueWaitingCount() > 0 || S().EndFlag;
}

void WorkerLoop(LIB_THREAD*, void* parameter)
{
    LOAD_WORKER* worker = static_cast<LOAD_WORKER*>(parameter);
    Enter(__LINE__);
    for (;;)
    {
        ASYNC_REQUEST* request = AsyncQueueTakeOldestLocked();
        if (request != nullptr)
        {
            worker->Busy = 1;
            worker->Current = request;
            Leave();
            request->Callback(request);
            Enter(__LINE__);
            AsyncQueueRemoveLocked(request);
            worker->Busy = 0;
            worker->Current = nullptr;
            VU_FREE(request);
            // Over the limit (it was lowered), or a served worker waits for a place: give ours.
            if (S().ActiveCount > S().MaxActive ||
                (S().ActiveCount >= S().MaxActive && ServedWorkerWaitingLocked()))
                SuspendWorkerLocked(worker);
            continue;
        }
        // Ending: only once nothing waits, so every queued request runs exactly once.
        if (S().EndFlag)
        {
            worker->Exited = 1;
            AsyncWakeWorkersLocked(1);
            S().ActiveCount--;
            Leave();
            return;
        }
        if (GraceBeforeSleepLocked())
            continue;
        SuspendWorkerLocked(worker);
    }
}

void DropHandleOfCancelled(int handle)
{
    if (handle < 0)
        return;
    // Its load will never run: the handle can never become usable, so it goes.
    RequestHandleDelete(handle);
    DecHandleAsyncCount(handle);
}

int CancelHook(int handle, int request, int serial)
{
    return AsyncCancelForHandle(handle, request, serial);
}

void ServiceHook()
{
    AsyncServiceMainThread();
}

int EnqueueCommon(ASYNC_REQUEST* request, int handle, int addCount)
{
    if (!S().Initialised || request == nullptr || request->Callback == nullptr)
        return -1;
    Enter(__LINE__);
    request->Handle = -1;
    request->HandleSerial = 0;
    const int slot = AsyncQueueReserveLocked(request);
    if (slot < 0)
    {
        Leave();
        return LogWrite(u"非同期読み込みデータの数が許容量を越えました終了します");
    }
    if (handle >= 0)
    {
        // The request is in its slot but no thread can take it yet: it is recorded in the handle
        // first (under the handle type's lock, which is never taken inside the pool's).
        Leave();
        const int serial = addCount ? IncHandleAsyncCount(handle, slot) : SetHandleAsyncRequest(handle, slot);
        Enter(__LINE__);
        if (serial < 0)
        {
            AsyncQueueRemoveLocked(request);
            Leave();
            return -1;
        }
        request->Handle = handle;
        request->HandleSerial = serial;
    }
    AsyncQueuePublishLocked(request);
    AsyncWakeWorkersLocked(0);
    Leave();
    return slot;
}
} // namespace

// ---- Waking -----------------------------------------------------------------------------------

void AsyncWakeWorkersLocked(int extra)
{
    // The resume itself happens when the lock is left (Leave). A worker that is not suspended
    // yet keeps the resume for its coming suspend, so the choice never has to be made again and
    // the loop ends after at most one pass per worker.
    while (S().ActiveCount < S().MaxActive + extra)
    {
        const int chosen = ChooseWorkerLocked();
        if (chosen < 0)
            return;
        S().Workers[chosen].Suspended = 0;
        S().ResumeMask |= 1u << chosen;
        S().ActiveCount++;
    }
}

// ---- Life cycle -------------------------------------------------------------------------------

int AsyncInit(unsigned mainThreadId)
{
    if (S().Initialised)
        return -1;
    LogWrite(u"非同期読み込み処理の初期化...");
    // The configuration survives; the run state starts empty.
    const int maxActive = S().MaxActive;
    const int maxActiveSet = S().MaxActiveSet;
    std::memset(&S(), 0, sizeof(ASYNC_STATE));
    S().MaxActive = maxActiveSet ? maxActive : 1;
    S().MaxActiveSet = maxActiveSet;
    for (int& position : S().HeapPosition)
        position = -1;
    S().MainThreadId = mainThreadId;
    S().NextSerial = 1;
    CriticalSectionInit(&S().Lock);
    // Loads the clock's platform functions here, on the main thread, before any worker reads it.
    CurrentMilliseconds();
    const HANDLE_ASYNC_HOOKS hooks = {CancelHook, ServiceHook};
    SetHandleAsyncHooks(&hooks);
    S().Initialised = 1;
    LogWrite(u"成功\n");
    return 0;
}

int AsyncTerm()
{
    if (!S().Initialised)
        return -1;
    AsyncStopThreads();
    SetHandleAsyncHooks(nullptr);

    // Requests queued after the threads ended (by a thread outside the pool) never run.
    for (;;)
    {
        Enter(__LINE__);
        ASYNC_REQUEST* request = nullptr;
        for (int slot = 0; slot < S().EndIndex && request == nullptr; slot++)
            request = S().Queue[slot];
        if (request != nullptr)
            AsyncQueueRemoveLocked(request);
        Leave();
        if (request == nullptr)
            break;
        const int handle = request->Handle;
        VU_FREE(request);
        DropHandleOfCancelled(handle);
    }

    CriticalSectionDelete(&S().Lock);
    S().Initialised = 0;
    return 0;
}

int AsyncIsInitialised()
{
    return S().Initialised;
}

int AsyncStartThreads(int processors)
{
    if (!S().Initialised)
        return -1;
    Enter(__LINE__);
    if (S().ThreadCount != 0)
    {
        Leave();
        return -1;
    }
    S().MaxActive = ClampActive(S().MaxActiveSet ? S().MaxActive : processors - 1);
    S().ActiveCount = 0;
    S().EndFlag = 0;
    S().ThreadCount = ASYNC_THREAD_COUNT;
    const int now = AsyncNowLocked();
    int result = 0;
    for (int i = 0; i < ASYNC_THREAD_COUNT; i++)
    {
        LOAD_WORKER& worker = S().Workers[i];
        worker = LOAD_WORKER{};
        worker.Number = i;
        worker.Suspended = 1;
        worker.SuspendTime = now;
    }
    for (int i = 0; i < ASYNC_THREAD_COUNT; i++)
    {
        LOAD_WORKER& worker = S().Workers[i];
        if (ThreadCreate(&worker.Thread, WorkerLoop, &worker) != 0)
        {
            worker.Thread.Handle = nullptr;
            result = -1;
            break;
        }
        ThreadSetPriority(&worker.Thread, 0);
    }
    Leave();
    if (result != 0)
    {
        // The threads made so far end at once: none has a request yet.
        AsyncStopThreads();
        return -1;
    }
    LibSleep(16);
    return 0;
}

int AsyncStopThreads()
{
    if (!S().Initialised)
        return -1;
    Enter(__LINE__);
    if (S().ThreadCount == 0)
    {
        Leave();
        return 0;
    }
    if (FindWorkerLocked(ThreadCurrentId()) != nullptr)
    {
        Leave(); // a loading thread cannot wait for itself
        return -1;
    }
    S().EndFlag = 1;
    AsyncWakeWorkersLocked(0);
    Leave();

    for (int i = 0; i < ASYNC_THREAD_COUNT; i++)
    {
        LOAD_WORKER& worker = S().Workers[i];
        if (worker.Thread.Handle == nullptr)
            continue;
        for (;;)
        {
            Enter(__LINE__);
            const int exited = worker.Exited;
            if (!exited)
                AsyncWakeWorkersLocked(0);
            Leave();
            if (exited)
                break;
            AsyncServiceMainThread();
            LibSleep(1);
        }
        // Exited is set just before the thread returns; wait until it has.
        ThreadWaitEnd(&worker.Thread);
        CS_SCOPED_LOCK(&S().Lock); // the others still look at the handle while they end
        ThreadClose(&worker.Thread);
    }

    Enter(__LINE__);
    S().EndFlag = 0;
    S().ThreadCount = 0;
    S().ActiveCount = 0;
    Leave();
    return 0;
}

int AsyncNowLocked()
{
    return S().Clock != nullptr ? S().Clock() : CurrentMilliseconds();
}

void AsyncSetClock(ASYNC_CLOCK clock)
{
    if (!S().Initialised)
        return;
    CS_SCOPED_LOCK(&S().Lock);
    S().Clock = clock;
}

void AsyncUseDefaultMaxActive()
{
    if (!S().Initialised)
    {
        S().MaxActiveSet = 0;
        return;
    }
    CS_SCOPED_LOCK(&S().Lock);
    S().MaxActiveSet = 0;
}

void AsyncSetMaxActive(int n)
{
    if (n < 1)
        n = 1;
    if (!S().Initialised)
    {
        // Configuration before start-up.
        S().MaxActive = n;
        S().MaxActiveSet = 1;
        return;
    }
    Enter(__LINE__);
    if (S().ThreadCount != 0 && n > S().ThreadCount)
        n = S().ThreadCount;
    S().MaxActive = n;
    S().MaxActiveSet = 1;
    AsyncWakeWorkersLocked(0);
    Leave();
}

int AsyncGetMaxActive()
{
    if (!S().Initialised)
        return S().MaxActive;
    CS_SCOPED_LOCK(&S().Lock);
    return S().MaxActive;
}

// ---- Requests ---------------------------------------------------------------------------------

ASYNC_REQUEST* AsyncAllocRequest(int paramBytes)
{
    const size_t header = AsyncRequestHeaderBytes();
    const long long total = static_cast<long long>(header) + paramBytes;
    ASYNC_REQUEST* request = nullptr;
    if (paramBytes >= 0 && static_cast<size_t>(total) <= VU_MAX_ALLOCATION_SIZE)
        request = static_cast<ASYNC_REQUEST*>(
            AllocTaggedAligned(static_cast<size_t>(total), ASYNC_PARAM_ALIGNMENT, __FILE__, __LINE__));
    if (request == nullptr)
    {
        LogWriteFormat(u"非同期読み込みデータを格納するメモリ領域 %lldByte の確保に失敗しました\n", total);
        return nullptr;
    }
    std::memset(request, 0, header);
    request->Index = -1;
    request->Handle = -1;
    request->ParamBytes = paramBytes;
    request->Params = reinterpret_cast<uint8_t*>(request) + header;
    return request;
}

void AsyncFreeRequest(ASYNC_REQUEST* request)
{
    if (request != nullptr)
        VU_FREE(request);
}

int AsyncEnqueue(ASYNC_REQUEST* request)
{
    return EnqueueCommon(request, -1, 0);
}

int AsyncEnqueueForHandle(ASYNC_REQUEST* request, int handle, int addCount)
{
    if (handle < 0)
        return -1;
    return EnqueueCommon(request, handle, addCount);
}

void AsyncFinishHandleLoad(ASYNC_REQUEST* request, int succeeded)
{
    if (request == nullptr || request->Handle < 0)
        return;
    if (!succeeded)
        RequestHandleDelete(request->Handle);
    DecHandleAsyncCount(request->Handle);
}

int AsyncCancel(int index, int onlyIfNotRunning)
{
    if (!S().Initialised || index < 0 || index >= ASYNC_QUEUE_SLOTS)
        return -1;
    Enter(__LINE__);
    ASYNC_REQUEST* request = S().Queue[index];
    if (request == nullptr || !request->Published)
    {
        Leave();
        return -1;
    }
    if (request->Running)
    {
        // A running request is never taken from its worker: the caller either leaves it or
        // waits until the worker has finished with it.
        LOAD_WORKER* self = FindWorkerLocked(ThreadCurrentId());
        if (onlyIfNotRunning || (self != nullptr && self->Current == request))
        {
            Leave();
            return -2;
        }
        const unsigned serial = request->Serial;
        for (;;)
        {
            Leave();
            if (AsyncIsMainThread())
                AsyncServiceMainThread();
            LibSleep(0);
            Enter(__LINE__);
            const ASYNC_REQUEST* now = S().Queue[index];
            if (now == nullptr || now->Serial != serial)
                break;
        }
        Leave();
        return 0;
    }
    AsyncQueueRemoveLocked(request);
    Leave();
    const int handle = request->Handle;
    VU_FREE(request);
    DropHandleOfCancelled(handle);
    return 0;
}

int AsyncCancelForHandle(int handle, int index, int serial)
{
    if (!S().Initialised || index < 0 || index >= ASYNC_QUEUE_SLOTS || handle < 0)
        return -1;
    Enter(__LINE__);
    ASYNC_REQUEST* request = S().Queue[index];
    if (request == nullptr || !request->Published || request->Handle != handle ||
        request->HandleSerial != serial)
    {
        Leave();
        return -1;
    }
    if (request->Running)
    {
        Leave();
        return -2;
    }
    AsyncQueueRemoveLocked(request);
    Leave();
    VU_FREE(request);
    return 0;
}

int AsyncQueuedCount()
{
    if (!S().Initialised)
        return 0;
    CS_SCOPED_LOCK(&S().Lock);
    return S().QueuedCount;
}

// ---- Main thread ------------------------------------------------------------------------------

int AsyncIsMainThread()
{
    return S().Initialised && ThreadCurrentId() == S().MainThreadId ? 1 : 0;
}

int AsyncCurrentWorkerNumber()
{
    if (!S().Initialised)
        return -1;
    CS_SCOPED_LOCK(&S().Lock);
    const LOAD_WORKER* worker = FindWorkerLocked(ThreadCurrentId());
    return worker != nullptr ? worker->Number : -1;
}

int AsyncCallOnMainThread(MAIN_THREAD_REQUEST* request)
{
    if (!S().Initialised || request == nullptr || request->Callback == nullptr)
        return -1;
    Enter(__LINE__);
    if (S().MainCount >= ASYNC_THREAD_COUNT)
    {
        Leave();
        return LogWrite(
            u"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
    }
    LOAD_WORKER* worker = FindWorkerLocked(ThreadCurrentId());
    if (worker == nullptr)
    {
        Leave();
        return LogWrite(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    }
    request->Result = 0;
    request->ThreadNumber = worker->Number;
    S().MainList[S().MainCount++] = request;
    worker->WaitingForMain = 1;
    for (;;)
    {
        SuspendWorkerLocked(worker);
        if (!worker->WaitingForMain)
            break;
    }
    const int result = request->Result;
    Leave();
    return result;
}

int AsyncServiceMainThread()
{
    if (!AsyncIsMainThread())
        return -1;
    const int start = CurrentMilliseconds();
    Enter(__LINE__);
    bool first = true;
    while (S().MainCount > 0)
    {
        if (!first && MillisecondsSince(start, CurrentMilliseconds()) > ASYNC_MAIN_SERVICE_BUDGET_MS)
            break;
        first = false;
        // Taken off the list before it runs, so a callback that services the queue itself does
        // not run it twice.
        MAIN_THREAD_REQUEST* request = S().MainList[0];
        S().MainCount--;
        std::memmove(&S().MainList[0], &S().MainList[1],
                     static_cast<size_t>(S().MainCount) * sizeof(S().MainList[0]));
        S().MainList[S().MainCount] = nullptr;
        Leave();
        const int result = request->Callback(request);
        Enter(__LINE__);
        request->Result = result;
        S().Workers[request->ThreadNumber].WaitingForMain = 0;
        AsyncWakeWorkersLocked(0);
    }
    int wanted = S().MaxActive - 1 < 1 ? 1 : S().MaxActive - 1;
    if (wanted > S().QueuedCount)
        wanted = S().QueuedCount;
    if (S().ActiveCount < wanted)
        AsyncWakeWorkersLocked(0);
    Leave();
    return 0;
}

// ---- Observation ------------------------------------------------------------------------------

void AsyncGetPoolInfo(ASYNC_POOL_INFO* info)
{
    *info = ASYNC_POOL_INFO{};
    if (!S().Initialised)
    {
        info->MaxActive = S().MaxActive;
        return;
    }
    CS_SCOPED_LOCK(&S().Lock);
    info->Initialised = 1;
    info->ThreadCount = S().ThreadCount;
    info->MaxActive = S().MaxActive;
    info->ActiveCount = S().ActiveCount;
    info->QueuedCount = S().QueuedCount;
    info->EndIndex = S().EndIndex;
    info->MainPending = S().MainCount;
}

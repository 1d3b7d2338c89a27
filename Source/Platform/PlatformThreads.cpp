// PlatformThreads.cpp - platform threads on pthreads.
//
// A thread can only suspend itself (POSIX cannot stop another thread at an arbitrary point). A
// ResumeThread that finds the thread running keeps one resume in reserve, which the thread's next
// SuspendThread uses up at once: a resume that arrives just before the thread suspends itself is
// never lost. Threads not created here (the main thread) get their object on first use.

#include "PlatformErrors.h"
#include "PlatformHandles.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
struct PLATFORM_THREAD final : PLATFORM_OBJECT
{
    PLATFORM_THREAD(DWORD id, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD suspendCount)
        : PLATFORM_OBJECT(PLATFORM_HANDLE_THREAD), Id(id), Start(start), Parameter(parameter),
          SuspendCount(suspendCount)
    {
    }
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return Ended; }

    const DWORD Id;
    const LPTHREAD_START_ROUTINE Start; // null for threads not created by CreateThread
    const LPVOID Parameter;
    bool Ended = false; // guarded by the wait lock
    std::atomic<DWORD> ExitCode{STILL_ACTIVE};

    std::mutex SuspendLock; // guards the fields below
    std::condition_variable SuspendWake;
    DWORD SuspendCount;
    bool ResumeBanked = false;
    int Priority = THREAD_PRIORITY_NORMAL;
    pid_t HostId = 0; // the kernel's id, once the thread runs
};

std::atomic<DWORD> g_NextThreadId{1};

// The calling thread's object; the holder's reference ends when the thread does.
struct CURRENT_THREAD_HOLDER
{
    PLATFORM_THREAD* Thread = nullptr;
    ~CURRENT_THREAD_HOLDER()
    {
        if (Thread == nullptr || Thread->Start != nullptr)
            return;
        // A thread not created here ends: mark it so waits on its handle return.
        {
            std::lock_guard<std::mutex> lock(PlatformWaitLock());
            if (Thread->ExitCode.load() == STILL_ACTIVE)
                Thread->ExitCode = 0;
            Thread->Ended = true;
            PlatformObjectSignalled(Thread);
        }
        PlatformObjectRelease(Thread);
    }
};
thread_local CURRENT_THREAD_HOLDER t_Current;

PLATFORM_THREAD* CurrentThread()
{
    if (t_Current.Thread == nullptr)
    {
        PLATFORM_THREAD* thread = new PLATFORM_THREAD(g_NextThreadId.fetch_add(1), nullptr, nullptr, 0);
        thread->HostId = gettid();
        t_Current.Thread = thread;
    }
    return t_Current.Thread;
}

int NiceOf(int priority)
{
    // Raising a thread above normal needs privileges a program does not have here; such
    // requests are recorded and answered, and the thread runs at the normal level.
    if (priority <= -15)
        return 19;
    if (priority <= THREAD_PRIORITY_LOWEST)
        return 10;
    if (priority == THREAD_PRIORITY_BELOW_NORMAL)
        return 5;
    return 0;
}

void ApplyPriority(pid_t hostId, int priority)
{
    if (hostId != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(hostId), NiceOf(priority)); // best effort
}

// Marks the thread ended when its start routine returns or ExitThread unwinds it.
struct THREAD_END_GUARD
{
    PLATFORM_THREAD* Thread;
    ~THREAD_END_GUARD()
    {
        {
            std::lock_guard<std::mutex> lock(PlatformWaitLock());
            Thread->Ended = true;
            PlatformObjectSignalled(Thread);
        }
        t_Current.Thread = nullptr;
        PlatformObjectRelease(Thread);
    }
};

void* ThreadMain(void* parameter)
{
    PLATFORM_THREAD* thread = static_cast<PLATFORM_THREAD*>(parameter);
    t_Current.Thread = thread;
    THREAD_END_GUARD guard{thread};
    {
        std::unique_lock<std::mutex> lock(thread->SuspendLock);
        thread->HostId = gettid();
        if (thread->Priority != THREAD_PRIORITY_NORMAL)
            ApplyPriority(thread->HostId, thread->Priority);
        thread->SuspendWake.wait(lock, [thread] { return thread->SuspendCount == 0; });
    }
    DWORD code = thread->Start(thread->Parameter);
    thread->ExitCode = code;
    return nullptr;
}

bool ValidPriority(int priority)
{
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) || priority == -15 ||
           priority == THREAD_PRIORITY_TIME_CRITICAL;
}
} // namespace

PLATFORM_OBJECT* PlatformCurrentThreadObject()
{
    PLATFORM_THREAD* thread = CurrentThread();
    PlatformObjectAddRef(thread);
    return thread;
}

HANDLE WINAPI CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId)
{
    if (start == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (PlatformTestShouldFail("CreateThread"))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD id = g_NextThreadId.fetch_add(1);
    PLATFORM_THREAD* thread = new PLATFORM_THREAD(id, start, parameter, (flags & CREATE_SUSPENDED) ? 1 : 0);
    PlatformObjectAddRef(thread); // the running thread's reference
    HANDLE handle = PlatformHandleCreate(thread);
    if (handle == nullptr)
    {
        PlatformObjectRelease(thread);
        return nullptr;
    }

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0)
    {
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackSize < minimum ? minimum : stackSize;
        size = (size + 65535) & ~static_cast<size_t>(65535);
        pthread_attr_setstacksize(&attributes, size);
    }
    pthread_t host;
    int error = pthread_create(&host, &attributes, ThreadMain, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0)
    {
        PlatformObjectRelease(thread); // the reference the thread would have held
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId)
        *threadId = id;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

DWORD WINAPI SuspendThread(HANDLE handle)
{
    PlatformObjectRef<PLATFORM_THREAD> thread(handle, PLATFORM_HANDLE_THREAD);
    if (!thread)
        return static_cast<DWORD>(-1);
    if (thread.Get() != CurrentThread())
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    std::unique_lock<std::mutex> lock(thread->SuspendLock);
    if (thread->ResumeBanked)
    {
        thread->ResumeBanked = false;
        return 0;
    }
    DWORD previous = thread->SuspendCount++;
    thread->SuspendWake.wait(lock, [&thread] { return thread->SuspendCount == 0; });
    return previous;
}

DWORD WINAPI ResumeThread(HANDLE handle)
{
    PlatformObjectRef<PLATFORM_THREAD> thread(handle, PLATFORM_HANDLE_THREAD);
    if (!thread)
        return static_cast<DWORD>(-1);
    {
        std::lock_guard<std::mutex> wait(PlatformWaitLock());
        if (thread->Ended)
            return 0;
    }
    std::lock_guard<std::mutex> lock(thread->SuspendLock);
    if (thread->SuspendCount > 0)
    {
        DWORD previous = thread->SuspendCount--;
        if (thread->SuspendCount == 0)
            thread->SuspendWake.notify_all();
        return previous;
    }
    // Running: keep one resume for the thread's own coming suspend. A second one finds the
    // reserve taken and, like a resume of a running thread, reports 0.
    if (thread->ResumeBanked)
        return 0;
    thread->ResumeBanked = true;
    return 1;
}

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority)
{
    PlatformObjectRef<PLATFORM_THREAD> thread(handle, PLATFORM_HANDLE_THREAD);
    if (!thread)
        return FALSE;
    if (!ValidPriority(priority))
        return PlatformFail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(thread->SuspendLock);
    thread->Priority = priority;
    ApplyPriority(thread->HostId, priority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE handle)
{
    PlatformObjectRef<PLATFORM_THREAD> thread(handle, PLATFORM_HANDLE_THREAD);
    if (!thread)
        return 0x7FFFFFFF; // THREAD_PRIORITY_ERROR_RETURN
    std::lock_guard<std::mutex> lock(thread->SuspendLock);
    return thread->Priority;
}

HANDLE WINAPI GetCurrentThread()
{
    return PLATFORM_CURRENT_THREAD_HANDLE;
}

DWORD WINAPI GetCurrentThreadId()
{
    return CurrentThread()->Id;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    PlatformObjectRef<PLATFORM_THREAD> thread(handle, PLATFORM_HANDLE_THREAD);
    if (!thread)
        return FALSE;
    if (exitCode == nullptr)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(PlatformWaitLock());
    *exitCode = thread->Ended ? thread->ExitCode.load() : STILL_ACTIVE;
    return TRUE;
}

void WINAPI ExitThread(DWORD exitCode)
{
    CurrentThread()->ExitCode = exitCode;
    pthread_exit(nullptr); // unwinds the thread's frames, so its end guard runs
}

void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
    {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE)
        for (;;)
            pause();
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

BOOL WINAPI SwitchToThread()
{
    sched_yield();
    return TRUE;
}

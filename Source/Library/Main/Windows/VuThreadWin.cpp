// VuThreadWin.cpp - critical sections with a last-entry record, and threads that start suspended.

#include "VuThread.h"

#include <cstring>

int CriticalSectionInit(LIB_CRITICAL_SECTION* cs)
{
    InitializeCriticalSection(&cs->Section);
    cs->FileName[0] = '\0';
    cs->FileNameSource = nullptr;
    cs->LineNumber = 0;
    cs->ThreadId = 0;
    return 0;
}

int CriticalSectionEnter(LIB_CRITICAL_SECTION* cs, const char* file, int line)
{
    EnterCriticalSection(&cs->Section);
    // The record is for diagnosis only; keep the tail of long paths, which names the file.
    // Callers pass __FILE__, a string that never changes: copy only when the source differs.
    if (file != cs->FileNameSource)
    {
        size_t length = file ? std::strlen(file) : 0;
        const char* tail = file;
        if (length > sizeof(cs->FileName) - 1)
        {
            tail += length - (sizeof(cs->FileName) - 1);
            length = sizeof(cs->FileName) - 1;
        }
        if (length)
            std::memcpy(cs->FileName, tail, length);
        cs->FileName[length] = '\0';
        cs->FileNameSource = file;
    }
    cs->LineNumber = line;
    cs->ThreadId = GetCurrentThreadId();
    return 0;
}

int CriticalSectionLeave(LIB_CRITICAL_SECTION* cs)
{
    LeaveCriticalSection(&cs->Section);
    return 0;
}

int CriticalSectionDelete(LIB_CRITICAL_SECTION* cs)
{
    DeleteCriticalSection(&cs->Section);
    return 0;
}

namespace
{
// The platform thread suspends itself before the entry runs, so the creator can finish setting
// up before the thread does anything; ThreadResume lets it go.
DWORD WINAPI ThreadStartRoutine(LPVOID parameter)
{
    LIB_THREAD* thread = static_cast<LIB_THREAD*>(parameter);
    SuspendThread(GetCurrentThread());
    thread->Entry(thread, thread->Parameter);
    return 0;
}
} // namespace

int ThreadCreate(LIB_THREAD* thread, LIB_THREAD_ENTRY entry, void* parameter)
{
    thread->Entry = entry;
    thread->Parameter = parameter;
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadStartRoutine, thread, 0, &id);
    if (handle == nullptr)
    {
        thread->Handle = nullptr;
        thread->Id = 0;
        return -1;
    }
    thread->Handle = handle;
    thread->Id = id;
    return 0;
}

int ThreadResume(LIB_THREAD* thread)
{
    DWORD previous = ResumeThread(thread->Handle);
    return previous == 0 ? 0 : 1;
}

void ThreadSuspendSelf()
{
    SuspendThread(GetCurrentThread());
}

void ThreadSetPriority(LIB_THREAD* thread, int level)
{
    static const int priorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                     THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
    if (level < 0 || level > 3)
        return;
    SetThreadPriority(thread->Handle, priorities[level]);
}

int ThreadIsValid(const LIB_THREAD* thread)
{
    return thread->Handle != nullptr ? 1 : 0;
}

int ThreadClose(LIB_THREAD* thread)
{
    BOOL result = CloseHandle(thread->Handle);
    thread->Handle = nullptr;
    return result;
}

int ThreadWaitEnd(LIB_THREAD* thread)
{
    return WaitForSingleObject(thread->Handle, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

DWORD ThreadCurrentId()
{
    return GetCurrentThreadId();
}

void LibSleep(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
}

HANDLE EventCreate()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void EventSet(HANDLE event)
{
    SetEvent(event);
}

void EventReset(HANDLE event)
{
    ResetEvent(event);
}

void EventWait(HANDLE event)
{
    WaitForSingleObject(event, INFINITE);
}

bool EventIsSet(HANDLE event)
{
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void EventClose(HANDLE event)
{
    CloseHandle(event);
}

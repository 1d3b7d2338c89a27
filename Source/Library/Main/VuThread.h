// VuThread.h - the thin thread and critical-section services the whole library builds on.
//
// Every critical section is entered through CriticalSectionEnter with the caller's source file
// and line (use CS_ENTER), so a deadlock can be diagnosed from the last-entry record.
#pragma once

#include "Win32.h"

struct LIB_CRITICAL_SECTION
{
    CRITICAL_SECTION Section;
    char FileName[512];         // last entry, cut to 511 characters; empty after init
    const char* FileNameSource; // the string FileName was copied from, to skip repeated copies
    int LineNumber;
    DWORD ThreadId;
};

struct LIB_THREAD;
typedef void (*LIB_THREAD_ENTRY)(LIB_THREAD* thread, void* parameter);

struct LIB_THREAD
{
    LIB_THREAD_ENTRY Entry;
    void* Parameter;
    HANDLE Handle; // null when not created
    DWORD Id;
};

int CriticalSectionInit(LIB_CRITICAL_SECTION* cs);
int CriticalSectionEnter(LIB_CRITICAL_SECTION* cs, const char* file, int line);
int CriticalSectionLeave(LIB_CRITICAL_SECTION* cs);
int CriticalSectionDelete(LIB_CRITICAL_SECTION* cs);

#define CS_ENTER(cs) CriticalSectionEnter((cs), __FILE__, __LINE__)

// Holds a critical section for a scope.
class CriticalSectionLock
{
public:
    CriticalSectionLock(LIB_CRITICAL_SECTION* cs, const char* file, int line) : Cs(cs)
    {
        CriticalSectionEnter(cs, file, line);
    }
    ~CriticalSectionLock() { CriticalSectionLeave(Cs); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    LIB_CRITICAL_SECTION* Cs;
};
#define CS_SCOPED_LOCK(cs) CriticalSectionLock csScopedLock_##__LINE__((cs), __FILE__, __LINE__)

// Threads start suspended: the start routine suspends itself first and calls the entry only
// after ThreadResume.
int ThreadCreate(LIB_THREAD* thread, LIB_THREAD_ENTRY entry, void* parameter);
int ThreadResume(LIB_THREAD* thread); // 0 when it was not suspended, else 1
void ThreadSuspendSelf();
void ThreadSetPriority(LIB_THREAD* thread, int level); // 0 lowest, 1 below normal, 2 normal, 3 highest
int ThreadIsValid(const LIB_THREAD* thread);
int ThreadClose(LIB_THREAD* thread);
int ThreadWaitEnd(LIB_THREAD* thread); // blocks until the thread has ended; -1 when the wait fails
DWORD ThreadCurrentId();
void LibSleep(int milliseconds);

// Manual-reset events, created non-signalled; EventCreate returns null when none could be made.
HANDLE EventCreate();
void EventSet(HANDLE event);
void EventReset(HANDLE event);
void EventWait(HANDLE event);  // without time-out
bool EventIsSet(HANDLE event); // does not wait
void EventClose(HANDLE event);

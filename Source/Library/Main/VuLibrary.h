// VuLibrary.h - the global lifecycle record, the start-up and shut-down sequences, the API lock
// and the fatal exit.
#pragma once

#include "VuThread.h"

struct LIBRARY_STATE
{
    int Started;
    int Starting;
    int NoWindow;
    int NoGraphics;
    int NoSound;
    int NoInput;
    int QuitRequested;
    int AsyncLoadEnabled;
    int LastErrorCode;
    char16_t LastErrorText[4096];
};
extern LIBRARY_STATE g_Library;

// Error codes of error-level log lines.
#define VU_ERROR_START_REFUSED_24BIT 0x01010001
#define VU_ERROR_DOUBLE_START 0x01010002
#define VU_ERROR_WINDOW_CREATE 0x01010003
#define VU_ERROR_ASYNC_THREAD 0x01010004
#define VU_ERROR_SCREEN_OBJECT 0x01020001
#define VU_ERROR_SCREEN_DIRECTDRAW 0x01020002
#define VU_ERROR_SCREEN_COLOR_MODE 0x01020003
#define VU_ERROR_SCREEN_MODE_CHANGE 0x01020004

// The API lock: a fair recursive lock with at most 4,096 queued waiters.
#define API_LOCK_QUEUE_SIZE 4096
struct API_LOCK_SLOT
{
    DWORD ThreadId; // 0 when empty
    HANDLE Event;
};
struct API_LOCK
{
    int Created;
    LIB_CRITICAL_SECTION Guard;
    int Depth;
    int Held;
    DWORD Owner; // (DWORD)-1 when released
    int WaitCount;
    API_LOCK_SLOT Queue[API_LOCK_QUEUE_SIZE];
};
extern API_LOCK g_ApiLock;

void ApiLock();
void ApiUnlock();
// Closes the events and the guard, unless a thread holds the lock or is inside ApiLock (then
// the lock stays and is reused by the next start).
void ApiLockDestroy();

// The 65,536-entry sine table of start-up.
extern float g_SineTable[65536];

int RunStartupSequence();
int RunShutdownSequence();

// Lifecycle test hooks: a trace callback that receives the name of every start and end call in
// order, and one named step made to fail ("WindowStart", "InputStart", "GraphicsStart",
// "ModelStart"). Both off by default.
typedef void (*LIFECYCLE_TRACE_CALLBACK)(const char* step);
void LifecycleSetTrace(LIFECYCLE_TRACE_CALLBACK callback);
void LifecycleSetFailStep(const char* step); // null clears
void LifecycleTrace(const char* step);
bool LifecycleShouldFail(const char* step);

// VuASyncLoad.h - background loading: the request queue, packed arguments, the pool of loading
// threads and the hand-off of work that must run on the main (window) thread.
//
// A load function that runs in the background follows one pattern:
//   1. handle = AddHandle(type, 1, -1)                  the creation hold keeps it unusable
//   2. relative paths become full paths (MakeFullPath), so a later change of directory is harmless
//   3. measure the arguments with params = null, AsyncAllocRequest, set Callback, pack them again
//   4. AsyncEnqueueForHandle(request, handle, 0): the request is recorded in the handle before any
//      loading thread can take it, and the creation hold becomes the request's count. On failure
//      free the request (AsyncFreeRequest), DecHandleAsyncCount and DeleteHandle the handle.
//   5. the callback, on a loading thread, unpacks in the same order, runs the load with a flag
//      saying it is already on a loading thread, and ends with AsyncFinishHandleLoad.
// Deleting the handle meanwhile cancels the request while it is still queued (its callback then
// never runs); a running request is waited for by the handle manager.
//
// Threads: 32 loading threads at the lowest priority, at most MaxActive of them running at once
// (by default one less than the processors, at least one). Idle ones are suspended after a short
// grace of a few yields, never polling. The oldest request goes first; of two queued in the same
// millisecond, the one in the higher slot. A loading thread that needs the main thread (graphics
// objects, COM objects) calls AsyncCallOnMainThread: it gives its running place to another thread
// and sleeps until the main thread, in AsyncServiceMainThread (called every frame with a 2 ms
// budget), has run the work.
//
// Lock order: the pool's lock is never held while a handle type's lock is taken, nor while a
// callback runs.
#pragma once

#include "VuThread.h"

#include <cstddef>
#include <cstdint>

// ==== Limits ====================================================================================
#define ASYNC_QUEUE_SLOTS 32768
#define ASYNC_THREAD_COUNT 32
#define ASYNC_MAIN_SERVICE_BUDGET_MS 2
#define ASYNC_PARAM_LENGTH_MAX 0xFFFF // the 16-bit length field of blocks and strings
#define ASYNC_PARAM_ALIGNMENT 16      // Params starts at this alignment

// ==== Records ===================================================================================
struct ASYNC_REQUEST;
typedef void (*ASYNC_CALLBACK)(ASYNC_REQUEST* request);

struct ASYNC_REQUEST
{
    int Index;        // slot in the queue
    int Running;      // 1 once a loading thread has taken it
    int EnqueueTime;  // CurrentMilliseconds when queued
    int Handle;       // the handle the request fills, -1 when none
    int HandleSerial; // the handle manager's proof that the handle's request is this one
    unsigned Serial;  // pool-wide number: tells a request from a later one in the same slot
    int Published;    // 0 while being recorded in its handle: not yet visible to the threads
    int ParamBytes;   // bytes of Params
    ASYNC_CALLBACK Callback;
    uint8_t* Params; // the packed arguments, right after the record
};

// The size of the record before Params (the allocation is this plus the parameter bytes).
constexpr size_t AsyncRequestHeaderBytes()
{
    return (sizeof(ASYNC_REQUEST) + ASYNC_PARAM_ALIGNMENT - 1) &
           ~static_cast<size_t>(ASYNC_PARAM_ALIGNMENT - 1);
}

// A request for the main thread, usually on the asking thread's stack, with the fields its
// callback needs after these.
struct MAIN_THREAD_REQUEST;
typedef int (*MAIN_THREAD_CALLBACK)(MAIN_THREAD_REQUEST* request);
struct MAIN_THREAD_REQUEST
{
    MAIN_THREAD_CALLBACK Callback;
    int ThreadNumber; // the loading thread that asked (filled in by AsyncCallOnMainThread)
    int Result;       // the callback's return value
};

struct LOAD_WORKER
{
    LIB_THREAD Thread;
    int Exited;
    int Busy;           // working on a request
    int WaitingForMain; // has a main-thread request pending
    int Suspended;      // counted as not running: suspended, or about to suspend itself
    int SuspendTime;
    ASYNC_REQUEST* Current;
    int Number;
};

// ==== Life cycle ================================================================================
// Logs "非同期読み込み処理の初期化..." and "成功\n". -1 when already initialised.
int AsyncInit(unsigned mainThreadId);
// Frees whatever is still queued (their handles are deleted) and deletes the lock. Call after
// AsyncStopThreads.
int AsyncTerm();
int AsyncIsInitialised();
// Creates the 32 loading threads, suspended; MaxActive from processors unless set before.
int AsyncStartThreads(int processors);
// Works through what is still queued, then ends every loading thread.
int AsyncStopThreads();
// n below 1 becomes 1; once the threads exist, n is also limited to their count.
void AsyncSetMaxActive(int n);
int AsyncGetMaxActive();
// Forgets a MaxActive set before: the next AsyncStartThreads takes it from the processors again.
void AsyncUseDefaultMaxActive();
// The clock of queue and suspend times (null: CurrentMilliseconds). For tests, which need equal
// and wrapping times; set after AsyncInit, which restores the default.
typedef int (*ASYNC_CLOCK)();
void AsyncSetClock(ASYNC_CLOCK clock);

// ==== Argument packing ==========================================================================
// With params null the calls only advance *offset, so one sequence measures and then fills.
// Every item is stored at its natural alignment inside Params (an int at 4, a pointer at 8, a
// block's bytes at 8, a string's units at 2), so what a read returns can be used in place.
// Blocks of more than 65,533 bytes and strings of more than 32,765 units do not fit the 16-bit
// length: the call returns -1 and the load must fail.
int AsyncAddParamInt(uint8_t* params, int* offset, int value);
int AsyncAddParamPointer(uint8_t* params, int* offset, const void* value);
int AsyncAddParamBlob(uint8_t* params, int* offset, const void* data, int size);
int AsyncAddParamString(uint8_t* params, int* offset, const char16_t* text); // null allowed
int AsyncGetParamInt(const uint8_t* params, int* offset);
void* AsyncGetParamPointer(const uint8_t* params, int* offset);
const void* AsyncGetParamBlob(const uint8_t* params, int* offset, int* size); // size may be null
const char16_t* AsyncGetParamString(const uint8_t* params, int* offset);      // null for a null string

// ==== Requests ==================================================================================
// Logs "非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました" on failure.
ASYNC_REQUEST* AsyncAllocRequest(int paramBytes);
void AsyncFreeRequest(ASYNC_REQUEST* request); // only for a request that was not queued
// The request's slot (0 or more), or -1 when 32,768 requests are queued (logged) or the pool is
// not initialised. The slot is returned because the request itself may already have run and been
// freed when the call returns: never read it after queueing.
int AsyncEnqueue(ASYNC_REQUEST* request);
// Queues a request that fills handle. addCount 0: the handle's creation hold becomes the
// request's count (first request after AddHandle with async); 1: the request adds a count of its
// own (a further request on a handle that is already loading). The slot, or -1 when the request
// could not be queued or the handle is gone; then nothing is queued and the handle's count is
// untouched.
int AsyncEnqueueForHandle(ASYNC_REQUEST* request, int handle, int addCount);
// The end of a handle's load, on the loading thread: a failed load deletes the handle, then the
// request's count is dropped (making the handle usable or carrying out a requested delete).
void AsyncFinishHandleLoad(ASYNC_REQUEST* request, int succeeded);
// 0 removed and freed (its callback never runs; a handle it was to fill is deleted), -1 no such
// request, -2 running. Without onlyIfNotRunning a running request is waited for instead (serving
// main-thread requests when called on the main thread) and the result is 0 once it has finished;
// a loading thread cannot wait for its own request (-2).
int AsyncCancel(int index, int onlyIfNotRunning);
// The handle manager's cancel: removes the queued request in that slot only when it is this
// handle's (handle and serial match). 0 removed, -1 not this handle's request, -2 running.
int AsyncCancelForHandle(int handle, int index, int serial);
int AsyncQueuedCount(); // including running requests

// ==== Main thread ===============================================================================
int AsyncIsMainThread();
// 0, or -1 when not initialised or not called on the main thread.
int AsyncServiceMainThread();
// On a loading thread: runs request->Callback on the main thread and returns its result, or -1.
int AsyncCallOnMainThread(MAIN_THREAD_REQUEST* request);
// The loading thread (0-31) the caller is, or -1.
int AsyncCurrentWorkerNumber();

// ==== COM objects ===============================================================================
// Creates a COM object. With asyncContext null (or on the main thread), directly through the
// platform table; with the request a loading thread is working on, on the main thread, so the
// object lives in the main thread's apartment. Returns the creation's HRESULT.
struct IUnknown;
HRESULT CreateComInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** result,
                          ASYNC_REQUEST* asyncContext);

// ==== Observation (tests, diagnostics) ==========================================================
struct ASYNC_POOL_INFO
{
    int Initialised;
    int ThreadCount;
    int MaxActive;
    int ActiveCount;
    int QueuedCount;
    int EndIndex;
    int MainPending;
};
void AsyncGetPoolInfo(ASYNC_POOL_INFO* info);

// PlatformHandles.h - the kernel objects behind HANDLE values (threads, events, files, finds and
// whatever later stand-ins add), and the waiting on them.
//
// A HANDLE is a key into one table of live objects, so a closed, forged or stale handle is
// refused with ERROR_INVALID_HANDLE instead of being followed. Objects are reference counted:
// the handle holds one reference and every call that works on the object holds another while it
// runs, so CloseHandle during a wait or a read on another thread never frees the object under it.
//
// Waitable objects answer IsSignalled and Consume under the one wait lock; whoever changes what
// they answer calls PlatformObjectSignalled (with the wait lock held) to wake the waiters.
#pragma once

#include "Win32Types.h"

#include <atomic>
#include <mutex>

enum PLATFORM_HANDLE_KIND
{
    PLATFORM_HANDLE_ANY = 0,
    PLATFORM_HANDLE_THREAD = 1,
    PLATFORM_HANDLE_EVENT = 2,
    PLATFORM_HANDLE_FILE = 3,
    PLATFORM_HANDLE_FIND = 4,
    PLATFORM_HANDLE_OTHER = 16, // first kind free for later stand-ins
};

struct PLATFORM_WAITER;

struct PLATFORM_OBJECT
{
    explicit PLATFORM_OBJECT(int kind) : Kind(kind) {}
    virtual ~PLATFORM_OBJECT();
    PLATFORM_OBJECT(const PLATFORM_OBJECT&) = delete;
    PLATFORM_OBJECT& operator=(const PLATFORM_OBJECT&) = delete;

    // Waiting; both run with the wait lock held. Objects that cannot be waited on say false.
    virtual bool IsWaitable() const { return false; }
    virtual bool IsSignalled() const { return false; }
    virtual void Consume() {} // an auto-reset object turns non-signalled for the waiter it released
    // Called when the last handle of the object is closed (the object may live on through
    // references still held by running calls).
    virtual void OnLastHandleClosed() {}

    const int Kind;
    std::atomic<int> References{1};
    std::atomic<int> Handles{0};        // open handles naming the object
    PLATFORM_WAITER* Waiters = nullptr; // guarded by the wait lock
};

void PlatformObjectAddRef(PLATFORM_OBJECT* object);
void PlatformObjectRelease(PLATFORM_OBJECT* object);

// Enters `object` (taking over the caller's reference) into the handle table. Null when the table
// is full (ERROR_NOT_ENOUGH_MEMORY), in which case the object has been released. An object may
// be named by several handles (each with its own reference); it is closed with the last.
HANDLE PlatformHandleCreate(PLATFORM_OBJECT* object);
// The object behind a handle, with a reference the caller releases; null with
// ERROR_INVALID_HANDLE for an unknown handle or one of another kind.
PLATFORM_OBJECT* PlatformHandleAcquire(HANDLE handle, int kind);

// Holds the reference PlatformHandleAcquire took.
template <typename T> class PlatformObjectRef
{
public:
    PlatformObjectRef() = default;
    PlatformObjectRef(HANDLE handle, int kind) : Object(static_cast<T*>(PlatformHandleAcquire(handle, kind)))
    {
    }
    explicit PlatformObjectRef(T* owned) : Object(owned) {}
    ~PlatformObjectRef()
    {
        if (Object)
            PlatformObjectRelease(Object);
    }
    PlatformObjectRef(const PlatformObjectRef&) = delete;
    PlatformObjectRef& operator=(const PlatformObjectRef&) = delete;
    T* operator->() const { return Object; }
    T* Get() const { return Object; }
    explicit operator bool() const { return Object != nullptr; }

private:
    T* Object = nullptr;
};

// The one lock that guards the signalled state of every waitable object.
std::mutex& PlatformWaitLock();
// Wakes the threads waiting on `object`; call with the wait lock held after making it signalled.
void PlatformObjectSignalled(PLATFORM_OBJECT* object);

// Waits until the objects satisfy the wait (any or all signalled), consuming what the wait
// took. `objects` hold references. Returns WAIT_OBJECT_0 + index, WAIT_TIMEOUT or WAIT_FAILED.
DWORD PlatformWaitObjects(PLATFORM_OBJECT* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

// GetCurrentThread's pseudo-handle; PlatformHandleAcquire resolves it to the calling thread.
#define PLATFORM_CURRENT_THREAD_HANDLE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
// The calling thread's object, with a reference (PlatformThreads.cpp).
PLATFORM_OBJECT* PlatformCurrentThreadObject();

// PlatformHandles.cpp - the handle table, CloseHandle and the waits on events and threads.

#include "PlatformHandles.h"
#include "PlatformErrors.h"
#include "Win32Kernel.h"

#include <chrono>
#include <condition_variable>
#include <vector>

// Turns HANDLE values into reference-counted objects through a slot table, and lets threads block
// until such objects are signalled. PlatformHandleCreate puts an object in a slot,
// PlatformHandleAcquire looks it up and adds a reference for the running call, and CloseHandle
// empties the slot and drops the handle's own reference. The table's Lock covers the slots;
// PlatformWaitLock covers the signalled state and the waiter lists. A waiting thread links one
// PLATFORM_WAITER into each object's list, all pointing at its own condition variable, which
// PlatformObjectSignalled notifies.
struct PLATFORM_WAITER
{
    std::condition_variable* Wake;
    PLATFORM_WAITER* Next;
};

namespace
{
// Handle values: (generation << 24 | slot + 1) << 2. Never 0, never one of the pseudo-handles,
// and a slot reused after a close gets another generation, so a stale value is refused.
constexpr uintptr_t SLOT_BITS = 24;
// One less than 2^24, because the handle stores slot + 1 and that sum must still fit in 24 bits.
constexpr uintptr_t MAX_SLOTS = (uintptr_t(1) << SLOT_BITS) - 1;
constexpr uintptr_t GENERATION_MASK = (uintptr_t(1) << 24) - 1;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A slot is free while Object is null. Generation outlives the close, so the next user of the slot
// gets a different handle value.
struct HANDLE_SLOT
{
    PLATFORM_OBJECT* Object;
    uint32_t Generation;
    uint32_t NextFree; // slot + 1 of the next free slot, 0 at the end of the list
};

struct HANDLE_TABLE
{
    std::mutex Lock;
    std::vector<HANDLE_SLOT> Slots;
    uint32_t FirstFree = 0;
};

// Built on first use, so handles can already be made while other files' statics are being
// initialised.
HANDLE_TABLE& Table()
{
    static HANDLE_TABLE table;
    return table;
}

HANDLE MakeHandle(uintptr_t slot, uint32_t generation)
{
    // Slot 0 with generation 1 gives (0x1000000 | 1) << 2 = 0x4000004. The low two bits stay 0,
    // which SlotOf checks.
    uintptr_t value = ((uintptr_t(generation) & GENERATION_MASK) << SLOT_BITS | (slot + 1)) << 2;
    return reinterpret_cast<HANDLE>(value);
}

// The slot a handle names, or -1.
intptr_t SlotOf(HANDLE handle, const HANDLE_TABLE& table)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // A handle uses 2 + 24 + 24 = 50 bits, so a bit set above them marks a foreign value. The
    // low-bit test also refuses the pseudo-handle -2.
    if (value == 0 || (value & 3) != 0 || (value >> (SLOT_BITS + 26)) != 0)
        return -1;
    value >>= 2;
    uintptr_t slot = (value & MAX_SLOTS);
    if (slot == 0 || slot > table.Slots.size())
        return -1;
    slot--;
    const HANDLE_SLOT& entry = table.Slots[slot];
    if (entry.Object == nullptr || (entry.Generation & GENERATION_MASK) != (value >> SLOT_BITS))
        return -1;
    return static_cast<intptr_t>(slot);
}

// Call with the wait lock held. Only looks and consumes nothing; for a wait on any object the
// lowest signalled index wins, and for a wait on all of them the index is 0.
bool Satisfied(PLATFORM_OBJECT* const* objects, DWORD count, bool waitAll, DWORD& index)
{
    if (!waitAll)
    {
        for (DWORD i = 0; i < count; i++)
            if (objects[i]->IsSignalled())
            {
                index = i;
                return true;
            }
        return false;
    }
    for (DWORD i = 0; i < count; i++)
        if (!objects[i]->IsSignalled())
            return false;
    index = 0;
    return true;
}

void Unlink(PLATFORM_OBJECT* object, PLATFORM_WAITER* waiter)
{
    // Walks the links themselves rather than the nodes, so removing the first waiter needs no
    // special case. Matching by node matters when a wait names one object twice, since each entry
    // has its own node.
    for (PLATFORM_WAITER** link = &object->Waiters; *link; link = &(*link)->Next)
        if (*link == waiter)
        {
            *link = waiter->Next;
            return;
        }
}
} // namespace

PLATFORM_OBJECT::~PLATFORM_OBJECT() = default;

void PlatformObjectAddRef(PLATFORM_OBJECT* object)
{
    object->References.fetch_add(1, std::memory_order_relaxed);
}

void PlatformObjectRelease(PLATFORM_OBJECT* object)
{
    // The acquire-release order makes the other threads' last writes to the object visible to the
    // thread that deletes it.
    if (object->References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

HANDLE PlatformHandleCreate(PLATFORM_OBJECT* object)
{
    HANDLE_TABLE& table = Table();
    std::lock_guard<std::mutex> lock(table.Lock);
    uintptr_t slot;
    if (table.FirstFree != 0)
    {
        slot = table.FirstFree - 1;
        table.FirstFree = table.Slots[slot].NextFree;
    }
    else
    {
        if (table.Slots.size() >= MAX_SLOTS)
        {
            // The caller's reference was handed over, so it is dropped on failure too. The error
            // is set afterwards, so nothing the destructor does can replace it.
            PlatformObjectRelease(object);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        table.Slots.push_back(HANDLE_SLOT{nullptr, 0, 0});
        slot = table.Slots.size() - 1;
    }
    HANDLE_SLOT& entry = table.Slots[slot];
    entry.Object = object;
    // A new slot starts at 0 and so hands out generation 1 first; a reused slot moves on from its
    // last value.
    entry.Generation = (entry.Generation + 1) & GENERATION_MASK;
    entry.NextFree = 0;
    object->Handles.fetch_add(1, std::memory_order_relaxed);
    return MakeHandle(slot, entry.Generation);
}

PLATFORM_OBJECT* PlatformHandleAcquire(HANDLE handle, int kind)
{
    if (handle == PLATFORM_CURRENT_THREAD_HANDLE &&
        (kind == PLATFORM_HANDLE_ANY || kind == PLATFORM_HANDLE_THREAD))
        return PlatformCurrentThreadObject();
    HANDLE_TABLE& table = Table();
    std::lock_guard<std::mutex> lock(table.Lock);
    intptr_t slot = SlotOf(handle, table);
    PLATFORM_OBJECT* object = slot >= 0 ? table.Slots[slot].Object : nullptr;
    if (object == nullptr || (kind != PLATFORM_HANDLE_ANY && object->Kind != kind))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Taken while the table lock is still held; otherwise a CloseHandle on another thread could
    // free the object between lookup and reference.
    PlatformObjectAddRef(object);
    return object;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    // Closing the pseudo-handle is harmless, as on the platform.
    if (handle == PLATFORM_CURRENT_THREAD_HANDLE)
        return TRUE;
    PLATFORM_OBJECT* object;
    {
        HANDLE_TABLE& table = Table();
        std::lock_guard<std::mutex> lock(table.Lock);
        intptr_t slot = SlotOf(handle, table);
        if (slot < 0)
            return PlatformFail(ERROR_INVALID_HANDLE);
        HANDLE_SLOT& entry = table.Slots[slot];
        object = entry.Object;
        // Emptying the slot under the lock lets just one of two racing closes succeed; the other
        // finds no object and fails.
        entry.Object = nullptr;
        entry.NextFree = table.FirstFree;
        table.FirstFree = static_cast<uint32_t>(slot + 1);
    }
    // Runs with the table lock released, so the callback and the destructor may use handles
    // themselves. The handle's reference is dropped last and keeps the object alive during the
    // callback.
    if (object->Handles.fetch_sub(1, std::memory_order_acq_rel) == 1)
        object->OnLastHandleClosed();
    PlatformObjectRelease(object);
    return TRUE;
}

std::mutex& PlatformWaitLock()
{
    static std::mutex lock;
    return lock;
}

void PlatformObjectSignalled(PLATFORM_OBJECT* object)
{
    // notify_one is enough, as each condition variable belongs to a single waiting thread. Waiters
    // stay linked and test their objects again themselves.
    for (PLATFORM_WAITER* waiter = object->Waiters; waiter; waiter = waiter->Next)
        waiter->Wake->notify_one();
}

DWORD PlatformWaitObjects(PLATFORM_OBJECT* const* objects, DWORD count, bool waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; i++)
    {
        if (!objects[i]->IsWaitable())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of a set that names one object twice is refused, as on the platform.
        for (DWORD j = 0; waitAll && j < i; j++)
            if (objects[j] == objects[i])
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
    }

    // Held from the first test to Consume, except while sleeping, so two threads cannot both take
    // the same auto-reset signal.
    std::unique_lock<std::mutex> lock(PlatformWaitLock());
    DWORD index = 0;
    bool done = Satisfied(objects, count, waitAll, index);
    // A timeout of 0 is a plain poll: nothing is linked and the thread does not sleep.
    if (!done && milliseconds != 0)
    {
        std::condition_variable wake;
        PLATFORM_WAITER links[MAXIMUM_WAIT_OBJECTS];
        for (DWORD i = 0; i < count; i++)
        {
            links[i] = PLATFORM_WAITER{&wake, objects[i]->Waiters};
            objects[i]->Waiters = &links[i];
        }
        // A fixed end time keeps wakeups that satisfy nothing from stretching the total wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done)
        {
            if (milliseconds == INFINITE)
                wake.wait(lock);
            else if (wake.wait_until(lock, deadline) == std::cv_status::timeout)
            {
                // The signal may arrive just as the time runs out, so the objects get one last
                // test before the wait counts as timed out.
                done = Satisfied(objects, count, waitAll, index);
                break;
            }
            done = Satisfied(objects, count, waitAll, index);
        }
        // The links and the condition variable live on this stack frame, so they must leave the
        // lists before the block ends.
        for (DWORD i = 0; i < count; i++)
            Unlink(objects[i], &links[i]);
    }
    if (!done)
        return WAIT_TIMEOUT;
    // A wait for all consumes each object; a wait for any consumes only the one reported and
    // leaves other signalled objects as they are.
    if (waitAll)
        for (DWORD i = 0; i < count; i++)
            objects[i]->Consume();
    else
        objects[index]->Consume();
    return WAIT_OBJECT_0 + index;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    PlatformObjectRef<PLATFORM_OBJECT> object(handle, PLATFORM_HANDLE_ANY);
    if (!object)
        return WAIT_FAILED;
    PLATFORM_OBJECT* objects[1] = {object.Get()};
    return PlatformWaitObjects(objects, 1, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    // The count is checked before the handles are read, because the array below has room for 64
    // objects.
    if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    PLATFORM_OBJECT* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD acquired = 0;
    DWORD result = WAIT_FAILED;
    for (; acquired < count; acquired++)
    {
        objects[acquired] = PlatformHandleAcquire(handles[acquired], PLATFORM_HANDLE_ANY);
        if (objects[acquired] == nullptr)
            break;
    }
    if (acquired == count)
        result = PlatformWaitObjects(objects, count, waitAll != FALSE, milliseconds);
    // Releases just the references obtained: if the third handle is bad, acquired is 2 and two
    // objects are released.
    for (DWORD i = 0; i < acquired; i++)
        PlatformObjectRelease(objects[i]);
    return result;
}

// VuHandle.h - the handle manager: one table per handle type, the records behind the handles,
// the live list of each type and the hand-over of handles to the background loader.
//
// A handle is a 32-bit signed integer:
//   bit 31      0 for every valid handle (-1 and every negative value are invalid)
//   bits 26-30  type, 1 to 31
//   bits 16-25  check value, 0 to 1,022 (fresh handles cycle 1, 2, ..., 1,022, 0, 1, ...)
//   bits 0-15   slot, below the type's MaxCount
// A stale or foreign handle is recognised without touching freed memory: its slot is either
// empty or holds a record with another check value.
//
// Every record starts with HANDLE_HEADER; the type's own fields follow:
//     struct GRAPH { HANDLE_HEADER Header; int Width; ... };
// Owners look their records up with HandleGet<GRAPH>(HANDLE_TYPE_GRAPH, handle) (any state) or
// HandleGetReady<GRAPH>(...) (also refuses a handle whose data is still being loaded).
//
// Asynchronous loading. AsyncCount counts the operations pending on a handle; while it is not 0
// the handle exists but its data must not be used. The loader keeps its side in the hook table
// below (cancel a queued request, serve the requests that must run on the main thread). The
// protocol, which makes the count return to 0 exactly when the last load has finished:
//   1. Main thread: handle = AddHandle(type, 1, -1). AsyncCount is 1, the creation hold; it keeps
//      the handle unusable while the request is built.
//   2. Queue the request. Under the loader's own lock, once the request has its number and before
//      any loading thread can take it, hand the creation hold to the request:
//          serial = SetHandleAsyncRequest(handle, index);   // count stays 1
//      and keep `handle` and `serial` in the request, so a cancel can prove the request is the
//      handle's. A further request on a handle that is already loading adds a count of its own
//      with IncHandleAsyncCount(handle, index), which also returns the serial.
//      A loader that cannot record under its lock records first and drops the hold after:
//          serial = IncHandleAsyncCount(handle, index);   // 2: hold + request
//          ... queue ...
//          DecHandleAsyncCount(handle);                    // 1: the request's count
//   3. Queueing failed: DecHandleAsyncCount(handle) (drop the hold), then DeleteHandle(handle).
//   4. Loading thread, when the load is done: on failure RequestHandleDelete(handle) first; then
//      DecHandleAsyncCount(handle). The count reaching 0 makes the handle usable, or deletes it
//      when a delete was requested.
// DeleteHandle on a loading handle asks the loader to cancel the recorded request through
// HANDLE_ASYNC_HOOKS::Cancel with (handle, request, serial). The loader answers 0 only when the
// queued request in that place carries this handle and serial and was removed before it ran
// (its callback will never run, so the handle manager drops its count), -1 when there is no such
// request of this handle, -2 when it is running. Otherwise DeleteHandle waits, with the type's
// lock released, serving the loader's main-thread requests, until the count is 0; then it looks
// the handle up again, since it may have been deleted meanwhile.
#pragma once

#include "VuThread.h"

#include <atomic>
#include <cstdint>

// ---- Encoding ---------------------------------------------------------------------------------
#define HANDLE_TYPE_COUNT 32
#define HANDLE_TYPE_SHIFT 26
#define HANDLE_TYPE_FIELD 0x1F
#define HANDLE_TYPE_BITS_MASK (HANDLE_TYPE_FIELD << HANDLE_TYPE_SHIFT)
#define HANDLE_CHECK_SHIFT 16
#define HANDLE_CHECK_FIELD 0x3FF
#define HANDLE_CHECK_CYCLE 1023 // check values are 0 to 1,022
#define HANDLE_SLOT_MASK 0xFFFF
#define HANDLE_SLOT_LIMIT 0x10000 // the largest MaxCount the slot field can address
#define HANDLE_NAME_UNITS 64      // display-name copy: 128 bytes including the terminator

inline int HandleTypeOf(int handle)
{
    return (handle >> HANDLE_TYPE_SHIFT) & HANDLE_TYPE_FIELD;
}
inline int HandleCheckOf(int handle)
{
    return (handle >> HANDLE_CHECK_SHIFT) & HANDLE_CHECK_FIELD;
}
inline int HandleSlotOf(int handle)
{
    return handle & HANDLE_SLOT_MASK;
}
inline int MakeHandleValue(int type, int check, int slot)
{
    return (check << HANDLE_CHECK_SHIFT) | (type << HANDLE_TYPE_SHIFT) | slot;
}

// ---- Handle types -----------------------------------------------------------------------------
// Types 0, 9, 11 and 20 to 31 are not used.
#define HANDLE_TYPE_GRAPH 1
#define HANDLE_TYPE_SOFT_IMAGE 2
#define HANDLE_TYPE_SOUND 3
#define HANDLE_TYPE_SOFT_SOUND 4
#define HANDLE_TYPE_MUSIC 5
#define HANDLE_TYPE_MOVIE 6
#define HANDLE_TYPE_MASK 7 // the "Mask" handle type, not a bit mask
#define HANDLE_TYPE_FONT 8
#define HANDLE_TYPE_NETWORK 10 // name and maximum count chosen by the network layer
#define HANDLE_TYPE_SHADER 12
#define HANDLE_TYPE_MODEL_BASE 13
#define HANDLE_TYPE_MODEL 14
#define HANDLE_TYPE_VERTEX_BUFFER 15
#define HANDLE_TYPE_INDEX_BUFFER 16
#define HANDLE_TYPE_FILE 17
#define HANDLE_TYPE_SHADOW_MAP 18
#define HANDLE_TYPE_SHADER_CONSTANT_BUFFER 19

#define HANDLE_MAX_GRAPH 32768
#define HANDLE_MAX_SOFT_IMAGE 8192
#define HANDLE_MAX_SOUND 32768
#define HANDLE_MAX_SOFT_SOUND 8192
#define HANDLE_MAX_MUSIC 256
#define HANDLE_MAX_MOVIE 100
#define HANDLE_MAX_MASK 512
#define HANDLE_MAX_FONT 40
#define HANDLE_MAX_SHADER 4096
#define HANDLE_MAX_MODEL_BASE 32768
#define HANDLE_MAX_MODEL 32768
#define HANDLE_MAX_VERTEX_BUFFER 16384
#define HANDLE_MAX_INDEX_BUFFER 16384
#define HANDLE_MAX_FILE 32768
#define HANDLE_MAX_SHADOW_MAP 8192
#define HANDLE_MAX_SHADER_CONSTANT_BUFFER 8192

// The display name and maximum count of each standard type.
struct HANDLE_TYPE_INFO
{
    int Type;
    const char16_t* Name;
    int MaxCount;
};
extern const HANDLE_TYPE_INFO g_HandleTypeInfo[];
extern const int g_HandleTypeInfoCount;
const HANDLE_TYPE_INFO* FindHandleTypeInfo(int type); // null for the unused types and type 10

// ---- Records ----------------------------------------------------------------------------------
// A node of a doubly linked list. A list is a pair of sentinels (head, tail) whose Handle is -1
// and Data null; nodes go in right after the head.
struct HANDLE_LIST
{
    int Handle;
    void* Data;
    HANDLE_LIST* Prev;
    HANDLE_LIST* Next;
};

struct HANDLE_HEADER
{
    int CheckValue;
    int Handle;
    int RecordSize;
    int* LostFlag;          // set to -1 when the handle is deleted; null: none
    int AsyncCount;         // operations pending; the data is unusable while not 0
    int AsyncRequestSerial; // proves that a request number still means this handle's request
    int AsyncRequest;       // number of the queued request that fills the handle, -1 when none
    int DeleteRequested;    // 1: delete as soon as AsyncCount drops to 0
    HANDLE_LIST Node;       // in the type's live list
};

typedef void (*HANDLE_CREATE_CALLBACK)(HANDLE_HEADER* record);
typedef int (*HANDLE_DELETE_CALLBACK)(HANDLE_HEADER* record); // 1 refuses the deletion
typedef int (*HANDLE_KEEP_PREDICATE)(HANDLE_HEADER* record);  // non-zero keeps the handle

struct HANDLE_TYPE
{
    int SetUp;
    HANDLE_HEADER** Slots; // MaxCount entries, null for free slots
    HANDLE_LIST ListHead;
    HANDLE_LIST ListTail;
    int TypeBits;
    int RecordSize;
    int MaxCount;
    int Count;
    int LowestSlot;
    int HighestSlot;
    int CheckCounter; // survives unregistering, so handles of an earlier registration stay stale
    LIB_CRITICAL_SECTION Lock;
    HANDLE_CREATE_CALLBACK CreateCallback;
    HANDLE_DELETE_CALLBACK DeleteCallback;
    const char16_t* Name;
    char16_t WideName[HANDLE_NAME_UNITS];
};

// The loader's side of the hand-over. Entries left null get the defaults: Cancel answers -2
// (not cancelled, so the handle manager waits for the count) and ProcessMainThreadRequests does
// nothing.
struct HANDLE_ASYNC_HOOKS
{
    int (*Cancel)(int handle, int request, int serial);
    void (*ProcessMainThreadRequests)();
};

struct HANDLE_STATE
{
    HANDLE_TYPE Types[HANDLE_TYPE_COUNT];
    HANDLE_ASYNC_HOOKS AsyncHooks;
};
extern HANDLE_STATE g_HandleState;

// ---- Operations -------------------------------------------------------------------------------
// 0 on success and -1 on failure unless stated. Each takes the type's critical section.

// maxCount 1 to 65,536; recordSize at least sizeof(HANDLE_HEADER). -1 when the type is already
// set up or the slot array cannot be allocated.
int RegisterHandleType(int type, int recordSize, int maxCount, HANDLE_CREATE_CALLBACK createCallback,
                       HANDLE_DELETE_CALLBACK deleteCallback, const char16_t* name);
// The same with the display name and maximum count of g_HandleTypeInfo.
int RegisterStandardHandleType(int type, int recordSize, HANDLE_CREATE_CALLBACK createCallback,
                               HANDLE_DELETE_CALLBACK deleteCallback);
// Deletes every handle of the type (waiting for pending loads), frees the records whose delete
// callback refused, and clears the type except its check-value counter. -1 when not set up.
int UnregisterHandleType(int type);

// requestedHandle -1 for a new handle; otherwise a handle of this type whose slot is below
// MaxCount: when that slot is free the handle is re-created under the same value, else a fresh
// handle is made. Returns the handle or -1.
int AddHandle(int type, int async, int requestedHandle);
// 0 also when the delete callback refused (the handle stays) and when the handle was deleted by
// someone else while this call waited for its load.
int DeleteHandle(int handle);
// Deletes every live handle of the type that keep (when given) does not keep. Each handle is
// tried once: a refusing delete callback leaves its handle and the walk goes on.
int DeleteAllHandles(int type, HANDLE_KEEP_PREDICATE keep);
// Deletes now when nothing is pending; else marks the handle to be deleted when AsyncCount
// drops to 0.
int RequestHandleDelete(int handle);

int IsHandleAsyncLoading(int handle); // 1 loading, 0 not, -1 invalid handle
// AsyncCount + 1; request >= 0 is recorded as the handle's request. Returns the request serial
// (>= 0), or -1 for an invalid handle.
int IncHandleAsyncCount(int handle, int request);
// Records request without touching AsyncCount: the count already held (the creation hold)
// passes to the request. Returns the serial, or -1 for an invalid handle or one with AsyncCount
// 0 (its load has already finished).
int SetHandleAsyncRequest(int handle, int request);
// AsyncCount - 1 (never below 0: -1 then); at 0 the recorded request is cleared and a requested
// delete is carried out.
int DecHandleAsyncCount(int handle);
// Returns 0 once AsyncCount is 0, -1 when the handle is (or becomes) invalid.
int WaitHandleAsyncLoad(int handle);

int SetHandleLostFlag(int handle, int* lostFlag); // no lock
// Reallocates the record keeping its slot and list links; 0 when the size is unchanged. The
// caller must own the record: pointers to the old record are invalid afterwards.
int ResizeHandleRecord(int handle, int newSize);

// The shared list operations (also used for lists that are not handle lists).
void HandleListInit(HANDLE_LIST* head, HANDLE_LIST* tail);
void HandleListAdd(HANDLE_LIST* head, HANDLE_LIST* node, int handle, void* data);
void HandleListRemove(HANDLE_LIST* node); // no-op for a node that is not linked

// Null entries restore the defaults; null hooks restores both.
void SetHandleAsyncHooks(const HANDLE_ASYNC_HOOKS* hooks);

// Queries.
int IsAnyHandleTypeRegistered(); // 1 or 0
int GetHandleCount(int type);    // live handles, -1 when the type is not set up

// ---- Validity test ----------------------------------------------------------------------------
// Done by the owners without the lock: the type is set up, the handle is not negative, its type
// bits are the table's, its slot is below MaxCount, the slot holds a record and the record's
// check value is the handle's.
inline HANDLE_TYPE* GetHandleType(int type)
{
    if (type <= 0 || type >= HANDLE_TYPE_COUNT)
        return nullptr;
    return &g_HandleState.Types[type];
}

inline HANDLE_HEADER* HandleFindRecord(int type, int handle)
{
    HANDLE_TYPE* table = GetHandleType(type);
    if (table == nullptr || table->SetUp == 0 || handle < 0)
        return nullptr;
    if ((handle & HANDLE_TYPE_BITS_MASK) != table->TypeBits)
        return nullptr;
    const int slot = HandleSlotOf(handle);
    if (slot >= table->MaxCount || table->Slots == nullptr)
        return nullptr;
    HANDLE_HEADER* record =
        std::atomic_ref<HANDLE_HEADER*>(table->Slots[slot]).load(std::memory_order_acquire);
    if (record == nullptr || record->CheckValue != HandleCheckOf(handle))
        return nullptr;
    return record;
}

inline int HandleAsyncCountOf(const HANDLE_HEADER* record)
{
    return std::atomic_ref<int>(const_cast<HANDLE_HEADER*>(record)->AsyncCount)
        .load(std::memory_order_acquire);
}

template <typename T> inline T* HandleGet(int type, int handle)
{
    return reinterpret_cast<T*>(HandleFindRecord(type, handle));
}

// Also refuses a handle whose data is still being loaded.
template <typename T> inline T* HandleGetReady(int type, int handle)
{
    HANDLE_HEADER* record = HandleFindRecord(type, handle);
    if (record == nullptr || HandleAsyncCountOf(record) != 0)
        return nullptr;
    return reinterpret_cast<T*>(record);
}

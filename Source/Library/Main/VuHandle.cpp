// VuHandle.cpp - the handle manager: per-type tables of handle records, the live lists, handle
// creation and deletion, and the hand-over of loading handles to the background loader.
//
// Each type has its own critical section; nothing waits for a loading thread while holding it.

#include "VuHandle.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <climits>
#include <cstring>
#include <optional>

// ---- Globals ----------------------------------------------------------------------------------

namespace
{
// An answer of -2 matches neither the 0 nor the -1 branch of SettleAsyncLocked, so the count and
// the recorded request stay as they are and the deletion simply waits for DecHandleAsyncCount.
int DefaultCancel(int, int, int)
{
    return -2;
}

void DefaultProcessMainThreadRequests() {}
} // namespace

// The hooks are never null: the defaults stand in until the loader installs its own.
HANDLE_STATE g_HandleState = {{}, {DefaultCancel, DefaultProcessMainThreadRequests}};

// Rows are found by their Type field, so their order is free. Type 10 has no row, which makes
// RegisterStandardHandleType answer -1 for it; it has to go through RegisterHandleType with its
// own name and maximum.
const HANDLE_TYPE_INFO g_HandleTypeInfo[] = {
    {HANDLE_TYPE_GRAPH, u"Graph", HANDLE_MAX_GRAPH},
    {HANDLE_TYPE_SOFT_IMAGE, u"SoftImage", HANDLE_MAX_SOFT_IMAGE},
    {HANDLE_TYPE_SOUND, u"Sound", HANDLE_MAX_SOUND},
    {HANDLE_TYPE_SOFT_SOUND, u"SoftSound", HANDLE_MAX_SOFT_SOUND},
    {HANDLE_TYPE_MUSIC, u"Music", HANDLE_MAX_MUSIC},
    {HANDLE_TYPE_MOVIE, u"Movie", HANDLE_MAX_MOVIE},
    {HANDLE_TYPE_MASK, u"Mask", HANDLE_MAX_MASK},
    {HANDLE_TYPE_FONT, u"Font", HANDLE_MAX_FONT},
    {HANDLE_TYPE_SHADER, u"Shader", HANDLE_MAX_SHADER},
    {HANDLE_TYPE_MODEL_BASE, u"ModelBase", HANDLE_MAX_MODEL_BASE},
    {HANDLE_TYPE_MODEL, u"Model", HANDLE_MAX_MODEL},
    {HANDLE_TYPE_VERTEX_BUFFER, u"VertexBuffer", HANDLE_MAX_VERTEX_BUFFER},
    {HANDLE_TYPE_INDEX_BUFFER, u"IndexBuffer", HANDLE_MAX_INDEX_BUFFER},
    {HANDLE_TYPE_FILE, u"File", HANDLE_MAX_FILE},
    {HANDLE_TYPE_SHADOW_MAP, u"ShadowMap", HANDLE_MAX_SHADOW_MAP},
    {HANDLE_TYPE_SHADER_CONSTANT_BUFFER, u"ShaderConstantBuffer", HANDLE_MAX_SHADER_CONSTANT_BUFFER},
};
// The header declares the array without a bound, so its length can only be computed here, where
// the initialiser is visible.
const int g_HandleTypeInfoCount = static_cast<int>(sizeof(g_HandleTypeInfo) / sizeof(g_HandleTypeInfo[0]));

namespace
{
// Request serials are unique across the process, so a serial kept by the loader can never be
// confused with one given to a later request or a later record under the same handle value.
std::atomic<unsigned> NextRequestSerial{1};

int NewRequestSerial()
{
    // The mask clears the sign bit, so a serial is never negative and cannot be mistaken for the
    // -1 that IncHandleAsyncCount and SetHandleAsyncRequest return on failure.
    return static_cast<int>(NextRequestSerial.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu);
}

const HANDLE_ASYNC_HOOKS& Hooks()
{
    return g_HandleState.AsyncHooks;
}

// The type's critical section, which can be left and entered again while waiting.
class TypeLock
{
public:
    TypeLock(HANDLE_TYPE* table, int line) : Table(table) { Enter(line); }
    ~TypeLock()
    {
        // AddHandle leaves the lock early on its error paths, so the destructor must not leave it
        // a second time.
        if (Held)
            CriticalSectionLeave(&Table->Lock);
    }
    TypeLock(const TypeLock&) = delete;
    TypeLock& operator=(const TypeLock&) = delete;
    void Enter(int line)
    {
        CriticalSectionEnter(&Table->Lock, __FILE__, line);
        Held = true;
    }
    // Once the lock is left, another thread may delete or resize any record. A record pointer
    // obtained before this call has to be looked up again by handle after Enter.
    void Leave()
    {
        CriticalSectionLeave(&Table->Lock);
        Held = false;
    }

private:
    HANDLE_TYPE* Table;
    bool Held = false;
};

// SetUp is read here without the lock, so the answer can be out of date by the time the caller has
// entered it. FindLocked and DeleteAllHandles therefore test SetUp again under the lock.
HANDLE_TYPE* SetUpTable(int type)
{
    HANDLE_TYPE* table = GetHandleType(type);
    return table != nullptr && table->SetUp ? table : nullptr;
}

HANDLE_TYPE* TableOfHandle(int handle)
{
    // Negative values are turned away before decoding: the type field of -1 would read as 31,
    // which is inside the table range.
    return handle < 0 ? nullptr : SetUpTable(HandleTypeOf(handle));
}

void StoreSlot(HANDLE_TYPE* table, int slot, HANDLE_HEADER* record)
{
    // The release store pairs with the acquire load in HandleFindRecord, which owners call without
    // the lock. A reader that sees the pointer also sees the header fields written before it, so
    // the header must be complete before this is called.
    std::atomic_ref<HANDLE_HEADER*>(table->Slots[slot]).store(record, std::memory_order_release);
}

void StoreAsyncCount(HANDLE_HEADER* record, int count)
{
    // Pairs with the acquire load in HandleAsyncCountOf: a thread that reads 0 here also sees what
    // the loading thread wrote to the record before it dropped its count.
    std::atomic_ref<int>(record->AsyncCount).store(count, std::memory_order_release);
}

// The internal code set is UTF-16: a bounded copy that does not split a surrogate pair.
void CopyDisplayName(char16_t* destination, const char16_t* name)
{
    int length = 0;
    if (name != nullptr)
    {
        while (length < HANDLE_NAME_UNITS - 1 && name[length] != 0)
            length++;
        // Only a name that was really cut can end in half a pair. With 64 units, a longer name
        // whose unit 62 is a high surrogate is shortened from 63 to 62 units, and the terminator
        // goes to index 62.
        if (length == HANDLE_NAME_UNITS - 1 && name[length] != 0 && name[length - 1] >= 0xD800 &&
            name[length - 1] <= 0xDBFF)
            length--;
        std::memcpy(destination, name, static_cast<size_t>(length) * sizeof(char16_t));
    }
    destination[length] = 0;
}

// Tries the cheap choices first: the requested slot, then just above the used range, then just
// below it. The scan for a hole runs only when the range spans the whole table: with MaxCount 4
// and slots 0, 1 and 3 in use, it returns 2. The caller has already checked that requestedSlot is
// below MaxCount and that the table is not full.
int ChooseSlot(const HANDLE_TYPE* table, int requestedSlot)
{
    if (requestedSlot >= 0 && table->Slots[requestedSlot] == nullptr)
        return requestedSlot;
    // An empty table keeps both bounds at 0, which would otherwise look like slot 0 being in use
    // and give slot 1.
    if (table->Count == 0)
        return 0;
    if (table->HighestSlot + 1 < table->MaxCount)
        return table->HighestSlot + 1;
    if (table->LowestSlot > 0)
        return table->LowestSlot - 1;
    for (int slot = 0; slot < table->MaxCount; slot++)
        if (table->Slots[slot] == nullptr)
            return slot;
    return -1;
}

// Takes the record out of the table and frees it, without asking the delete callback.
void ReleaseRecordLocked(HANDLE_TYPE* table, HANDLE_HEADER* record)
{
    // The slot is read from the record now because the record is freed before the bounds are
    // adjusted.
    const int slot = HandleSlotOf(record->Handle);
    if (record->LostFlag != nullptr)
        *record->LostFlag = -1;
    HandleListRemove(&record->Node);
    // The slot is emptied before the memory is freed, so a lookup that starts afterwards finds
    // null and not a freed record.
    StoreSlot(table, slot, nullptr);
    VU_FREE(record);

    table->Count--;
    if (table->Count == 0)
    {
        table->LowestSlot = 0;
        table->HighestSlot = 0;
    }
    else if (slot == table->HighestSlot)
    {
        // Count is still above 0, so a live slot exists below and the loop stops at it. With slots
        // 2, 5 and 9 live, deleting 9 steps down through 8, 7 and 6 to 5.
        int next = slot - 1;
        while (next > 0 && table->Slots[next] == nullptr)
            next--;
        table->HighestSlot = next;
    }
    else if (slot == table->LowestSlot)
    {
        // The mirror case: with slots 2, 5 and 9 live, deleting 2 moves the lower bound up to 5.
        // Deleting 5 would change neither bound.
        int next = slot + 1;
        while (next < table->HighestSlot && table->Slots[next] == nullptr)
            next++;
        table->LowestSlot = next;
    }
}

// 0 deleted, 1 refused by the delete callback.
int DeleteRecordLocked(HANDLE_TYPE* table, HANDLE_HEADER* record)
{
    // The callback runs with the type's lock held and the record still in its slot and list. Any
    // answer other than 1 lets the deletion go on.
    if (table->DeleteCallback != nullptr && table->DeleteCallback(record) == 1)
        return 1;
    ReleaseRecordLocked(table, record);
    return 0;
}

HANDLE_HEADER* FindLocked(HANDLE_TYPE* table, int handle)
{
    // HandleFindRecord tests SetUp, type bits, slot and check value. Callers repeat this lookup by
    // value after each wait, since the record pointer they held may no longer be the handle's.
    HANDLE_HEADER* record = HandleFindRecord(HandleTypeOf(handle), handle);
    return record != nullptr && record->Handle == handle && table->SetUp ? record : nullptr;
}

// A live handle's record with its type's lock held for as long as this lives. Record is null
// when the handle names no set-up type or no live record; the lock is then held only if the
// type was found.
class LockedRecord
{
public:
    LockedRecord(int handle, int line) : Table(TableOfHandle(handle))
    {
        if (Table == nullptr)
            return;
        Lock.emplace(Table, line);
        Record = FindLocked(Table, handle);
    }

    HANDLE_TYPE* const Table;
    // Stays empty when no set-up type was found, as there is then no critical section to enter.
    // DeleteHandle lends it to SettleAsyncLocked, which leaves and re-enters it.
    std::optional<TypeLock> Lock;
    HANDLE_HEADER* Record = nullptr;
};

// Brings the handle's AsyncCount to 0: a queued request is cancelled (once per recorded
// request), a running one is waited for with the lock released while the loader's main-thread
// requests are served. Entered and left with the lock held. 0 when the handle is still there
// with nothing pending, -1 when it went away meanwhile.
int SettleAsyncLocked(HANDLE_TYPE* table, int handle, TypeLock& lock)
{
    // Together these remember the last request a cancel was tried for. If serial 12 was answered
    // with -2, later passes only wait; if serial 13 is recorded meanwhile, it gets a cancel
    // attempt of its own.
    bool triedCancel = false;
    int triedSerial = 0;
    for (;;)
    {
        HANDLE_HEADER* record = FindLocked(table, handle);
        if (record == nullptr)
            return -1;
        if (HandleAsyncCountOf(record) == 0)
            return 0;

        if (record->AsyncRequest >= 0 && !(triedCancel && triedSerial == record->AsyncRequestSerial))
        {
            // Copied because the record may be freed or moved once the lock is left.
            const int request = record->AsyncRequest;
            const int serial = record->AsyncRequestSerial;
            triedCancel = true;
            triedSerial = serial;
            // The loader may call SetHandleAsyncRequest while holding its own lock, which then
            // takes this one. Calling Cancel with the type's lock held would take the two in the
            // opposite order and could deadlock.
            lock.Leave();
            const int result = Hooks().Cancel(handle, request, serial);
            lock.Enter(__LINE__);
            record = FindLocked(table, handle);
            if (record == nullptr)
                return -1;
            // Another request may have been recorded while the lock was free. Its number must then
            // stay, or it could no longer be cancelled.
            const bool stillRecorded =
                record->AsyncRequest == request && record->AsyncRequestSerial == serial;
            if (result == 0)
            {
                // The request was removed before it ran, so its own decrement will never come.
                const int count = HandleAsyncCountOf(record);
                // Only the cancelled request's own count is dropped. Other operations on the
                // handle keep theirs, so a count of 2 becomes 1 and the loop goes on waiting.
                if (count > 0)
                    StoreAsyncCount(record, count - 1);
                if (stillRecorded)
                    record->AsyncRequest = -1;
            }
            else if (result == -1 && stillRecorded)
            {
                // No longer queued: it has finished, and its decrement takes care of the count.
                record->AsyncRequest = -1;
            }
            // Starts again from the lookup. A count that has reached 0 ends the loop there; after
            // -2 the serial is marked as tried, so the next pass goes to the wait below.
            continue;
        }

        // The lock has to be free here, because DecHandleAsyncCount needs it to bring the count
        // down. The main-thread requests are served because a load may depend on them to finish.
        lock.Leave();
        Hooks().ProcessMainThreadRequests();
        LibSleep(0);
        lock.Enter(__LINE__);
    }
}
} // namespace

// ---- Types ------------------------------------------------------------------------------------

const HANDLE_TYPE_INFO* FindHandleTypeInfo(int type)
{
    for (int i = 0; i < g_HandleTypeInfoCount; i++)
        if (g_HandleTypeInfo[i].Type == type)
            return &g_HandleTypeInfo[i];
    return nullptr;
}

int RegisterHandleType(int type, int recordSize, int maxCount, HANDLE_CREATE_CALLBACK createCallback,
                       HANDLE_DELETE_CALLBACK deleteCallback, const char16_t* name)
{
    HANDLE_TYPE* table = GetHandleType(type);
    if (table == nullptr || table->SetUp)
        return -1;
    // A record must at least hold the common header, and a slot number must fit the 16-bit slot
    // field, hence at most 65,536 slots.
    if (recordSize < static_cast<int>(sizeof(HANDLE_HEADER)) || maxCount < 1 || maxCount > HANDLE_SLOT_LIMIT)
        return -1;

    // The reset below would clear the counter, and check values would start again at 1. Handles
    // left from an earlier registration could then match new records.
    const int checkCounter = table->CheckCounter;
    *table = HANDLE_TYPE{};
    table->CheckCounter = checkCounter;
    table->RecordSize = recordSize;
    table->Name = name;
    table->TypeBits = type << HANDLE_TYPE_SHIFT;
    table->MaxCount = maxCount;
    table->CreateCallback = createCallback;
    table->DeleteCallback = deleteCallback;
    CopyDisplayName(table->WideName, name);

    table->Slots =
        static_cast<HANDLE_HEADER**>(VU_CALLOC(static_cast<size_t>(maxCount) * sizeof(HANDLE_HEADER*)));
    // SetUp is still 0 at this point, so the type stays unregistered and a later registration can
    // be tried.
    if (table->Slots == nullptr)
        return -1;

    HandleListInit(&table->ListHead, &table->ListTail);
    CriticalSectionInit(&table->Lock);
    // Set last, because SetUpTable and HandleFindRecord take it as the sign that the slots, the
    // list and the lock can be used.
    table->SetUp = 1;
    return 0;
}

int RegisterStandardHandleType(int type, int recordSize, HANDLE_CREATE_CALLBACK createCallback,
                               HANDLE_DELETE_CALLBACK deleteCallback)
{
    const HANDLE_TYPE_INFO* info = FindHandleTypeInfo(type);
    if (info == nullptr)
        return -1;
    return RegisterHandleType(type, recordSize, info->MaxCount, createCallback, deleteCallback, info->Name);
}

int UnregisterHandleType(int type)
{
    HANDLE_TYPE* table = SetUpTable(type);
    if (table == nullptr)
        return -1;

    // Called without the lock, since it takes the lock itself and has to release it while it waits
    // for pending loads.
    DeleteAllHandles(type, nullptr);
    {
        TypeLock lock(table, __LINE__);
        // Records whose delete callback refused cannot outlive their table.
        for (int slot = 0; slot < table->MaxCount && table->Count > 0; slot++)
            if (table->Slots[slot] != nullptr)
                ReleaseRecordLocked(table, table->Slots[slot]);
        table->SetUp = 0;
        VU_FREE(table->Slots);
        table->Slots = nullptr;
    }
    // The block above must have ended first: its TypeLock leaves this critical section when it is
    // destroyed.
    CriticalSectionDelete(&table->Lock);

    const int checkCounter = table->CheckCounter;
    *table = HANDLE_TYPE{};
    table->CheckCounter = checkCounter;
    return 0;
}

// ---- Handles ----------------------------------------------------------------------------------

int AddHandle(int type, int async, int requestedHandle)
{
    HANDLE_TYPE* table = SetUpTable(type);
    if (table == nullptr)
        return -1;

    int requestedSlot = -1;
    int requestedCheck = 0;
    if (requestedHandle != -1)
    {
        // The type bits must match this table. Since -1 means no request, any other negative value
        // is an error and not a request for a fresh handle.
        if (requestedHandle < 0 || (requestedHandle & HANDLE_TYPE_BITS_MASK) != table->TypeBits)
            return -1;
        requestedSlot = HandleSlotOf(requestedHandle);
        requestedCheck = HandleCheckOf(requestedHandle);
        // The 10-bit field can hold 1,023, but the counter never issues it, so no handle made here
        // carries it.
        if (requestedSlot >= table->MaxCount || requestedCheck >= HANDLE_CHECK_CYCLE)
            return -1;
    }

    TypeLock lock(table, __LINE__);
    if (table->Count >= table->MaxCount)
    {
        // The name is copied to the stack so that the message can be written after the lock is
        // left, without reading the table any more.
        char16_t name[HANDLE_NAME_UNITS];
        std::memcpy(name, table->WideName, sizeof(name));
        const int maxCount = table->MaxCount;
        lock.Leave();
        return LogWriteFormat(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", name,
                              maxCount);
    }

    const int slot = ChooseSlot(table, requestedSlot);
    HANDLE_HEADER* record = slot < 0 ? nullptr : static_cast<HANDLE_HEADER*>(VU_CALLOC(table->RecordSize));
    if (record == nullptr)
    {
        char16_t name[HANDLE_NAME_UNITS];
        std::memcpy(name, table->WideName, sizeof(name));
        lock.Leave();
        return LogWriteFormat(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", name);
    }

    // A requested value is only reused in its own slot: its check value elsewhere could bring a
    // stale handle of that slot back to life.
    int check;
    if (slot == requestedSlot)
    {
        check = requestedCheck;
    }
    else
    {
        // The counter moves before use, so the first fresh handle gets 1. After 1,022 it reaches
        // 1,023 and is put back to 0.
        table->CheckCounter++;
        if (table->CheckCounter >= HANDLE_CHECK_CYCLE)
            table->CheckCounter = 0;
        check = table->CheckCounter;
    }

    // For type 1, check value 1 and slot 0 this gives 0x04010000, which is 67,174,400.
    const int handle = MakeHandleValue(type, check, slot);
    record->CheckValue = check;
    record->Handle = handle;
    record->RecordSize = table->RecordSize;
    record->AsyncCount = async ? 1 : 0;
    record->AsyncRequest = -1;
    // A serial is given even though no request is recorded yet, so IncHandleAsyncCount has a valid
    // one to return when it is called with a negative request.
    record->AsyncRequestSerial = NewRequestSerial();
    record->DeleteRequested = 0;

    // The bounds of an empty table are both 0 and mean nothing. Merely widening them for a first
    // handle in slot 5 would leave LowestSlot at 0, where no record is.
    if (table->Count == 0)
    {
        table->LowestSlot = slot;
        table->HighestSlot = slot;
    }
    else
    {
        if (slot < table->LowestSlot)
            table->LowestSlot = slot;
        if (slot > table->HighestSlot)
            table->HighestSlot = slot;
    }
    table->Count++;
    HandleListAdd(&table->ListHead, &record->Node, handle, record);
    // Comes after the header has been filled in, because owners can find the record without the
    // lock from here on.
    StoreSlot(table, slot, record);

    // Runs under the type's lock, with the handle already in the table and in the live list.
    if (table->CreateCallback != nullptr)
        table->CreateCallback(record);
    return handle;
}

int DeleteHandle(int handle)
{
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    if (record == nullptr)
        return -1;

    // With nothing pending, the lock is held without a break from the lookup to the deletion, so
    // the first record pointer stays good.
    if (HandleAsyncCountOf(record) != 0)
    {
        // The lock was released while waiting: the handle may have been deleted, or its record
        // moved, so it is looked up again.
        if (SettleAsyncLocked(held.Table, handle, *held.Lock) != 0)
            return 0;
        record = FindLocked(held.Table, handle);
        if (record == nullptr)
            return 0;
    }
    DeleteRecordLocked(held.Table, record);
    return 0;
}

int DeleteAllHandles(int type, HANDLE_KEEP_PREDICATE keep)
{
    HANDLE_TYPE* table = SetUpTable(type);
    if (table == nullptr)
        return -1;

    // The walk only moves forwards, so a handle whose deletion is refused is passed over and the
    // call ends even when every callback refuses.
    int nextSlot = 0;
    for (;;)
    {
        int handle = -1;
        {
            // Held only to pick the next handle. DeleteHandle takes the lock itself and may have
            // to wait for a load, so the lock is released before that call.
            TypeLock lock(table, __LINE__);
            if (!table->SetUp || table->Count == 0)
                break;
            // Deletions move LowestSlot upwards, so the walk resumes at whichever is higher.
            // Starting at nextSlot also means that handles created behind the walk are not
            // visited.
            int slot = nextSlot > table->LowestSlot ? nextSlot : table->LowestSlot;
            for (; slot <= table->HighestSlot && slot < table->MaxCount; slot++)
            {
                HANDLE_HEADER* record = table->Slots[slot];
                if (record != nullptr && (keep == nullptr || keep(record) == 0))
                {
                    handle = record->Handle;
                    break;
                }
            }
            nextSlot = slot + 1;
        }
        if (handle == -1)
            break;
        DeleteHandle(handle);
    }
    return 0;
}

int RequestHandleDelete(int handle)
{
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    if (record == nullptr)
        return -1;
    // Never waits, which lets a loading thread call it for its own handle. DeleteHandle there
    // would wait for a count that only the same thread can drop; here the mark is acted on by its
    // later DecHandleAsyncCount.
    if (HandleAsyncCountOf(record) == 0)
        DeleteRecordLocked(held.Table, record);
    else
        record->DeleteRequested = 1;
    return 0;
}

// ---- Asynchronous state -----------------------------------------------------------------------

int IsHandleAsyncLoading(int handle)
{
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    if (record == nullptr)
        return -1;
    return HandleAsyncCountOf(record) != 0 ? 1 : 0;
}

int IncHandleAsyncCount(int handle, int request)
{
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    if (record == nullptr)
        return -1;
    const int count = HandleAsyncCountOf(record);
    // Adding 1 to INT_MAX would overflow a signed int, so the call fails and leaves the count
    // alone.
    if (count == INT_MAX)
        return -1;
    StoreAsyncCount(record, count + 1);
    // A negative request only adds a count. The request recorded earlier and its serial stay, and
    // that serial is returned.
    if (request >= 0)
    {
        record->AsyncRequest = request;
        record->AsyncRequestSerial = NewRequestSerial();
    }
    return record->AsyncRequestSerial;
}

int SetHandleAsyncRequest(int handle, int request)
{
    if (request < 0)
        return -1;
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    // With a count of 0 there is no hold to hand over, and recording a request would mark a
    // finished handle as having one.
    if (record == nullptr || HandleAsyncCountOf(record) == 0)
        return -1;
    record->AsyncRequest = request;
    // A new serial is drawn even if the request number was used before, so a cancel still carrying
    // the old serial does not match the new request.
    record->AsyncRequestSerial = NewRequestSerial();
    return record->AsyncRequestSerial;
}

int DecHandleAsyncCount(int handle)
{
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    if (record == nullptr)
        return -1;
    const int count = HandleAsyncCountOf(record);
    if (count <= 0)
        return -1;
    StoreAsyncCount(record, count - 1);
    // A count of 1 before the decrement means this was the last operation. Earlier decrements,
    // such as 2 to 1, leave the request and any delete mark in place.
    if (count == 1)
    {
        record->AsyncRequest = -1;
        if (record->DeleteRequested)
        {
            // Cleared before the attempt: if the delete callback refuses, the handle lives on and
            // the end of a later load does not try the deletion again.
            record->DeleteRequested = 0;
            DeleteRecordLocked(held.Table, record);
        }
    }
    return 0;
}

// Waits like SettleAsyncLocked but never cancels, so the load runs to its end. The record is
// looked up on each pass because the handle may be deleted while the lock is free.
int WaitHandleAsyncLoad(int handle)
{
    HANDLE_TYPE* table = TableOfHandle(handle);
    if (table == nullptr)
        return -1;
    TypeLock lock(table, __LINE__);
    for (;;)
    {
        HANDLE_HEADER* record = FindLocked(table, handle);
        if (record == nullptr)
            return -1;
        if (HandleAsyncCountOf(record) == 0)
            return 0;
        lock.Leave();
        Hooks().ProcessMainThreadRequests();
        LibSleep(0);
        lock.Enter(__LINE__);
    }
}

void SetHandleAsyncHooks(const HANDLE_ASYNC_HOOKS* hooks)
{
    HANDLE_ASYNC_HOOKS& current = g_HandleState.AsyncHooks;
    // Each entry is replaced on its own, so a table with only Cancel set still gets the default
    // for the other hook.
    current.Cancel = hooks != nullptr && hooks->Cancel != nullptr ? hooks->Cancel : DefaultCancel;
    current.ProcessMainThreadRequests = hooks != nullptr && hooks->ProcessMainThreadRequests != nullptr
                                            ? hooks->ProcessMainThreadRequests
                                            : DefaultProcessMainThreadRequests;
}

// ---- Records ----------------------------------------------------------------------------------

int SetHandleLostFlag(int handle, int* lostFlag)
{
    HANDLE_HEADER* record = handle < 0 ? nullptr : HandleFindRecord(HandleTypeOf(handle), handle);
    if (record == nullptr)
        return -1;
    // Only the pointer is kept, and ReleaseRecordLocked writes through it later. The int must
    // therefore outlive the handle, or be detached first by passing null.
    record->LostFlag = lostFlag;
    return 0;
}

int ResizeHandleRecord(int handle, int newSize)
{
    if (newSize < static_cast<int>(sizeof(HANDLE_HEADER)))
        return -1;
    LockedRecord held(handle, __LINE__);
    HANDLE_HEADER* record = held.Record;
    if (record == nullptr)
        return -1;
    const int oldSize = record->RecordSize;
    if (oldSize == newSize)
        return 0;

    auto* resized = static_cast<HANDLE_HEADER*>(VU_REALLOC(record, static_cast<size_t>(newSize)));
    // On failure the slot and the list links have not been touched, and RecordSize keeps its old
    // value.
    if (resized == nullptr)
        return -1;
    // Records are handed out zero-filled; a grown one stays that way.
    if (newSize > oldSize)
        std::memset(reinterpret_cast<char*>(resized) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
    resized->RecordSize = newSize;
    if (resized != record)
    {
        // The list node lies inside the record, so after a move the neighbours and the slot still
        // point to the old address. Both neighbours exist because a live node sits between the two
        // sentinels.
        resized->Node.Data = resized;
        resized->Node.Prev->Next = &resized->Node;
        resized->Node.Next->Prev = &resized->Node;
        StoreSlot(held.Table, HandleSlotOf(handle), resized);
    }
    return 0;
}

// ---- Lists ------------------------------------------------------------------------------------

void HandleListInit(HANDLE_LIST* head, HANDLE_LIST* tail)
{
    // The sentinels give each linked node a neighbour on both sides, so adding and removing need
    // no special case for an empty list or its ends.
    head->Handle = -1;
    head->Data = nullptr;
    head->Prev = nullptr;
    head->Next = tail;
    tail->Handle = -1;
    tail->Data = nullptr;
    tail->Prev = head;
    tail->Next = nullptr;
}

void HandleListAdd(HANDLE_LIST* head, HANDLE_LIST* node, int handle, void* data)
{
    node->Handle = handle;
    node->Data = data;
    node->Prev = head;
    node->Next = head->Next;
    // Must come before head->Next is overwritten, as this is how the old first node is reached.
    // The newest node ends up first in the list.
    head->Next->Prev = node;
    head->Next = node;
}

void HandleListRemove(HANDLE_LIST* node)
{
    // Clearing both links below is what makes a second removal harmless. A sentinel always has one
    // null link, so it cannot be removed either.
    if (node->Prev == nullptr || node->Next == nullptr)
        return;
    node->Prev->Next = node->Next;
    node->Next->Prev = node->Prev;
    node->Prev = nullptr;
    node->Next = nullptr;
}

// ---- Queries ----------------------------------------------------------------------------------

int IsAnyHandleTypeRegistered()
{
    for (const HANDLE_TYPE& table : g_HandleState.Types)
        if (table.SetUp)
            return 1;
    return 0;
}

int GetHandleCount(int type)
{
    HANDLE_TYPE* table = SetUpTable(type);
    if (table == nullptr)
        return -1;
    TypeLock lock(table, __LINE__);
    // Handles that are still loading are counted too, since AddHandle raises Count at creation.
    return table->Count;
}

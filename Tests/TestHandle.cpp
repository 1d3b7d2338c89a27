// TestHandle.cpp - handle encoding, slot and check-value choice, stale handles, delete callbacks,
// record resizing and the hand-over of loading handles to another thread.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Type numbers the library leaves unused, so the tests own them.
constexpr int TEST_TYPE = 25;
// The second type serves for handles foreign to TEST_TYPE and, while unregistered, for calls on a
// type that has no table.
constexpr int OTHER_TYPE = 26;

// The header must stay the first member, because the callbacks cast a HANDLE_HEADER pointer
// straight to this record.
struct TEST_RECORD
{
    HANDLE_HEADER Header;
    int Value;
};

// Delete callback state: a handle whose Value is REFUSE_VALUE is kept alive.
constexpr int REFUSE_VALUE = 1;
// Atomic because a deletion, and with it the callback, can run on the worker thread when that
// thread drops the last pending count.
std::atomic<int> g_DeleteCalls{0};
// Makes the callback refuse whatever the record's Value is.
std::atomic<int> g_RefuseAll{0};
int g_DeleteNeighbour = -1; // when set, the first deletion also deletes this handle
// The pending count the callback saw last; the test that reads it first sets -1, which no callback
// run at count zero would leave.
std::atomic<int> g_AsyncCountAtDelete{-1};

// Returns non-zero to keep the handle. The call is counted before the decision, so refused
// attempts show up in g_DeleteCalls too.
int CountingDelete(HANDLE_HEADER* header)
{
    auto* record = reinterpret_cast<TEST_RECORD*>(header);
    g_DeleteCalls++;
    g_AsyncCountAtDelete = header->AsyncCount;
    if (g_RefuseAll || record->Value == REFUSE_VALUE)
        return 1;
    if (g_DeleteNeighbour != -1)
    {
        int neighbour = g_DeleteNeighbour;
        // Cleared before the nested DeleteHandle, because that call enters this callback again and
        // would otherwise try to delete the same neighbour a second time.
        g_DeleteNeighbour = -1;
        DeleteHandle(neighbour);
    }
    return 0;
}

// Predicate for DeleteAllHandles: non-zero means that the handle stays.
int KeepEven(HANDLE_HEADER* header)
{
    return reinterpret_cast<TEST_RECORD*>(header)->Value % 2 == 0;
}

// The tests' probe for validity: it gives nullptr for a stale or foreign handle, but still finds a
// record whose load is pending, unlike HandleGetReady.
TEST_RECORD* Record(int handle)
{
    return HandleGet<TEST_RECORD>(TEST_TYPE, handle);
}

// Handle tables, hooks and callback state are global, so this fixture resets them around each
// test. It registers no type itself: a test calls Register with the slot limit it needs before it
// calls Add.
class HandleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_DeleteCalls = 0;
        g_RefuseAll = 0;
        g_DeleteNeighbour = -1;
        SetHandleAsyncHooks(nullptr);
    }
    void TearDown() override
    {
        g_RefuseAll = 0;
        // The results are ignored on purpose, since unregistering a type the test never registered
        // answers -1.
        UnregisterHandleType(TEST_TYPE);
        UnregisterHandleType(OTHER_TYPE);
        SetHandleAsyncHooks(nullptr);
        // A type left registered would make the next test's registration fail, so a leak is
        // reported here, where it arises.
        EXPECT_EQ(IsAnyHandleTypeRegistered(), 0);
    }
    void Register(int maxCount, int size = sizeof(TEST_RECORD))
    {
        ASSERT_EQ(RegisterHandleType(TEST_TYPE, size, maxCount, nullptr, CountingDelete, u"Test"), 0);
    }
    int Add(int value = 0)
    {
        // The 0 means that no load is pending and the -1 that no particular handle value is
        // requested.
        int handle = AddHandle(TEST_TYPE, 0, -1);
        // After a failed add there is no record to write to, so the error code goes back
        // untouched.
        if (handle >= 0)
            Record(handle)->Value = value;
        return handle;
    }
};

// ---- Encoding and registration ----------------------------------------------------------------

TEST(HandleEncoding, FieldsRoundTrip)
{
    struct CASE
    {
        int Type, Check, Slot, Value;
    };
    // The type starts at bit 26, the check value at bit 16, and the slot fills the low 16 bits.
    // For the last case 3 << 26 is 0x0C000000, 512 << 16 is 0x02000000 and 1234 is 0x04D2,
    // together 0x0E0004D2.
    const CASE cases[] = {
        {1, 1, 0, 0x04010000},
        {17, 0, 5, 0x44000005},
        {31, 1022, 0xFFFF, 0x7FFEFFFF},
        {3, 512, 1234, 0x0E0004D2},
    };
    for (const CASE& c : cases)
    {
        const int handle = MakeHandleValue(c.Type, c.Check, c.Slot);
        EXPECT_EQ(handle, c.Value);
        // Bit 31 stays clear even with the largest fields, which leaves negative values free for
        // errors.
        EXPECT_GE(handle, 0);
        EXPECT_EQ(HandleTypeOf(handle), c.Type);
        EXPECT_EQ(HandleCheckOf(handle), c.Check);
        EXPECT_EQ(HandleSlotOf(handle), c.Slot);
    }
}

// Pins the type numbers, names and limits. The number is part of every handle value, so
// renumbering a type changes the handles it gives out.
TEST(HandleEncoding, StandardTypeTable)
{
    struct CASE
    {
        int Type;
        const char16_t* Name;
        int MaxCount;
    };
    const CASE cases[] = {
        {1, u"Graph", 32768},        {2, u"SoftImage", 8192},
        {3, u"Sound", 32768},        {4, u"SoftSound", 8192},
        {5, u"Music", 256},          {6, u"Movie", 100},
        {7, u"Mask", 512},           {8, u"Font", 40},
        {12, u"Shader", 4096},       {13, u"ModelBase", 32768},
        {14, u"Model", 32768},       {15, u"VertexBuffer", 16384},
        {16, u"IndexBuffer", 16384}, {17, u"File", 32768},
        {18, u"ShadowMap", 8192},    {19, u"ShaderConstantBuffer", 8192},
    };
    // The loop below finds only missing or changed entries; comparing the counts also catches an
    // added one.
    EXPECT_EQ(g_HandleTypeInfoCount, static_cast<int>(std::size(cases)));
    for (const CASE& c : cases)
    {
        const HANDLE_TYPE_INFO* info = FindHandleTypeInfo(c.Type);
        ASSERT_NE(info, nullptr) << c.Type;
        EXPECT_EQ(std::u16string(info->Name), std::u16string(c.Name));
        EXPECT_EQ(info->MaxCount, c.MaxCount);
    }
    // The gaps in the numbering, and numbers beyond the last entry, must have no description.
    for (int unused : {0, 9, 10, 11, 20, 31})
        EXPECT_EQ(FindHandleTypeInfo(unused), nullptr) << unused;
    EXPECT_EQ(HANDLE_TYPE_GRAPH, 1);
    EXPECT_EQ(HANDLE_TYPE_FILE, 17);
}

TEST_F(HandleTest, RegistrationRejectsBadArguments)
{
    struct CASE
    {
        int Type, Size, MaxCount;
    };
    // Types are valid from 1 to 31, a record must at least hold its header, and the slot limit
    // runs from 1 to HANDLE_SLOT_LIMIT. Each row breaks one of these rules.
    const CASE cases[] = {
        {0, sizeof(TEST_RECORD), 10},        {32, sizeof(TEST_RECORD), 10},
        {-1, sizeof(TEST_RECORD), 10},       {TEST_TYPE, static_cast<int>(sizeof(HANDLE_HEADER)) - 1, 10},
        {TEST_TYPE, sizeof(TEST_RECORD), 0}, {TEST_TYPE, sizeof(TEST_RECORD), HANDLE_SLOT_LIMIT + 1},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(RegisterHandleType(c.Type, c.Size, c.MaxCount, nullptr, nullptr, u"Bad"), -1)
            << c.Type << " " << c.Size << " " << c.MaxCount;
    EXPECT_EQ(IsAnyHandleTypeRegistered(), 0);

    // The limit itself is still accepted; only one more was refused above.
    Register(HANDLE_SLOT_LIMIT);
    EXPECT_EQ(IsAnyHandleTypeRegistered(), 1);
    // A second registration must fail instead of replacing the live table, even with other sizes.
    EXPECT_EQ(RegisterHandleType(TEST_TYPE, sizeof(TEST_RECORD), 10, nullptr, nullptr, u"Again"), -1);
    EXPECT_EQ(UnregisterHandleType(OTHER_TYPE), -1);
    EXPECT_EQ(AddHandle(OTHER_TYPE, 0, -1), -1);
    EXPECT_EQ(GetHandleCount(OTHER_TYPE), -1);
}

TEST_F(HandleTest, FirstHandleAndRecordSetUp)
{
    Register(8);
    const int handle = AddHandle(TEST_TYPE, 0, -1);
    TEST_RECORD* record = Record(handle);
    ASSERT_NE(record, nullptr);
    // The slot is known to be 0, but the check value depends on earlier registrations, so it is
    // taken from the record.
    EXPECT_EQ(handle, MakeHandleValue(TEST_TYPE, record->Header.CheckValue, 0));
    EXPECT_LT(record->Header.CheckValue, HANDLE_CHECK_CYCLE);
    EXPECT_EQ(record->Header.Handle, handle);
    EXPECT_EQ(record->Header.RecordSize, static_cast<int>(sizeof(TEST_RECORD)));
    EXPECT_EQ(record->Header.AsyncCount, 0);
    EXPECT_EQ(record->Header.AsyncRequest, -1);
    EXPECT_EQ(record->Header.LostFlag, nullptr);
    // The part of the record behind the header starts out zeroed.
    EXPECT_EQ(record->Value, 0);
    EXPECT_EQ(HandleGetReady<TEST_RECORD>(TEST_TYPE, handle), record);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 1);
    // The live list: head, the node, tail.
    HANDLE_TYPE* table = GetHandleType(TEST_TYPE);
    // The list node sits inside the record's header, so linking needs no allocation, and Data
    // leads from the node back to the record.
    EXPECT_EQ(table->ListHead.Next, &record->Header.Node);
    EXPECT_EQ(record->Header.Node.Next, &table->ListTail);
    EXPECT_EQ(record->Header.Node.Data, record);
}

// ---- Check values and stale handles -----------------------------------------------------------

TEST_F(HandleTest, CheckValueCyclesThroughZero)
{
    // The counter outlives registrations, so the cycle is followed from wherever it stands.
    Register(1);
    std::vector<int> checks;
    // With a single slot, every round reuses slot 0 and moves the check value on by one. 1030
    // rounds are more than the cycle of 1023, so the run passes through zero.
    for (int i = 0; i < 1030; i++)
    {
        const int handle = AddHandle(TEST_TYPE, 0, -1);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(HandleSlotOf(handle), 0);
        checks.push_back(HandleCheckOf(handle));
        ASSERT_EQ(DeleteHandle(handle), 0);
    }
    int wraps = 0;
    for (size_t i = 1; i < checks.size(); i++)
    {
        ASSERT_LT(checks[i], HANDLE_CHECK_CYCLE);
        // After 1022 comes (1022 + 1) % 1023 = 0, so 1023 is never handed out.
        ASSERT_EQ(checks[i], (checks[i - 1] + 1) % HANDLE_CHECK_CYCLE) << i;
        if (checks[i] == 0)
        {
            EXPECT_EQ(checks[i - 1], 1022);
            // If the zero is the last value collected, there is no successor to compare.
            if (i + 1 < checks.size())
            {
                EXPECT_EQ(checks[i + 1], 1);
            }
            wraps++;
        }
    }
    EXPECT_EQ(wraps, 1);
}

TEST_F(HandleTest, StaleHandleRejectedAfterDelete)
{
    Register(4);
    const int handle = Add();
    ASSERT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_EQ(DeleteHandle(handle), -1);
    EXPECT_EQ(IsHandleAsyncLoading(handle), -1);

    // The same slot again, under a new check value.
    const int next = Add();
    EXPECT_EQ(HandleSlotOf(next), HandleSlotOf(handle));
    EXPECT_NE(next, handle);
    // The slot is in use again, so only the differing check value keeps the old handle from
    // reaching the new record.
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_EQ(DeleteHandle(handle), -1);
    EXPECT_NE(Record(next), nullptr);
}

// Unregistering must not reset the check counter. A new table starts at slot 0 again, so a counter
// that started over too could hand out the old value and make the old handle valid.
TEST_F(HandleTest, StaleHandleRejectedAfterReRegistration)
{
    Register(4);
    const int old = Add();
    ASSERT_EQ(UnregisterHandleType(TEST_TYPE), 0);
    EXPECT_EQ(Record(old), nullptr);
    EXPECT_EQ(DeleteHandle(old), -1);

    Register(4);
    const int fresh = Add();
    EXPECT_EQ(HandleSlotOf(fresh), HandleSlotOf(old));
    EXPECT_EQ(HandleCheckOf(fresh), (HandleCheckOf(old) + 1) % HANDLE_CHECK_CYCLE); // the counter survived
    EXPECT_EQ(Record(old), nullptr);
    EXPECT_EQ(DeleteHandle(old), -1);
    EXPECT_NE(Record(fresh), nullptr);
}

TEST_F(HandleTest, ForeignAndMalformedHandlesRejected)
{
    Register(4);
    ASSERT_EQ(RegisterHandleType(OTHER_TYPE, sizeof(TEST_RECORD), 4, nullptr, nullptr, u"Other"), 0);
    const int mine = Add();
    const int other = AddHandle(OTHER_TYPE, 0, -1);
    ASSERT_GE(other, 0);
    const int check = HandleCheckOf(mine);
    // Each value has one thing wrong. Setting only the sign bit leaves type, check value and slot
    // correct, yet the handle must be refused.
    const int cases[] = {
        -1,
        INT_MIN,
        mine | INT_MIN,
        MakeHandleValue(TEST_TYPE, check, 4),    // slot at MaxCount
        MakeHandleValue(TEST_TYPE, check, 1000), // far beyond
        MakeHandleValue(TEST_TYPE, check + 1, 0),
        MakeHandleValue(TEST_TYPE, check, 1), // empty slot
    };
    // Every entry point has to validate the handle for itself, so each bad value is tried on four
    // of them.
    for (int handle : cases)
    {
        EXPECT_EQ(Record(handle), nullptr) << std::hex << handle;
        EXPECT_EQ(IsHandleAsyncLoading(handle), -1) << std::hex << handle;
        EXPECT_EQ(SetHandleLostFlag(handle, nullptr), -1) << std::hex << handle;
        EXPECT_EQ(ResizeHandleRecord(handle, 256), -1) << std::hex << handle;
    }
    // A valid handle of another type is not a record of this one.
    EXPECT_EQ(Record(other), nullptr);
    EXPECT_NE(HandleGet<TEST_RECORD>(OTHER_TYPE, other), nullptr);
    EXPECT_EQ(HandleGet<TEST_RECORD>(OTHER_TYPE, mine), nullptr);
    // The rejected calls must not have disturbed either table.
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 1);
    EXPECT_EQ(GetHandleCount(OTHER_TYPE), 1);
    EXPECT_NE(Record(mine), nullptr);
}

// ---- Slots ------------------------------------------------------------------------------------

TEST_F(HandleTest, TableFullIsLoggedAndRecovers)
{
    PlatformTestResetAll(); // the drive mapping that puts the log where UseFreshLog reads it
    const std::string log = UseFreshLog("handle_limit");
    Register(4);
    std::vector<int> handles;
    for (int i = 0; i < 4; i++)
        handles.push_back(Add());
    for (int handle : handles)
        ASSERT_GE(handle, 0);
    EXPECT_EQ(AddHandle(TEST_TYPE, 0, -1), -1);
    // The message is put together from the name given at registration and the limit of 4.
    EXPECT_NE(
        ReadLogUtf8(log).find("Testハンドルの数が限界数( 4 )に達していて新たなハンドルを作成できません"),
        std::string::npos)
        << ReadLogUtf8(log);

    ASSERT_EQ(DeleteHandle(handles[1]), 0);
    const int again = Add();
    ASSERT_GE(again, 0);
    // Slot 1 is the only hole in a full table, so the next handle has to land there.
    EXPECT_EQ(HandleSlotOf(again), 1);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 4);
}

TEST_F(HandleTest, SlotChoiceOrder)
{
    // Add takes: past the highest used slot, else before the lowest, else the first hole.
    struct STEP
    {
        bool Add;
        int Slot; // the slot deleted, or the slot the new handle must take
    };
    const STEP steps[] = {
        {true, 0},  {true, 1},  {true, 2}, // upwards from 0
        {false, 0}, {true, 3},  {true, 4}, // the hole at 0 waits while there is room above
        {true, 0},                         // top reached: below the lowest
        {false, 2}, {true, 2},             // full range: the first hole
        {false, 4}, {false, 3}, {true, 3}, // the highest moved down past both freed slots
        {false, 0}, {false, 1}, {true, 4}, // the lowest moved up; room above again
        {true, 1},                         // top reached: lowest - 1
        {true, 0},
    };
    Register(5);
    // Remembers the latest handle of each slot, since a step names only a slot while deletion
    // needs the full handle with its check value.
    int bySlot[5] = {-1, -1, -1, -1, -1};
    int index = 0;
    for (const STEP& step : steps)
    {
        if (step.Add)
        {
            const int handle = Add();
            ASSERT_GE(handle, 0) << "step " << index;
            EXPECT_EQ(HandleSlotOf(handle), step.Slot) << "step " << index;
            bySlot[HandleSlotOf(handle)] = handle;
        }
        else
        {
            ASSERT_EQ(DeleteHandle(bySlot[step.Slot]), 0) << "step " << index;
        }
        index++;
    }
    // Eleven additions and six deletions leave five handles, which fills the table.
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 5);
}

TEST_F(HandleTest, RequestedHandleIsReCreated)
{
    Register(8);
    const int first = Add();
    const int second = Add();
    ASSERT_EQ(DeleteHandle(second), 0);
    // Kept to show that bringing back an old handle does not use up a check value.
    const int counterBefore = GetHandleType(TEST_TYPE)->CheckCounter;

    // Slot 1 is free again, so the deleted handle comes back with exactly its old value, check
    // value included.
    const int again = AddHandle(TEST_TYPE, 0, second);
    EXPECT_EQ(again, second);
    EXPECT_NE(Record(again), nullptr);
    EXPECT_EQ(GetHandleType(TEST_TYPE)->CheckCounter, counterBefore);

    // Its slot is taken now: a fresh handle with a fresh check value, never the requested check
    // value in another slot (that could revive a stale handle of that slot).
    const int taken = AddHandle(TEST_TYPE, 0, first);
    ASSERT_GE(taken, 0);
    EXPECT_NE(taken, first);
    EXPECT_NE(HandleSlotOf(taken), HandleSlotOf(first));
    // The counter holds the value given out last, so the fresh handle gets the one after it.
    EXPECT_EQ(HandleCheckOf(taken), (counterBefore + 1) % HANDLE_CHECK_CYCLE);
}

TEST_F(HandleTest, RequestedHandleOutOfRangeRejected)
{
    Register(4);
    ASSERT_EQ(RegisterHandleType(OTHER_TYPE, sizeof(TEST_RECORD), 4, nullptr, nullptr, u"Other"), 0);
    // -1 stands for no request, so -2 and INT_MIN serve as the negative values to refuse. 1023
    // fits the ten bits of the check field but lies outside the cycle of 0 to 1022.
    const int cases[] = {
        MakeHandleValue(TEST_TYPE, 5, 4),      // slot at MaxCount
        MakeHandleValue(TEST_TYPE, 5, 0xFFFF), // slot far beyond
        MakeHandleValue(OTHER_TYPE, 5, 0),     // type bits of another type
        MakeHandleValue(TEST_TYPE, 1023, 0),   // not a check value
        -2,
        INT_MIN,
    };
    for (int requested : cases)
        EXPECT_EQ(AddHandle(TEST_TYPE, 0, requested), -1) << std::hex << requested;
    // A refused request must not leave a slot occupied.
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
}

// ---- Deletion ---------------------------------------------------------------------------------

TEST_F(HandleTest, RefusingDeleteCallbackKeepsHandle)
{
    Register(4);
    const int kept = Add(REFUSE_VALUE);
    // The result is 0 although the callback refused: it tells that the handle was valid, not that
    // it is gone. Code that needs to know must look the handle up again.
    EXPECT_EQ(DeleteHandle(kept), 0);
    EXPECT_EQ(g_DeleteCalls, 1);
    EXPECT_NE(Record(kept), nullptr);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 1);

    // With another Value the callback agrees, so the same handle can now be deleted normally.
    Record(kept)->Value = 0;
    EXPECT_EQ(DeleteHandle(kept), 0);
    EXPECT_EQ(Record(kept), nullptr);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
}

TEST_F(HandleTest, DeleteAllHandlesHonoursKeepPredicate)
{
    Register(16);
    std::vector<int> handles;
    for (int i = 0; i < 10; i++)
        handles.push_back(Add(i + 2)); // values 2..11, none refused
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, KeepEven), 0);
    // Values 2, 4, 6, 8 and 10 are even and stay, which gives the count of 5 below.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(Record(handles[i]) != nullptr, (i + 2) % 2 == 0) << i;
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 5);
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
    EXPECT_EQ(DeleteAllHandles(OTHER_TYPE, nullptr), -1);
}

TEST_F(HandleTest, DeleteAllHandlesTriesEachRefusedHandleOnce)
{
    Register(16);
    // Only the fourth handle refuses, so the pass meets a survivor with handles on both sides of
    // it.
    for (int i = 0; i < 6; i++)
        ASSERT_GE(Add(i == 3 ? REFUSE_VALUE : 10), 0);
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    // One call for each of the six handles. A pass that started over at the head after a refusal
    // would ask the survivor again and might never end.
    EXPECT_EQ(g_DeleteCalls, 6);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 1);

    g_RefuseAll = 1;
    for (int i = 0; i < 4; i++)
        Add(10);
    g_DeleteCalls = 0;
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    // The survivor and the four new handles make five, and each is asked once although none goes
    // away.
    EXPECT_EQ(g_DeleteCalls, 5);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 5);
}

TEST_F(HandleTest, DeleteCallbackMayDeleteOtherHandles)
{
    Register(16);
    std::vector<int> handles;
    for (int i = 0; i < 5; i++)
        handles.push_back(Add(10));
    // This handle disappears inside the callback for the first one deleted, so the pass may not
    // rely on a next node it fetched before calling the callback.
    g_DeleteNeighbour = handles[3];
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
    // Five calls for five handles: the one deleted from within the callback is not deleted a
    // second time by the pass.
    EXPECT_EQ(g_DeleteCalls, 5);
}

TEST_F(HandleTest, UnregisterFreesRefusedHandlesAndFlagsThem)
{
    Register(4);
    int lost = 0;
    const int handle = Add(REFUSE_VALUE);
    ASSERT_EQ(SetHandleLostFlag(handle, &lost), 0);
    // Unregistering overrides the refusal that DeleteHandle respects, because the table itself
    // goes away.
    ASSERT_EQ(UnregisterHandleType(TEST_TYPE), 0);
    EXPECT_EQ(lost, -1);
    EXPECT_EQ(Record(handle), nullptr);
}

TEST_F(HandleTest, LostFlagSetOnDelete)
{
    Register(4);
    int lost = 0, untouched = 0;
    const int handle = Add();
    const int other = Add();
    // The record keeps the address of the caller's variable, so that variable must outlive the
    // handle or be detached with nullptr.
    ASSERT_EQ(SetHandleLostFlag(handle, &lost), 0);
    ASSERT_EQ(SetHandleLostFlag(other, &untouched), 0);
    ASSERT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(lost, -1);
    EXPECT_EQ(untouched, 0);

    // A refused deletion leaves the flag alone.
    Record(other)->Value = REFUSE_VALUE;
    ASSERT_EQ(DeleteHandle(other), 0);
    EXPECT_EQ(untouched, 0);
    ASSERT_EQ(SetHandleLostFlag(other, nullptr), 0); // the flag dies with this scope
}

// ---- Records and lists ------------------------------------------------------------------------

void ExpectListMatches(const std::set<int>& expected)
{
    // Walks the live list forwards and checks every backward link on the way, then compares the
    // handles found with the expected set. The order in the list is not checked.
    HANDLE_TYPE* table = GetHandleType(TEST_TYPE);
    std::set<int> seen;
    const HANDLE_LIST* previous = &table->ListHead;
    for (const HANDLE_LIST* node = table->ListHead.Next; node != &table->ListTail; node = node->Next)
    {
        // Ends the walk at a broken chain, before the null node would be used.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Prev, previous);
        // The node's pointer and the lookup by slot must lead to the same record, which fails if a
        // resize updates only one of them.
        EXPECT_EQ(node->Data, Record(node->Handle));
        seen.insert(node->Handle);
        previous = node;
    }
    EXPECT_EQ(table->ListTail.Prev, previous);
    EXPECT_EQ(seen, expected);
}

TEST_F(HandleTest, ResizeKeepsSlotAndLinks)
{
    Register(8);
    const int a = Add(5);
    // The handle to be resized lies between two others, so both neighbours have to be linked again
    // if its record moves.
    const int b = Add(6);
    const int c = Add(7);
    TEST_RECORD* before = Record(b);

    // An unchanged size must leave the record where it is, so pointers to it remain usable.
    EXPECT_EQ(ResizeHandleRecord(b, sizeof(TEST_RECORD)), 0); // unchanged
    EXPECT_EQ(Record(b), before);
    EXPECT_EQ(ResizeHandleRecord(b, sizeof(HANDLE_HEADER) - 1), -1);

    // Large enough to move the block.
    const int bigSize = 1 << 20;
    ASSERT_EQ(ResizeHandleRecord(b, bigSize), 0);
    // Looked up again because growing can move the record; the pointer taken before may no longer
    // be used.
    TEST_RECORD* after = Record(b);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Value, 6);
    EXPECT_EQ(after->Header.Handle, b);
    EXPECT_EQ(after->Header.RecordSize, bigSize);
    const unsigned char* grown = reinterpret_cast<const unsigned char*>(after) + sizeof(TEST_RECORD);
    bool zero = true;
    // Everything past the old size must read as zero, just like a newly added record.
    for (size_t i = 0; i < bigSize - sizeof(TEST_RECORD); i++)
        zero = zero && grown[i] == 0;
    EXPECT_TRUE(zero);
    ExpectListMatches({a, b, c});

    // Shrinking can move the record as well, so the links are checked once more.
    ASSERT_EQ(ResizeHandleRecord(b, sizeof(TEST_RECORD)), 0);
    ExpectListMatches({a, b, c});
    ASSERT_EQ(DeleteHandle(b), 0);
    ExpectListMatches({a, c});
}

TEST(HandleList, InsertAfterHeadAndRemove)
{
    // The list owns no memory: the nodes belong to the caller, here as locals, and are only linked
    // to each other.
    HANDLE_LIST head, tail, one, two;
    HandleListInit(&head, &tail);
    EXPECT_EQ(head.Handle, -1);
    EXPECT_EQ(tail.Handle, -1);
    EXPECT_EQ(head.Next, &tail);
    int data = 0;
    HandleListAdd(&head, &one, 1, &data);
    HandleListAdd(&head, &two, 2, nullptr);
    // Each node goes in directly after the head, so the newest comes first.
    EXPECT_EQ(head.Next, &two);
    EXPECT_EQ(two.Next, &one);
    EXPECT_EQ(one.Next, &tail);
    EXPECT_EQ(tail.Prev, &one);
    EXPECT_EQ(one.Data, &data);
    HandleListRemove(&two);
    HandleListRemove(&two); // not linked any more: nothing happens
    EXPECT_EQ(head.Next, &one);
    EXPECT_EQ(one.Prev, &head);
    HandleListRemove(&one);
    EXPECT_EQ(head.Next, &tail);
    EXPECT_EQ(tail.Prev, &head);
}

// ---- Asynchronous hand-over -------------------------------------------------------------------

// The loader's side as the tests see it.
std::atomic<int> g_WaitPasses{0};
// The answer TestCancel gives: 0 for a cancelled request, -2 for one that is running and -1 for
// one that does not belong to the handle.
std::atomic<int> g_CancelResult{-2};
std::atomic<int> g_CancelCalls{0};
// The arguments of the latest cancel call, kept so that tests can check which request was named.
std::atomic<int> g_CancelHandle{0}, g_CancelRequest{0}, g_CancelSerial{0};

// Stands in for the loader. It only records the call and does not touch the pending count, so
// after an answer of 0 it is up to DeleteHandle to drop that count.
int TestCancel(int handle, int request, int serial)
{
    g_CancelCalls++;
    g_CancelHandle = handle;
    g_CancelRequest = request;
    g_CancelSerial = serial;
    return g_CancelResult;
}

// Runs on each pass of the handle manager's waiting loop, which makes the counter a sign to other
// threads that the main thread is waiting.
void TestProcessMainThreadRequests()
{
    g_WaitPasses++;
}

// Adds a scripted loader and one worker thread to the handle tests. A test leaves a count pending,
// passes WhenWaiting the work that drops it, and then makes the call that has to wait.
class HandleAsyncTest : public HandleTest
{
protected:
    void SetUp() override
    {
        // Must come first, since the base SetUp removes the hooks that are installed below.
        HandleTest::SetUp();
        g_WaitPasses = 0;
        g_CancelResult = -2;
        g_CancelCalls = 0;
        HANDLE_ASYNC_HOOKS hooks = {TestCancel, TestProcessMainThreadRequests};
        SetHandleAsyncHooks(&hooks);
        Register(4);
    }
    void TearDown() override
    {
        // The worker uses the handle table, so it has to finish before the base class unregisters
        // the type. Destroying a thread that is still joinable would also end the program.
        if (Worker.joinable())
            Worker.join();
        HandleTest::TearDown();
    }
    // Runs work on another thread once the main thread is waiting inside the handle manager.
    void WhenWaiting(std::function<void()> work)
    {
        // The work is captured by value because it runs after this function has returned.
        Worker = std::thread(
            [work]
            {
                // Three passes show that the main thread really is looping. The counter must be
                // back at zero before a second use in one test, or the work would start at once.
                while (g_WaitPasses < 3)
                    std::this_thread::yield();
                work();
            });
    }
    // Join it before calling WhenWaiting again: assigning to a std::thread that is still joinable
    // terminates the program.
    std::thread Worker;
};

TEST_F(HandleAsyncTest, CreationHoldPassesToTheRequest)
{
    // The 1 creates the handle with one count already pending, so nobody can take it for ready
    // before a request is attached.
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(IsHandleAsyncLoading(handle), 1);
    EXPECT_EQ(HandleGetReady<TEST_RECORD>(TEST_TYPE, handle), nullptr);
    EXPECT_NE(Record(handle), nullptr);

    // Attaches the request to the count held since creation. The count stays 1, where
    // IncHandleAsyncCount would add another.
    const int serial = SetHandleAsyncRequest(handle, 7);
    ASSERT_GE(serial, 0);
    EXPECT_EQ(Record(handle)->Header.AsyncCount, 1);
    EXPECT_EQ(Record(handle)->Header.AsyncRequest, 7);
    EXPECT_EQ(Record(handle)->Header.AsyncRequestSerial, serial);

    // The loading thread's one decrement makes the handle usable.
    EXPECT_EQ(DecHandleAsyncCount(handle), 0);
    EXPECT_EQ(IsHandleAsyncLoading(handle), 0);
    EXPECT_EQ(Record(handle)->Header.AsyncRequest, -1);
    EXPECT_NE(HandleGetReady<TEST_RECORD>(TEST_TYPE, handle), nullptr);
    EXPECT_EQ(DecHandleAsyncCount(handle), -1);      // never below 0
    EXPECT_EQ(SetHandleAsyncRequest(handle, 8), -1); // nothing pending to hand over
}

TEST_F(HandleAsyncTest, RecordFirstThenDropTheHold)
{
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    // Adds the request's own count to the creation hold, which makes 2. It takes two decrements
    // before the handle is ready, so it never looks finished in between.
    const int serial = IncHandleAsyncCount(handle, 3);
    ASSERT_GE(serial, 0);
    EXPECT_EQ(Record(handle)->Header.AsyncCount, 2);
    EXPECT_EQ(DecHandleAsyncCount(handle), 0); // the hold
    EXPECT_EQ(IsHandleAsyncLoading(handle), 1);
    EXPECT_EQ(DecHandleAsyncCount(handle), 0); // the request
    EXPECT_EQ(IsHandleAsyncLoading(handle), 0);

    // Every recording gets a new serial.
    EXPECT_NE(IncHandleAsyncCount(handle, 3), serial);
    EXPECT_EQ(DecHandleAsyncCount(handle), 0);
}

TEST_F(HandleAsyncTest, DeleteCancelsQueuedRequest)
{
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    const int serial = SetHandleAsyncRequest(handle, 42);
    g_CancelResult = 0;
    // Nothing here drops the count by hand, so the deletion succeeds only if it gives back the
    // cancelled request's count itself.
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(g_CancelCalls, 1);
    EXPECT_EQ(g_CancelHandle, handle);
    EXPECT_EQ(g_CancelRequest, 42);
    EXPECT_EQ(g_CancelSerial, serial);
    // A cancelled request leaves nothing to wait for, so the waiting loop is not entered.
    EXPECT_EQ(g_WaitPasses, 0);
    EXPECT_EQ(Record(handle), nullptr);
}

TEST_F(HandleAsyncTest, DeleteWaitsForRunningRequest)
{
    // -2: running; -1: the request is not (or no longer) this handle's. Neither lets the
    // deletion go ahead while the count is held.
    for (int cancelResult : {-2, -1})
    {
        g_WaitPasses = 0;
        g_CancelCalls = 0;
        g_CancelResult = cancelResult;
        const int handle = AddHandle(TEST_TYPE, 1, -1);
        ASSERT_GE(SetHandleAsyncRequest(handle, 5), 0);
        // Drops the only count, and only after the deletion has begun to wait.
        WhenWaiting([handle] { DecHandleAsyncCount(handle); });
        EXPECT_EQ(DeleteHandle(handle), 0);
        // The worker has to be joined before the next round assigns a new thread to the same
        // member.
        Worker.join();
        EXPECT_EQ(g_CancelCalls, 1) << cancelResult; // asked once, then waited
        EXPECT_GE(g_WaitPasses, 3);
        EXPECT_EQ(Record(handle), nullptr);
        EXPECT_EQ(g_DeleteCalls, 1) << cancelResult;
        g_DeleteCalls = 0;
    }
}

TEST_F(HandleAsyncTest, DeleteSeesCountZeroAtCallback)
{
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    Record(handle)->Value = 10;
    g_AsyncCountAtDelete = -1;
    // The creation hold and the request add up to a count of 2.
    ASSERT_GE(IncHandleAsyncCount(handle, 1), 0); // hold + request
    WhenWaiting(
        [handle]
        {
            // After this first decrement one count is left, so the waiting deletion must not go
            // ahead yet.
            DecHandleAsyncCount(handle);
            DecHandleAsyncCount(handle);
        });
    g_DeleteCalls = 0;
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(g_DeleteCalls, 1);
    // The callback may assume that no load is using the record any more.
    EXPECT_EQ(g_AsyncCountAtDelete, 0);
    EXPECT_EQ(Record(handle), nullptr);
}

TEST_F(HandleAsyncTest, CancelledRequestDropsOnlyItsOwnCount)
{
    // Two requests pending; the recorded one is cancelled, the other still runs.
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    ASSERT_GE(SetHandleAsyncRequest(handle, 1), 0);
    // The count is now 2 and the record names request 2, the latest. Cancelling it takes off one
    // count, and the worker drops the one that is left for request 1.
    ASSERT_GE(IncHandleAsyncCount(handle, 2), 0);
    g_CancelResult = 0;
    WhenWaiting([handle] { DecHandleAsyncCount(handle); });
    EXPECT_EQ(DeleteHandle(handle), 0);
    Worker.join();
    EXPECT_EQ(g_CancelCalls, 1);
    EXPECT_EQ(g_CancelRequest, 2);
    EXPECT_GE(g_WaitPasses, 3);
    EXPECT_EQ(Record(handle), nullptr);
}

TEST_F(HandleAsyncTest, DeleteRevalidatesAfterWaiting)
{
    // While the main thread waits, the loading thread fails the load, deletes the handle and a
    // new handle takes the slot. The waiting deletion must leave the new handle alone.
    UnregisterHandleType(TEST_TYPE);
    // With a single slot, the replacement is bound to take the slot of the deleted handle.
    Register(1);
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    ASSERT_GE(SetHandleAsyncRequest(handle, 9), 0);
    std::atomic<int> replacement{-1};
    WhenWaiting(
        [handle, &replacement]
        {
            // A count is still pending, so this only marks the handle; the decrement that follows
            // carries out the deletion on this thread.
            EXPECT_EQ(RequestHandleDelete(handle), 0);
            EXPECT_EQ(DecHandleAsyncCount(handle), 0);
            replacement = AddHandle(TEST_TYPE, 0, -1);
        });
    EXPECT_EQ(DeleteHandle(handle), 0);
    // The worker writes to a local variable of this test, so it must be finished before the value
    // is read and the variable goes away.
    Worker.join();
    ASSERT_GE(replacement.load(), 0);
    EXPECT_EQ(HandleSlotOf(replacement), HandleSlotOf(handle));
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_NE(Record(replacement), nullptr);
    // Only the replacement is left: the waiting call noticed that its own handle was gone and did
    // not delete by slot alone.
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 1);
}

TEST_F(HandleAsyncTest, RequestedDeleteHappensAtCountZero)
{
    int lost = 0;
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    ASSERT_EQ(SetHandleLostFlag(handle, &lost), 0);
    ASSERT_EQ(RequestHandleDelete(handle), 0);
    // Until the last count is dropped the record stays reachable and the lost flag unset, because
    // a loader may still be working on it.
    EXPECT_NE(Record(handle), nullptr);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(DecHandleAsyncCount(handle), 0);
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_EQ(lost, -1);

    // Nothing pending: at once.
    const int idle = AddHandle(TEST_TYPE, 0, -1);
    EXPECT_EQ(RequestHandleDelete(idle), 0);
    EXPECT_EQ(Record(idle), nullptr);
    EXPECT_EQ(RequestHandleDelete(idle), -1);
}

TEST_F(HandleAsyncTest, WaitReturnsWhenLoadedOrGone)
{
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    EXPECT_EQ(WaitHandleAsyncLoad(AddHandle(TEST_TYPE, 0, -1)), 0); // nothing pending
    WhenWaiting([handle] { DecHandleAsyncCount(handle); });
    EXPECT_EQ(WaitHandleAsyncLoad(handle), 0);
    Worker.join();
    EXPECT_EQ(IsHandleAsyncLoading(handle), 0);

    // Without this reset the second worker would see the old passes and might delete the handle
    // before the wait has begun.
    g_WaitPasses = 0;
    const int failing = AddHandle(TEST_TYPE, 1, -1);
    WhenWaiting(
        [failing]
        {
            RequestHandleDelete(failing);
            DecHandleAsyncCount(failing);
        });
    // A handle that vanishes during the wait gives -1, which tells a failed load from a finished
    // one.
    EXPECT_EQ(WaitHandleAsyncLoad(failing), -1);
    Worker.join();
    EXPECT_EQ(Record(failing), nullptr);
}

TEST_F(HandleAsyncTest, DefaultHooksNeverCancel)
{
    SetHandleAsyncHooks(nullptr);
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    ASSERT_GE(SetHandleAsyncRequest(handle, 0), 0);
    std::atomic<bool> dropped{false};
    // The default hooks do not advance g_WaitPasses, so WhenWaiting cannot be used here and a
    // short sleep gives the deletion time to start waiting.
    std::thread worker(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Set before the count is dropped: the other way round, the deletion could return and
            // the check could run while this is still false.
            dropped = true;
            DecHandleAsyncCount(handle);
        });
    EXPECT_EQ(DeleteHandle(handle), 0);
    // True only if the deletion waited for the worker, that is, if the request was not treated as
    // cancelled.
    EXPECT_TRUE(dropped);
    worker.join();
    EXPECT_EQ(Record(handle), nullptr);
}
} // namespace

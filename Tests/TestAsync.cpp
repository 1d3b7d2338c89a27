// TestAsync.cpp - the loading pool: packed arguments, the active limit, the order requests are
// taken in, the slots and the end index, cancelling, the main-thread hand-off with its budget,
// draining at the end, and COM objects made on the main thread for a loading thread.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuASyncLoad.h"
#include "VuPlatformFunctions.h"
#include "Win32Ole.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// ---- Helpers ----------------------------------------------------------------------------------

// Serves the main thread until `done` holds; false after the time-out.
bool ServeUntil(const std::function<bool()>& done, int seconds = 20)
{
    // steady_clock does not jump when the system time is changed, so the time-out measures real
    // waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done())
    {
        // The time-out is looked at only after done() has failed, so a condition that already
        // holds returns true without serving the main thread at all.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        AsyncServiceMainThread();
        // The short sleep hands the processor to the loading threads between two rounds.
        LibSleep(1);
    }
    return true;
}

ASYNC_POOL_INFO PoolInfo()
{
    ASYNC_POOL_INFO info;
    AsyncGetPoolInfo(&info);
    return info;
}

// A request carrying (id, context); the callback gets both back.
ASYNC_REQUEST* MakeRequest(ASYNC_CALLBACK callback, int id, void* context)
{
    // The arguments are walked twice. With a null buffer the AsyncAddParam calls only add up the
    // bytes; after the allocation the same calls in the same order write them. A parameter added
    // to one pass but not the other would make the size wrong.
    int bytes = 0;
    AsyncAddParamInt(nullptr, &bytes, id);
    AsyncAddParamPointer(nullptr, &bytes, context);
    ASYNC_REQUEST* request = AsyncAllocRequest(bytes);
    if (request == nullptr)
        return nullptr;
    request->Callback = callback;
    int offset = 0;
    AsyncAddParamInt(request->Params, &offset, id);
    AsyncAddParamPointer(request->Params, &offset, context);
    return request;
}

// Reads in the order MakeRequest packs: first the int, then the pointer. The cast from void* is
// unchecked, so T has to be the type whose address was given to Enqueue.
template <typename T> void Unpack(ASYNC_REQUEST* request, int* id, T** context)
{
    int offset = 0;
    *id = AsyncGetParamInt(request->Params, &offset);
    *context = static_cast<T*>(AsyncGetParamPointer(request->Params, &offset));
}

int Enqueue(ASYNC_CALLBACK callback, int id, void* context)
{
    ASYNC_REQUEST* request = MakeRequest(callback, id, context);
    const int slot = AsyncEnqueue(request);
    // A refused request still belongs to the caller and is freed here. Once a slot number comes
    // back, the pool owns the request.
    if (slot < 0)
        AsyncFreeRequest(request);
    return slot;
}

// What the callbacks saw.
struct RUN_LOG
{
    // Guards Order alone; the counters are atomic and may be read without it.
    std::mutex Lock;
    std::vector<int> Order;
    std::atomic<int> Runs{0};
    std::atomic<int> Running{0};
    std::atomic<int> MostRunning{0};

    void Record(int id)
    {
        std::lock_guard<std::mutex> lock(Lock);
        Order.push_back(id);
        // Counted while the lock is held, so Runs matches the length of Order whenever the lock is
        // free.
        Runs++;
    }
    void Begin()
    {
        const int now = ++Running;
        // Raises the maximum without a lock. A failed exchange reloads most: with now = 2 and most
        // = 1 the exchange stores 2, but if another thread has stored 3 meanwhile, most becomes 3
        // and the loop ends without lowering it.
        int most = MostRunning.load();
        while (now > most && !MostRunning.compare_exchange_weak(most, now))
        {
        }
    }
    void End() { Running--; }
    // Returns a copy made under the lock, so the caller can compare it while callbacks may still
    // be adding ids.
    std::vector<int> Taken()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Order;
    }
};

void RecordCallback(ASYNC_REQUEST* request)
{
    int id;
    RUN_LOG* log;
    Unpack(request, &id, &log);
    log->Begin();
    log->Record(id);
    log->End();
}

// A door a callback waits at until the test opens it.
struct GATE
{
    // Guards Entered and Open. Neither flag is ever set back, so a gate serves for one opening.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false;
    bool Open = false;
    std::atomic<int> Runs{0};
    std::atomic<int> Result{-100};

    void Wait()
    {
        std::unique_lock<std::mutex> lock(Lock);
        Entered = true;
        Changed.notify_all();
        // Waiting gives the lock up, which lets OpenNow and HasEntered in. The predicate covers
        // spurious wake-ups, and a gate opened beforehand lets the callback straight through.
        Changed.wait(lock, [this] { return Open; });
    }
    void OpenNow()
    {
        std::lock_guard<std::mutex> lock(Lock);
        Open = true;
        Changed.notify_all();
    }
    bool HasEntered()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Entered;
    }
};

void GateCallback(ASYNC_REQUEST* request)
{
    int id;
    GATE* gate;
    Unpack(request, &id, &gate);
    gate->Wait();
    // Counted after the gate, so Runs stays 0 for as long as the callback is held.
    gate->Runs++;
}

// The thread running the test becomes the pool's main thread. SetUp starts no loading threads, so
// a test can fill the queue first and see fixed slots, then call Start or AsyncStartThreads
// itself.
class AsyncPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A limit set by a test is kept and applied at the next start, so the default is put back
        // both before and after each test.
        AsyncUseDefaultMaxActive();
        ASSERT_EQ(AsyncInit(GetCurrentThreadId()), 0);
    }
    void TearDown() override
    {
        // The threads end before AsyncTerm frees what is still queued, so no worker is left using
        // the queue.
        AsyncStopThreads();
        AsyncTerm();
        AsyncUseDefaultMaxActive();
        PlatformTestClearFailPoints();
    }
    void Start(int maxActive)
    {
        // Set before the start on purpose: 8 processors alone would give a limit of 7, so the
        // check below shows that the limit asked for wins over the computed one.
        AsyncSetMaxActive(maxActive);
        ASSERT_EQ(AsyncStartThreads(8), 0);
        ASSERT_EQ(AsyncGetMaxActive(), maxActive);
    }
    // A request counts as queued until its callback has ended, so true means that every callback
    // has finished, not just that it was taken. Serving goes on meanwhile, or callbacks waiting
    // for the main thread would hold the queue up.
    static bool Drained()
    {
        return ServeUntil([] { return AsyncQueuedCount() == 0; });
    }
};

// ---- Packed arguments -------------------------------------------------------------------------

struct LOAD_SETTINGS
{
    // The double makes this the item with the strictest alignment in the test, so a block placed
    // at a merely even offset would be noticed.
    double Scale;
    int Flags;
    char Tag[3];
};

TEST(AsyncParams, RoundTripInOrderAndAligned)
{
    const LOAD_SETTINGS settings = {1.5, 0x1234, {'a', 'b', 'c'}};
    // Three bytes leave the running offset uneven, so the string packed next has to be aligned by
    // the packing code.
    const unsigned char odd[3] = {1, 2, 3};
    int marker = 0;
    // One lambda does both the measuring and the filling pass, so the two cannot drift apart in
    // order or number of items.
    auto pack = [&](uint8_t* params, int* offset)
    {
        EXPECT_EQ(AsyncAddParamInt(params, offset, -5), 0);
        EXPECT_EQ(AsyncAddParamBlob(params, offset, odd, 3), 0);
        EXPECT_EQ(AsyncAddParamString(params, offset, u"画像/テスト.png"), 0);
        EXPECT_EQ(AsyncAddParamPointer(params, offset, &marker), 0);
        // A null string and an empty one are different values: null comes back as null, the empty
        // one as a pointer to a terminator.
        EXPECT_EQ(AsyncAddParamString(params, offset, nullptr), 0);
        EXPECT_EQ(AsyncAddParamBlob(params, offset, &settings, sizeof(settings)), 0);
        EXPECT_EQ(AsyncAddParamString(params, offset, u""), 0);
        EXPECT_EQ(AsyncAddParamBlob(params, offset, nullptr, 0), 0);
        EXPECT_EQ(AsyncAddParamInt(params, offset, 0x7FFFFFFF), 0);
    };
    int measured = 0;
    pack(nullptr, &measured);
    ASYNC_REQUEST* request = AsyncAllocRequest(measured);
    ASSERT_NE(request, nullptr);
    // Items are aligned by their offset from Params, which helps only if Params itself starts on
    // the boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(request->Params) % ASYNC_PARAM_ALIGNMENT, 0u);
    EXPECT_EQ(request->ParamBytes, measured);
    int filled = 0;
    pack(request->Params, &filled);
    EXPECT_EQ(filled, measured);

    int offset = 0;
    EXPECT_EQ(AsyncGetParamInt(request->Params, &offset), -5);
    // Starts at a value no block can have, so the 3 checked below must have been written by the
    // call.
    int size = -1;
    const void* block = AsyncGetParamBlob(request->Params, &offset, &size);
    ASSERT_EQ(size, 3);
    EXPECT_EQ(std::memcmp(block, odd, 3), 0);
    const char16_t* name = AsyncGetParamString(request->Params, &offset);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(name) % alignof(char16_t), 0u);
    EXPECT_EQ(std::u16string(name), u"画像/テスト.png");
    EXPECT_EQ(AsyncGetParamPointer(request->Params, &offset), &marker);
    EXPECT_EQ(AsyncGetParamString(request->Params, &offset), nullptr);
    const auto* record =
        static_cast<const LOAD_SETTINGS*>(AsyncGetParamBlob(request->Params, &offset, &size));
    ASSERT_EQ(size, static_cast<int>(sizeof(settings)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % alignof(LOAD_SETTINGS), 0u);
    EXPECT_EQ(record->Scale, 1.5);
    EXPECT_EQ(record->Flags, 0x1234);
    EXPECT_EQ(record->Tag[2], 'c');
    const char16_t* empty = AsyncGetParamString(request->Params, &offset);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], u'\0');
    // The empty block must still be read: skipping it would leave the offset on its entry and
    // spoil the int that follows.
    AsyncGetParamBlob(request->Params, &offset, &size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(AsyncGetParamInt(request->Params, &offset), 0x7FFFFFFF);
    // Measuring, filling and reading end at the same offset, so no pass skipped or added padding
    // of its own.
    EXPECT_EQ(offset, measured);
    AsyncFreeRequest(request);
}

// The lengths are 16-bit: L = size + 2 for a block, 2 x (units + 1) + 2 for a string.
TEST(AsyncParams, LengthsBeyondTheSixteenBitFieldFail)
{
    struct CASE
    {
        bool IsString;
        int Size; // bytes or units
        bool Fits;
    };
    // The largest L is 65535. Blocks: 65533 + 2 = 65535 fits, 65534 + 2 = 65536 does not. Strings:
    // 2 x 32766 + 2 = 65534 fits, 2 x 32767 + 2 = 65536 does not. The far larger sizes would look
    // small if cut to 16 bits: (1 << 20) + 2 leaves 2. A size of -1 gives L = 1, so it needs a
    // check of its own.
    const CASE cases[] = {
        {false, 65533, true}, {false, 65534, false}, {false, 1 << 20, false}, {false, -1, false},
        {true, 32765, true},  {true, 32766, false},  {true, 70000, false},
    };
    for (const CASE& c : cases)
    {
        // At least one byte, so that the -1 case is refused for its size and not for a null
        // pointer.
        std::vector<unsigned char> bytes(c.Size > 0 ? c.Size : 1, 0x5A);
        std::u16string text(c.Size > 0 ? c.Size : 0, u'字');
        int offset = 0;
        // The limit has to be enforced in the measuring pass already, before any buffer exists.
        const int result = c.IsString ? AsyncAddParamString(nullptr, &offset, text.c_str())
                                      : AsyncAddParamBlob(nullptr, &offset, bytes.data(), c.Size);
        EXPECT_EQ(result, c.Fits ? 0 : -1) << (c.IsString ? "string " : "block ") << c.Size;
        if (!c.Fits)
        {
            EXPECT_EQ(offset, 0) << "a refused item must not move the offset";
            continue;
        }
        ASYNC_REQUEST* request = AsyncAllocRequest(offset);
        ASSERT_NE(request, nullptr);
        int filled = 0;
        if (c.IsString)
            AsyncAddParamString(request->Params, &filled, text.c_str());
        else
            AsyncAddParamBlob(request->Params, &filled, bytes.data(), c.Size);
        int read = 0;
        if (c.IsString)
        {
            EXPECT_EQ(std::u16string(AsyncGetParamString(request->Params, &read)), text);
        }
        else
        {
            int size = 0;
            const void* block = AsyncGetParamBlob(request->Params, &read, &size);
            EXPECT_EQ(size, c.Size);
            // For the block sizes that fit, bytes.size() equals c.Size, so the whole block is
            // compared.
            EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
        }
        EXPECT_EQ(read, offset);
        AsyncFreeRequest(request);
    }
}

TEST(AsyncParams, AllocationFailureIsLogged)
{
    PlatformTestResetAll();
    const std::string log = UseFreshLog("async_alloc");
    EXPECT_EQ(AsyncAllocRequest(-1), nullptr);
    // The size is a valid positive int, but with the header added it is more than an int can hold.
    // The logged total must therefore be computed in 64 bits, as the expected text below does.
    EXPECT_EQ(AsyncAllocRequest(0x7FFFFFFF), nullptr);
    const std::string text = ReadLogUtf8(log);
    const std::string expected =
        "非同期読み込みデータを格納するメモリ領域 " +
        std::to_string(0x7FFFFFFFll + static_cast<long long>(AsyncRequestHeaderBytes())) +
        "Byte の確保に失敗しました";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// ---- Active limit -----------------------------------------------------------------------------

TEST_F(AsyncPool, ActiveLimitFollowsProcessors)
{
    // The limit is processors - 1, held between 1 and 32: 8 gives 7, 64 gives 63 and is cut to 32,
    // and 0, 1 and 2 all end at 1.
    const struct
    {
        int Processors;
        int MaxActive;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {8, 7}, {64, 32}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(AsyncStartThreads(c.Processors), 0);
        const ASYNC_POOL_INFO info = PoolInfo();
        EXPECT_EQ(info.MaxActive, c.MaxActive) << c.Processors << " processors";
        EXPECT_EQ(info.ThreadCount, ASYNC_THREAD_COUNT);
        EXPECT_EQ(info.ActiveCount, 0) << "no worker runs before a request wakes it";
        // The limit is worked out at the start, so each case needs a pool of its own.
        ASSERT_EQ(AsyncStopThreads(), 0);
    }
}

TEST_F(AsyncPool, SetActiveLimitIsKeptAndClamped)
{
    // The lower bound of 1 holds with or without a pool; the upper bound is applied only once
    // there are threads.
    AsyncSetMaxActive(0);
    EXPECT_EQ(AsyncGetMaxActive(), 1);
    AsyncSetMaxActive(100); // no pool yet: kept as asked
    EXPECT_EQ(AsyncGetMaxActive(), 100);
    ASSERT_EQ(AsyncStartThreads(4), 0);
    EXPECT_EQ(AsyncGetMaxActive(), ASYNC_THREAD_COUNT) << "set before the start, applied again at it";
    AsyncSetMaxActive(3);
    EXPECT_EQ(AsyncGetMaxActive(), 3);
    AsyncSetMaxActive(-7);
    EXPECT_EQ(AsyncGetMaxActive(), 1);
}

TEST_F(AsyncPool, RunningCallbacksNeverExceedTheLimit)
{
    Start(2);
    RUN_LOG log;
    auto slow = [](ASYNC_REQUEST* request)
    {
        int id;
        RUN_LOG* runLog;
        Unpack(request, &id, &runLog);
        runLog->Begin();
        // The sleep keeps each callback running long enough to overlap with another, without which
        // the maximum might never reach 2.
        LibSleep(1);
        runLog->Record(id);
        runLog->End();
    };
    for (int i = 0; i < 60; i++)
        ASSERT_GE(Enqueue(slow, i, &log), 0);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(log.Runs.load(), 60);
    EXPECT_LE(log.MostRunning.load(), 2);
    EXPECT_EQ(log.MostRunning.load(), 2) << "the second place is used";
    // Idle workers sleep rather than poll.
    ASSERT_TRUE(ServeUntil([] { return PoolInfo().ActiveCount == 0; }));
}

// ---- Order and slots --------------------------------------------------------------------------

std::atomic<int> g_FakeNow{0};
// The clock function takes no argument, so the time it reports comes from a global, atomic so that
// it can be read from whichever thread asks.
int FakeClock()
{
    return g_FakeNow.load();
}

TEST_F(AsyncPool, OldestFirstAcrossTheWrapThenHighestSlot)
{
    AsyncSetClock(FakeClock);
    RUN_LOG log;
    // id = slot. Slots 0, 1 and 3 share a time just before the 31-bit wrap; slot 2 comes after.
    const int times[] = {0x7FFFFFF0, 0x7FFFFFF0, 3, 0x7FFFFFF0, 0x7FFFFFFF};
    for (int id = 0; id < 5; id++)
    {
        // Set before the request is queued, since that is when it gets its time stamp.
        g_FakeNow = times[id];
        ASSERT_EQ(Enqueue(RecordCallback, id, &log), id);
    }
    Start(1);
    ASSERT_TRUE(Drained()); // the first service call tops the pool up
    // Counted from 0x7FFFFFF0, slot 4 is 15 ticks later and slot 2 is 16 + 3 = 19 ticks later, so
    // slot 2 comes last although 3 is the smallest number. The three equal times go from the
    // highest slot down: 3, 1, 0. With a limit of 1 the order of running is the order of taking.
    EXPECT_EQ(log.Taken(), (std::vector<int>{3, 1, 0, 4, 2}));
}

TEST_F(AsyncPool, EndIndexFollowsTheHighestSlotInUse)
{
    RUN_LOG log;
    for (int id = 0; id < 5; id++)
        ASSERT_EQ(Enqueue(RecordCallback, id, &log), id);
    EXPECT_EQ(PoolInfo().EndIndex, 5);
    // The end index is the highest used slot plus one. Cancelling 2 leaves a hole below slot 4, so
    // it stays 5. Cancelling 3 then steps over that hole down to slot 1, which gives 2, and the
    // last cancel gives 0.
    const struct
    {
        int Cancel;
        int EndIndex;
    } steps[] = {{2, 5}, {4, 4}, {3, 2}, {0, 2}, {1, 0}};
    for (const auto& step : steps)
    {
        ASSERT_EQ(AsyncCancel(step.Cancel, 1), 0);
        EXPECT_EQ(PoolInfo().EndIndex, step.EndIndex) << "after cancelling slot " << step.Cancel;
    }
    EXPECT_EQ(AsyncQueuedCount(), 0);
    EXPECT_EQ(AsyncCancel(1, 1), -1) << "already removed";
    // An empty queue starts again at slot 0.
    EXPECT_EQ(Enqueue(RecordCallback, 9, &log), 0);
}

TEST_F(AsyncPool, FullQueueRefusesThenReusesTheLowestEmptySlot)
{
    PlatformTestResetAll();
    const std::string logFile = UseFreshLog("async_full");
    RUN_LOG log;
    for (int id = 0; id < ASYNC_QUEUE_SLOTS; id++)
        ASSERT_EQ(Enqueue(RecordCallback, id, &log), id);
    EXPECT_EQ(Enqueue(RecordCallback, -1, &log), -1);
    EXPECT_NE(ReadLogUtf8(logFile).find("非同期読み込みデータの数が許容量を越えました終了します"),
              std::string::npos);
    EXPECT_EQ(AsyncQueuedCount(), ASYNC_QUEUE_SLOTS);

    // Slot 5000 is emptied first and slot 100 second, yet 100 is filled first: the lowest empty
    // slot counts, not the order of freeing.
    ASSERT_EQ(AsyncCancel(5000, 1), 0);
    ASSERT_EQ(AsyncCancel(100, 1), 0);
    EXPECT_EQ(Enqueue(RecordCallback, 100, &log), 100);
    EXPECT_EQ(Enqueue(RecordCallback, 5000, &log), 5000);
    // The last slot was never emptied, so the holes did not move the end index.
    EXPECT_EQ(PoolInfo().EndIndex, ASYNC_QUEUE_SLOTS);
    // AsyncTerm (TearDown) frees what is still queued; the leak check of the sanitizer build
    // holds it to that.
}

// ---- Cancelling -------------------------------------------------------------------------------

TEST_F(AsyncPool, CancelledQueuedRequestNeverRuns)
{
    RUN_LOG log;
    const int slot = Enqueue(RecordCallback, 1, &log);
    ASSERT_GE(slot, 0);
    ASSERT_GE(Enqueue(RecordCallback, 2, &log), 0);
    // Cancelled before the threads start, so no worker can have taken it. AsyncCancel returns 0
    // when it removed the request, -1 for an empty slot or a number out of range, and -2 when the
    // request is running and cannot be waited for.
    EXPECT_EQ(AsyncCancel(slot, 1), 0);
    EXPECT_EQ(AsyncCancel(slot, 1), -1);
    EXPECT_EQ(AsyncCancel(-1, 1), -1);
    // One past the last slot, the first number that is out of range.
    EXPECT_EQ(AsyncCancel(ASYNC_QUEUE_SLOTS, 1), -1);
    Start(2);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(log.Taken(), std::vector<int>{2});
}

TEST_F(AsyncPool, RunningRequestIsRefusedOrWaitedFor)
{
    Start(1);
    GATE gate;
    const int slot = Enqueue(GateCallback, 0, &gate);
    ASSERT_GE(slot, 0);
    // The callback must be inside the gate before the cancel; a request still queued would simply
    // be removed and give 0.
    ASSERT_TRUE(ServeUntil([&] { return gate.HasEntered(); }));
    // With 1 as the second argument a running request is refused at once; with 0, as below, the
    // call blocks until it has finished.
    EXPECT_EQ(AsyncCancel(slot, 1), -2);
    EXPECT_EQ(AsyncQueuedCount(), 1) << "left alone";

    // The main thread will be blocked in AsyncCancel, so another thread has to open the gate. The
    // pause lets the cancel begin first: a request that had already finished would leave an empty
    // slot and give -1.
    std::thread opener(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.OpenNow();
        });
    EXPECT_EQ(AsyncCancel(slot, 0), 0) << "waits until the worker is done with it";
    opener.join();
    EXPECT_EQ(gate.Runs.load(), 1);
    EXPECT_EQ(AsyncQueuedCount(), 0);
}

TEST_F(AsyncPool, CallbackCannotCancelOrServeFromALoadingThread)
{
    Start(2);
    struct PROBE
    {
        // The fields start at -100, which none of the calls returns, so a callback that never ran
        // cannot pass the checks.
        std::atomic<int> CancelOwn{-100};
        std::atomic<int> Service{-100};
        std::atomic<int> IsMain{-100};
        std::atomic<int> Worker{-100};
        std::atomic<int> Done{0};
    } probe;
    auto callback = [](ASYNC_REQUEST* request)
    {
        int id;
        PROBE* p;
        Unpack(request, &id, &p);
        // Asks for the waiting kind of cancel on its own request. Waiting would never end, because
        // the request finishes only when this callback returns, so the call must refuse with -2.
        p->CancelOwn = AsyncCancel(request->Index, 0);
        p->Service = AsyncServiceMainThread();
        p->IsMain = AsyncIsMainThread();
        p->Worker = AsyncCurrentWorkerNumber();
        p->Done = 1;
    };
    ASSERT_GE(Enqueue(callback, 0, &probe), 0);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(probe.CancelOwn.load(), -2);
    EXPECT_EQ(probe.Service.load(), -1);
    EXPECT_EQ(probe.IsMain.load(), 0);
    EXPECT_GE(probe.Worker.load(), 0);
    EXPECT_LT(probe.Worker.load(), ASYNC_THREAD_COUNT);
    EXPECT_EQ(AsyncIsMainThread(), 1);
    EXPECT_EQ(AsyncCurrentWorkerNumber(), -1);
}

// ---- Main-thread hand-off ---------------------------------------------------------------------

struct ASK_MAIN
{
    // Must stay the first member: AskMainCallback gets a pointer to Base and casts it back to the
    // whole ASK_MAIN.
    MAIN_THREAD_REQUEST Base;
    int Value;
    unsigned RanOn;
    int SleepMs;
    std::atomic<int>* Served;
};

int AskMainCallback(MAIN_THREAD_REQUEST* base)
{
    auto* ask = reinterpret_cast<ASK_MAIN*>(base);
    ask->RanOn = GetCurrentThreadId();
    if (ask->SleepMs > 0)
        LibSleep(ask->SleepMs);
    if (ask->Served != nullptr)
        (*ask->Served)++;
    // The return value travels back through AsyncCallOnMainThread to the loading thread, so id 2
    // must show up there as 20.
    return ask->Value * 10;
}

struct MAIN_PROBE
{
    std::atomic<int> Served{0};
    // Indexed by request id, so ids given to AskMainRequest must stay in 0 to 7.
    std::atomic<int> Results[8];
    std::atomic<unsigned> RanOn[8];
    std::atomic<int> SleepMs{0};
};

void AskMainRequest(ASYNC_REQUEST* request)
{
    int id;
    MAIN_PROBE* probe;
    Unpack(request, &id, &probe);
    // Lives on the loading thread's stack. That works because AsyncCallOnMainThread does not
    // return before the main thread has run the callback, and it also lets RanOn be read right
    // afterwards.
    ASK_MAIN ask = {};
    ask.Base.Callback = AskMainCallback;
    ask.Value = id;
    ask.SleepMs = probe->SleepMs.load();
    ask.Served = &probe->Served;
    probe->Results[id] = AsyncCallOnMainThread(&ask.Base);
    probe->RanOn[id] = ask.RanOn;
}

TEST_F(AsyncPool, MainThreadWorkRunsThereWithinItsBudget)
{
    Start(3);
    MAIN_PROBE probe;
    probe.SleepMs = 5; // each one alone uses up the 2 ms budget
    for (int id = 0; id < 3; id++)
        ASSERT_GE(Enqueue(AskMainRequest, id, &probe), 0);
    // Wait (without serving) until all three wait for the main thread.
    for (int i = 0; i < 20000 && PoolInfo().MainPending < 3; i++)
        LibSleep(1);
    ASSERT_EQ(PoolInfo().MainPending, 3);
    EXPECT_EQ(PoolInfo().ActiveCount, 0) << "waiting workers give up their places";
    for (int expected = 1; expected <= 3; expected++)
    {
        // The budget is checked between requests, not within one: the first 5 ms request runs to
        // its end, overshoots the 2 ms, and the other two stay for later calls.
        ASSERT_EQ(AsyncServiceMainThread(), 0);
        EXPECT_EQ(probe.Served.load(), expected) << "one request per call when each takes 5 ms";
        EXPECT_EQ(PoolInfo().MainPending, 3 - expected);
    }
    // Served rises on the main thread, while Results and RanOn are stored later by the workers.
    // Only a drained queue shows that they have been written.
    ASSERT_TRUE(Drained());
    for (int id = 0; id < 3; id++)
    {
        EXPECT_EQ(probe.Results[id].load(), id * 10);
        EXPECT_EQ(probe.RanOn[id].load(), GetCurrentThreadId());
    }
}

TEST_F(AsyncPool, CallOnMainThreadOnlyFromALoadingThread)
{
    PlatformTestResetAll();
    const std::string logFile = UseFreshLog("async_main_call");
    ASSERT_EQ(AsyncStartThreads(4), 0);
    ASK_MAIN ask = {};
    ask.Base.Callback = AskMainCallback;
    EXPECT_EQ(AsyncCallOnMainThread(&ask.Base), -1);
    int fromOther = 0;
    // A plain thread is neither the main thread nor a loading thread and must be refused like the
    // main thread. The join makes its result readable here.
    std::thread other([&] { fromOther = AsyncCallOnMainThread(&ask.Base); });
    other.join();
    EXPECT_EQ(fromOther, -1);
    // The struct was zeroed and the callback stores its thread id, so 0 shows that the refused
    // calls did not run it.
    EXPECT_EQ(ask.RanOn, 0u) << "nothing ran";
    EXPECT_NE(
        ReadLogUtf8(logFile).find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"),
        std::string::npos);
    EXPECT_EQ(AsyncServiceMainThread(), 0);
    std::thread service([&] { fromOther = AsyncServiceMainThread(); });
    service.join();
    EXPECT_EQ(fromOther, -1) << "only the main thread serves";
}

// A worker whose main-thread work is done gets the next free place ahead of queued requests, so
// the oldest load finishes first even while the queue is long.
TEST_F(AsyncPool, ServedWorkerTakesTheNextFreePlace)
{
    Start(1);
    struct STORY
    {
        std::mutex Lock;
        std::vector<std::string> Events;
        GATE Hold;
        std::atomic<int> Running{0};
        std::atomic<int> MostRunning{0};
        void Note(const std::string& event)
        {
            std::lock_guard<std::mutex> lock(Lock);
            Events.push_back(event);
        }
        void Begin()
        {
            const int now = ++Running;
            int most = MostRunning.load();
            while (now > most && !MostRunning.compare_exchange_weak(most, now))
            {
            }
        }
    } story;
    auto asker = [](ASYNC_REQUEST* request)
    {
        int id;
        STORY* s;
        Unpack(request, &id, &s);
        s->Begin();
        ASK_MAIN ask = {};
        ask.Base.Callback = AskMainCallback;
        // The worker gives its place up while it waits for the main thread, so it stops counting
        // itself first. Otherwise A and B would count as 2 running although the limit of 1 is
        // kept.
        s->Running--;
        AsyncCallOnMainThread(&ask.Base);
        // Counted again only after the call returns, when the worker has a place once more.
        s->Begin();
        s->Note("A done");
        s->Running--;
    };
    auto holder = [](ASYNC_REQUEST* request)
    {
        int id;
        STORY* s;
        Unpack(request, &id, &s);
        s->Begin();
        s->Hold.Wait();
        s->Note("B done");
        s->Running--;
    };
    auto later = [](ASYNC_REQUEST* request)
    {
        int id;
        STORY* s;
        Unpack(request, &id, &s);
        s->Begin();
        s->Note("C");
        s->Running--;
    };
    ASSERT_GE(Enqueue(asker, 0, &story), 0);
    // A waits for the main thread (not served yet), so B gets the only place and holds it.
    for (int i = 0; i < 20000 && PoolInfo().MainPending < 1; i++)
        LibSleep(1);
    ASSERT_EQ(PoolInfo().MainPending, 1);
    ASSERT_GE(Enqueue(holder, 1, &story), 0);
    // A plain wait instead of ServeUntil, which would serve A's request before B holds the only
    // place.
    for (int i = 0; i < 20000 && !story.Hold.HasEntered(); i++)
        LibSleep(1);
    ASSERT_TRUE(story.Hold.HasEntered());
    // Queued while B still holds the place, so that A's worker and this request both wait for the
    // same one.
    ASSERT_GE(Enqueue(later, 2, &story), 0);
    ASSERT_EQ(AsyncServiceMainThread(), 0); // A is served but the place is B's
    EXPECT_EQ(PoolInfo().MainPending, 0);
    story.Hold.OpenNow();
    ASSERT_TRUE(Drained());
    EXPECT_EQ(story.Events, (std::vector<std::string>{"B done", "A done", "C"}));
    EXPECT_EQ(story.MostRunning.load(), 1);
}

// ---- Start and end ----------------------------------------------------------------------------

TEST_F(AsyncPool, StopWorksThroughTheQueueFirst)
{
    Start(2);
    RUN_LOG log;
    MAIN_PROBE probe;
    // The ids 7, 57, 107 and 157 ask the main thread, and id % 8 turns them into 7, 1, 3 and 5,
    // which fit the probe's arrays. The other 196 only record themselves.
    for (int id = 0; id < 200; id++)
        ASSERT_GE(id % 50 == 7 ? Enqueue(AskMainRequest, id % 8, &probe) : Enqueue(RecordCallback, id, &log),
                  0);
    // Nobody calls AsyncServiceMainThread while this runs on the main thread, so the stop has to
    // serve the hand-offs itself; otherwise the four asking workers would never finish.
    ASSERT_EQ(AsyncStopThreads(), 0);
    EXPECT_EQ(log.Runs.load(), 196);
    EXPECT_EQ(probe.Served.load(), 4) << "the main-thread work of the draining workers is served";
    EXPECT_EQ(AsyncQueuedCount(), 0);
    EXPECT_EQ(PoolInfo().ThreadCount, 0);
    // The pool starts again after an end.
    ASSERT_EQ(AsyncStartThreads(2), 0);
    ASSERT_GE(Enqueue(RecordCallback, 1000, &log), 0);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(log.Runs.load(), 197);
}

TEST_F(AsyncPool, FailedThreadCreationLeavesNoPool)
{
    PlatformTestFailPoint("CreateThread", 1);
    EXPECT_EQ(AsyncStartThreads(4), -1);
    EXPECT_EQ(PoolInfo().ThreadCount, 0);
    PlatformTestClearFailPoints();
    // The failed start leaves the earlier AsyncInit standing, so starting again needs no new one.
    ASSERT_EQ(AsyncStartThreads(4), 0);
    RUN_LOG log;
    ASSERT_GE(Enqueue(RecordCallback, 1, &log), 0);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(log.Runs.load(), 1);
}

// Uses no fixture, because it tests AsyncInit and AsyncTerm themselves. The refused second init
// does not nest: one AsyncTerm ends the pool and the next finds nothing to end.
TEST(AsyncLifecycle, InitTwiceAndCallsWithoutInit)
{
    ASSERT_EQ(AsyncInit(GetCurrentThreadId()), 0);
    EXPECT_EQ(AsyncInit(GetCurrentThreadId()), -1);
    EXPECT_EQ(AsyncTerm(), 0);
    EXPECT_EQ(AsyncTerm(), -1);
    RUN_LOG log;
    // Building a request needs no pool, only queuing it does. The refusal leaves it with the test,
    // which frees it.
    ASYNC_REQUEST* request = MakeRequest(RecordCallback, 0, &log);
    EXPECT_EQ(AsyncEnqueue(request), -1);
    AsyncFreeRequest(request);
    EXPECT_EQ(AsyncServiceMainThread(), -1);
    EXPECT_EQ(AsyncStartThreads(4), -1);
    EXPECT_EQ(AsyncQueuedCount(), 0);
    EXPECT_EQ(AsyncIsMainThread(), 0);
}

// ---- COM objects ------------------------------------------------------------------------------

const CLSID TEST_CLSID = {0x1b2c3d4e, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// Never registered, so creating it must fail with REGDB_E_CLASSNOTREG.
const CLSID MISSING_CLSID = {0x0badf00d, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
const IID TEST_IID = {0x5e6f7a8b, 0x5555, 0x6666, {9, 9, 9, 9, 9, 9, 9, 9}};

// Globals, since the factory gets no context pointer; atomic, since the thread that runs it need
// not be the one that checks.
std::atomic<unsigned> g_FactoryThread{0};
std::atomic<int> g_FactoryCalls{0};

struct TEST_OBJECT final : IUnknown
{
    // Starts at 1: that reference belongs to whoever asked the factory for the object, so no
    // AddRef follows the creation.
    std::atomic<ULONG> References{1};
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override
    {
        // The result of the decrement is kept, because after the delete the counter is gone, and
        // because two threads releasing at once must not both see 0.
        const ULONG left = --References;
        if (left == 0)
            delete this;
        return left;
    }
};

HRESULT TestFactory(IUnknown*, REFIID iid, void** object)
{
    g_FactoryThread = GetCurrentThreadId();
    // Counted before the interface check, so a refused call would show up as well.
    g_FactoryCalls++;
    if (!(iid == TEST_IID))
        return E_NOINTERFACE;
    *object = new TEST_OBJECT;
    return S_OK;
}

struct COM_PROBE
{
    std::atomic<HRESULT> ViaMain{0};
    std::atomic<HRESULT> Direct{0};
    std::atomic<HRESULT> Missing{0};
    std::atomic<unsigned> CallerThread{0};
    std::atomic<IUnknown*> Object{nullptr};
    // Starts as a non-null marker, so the null expected later must come from the failed creation.
    std::atomic<void*> MissingResult{reinterpret_cast<void*>(1)};
};

void ComRequest(ASYNC_REQUEST* request)
{
    int id;
    COM_PROBE* probe;
    Unpack(request, &id, &probe);
    probe->CallerThread = GetCurrentThreadId();
    void* object = nullptr;
    // Passing the request sends the creation to the main thread; the null in the second call below
    // makes it happen on the calling thread.
    probe->ViaMain = CreateComInstance(TEST_CLSID, nullptr, CLSCTX_INPROC_SERVER, TEST_IID, &object, request);
    // The reference goes to the test, which releases it once the queue has drained.
    probe->Object = static_cast<IUnknown*>(object);
    // The loading thread never started COM: asked here, the creation fails.
    void* direct = nullptr;
    probe->Direct = CreateComInstance(TEST_CLSID, nullptr, CLSCTX_INPROC_SERVER, TEST_IID, &direct, nullptr);
    void* missing = reinterpret_cast<void*>(1);
    probe->Missing =
        CreateComInstance(MISSING_CLSID, nullptr, CLSCTX_INPROC_SERVER, TEST_IID, &missing, request);
    probe->MissingResult = missing;
}

// Adds COM to the pool fixture, started on the main thread alone. COM is initialised per thread,
// which is why a direct creation on a loading thread fails.
class AsyncCom : public AsyncPool
{
protected:
    void SetUp() override
    {
        AsyncPool::SetUp();
        LoadPlatformFunctions();
        ASSERT_NE(g_PlatformFunctions.CoInitializeEx, nullptr);
        ASSERT_TRUE(SUCCEEDED(g_PlatformFunctions.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        PlatformRegisterComClass(TEST_CLSID, TestFactory);
        // The counters are globals and would otherwise carry over from the test before.
        g_FactoryCalls = 0;
        g_FactoryThread = 0;
    }
    void TearDown() override
    {
        // The pool ends first, while the class table and COM are still up, since draining workers
        // may still create objects. CoUninitialize then balances SetUp on the same thread.
        AsyncPool::TearDown();
        PlatformComReset();
        CoUninitialize();
    }
};

TEST_F(AsyncCom, DirectOnTheMainThread)
{
    void* object = nullptr;
    EXPECT_EQ(CreateComInstance(TEST_CLSID, nullptr, CLSCTX_INPROC_SERVER, TEST_IID, &object, nullptr), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(g_FactoryThread.load(), GetCurrentThreadId());
    static_cast<IUnknown*>(object)->Release();
    // With no place to store the object the call must report E_POINTER.
    EXPECT_EQ(CreateComInstance(TEST_CLSID, nullptr, CLSCTX_INPROC_SERVER, TEST_IID, nullptr, nullptr),
              E_POINTER);
}

TEST_F(AsyncCom, FromALoadingThreadTheFactoryRunsOnTheMainThread)
{
    Start(2);
    COM_PROBE probe;
    ASSERT_GE(Enqueue(ComRequest, 0, &probe), 0);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(probe.ViaMain.load(), S_OK);
    ASSERT_NE(probe.Object.load(), nullptr);
    EXPECT_EQ(g_FactoryCalls.load(), 1) << "the direct call on the loading thread never reached the factory";
    EXPECT_EQ(g_FactoryThread.load(), GetCurrentThreadId());
    EXPECT_NE(probe.CallerThread.load(), GetCurrentThreadId());
    EXPECT_EQ(probe.Direct.load(), CO_E_NOTINITIALIZED);
    EXPECT_EQ(probe.Missing.load(), REGDB_E_CLASSNOTREG);
    // A failed creation clears the output pointer, even when the request went through the main
    // thread.
    EXPECT_EQ(probe.MissingResult.load(), nullptr);
    probe.Object.load()->Release();
}
} // namespace

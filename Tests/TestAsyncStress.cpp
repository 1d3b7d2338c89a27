// TestAsyncStress.cpp - many short background loads at once, some handing work to the main
// thread, some queueing more work, while the main thread deletes handles at random. Each load
// runs exactly once or, when its handle was deleted while it was still queued, not at all; no
// more callbacks run at once than the active limit allows; every handle settles; nothing leaks;
// and the run ends within its bound. Also built with ThreadSanitizer and run pinned to one CPU
// (scripts/run-tests.sh).

#include "VuASyncLoad.h"
#include "VuHandle.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int TEST_TYPE = 28; // unused by the library
#if defined(VU_TSAN)
constexpr int LOADS = 8000;
#else
constexpr int LOADS = 20000;
#endif
constexpr int BOUND_SECONDS = 120;

struct STRESS_RECORD
{
    HANDLE_HEADER Header;
    int Value;
};

enum KIND
{
    KIND_PLAIN,
    KIND_MAIN,    // part of the work runs on the main thread
    KIND_CHAIN,   // queues one more (handle-less) request
    KIND_FAILING, // the load fails and its handle goes
};

struct STRESS_STATE
{
    explicit STRESS_STATE(int loads) : Runs(new std::atomic<int>[loads]), Loads(loads)
    {
        for (int i = 0; i < loads; i++)
            Runs[i] = 0;
    }
    std::unique_ptr<std::atomic<int>[]> Runs;
    int Loads;
    int MaxActive = 1;
    std::atomic<int> Running{0};
    std::atomic<int> MostRunning{0};
    std::atomic<int> MainServed{0};
    std::atomic<int> MainWrongThread{0};
    std::atomic<int> ChainsQueued{0};
    std::atomic<int> ChainsRun{0};
    unsigned MainThread = 0;

    void Begin()
    {
        const int now = ++Running;
        int most = MostRunning.load();
        while (now > most && !MostRunning.compare_exchange_weak(most, now))
        {
        }
    }
    void End() { Running--; }
};

struct MAIN_WORK
{
    MAIN_THREAD_REQUEST Base;
    STRESS_STATE* State;
    int Id;
};

int MainWork(MAIN_THREAD_REQUEST* base)
{
    auto* work = reinterpret_cast<MAIN_WORK*>(base);
    if (GetCurrentThreadId() != work->State->MainThread)
        work->State->MainWrongThread++;
    work->State->MainServed++;
    return work->Id;
}

// A little real work, so callbacks overlap.
int Spin(int id)
{
    unsigned value = static_cast<unsigned>(id) * 2654435761u;
    for (int i = 0; i < 200; i++)
        value = value * 1103515245u + 12345u;
    return static_cast<int>(value & 0xFF);
}

void ChainCallback(ASYNC_REQUEST* request)
{
    int offset = 0;
    auto* state = static_cast<STRESS_STATE*>(AsyncGetParamPointer(request->Params, &offset));
    state->Begin();
    Spin(1);
    state->ChainsRun++;
    state->End();
}

void LoadCallback(ASYNC_REQUEST* request)
{
    int offset = 0;
    const int id = AsyncGetParamInt(request->Params, &offset);
    const int handle = AsyncGetParamInt(request->Params, &offset);
    const int kind = AsyncGetParamInt(request->Params, &offset);
    auto* state = static_cast<STRESS_STATE*>(AsyncGetParamPointer(request->Params, &offset));

    state->Begin();
    state->Runs[id]++;
    int value = Spin(id);
    if (kind == KIND_MAIN)
    {
        MAIN_WORK work = {};
        work.Base.Callback = MainWork;
        work.State = state;
        work.Id = id;
        state->End(); // a thread waiting for the main thread gives up its place
        const int result = AsyncCallOnMainThread(&work.Base);
        state->Begin();
        if (result != id)
            value = -1;
    }
    if (kind == KIND_CHAIN)
    {
        int bytes = 0;
        AsyncAddParamPointer(nullptr, &bytes, state);
        ASYNC_REQUEST* chained = AsyncAllocRequest(bytes);
        if (chained != nullptr)
        {
            chained->Callback = ChainCallback;
            int at = 0;
            AsyncAddParamPointer(chained->Params, &at, state);
            if (AsyncEnqueue(chained) >= 0)
                state->ChainsQueued++;
            else
                AsyncFreeRequest(chained);
        }
    }
    // Only this load touches the record's own fields while the handle is loading.
    if (auto* record = HandleGet<STRESS_RECORD>(TEST_TYPE, handle))
        record->Value = value;
    state->End();
    AsyncFinishHandleLoad(request, kind != KIND_FAILING);
}

int StartLoad(STRESS_STATE* state, int id, int kind)
{
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    if (handle < 0)
        return -1;
    int bytes = 0;
    for (int i = 0; i < 3; i++)
        AsyncAddParamInt(nullptr, &bytes, 0);
    AsyncAddParamPointer(nullptr, &bytes, nullptr);
    ASYNC_REQUEST* request = AsyncAllocRequest(bytes);
    if (request != nullptr)
    {
        request->Callback = LoadCallback;
        int offset = 0;
        AsyncAddParamInt(request->Params, &offset, id);
        AsyncAddParamInt(request->Params, &offset, handle);
        AsyncAddParamInt(request->Params, &offset, kind);
        AsyncAddParamPointer(request->Params, &offset, state);
    }
    if (request == nullptr || AsyncEnqueueForHandle(request, handle, 0) < 0)
    {
        AsyncFreeRequest(request);
        DecHandleAsyncCount(handle);
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// Ends the process when the run overruns its bound: a stalled pool never returns by itself.
class Watchdog
{
public:
    explicit Watchdog(int seconds)
        : Thread(
              [this, seconds]
              {
                  std::unique_lock<std::mutex> lock(Lock);
                  if (!Changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return Done; }))
                  {
                      std::fprintf(stderr, "loading pool stress run exceeded %d s: stalled\n", seconds);
                      std::fflush(stderr);
                      std::_Exit(2);
                  }
              })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Done = true;
        }
        Changed.notify_all();
        Thread.join();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    std::thread Thread;
};

class AsyncStress : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(AsyncInit(GetCurrentThreadId()), 0); // its log line may open the log
        AllocationsBefore = GetAllocCount();
        ASSERT_EQ(RegisterHandleType(TEST_TYPE, sizeof(STRESS_RECORD), 32768, nullptr, nullptr, u"Stress"),
                  0);
    }
    void TearDown() override
    {
        AsyncStopThreads();
        UnregisterHandleType(TEST_TYPE);
        EXPECT_EQ(GetAllocCount(), AllocationsBefore) << "requests or handle records leaked";
        AsyncTerm();
        AsyncUseDefaultMaxActive();
    }
    int AllocationsBefore = 0;
};

TEST_P(AsyncStress, EveryLoadRunsOnceOrIsCancelled)
{
    Watchdog watchdog(BOUND_SECONDS);
    STRESS_STATE state(LOADS);
    state.MaxActive = GetParam();
    state.MainThread = GetCurrentThreadId();
    AsyncSetMaxActive(state.MaxActive);
    ASSERT_EQ(AsyncStartThreads(8), 0);
    ASSERT_EQ(AsyncGetMaxActive(), state.MaxActive);

    std::mt19937 random(1234u + static_cast<unsigned>(GetParam()));
    std::vector<int> handles(LOADS, -1);
    std::vector<char> deleted(LOADS, 0);
    int failedToStart = 0;
    int activeTooHigh = 0;
    for (int id = 0; id < LOADS; id++)
    {
        const unsigned roll = random() % 16;
        const int kind = roll == 0   ? KIND_MAIN
                         : roll == 1 ? KIND_CHAIN
                         : roll == 2 ? KIND_FAILING
                                     : KIND_PLAIN;
        handles[id] = StartLoad(&state, id, kind);
        if (handles[id] < 0)
            failedToStart++;
        // Now and then delete a recent handle: queued (cancelled), running (waited for) or done.
        if (id > 0 && random() % 8 == 0)
        {
            const int victim = id - static_cast<int>(random() % std::min(id, 64));
            if (!deleted[victim] && handles[victim] >= 0)
            {
                DeleteHandle(handles[victim]);
                deleted[victim] = 1;
            }
        }
        if (id % 16 == 0)
        {
            AsyncServiceMainThread();
            ASYNC_POOL_INFO info;
            AsyncGetPoolInfo(&info);
            if (info.ActiveCount > state.MaxActive)
                activeTooHigh++;
        }
        if (id % 256 == 0)
            LibSleep(1); // let the queue drain a little, so requests are also taken while it is short
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(BOUND_SECONDS);
    while (AsyncQueuedCount() > 0 && std::chrono::steady_clock::now() < deadline)
    {
        AsyncServiceMainThread();
        LibSleep(1);
    }
    ASSERT_EQ(AsyncQueuedCount(), 0);
    ASSERT_EQ(AsyncStopThreads(), 0);

    EXPECT_EQ(failedToStart, 0);
    EXPECT_EQ(activeTooHigh, 0);
    EXPECT_LE(state.MostRunning.load(), state.MaxActive);
    EXPECT_EQ(state.MainWrongThread.load(), 0);
    EXPECT_EQ(state.ChainsRun.load(), state.ChainsQueued.load());
    int cancelled = 0;
    for (int id = 0; id < LOADS; id++)
    {
        const int runs = state.Runs[id].load();
        ASSERT_LE(runs, 1) << "load " << id << " ran twice";
        if (runs == 0)
        {
            ASSERT_TRUE(deleted[id]) << "load " << id << " never ran but its handle was not deleted";
            cancelled++;
        }
        if (!deleted[id] && handles[id] >= 0)
        {
            const int loading = IsHandleAsyncLoading(handles[id]);
            EXPECT_TRUE(loading == 0 || loading == -1) << "load " << id << " left its handle loading";
        }
    }
    RecordProperty("cancelled", cancelled);
    RecordProperty("mainServed", state.MainServed.load());
}

// One request at a time: the next one is queued the moment the last has run, so the wake-up
// keeps arriving while the worker is between marking itself suspended and suspending. A lost
// wake-up would stall the pool (the watchdog ends the run).
std::atomic<int> g_PingDone{0};
void PingCallback(ASYNC_REQUEST*)
{
    g_PingDone++;
}

TEST(AsyncHandOff, ResumeJustBeforeSuspendIsNeverLost)
{
    Watchdog watchdog(BOUND_SECONDS);
    ASSERT_EQ(AsyncInit(GetCurrentThreadId()), 0);
    AsyncSetMaxActive(1);
    ASSERT_EQ(AsyncStartThreads(2), 0);
#if defined(VU_TSAN)
    constexpr int PINGS = 2000;
#else
    constexpr int PINGS = 10000;
#endif
    g_PingDone = 0;
    for (int i = 0; i < PINGS; i++)
    {
        ASYNC_REQUEST* request = AsyncAllocRequest(0);
        ASSERT_NE(request, nullptr);
        request->Callback = PingCallback;
        ASSERT_GE(AsyncEnqueue(request), 0);
        for (int spins = 0; g_PingDone.load() <= i; spins++)
            LibSleep(spins < 1000 ? 0 : 1);
    }
    ASSERT_EQ(AsyncStopThreads(), 0);
    EXPECT_EQ(g_PingDone.load(), PINGS);
    EXPECT_EQ(AsyncQueuedCount(), 0);
    AsyncTerm();
    AsyncUseDefaultMaxActive();
}

INSTANTIATE_TEST_SUITE_P(ActiveLimits, AsyncStress, ::testing::Values(1, 3, 7),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return "MaxActive" + std::to_string(info.param); });
} // namespace

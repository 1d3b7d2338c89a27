// TestAsyncHandles.cpp - handles filled by background loads: the request is recorded in the
// handle before a loading thread can run it, the count returns to 0 when the load is done, and
// deleting a handle works while its request is queued, running or waiting for the main thread.

#include "VuASyncLoad.h"
#include "VuHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int TEST_TYPE = 27; // unused by the library

// RegisterHandleType is given just the size of this struct and no offset for the header, so Header
// has to stay the first member.
struct TEST_RECORD
{
    HANDLE_HEADER Header;
    int Value;
};

// Finds the record even while its load is pending, which LoadCallback relies on; HandleGetReady
// gives null in that state. The tests read a null from here as proof that the handle is gone.
TEST_RECORD* Record(int handle)
{
    return HandleGet<TEST_RECORD>(TEST_TYPE, handle);
}

// Plays the main thread while it polls: between two checks it runs the work that loads have handed
// over, so a load blocked in AsyncCallOnMainThread can finish. The condition is tested first, so
// one that already holds serves nothing. Returns false at the time limit instead of hanging the
// test run.
bool ServeUntil(const std::function<bool()>& done, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        AsyncServiceMainThread();
        LibSleep(1);
    }
    return true;
}

// Polls up to 20000 times but leaves requests for the main thread alone. A load that asked for the
// main thread therefore stays blocked, and the test can act on it in exactly that state.
bool WaitWithoutServing(const std::function<bool()>& done)
{
    for (int i = 0; i < 20000; i++)
    {
        if (done())
            return true;
        LibSleep(1);
    }
    return false;
}

// A snapshot of how many requests wait for the main thread. A value of 1 stays true only as long
// as the calling test does not serve them.
int MainPending()
{
    ASYNC_POOL_INFO info;
    AsyncGetPoolInfo(&info);
    return info.MainPending;
}

// Travels through the request parameters as a plain int; LoadCallback branches on it.
enum LOAD_MODE
{
    LOAD_PLAIN,
    LOAD_FAIL,
    LOAD_GATED,    // waits until the test opens the gate
    LOAD_ASK_MAIN, // has part of its work done on the main thread
};

// The load function's side: what its callbacks saw.
struct LOADER
{
    std::atomic<int> Runs{0};
    // Raised only while g_CheckRecording is set and the handle's header already names the running
    // request.
    std::atomic<int> RecordedBeforeRun{0};
    // Thread id of the thread that ran MainPartCallback, 0 until then.
    std::atomic<unsigned> MainRanOn{0};
    std::mutex Lock;
    std::condition_variable Changed;
    // Entered and Open are plain bools guarded by Lock; neither goes back to false, so each gate
    // works once.
    bool Entered = false;
    bool Open = false;

    // Reports arrival first, then blocks the loading thread. The wait tests Open before sleeping,
    // so a gate opened earlier lets the load straight through, as FurtherRequestAddsItsOwnCount
    // needs.
    void WaitAtGate()
    {
        std::unique_lock<std::mutex> lock(Lock);
        Entered = true;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
    }
    void OpenGate()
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

// Base must come first: MainPartCallback gets a pointer to it and casts that back to the whole
// MAIN_PART.
struct MAIN_PART
{
    MAIN_THREAD_REQUEST Base;
    LOADER* Loader;
};

int MainPartCallback(MAIN_THREAD_REQUEST* base)
{
    auto* part = reinterpret_cast<MAIN_PART*>(base);
    part->Loader->MainRanOn = GetCurrentThreadId();
    return 1;
}

// Set by tests that check the record before the load runs; read only where nothing else writes
// the header at the same time.
std::atomic<int> g_CheckRecording{0};

// Reads its parameters in the order in which MakeLoadRequest wrote them, since each getter moves
// offset past one value. The two functions must change together.
void LoadCallback(ASYNC_REQUEST* request)
{
    int offset = 0;
    const int handle = AsyncGetParamInt(request->Params, &offset);
    const int value = AsyncGetParamInt(request->Params, &offset);
    const int mode = AsyncGetParamInt(request->Params, &offset);
    auto* loader = static_cast<LOADER*>(AsyncGetParamPointer(request->Params, &offset));

    TEST_RECORD* record = Record(handle);
    // Compares handle, slot index and serial, because a slot number alone can belong to a later
    // request. The count must be at least 1, as the load has not finished yet.
    if (g_CheckRecording && record != nullptr && request->Handle == handle &&
        record->Header.AsyncRequest == request->Index &&
        record->Header.AsyncRequestSerial == request->HandleSerial &&
        HandleAsyncCountOf(&record->Header) >= 1)
        loader->RecordedBeforeRun++;

    if (mode == LOAD_GATED)
        loader->WaitAtGate();
    if (mode == LOAD_ASK_MAIN)
    {
        // Can live on this stack because AsyncCallOnMainThread blocks until the main thread has
        // run the callback.
        MAIN_PART part = {};
        part.Base.Callback = MainPartCallback;
        part.Loader = loader;
        AsyncCallOnMainThread(&part.Base);
    }
    if (mode != LOAD_FAIL && record != nullptr)
        record->Value = value;
    // Counted before the load is finished: AsyncFinishHandleLoad can release a waiting
    // DeleteHandle, and the test then reads Runs at once and may destroy the loader. Nothing may
    // touch loader after that call.
    loader->Runs++;
    AsyncFinishHandleLoad(request, mode != LOAD_FAIL);
}

// Works in two passes: adding to a null buffer just sums the sizes in bytes, then the same
// sequence writes the real values. Returns null when the request cannot be allocated.
ASYNC_REQUEST* MakeLoadRequest(int handle, int value, int mode, LOADER* loader)
{
    int bytes = 0;
    for (int i = 0; i < 3; i++)
        AsyncAddParamInt(nullptr, &bytes, 0);
    AsyncAddParamPointer(nullptr, &bytes, nullptr);
    ASYNC_REQUEST* request = AsyncAllocRequest(bytes);
    if (request == nullptr)
        return nullptr;
    request->Callback = LoadCallback;
    int offset = 0;
    AsyncAddParamInt(request->Params, &offset, handle);
    AsyncAddParamInt(request->Params, &offset, value);
    AsyncAddParamInt(request->Params, &offset, mode);
    AsyncAddParamPointer(request->Params, &offset, loader);
    return request;
}

// The pattern every background load function follows.
int LoadInBackground(int value, int mode, LOADER* loader)
{
    // The 1 creates the handle as loading, with one count held. Enqueueing with 0 as the last
    // argument hands that count to the request, which gives it back when it finishes.
    const int handle = AddHandle(TEST_TYPE, 1, -1);
    if (handle < 0)
        return -1;
    ASYNC_REQUEST* request = MakeLoadRequest(handle, value, mode, loader);
    if (request == nullptr || AsyncEnqueueForHandle(request, handle, 0) < 0)
    {
        // No request will finish this handle, so the creation count is dropped here before the
        // delete, which would otherwise find a handle still loading.
        AsyncFreeRequest(request);
        DecHandleAsyncCount(handle);
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

class AsyncHandles : public ::testing::Test
{
protected:
    // Starts no threads, so a test can queue requests and look at them before it calls Start.
    void SetUp() override
    {
        g_CheckRecording = 0;
        ASSERT_EQ(RegisterHandleType(TEST_TYPE, sizeof(TEST_RECORD), 4096, nullptr, nullptr, u"AsyncTest"),
                  0);
        ASSERT_EQ(AsyncInit(GetCurrentThreadId()), 0);
    }
    // A test's LOADER is a local that is gone before this runs. Each test must therefore drain its
    // queue, or never start threads, before it returns.
    void TearDown() override
    {
        AsyncStopThreads();
        AsyncTerm();
        UnregisterHandleType(TEST_TYPE);
        AsyncUseDefaultMaxActive();
    }
    void Start(int maxActive)
    {
        AsyncSetMaxActive(maxActive);
        ASSERT_EQ(AsyncStartThreads(8), 0);
    }
};

TEST_F(AsyncHandles, FinishedLoadLeavesTheHandleUsable)
{
    Start(4);
    g_CheckRecording = 1;
    LOADER loader;
    std::vector<int> handles;
    for (int i = 0; i < 200; i++)
    {
        const int handle = LoadInBackground(1000 + i, LOAD_PLAIN, &loader);
        ASSERT_GE(handle, 0);
        handles.push_back(handle);
    }
    // The checks below rely on AsyncQueuedCount covering running requests as well as waiting ones.
    ASSERT_TRUE(ServeUntil([] { return AsyncQueuedCount() == 0; }));
    EXPECT_EQ(loader.Runs.load(), 200);
    EXPECT_EQ(loader.RecordedBeforeRun.load(), 200) << "every request was in its handle before it ran";
    for (int i = 0; i < 200; i++)
    {
        EXPECT_EQ(IsHandleAsyncLoading(handles[i]), 0);
        TEST_RECORD* record = HandleGetReady<TEST_RECORD>(TEST_TYPE, handles[i]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Value, 1000 + i);
        EXPECT_EQ(record->Header.AsyncCount, 0);
        EXPECT_EQ(record->Header.AsyncRequest, -1);
        EXPECT_EQ(DeleteHandle(handles[i]), 0);
    }
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
}

TEST_F(AsyncHandles, FailedLoadDeletesTheHandle)
{
    Start(2);
    LOADER loader;
    const int handle = LoadInBackground(1, LOAD_FAIL, &loader);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(ServeUntil([] { return AsyncQueuedCount() == 0; }));
    EXPECT_EQ(loader.Runs.load(), 1);
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
}

TEST_F(AsyncHandles, DeleteWhileQueuedCancelsTheLoad)
{
    LOADER loader;
    const int handle = LoadInBackground(1, LOAD_PLAIN, &loader); // no threads yet: it stays queued
    ASSERT_GE(handle, 0);
    EXPECT_EQ(IsHandleAsyncLoading(handle), 1);
    EXPECT_EQ(HandleGetReady<TEST_RECORD>(TEST_TYPE, handle), nullptr);
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_EQ(AsyncQueuedCount(), 0);
    Start(2);
    ASSERT_TRUE(ServeUntil([] { return AsyncQueuedCount() == 0; }));
    // The count was 0 before the threads started, so the wait above ends at once. This pause gives
    // a request left behind by the cancel time to run and be noticed.
    LibSleep(5);
    EXPECT_EQ(loader.Runs.load(), 0);
}

TEST_F(AsyncHandles, DeleteWhileRunningWaitsForTheLoad)
{
    Start(1);
    LOADER loader;
    const int handle = LoadInBackground(7, LOAD_GATED, &loader);
    ASSERT_GE(handle, 0);
    // Once the load is at the gate it is running, so the delete cannot simply take it out of the
    // queue.
    ASSERT_TRUE(WaitWithoutServing([&] { return loader.HasEntered(); }));
    // DeleteHandle blocks this thread, so another one has to open the gate. The 30 ms make it
    // likely that the delete is already waiting by then.
    std::thread opener(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            loader.OpenGate();
        });
    EXPECT_EQ(DeleteHandle(handle), 0);
    opener.join();
    EXPECT_EQ(loader.Runs.load(), 1) << "the delete returned only after the load";
    EXPECT_EQ(Record(handle), nullptr);
    ASSERT_TRUE(ServeUntil([] { return AsyncQueuedCount() == 0; }));
}

TEST_F(AsyncHandles, DeleteWhileWaitingForTheMainThreadServesIt)
{
    Start(1);
    LOADER loader;
    const int handle = LoadInBackground(7, LOAD_ASK_MAIN, &loader);
    ASSERT_GE(handle, 0);
    // Must not serve here, or the load would finish before the delete meets it.
    ASSERT_TRUE(WaitWithoutServing([] { return MainPending() == 1; }));
    EXPECT_EQ(DeleteHandle(handle), 0); // would never return if it did not serve the main thread
    EXPECT_EQ(loader.Runs.load(), 1);
    EXPECT_EQ(loader.MainRanOn.load(), GetCurrentThreadId());
    EXPECT_EQ(Record(handle), nullptr);
}

TEST_F(AsyncHandles, WaitForLoadServesTheMainThread)
{
    Start(1);
    LOADER loader;
    const int handle = LoadInBackground(9, LOAD_ASK_MAIN, &loader);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(WaitHandleAsyncLoad(handle), 0);
    ASSERT_NE(HandleGetReady<TEST_RECORD>(TEST_TYPE, handle), nullptr);
    EXPECT_EQ(Record(handle)->Value, 9);
}

// A slot comes back for another request once the first has gone: a cancel that names the old
// request must not remove the new one.
TEST_F(AsyncHandles, StaleCancelLeavesAnotherHandlesRequest)
{
    LOADER loader;
    const int first = LoadInBackground(1, LOAD_PLAIN, &loader);
    ASSERT_GE(first, 0);
    // No threads run yet, so the request is still queued and the header still names it.
    const int slot = Record(first)->Header.AsyncRequest;
    const int firstSerial = Record(first)->Header.AsyncRequestSerial;
    ASSERT_EQ(DeleteHandle(first), 0);

    const int second = LoadInBackground(2, LOAD_PLAIN, &loader);
    ASSERT_GE(second, 0);
    ASSERT_EQ(Record(second)->Header.AsyncRequest, slot) << "the freed slot is taken again";
    const int secondSerial = Record(second)->Header.AsyncRequestSerial;
    // Each of the three calls has something wrong: the old handle and serial, the old serial with
    // the new handle, then the old handle with the new serial. All must fail and leave the one
    // queued request.
    EXPECT_EQ(AsyncCancelForHandle(first, slot, firstSerial), -1);
    EXPECT_EQ(AsyncCancelForHandle(second, slot, firstSerial), -1);
    EXPECT_EQ(AsyncCancelForHandle(first, slot, secondSerial), -1);
    EXPECT_EQ(AsyncQueuedCount(), 1);

    Start(1);
    ASSERT_TRUE(ServeUntil([] { return AsyncQueuedCount() == 0; }));
    ASSERT_NE(HandleGetReady<TEST_RECORD>(TEST_TYPE, second), nullptr);
    EXPECT_EQ(Record(second)->Value, 2);
}

TEST_F(AsyncHandles, FurtherRequestAddsItsOwnCount)
{
    Start(2);
    LOADER gated;
    LOADER plain;
    const int handle = LoadInBackground(1, LOAD_GATED, &gated);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(WaitWithoutServing([&] { return gated.HasEntered(); }));
    ASYNC_REQUEST* more = MakeLoadRequest(handle, 2, LOAD_GATED, &plain);
    plain.OpenGate(); // the second one passes straight through
    // The 1 adds a count for this request; the creation count already belongs to the first load.
    // The handle thus stays loading until both have finished.
    ASSERT_GE(AsyncEnqueueForHandle(more, handle, 1), 0);
    ASSERT_TRUE(WaitWithoutServing([&] { return plain.Runs.load() == 1; }));
    EXPECT_EQ(IsHandleAsyncLoading(handle), 1) << "the first load still runs";
    gated.OpenGate();
    ASSERT_TRUE(ServeUntil([] { return AsyncQueuedCount() == 0; }));
    EXPECT_EQ(IsHandleAsyncLoading(handle), 0);
    EXPECT_NE(HandleGetReady<TEST_RECORD>(TEST_TYPE, handle), nullptr);
}

TEST_F(AsyncHandles, QueueingForAMissingOrSettledHandleFails)
{
    LOADER loader;
    const int settled = AddHandle(TEST_TYPE, 0, -1); // not loading: no creation hold to hand over
    ASSERT_GE(settled, 0);
    const int never = MakeHandleValue(TEST_TYPE, 5, 4000);
    for (int handle : {settled, never, -1})
    {
        ASYNC_REQUEST* request = MakeLoadRequest(handle, 0, LOAD_PLAIN, &loader);
        // A refused request still belongs to the caller, who has to free it.
        EXPECT_EQ(AsyncEnqueueForHandle(request, handle, 0), -1) << std::hex << handle;
        AsyncFreeRequest(request);
    }
    EXPECT_EQ(AsyncQueuedCount(), 0);
    EXPECT_EQ(IsHandleAsyncLoading(settled), 0);
    ASSERT_GE(AsyncEnqueue(MakeLoadRequest(-1, 0, LOAD_PLAIN, &loader)), 0) << "the slot was given back";
}

TEST_F(AsyncHandles, PlainCancelDeletesTheHandleItWasToFill)
{
    LOADER loader;
    const int handle = LoadInBackground(1, LOAD_PLAIN, &loader);
    ASSERT_GE(handle, 0);
    const int slot = Record(handle)->Header.AsyncRequest;
    // Names just the slot. The handle still waits for this load, so cancelling it must delete the
    // handle too.
    EXPECT_EQ(AsyncCancel(slot, 1), 0);
    EXPECT_EQ(Record(handle), nullptr);
    EXPECT_EQ(GetHandleCount(TEST_TYPE), 0);
}

TEST_F(AsyncHandles, UnregisteringTheTypeCancelsQueuedLoads)
{
    LOADER loader;
    for (int i = 0; i < 10; i++)
        ASSERT_GE(LoadInBackground(i, LOAD_PLAIN, &loader), 0);
    EXPECT_EQ(AsyncQueuedCount(), 10);
    EXPECT_EQ(UnregisterHandleType(TEST_TYPE), 0);
    EXPECT_EQ(AsyncQueuedCount(), 0);
    EXPECT_EQ(loader.Runs.load(), 0);
    // Registered again so that TearDown has a type to unregister.
    ASSERT_EQ(RegisterHandleType(TEST_TYPE, sizeof(TEST_RECORD), 4096, nullptr, nullptr, u"AsyncTest"), 0);
}
} // namespace

// The loading pool's queue throughput beside a plain std::thread pool: N requests with a trivial
// callback are queued and worked off, for N = 1,000, 10,000 and 32,000 (the queue holds 32,768).
// Both sides run the same number of workers (the pool's active limit: one less than the CPUs of
// the affinity mask, at least one) and the same wait for the last request; the library also
// allocates, orders and frees every request.

#include "BenchCpus.h"
#include "VuASyncLoad.h"
#include "VuLog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> g_Done{0};

void CountCallback(ASYNC_REQUEST*)
{
    g_Done.fetch_add(1, std::memory_order_relaxed);
}

int WorkerCount()
{
    return std::clamp(AffinityCpuCount() - 1, 1, ASYNC_THREAD_COUNT);
}

// The library's pool, started once for the whole run.
void EnsurePool()
{
    static bool started = false;
    if (started)
        return;
    SetLogDisabled(1);
    AsyncInit(GetCurrentThreadId());
    AsyncSetMaxActive(WorkerCount());
    AsyncStartThreads(WorkerCount() + 1);
    started = true;
}

void QueueVulib(benchmark::State& state, int count)
{
    EnsurePool();
    for (auto _ : state)
    {
        g_Done.store(0, std::memory_order_relaxed);
        for (int i = 0; i < count; i++)
        {
            ASYNC_REQUEST* request = AsyncAllocRequest(0);
            request->Callback = CountCallback;
            if (AsyncEnqueue(request) < 0)
            {
                AsyncFreeRequest(request);
                state.SkipWithError("queue refused a request");
                return;
            }
        }
        while (g_Done.load(std::memory_order_relaxed) < count)
            std::this_thread::yield();
        // The last worker removes its request just after the callback.
        while (AsyncQueuedCount() != 0)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// A plain pool: one mutex, one condition variable, a deque of function-and-argument pairs.
class ThreadPool
{
public:
    explicit ThreadPool(int workers)
    {
        for (int i = 0; i < workers; i++)
            Threads.emplace_back([this] { Run(); });
    }
    ~ThreadPool()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Ending = true;
        }
        Wake.notify_all();
        for (std::thread& thread : Threads)
            thread.join();
    }
    void Submit(void (*function)(void*), void* argument)
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Tasks.push_back({function, argument});
        }
        Wake.notify_one();
    }

private:
    struct TASK
    {
        void (*Function)(void*);
        void* Argument;
    };
    void Run()
    {
        for (;;)
        {
            TASK task;
            {
                std::unique_lock<std::mutex> lock(Lock);
                Wake.wait(lock, [this] { return Ending || !Tasks.empty(); });
                if (Tasks.empty())
                    return;
                task = Tasks.front();
                Tasks.pop_front();
            }
            task.Function(task.Argument);
        }
    }
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<TASK> Tasks;
    bool Ending = false;
    std::vector<std::thread> Threads;
};

void CountTask(void*)
{
    g_Done.fetch_add(1, std::memory_order_relaxed);
}

void QueueStdThread(benchmark::State& state, int count)
{
    static ThreadPool pool(WorkerCount());
    for (auto _ : state)
    {
        g_Done.store(0, std::memory_order_relaxed);
        for (int i = 0; i < count; i++)
            pool.Submit(CountTask, nullptr);
        while (g_Done.load(std::memory_order_relaxed) < count)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
} // namespace

#define VU_QUEUE_BENCH(count)                                                                                \
    BENCHMARK_CAPTURE(QueueVulib, vulib##count, count)                                                       \
        ->Name("Async/Queue" #count "/vulib")                                                                \
        ->Unit(benchmark::kMicrosecond)                                                                      \
        ->UseRealTime();                                                                                     \
    BENCHMARK_CAPTURE(QueueStdThread, std##count, count)                                                     \
        ->Name("Async/Queue" #count "/std_thread")                                                           \
        ->Unit(benchmark::kMicrosecond)                                                                      \
        ->UseRealTime()

VU_QUEUE_BENCH(1000);
VU_QUEUE_BENCH(10000);
VU_QUEUE_BENCH(32000);

BENCHMARK_MAIN();

// The tagged allocator beside glibc's malloc and mimalloc, replaying the same alloc/free traces
// (sizes 16 B to 1 MiB, log-uniform) on 1 and 4 threads:
// - AllocFreeMixed: up to 512 blocks live per thread, and the trace ends with every block freed,
//   so an allocator that gives emptied regions back (ours does) pays for fresh pages on the next
//   replay;
// - AllocFreeSteady: 256 blocks stay live per thread; each step frees one and allocates a new
//   one in its place, the state of a program that keeps its working set.
//
// Counters: ns_per_op, the wall time of one allocation or free on one thread; PeakRSS_MiB, how
// far the resident set grew during one replay that touches every page it is given (measured
// once per implementation and thread count, before the timed runs).
//
// With mimalloc linked, plain malloc is mimalloc's: glibc's allocator is reached through
// __libc_malloc / __libc_free.

#include "VuMemory.h"

#include <benchmark/benchmark.h>
#include <mimalloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* pointer);

namespace
{
constexpr int TRACE_OPERATIONS = 20000;
constexpr int TRACE_SLOTS = 512;

struct OPERATION
{
    int Slot;
    uint32_t Size; // 0: free the slot
};

// The steady trace: free a random slot and fill it again, over a set built beforehand.
constexpr int STEADY_SLOTS = 256;
const std::vector<OPERATION>& SteadyTrace(int thread)
{
    static std::mutex lock;
    static std::map<int, std::vector<OPERATION>> traces;
    std::lock_guard<std::mutex> guard(lock);
    std::vector<OPERATION>& trace = traces[thread];
    if (!trace.empty())
        return trace;
    std::mt19937 random(2000 + thread);
    std::uniform_real_distribution<double> logSize(std::log(16.0), std::log(1024.0 * 1024.0));
    for (int slot = 0; slot < STEADY_SLOTS; slot++)
        trace.push_back({slot, static_cast<uint32_t>(std::exp(logSize(random)))});
    for (int i = 0; i < TRACE_OPERATIONS / 2; i++)
    {
        int slot = static_cast<int>(random() % STEADY_SLOTS);
        trace.push_back({slot, 0});
        trace.push_back({slot, static_cast<uint32_t>(std::exp(logSize(random)))});
    }
    return trace;
}

// One trace per thread, the same for every implementation.
const std::vector<OPERATION>& Trace(int thread)
{
    static std::mutex lock;
    static std::map<int, std::vector<OPERATION>> traces;
    std::lock_guard<std::mutex> guard(lock);
    std::vector<OPERATION>& trace = traces[thread];
    if (!trace.empty())
        return trace;
    std::mt19937 random(1000 + thread);
    std::uniform_real_distribution<double> logSize(std::log(16.0), std::log(1024.0 * 1024.0));
    std::vector<bool> used(TRACE_SLOTS, false);
    std::vector<int> live;
    for (int i = 0; i < TRACE_OPERATIONS; i++)
    {
        bool allocate = live.empty() || (live.size() < TRACE_SLOTS && random() % 2 == 0);
        if (allocate)
        {
            int slot = 0;
            while (used[slot])
                slot++;
            used[slot] = true;
            live.push_back(slot);
            trace.push_back({slot, static_cast<uint32_t>(std::exp(logSize(random)))});
        }
        else
        {
            size_t index = random() % live.size();
            int slot = live[index];
            live[index] = live.back();
            live.pop_back();
            used[slot] = false;
            trace.push_back({slot, 0});
        }
    }
    for (int slot : live)
        trace.push_back({slot, 0}); // ends empty, so every replay starts alike
    return trace;
}

struct VULIB_ALLOCATOR
{
    static void* Alloc(size_t size) { return AllocTagged(size, __FILE__, __LINE__); }
    static void Free(void* pointer) { FreeTagged(pointer); }
};
struct GLIBC_ALLOCATOR
{
    static void* Alloc(size_t size) { return __libc_malloc(size); }
    static void Free(void* pointer) { __libc_free(pointer); }
};
struct MIMALLOC_ALLOCATOR
{
    static void* Alloc(size_t size) { return mi_malloc(size); }
    static void Free(void* pointer) { mi_free(pointer); }
};

// Replays operations [first, last) of a trace; touching writes every page of a new block, else
// only its first and last byte.
template <typename ALLOCATOR>
void Replay(const std::vector<OPERATION>& trace, size_t first, size_t last, void** slots, bool touchEveryPage)
{
    for (size_t i = first; i < last; i++)
    {
        const OPERATION& operation = trace[i];
        if (operation.Size == 0)
        {
            ALLOCATOR::Free(slots[operation.Slot]);
            slots[operation.Slot] = nullptr;
            continue;
        }
        uint8_t* block = static_cast<uint8_t*>(ALLOCATOR::Alloc(operation.Size));
        block[0] = 1;
        block[operation.Size - 1] = 2;
        if (touchEveryPage)
        {
            for (size_t offset = 0; offset < operation.Size; offset += 4096)
                block[offset] = 3;
        }
        benchmark::DoNotOptimize(block);
        slots[operation.Slot] = block;
    }
}

template <typename ALLOCATOR> void FreeSlots(void** slots, int count)
{
    for (int slot = 0; slot < count; slot++)
    {
        ALLOCATOR::Free(slots[slot]);
        slots[slot] = nullptr;
    }
}

// How a benchmark drives its trace: the mixed trace is replayed whole; the steady one is set up
// once (its first STEADY_SLOTS operations), its steps replayed, and its blocks freed at the end.
enum TRACE_KIND
{
    TRACE_MIXED,
    TRACE_STEADY
};
const std::vector<OPERATION>& TraceOf(TRACE_KIND kind, int thread)
{
    return kind == TRACE_MIXED ? Trace(thread) : SteadyTrace(thread);
}
size_t SetUpLength(TRACE_KIND kind)
{
    return kind == TRACE_MIXED ? 0 : STEADY_SLOTS;
}

double ResidentMiB()
{
    long pages = 0;
    long resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return 0;
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(file);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Growth of the resident set while `threads` threads replay their traces once.
template <typename ALLOCATOR> double MeasurePeakRss(TRACE_KIND kind, int threads)
{
    double baseline = ResidentMiB();
    std::atomic<bool> done{false};
    double peak = baseline;
    std::thread sampler(
        [&]()
        {
            while (!done.load())
            {
                peak = std::max(peak, ResidentMiB());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back(
            [kind, t]()
            {
                void* slots[TRACE_SLOTS] = {};
                const std::vector<OPERATION>& trace = TraceOf(kind, t);
                Replay<ALLOCATOR>(trace, 0, trace.size(), slots, true);
                FreeSlots<ALLOCATOR>(slots, TRACE_SLOTS);
            });
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    sampler.join();
    return peak - baseline;
}

template <typename ALLOCATOR> double PeakRss(TRACE_KIND kind, int threads)
{
    std::string key =
        std::string(typeid(ALLOCATOR).name()) + "/" + std::to_string(kind) + "/" + std::to_string(threads);
    static std::mutex lock;
    static std::map<std::string, double> measured;
    std::lock_guard<std::mutex> guard(lock);
    auto found = measured.find(key);
    if (found != measured.end())
        return found->second;
    return measured[key] = MeasurePeakRss<ALLOCATOR>(kind, threads);
}

template <typename ALLOCATOR, TRACE_KIND KIND> void AllocFree(benchmark::State& state)
{
    // Every thread builds its trace before the timed loop; the first thread measures the RSS.
    const std::vector<OPERATION>& trace = TraceOf(KIND, state.thread_index());
    double rss = 0;
    if (state.thread_index() == 0)
        rss = PeakRss<ALLOCATOR>(KIND, state.threads());
    void* slots[TRACE_SLOTS] = {};
    size_t setUp = SetUpLength(KIND);
    Replay<ALLOCATOR>(trace, 0, setUp, slots, false);
    for (auto _ : state)
        Replay<ALLOCATOR>(trace, setUp, trace.size(), slots, false);
    FreeSlots<ALLOCATOR>(slots, TRACE_SLOTS);
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(trace.size() - setUp),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert | benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0)
        state.counters["PeakRSS_MiB"] = benchmark::Counter(rss, benchmark::Counter::kDefaults);
}
} // namespace

BENCHMARK(AllocFree<VULIB_ALLOCATOR, TRACE_MIXED>)->Name("Memory/AllocFreeMixed1T/vulib")->UseRealTime();
BENCHMARK(AllocFree<GLIBC_ALLOCATOR, TRACE_MIXED>)->Name("Memory/AllocFreeMixed1T/glibc")->UseRealTime();
BENCHMARK(AllocFree<MIMALLOC_ALLOCATOR, TRACE_MIXED>)
    ->Name("Memory/AllocFreeMixed1T/mimalloc")
    ->UseRealTime();
BENCHMARK(AllocFree<VULIB_ALLOCATOR, TRACE_MIXED>)
    ->Name("Memory/AllocFreeMixed4T/vulib")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(AllocFree<GLIBC_ALLOCATOR, TRACE_MIXED>)
    ->Name("Memory/AllocFreeMixed4T/glibc")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(AllocFree<MIMALLOC_ALLOCATOR, TRACE_MIXED>)
    ->Name("Memory/AllocFreeMixed4T/mimalloc")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(AllocFree<VULIB_ALLOCATOR, TRACE_STEADY>)->Name("Memory/AllocFreeSteady1T/vulib")->UseRealTime();
BENCHMARK(AllocFree<GLIBC_ALLOCATOR, TRACE_STEADY>)->Name("Memory/AllocFreeSteady1T/glibc")->UseRealTime();
BENCHMARK(AllocFree<MIMALLOC_ALLOCATOR, TRACE_STEADY>)
    ->Name("Memory/AllocFreeSteady1T/mimalloc")
    ->UseRealTime();
BENCHMARK(AllocFree<VULIB_ALLOCATOR, TRACE_STEADY>)
    ->Name("Memory/AllocFreeSteady4T/vulib")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(AllocFree<GLIBC_ALLOCATOR, TRACE_STEADY>)
    ->Name("Memory/AllocFreeSteady4T/glibc")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(AllocFree<MIMALLOC_ALLOCATOR, TRACE_STEADY>)
    ->Name("Memory/AllocFreeSteady4T/mimalloc")
    ->Threads(4)
    ->UseRealTime();

BENCHMARK_MAIN();

// The tagged allocator beside glibc's malloc and mimalloc, replaying the same alloc/free traces
// (sizes 16 B to 1 MiB, log-uniform) on 1 and 4 threads:
// - AllocFreeMixed: up to 512 blocks live per thread, and the trace ends with every block freed,
//   so an allocator that gives emptied regions back (ours does) pays for fresh pages on the next
//   replay;
// - AllocFreeSteady: 256 blocks stay live per thread; each step frees one and allocates a new
//   one in its place, the state of a program that keeps its working set.
//
// Counters: ns_per_op, the wall time of one allocation or free on one thread, in nanoseconds;
// PeakRSS_MiB, how far the resident set grew during one replay that touches every page it is
// given, measured in a fresh process per row (the program runs itself with --rss-case=...).
//
// The 4-thread rows need 4 CPUs in the affinity mask (taskset -c 0-3 ...): on fewer they are
// skipped with an error rather than timing the scheduler.

#include "BenchCpus.h"
#include "VuMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// mimalloc is opened at run time rather than linked: Debian's build exports malloc and
// __libc_malloc as its own, so a linked mimalloc would turn every "glibc" row into mimalloc.
struct MIMALLOC_FUNCTIONS
{
    void* (*Malloc)(size_t size) = nullptr;
    void (*Free)(void* pointer) = nullptr;
};
MIMALLOC_FUNCTIONS g_Mimalloc;

bool LoadMimalloc()
{
    if (g_Mimalloc.Malloc != nullptr)
        return true;
    void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    g_Mimalloc.Malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
    g_Mimalloc.Free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
    return g_Mimalloc.Malloc != nullptr && g_Mimalloc.Free != nullptr;
}

// The malloc this binary calls must be glibc's, not one preloaded or linked in front of it.
bool MallocIsGlibc()
{
    Dl_info info;
    void* found = dlsym(RTLD_DEFAULT, "malloc");
    if (found == nullptr || dladdr(found, &info) == 0 || info.dli_fname == nullptr)
        return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    return std::strncmp(slash != nullptr ? slash + 1 : info.dli_fname, "libc.so", 7) == 0;
}

struct VULIB_ALLOCATOR
{
    static constexpr const char* NAME = "vulib";
    static constexpr const char* MISSING = "";
    static bool Available() { return true; }
    static void* Alloc(size_t size) { return AllocTagged(size, __FILE__, __LINE__); }
    static void Free(void* pointer) { FreeTagged(pointer); }
};
struct GLIBC_ALLOCATOR
{
    static constexpr const char* NAME = "glibc";
    static constexpr const char* MISSING = "malloc is not glibc's (preloaded?)";
    static bool Available() { return MallocIsGlibc(); }
    static void* Alloc(size_t size) { return std::malloc(size); }
    static void Free(void* pointer) { std::free(pointer); }
};
struct MIMALLOC_ALLOCATOR
{
    static constexpr const char* NAME = "mimalloc";
    static constexpr const char* MISSING = "libmimalloc.so.2 not found";
    static bool Available() { return LoadMimalloc(); }
    static void* Alloc(size_t size) { return g_Mimalloc.Malloc(size); }
    static void Free(void* pointer) { g_Mimalloc.Free(pointer); }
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

const char* KindName(TRACE_KIND kind)
{
    return kind == TRACE_MIXED ? "Mixed" : "Steady";
}

// Peak resident set: one fresh process per case replays the traces once, touching every page it
// is given, and reports how far ru_maxrss rose above its resident set before the replay. A fresh
// process keeps what earlier cases left in the heaps (and their order) out of the figure.
constexpr const char RSS_CASE_OPTION[] = "--rss-case=";

double ResidentKiB()
{
    long pages = 0;
    long resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return 0;
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(file);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

template <typename ALLOCATOR> double ReplayForRss(TRACE_KIND kind, int threads)
{
    for (int t = 0; t < threads; t++)
        TraceOf(kind, t);
    double before = ResidentKiB();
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
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_maxrss) - before) / 1024.0;
}

std::string RssCaseName(const char* allocator, TRACE_KIND kind, int threads)
{
    return std::string(allocator) + "/" + KindName(kind) + "/" + std::to_string(threads);
}

template <typename ALLOCATOR> bool RunRssCaseOf(const std::string& name, double* mib)
{
    for (TRACE_KIND kind : {TRACE_MIXED, TRACE_STEADY})
        for (int threads : {1, 4})
            if (name == RssCaseName(ALLOCATOR::NAME, kind, threads))
            {
                if (!ALLOCATOR::Available())
                    return false;
                *mib = ReplayForRss<ALLOCATOR>(kind, threads);
                return true;
            }
    return false;
}

// The child's side: prints the figure on standard output, or fails.
int RunRssCase(const std::string& name)
{
    double mib = 0;
    if (!RunRssCaseOf<VULIB_ALLOCATOR>(name, &mib) && !RunRssCaseOf<GLIBC_ALLOCATOR>(name, &mib) &&
        !RunRssCaseOf<MIMALLOC_ALLOCATOR>(name, &mib))
        return 1;
    std::printf("%.3f\n", mib);
    return 0;
}

// The parent's side: runs the case once per process and keeps the figure for the repetitions.
// Returns a negative value when the child failed.
double PeakRssMiB(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, double> measured;
    std::lock_guard<std::mutex> guard(lock);
    auto found = measured.find(name);
    if (found != measured.end())
        return found->second;
    double mib = -1;
    int pipeEnds[2];
    if (pipe(pipeEnds) == 0)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::string option = RSS_CASE_OPTION + name;
        char program[] = "/proc/self/exe";
        char* arguments[] = {program, option.data(), nullptr};
        pid_t child = 0;
        int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        FILE* output = fdopen(pipeEnds[0], "r");
        double value = 0;
        bool read = output != nullptr && std::fscanf(output, "%lf", &value) == 1;
        if (output != nullptr)
            std::fclose(output);
        else
            close(pipeEnds[0]);
        int status = 0;
        if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0 && read)
            mib = value;
    }
    if (mib < 0)
        std::fprintf(stderr, "peak RSS of %s not measured\n", name.c_str());
    return measured[name] = mib;
}

template <typename ALLOCATOR, TRACE_KIND KIND> void AllocFree(benchmark::State& state)
{
    // Thread rows on fewer CPUs than threads measure the scheduler, not contention.
    const int cpus = AffinityCpuCount();
    if (state.threads() > cpus)
    {
        std::string message = std::to_string(state.threads()) + " threads on " + std::to_string(cpus) +
                              " CPU(s): run these rows under taskset over " +
                              std::to_string(state.threads()) + " CPUs";
        state.SkipWithError(message.c_str());
        for (auto _ : state)
        {
        }
        return;
    }
    // Every thread builds its trace before the timed loop; the first thread has the RSS measured.
    const std::vector<OPERATION>& trace = TraceOf(KIND, state.thread_index());
    double rss = -1;
    if (state.thread_index() == 0)
        rss = PeakRssMiB(RssCaseName(ALLOCATOR::NAME, KIND, state.threads()));
    void* slots[TRACE_SLOTS] = {};
    size_t setUp = SetUpLength(KIND);
    Replay<ALLOCATOR>(trace, 0, setUp, slots, false);
    for (auto _ : state)
        Replay<ALLOCATOR>(trace, setUp, trace.size(), slots, false);
    FreeSlots<ALLOCATOR>(slots, TRACE_SLOTS);
    // The threads' operations (in billions) over their summed wall time, inverted: nanoseconds
    // per operation on one thread.
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(trace.size() - setUp) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (state.thread_index() == 0 && rss >= 0)
        state.counters["PeakRSS_MiB"] = benchmark::Counter(rss, benchmark::Counter::kDefaults);
}

template <typename ALLOCATOR> void RegisterAllocator()
{
    if (!ALLOCATOR::Available())
    {
        std::fprintf(stderr, "Memory/*/%s rows skipped: %s\n", ALLOCATOR::NAME, ALLOCATOR::MISSING);
        return;
    }
    for (TRACE_KIND kind : {TRACE_MIXED, TRACE_STEADY})
        for (int threads : {1, 4})
        {
            std::string name = std::string("Memory/AllocFree") + KindName(kind) + std::to_string(threads) +
                               "T/" + ALLOCATOR::NAME;
            auto* run = kind == TRACE_MIXED ? &AllocFree<ALLOCATOR, TRACE_MIXED>
                                            : &AllocFree<ALLOCATOR, TRACE_STEADY>;
            benchmark::internal::Benchmark* row =
                benchmark::RegisterBenchmark(name.c_str(), run)->UseRealTime();
            if (threads > 1)
                row->Threads(threads);
        }
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], RSS_CASE_OPTION, std::strlen(RSS_CASE_OPTION)) == 0)
            return RunRssCase(argv[i] + std::strlen(RSS_CASE_OPTION));
    RegisterAllocator<VULIB_ALLOCATOR>();
    RegisterAllocator<GLIBC_ALLOCATOR>();
    RegisterAllocator<MIMALLOC_ALLOCATOR>();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

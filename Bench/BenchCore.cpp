// The core runtime's hot calls beside their standard-library and system counterparts:
// the API lock against std::recursive_mutex, and the microsecond clock against clock_gettime.

#include "VuLibrary.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <mutex>

// Times library calls and their counterparts in separate benchmarks, so each pair can be read side
// by side. Work needed only once runs before the loop over state and stays out of the measured
// time.
static void ApiLockUncontendedVulib(benchmark::State& state)
{
    ApiLock(); // creates the lock once
    ApiUnlock();
    for (auto _ : state)
    {
        ApiLock();
        ApiUnlock();
    }
}
BENCHMARK(ApiLockUncontendedVulib)->Name("Core/LockUnlockUncontended/vulib");

static void ApiLockUncontendedStd(benchmark::State& state)
{
    std::recursive_mutex mutex;
    for (auto _ : state)
    {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(ApiLockUncontendedStd)->Name("Core/LockUnlockUncontended/std_recursive_mutex");

static void MicrosecondsVulib(benchmark::State& state)
{
    // Both calls stand before the loop, so only CurrentMicroseconds is measured.
    LoadPlatformFunctions();
    QueryCounterFrequency();
    for (auto _ : state)
        benchmark::DoNotOptimize(CurrentMicroseconds());
}
BENCHMARK(MicrosecondsVulib)->Name("Core/Microseconds/vulib");

static void MicrosecondsClockGettime(benchmark::State& state)
{
    for (auto _ : state)
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The cast widens the seconds to 64 bits before the multiplication. With 5 seconds and
        // 2500 nanoseconds the result is 5000002, the remainder below a microsecond being dropped.
        benchmark::DoNotOptimize(static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    }
}
BENCHMARK(MicrosecondsClockGettime)->Name("Core/Microseconds/clock_gettime");

BENCHMARK_MAIN();

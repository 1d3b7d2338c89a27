// The CPUs the benchmark may run on: its affinity mask (taskset), not the machine's count, so
// that worker pools and thread rows match what the run was given.
#pragma once

#include <sched.h>
#include <unistd.h>

inline int AffinityCpuCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// VuMemoryWin.cpp - the regions the tagged allocator's heaps live in, committed from the system.

#include "VuMemory.h"
#include "Win32.h"

void* MemoryWinCommitRegion(uint64_t size, uint64_t* committed)
{
    void* base = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr)
        return nullptr;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(base, &info, sizeof(info)) == 0 || info.RegionSize < size)
    {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    *committed = info.RegionSize;
    return base;
}

int MemoryWinReleaseRegion(void* base)
{
    return VirtualFree(base, 0, MEM_RELEASE) ? 0 : -1;
}

// PlatformVirtualMemory.h - test hooks of the mappings VirtualFree keeps for reuse.
//
// A released region of 1 MiB or more is not unmapped outright: its pages move to an address the
// caller never saw and are kept, so that the next reservation of a size they fit takes them
// (zeroed again) instead of faulting in fresh ones. The caller sees none of this: the released
// range is unmapped, and VirtualQuery reports it free. What is kept is capped process-wide.
#pragma once

#include "Win32Types.h"

constexpr int VIRTUAL_MEMORY_CACHE_MAX_MAPPINGS = 4;

struct VIRTUAL_MEMORY_CACHE_INFO
{
    SIZE_T Mappings;                                 // released mappings kept
    SIZE_T Bytes;                                    // their address space, the most memory they can hold
    SIZE_T Limit;                                    // the most Bytes may reach
    LPCVOID Base[VIRTUAL_MEMORY_CACHE_MAX_MAPPINGS]; // where each is kept, oldest first
};

void PlatformTestVirtualMemoryCache(VIRTUAL_MEMORY_CACHE_INFO* info);

// Sets the most the kept mappings may span (0 keeps none) and gives back at once whatever no
// longer fits; returns the limit it replaces.
SIZE_T PlatformTestSetVirtualMemoryCacheLimit(SIZE_T bytes);

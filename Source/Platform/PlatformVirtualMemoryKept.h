// PlatformVirtualMemoryKept.h - the large released mappings VirtualFree keeps for the next
// VirtualAlloc (between PlatformVirtualMemory.cpp and PlatformVirtualMemoryKept.cpp).
#pragma once

#include <cstdint>

constexpr uintptr_t VIRTUAL_MEMORY_PAGE = 4096;
constexpr uintptr_t VIRTUAL_MEMORY_GRANULARITY = 65536;

// `size` bytes of inaccessible address space on the allocation granularity, or for a size that
// may be kept after release, on the host's page-table span; null when the host has none.
void* ReserveAddressSpace(uintptr_t size);

// A kept mapping made ready for a reservation of `size` (a page multiple): reading zero, its
// pages committed with host protection `hostProtection` or, without `commit`, inaccessible.
// 0 when none fits; the caller then maps afresh.
uintptr_t TakeKeptMapping(uintptr_t size, bool commit, int hostProtection);

// Takes a released region off the caller's hands: kept when large enough, else unmapped.
// `uniform` tells that every page is committed read-write, so it is one piece the host can move
// at once.
void KeepReleasedMapping(uintptr_t base, uintptr_t size, bool uniform);

// PlatformVirtualMemory.cpp - VirtualAlloc / VirtualFree / VirtualQuery on mmap.
//
// Regions are reserved at the platform's 64 KiB granularity and kept in a registry with the
// state of each page, so VirtualQuery can answer for any address inside them and VirtualFree can
// release a whole region by its base alone.
//
// Large released regions are not unmapped at once but kept for the next reservation they fit
// (PlatformVirtualMemoryKept.cpp).

#include "PlatformVirtualMemoryKept.h"
#include "PlatformErrors.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace
{
constexpr uintptr_t PAGE = VIRTUAL_MEMORY_PAGE;
constexpr DWORD MEM_PRIVATE = 0x20000;
constexpr BYTE PAGE_RESERVED = 0; // a page's state: 0 reserved, else its committed protection

struct REGION
{
    uintptr_t Size;
    DWORD Protect; // as asked at allocation
    std::vector<BYTE> Pages;
};

struct VIRTUAL_MEMORY_STATE
{
    std::mutex Lock;
    std::map<uintptr_t, REGION> Regions; // by base
};

VIRTUAL_MEMORY_STATE& State()
{
    static VIRTUAL_MEMORY_STATE state;
    return state;
}

bool HostProtection(DWORD protect, int& host)
{
    switch (protect)
    {
        case PAGE_NOACCESS:
            host = PROT_NONE;
            return true;
        case PAGE_READONLY:
            host = PROT_READ;
            return true;
        case PAGE_READWRITE:
            host = PROT_READ | PROT_WRITE;
            return true;
        default:
            return false;
    }
}

// The region holding `address`, or the end of the map.
std::map<uintptr_t, REGION>::iterator RegionOf(VIRTUAL_MEMORY_STATE& state, uintptr_t address)
{
    auto next = state.Regions.upper_bound(address);
    if (next == state.Regions.begin())
        return state.Regions.end();
    auto found = std::prev(next);
    return address < found->first + found->second.Size ? found : state.Regions.end();
}

void MarkPages(REGION& region, uintptr_t base, uintptr_t address, uintptr_t size, BYTE pageState)
{
    for (uintptr_t page = (address - base) / PAGE; page < (address + size - base) / PAGE; page++)
        region.Pages[page] = pageState;
}

bool Commit(uintptr_t address, uintptr_t size, DWORD protect, REGION& region, uintptr_t base)
{
    int host = PROT_NONE;
    HostProtection(protect, host);
    // Fresh anonymous pages read as zero, as committed memory must; pages committed already keep
    // their contents.
    if (mprotect(reinterpret_cast<void*>(address), size, host) != 0)
        return false;
    MarkPages(region, base, address, size, static_cast<BYTE>(protect));
    return true;
}
} // namespace

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect)
{
    int host;
    if (size == 0 || size > (SIZE_T(1) << 46) || (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 ||
        (allocationType & (MEM_COMMIT | MEM_RESERVE)) == 0 || !HostProtection(protect, host))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (PlatformTestShouldFail("VirtualAlloc"))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    VIRTUAL_MEMORY_STATE& state = State();
    uintptr_t wanted = reinterpret_cast<uintptr_t>(address);

    if (address == nullptr || (allocationType & MEM_RESERVE))
    {
        if (address != nullptr)
        {
            // A reservation at a chosen address is not offered: the host decides the layout.
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        uintptr_t rounded = (size + PAGE - 1) & ~(PAGE - 1);
        bool commit = (allocationType & MEM_COMMIT) != 0;
        REGION region{rounded, protect, std::vector<BYTE>(rounded / PAGE, PAGE_RESERVED)};
        uintptr_t start = TakeKeptMapping(rounded, commit, host);
        if (start != 0)
        {
            if (commit)
                MarkPages(region, start, start, rounded, static_cast<BYTE>(protect));
        }
        else
        {
            void* base = ReserveAddressSpace(rounded);
            if (base == nullptr)
            {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            start = reinterpret_cast<uintptr_t>(base);
            if (commit && !Commit(start, rounded, protect, region, start))
            {
                munmap(base, rounded);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
        }
        std::lock_guard<std::mutex> lock(state.Lock);
        state.Regions.emplace(start, std::move(region));
        return reinterpret_cast<LPVOID>(start);
    }

    // Committing pages of a reserved region.
    std::lock_guard<std::mutex> lock(state.Lock);
    auto found = RegionOf(state, wanted);
    uintptr_t first = wanted & ~(PAGE - 1);
    uintptr_t last = (wanted + size + PAGE - 1) & ~(PAGE - 1);
    if (found == state.Regions.end() || last > found->first + found->second.Size || last < first)
    {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    if (!Commit(first, last - first, protect, found->second, found->first))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<LPVOID>(first);
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType)
{
    VIRTUAL_MEMORY_STATE& state = State();
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    uintptr_t released;
    uintptr_t releasedSize;
    bool uniform;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        auto found = RegionOf(state, start);
        if (found == state.Regions.end())
            return PlatformFail(ERROR_INVALID_ADDRESS);
        if (freeType == MEM_DECOMMIT)
        {
            uintptr_t regionEnd = found->first + found->second.Size;
            uintptr_t first = start & ~(PAGE - 1);
            uintptr_t last = size == 0 ? regionEnd : (start + size + PAGE - 1) & ~(PAGE - 1);
            if ((size == 0 && start != found->first) || last > regionEnd || last < first)
                return PlatformFail(ERROR_INVALID_PARAMETER);
            void* pages = reinterpret_cast<void*>(first);
            // Give the pages back; they read as zero when committed again.
            if (mmap(pages, last - first, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                     -1, 0) == MAP_FAILED)
                return PlatformFail(ERROR_INVALID_PARAMETER);
            MarkPages(found->second, found->first, first, last - first, PAGE_RESERVED);
            return TRUE;
        }
        // Only a whole region, named by its base with size 0, can be released.
        if (freeType != MEM_RELEASE || size != 0 || start != found->first)
            return PlatformFail(ERROR_INVALID_PARAMETER);
        const std::vector<BYTE>& pages = found->second.Pages;
        released = found->first;
        releasedSize = found->second.Size;
        uniform = std::all_of(pages.begin(), pages.end(), [](BYTE page) { return page == PAGE_READWRITE; });
        state.Regions.erase(found);
    }
    KeepReleasedMapping(released, releasedSize, uniform);
    return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length)
{
    if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION))
    {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    VIRTUAL_MEMORY_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(PAGE - 1);
    auto found = RegionOf(state, page);
    *info = MEMORY_BASIC_INFORMATION{};
    info->BaseAddress = reinterpret_cast<LPVOID>(page);
    if (found == state.Regions.end())
    {
        // Not ours: described as free up to the next region we know.
        auto next = state.Regions.upper_bound(page);
        uintptr_t end = next != state.Regions.end() ? next->first : page + PAGE;
        info->RegionSize = end - page;
        info->State = MEM_FREE;
        info->Protect = PAGE_NOACCESS;
        return sizeof(MEMORY_BASIC_INFORMATION);
    }
    const REGION& region = found->second;
    size_t index = (page - found->first) / PAGE;
    BYTE pageState = region.Pages[index];
    size_t run = index;
    while (run < region.Pages.size() && region.Pages[run] == pageState)
        run++;
    info->AllocationBase = reinterpret_cast<LPVOID>(found->first);
    info->AllocationProtect = region.Protect;
    info->RegionSize = (run - index) * PAGE;
    info->State = pageState == PAGE_RESERVED ? MEM_RESERVE : MEM_COMMIT;
    info->Protect = pageState == PAGE_RESERVED ? 0 : pageState;
    info->Type = MEM_PRIVATE;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

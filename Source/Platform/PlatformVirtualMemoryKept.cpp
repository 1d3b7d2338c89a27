// PlatformVirtualMemoryKept.cpp - released large mappings kept for reuse.
//
// Heaps take large regions and give them back as soon as they empty, so a program that loads one
// big buffer at a time would map a fresh region each time and have the host fault in and zero
// every page it touches. A few large released mappings are therefore kept, and a later
// reservation they fit takes one. Committed memory must read zero, so a kept mapping is cleaned
// by the thread that takes it: its resident pages are cleared in place (a memset of what was used,
// not a fault per page) and the rest dropped. (Zeroing them on a background thread as soon as
// they are released was tried and is slower: the taker then writes lines another core holds.)
//
// Releasing moves the pages (page tables and all) to a new address the caller never saw, so the
// released range is unmapped exactly as before: it faults on access, VirtualQuery reports it free
// and the host may hand it out again. Large regions start on a 2 MiB boundary, which lets the
// host move whole page tables instead of one entry per page.

#include "PlatformVirtualMemoryKept.h"
#include "PlatformVirtualMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace
{
constexpr uintptr_t PAGE = VIRTUAL_MEMORY_PAGE;
constexpr uintptr_t LARGE_ALIGNMENT = uintptr_t(2) << 20; // the host's page-table span

// Only large mappings are kept (small ones fault in few pages and are cheap to map), at most
// MAX_KEPT of them, spanning at most the limit together. A kept mapping serves a reservation no
// larger than itself and no smaller than half of it, and gives back what the reservation leaves.
constexpr uintptr_t KEPT_MIN_SIZE = uintptr_t(1) << 20;
constexpr uintptr_t KEPT_DEFAULT_LIMIT = uintptr_t(96) << 20;
constexpr size_t MAX_KEPT = VIRTUAL_MEMORY_CACHE_MAX_MAPPINGS;

// A kept mapping: readable and writable throughout, its pages as the last user left them.
struct KEPT
{
    uintptr_t Base;
    uintptr_t Size;
};

struct KEPT_STATE
{
    std::mutex Lock;
    KEPT Kept[MAX_KEPT]; // oldest first
    size_t Count = 0;
    uintptr_t Bytes = 0;
    uintptr_t Limit = KEPT_DEFAULT_LIMIT;
};

KEPT_STATE& State()
{
    static KEPT_STATE state;
    return state;
}

void Unmap(uintptr_t base, uintptr_t size)
{
    munmap(reinterpret_cast<void*>(base), size);
}

// The mappings to unmap once the lock is let go (declared before the lock, so destroyed after).
struct UNMAP_LIST
{
    KEPT Items[MAX_KEPT + 1];
    size_t Count = 0;

    void Add(const KEPT& kept) { Items[Count++] = kept; }
    ~UNMAP_LIST()
    {
        for (size_t i = 0; i < Count; i++)
            Unmap(Items[i].Base, Items[i].Size);
    }
};

void RemoveAt(KEPT_STATE& state, size_t index)
{
    std::copy(state.Kept + index + 1, state.Kept + state.Count, state.Kept + index);
    state.Count--;
}

// Drops the oldest kept mappings until `incoming` more bytes (and one more mapping, if any bytes
// come) fit.
void MakeRoom(KEPT_STATE& state, uintptr_t incoming, UNMAP_LIST& dropped)
{
    while (state.Count > 0 &&
           (state.Bytes + incoming > state.Limit || (incoming != 0 && state.Count == MAX_KEPT)))
    {
        dropped.Add(state.Kept[0]);
        state.Bytes -= state.Kept[0].Size;
        RemoveAt(state, 0);
    }
}

// Makes a mapping read zero throughout, with host protection `host` for committed pages, or
// inaccessible and uncommitted when `commit` is false. Every page the mapping ever had is either
// resident, and cleared in place, or not: then it was never touched or it was swapped out, and
// dropping it (nearly free for pages never touched) makes it zero.
bool Scrub(uintptr_t base, uintptr_t size, bool commit, int host)
{
    void* start = reinterpret_cast<void*>(base);
    if (!commit || host == PROT_NONE) // nothing reads these pages before a commit
        return madvise(start, size, MADV_DONTNEED) == 0 && mprotect(start, size, PROT_NONE) == 0;
    size_t count = size / PAGE;
    std::vector<unsigned char> resident(count);
    if (mincore(start, size, resident.data()) != 0)
        return false;
    for (size_t page = 0; page < count;)
    {
        bool present = resident[page] & 1;
        size_t end = page + 1;
        while (end < count && static_cast<bool>(resident[end] & 1) == present)
            end++;
        void* run = reinterpret_cast<void*>(base + page * PAGE);
        if (present)
            std::memset(run, 0, (end - page) * PAGE);
        else if (madvise(run, (end - page) * PAGE, MADV_DONTNEED) != 0)
            return false;
        page = end;
    }
    return host == (PROT_READ | PROT_WRITE) || mprotect(start, size, host) == 0;
}
} // namespace

void* ReserveAddressSpace(uintptr_t size)
{
    uintptr_t alignment = size >= KEPT_MIN_SIZE ? LARGE_ALIGNMENT : VIRTUAL_MEMORY_GRANULARITY;
    uintptr_t span = size + alignment - PAGE;
    void* mapped = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    uintptr_t base = (start + alignment - 1) & ~(alignment - 1);
    if (base > start)
        munmap(mapped, base - start);
    uintptr_t end = start + span;
    if (end > base + size)
        munmap(reinterpret_cast<void*>(base + size), end - (base + size));
    return reinterpret_cast<void*>(base);
}

uintptr_t TakeKeptMapping(uintptr_t size, bool commit, int hostProtection)
{
    if (size < KEPT_MIN_SIZE)
        return 0;
    KEPT_STATE& state = State();
    KEPT taken;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        size_t best = state.Count; // the smallest that fits
        for (size_t i = 0; i < state.Count; i++)
        {
            const KEPT& kept = state.Kept[i];
            if (kept.Size >= size && kept.Size / 2 <= size &&
                (best == state.Count || kept.Size < state.Kept[best].Size))
                best = i;
        }
        if (best == state.Count)
            return 0;
        taken = state.Kept[best];
        RemoveAt(state, best);
        state.Bytes -= taken.Size;
    }
    // The mapping is no one else's now, so it is prepared unlocked.
    if (taken.Size > size)
        Unmap(taken.Base + size, taken.Size - size);
    if (Scrub(taken.Base, size, commit, hostProtection))
        return taken.Base;
    Unmap(taken.Base, size);
    return 0;
}

void KeepReleasedMapping(uintptr_t base, uintptr_t size, bool uniform)
{
    KEPT_STATE& state = State();
    void* address = reinterpret_cast<void*>(base);
    uintptr_t limit;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        limit = state.Limit;
    }
    if (size < KEPT_MIN_SIZE || size > limit ||
        (!uniform && mprotect(address, size, PROT_READ | PROT_WRITE) != 0))
    {
        Unmap(base, size);
        return;
    }
    void* target = ReserveAddressSpace(size);
    void* moved =
        target == nullptr ? MAP_FAILED : mremap(address, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED)
    {
        if (target != nullptr)
            munmap(target, size);
        Unmap(base, size);
        return;
    }
    const KEPT kept{reinterpret_cast<uintptr_t>(moved), size};
    UNMAP_LIST dropped;
    std::lock_guard<std::mutex> lock(state.Lock);
    if (kept.Size > state.Limit) // lowered meanwhile
    {
        dropped.Add(kept);
        return;
    }
    MakeRoom(state, kept.Size, dropped);
    state.Kept[state.Count++] = kept;
    state.Bytes += kept.Size;
}

// ---- Test hooks ------------------------------------------------------------------------------

void PlatformTestVirtualMemoryCache(VIRTUAL_MEMORY_CACHE_INFO* info)
{
    KEPT_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    *info = VIRTUAL_MEMORY_CACHE_INFO{};
    info->Mappings = state.Count;
    info->Bytes = state.Bytes;
    info->Limit = state.Limit;
    for (size_t i = 0; i < state.Count; i++)
        info->Base[i] = reinterpret_cast<LPCVOID>(state.Kept[i].Base);
}

SIZE_T PlatformTestSetVirtualMemoryCacheLimit(SIZE_T bytes)
{
    KEPT_STATE& state = State();
    UNMAP_LIST dropped;
    std::lock_guard<std::mutex> lock(state.Lock);
    SIZE_T previous = state.Limit;
    state.Limit = bytes;
    MakeRoom(state, 0, dropped);
    return previous;
}

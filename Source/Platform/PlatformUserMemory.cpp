// PlatformUserMemory.cpp - the global-memory blocks of the clipboard (GlobalAlloc and its
// family) and the process heap (HeapAlloc, HeapFree).
//
// Every block is known by the address of its data, which is also its handle (the platform's
// GMEM_FIXED behaviour; movable blocks work the same, since their memory never moves here).
// Unknown or freed handles are refused instead of being followed.

#include "PlatformUserInternal.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace
{
struct GLOBAL_BLOCK
{
    SIZE_T Size;
    int Locks;
};

struct MEMORY_STATE
{
    std::mutex Lock;
    std::unordered_map<void*, GLOBAL_BLOCK> Blocks;
};

MEMORY_STATE& Memory()
{
    static MEMORY_STATE state;
    return state;
}

int g_ProcessHeap;
} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // Zero-sized blocks still get memory of their own, so each handle is distinct.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (data == nullptr)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    MEMORY_STATE& state = Memory();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Blocks[data] = GLOBAL_BLOCK{bytes, 0};
    return data;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory)
{
    MEMORY_STATE& state = Memory();
    std::lock_guard<std::mutex> lock(state.Lock);
    auto found = state.Blocks.find(memory);
    if (found == state.Blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    found->second.Locks++;
    return memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory)
{
    MEMORY_STATE& state = Memory();
    std::lock_guard<std::mutex> lock(state.Lock);
    auto found = state.Blocks.find(memory);
    if (found == state.Blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (found->second.Locks > 0)
        found->second.Locks--;
    SetLastError(ERROR_SUCCESS);
    return found->second.Locks > 0 ? TRUE : FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory)
{
    MEMORY_STATE& state = Memory();
    std::lock_guard<std::mutex> lock(state.Lock);
    auto found = state.Blocks.find(memory);
    if (found == state.Blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return found->second.Size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory)
{
    if (memory == nullptr)
        return nullptr;
    MEMORY_STATE& state = Memory();
    std::lock_guard<std::mutex> lock(state.Lock);
    auto found = state.Blocks.find(memory);
    if (found == state.Blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    state.Blocks.erase(found);
    std::free(memory);
    return nullptr;
}

HANDLE WINAPI GetProcessHeap()
{
    return &g_ProcessHeap;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (heap != &g_ProcessHeap)
        return nullptr;
    return (flags & HEAP_ZERO_MEMORY) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory)
{
    if (heap != &g_ProcessHeap)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::free(memory);
    return TRUE;
}

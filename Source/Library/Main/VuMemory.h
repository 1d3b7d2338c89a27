// VuMemory.h - tagged allocation. Every block records the file and line that asked for it, so the
// dump at shut-down names every leak and misuse is reported with the block's origin.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include <cstddef>
#include <cstdint>

// Largest user size a single allocation may ask for; larger requests fail (they would wrap the
// 32-bit size fields of the block tags).
constexpr size_t VU_MAX_ALLOCATION_SIZE = 0x7FFF0000;

void* AllocTagged(size_t size, const char* file, int line);
void* AllocTaggedAligned(size_t size, size_t alignment, const char* file, int line);
void* CallocTagged(size_t size, const char* file, int line);
void* ReallocTagged(void* pointer, size_t size, const char* file, int line);
void* ReallocTaggedAligned(void* pointer, size_t size, size_t alignment, const char* file, int line);
int FreeTagged(void* pointer);

int DumpAllocations();
int CheckAllHeaps();
int MemoryStart();
int MemoryEnd();
int MemoryTick();
int64_t GetAllocTotalSize();
int GetAllocCount();
int GetMemoryRegionCount();               // regions obtained from the system and not given back yet
size_t GetTaggedAllocSize(void* pointer); // user size of a live block

// Regions of committed read-write memory from the system (Windows/VuMemoryWin.cpp): the base
// and the size the system really gave (at least `size`), or null; release returns 0 or -1.
void* MemoryWinCommitRegion(uint64_t size, uint64_t* committed);
int MemoryWinReleaseRegion(void* base);

// Debug settings (0 by default).
void SetMemoryTraceSize(int size); // trace blocks of exactly this size; negative traces all
void SetMemoryTraceAll(int on);
void SetMemoryPrintTotals(int on);
void SetMemoryCheckEachTime(int on);

#define VU_ALLOC(size) AllocTagged((size), __FILE__, __LINE__)
#define VU_CALLOC(size) CallocTagged((size), __FILE__, __LINE__)
#define VU_REALLOC(pointer, size) ReallocTagged((pointer), (size), __FILE__, __LINE__)
#define VU_FREE(pointer) FreeTagged(pointer)

// A tagged buffer owned by a scope.
template <typename T> class TaggedBuffer
{
public:
    TaggedBuffer() = default;
    // An empty buffer asks for nothing (a 0-byte request would be traced as a failed one).
    TaggedBuffer(size_t count, const char* file, int line)
        : Data(count ? static_cast<T*>(AllocTagged(count * sizeof(T), file, line)) : nullptr)
    {
    }
    ~TaggedBuffer() { FreeTagged(Data); }
    TaggedBuffer(const TaggedBuffer&) = delete;
    TaggedBuffer& operator=(const TaggedBuffer&) = delete;
    T* Get() const { return Data; }
    T* Release()
    {
        T* data = Data;
        Data = nullptr;
        return data;
    }
    explicit operator bool() const { return Data != nullptr; }

private:
    T* Data = nullptr;
};

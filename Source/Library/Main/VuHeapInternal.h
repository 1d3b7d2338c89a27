// VuHeapInternal.h - what the heap's source files share: size classes, guards, list links, the
// heap registry and the corruption report. Not for use outside VuHeap*.cpp.
#pragma once

#include "VuHeap.h"

#include <cstring>

namespace vuheap
{
constexpr uint64_t ONE_MIB = 0x100000;

inline uint64_t RoundUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}
inline uint64_t RoundDown(uint64_t value, uint64_t alignment)
{
    return value / alignment * alignment;
}
inline uintptr_t AddressOf(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}
inline uint8_t* BlockEnd(const MemTag* tag)
{
    return reinterpret_cast<uint8_t*>(const_cast<MemTag*>(tag)) + tag->Size;
}
inline uint8_t* RegionEnd(const HeapMemInfo* region)
{
    return region->FirstTagAddress + region->UseSize;
}
inline bool IsUsed(const MemTag* tag)
{
    return (tag->Flags & MEMTAG_FLAG_USED) != 0;
}
inline int TagLine(const MemTag* tag)
{
    return tag->Line | ((tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16);
}

// The size class of `size` (below 2^32): first level the highest set bit, second level the
// next five bits.
struct TLSF_CLASS
{
    int Fli;
    int Sli;
};
inline TLSF_CLASS ClassOf(uint64_t size)
{
    uint32_t value = static_cast<uint32_t>(size);
    if (value == 0)
        return {0, 0};
    int fli = 31 - __builtin_clz(value);
    uint32_t rest = value ^ (1u << fli);
    int sli = fli >= 5 ? static_cast<int>(rest >> (fli - 5)) : static_cast<int>(rest << (5 - fli));
    return {fli, sli};
}
inline bool ClassAbove(TLSF_CLASS a, TLSF_CLASS b)
{
    return a.Fli > b.Fli || (a.Fli == b.Fli && a.Sli > b.Sli);
}
// The smallest size of the class after `c` (2^32 past the last one).
inline uint64_t NextClassStart(TLSF_CLASS c)
{
    uint64_t base = uint64_t(1) << c.Fli;
    if (c.Sli + 1 >= HEAP_TLSF_SLI_COUNT)
        return base << 1;
    uint64_t step = c.Fli >= 5 ? base >> 5 : 1;
    return base + static_cast<uint64_t>(c.Sli + 1) * step;
}

// Block mechanics (VuHeapBlocks.cpp), called with the heap's lock held.
// Name, line, serial number and time of a tag being (re)written.
void Stamp(HEAP_INFO* heap, MemTag* tag, const char* name, int line);
// The alignment a call asks for, rounded to 16; 0 when it is above HEAP_MAX_ALIGNMENT.
uint32_t EffectiveAlignment(const HEAP_INFO* heap, size_t alignment);
void* AllocLocked(HEAP_INFO* heap, size_t size, uint32_t alignment, const char* file, int line);
// A checked used block becomes free, merges with free neighbours; an emptied automatic region
// goes back.
void Release(HEAP_INFO* heap, MemTag* tag);
int AddRegion(HEAP_INFO* heap, void* address, uint64_t size);
int RemoveRegion(HEAP_INFO* heap, HeapMemInfo* region);
// 0 when a located block may be freed, resized or measured; else reports with these messages.
int CheckBlock(HEAP_INFO* heap, MemTag* tag, const char16_t* guardMessage, const char16_t* freedMessage);
// Resizes a used block around its user address, absorbing a free next neighbour.
void ReshapeInPlace(HEAP_INFO* heap, MemTag* tag, size_t size, uint64_t need, const char* file, int line);

// Guards: the front guard in the tag and the bytes from the user data's end (used blocks) or the
// last 16 bytes (free blocks) to the block end.
bool IsFilled(const uint8_t* bytes, uint64_t count);
void WriteGuards(MemTag* tag);
bool GuardsIntact(const MemTag* tag);
// The tag's size and user range fit its region: safe to check its guards.
bool ShapeSane(const MemTag* tag, const HeapMemInfo* region);

// The region holding [address, address + bytes), or null.
HeapMemInfo* RegionHolding(HEAP_INFO* heap, const void* address, uint64_t bytes);
// FindMemTag with the heap's lock held.
MemTag* FindTagLocked(HEAP_INFO* heap, const void* pointer, int isTag);

// Logs the message (a newline appended) and, with a tag, its dump line; writes both to stderr
// and calls the fatal function. Returns -1 for callers that survive a test's fatal function.
// The tag's user data is dumped only where it lies inside a region of `heap`.
int HeapFail(HEAP_INFO* heap, const MemTag* tag, const char16_t* format, ...);
// The dump line of a tag, terminated, into `destination`; its length. User data is read only
// from [dataLow, dataHigh).
int FormatTagLine(const MemTag* tag, char* destination, int units, const uint8_t* dataLow,
                  const uint8_t* dataHigh);
} // namespace vuheap

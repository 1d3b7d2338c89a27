// VuHeap.h - the library's own heap: a two-level segregated-fit (TLSF) allocator over regions
// obtained from the system (or handed in by the caller), with a tag in front of every block.
//
// Block layout: MemTag (its 16-byte front guard last); padding; a 32-bit word holding the
// distance from the tag to the user address; the user data; slack; a 16-byte rear guard that
// ends the block. The slack between the user data and the rear guard is filled like the guards
// and checked with them, so any write past the user size is caught.
//
// Every block, used or free, has a tag. Allocation and free are O(1) in the number of blocks:
// a bitmap search over 32 x 32 size classes. Free blocks are merged with their free neighbours
// at once, and a region obtained automatically is given back as soon as its last block is freed.
//
// Pointers handed to FreeMemory, ReallocMemory, GetAllocSize and DumpMemTag are looked up in
// the regions of the live heaps before anything is read through them, so a foreign pointer is
// reported instead of crashing. Corruption (a wrong MagicID, damaged guards, a double free, an
// inconsistent index) is logged with the block's dump line, written to stderr and stops the
// process through the fatal function (replaceable for tests; if it returns, the call fails).
//
// Only heap type 1 (TLSF) with tags inside the managed memory is built; InitializeHeap refuses
// type 0 and separate tag arrays.
#pragma once

#include "VuThread.h"

#include <cstddef>
#include <cstdint>

#define HEAP_TYPE_FIRST_FIT 0 // not built
#define HEAP_TYPE_TLSF 1

#define MEMTAG_MAGIC_ID 0x4D454D56u // the bytes "VMEM"
#define MEMTAG_NAME_LENGTH 18       // 17 characters and the terminator
#define HEAP_GUARD_SIZE 16
#define HEAP_GUARD_BYTE 0xAA
#define HEAP_PLATFORM_DATA_SIZE 32
#define HEAP_TLSF_FLI_COUNT 32
#define HEAP_TLSF_SLI_COUNT 32
#define HEAP_MAX_REGION_SIZE 0xFFFF0000ull // block sizes are kept in 32 bits
#define HEAP_MAX_ALIGNMENT 0x100000u       // 1 MiB

// MemTag flags: bits 0-1 hold bits 16-17 of the line number.
#define MEMTAG_FLAG_LINE_HIGH 0x03
#define MEMTAG_FLAG_USED 0x04
#define MEMTAG_FLAG_HAS_NEXT 0x08
#define MEMTAG_FLAG_HAS_PREV 0x10

// HeapMemInfo flags.
#define HEAPMEM_FLAG_AUTO 0x01

struct HEAP_INFO;
struct HeapMemInfo;

struct MemTag
{
    uint32_t MagicID;
    char Name[MEMTAG_NAME_LENGTH];
    uint8_t Flags;
    uint8_t Reserved;
    uint8_t FLI;
    uint8_t SLI;
    uint16_t ID;
    uint16_t Time;
    uint16_t Line;         // low 16 bits; bits 16-17 are in Flags
    uint32_t Size;         // the whole block, from this tag to the next
    uint8_t* AllocAddress; // separate-info mode only
    uint8_t* UserAddress;
    uint32_t UserSize;
    MemTag* Prev; // neighbours in the heap's list of all tags
    MemTag* Next;
    MemTag* ListPrev; // free list of its class, or the used list
    MemTag* ListNext;
    HEAP_INFO* Heap;
    HeapMemInfo* UseHeapMem;
    uint8_t FrontGuard[HEAP_GUARD_SIZE];
};

struct HeapMemInfo
{
    uint8_t* PlatformAddress;
    uint64_t PlatformSize;
    uint8_t* AlignedAddress;
    uint64_t AlignedSize;
    uint8_t* FirstTagAddress;
    uint64_t UseSize; // from the first tag to the region end, a multiple of 16
    int UseMemTagCount;
    MemTag* FirstTag;
    HeapMemInfo* Prev;
    HeapMemInfo* Next;
    uint32_t Flags;
    uint8_t PlatformData[HEAP_PLATFORM_DATA_SIZE];
};

// Region callbacks. `obtain` gets a region of at least `size` bytes and describes it in the
// 32 platform bytes (0 or -1); `address` and `size` read the region back from them; `release`
// gives it back.
typedef int (*HEAP_OBTAIN_FUNCTION)(void* userValue, uint8_t* platformData, uint64_t size);
typedef void* (*HEAP_ADDRESS_FUNCTION)(void* userValue, const uint8_t* platformData);
typedef uint64_t (*HEAP_SIZE_FUNCTION)(void* userValue, const uint8_t* platformData);
typedef int (*HEAP_RELEASE_FUNCTION)(void* userValue, uint8_t* platformData);

struct HEAP_INFO
{
    int AutoAlloc;
    uint64_t AutoAllocSize;
    void* UserValue;
    HEAP_OBTAIN_FUNCTION ObtainMemory;
    HEAP_ADDRESS_FUNCTION GetMemoryAddress;
    HEAP_SIZE_FUNCTION GetMemorySize;
    HEAP_RELEASE_FUNCTION ReleaseMemory;
    int HeapType;
    uint32_t Aligned;
    uint16_t ID;
    uint16_t Time;

    int UseSeparateInfo; // always FALSE here; the fields below are kept for the record's shape
    int SepTagArrayLength;
    int SepTagArrayUseNum;
    int SepHeapMemArrayLength;
    int SepHeapMemArrayUseNum;

    HeapMemInfo* FirstHeapMem;
    int HeapMemNum;
    int FreeTagNum;
    uint64_t TotalFreeSize;
    MemTag* FirstTag;
    MemTag* LastTag;
    int UseTagNum;
    uint64_t TotalUseSize;
    MemTag* FirstUseTag;
    MemTag* LastUseTag;

    LIB_CRITICAL_SECTION MemoryAllocCriticalSection;

    uint32_t TlsfFliBitmap;
    uint32_t TlsfSliBitmap[HEAP_TLSF_FLI_COUNT];
    MemTag* TlsfFreeList[HEAP_TLSF_FLI_COUNT][HEAP_TLSF_SLI_COUNT];

    int Initialized;
};

// Layout constants, derived from the records. The user address is the first multiple of the
// alignment at least HEAP_USER_OFFSET_MIN bytes past the tag.
constexpr uint32_t HEAP_TAG_SIZE = sizeof(MemTag);
constexpr uint32_t HEAP_USER_OFFSET_MIN = HEAP_TAG_SIZE + 4;
constexpr uint32_t HEAP_HEAPMEM_SIZE = (sizeof(HeapMemInfo) + 15) & ~15u;
// A split leaves a free block only when it can hold a tag, a little data and its rear guard.
constexpr uint32_t HEAP_MIN_BLOCK_SIZE = ((HEAP_USER_OFFSET_MIN + 15) & ~15u) + HEAP_GUARD_SIZE + 32;
// Added to a request before its class is looked up: covers the tag, the distance word, the rear
// guard and the rounding of the next tag.
constexpr uint32_t HEAP_SEARCH_SLACK = HEAP_MIN_BLOCK_SIZE;
constexpr uint32_t HEAP_MIN_REGION_SIZE = HEAP_HEAPMEM_SIZE + HEAP_MIN_BLOCK_SIZE;
static_assert(HEAP_TAG_SIZE % 16 == 0, "tags must keep the 16-byte grid");
static_assert(HEAP_SEARCH_SLACK >= HEAP_USER_OFFSET_MIN + HEAP_GUARD_SIZE + 15, "search slack too small");

int InitializeHeap(HEAP_INFO* heap, int heapType, uint32_t alignment, int autoAllocate,
                   uint64_t autoAllocSize, void* userValue, HEAP_OBTAIN_FUNCTION obtain,
                   HEAP_ADDRESS_FUNCTION address, HEAP_SIZE_FUNCTION size, HEAP_RELEASE_FUNCTION release,
                   void* initialAddress, uint64_t initialSize, int useSeparateInfo, int tagArrayLength,
                   MemTag* tagArray, int heapMemArrayLength, HeapMemInfo* heapMemArray);
int TerminateHeap(HEAP_INFO* heap);
int AddHeapMemory(HEAP_INFO* heap, void* address, uint64_t size);
int SubHeapMemory(HEAP_INFO* heap, void* address);

// fromTop applies to the first-fit type only and is ignored here.
void* AllocMemory(HEAP_INFO* heap, size_t size, size_t alignment, int fromTop, const char* file, int line);
// isTag 0: the pointer is a user address; 1: it is the tag itself.
int FreeMemory(void* pointer, int isTag);
void* ReallocMemory(void* pointer, int isTag, size_t size, size_t alignment, const char* file, int line);
int64_t GetAllocSize(void* pointer, int isTag); // user size, -1 on failure
int HeapErrorCheck(HEAP_INFO* heap);
int DumpHeap(HEAP_INFO* heap);
int DumpMemTag(void* pointer, int isTag);
int SetHeapTime(HEAP_INFO* heap, int time);

// The tag of a block of this heap (user address or tag), or null when the pointer is none:
// nothing is read through it before it is known to lie inside one of the heap's regions.
MemTag* FindMemTag(HEAP_INFO* heap, const void* pointer, int isTag);
// FreeMemory for a pointer that may belong to `heap`: 1 when it is no block of this heap (nothing
// reported, nothing read through it), else FreeMemory's result. `userSize` receives the freed
// block's user size.
int FreeMemoryOf(HEAP_INFO* heap, void* pointer, int isTag, int64_t* userSize);
// Regions the heap holds now.
int GetHeapMemCount(HEAP_INFO* heap);
// Reports a pointer that is no block of the heap for `operation` ("FreeMemory", ...) as the heap
// functions do, and stops; -1 when the fatal function returns.
int HeapReportForeignPointer(const char16_t* operation);

// Called after a corruption report; the default flushes stderr and aborts. A replacement that
// returns makes the failing call return its failure value instead (for tests).
typedef void (*HEAP_FATAL_FUNCTION)(const char* messageUtf8);
void SetHeapFatalFunction(HEAP_FATAL_FUNCTION function); // null restores the default

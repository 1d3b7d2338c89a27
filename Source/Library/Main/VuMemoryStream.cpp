// VuMemoryStream.cpp - the stream operations over a memory image.
//
// A read that asks for more whole elements than remain is cut to the whole elements that do;
// when less than one element remains, the remaining bytes are copied and count as one element,
// so a reader that asks for a block larger than the rest of the image still gets the rest.

#include "VuFile.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
int64_t MemoryTell(void* data)
{
    return static_cast<int64_t>(static_cast<MEMORY_STREAM*>(data)->Position);
}

int MemorySeek(void* data, int64_t offset, int origin)
{
    MEMORY_STREAM* stream = static_cast<MEMORY_STREAM*>(data);
    // An offset near the 64-bit limits clamps instead of wrapping into range.
    int64_t base = 0;
    if (origin == 1)
        base = static_cast<int64_t>(stream->Position);
    else if (origin == 2)
        base = static_cast<int64_t>(stream->Size);
    else if (origin != 0)
        offset = 0;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? 0 : INT64_MAX;
    if (target < 0)
        target = 0;
    if (static_cast<uint64_t>(target) > stream->Size)
        target = static_cast<int64_t>(stream->Size);
    stream->Position = static_cast<uint64_t>(target);
    stream->EofFlag = 0;
    return 0;
}

size_t MemoryRead(void* buffer, size_t elementSize, size_t count, void* data)
{
    MEMORY_STREAM* stream = static_cast<MEMORY_STREAM*>(data);
    if (stream->Position >= stream->Size)
    {
        stream->EofFlag = 1;
        return 0;
    }
    if (elementSize == 0 || count == 0)
        return 0;
    const uint64_t remaining = stream->Size - stream->Position;
    uint64_t bytes;
    if (count > remaining / elementSize)
    {
        count = static_cast<size_t>(remaining / elementSize);
        if (count == 0)
        {
            std::memcpy(buffer, stream->Data + stream->Position, static_cast<size_t>(remaining));
            stream->Position = stream->Size;
            stream->EofFlag = 0;
            return 1;
        }
    }
    bytes = static_cast<uint64_t>(elementSize) * count;
    std::memcpy(buffer, stream->Data + stream->Position, static_cast<size_t>(bytes));
    stream->Position += bytes;
    stream->EofFlag = 0;
    return count;
}

int MemoryEof(void* data)
{
    return static_cast<MEMORY_STREAM*>(data)->EofFlag;
}

int MemoryIdleCheck(void*)
{
    return 1;
}

int MemoryClose(void* data)
{
    VU_FREE(data);
    return 0;
}

const STREAM_OPS g_MemoryStreamOps = {MemoryTell, MemorySeek,      MemoryRead,
                                      MemoryEof,  MemoryIdleCheck, MemoryClose};
} // namespace

const STREAM_OPS* GetMemoryStreamOps()
{
    return &g_MemoryStreamOps;
}

MEMORY_STREAM* OpenMemoryStream(const void* image, uint64_t size)
{
    MEMORY_STREAM* stream = static_cast<MEMORY_STREAM*>(VU_CALLOC(sizeof(MEMORY_STREAM)));
    if (stream == nullptr)
        return nullptr;
    stream->Data = static_cast<const uint8_t*>(image);
    stream->Size = image != nullptr ? size : 0;
    return stream;
}

int OpenMemoryImageStream(STREAM* stream, const void* image, uint64_t size)
{
    MEMORY_STREAM* memory = OpenMemoryStream(image, size);
    if (memory == nullptr)
    {
        *stream = {};
        return -1;
    }
    stream->Ops = g_MemoryStreamOps;
    stream->Data = memory;
    return 0;
}

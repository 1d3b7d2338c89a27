// VuRingBuffer.cpp - the growable byte ring.

#include "VuRingBuffer.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

namespace
{
// A position left at the end of the buffer means its start.
void NormalisePositions(RING_BUFFER* buffer)
{
    if (buffer->ReadPosition == buffer->BufferSize)
        buffer->ReadPosition = 0;
    if (buffer->WritePosition == buffer->BufferSize)
        buffer->WritePosition = 0;
}
} // namespace

int RingBufferInit(RING_BUFFER* buffer)
{
    if (buffer == nullptr)
        return -1;
    *buffer = RING_BUFFER{};
    return 0;
}

int RingBufferRelease(RING_BUFFER* buffer)
{
    if (buffer == nullptr)
        return -1;
    FreeTagged(buffer->Data);
    *buffer = RING_BUFFER{};
    return 0;
}

int RingBufferReserve(RING_BUFFER* buffer, int64_t extra)
{
    if (buffer == nullptr)
        return -1;
    constexpr int64_t cap = static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE);
    // Subtracting from the cap, rather than adding to `extra`, keeps a huge request from
    // overflowing.
    if (extra < 0 || extra > cap - buffer->DataSize)
        return LogWriteFormat(u"リングバッファの確保サイズが不正です(要求されたサイズ %lld byte)",
                              static_cast<long long>(extra));
    NormalisePositions(buffer);
    if (buffer->BufferSize >= buffer->DataSize + extra)
        return 0;

    // Room to spare, so that a stream of small writes does not grow the ring every time.
    int64_t size = std::min(extra + buffer->DataSize * 3 / 2 + 1000, cap);
    // With 1000 bytes held and 200 asked for, the new size is 200 + 1500 + 1000 = 2700. The old
    // block stays in place until this allocation succeeds.
    uint8_t* data = static_cast<uint8_t*>(AllocTagged(static_cast<size_t>(size), __FILE__, __LINE__));
    if (data == nullptr)
        return LogWriteFormat(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                              static_cast<long long>(size));
    // The held bytes are unwrapped to the start of the new block. With size 10, read position 7
    // and 5 bytes held, 3 come from the end and 2 from the start. A ring that has no block yet
    // gives 0 and copies nothing.
    int64_t first = std::min(buffer->DataSize, buffer->BufferSize - buffer->ReadPosition);
    if (first > 0)
        std::memcpy(data, buffer->Data + buffer->ReadPosition, static_cast<size_t>(first));
    if (buffer->DataSize > first)
        std::memcpy(data + first, buffer->Data, static_cast<size_t>(buffer->DataSize - first));
    FreeTagged(buffer->Data);
    buffer->Data = data;
    buffer->BufferSize = size;
    buffer->ReadPosition = 0;
    buffer->WritePosition = buffer->DataSize;
    return 0;
}

int RingBufferRead(RING_BUFFER* buffer, void* destination, int64_t length, int peek)
{
    // A short read is refused whole: nothing is copied and the position stays.
    if (buffer == nullptr || length < 0 || buffer->DataSize < length ||
        (length > 0 && destination == nullptr))
        return -1;
    // Leaves before the modulo below, which would divide by zero in a ring that has never grown.
    if (length == 0)
        return 0;
    NormalisePositions(buffer);
    uint8_t* out = static_cast<uint8_t*>(destination);
    int64_t first = std::min(length, buffer->BufferSize - buffer->ReadPosition);
    std::memcpy(out, buffer->Data + buffer->ReadPosition, static_cast<size_t>(first));
    if (length > first)
        std::memcpy(out + first, buffer->Data, static_cast<size_t>(length - first));
    if (!peek)
    {
        buffer->ReadPosition = (buffer->ReadPosition + length) % buffer->BufferSize;
        buffer->DataSize -= length;
    }
    return 0;
}

int RingBufferWrite(RING_BUFFER* buffer, const void* source, int64_t length)
{
    if (buffer == nullptr || length < 0 || (length > 0 && source == nullptr))
        return -1;
    if (length == 0)
        return 0;
    // Must come before the write position is used, because growth moves the data and resets both
    // positions.
    if (RingBufferReserve(buffer, length) != 0)
        return -1;
    NormalisePositions(buffer);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    int64_t first = std::min(length, buffer->BufferSize - buffer->WritePosition);
    std::memcpy(buffer->Data + buffer->WritePosition, in, static_cast<size_t>(first));
    // The wrapped part cannot reach unread bytes, since the reserve made the free space at least
    // `length`.
    if (length > first)
        std::memcpy(buffer->Data, in + first, static_cast<size_t>(length - first));
    // With size 10, position 8 and length 5, the next write starts at 3.
    buffer->WritePosition = (buffer->WritePosition + length) % buffer->BufferSize;
    buffer->DataSize += length;
    return 0;
}

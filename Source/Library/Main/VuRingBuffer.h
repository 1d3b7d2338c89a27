// VuRingBuffer.h - a growable byte ring, used by sound streams and network connections.
//
// The ring has no lock: its owner guards it. Sizes are 64-bit and every request is checked,
// since lengths arrive from files and peers: a negative request, or one that would take the
// buffer past VU_MAX_ALLOCATION_SIZE, fails with -1 and a log line. A growth that cannot get
// memory fails the same way and keeps the buffer and its data as they were.
#pragma once

#include <cstdint>

struct RING_BUFFER
{
    uint8_t* Data;
    int64_t ReadPosition;
    int64_t WritePosition;
    int64_t DataSize;   // bytes held
    int64_t BufferSize; // bytes allocated
};

int RingBufferInit(RING_BUFFER* buffer);    // zeroes the record
int RingBufferRelease(RING_BUFFER* buffer); // frees the data and zeroes the record
// Makes room for `extra` more bytes beyond those held; 0 or -1.
int RingBufferReserve(RING_BUFFER* buffer, int64_t extra);
// Copies `length` bytes from the read position; -1 when fewer are held. Unless `peek`, they are
// consumed.
int RingBufferRead(RING_BUFFER* buffer, void* destination, int64_t length, int peek);
// Appends `length` bytes at the write position, growing the buffer as needed; 0 or -1.
int RingBufferWrite(RING_BUFFER* buffer, const void* source, int64_t length);

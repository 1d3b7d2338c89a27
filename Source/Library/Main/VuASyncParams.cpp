// VuASyncParams.cpp - packing a load's arguments into its request and reading them back.
//
// Items go in the order the caller chooses, little-endian: an int in 4 bytes, a pointer in 8, a
// block as a 16-bit length L = size + 2 and its bytes, a UTF-16 string as L = 2 x (units + 1) + 2
// and its units with the terminator (a null string: L = 2 and nothing else). Each item starts at
// its natural alignment inside Params, so a block read back can be used as the record it was.

#include "VuASyncLoad.h"

#include <climits>
#include <cstring>

namespace
{
constexpr int BLOCK_ALIGNMENT = 8;

// The offset at which an item of `alignment` starts, where its payload is `prefix` bytes in.
int AlignedStart(int offset, int alignment, int prefix)
{
    const int payload = offset + prefix;
    const int padded = (payload + alignment - 1) / alignment * alignment;
    return padded - prefix;
}

// Reserves `bytes` at `start`: -1 when the offset would leave int range.
int Advance(int* offset, int start, int bytes)
{
    if (start > INT_MAX - bytes)
        return -1;
    *offset = start + bytes;
    return 0;
}

void PutLength(uint8_t* at, int length)
{
    at[0] = static_cast<uint8_t>(length & 0xFF);
    at[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
}

int GetLength(const uint8_t* at)
{
    return at[0] | (at[1] << 8);
}

int UnitsOf(const char16_t* text)
{
    int units = 0;
    while (text[units] != 0 && units < ASYNC_PARAM_LENGTH_MAX)
        units++;
    return units;
}
} // namespace

int AsyncAddParamInt(uint8_t* params, int* offset, int value)
{
    if (offset == nullptr || *offset < 0)
        return -1;
    const int start = AlignedStart(*offset, 4, 0);
    if (Advance(offset, start, 4) != 0)
        return -1;
    if (params != nullptr)
        std::memcpy(params + start, &value, 4);
    return 0;
}

int AsyncAddParamPointer(uint8_t* params, int* offset, const void* value)
{
    if (offset == nullptr || *offset < 0)
        return -1;
    const int start = AlignedStart(*offset, 8, 0);
    if (Advance(offset, start, 8) != 0)
        return -1;
    if (params != nullptr)
    {
        const uint64_t bits = reinterpret_cast<uintptr_t>(value);
        std::memcpy(params + start, &bits, 8);
    }
    return 0;
}

int AsyncAddParamBlob(uint8_t* params, int* offset, const void* data, int size)
{
    if (offset == nullptr || *offset < 0 || size < 0 || (size > 0 && data == nullptr) ||
        size > ASYNC_PARAM_LENGTH_MAX - 2)
        return -1;
    const int length = size + 2;
    const int start = AlignedStart(*offset, BLOCK_ALIGNMENT, 2);
    if (Advance(offset, start, length) != 0)
        return -1;
    if (params != nullptr)
    {
        PutLength(params + start, length);
        if (size > 0)
            std::memcpy(params + start + 2, data, static_cast<size_t>(size));
    }
    return 0;
}

int AsyncAddParamString(uint8_t* params, int* offset, const char16_t* text)
{
    if (offset == nullptr || *offset < 0)
        return -1;
    int length = 2;
    int units = 0;
    if (text != nullptr)
    {
        units = UnitsOf(text);
        if (units > (ASYNC_PARAM_LENGTH_MAX - 4) / 2)
            return -1;
        length = 2 * (units + 1) + 2;
    }
    const int start = AlignedStart(*offset, 2, 2);
    if (Advance(offset, start, length) != 0)
        return -1;
    if (params != nullptr)
    {
        PutLength(params + start, length);
        if (text != nullptr)
            std::memcpy(params + start + 2, text, static_cast<size_t>(units + 1) * sizeof(char16_t));
    }
    return 0;
}

int AsyncGetParamInt(const uint8_t* params, int* offset)
{
    const int start = AlignedStart(*offset, 4, 0);
    int value;
    std::memcpy(&value, params + start, 4);
    *offset = start + 4;
    return value;
}

void* AsyncGetParamPointer(const uint8_t* params, int* offset)
{
    const int start = AlignedStart(*offset, 8, 0);
    uint64_t bits;
    std::memcpy(&bits, params + start, 8);
    *offset = start + 8;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
}

const void* AsyncGetParamBlob(const uint8_t* params, int* offset, int* size)
{
    const int start = AlignedStart(*offset, BLOCK_ALIGNMENT, 2);
    const int length = GetLength(params + start);
    *offset = start + length;
    if (size != nullptr)
        *size = length - 2;
    return params + start + 2;
}

const char16_t* AsyncGetParamString(const uint8_t* params, int* offset)
{
    const int start = AlignedStart(*offset, 2, 2);
    const int length = GetLength(params + start);
    *offset = start + length;
    if (length <= 2)
        return nullptr;
    return reinterpret_cast<const char16_t*>(params + start + 2);
}

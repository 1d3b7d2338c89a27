// VuLzEncoder.h - the encoder of the library's LZ block format (the library itself only decodes).
//
// Hash-chain and row match finders with lazy evaluation, least-cost parsing at the best level
// and a greedy two-way hash probe at the fast one. The escape byte is the least frequent byte of
// the input, so literals rarely cost two bytes. Never emits distance-size bits 3. The output
// decodes with DecodeCompressed / DecodeCompressedBounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Effort: how many chain entries the match finder walks per position. Higher packs tighter.
constexpr int LZ_LEVEL_FAST = 1;
constexpr int LZ_LEVEL_DEFAULT = 6;
constexpr int LZ_LEVEL_BEST = 9;

// Largest input the encoder takes (the block's sizes are 32-bit and the decoder's limit).
constexpr size_t LZ_MAX_INPUT = 0x7FFF0000 - 0x10000;

// Upper bound of the packed size for `bytes` of input (escape bytes doubled, header included).
constexpr size_t LzCompressBound(size_t bytes)
{
    return 9 + bytes + bytes / 256 + 16;
}

// Encodes `bytes` at `data` into `out` (`outCapacity` bytes, LzCompressBound is always enough).
// Returns the packed size (the whole block), or -1 when the input is too large or does not fit.
int64_t LzCompress(const void* data, size_t bytes, void* out, size_t outCapacity,
                   int level = LZ_LEVEL_DEFAULT);

// The same into a vector (resized to the block). 0 or -1.
int LzCompressToVector(const void* data, size_t bytes, std::vector<uint8_t>& out,
                       int level = LZ_LEVEL_DEFAULT);

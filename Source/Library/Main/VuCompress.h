// VuCompress.h - the library's LZ block format and the text form of built-in data.
//
// Compressed block (little-endian): UnpackedSize (4), PackedSize (4, the 9 header bytes
// included), EscapeByte (1), then the token stream. A byte other than the escape is a literal;
// escape + escape is the literal escape; escape + code (+ extension) + distance is a match of
// 4..8195 bytes from 1..16,777,216 bytes back, which may overlap what it produces.
//
// Text form: each character stands for 7 bits (VU_TEXT_BLOB_VALUE); the first 5 characters give
// the little-endian byte count, then every 8 characters give 7 bytes. Built-in blocks are kept
// this way so that they can live in C string literals; they are unpacked in place once.
//
// Trust: DecodeCompressed and UnpackTextBlob trust their input and are for data built into the
// program. Everything read from outside (archives, font files) goes through the *Bounded forms,
// which check every size, offset and token and return -1 (with a log line) on malformed input.
#pragma once

#include <cstddef>
#include <cstdint>

// ==== Block format ==============================================================================
constexpr int COMPRESS_HEADER_BYTES = 9;
constexpr int COMPRESS_MIN_MATCH = 4;
constexpr int COMPRESS_MAX_MATCH = 8195;             // 4 + 13 bits
constexpr int COMPRESS_MAX_SHORT_MATCH = 35;         // 4 + 5 bits: no extension byte
constexpr uint32_t COMPRESS_MAX_DISTANCE = 1u << 24; // 3-byte distance field
// The bounded decoder refuses blocks that claim more than this (the allocator's limit too).
constexpr uint32_t COMPRESS_MAX_UNPACKED = 0x7FFF0000;

struct COMPRESS_HEADER
{
    uint32_t UnpackedSize;
    uint32_t PackedSize;
    uint8_t EscapeByte;
};

// Trusting decoder for built-in blocks. With a null `out` returns UnpackedSize only; otherwise
// writes exactly UnpackedSize bytes to `out` and returns UnpackedSize.
int DecodeCompressed(const void* block, void* out);

// Checking decoder for data from outside. `blockBytes` is what the caller holds; `outBytes` the
// room at `out`. Returns UnpackedSize, or -1 when the block is malformed: header shorter than 9
// bytes, PackedSize below 9 or above `blockBytes`, UnpackedSize above COMPRESS_MAX_UNPACKED or
// above `outBytes`, a truncated token, distance-size bits 3, a match reaching before the start of
// the output, output beyond UnpackedSize, or output shorter than UnpackedSize. With a null `out`
// only the header is checked and UnpackedSize returned. On -1 the contents of `out` are
// unspecified (but nothing outside it was written).
int DecodeCompressedBounded(const void* block, size_t blockBytes, void* out, size_t outBytes);

// Reads and checks the header of a block of `blockBytes` bytes (the same header checks as the
// bounded decoder). 0 and `*header` filled, or -1.
int ReadCompressHeader(const void* block, size_t blockBytes, COMPRESS_HEADER* header);

// UnpackedSize of a block after the header checks, or -1. Use it to size the output buffer.
int GetCompressedUnpackedSize(const void* block, size_t blockBytes);

// ==== Text form =================================================================================
constexpr int TEXT_BLOB_LENGTH_CHARS = 5; // 35 bits: the 32-bit byte count and 3 spare bits
constexpr int TEXT_BLOB_GROUP_CHARS = 8;
constexpr int TEXT_BLOB_GROUP_BYTES = 7;
constexpr uint8_t TEXT_BLOB_NO_VALUE = 0xFF; // a byte that is not a character of the text form

// The 128 characters of the text form are the byte values 0x20..0x9F; value v is written as
// character v + 0x20. No NUL, no control character below the space, so a blob is one C string;
// the generated sources write the characters outside printable ASCII as escapes.
constexpr uint8_t TEXT_BLOB_FIRST_CHAR = 0x20;

struct TEXT_BLOB_TABLES
{
    uint8_t Value[256];     // character byte -> 7-bit value, or TEXT_BLOB_NO_VALUE
    uint8_t Character[128]; // 7-bit value -> character byte
};

constexpr TEXT_BLOB_TABLES MakeTextBlobTables()
{
    TEXT_BLOB_TABLES tables{};
    for (int c = 0; c < 256; c++)
        tables.Value[c] = TEXT_BLOB_NO_VALUE;
    for (int v = 0; v < 128; v++)
    {
        tables.Character[v] = static_cast<uint8_t>(TEXT_BLOB_FIRST_CHAR + v);
        tables.Value[TEXT_BLOB_FIRST_CHAR + v] = static_cast<uint8_t>(v);
    }
    return tables;
}
// Shared by the unpacker in the library and the packer in the tools.
inline constexpr TEXT_BLOB_TABLES VU_TEXT_BLOB_TABLES = MakeTextBlobTables();

// Characters needed for `bytes` data bytes, the 5 length characters included.
constexpr uint64_t TextBlobCharsFor(uint64_t bytes)
{
    uint64_t groups = bytes / TEXT_BLOB_GROUP_BYTES;
    uint64_t rest = bytes % TEXT_BLOB_GROUP_BYTES;
    return TEXT_BLOB_LENGTH_CHARS + groups * TEXT_BLOB_GROUP_CHARS + (rest != 0 ? rest + 1 : 0);
}

// Trusting unpacker for built-in text. Returns the number of data bytes; with a null `out` only
// that number. `out` may be `text` itself (unpacking in place is safe: output never overtakes
// the characters still to be read).
int UnpackTextBlob(const void* text, void* out);

// Checking unpacker: `textChars` characters at `text`, `outBytes` of room at `out` (which may be
// `text`). Returns the byte count, or -1 when there are fewer than 5 characters, the count needs
// more characters than there are, exceeds `outBytes` or COMPRESS_MAX_UNPACKED, or a character
// used is not one of the text form's. With a null `out` the characters are checked but nothing
// is written.
int UnpackTextBlobBounded(const void* text, size_t textChars, void* out, size_t outBytes);

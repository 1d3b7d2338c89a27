// VuTextPacker.cpp - the 7-bit text form: bytes to characters of VU_TEXT_BLOB_TABLES.
//
// The inverse of UnpackTextBlob: the 32-bit little-endian count goes into the top 32 of the
// first 5 characters' 35 bits, then each 7 bytes become the 56 bits of 8 characters, most
// significant bit first; a final partial group of r bytes takes r + 1 characters. Bits past the
// data are zero.

#include "VuTextPacker.h"
#include "VuCompress.h"

namespace
{
// Writes the top `count` 7-bit values of a 56-bit field as characters.
void EmitGroup(uint64_t field, unsigned count, char* text)
{
    for (unsigned i = 0; i < count; i++)
    {
        const unsigned value = static_cast<unsigned>(field >> (49 - 7 * i)) & 0x7F;
        text[i] = static_cast<char>(VU_TEXT_BLOB_TABLES.Character[value]);
    }
}

// The first `bytes` bytes placed from the top of a 56-bit field.
uint64_t GroupField(const uint8_t* data, unsigned bytes)
{
    uint64_t field = 0;
    for (unsigned k = 0; k < bytes; k++)
        field |= static_cast<uint64_t>(data[k]) << (48 - 8 * k);
    return field;
}
} // namespace

int64_t PackTextBlobTo(const void* data, size_t bytes, char* text, size_t capacity)
{
    if ((data == nullptr && bytes != 0) || text == nullptr || bytes > COMPRESS_MAX_UNPACKED)
        return -1;
    const uint64_t needed = TextBlobCharsFor(bytes);
    if (needed > capacity)
        return -1;
    const uint8_t length[4] = {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                               static_cast<uint8_t>(bytes >> 16), static_cast<uint8_t>(bytes >> 24)};
    EmitGroup(GroupField(length, 4), TEXT_BLOB_LENGTH_CHARS, text);
    char* out = text + TEXT_BLOB_LENGTH_CHARS;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const size_t groups = bytes / TEXT_BLOB_GROUP_BYTES;
    const unsigned rest = static_cast<unsigned>(bytes % TEXT_BLOB_GROUP_BYTES);
    for (size_t g = 0; g < groups; g++)
    {
        EmitGroup(GroupField(in, TEXT_BLOB_GROUP_BYTES), TEXT_BLOB_GROUP_CHARS, out);
        in += TEXT_BLOB_GROUP_BYTES;
        out += TEXT_BLOB_GROUP_CHARS;
    }
    if (rest != 0)
        EmitGroup(GroupField(in, rest), rest + 1, out);
    return static_cast<int64_t>(needed);
}

int PackTextBlob(const void* data, size_t bytes, std::string& text)
{
    if (bytes > COMPRESS_MAX_UNPACKED)
        return -1;
    text.resize(static_cast<size_t>(TextBlobCharsFor(bytes)));
    if (PackTextBlobTo(data, bytes, text.data(), text.size()) < 0)
    {
        text.clear();
        return -1;
    }
    return 0;
}

std::string TextBlobToCLiteral(const std::string& text)
{
    std::string literal;
    literal.reserve(text.size() * 2);
    for (const char c : text)
    {
        const unsigned byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\' || byte == '?')
        {
            literal += '\\';
            literal += c;
        }
        else if (byte >= 0x20 && byte < 0x7F)
            literal += c;
        else
        {
            literal += '\\';
            literal += static_cast<char>('0' + ((byte >> 6) & 7));
            literal += static_cast<char>('0' + ((byte >> 3) & 7));
            literal += static_cast<char>('0' + (byte & 7));
        }
    }
    return literal;
}

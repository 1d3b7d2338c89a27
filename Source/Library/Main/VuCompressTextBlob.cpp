// VuCompressTextBlob.cpp - turns the 7-bit text form of built-in data back into bytes.
//
// Each group of 8 characters is gathered into one 56-bit value and stored as 7 bytes. Every
// character of a group is read before the group's bytes are stored, and a group's bytes end
// before the next group's characters begin, so unpacking over the text itself is safe.

#include "VuCompress.h"
#include "VuLog.h"

namespace
{
constexpr uint8_t VALUE_INVALID_BIT = 0x80; // set in TEXT_BLOB_NO_VALUE, clear in every value

// The value of `count` characters (count <= 8) placed from the top of a 56-bit field; returns
// the OR of the raw values so that the caller can see an invalid character.
inline uint64_t GatherGroup(const uint8_t* chars, unsigned count, unsigned* rawOr)
{
    const uint8_t* values = VU_TEXT_BLOB_TABLES.Value;
    uint64_t field = 0;
    unsigned seen = 0;
    for (unsigned i = 0; i < count; i++)
    {
        const unsigned value = values[chars[i]];
        seen |= value;
        field |= static_cast<uint64_t>(value & 0x7F) << (49 - 7 * i);
    }
    *rawOr = seen;
    return field;
}

inline void StoreGroup(uint8_t* out, uint64_t field, unsigned bytes)
{
    for (unsigned k = 0; k < bytes; k++)
        out[k] = static_cast<uint8_t>(field >> (48 - 8 * k));
}

// The 32-bit count in the first 5 characters.
inline uint32_t ReadLength(const uint8_t* chars, unsigned* rawOr)
{
    const uint64_t field = GatherGroup(chars, TEXT_BLOB_LENGTH_CHARS, rawOr);
    uint32_t length = 0;
    for (unsigned k = 0; k < 4; k++)
        length |= static_cast<uint32_t>((field >> (48 - 8 * k)) & 0xFF) << (8 * k);
    return length;
}

// Unpacks `length` bytes from the characters after the length. With Checked, -1 on a character
// outside the text form. A null `out` only checks.
template <bool Checked> int UnpackGroups(const uint8_t* chars, uint32_t length, uint8_t* out)
{
    const uint32_t groups = length / TEXT_BLOB_GROUP_BYTES;
    const unsigned rest = length % TEXT_BLOB_GROUP_BYTES;
    unsigned seen = 0;
    for (uint32_t g = 0; g < groups; g++)
    {
        unsigned rawOr;
        const uint64_t field = GatherGroup(chars, TEXT_BLOB_GROUP_CHARS, &rawOr);
        seen |= rawOr;
        if (out != nullptr)
        {
            StoreGroup(out, field, TEXT_BLOB_GROUP_BYTES);
            out += TEXT_BLOB_GROUP_BYTES;
        }
        chars += TEXT_BLOB_GROUP_CHARS;
    }
    if (rest != 0)
    {
        unsigned rawOr;
        const uint64_t field = GatherGroup(chars, rest + 1, &rawOr);
        seen |= rawOr;
        if (out != nullptr)
            StoreGroup(out, field, rest);
    }
    if (Checked && (seen & VALUE_INVALID_BIT) != 0)
        return -1;
    return 0;
}

int LogBadBlob(const char16_t* text)
{
    return LogWrite(text);
}
} // namespace

int UnpackTextBlob(const void* text, void* out)
{
    const uint8_t* chars = static_cast<const uint8_t*>(text);
    unsigned rawOr;
    const uint32_t length = ReadLength(chars, &rawOr);
    if (out != nullptr)
        UnpackGroups<false>(chars + TEXT_BLOB_LENGTH_CHARS, length, static_cast<uint8_t*>(out));
    return static_cast<int>(length);
}

int UnpackTextBlobBounded(const void* text, size_t textChars, void* out, size_t outBytes)
{
    if (text == nullptr || textChars < static_cast<size_t>(TEXT_BLOB_LENGTH_CHARS))
        return LogBadBlob(u"テキスト形式のデータが短すぎます in UnpackTextBlobBounded\n");
    const uint8_t* chars = static_cast<const uint8_t*>(text);
    unsigned rawOr;
    const uint32_t length = ReadLength(chars, &rawOr);
    if ((rawOr & VALUE_INVALID_BIT) != 0)
        return LogBadBlob(u"テキスト形式のデータに使えない文字があります in UnpackTextBlobBounded\n");
    if (length > COMPRESS_MAX_UNPACKED || TextBlobCharsFor(length) > textChars)
        return LogBadBlob(u"テキスト形式のデータのサイズが文字数を超えています in UnpackTextBlobBounded\n");
    if (out != nullptr && length > outBytes)
        return LogBadBlob(u"テキスト形式のデータの展開先のサイズが足りません in UnpackTextBlobBounded\n");
    if (UnpackGroups<true>(chars + TEXT_BLOB_LENGTH_CHARS, length, static_cast<uint8_t*>(out)) != 0)
        return LogBadBlob(u"テキスト形式のデータに使えない文字があります in UnpackTextBlobBounded\n");
    return static_cast<int>(length);
}

// VuCharConvert.cpp - string conversion between any two code sets.
//
// The common pairs (Shift-JIS and the Unicode sets into Shift-JIS, Latin-1 and the Unicode sets)
// have direct loops compiled per pair; every other pair goes through decode, map and encode per
// character. In every path writing stops at the first character that does not fit together with
// a terminator, and the result is always terminated within dstBytes.

#include "VuChar.h"
#include "VuCharCodec.h"
#include "VuCharTables.h"

#include <cstring>

namespace
{
// Table entries are 16 bits wide, so no mapped character can be mistaken for this marker.
constexpr uint32_t DROP = 0xFFFFFFFFu; // a character the direct pair leaves out

// The per-character mapping of a direct pair.
template <CODESET_KIND Src, CODESET_KIND Dst> inline uint32_t MapDirect(uint32_t code)
{
    if constexpr (Src == CODESET_KIND_SHIFT_JIS)
    {
        // Table 0 is zeroed before it is expanded, so a code without an entry reads as 0. The mask
        // keeps the index to 16 bits whatever the decoder returned.
        uint32_t point = g_CodeForward[0][code & 0xFFFF];
        if constexpr (Dst == CODESET_KIND_LATIN1)
            return point > 0xFF ? DROP : point;
        else
            return point; // unmapped codes give U+0000, which is written
    }
    else if constexpr (Dst == CODESET_KIND_SHIFT_JIS)
        return code > 0xFFFF ? DROP : g_CodeReverse[0][code];
    else if constexpr (Dst == CODESET_KIND_LATIN1)
        return code > 0xFF ? DROP : code;
    else
        return EncodedLengthKind<Dst>(code) == 0 ? DROP : code;
}

// The source carries no length, so it must be terminated. With a null dst the same walk runs
// without writing and returns the bytes needed, still capped by dstBytes. For UTF-16LE with
// dstBytes 6, the terminator takes 2 and room is 4: two 2-byte characters are stored, a third
// stops the loop, and the result is 6.
template <CODESET_KIND Src, CODESET_KIND Dst>
int ConvertDirect(const uint8_t* src, uint8_t* dst, int64_t dstBytes)
{
    constexpr int terminator = KindUnitSize(Dst) > 0 ? KindUnitSize(Dst) : 1;
    if (dstBytes < terminator)
        return 0;
    // Room for characters: the terminator's bytes are kept back from the start.
    const int64_t room = dstBytes - terminator;
    int64_t used = 0;
    for (;;)
    {
        int bytes;
        uint32_t code = DecodeCharKind<Src>(src, &bytes);
        if (code == 0)
            break;
        // Step past the character before mapping it; otherwise the continue for a dropped one
        // would decode the same bytes forever.
        src += bytes;
        uint32_t mapped = MapDirect<Src, Dst>(code);
        if (mapped == DROP)
            continue;
        int length = EncodedLengthKind<Dst>(mapped);
        // Stop rather than skip, so a shorter character further on cannot slip in behind one that
        // was left out.
        if (used + length > room)
            break;
        if (dst != nullptr)
            EncodeCharKind<Dst>(mapped, dst + used, length);
        used += length;
    }
    if (dst != nullptr)
        std::memset(dst + used, 0, terminator);
    return static_cast<int>(used + terminator);
}

template <CODESET_KIND Src>
int ConvertDirectFrom(CODESET_KIND dst, const uint8_t* src, uint8_t* out, int64_t dstBytes)
{
    switch (dst)
    {
        case CODESET_KIND_SHIFT_JIS:
            // Shift-JIS to itself has no direct loop and ends in -1; ConvertString copies equal
            // sets before it gets here.
            if constexpr (Src != CODESET_KIND_SHIFT_JIS)
                return ConvertDirect<Src, CODESET_KIND_SHIFT_JIS>(src, out, dstBytes);
            break;
        case CODESET_KIND_LATIN1:
            return ConvertDirect<Src, CODESET_KIND_LATIN1>(src, out, dstBytes);
        case CODESET_KIND_UTF16LE:
            return ConvertDirect<Src, CODESET_KIND_UTF16LE>(src, out, dstBytes);
        case CODESET_KIND_UTF16BE:
            return ConvertDirect<Src, CODESET_KIND_UTF16BE>(src, out, dstBytes);
        case CODESET_KIND_UTF32LE:
            return ConvertDirect<Src, CODESET_KIND_UTF32LE>(src, out, dstBytes);
        case CODESET_KIND_UTF32BE:
            return ConvertDirect<Src, CODESET_KIND_UTF32BE>(src, out, dstBytes);
        case CODESET_KIND_UTF8:
            return ConvertDirect<Src, CODESET_KIND_UTF8>(src, out, dstBytes);
        default:
            break;
    }
    return -1;
}

bool IsDirectSource(CODESET_KIND kind)
{
    return kind == CODESET_KIND_SHIFT_JIS || IsUnicodeKind(kind);
}

// Keep this and IsDirectSource in step with the switches above and below: a kind accepted here
// without a case there yields -1 instead of going to ConvertGeneric. Latin-1 is direct as a
// destination only.
bool IsDirectDestination(CODESET_KIND kind)
{
    return kind == CODESET_KIND_SHIFT_JIS || kind == CODESET_KIND_LATIN1 || IsUnicodeKind(kind);
}

// Turns two run-time kinds into template arguments in two steps: this switch fixes the source,
// ConvertDirectFrom the destination.
int ConvertDirectPair(CODESET_KIND src, CODESET_KIND dst, const uint8_t* in, uint8_t* out, int64_t dstBytes)
{
    switch (src)
    {
        case CODESET_KIND_SHIFT_JIS:
            return ConvertDirectFrom<CODESET_KIND_SHIFT_JIS>(dst, in, out, dstBytes);
        case CODESET_KIND_UTF16LE:
            return ConvertDirectFrom<CODESET_KIND_UTF16LE>(dst, in, out, dstBytes);
        case CODESET_KIND_UTF16BE:
            return ConvertDirectFrom<CODESET_KIND_UTF16BE>(dst, in, out, dstBytes);
        case CODESET_KIND_UTF32LE:
            return ConvertDirectFrom<CODESET_KIND_UTF32LE>(dst, in, out, dstBytes);
        case CODESET_KIND_UTF32BE:
            return ConvertDirectFrom<CODESET_KIND_UTF32BE>(dst, in, out, dstBytes);
        case CODESET_KIND_UTF8:
            return ConvertDirectFrom<CODESET_KIND_UTF8>(dst, in, out, dstBytes);
        default:
            return -1;
    }
}

// Copies unit by unit without decoding. With unit 2 and dstBytes 7, room is 5: two units are
// copied, a third would reach 6, so the terminator goes at offset 4 and the result is 6.
int CopySameSet(int unit, const uint8_t* src, uint8_t* dst, int64_t dstBytes)
{
    if (dstBytes < unit)
        return 0;
    const int64_t room = dstBytes - unit;
    int64_t used = 0;
    for (;;)
    {
        // Only a unit whose bytes are all zero ends the string; in UTF-16LE the letter A is 41 00,
        // and its zero byte must not.
        bool zero = true;
        for (int i = 0; i < unit; i++)
            zero = zero && src[used + i] == 0;
        if (zero || used + unit > room)
            break;
        if (dst != nullptr)
            std::memcpy(dst + used, src + used, unit);
        used += unit;
    }
    if (dst != nullptr)
        std::memset(dst + used, 0, unit);
    return static_cast<int>(used + unit);
}

int ConvertGeneric(const uint8_t* src, int srcSet, uint8_t* dst, int64_t dstBytes, int dstSet)
{
    // The provisional terminator: written first, so even an empty result is a string.
    int terminator = EncodeCharLimited(0, dstSet, dst, static_cast<int>(dstBytes));
    if (terminator == 0)
        return 0;
    int64_t used = 0;
    while (dstBytes - used > terminator)
    {
        int bytes;
        uint32_t code = DecodeChar(src, srcSet, &bytes);
        if (code == 0)
            break;
        src += bytes;
        uint32_t mapped = ConvertCharCode(code, srcSet, dstSet);
        int length = EncodeChar(mapped, dstSet, nullptr);
        // A character with no encoding in the destination ends the conversion here, while a direct
        // pair skips a dropped one and goes on.
        if (length == 0 || dstBytes - used < length + terminator)
            break;
        if (dst != nullptr)
            EncodeChar(mapped, dstSet, dst + used);
        used += length;
    }
    // The first character stored overwrote the provisional terminator, so it is written again
    // behind the last one.
    if (dst != nullptr)
        std::memset(dst + used, 0, terminator);
    return static_cast<int>(used + terminator);
}
} // namespace

// Returns the bytes used including the terminator, 0 when not even the terminator fits, or -1 for
// a null source or a pair that cannot be handled.
int ConvertString(const void* src, int srcSet, void* dst, int dstBytes, int dstSet)
{
    if (src == nullptr)
        return -1;
    // The build result is not checked: a table that failed to expand stays zeroed and conversion
    // carries on with it.
    if (!CodeTablesBuilt())
        BuildCodeTables();
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    // A negative size counts as no room. The 64-bit type keeps the later sums of offset and length
    // from overflowing.
    int64_t room = dstBytes < 0 ? 0 : dstBytes;
    CODESET_KIND from = GetCodeSetKind(srcSet);
    CODESET_KIND to = GetCodeSetKind(dstSet);
    // Tested before the direct pairs so that equal sets keep their bytes exactly, with no trip
    // through the tables.
    if (srcSet == dstSet)
    {
        int unit = KindUnitSize(from);
        if (unit < 0)
            return -1;
        return CopySameSet(unit, in, out, room);
    }
    if (IsDirectSource(from) && IsDirectDestination(to))
        return ConvertDirectPair(from, to, in, out, room);
    return ConvertGeneric(in, srcSet, out, room, dstSet);
}

// Both getters set up the default code sets on first use, so no earlier initialisation is needed.
// The output encoding follows the latest successful SetApiCodeSet.
int WideToApiString(const char16_t* src, char* dst, int dstBytes)
{
    return ConvertString(src, GetInternalCodeSet(), dst, dstBytes, GetApiCodeSet());
}

// VuChar.cpp - the per-character primitives of every code set and the code mapping between sets.

#include "VuChar.h"
#include "VuCharCodec.h"
#include "VuCharTables.h"

int GetCodeSetUnitSize(int codeSet)
{
    return KindUnitSize(GetCodeSetKind(codeSet));
}

// Judges the length from the first unit alone and does not look at what follows, so text must
// point to at least one readable unit. An unsupported set gives -1.
int GetCharByteCount(const void* text, int codeSet)
{
    const uint8_t* p = static_cast<const uint8_t*>(text);
    switch (GetCodeSetKind(codeSet))
    {
        case CODESET_KIND_SHIFT_JIS:
            return IsShiftJisLeadByte(p[0]) ? 2 : 1;
        case CODESET_KIND_DOUBLE_BYTE:
            return p[0] >= 0x80 ? 2 : 1;
        case CODESET_KIND_SINGLE_BYTE:
        case CODESET_KIND_LATIN1:
            return 1;
        case CODESET_KIND_UTF16LE:
            // The mask keeps the top six bits, which mark a high surrogate: 0xD83D becomes 0xD800,
            // so the character is a pair of four bytes.
            return (ReadUnit16(p, false) & 0xFC00) == 0xD800 ? 4 : 2;
        case CODESET_KIND_UTF16BE:
            return (ReadUnit16(p, true) & 0xFC00) == 0xD800 ? 4 : 2;
        case CODESET_KIND_UTF32LE:
        case CODESET_KIND_UTF32BE:
            return 4;
        case CODESET_KIND_UTF8:
            return Utf8SequenceLength(p[0]);
        default:
            return -1;
    }
}

uint32_t DecodeChar(const void* text, int codeSet, int* byteCount)
{
    const uint8_t* p = static_cast<const uint8_t*>(text);
    // Starting at 0 keeps byteCount defined even if no decoder runs.
    int bytes = 0;
    uint32_t code = DispatchKind(
        GetCodeSetKind(codeSet), [&]<CODESET_KIND Kind>() { return DecodeCharKind<Kind>(p, &bytes); }, 0u);
    if (byteCount != nullptr)
        *byteCount = bytes;
    return code;
}

// With a null out it only measures, which EncodeCharLimited uses; a length of 0 means the code was
// not encoded.
int EncodeChar(uint32_t code, int codeSet, void* out)
{
    uint8_t* p = static_cast<uint8_t*>(out);
    return DispatchKind(
        GetCodeSetKind(codeSet),
        [&]<CODESET_KIND Kind>()
        {
            int length = EncodedLengthKind<Kind>(code);
            if (length > 0 && p != nullptr)
                EncodeCharKind<Kind>(code, p, length);
            return length;
        },
        0);
}

// Measuring first means a character is written whole or not at all: one of 3 bytes with outBytes 2
// returns 0 and leaves out untouched.
int EncodeCharLimited(uint32_t code, int codeSet, void* out, int outBytes)
{
    int length = EncodeChar(code, codeSet, nullptr);
    if (length == 0 || length > outBytes)
        return 0;
    return EncodeChar(code, codeSet, out);
}

// Table sets convert through the Unicode code point: forward table of the source, then reverse
// table of the target. A result of 0 means no mapping.
uint32_t ConvertCharCode(uint32_t code, int fromSet, int toSet)
{
    if (fromSet == toSet)
        return code;
    CODESET_KIND from = GetCodeSetKind(fromSet);
    CODESET_KIND to = GetCodeSetKind(toSet);
    if (from == CODESET_KIND_LATIN1)
        return code;
    // The tables are built on first need; the returns above do not use them.
    if (!CodeTablesBuilt())
        BuildCodeTables();
    if (IsTableKind(from))
    {
        if (to == CODESET_KIND_LATIN1)
            return code <= 0xFF ? code : 0;
        // Keeps the index within what the source kind can hold; a larger code is treated as point
        // 0.
        uint32_t limit = from == CODESET_KIND_SINGLE_BYTE ? 0xFF : 0xFFFF;
        uint32_t point = code <= limit ? g_CodeForward[CodeTableIndex(fromSet)][code] : 0;
        if (IsUnicodeKind(to))
            return point;
        if (IsTableKind(to))
            return g_CodeReverse[CodeTableIndex(toSet)][point];
        return 0;
    }
    if (IsUnicodeKind(from))
    {
        // The reverse tables are indexed by 16-bit code points, so 0x1F600, for example, has no
        // entry and gives 0.
        if (IsTableKind(to))
            return code <= 0xFFFF ? g_CodeReverse[CodeTableIndex(toSet)][code] : 0;
        if (to == CODESET_KIND_LATIN1)
            return code <= 0xFF ? code : 0;
        // Unicode sets share code points and differ only in their bytes, which EncodeChar handles.
        if (IsUnicodeKind(to))
            return code;
        return 0;
    }
    return 0;
}

// Counts characters, not bytes, up to but excluding the first one that decodes to 0. The text must
// therefore be terminated.
int CountChars(const void* text, int codeSet)
{
    CODESET_KIND kind = GetCodeSetKind(codeSet);
    if (text == nullptr || kind == CODESET_KIND_UNSUPPORTED)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(text);
    return DispatchKind(
        kind,
        [&]<CODESET_KIND Kind>()
        {
            int count = 0;
            for (;;)
            {
                int bytes;
                if (DecodeCharKind<Kind>(p, &bytes) == 0)
                    return count;
                p += bytes;
                count++;
            }
        },
        0);
}

// Landing on the terminator is allowed, passing it is not: for "AB", n = 2 returns the
// terminator's address and n = 3 returns null. With n of 0 or less, text comes back unchanged.
const void* AdvanceChars(const void* text, int codeSet, int n)
{
    if (text == nullptr)
        return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(text);
    for (int i = 0; i < n; i++)
    {
        int bytes;
        if (DecodeChar(p, codeSet, &bytes) == 0)
            return nullptr;
        p += bytes;
    }
    return p;
}

// Returns the bytes needed, terminator included, so callers can pass a null out first to size the
// buffer: "AB" gives 12.
int DecodeToCodePoints(const void* text, int codeSet, uint32_t* out)
{
    CODESET_KIND kind = GetCodeSetKind(codeSet);
    const uint8_t* p = static_cast<const uint8_t*>(text);
    int count = 0;
    if (p != nullptr && kind != CODESET_KIND_UNSUPPORTED)
    {
        count = DispatchKind(
            kind,
            [&]<CODESET_KIND Kind>()
            {
                int n = 0;
                for (;;)
                {
                    int bytes;
                    uint32_t code = DecodeCharKind<Kind>(p, &bytes);
                    if (code == 0)
                        return n;
                    if (out != nullptr)
                        out[n] = code;
                    p += bytes;
                    n++;
                }
            },
            0);
    }
    // Runs for null text or an unsupported set too, so out then holds an empty, terminated string.
    if (out != nullptr)
        out[count] = 0;
    return 4 * (count + 1);
}

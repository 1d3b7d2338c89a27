// PlatformUnicode.cpp - UTF-16 <-> UTF-8 with U+FFFD for what cannot be converted.

#include "PlatformUnicode.h"

#include <cstdint>

namespace
{
// U+FFFD lies below 0x10000, so it fits one UTF-16 unit and the decoder can append it with a plain
// cast.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Writes one code point as one to four bytes. It does not check c, so callers must pass at most
// 0x10FFFF and no surrogate.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        // For U+20AC the three bytes come out as E2, 82, AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000)
        out += static_cast<char16_t>(c);
    else
    {
        // Removing 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, giving
        // D83D and DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}
} // namespace

void PlatformUtf16ToUtf8(const char16_t* text, size_t length, std::string& out)
{
    out.clear();
    out.reserve(length);
    for (size_t i = 0; i < length; i++)
    {
        char32_t c = text[i];
        // The bound on i + 1 keeps a high surrogate in the last unit from reading past the input;
        // it then falls to the replacement branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = REPLACEMENT;
        AppendUtf8(out, c);
    }
}

void PlatformUtf8ToUtf16(const char* text, size_t length, std::u16string& out)
{
    out.clear();
    out.reserve(length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length)
    {
        unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            out += static_cast<char16_t>(lead);
            i++;
            continue;
        }
        int extra;
        char32_t c;
        char32_t minimum;
        // C0, C1, F5 and above, and stray continuation bytes match no range, so each costs one
        // byte and yields one U+FFFD.
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        else
        {
            out += static_cast<char16_t>(REPLACEMENT);
            i++;
            continue;
        }
        // A sequence cut short or broken is replaced as far as it went, and decoding resumes at
        // the byte that broke it.
        size_t j = 1;
        // On success j ends at extra + 1. For E2 82 41 it stops at 2: one U+FFFD is written and 41
        // is decoded next as a letter.
        for (; j <= static_cast<size_t>(extra); j++)
        {
            if (i + j >= length || (bytes[i + j] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (bytes[i + j] & 0x3F);
        }
        // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800. F4 90 80 80
        // gives 0x110000 and fails the upper limit.
        if (j <= static_cast<size_t>(extra) || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            out += static_cast<char16_t>(REPLACEMENT);
            i += j;
            continue;
        }
        AppendUtf16(out, c);
        i += j;
    }
}

// TestFormatFastPaths.cpp - the formatter's bulk paths against outside oracles: literal runs and
// conversions in every output code set, cut at every destination size; string arguments in
// other code sets around the size of the stack area; format bytes that are not in the plain form
// of their character; and 'f' of the usual values against the exact expansion glibc writes.

#include "TestIconv.h"
#include "VuChar.h"
#include "VuFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

namespace
{
std::string Glibc(const char* format, ...)
{
    std::vector<char> buffer(65536);
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    return std::string(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

// Formats into units units of codeSet; the result in bytes without the terminator, and the
// destination bytes past the result (terminator and untouched bytes) in *after.
std::string FormatInto(int codeSet, int units, const std::string& format, std::string* after, ...)
{
    int unit = GetCodeSetUnitSize(codeSet);
    std::vector<char> buffer(static_cast<size_t>(units * unit) + 16, '\x5A');
    va_list arguments;
    va_start(arguments, after);
    int result =
        CsVFormat(codeSet, 0, CODESET_UTF8, CODESET_UTF16LE, buffer.data(), units, format.data(), arguments);
    va_end(arguments);
    size_t bytes = static_cast<size_t>(result > 0 ? result * unit : 0);
    after->assign(buffer.data() + bytes, buffer.size() - bytes);
    return std::string(buffer.data(), bytes);
}

// Text each output code set holds: multibyte characters where the set has them.
struct NATIVE_TEXT
{
    int CodeSet;
    const char* Utf8;
};
const NATIVE_TEXT kNativeTexts[] = {
    {CODESET_SHIFT_JIS, "読込ﾃｷｽﾄ"}, {CODESET_GB2312, "简体中文"},   {CODESET_UHC, "한국어"},
    {CODESET_BIG5, "繁體中文"},      {CODESET_WINDOWS_1252, "café"}, {CODESET_WESTERN_ALT, "œuvre"},
    {CODESET_LATIN1, "garçon"},      {CODESET_UTF16LE, "日本😀"},     {CODESET_UTF16BE, "한국😀"},
    {CODESET_UTF32LE, "中文😀"},      {CODESET_UTF32BE, "€🎵"},        {CODESET_UTF8, "ÅΩ😀"},
};

std::string Replaced(std::string text, const std::string& mark, const std::string& by)
{
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

// Byte offsets of the character boundaries of text in codeSet.
std::vector<size_t> Boundaries(const std::string& text, int codeSet)
{
    std::vector<size_t> boundaries = {0};
    for (size_t at = 0; at < text.size();)
    {
        int bytes = GetCharByteCount(text.data() + at, codeSet);
        at += static_cast<size_t>(bytes > 0 ? bytes : 1);
        boundaries.push_back(at);
    }
    return boundaries;
}

// ---- Literal runs and conversions in every output code set --------------------------------------

// Every format takes the same arguments: 42, "xyz", "left", 0xBEEF, -7. "{T}" stands for text the
// output code set holds; glibc writes the expected text in UTF-8 (the string arguments are ASCII,
// so widths count the same), iconv puts it in the output code set.
const char* const kFormats[] = {
    "{T}",
    "{T}%d{T}",
    "%d{T}%-12s|%12s|",
    "%-6d|%.2s{T}%s|%08X|%+d{T}",
    "{T}%5d%%{T}%-8s%s%#x%i{T}",
    "%%{T}%%%d%%",
    "%30d{T}%-30s{T}",
};

std::string LongFormat()
{
    std::string format;
    for (int i = 0; i < 300; ++i)
        format += "{T}";
    return format + "%d" + std::string(3000, 'k') + "%s{T}";
}

TEST(FormatFastPaths, LiteralRunsAndConversionsCutAtEveryDestinationSize)
{
    std::vector<std::string> formats(std::begin(kFormats), std::end(kFormats));
    formats.push_back(LongFormat());
    for (const NATIVE_TEXT& native : kNativeTexts)
    {
        int out = native.CodeSet;
        int unit = GetCodeSetUnitSize(out);
        for (const std::string& utf8Format : formats)
        {
            std::string expandedUtf8 = Replaced(utf8Format, "{T}", native.Utf8);
            std::string full = InCodeSet(out, Glibc(expandedUtf8.c_str(), 42, "xyz", "left", 0xBEEFu, -7));
            std::string format = Terminated(InCodeSet(out, expandedUtf8), out);
            std::vector<size_t> boundaries = Boundaries(full, out);
            int fullUnits = static_cast<int>(full.size()) / unit;
            // Every size near the start and the end; the long format in steps in between.
            for (int units = 0; units <= fullUnits + 2; ++units)
            {
                if (units > 80 && units < fullUnits - 80 && units % 37 != 0)
                    continue;
                std::string after;
                std::string got = FormatInto(out, units, format, &after, 42, "xyz", "left", 0xBEEFu, -7);
                size_t capacity = units == 0 ? 0 : static_cast<size_t>((units - 1) * unit);
                size_t expected = 0;
                for (size_t boundary : boundaries)
                    if (boundary <= capacity)
                        expected = boundary;
                ASSERT_EQ(got, full.substr(0, expected))
                    << "output " << out << ", " << units << " units, format " << utf8Format.substr(0, 40);
                std::string tail = after.substr(after.size() - 16);
                EXPECT_EQ(tail, std::string(16, '\x5A')) << "wrote past the destination";
                if (units > 0)
                {
                    EXPECT_EQ(after.substr(0, static_cast<size_t>(unit)),
                              std::string(static_cast<size_t>(unit), '\0'))
                        << "terminator";
                }
            }
        }
    }
}

// ---- String arguments in other code sets ----------------------------------------------------------

// The output code set's text given in every code set that holds it, padded and cut in output
// units, at lengths around the 512-byte stack area the converted text goes through.
TEST(FormatFastPaths, StringsFromOtherCodeSetsArePaddedAndCutInOutputUnits)
{
    const int sets[] = {CODESET_SHIFT_JIS, CODESET_LATIN1,  CODESET_UTF16LE, CODESET_UTF16BE,
                        CODESET_UTF32LE,   CODESET_UTF32BE, CODESET_UTF8};
    for (int out : sets)
    {
        int unit = GetCodeSetUnitSize(out);
        for (int argumentSet : sets)
        {
            // A word both code sets hold.
            bool latin1 = out == CODESET_LATIN1 || argumentSet == CODESET_LATIN1;
            bool sjis = out == CODESET_SHIFT_JIS || argumentSet == CODESET_SHIFT_JIS;
            if (latin1 && sjis)
                continue;
            std::string word = latin1 ? "ça" : (sjis ? "表ｱ" : "日é");
            // 490 to 530 converted bytes in UTF-16: both sides of the stack area.
            for (int length : {0, 1, 2, 60, 240, 245, 248, 250, 252, 255, 260, 600})
            {
                std::string utf8;
                for (int i = 0; i < length; ++i)
                    utf8 += i % 7 == 3 ? word : std::string(1, static_cast<char>('a' + i % 26));
                std::string argument = Terminated(InCodeSet(argumentSet, utf8), argumentSet);
                std::string converted = InCodeSet(out, utf8);
                int units = static_cast<int>(converted.size()) / unit;
                for (int width : {-1, 0, units / 2, units + 9})
                {
                    std::string spec = width < 0 ? "%S" : "%" + std::to_string(width) + "S";
                    std::string left = width < 0 ? "%-S" : "%-" + std::to_string(width) + "S";
                    std::string pad = InCodeSet(out, std::string(width > units ? width - units : 0, ' '));
                    std::string format = Terminated(InCodeSet(out, "<" + spec + "|" + left + ">"), out);
                    std::vector<char> buffer(8192);
                    int got = CsFormat(out, 0, CODESET_UTF8, argumentSet, buffer.data(),
                                       static_cast<int>(buffer.size()) / unit, format.data(), argument.data(),
                                       argument.data());
                    std::string want = InCodeSet(out, "<") + pad + converted + InCodeSet(out, "|") +
                                       converted + pad + InCodeSet(out, ">");
                    ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(got * unit)), want)
                        << "output " << out << ", argument " << argumentSet << ", length " << length
                        << ", width " << width;
                }
            }
        }
    }
}

// ---- Format bytes that are not the plain form of their character ------------------------------------

// The format is read character by character as its code set decodes it, so these come out as
// the encoder writes the decoded code, and a code that decodes to '%' starts a conversion.
TEST(FormatFastPaths, FormatCharactersOutOfTheirPlainFormAreReencoded)
{
    struct CASE
    {
        int CodeSet;
        std::string Format; // without its terminator
        std::string Expected;
    };
    auto units16 = [](std::initializer_list<uint16_t> units)
    {
        std::string bytes;
        for (uint16_t u : units)
        {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        return bytes;
    };
    const CASE cases[] = {
        {CODESET_UTF8,
         "a\xC0\xA5"
         "d|",
         "a5|"},                                  // an overlong '%'
        {CODESET_UTF8, "x\xC1\x81y", "xAy"},      // an overlong 'A'
        {CODESET_UTF8, "\xC3\x41!", "\xC3\x81!"}, // a continuation byte without its mark
        {CODESET_UTF8,
         "ab\x80"
         "cd",
         "ab"}, // no lead byte: the format ends
        {CODESET_UTF8,
         "ab\xC0\x80"
         "cd",
         "ab"},                           // an overlong terminator
        {CODESET_UTF8, "z\xE6\x97", "z"}, // cut by the terminator
        {CODESET_UTF8, "\xE6\x97\xA5%d\xF0\x9F\x98\x80",
         "\xE6\x97\xA5"
         "5\xF0\x9F\x98\x80"},
        {CODESET_UTF16LE, units16({'a', 0xD800, 'A'}), units16({'a', 0xD800, 0xDC41})},
        {CODESET_UTF16LE, units16({0xD800, '%', 'd'}), units16({0xD800, 0xDC25, 'd'})},
        {CODESET_UTF16LE, units16({0xDC00, 'b', 0xD83D, 0xDE00}), units16({0xDC00, 'b', 0xD83D, 0xDE00})},
        {CODESET_UTF16LE, units16({'q', 0xD800}), units16({'q'})},
        {CODESET_SHIFT_JIS,
         "\x81\x25"
         "d",
         "\x81\x25"
         "d"}, // a trail byte of '%' starts no conversion
        {CODESET_SHIFT_JIS, "a\x82", "a"},
        {CODESET_SHIFT_JIS, "\x82\xA0%d\xB1",
         "\x82\xA0"
         "5\xB1"},
        {CODESET_UTF32LE,
         std::string("\x00\x00\x11\x00"
                     "%\0\0\0"
                     "d\0\0\0",
                     12),
         std::string("\x00\x00\x11\x00"
                     "5\0\0\0",
                     8)},
    };
    for (const CASE& c : cases)
    {
        std::string format = Terminated(c.Format, c.CodeSet);
        std::string after;
        EXPECT_EQ(FormatInto(c.CodeSet, 64, format, &after, 5), c.Expected) << c.CodeSet << ": " << c.Format;
        // Cut one unit short, the output is the expected text's whole-character prefix.
        int unit = GetCodeSetUnitSize(c.CodeSet);
        int units = static_cast<int>(c.Expected.size()) / unit;
        std::vector<size_t> boundaries = Boundaries(c.Expected, c.CodeSet);
        size_t shorter = boundaries.size() >= 2 ? boundaries[boundaries.size() - 2] : 0;
        EXPECT_EQ(FormatInto(c.CodeSet, units, format, &after, 5), c.Expected.substr(0, shorter))
            << c.CodeSet << ": " << c.Format;
    }
}

// ---- 'f' against the exact expansion ----------------------------------------------------------------

// glibc writes the exact decimal expansion at a long enough precision; rounded here by the
// formatter's rule: more than half a unit of the last digit rounds up, a tie stays.
std::string ExactF(double value, int precision)
{
    std::string text = Glibc("%.1100f", std::fabs(value));
    size_t point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1, static_cast<size_t>(precision));
    std::string rest = text.substr(point + 1 + static_cast<size_t>(precision));
    bool up = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    if (up)
    {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
        {
            digits.insert(0, "1");
            ++point;
        }
        else
            ++digits[i - 1];
    }
    std::string out = digits.substr(0, point);
    if (precision > 0)
        out += "." + digits.substr(point);
    return (value < 0 ? "-" : "") + out;
}

std::string FormatUtf8(const char* format, double value)
{
    char buffer[2048];
    int length =
        CsFormat(CODESET_UTF8, 0, CODESET_UTF8, CODESET_UTF16LE, buffer, sizeof buffer, format, value);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST(FormatFastPaths, FixedPointMatchesTheExactExpansion)
{
    std::vector<double> values = {
        0.0,
        0.125,
        0.375,
        2.5,
        1.5,
        0.05,
        9.9999999,
        99.95,
        999999.9999996,
        std::ldexp(9007199254740991.0, 10),  // the largest integer of the short path
        std::ldexp(9007199254740991.0, 11),  // and the first one past it
        std::ldexp(9007199254740991.0, -63), // fractions of 63 bits
        std::ldexp(9007199254740991.0, -64), // and 64
        std::ldexp(1.0, -63),
        std::ldexp(3.0, -64),
        std::ldexp(1.0, 62) - 1024.0,
        4.9406564584124654e-324,
        2.2250738585072014e-308,
    };
    std::mt19937_64 random(77);
    for (int i = 0; i < 3000; ++i)
    {
        uint64_t mantissa = (random() >> 11) | (1ull << 52);
        values.push_back(std::ldexp(static_cast<double>(mantissa), static_cast<int>(random() % 140) - 120));
        values.push_back(static_cast<double>(random() % 100000000) / std::pow(10.0, random() % 9));
    }
    for (double value : values)
        for (double signedValue : {value, -value})
            for (int precision = 0; precision <= 20; ++precision)
            {
                std::string format = "%." + std::to_string(precision) + "f";
                ASSERT_EQ(FormatUtf8(format.c_str(), signedValue), ExactF(signedValue, precision))
                    << format << " of " << std::hexfloat << signedValue;
            }
    // The point and padding around the short digits.
    EXPECT_EQ(FormatUtf8("%#.0f", 2.5), "2.");
    EXPECT_EQ(FormatUtf8("%+08.2f", 3.14159), "+0003.14");
    EXPECT_EQ(FormatUtf8("%-9.1f|", -0.26), "-0.3     |");
}
} // namespace

// TestFormat.cpp - the formatter against glibc's snprintf and iconv, the conventions where it
// differs on purpose, destination bounds, code sets, and the integer/text conversions.

#include "TestIconv.h"
#include "VuChar.h"
#include "VuFormat.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// ---- Helpers ----------------------------------------------------------------------------------

// Narrow call with UTF-8 output; 8-bit arguments UTF-8, wide ones UTF-16LE.
std::string Format(const char* format, ...)
{
    char buffer[8192];
    va_list arguments;
    va_start(arguments, format);
    int length =
        CsVFormat(CODESET_UTF8, 0, CODESET_UTF8, CODESET_UTF16LE, buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0);
    EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(length));
    return std::string(buffer, length > 0 ? length : 0);
}

std::string Glibc(const char* format, ...)
{
    char buffer[8192];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return std::string(buffer, length > 0 ? length : 0);
}

std::u16string ToU16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

const int kAllCodeSets[] = {CODESET_SHIFT_JIS,    CODESET_GB2312,      CODESET_UHC,     CODESET_BIG5,
                            CODESET_WINDOWS_1252, CODESET_WESTERN_ALT, CODESET_LATIN1,  CODESET_UTF16LE,
                            CODESET_UTF16BE,      CODESET_UTF32LE,     CODESET_UTF32BE, CODESET_UTF8};

// Formats with a format (given in UTF-8) and output in codeSet; the result in bytes without the
// terminator.
std::string FormatIn(int codeSet, int wideCall, int charSet, int wideSet, const char* utf8Format, ...)
{
    std::string terminatedFormat = Terminated(InCodeSet(codeSet, utf8Format), codeSet);
    std::vector<char> buffer(8192);
    int unit = GetCodeSetUnitSize(codeSet);
    va_list arguments;
    va_start(arguments, utf8Format);
    int units = CsVFormat(codeSet, wideCall, charSet, wideSet, buffer.data(),
                          static_cast<int>(buffer.size()) / unit, terminatedFormat.data(), arguments);
    va_end(arguments);
    EXPECT_GE(units, 0);
    return std::string(buffer.data(), static_cast<size_t>(units > 0 ? units * unit : 0));
}

// ---- Integers against glibc -------------------------------------------------------------------

struct INTEGER_SIZE
{
    const char* Ours;
    const char* Glibc;
    bool Wide; // the argument is a long long
};

TEST(FormatIntegers, MatchGlibcOverFlagsWidthsPrecisionsAndExtremes)
{
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "- 0"};
    const char* widths[] = {"", "1", "5", "12", "25"};
    const char* precisions[] = {"", ".", ".0", ".1", ".3", ".10", ".25"};
    const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
    const INTEGER_SIZE sizes[] = {{"", "", false},    {"l", "", false},   {"w", "", false},
                                  {"I", "", false},   {"I32", "", false}, {"h", "h", false},
                                  {"ll", "ll", true}, {"I64", "ll", true}};
    const long long values[] = {0,         1,        -1,      7,       42,       -42,       255,
                                65535,     -32768,   INT_MAX, INT_MIN, UINT_MAX, 1LL << 40, LLONG_MAX,
                                LLONG_MIN, -1234567, 0x7FFF,  0x8000,  123456789};
    for (const INTEGER_SIZE& size : sizes)
        for (char conversion : conversions)
            for (const char* flag : flags)
                for (const char* width : widths)
                    for (const char* precision : precisions)
                        for (long long value : values)
                        {
                            bool zeroValue = size.Wide ? value == 0
                                                       : (std::strcmp(size.Ours, "h") == 0
                                                              ? static_cast<int16_t>(value) == 0
                                                              : static_cast<int>(value) == 0);
                            bool zeroPrecision =
                                std::strcmp(precision, ".") == 0 || std::strcmp(precision, ".0") == 0;
                            bool alternate = std::strchr(flag, '#') != nullptr && conversion != 'd' &&
                                             conversion != 'i' && conversion != 'u';
                            // Differences listed in FormatIntegers.DefinedDifferences.
                            if ((alternate && (conversion == 'o' || zeroValue)) ||
                                (zeroValue && zeroPrecision))
                                continue;
                            std::string ours =
                                std::string("%") + flag + width + precision + size.Ours + conversion;
                            std::string theirs =
                                std::string("%") + flag + width + precision + size.Glibc + conversion;
                            std::string got = size.Wide ? Format(ours.c_str(), value)
                                                        : Format(ours.c_str(), static_cast<int>(value));
                            std::string want = size.Wide ? Glibc(theirs.c_str(), value)
                                                         : Glibc(theirs.c_str(), static_cast<int>(value));
                            ASSERT_EQ(got, want) << ours << " of " << value;
                        }
}

TEST(FormatIntegers, StarTakesWidthAndPrecisionFromArguments)
{
    EXPECT_EQ(Format("[%*d]", 6, 42), Glibc("[%*d]", 6, 42));
    EXPECT_EQ(Format("[%.*d]", 4, 42), Glibc("[%.*d]", 4, 42));
    EXPECT_EQ(Format("[%*.*x]", 8, 3, 0xab), Glibc("[%*.*x]", 8, 3, 0xab));
    EXPECT_EQ(Format("[%-*d|%d]", 5, 1, 2), Glibc("[%-*d|%d]", 5, 1, 2));
    // A negative precision counts as none.
    EXPECT_EQ(Format("[%.*d]", -3, 42), Glibc("[%.*d]", -3, 42));
}

// The conventions of the platform runtime that glibc does not share.
TEST(FormatIntegers, DefinedDifferences)
{
    struct CASE
    {
        const char* Format;
        long long Value;
        bool Wide;
        const char* Expected;
        const char* Glibc;
    };
    const CASE cases[] = {
        {"%.0d", 0, false, "0", ""}, // a zero precision still writes a zero value
        {"%.d", 0, false, "0", ""},
        {"%5.0x", 0, false, "    0", "     "},
        {"%#x", 0, false, "0x0", "0"}, // the prefix comes with every value
        {"%#X", 0, false, "0X0", "0"},
        {"%#o", 0, false, "00", "0"},
        {"%#o", 8, false, "010", "010"},    // shown for contrast: the same
        {"%#.3o", 8, false, "0010", "010"}, // "0" is added even when a leading zero is there
        {"%#06x", 1, false, "0x0001", "0x0001"},
        {"%#.0x", 0, false, "0x0", ""},
        {"%lld", LLONG_MIN, true, "-9223372036854775808", "-9223372036854775808"},
    };
    for (const CASE& c : cases)
    {
        std::string got = c.Wide ? Format(c.Format, c.Value) : Format(c.Format, static_cast<int>(c.Value));
        EXPECT_EQ(got, c.Expected) << c.Format;
        std::string glibc = c.Wide ? Glibc(c.Format, c.Value) : Glibc(c.Format, static_cast<int>(c.Value));
        EXPECT_EQ(glibc, c.Glibc) << c.Format << " (the recorded glibc output changed)";
    }
    // A negative '*' width is no width: no left alignment, unlike glibc.
    EXPECT_EQ(Format("[%*d]", -6, 42), "[42]");
    EXPECT_EQ(Glibc("[%*d]", -6, 42), "[42    ]");
}

TEST(FormatIntegers, SizeLettersChooseTheArgumentType)
{
    EXPECT_EQ(Format("%hd", 65535), "-1");
    EXPECT_EQ(Format("%hu", 0x12345), "9029");
    EXPECT_EQ(Format("%hx", -1), "ffff");
    EXPECT_EQ(Format("%lld|%I64d|%ld|%d", -5LL, 1LL << 40, 7, 8), "-5|1099511627776|7|8");
    EXPECT_EQ(Format("%I64x %llX", 0xFEDCBA9876543210ULL, 0x1ULL << 63), "fedcba9876543210 8000000000000000");
    EXPECT_EQ(Format("%I32d|%Id|%wd", -1, 2, 3), "-1|2|3");
}

TEST(FormatIntegers, PointersShowEveryBitWithAtLeastEightDigits)
{
    EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x1234)), "00001234");
    EXPECT_EQ(Format("%p", static_cast<void*>(nullptr)), "00000000");
    EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x55D0C3A2B2C0ULL)), "55D0C3A2B2C0");
    EXPECT_EQ(Format("%p|%d", reinterpret_cast<void*>(0xFFFFFFFFFFFFFFFFULL), 5), "FFFFFFFFFFFFFFFF|5");
    EXPECT_EQ(Format("%#p", reinterpret_cast<void*>(0xAB)), "0X000000AB");
    EXPECT_EQ(Format("[%12p]", reinterpret_cast<void*>(0xAB)), "[    000000AB]");
    EXPECT_EQ(Format("[%-12p]", reinterpret_cast<void*>(0xAB)), "[000000AB    ]");
}

TEST(FormatIntegers, LongPrecisionsAndHugeWidths)
{
    std::string got = Format("%.3000d", 5);
    EXPECT_EQ(got, Glibc("%.3000d", 5));
    EXPECT_EQ(Format("%-3000d|", -5), Glibc("%-3000d|", -5));
    // Widths far beyond the destination end at its end.
    char small[16];
    EXPECT_EQ(FormatApi(small, sizeof small, "%2147483647d", 1), 15);
    EXPECT_EQ(std::string(small), std::string(15, ' '));
    EXPECT_EQ(FormatApi(small, sizeof small, "%.2147483647d", 1), 15);
    EXPECT_EQ(std::string(small), std::string(15, '0'));
    // A run of digits is read in wrapping 32-bit arithmetic: 4294967297 is 1.
    EXPECT_EQ(Format("[%4294967297d]", 7), "[7]");
}

// ---- Floating point against glibc -------------------------------------------------------------

// Position of the first digit of a two-digit decimal exponent ("e+05"), or npos.
size_t TwoDigitExponent(const std::string& text)
{
    if (text.find_first_of("xX") != std::string::npos)
        return std::string::npos;
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos || e + 3 >= text.size() || (text[e + 1] != '+' && text[e + 1] != '-'))
        return std::string::npos;
    size_t digits = e + 2;
    size_t end = text.find_first_not_of("0123456789", digits);
    if (end == std::string::npos)
        end = text.size();
    return end - digits == 2 ? digits : std::string::npos;
}

// glibc prints at least two exponent digits, the formatter three; %A keeps a lower-case "0x".
std::string NormaliseGlibcFloat(std::string text, char conversion)
{
    char lower = static_cast<char>(conversion | 0x20);
    size_t digits = TwoDigitExponent(text);
    if ((lower == 'e' || lower == 'g') && digits != std::string::npos)
        text.insert(digits, "0");
    size_t x = text.find("0X");
    if (lower == 'a' && x != std::string::npos)
        text[x + 1] = 'x';
    return text;
}

// A rounding carry in %a gives glibc "0x2.00p+e"; the formatter writes that value, 2^(e+1), as
// "0x1.00p+(e+1)", which is what glibc writes for 2^(e+1) itself.
std::string GlibcHexCarryRenormalised(const std::string& format, double value, const std::string& text)
{
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x + 1 >= text.size() || text[x + 1] != '2')
        return text;
    size_t p = text.find_first_of("pP", x);
    int exponent = std::atoi(text.c_str() + p + 1);
    return Glibc(format.c_str(), std::copysign(std::ldexp(1.0, exponent + 1), value));
}

// True when value lies exactly half-way between the two neighbours at this precision; glibc
// rounds such ties to even, the formatter never rounds them up.
bool IsExactTie(double value, char conversion, int precision)
{
    char lower = static_cast<char>(conversion | 0x20);
    char buffer[2048];
    std::string digits;
    size_t next = 0;
    if (lower == 'a')
    {
        std::snprintf(buffer, sizeof buffer, "%.13a", std::fabs(value));
        std::string text = buffer;
        digits = text.substr(text.find('.') + 1, 13);
        next = static_cast<size_t>(precision);
        if (next >= digits.size())
            return false;
        return digits[next] == '8' && digits.find_first_not_of('0', next + 1) >= digits.size();
    }
    if (lower == 'f')
    {
        std::snprintf(buffer, sizeof buffer, "%.1100f", std::fabs(value));
        std::string text = buffer;
        digits = text.substr(text.find('.') + 1);
        next = static_cast<size_t>(precision);
    }
    else
    {
        std::snprintf(buffer, sizeof buffer, "%.1100e", std::fabs(value));
        std::string text = buffer;
        digits = text.substr(0, 1) + text.substr(2, text.find('e') - 2);
        next = static_cast<size_t>(lower == 'g' ? (precision == 0 ? 1 : precision) : precision + 1);
    }
    if (next >= digits.size())
        return false;
    return digits[next] == '5' && digits.find_first_not_of('0', next + 1) == std::string::npos;
}

std::string GlibcRoundedTowardZero(const char* format, double value)
{
    std::fesetround(FE_TOWARDZERO);
    std::string text = Glibc(format, value);
    std::fesetround(FE_TONEAREST);
    return text;
}

double RandomDouble(std::mt19937_64& random)
{
    switch (random() % 4)
    {
        case 0: // any finite number, subnormals included
        {
            uint64_t exponent = random() % 2047;
            uint64_t bits = (exponent << 52) | (random() & ((1ULL << 52) - 1)) | (random() & (1ULL << 63));
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 1: // decimal-looking values
            return static_cast<double>(static_cast<int64_t>(random() % 2000000001) - 1000000000) /
                   std::pow(10.0, static_cast<double>(random() % 12));
        case 2: // short binary fractions: ties at low precisions
            return std::ldexp(static_cast<double>(static_cast<int64_t>(random() % 200001) - 100000),
                              -static_cast<int>(random() % 12));
        default: // moderate magnitudes
            return std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 113);
    }
}

TEST(FormatFloats, RandomValuesMatchGlibc)
{
    std::mt19937_64 random(20240611);
    const char conversions[] = {'e', 'E', 'f', 'g', 'G', 'a', 'A'};
    const char* flagSets[] = {"", "-", "+", " ", "#", "0", "-+", "+0", "#0", " -"};
    int ties = 0;
    for (int i = 0; i < 40000; ++i)
    {
        double value = RandomDouble(random);
        if (value == 0.0)
            continue; // negative zero is a defined difference
        char conversion = conversions[random() % 7];
        char lower = static_cast<char>(conversion | 0x20);
        const char* flags = flagSets[random() % 10];
        if (lower == 'a' && std::strchr(flags, '0') != nullptr)
            flags = "+"; // zero padding of %a is a defined difference
        if (lower == 'a' && std::fabs(value) < std::numeric_limits<double>::min())
            value = std::ldexp(value, 100); // and so are subnormals
        if (lower == 'f' && std::fabs(value) > 1e60)
            value = std::fmod(value, 1e60);
        int width = random() % 3 == 0 ? static_cast<int>(random() % 40) : 0;
        // %a always has an explicit precision: glibc's default is the exact length.
        int precision = lower == 'a' || random() % 4 != 0 ? static_cast<int>(random() % 20) : -1;
        if (random() % 50 == 0)
            precision = 30 + static_cast<int>(random() % 60);

        auto build = [&](int w)
        {
            std::string text = std::string("%") + flags;
            if (w > 0)
                text += std::to_string(w);
            if (precision >= 0)
                text += "." + std::to_string(precision);
            return text + conversion;
        };
        std::string ours = build(width);
        std::string got = Format(ours.c_str(), value);
        std::string theirs = build(width);
        std::string want = Glibc(theirs.c_str(), value);
        // The third exponent digit takes one column of the width.
        if (TwoDigitExponent(want) != std::string::npos && width > 0)
        {
            theirs = build(width - 1);
            want = Glibc(theirs.c_str(), value);
        }
        if (lower == 'a')
            want = GlibcHexCarryRenormalised(theirs, value, want);
        want = NormaliseGlibcFloat(want, conversion);
        if (got != want && IsExactTie(value, conversion, precision < 0 ? 6 : precision))
        {
            want = NormaliseGlibcFloat(GlibcRoundedTowardZero(theirs.c_str(), value), conversion);
            ++ties;
        }
        ASSERT_EQ(got, want) << ours << " of " << std::hexfloat << value;
    }
    EXPECT_GT(ties, 0); // the value families do reach exact ties
}

TEST(FormatFloats, LongOutputsAreExact)
{
    const double values[] = {
        1e308,        std::numeric_limits<double>::max(), 4.9e-324, 2.2250738585072014e-308, 0.1, 1.0 / 3.0,
        123456789.125};
    for (double value : values)
    {
        for (const char* format : {"%.1100f", "%.1100e", "%.800g", "%f", "%.20e", "%.3f"})
        {
            std::string want = NormaliseGlibcFloat(Glibc(format, value), format[std::strlen(format) - 1]);
            EXPECT_EQ(Format(format, value), want) << format << " of " << value;
        }
    }
    // 309 integer digits and a long precision fit; so does a precision past every digit.
    EXPECT_EQ(Format("%.2000f", 1e308), Glibc("%.2000f", 1e308));
    EXPECT_EQ(Format("%.5000f", 1.0), "1." + std::string(5000, '0'));
    EXPECT_EQ(Format("%#.3000g", 0.5), "0.5" + std::string(2999, '0'));
    EXPECT_EQ(Format("%.3000g", 0.5), "0.5");
    EXPECT_EQ(Format("%.30a", 1.5), "0x1.8" + std::string(29, '0') + "p+0");
}

TEST(FormatFloats, DefinedDifferences)
{
    struct CASE
    {
        const char* Format;
        double Value;
        const char* Expected;
        const char* Glibc;
    };
    const CASE cases[] = {
        // Exact binary ties are not rounded up (glibc rounds them to even).
        {"%.2f", 0.375, "0.37", "0.38"},
        {"%.0f", 3.5, "3", "4"},
        {"%.0f", 2.5, "2", "2"},
        {"%.1f", 0.25, "0.2", "0.2"},
        {"%.1f", 0.26, "0.3", "0.3"},
        {"%.2e", 1.125, "1.12e+000", "1.12e+00"},
        {"%.2e", 1.375, "1.37e+000", "1.38e+00"},
        {"%.3g", 2.0625, "2.06", "2.06"},
        {"%.2g", 0.375, "0.37", "0.38"},
        {"%.1a", 1.09375, "0x1.1p+0", "0x1.2p+0"}, // 0x1.18: a hexadecimal tie
        // Three exponent digits.
        {"%e", 12345.678, "1.234568e+004", "1.234568e+04"},
        {"%g", 1000000.0, "1e+006", "1e+06"},
        {"%g", 0x1p-20, "9.53674e-007", "9.53674e-07"},
        {"%G", 1e-10, "1E-010", "1E-10"},
        // The carry of %a renormalises; %A keeps "0x".
        {"%.1a", 1.999, "0x1.0p+1", "0x2.0p+0"},
        {"%.0a", 1.6, "0x1p+1", "0x2p+0"},
        {"%.2A", 255.5, "0x1.FFP+7", "0X1.FFP+7"},
        // Subnormals are normalised to a leading 1.
        {"%.3a", 4.9e-324, "0x1.000p-1074", "0x0.000p-1022"},
        // The zero padding of %a goes before "0x".
        {"%012.2a", 1.0, "0000x1.00p+0", "0x0001.00p+0"},
        // Negative zero has no sign.
        {"%f", -0.0, "0.000000", "-0.000000"},
        {"%+.1e", -0.0, "+0.0e+000", "-0.0e+00"},
    };
    for (const CASE& c : cases)
    {
        EXPECT_EQ(Format(c.Format, c.Value), c.Expected) << c.Format << " of " << c.Value;
        EXPECT_EQ(Glibc(c.Format, c.Value), c.Glibc) << c.Format << " (the recorded glibc output changed)";
    }
    // A negative '*' width is no width.
    EXPECT_EQ(Format("[%*.1f]", -8, 1.5), "[1.5]");
}

TEST(FormatFloats, ExamplesOfTheConventions)
{
    EXPECT_EQ(Format("%g|%g|%g|%a", 0.5, 0.03125, 100000.0, 1.0), "0.5|0.03125|100000|0x1.000000p+0");
    EXPECT_EQ(Format("%.3e|%#.0e|%#.0f|%.0e", 9.9996, 5.0, 5.0, 0.0), "1.000e+001|5.e+000|5.|0e+000");
    EXPECT_EQ(Format("%.3f|%.2f|%.1f", 0.9996, 9.995, 0.05), "1.000|9.99|0.1");
    EXPECT_EQ(Format("%g|%#g|%g|%g", 0.0, 0.0, 1e-5, 123456789.0), "0|0.00000|1e-005|1.23457e+008");
    EXPECT_EQ(Format("%.0g|%#.3g|%g", 25.0, 1.0, 999999.5), "2e+001|1.00|999999");
    EXPECT_EQ(Format("%a|%.0a|%A", 0.0, 0.5, -10.0), "0x0.000000p+0|0x1p-1|-0x1.400000P+3");
    EXPECT_EQ(Format("[%10.3f|%-10.3f|%010.3f|%+.3f]", -3.14159, 2.5, -2.5, 1.0),
              "[    -3.142|2.500     |-00002.500|+1.000]");
}

TEST(FormatFloats, SpecialValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double snan = std::numeric_limits<double>::signaling_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct CASE
    {
        const char* Format;
        double Value;
        const char* Expected;
    };
    const CASE cases[] = {
        {"%f", inf, "1.#INF00"},
        {"%f", -inf, "-1.#INF00"},
        {"%f", nan, "1.#QNAN0"},
        {"%f", -nan, "1.#QNAN0"},
        {"%f", snan, "1.#QNAN0"},
        {"%.0f", inf, "1"},
        {"%#.0f", nan, "1."},
        {"%.1f", nan, "1.$"},
        {"%.2f", nan, "1.#R"},
        {"%.3f", nan, "1.#QO"},
        {"%.4f", nan, "1.#QNB"},
        {"%.5f", nan, "1.#QNAN"},
        {"%.8f", nan, "1.#QNAN000"},
        {"%.1f", inf, "1.$"},
        {"%.2f", inf, "1.#J"},
        {"%.3f", inf, "1.#IO"},
        {"%.4f", inf, "1.#INF"},
        {"%e", -inf, "-1.#INF00e+000"},
        {"%E", nan, "1.#QNAN0E+000"},
        {"%.2e", inf, "1.#Je+000"},
        {"%g", inf, "1.#INF"},
        {"%g", nan, "1.#QNAN"},
        {"%G", -inf, "-1.#INF"},
        {"%.3g", inf, "1.#J"},
        {"%.1g", nan, "1"},
        {"%a", inf, "001.#INF00p+0"},
        {"%A", nan, "001.#QNAN0P+0"},
        {"%+f", nan, "+1.#QNAN0"},
        {"% f", inf, " 1.#INF00"},
        {"%12f", -inf, "   -1.#INF00"},
        {"%-12f|", inf, "1.#INF00    |"},
        {"%012f", -inf, "-0001.#INF00"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Format(c.Format, c.Value), c.Expected) << c.Format;
    EXPECT_EQ(Format("%.3000f", inf), "1.#INF" + std::string(2996, '0'));
}

// ---- Characters and strings -------------------------------------------------------------------

TEST(FormatText, StringsMatchGlibcForPlainText)
{
    const char* formats[] = {"[%s]",     "[%10s]", "[%-10s]", "[%.2s]", "[%8.3s]",
                             "[%-8.3s]", "[%.0s]", "[%1s]",   "[%-26s]"};
    for (const char* format : formats)
        for (const char* text : {"", "a", "abcdef", "a longer piece of text"})
            EXPECT_EQ(Format(format, text), Glibc(format, text)) << format << " of " << text;
    EXPECT_EQ(Format("[%*s|%-*s]", 5, "ab", 4, "c"), Glibc("[%*s|%-*s]", 5, "ab", 4, "c"));
}

TEST(FormatText, StringConventions)
{
    EXPECT_EQ(Format("[%s]", static_cast<const char*>(nullptr)), "[]"); // consumed, nothing written
    EXPECT_EQ(Format("[%s|%d]", static_cast<const char*>(nullptr), 5), "[|5]");
    EXPECT_EQ(Format("[%05s]", "ab"), "[000ab]");
    EXPECT_EQ(Format("[%*s]", -5, "ab"), "[ab]");
    // The precision counts units; a character it would split is left out.
    EXPECT_EQ(Format("[%.2s]", "h\xC3\xA9llo"), "[h]");
    EXPECT_EQ(Format("[%.3s]", "h\xC3\xA9llo"), "[h\xC3\xA9]");
    EXPECT_EQ(Format("[%5.2s]", "h\xC3\xA9llo"), "[    h]");
    // A precision stops reading: the argument need not be terminated.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(Format("[%.3s]", unterminated), "[xyz]");
    // 'S' in a narrow call is in the wide code set.
    EXPECT_EQ(Format("[%S|%s]", u"wide \u65E5", "narrow"), "[wide \xE6\x97\xA5|narrow]");
}

TEST(FormatText, Characters)
{
    EXPECT_EQ(Format("[%c|%5c|%-3c|%05c]", 'A', 'b', 'c', 'd'), "[A|    b|c  |0000d]");
    EXPECT_EQ(Format("[%c]", 'x'), Glibc("[%c]", 'x'));
    EXPECT_EQ(Format("[%*c]", -4, 'x'), "[x]");
    // Only the unit size of the argument's code set is read: a UTF-8 'c' takes the low byte.
    EXPECT_EQ(Format("[%c]", 0x4141), "[A]");
    // 'C' in a narrow call is a UTF-16 unit here.
    EXPECT_EQ(Format("[%C]", 0x65E5), "[\xE6\x97\xA5]");
    // A wide call with UTF-8 output: 'c' is UTF-16, 'C' 8-bit (Windows-1252 here).
    std::string wide =
        FormatIn(CODESET_UTF8, 1, CODESET_WINDOWS_1252, CODESET_UTF16LE, "[%c|%C]", 0x3042, 0x80);
    EXPECT_EQ(wide, "[\xE3\x81\x82|\xE2\x82\xAC]");
}

TEST(FormatText, SpecificationParsing)
{
    EXPECT_EQ(Format("%%"), "%");
    EXPECT_EQ(Format("a%5%b"), "ab");      // abandoned at the second '%', which starts "%b"
    EXPECT_EQ(Format("[%5%d]", 3), "[3]"); // the second '%' starts a conversion of its own
    EXPECT_EQ(Format("%Lf", 1.0), "Lf");
    EXPECT_EQ(Format("[%Z]"), "[]");
    EXPECT_EQ(Format("[%n]"), "[]");
    EXPECT_EQ(Format("[%5.2h.d]"), "[.d]"); // '.' after a size letter abandons
    EXPECT_EQ(Format("[%-+ #0]"), "[]");    // the flags are dropped and ']' is text again
    EXPECT_EQ(Format("abc%"), "abc");
    EXPECT_EQ(Format("%5-d", 1), "-d"); // a flag after the width abandons
}

// ---- Code sets ----------------------------------------------------------------------------------

struct NATIVE_TEXT
{
    int CodeSet;
    const char* Utf8;
};
const NATIVE_TEXT kNativeTexts[] = {
    {CODESET_SHIFT_JIS, "日本語ﾃｷｽﾄ"}, {CODESET_GB2312, "简体中文"},     {CODESET_UHC, "한국어 텍스트"},
    {CODESET_BIG5, "繁體中文"},        {CODESET_WINDOWS_1252, "café €"}, {CODESET_WESTERN_ALT, "œuvre €"},
    {CODESET_LATIN1, "garçon"},        {CODESET_UTF16LE, "日本😀"},       {CODESET_UTF16BE, "한국😀"},
    {CODESET_UTF32LE, "中文😀"},        {CODESET_UTF32BE, "€🎵"},          {CODESET_UTF8, "ÅΩ😀"},
};

// Every output code set, with string arguments in every code set that can hold the text.
TEST(FormatCodeSets, OutputAndArgumentsInEveryCodeSet)
{
    for (const NATIVE_TEXT& native : kNativeTexts)
    {
        int out = native.CodeSet;
        std::string expectedUtf8 = std::string(native.Utf8) + " 42 " + native.Utf8 + "|" + native.Utf8 + "|";
        std::string expected = InCodeSet(out, expectedUtf8);
        for (int argument : kAllCodeSets)
        {
            std::string argumentText;
            if (!Iconv(CODESET_UTF8, argument, native.Utf8, &argumentText))
                continue;
            // iconv writes U+20AC as the single byte 0x80 in CP936 and CP950, where the library
            // reads every high byte as a lead byte (one of the reviewed table differences).
            if ((argument == CODESET_GB2312 || argument == CODESET_BIG5) &&
                argumentText.find('\x80') != std::string::npos)
                continue;
            std::string terminated = Terminated(argumentText, argument);
            // Narrow call: 's' in the 8-bit set, 'S' in the wide set; both are the argument's here.
            std::string got =
                FormatIn(out, 0, argument, argument, (std::string(native.Utf8) + " %d %s|%S|").c_str(), 42,
                         terminated.data(), terminated.data());
            EXPECT_EQ(got, expected) << "output " << out << ", argument " << argument;
        }
    }
}

TEST(FormatCodeSets, WideCallReadsUpperCaseArgumentsInTheEightBitSet)
{
    // "%S" of a Shift-JIS string in a wide call writes the same characters in UTF-16.
    std::string sjis = Terminated(InCodeSet(CODESET_SHIFT_JIS, "ログ出力ｱ"), CODESET_SHIFT_JIS);
    std::string got =
        FormatIn(CODESET_UTF16LE, 1, CODESET_SHIFT_JIS, CODESET_UTF16LE, "<%S|%s>", sjis.data(), u"wide");
    EXPECT_EQ(got, InCodeSet(CODESET_UTF16LE, "<ログ出力ｱ|wide>"));
}

TEST(FormatCodeSets, NumbersInEveryOutputCodeSet)
{
    for (int out : kAllCodeSets)
    {
        std::string got = FormatIn(out, 0, CODESET_UTF8, CODESET_UTF16LE, "%d|%08x|%.3f|%e|%c|%p", -12,
                                   0xbeef, 2.5, 1e10, 'Z', reinterpret_cast<void*>(0xABC));
        EXPECT_EQ(got, InCodeSet(out, "-12|0000beef|2.500|1.000000e+010|Z|00000ABC")) << out;
    }
}

TEST(FormatCodeSets, UnsupportedOutputCodeSetWritesNothing)
{
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CsFormat(12345, 0, CODESET_UTF8, CODESET_UTF16LE, buffer, sizeof buffer, "abc"), 0);
    EXPECT_EQ(buffer[0], 'x');
}

// The unbounded forms write what a bounded call with room to spare writes, and stop at their
// terminator.
TEST(FormatCodeSets, NoLimitFormsMatchABoundedCallWithRoom)
{
    const std::string wideText(3000, 'w');
    for (int out : kAllCodeSets)
    {
        SCOPED_TRACE(out);
        const int unit = GetCodeSetUnitSize(out);
        const std::string format = Terminated(InCodeSet(out, "%d <%s> %S"), out);
        const std::string narrow = Terminated(InCodeSet(CODESET_UTF8, "text"), CODESET_UTF8);
        const std::u16string wide(wideText.begin(), wideText.end());
        std::vector<char> bounded(16384, '\x5A'), unbounded(16384, '\x5A');
        const int expected =
            CsFormat(out, 0, CODESET_UTF8, CODESET_UTF16LE, bounded.data(),
                     static_cast<int>(bounded.size()) / unit, format.data(), -7, narrow.data(), wide.c_str());
        ASSERT_GT(expected, 3000);
        EXPECT_EQ(CsFormatNoLimit(out, 0, CODESET_UTF8, CODESET_UTF16LE, unbounded.data(), format.data(), -7,
                                  narrow.data(), wide.c_str()),
                  expected);
        EXPECT_EQ(unbounded, bounded);
        const size_t end = static_cast<size_t>(expected + 1) * unit;
        EXPECT_EQ(std::string(unbounded.begin() + end, unbounded.end()),
                  std::string(unbounded.size() - end, '\x5A'));
        EXPECT_EQ(std::string(unbounded.begin(), unbounded.begin() + expected * unit),
                  InCodeSet(out, "-7 <text> " + wideText));
    }
}

// ---- Destination bounds -------------------------------------------------------------------------

// For every destination size: nothing past it is touched, the result is terminated, and it is the
// longest prefix of whole characters of the full text that fits with the terminator.
TEST(FormatBounds, NeverWritesPastAndCutsAtCharacterBoundaries)
{
    for (int out : {CODESET_UTF8, CODESET_UTF16LE, CODESET_UTF32BE, CODESET_SHIFT_JIS})
    {
        int unit = GetCodeSetUnitSize(out);
        const char* utf8Format = "ab%sあ%5d|%-6s|%.2f%c!";
        std::string format = InCodeSet(out, utf8Format);
        std::string argument =
            Terminated(InCodeSet(CODESET_UTF8, out == CODESET_SHIFT_JIS ? "ﾃｽﾄ日本" : "é日😀"), CODESET_UTF8);
        std::string full =
            FormatIn(out, 0, CODESET_UTF8, CODESET_UTF8, utf8Format, argument.data(), 42, "xy", 1.5, 'q');
        // Character boundaries of the full text, in bytes.
        std::vector<size_t> boundaries = {0};
        for (size_t at = 0; at < full.size();)
        {
            at += static_cast<size_t>(GetCharByteCount(full.data() + at, out));
            boundaries.push_back(at);
        }
        std::string terminatedFormat = Terminated(format, out);
        for (int units = 0; units <= static_cast<int>(full.size()) / unit + 2; ++units)
        {
            std::vector<unsigned char> buffer(static_cast<size_t>(units * unit) + 16, 0xCC);
            int result = CsFormat(out, 0, CODESET_UTF8, CODESET_UTF8, buffer.data(), units,
                                  terminatedFormat.data(), argument.data(), 42, "xy", 1.5, 'q');
            for (size_t i = static_cast<size_t>(units * unit); i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0xCC)
                    << "wrote past the destination: " << out << ", " << units << " units";
            if (units == 0)
            {
                EXPECT_EQ(result, 0);
                continue;
            }
            size_t capacity = static_cast<size_t>(units * unit) - static_cast<size_t>(unit);
            size_t expectedBytes = 0;
            for (size_t boundary : boundaries)
                if (boundary <= capacity)
                    expectedBytes = boundary;
            ASSERT_EQ(result * unit, static_cast<int>(expectedBytes)) << out << ", " << units << " units";
            EXPECT_EQ(std::memcmp(buffer.data(), full.data(), expectedBytes), 0);
            for (int b = 0; b < unit; ++b)
                EXPECT_EQ(buffer[expectedBytes + static_cast<size_t>(b)], 0) << "terminator";
        }
    }
}

TEST(FormatBounds, SmallDestinations)
{
    char16_t wide[8];
    std::memset(wide, 0x55, sizeof wide);
    EXPECT_EQ(FormatWide(wide, 4, u"abcdef"), 3);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(FormatWide(wide, 1, u"abcdef"), 0);
    EXPECT_EQ(wide[0], 0);
    std::memset(wide, 0x55, sizeof wide);
    EXPECT_EQ(FormatWide(wide, 0, u"abcdef"), 0);
    EXPECT_EQ(wide[0], 0x5555);
    EXPECT_EQ(FormatWide(nullptr, 10, u"abc"), 0);
    char narrow[4];
    EXPECT_EQ(CsFormat(CODESET_UTF8, 0, CODESET_UTF8, CODESET_UTF16LE, narrow, 3, "%s", "\xE6\x97\xA5"), 0);
    EXPECT_EQ(narrow[0], 0); // three bytes and a terminator do not fit in three
    EXPECT_EQ(CsFormat(CODESET_UTF8, 0, CODESET_UTF8, CODESET_UTF16LE, narrow, 4, "%s!", "\xE6\x97\xA5"), 3);
    EXPECT_EQ(std::string(narrow), "\xE6\x97\xA5");
}

TEST(FormatBounds, FormatsLongerThanTheStackAreaAreWrittenWhole)
{
    std::string text(3000, 'k');
    EXPECT_EQ(Format(("[" + text + "%d]").c_str(), 5), "[" + text + "5]");
    std::u16string wideText(5000, u'w');
    std::vector<char16_t> wideBuffer(6000);
    EXPECT_EQ(FormatWide(wideBuffer.data(), 6000, (wideText + u"%s").c_str(), u"!"), 5001);
    EXPECT_EQ(std::u16string(wideBuffer.data()), wideText + u"!");
}

// ---- The log's formats through the wide forms ---------------------------------------------------

TEST(FormatWideForms, LogLineFormatsMatchGlibc)
{
    char16_t buffer[512];
    int n = FormatWide(buffer, 512, u"%d %s %f %x %lld %c %u %08x [%-26s] %10.3f %5.1f%%", -42, u"name", 3.25,
                       0xABCu, -9000000000LL, u'Q', 4000000000u, 0x1F, u"left", 2.0 / 3.0, 99.95);
    std::string want = Glibc("%d %s %f %x %lld %c %u %08x [%-26s] %10.3f %5.1f%%", -42, "name", 3.25, 0xABCu,
                             -9000000000LL, 'Q', 4000000000u, 0x1F, "left", 2.0 / 3.0, 99.95);
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), ToU16(want));
    EXPECT_EQ(FormatWideNoLimit(buffer, u"%s=%d", u"x", 1), 3);
    EXPECT_EQ(std::u16string(buffer), u"x=1");
}

TEST(FormatWideForms, ApiFormsUseTheApiCodeSet)
{
    int saved = GetApiCodeSet();
    SetApiCodeSet(CODESET_SHIFT_JIS);
    char buffer[64];
    std::string sjis = Terminated(InCodeSet(CODESET_SHIFT_JIS, "表示"), CODESET_SHIFT_JIS);
    int n = FormatApi(buffer, sizeof buffer, "[%s|%S|%d]", sjis.data(), u"ｱ", 5);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), InCodeSet(CODESET_SHIFT_JIS, "[表示|ｱ|5]"));
    SetApiCodeSet(saved);
}

// ---- Integers and text ----------------------------------------------------------------------------

TEST(IntToString, AgreesWithToCharsInEveryBase)
{
    const int values[] = {0, 1, -1, 9, 10, 35, 36, -36, 255, 1000, 123456789, INT_MAX, INT_MIN, INT_MIN + 1};
    for (int base = 2; base <= 36; ++base)
        for (int value : values)
        {
            char expected[40];
            auto result = std::to_chars(expected, expected + sizeof expected, value, base);
            std::string want(expected, result.ptr);
            char got[40];
            EXPECT_EQ(CsIntToString(CODESET_UTF8, value, got, base), got);
            EXPECT_EQ(std::string(got), want) << value << " in base " << base;
            char16_t wide[40];
            EXPECT_EQ(IntToStringWide(value, wide, base), wide);
            EXPECT_EQ(std::u16string(wide), ToU16(want));
        }
    char32_t utf32[40];
    CsIntToString(CODESET_UTF32LE, -255, utf32, 16);
    EXPECT_EQ(std::u32string(utf32), U"-ff");
}

TEST(IntToString, RejectsBasesOutsideTwoToThirtySix)
{
    for (int base : {0, 1, 37, -10, INT_MIN})
    {
        char buffer[8] = "xxxxxxx";
        EXPECT_EQ(CsIntToString(CODESET_UTF8, 12345, buffer, base), nullptr) << base;
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST(StringToInt, ReadsTheFirstDigitRun)
{
    struct CASE
    {
        const char* Text;
        int Expected;
    };
    const CASE cases[] = {
        {"LOOPSTART=12345", 12345},
        {"abc-42x", -42},
        {"x-5", -5},
        {"-x5", 0},  // a '-' must be followed by a digit
        {"a--5", 0}, // the first '-' decides
        {"12-5", 12},
        {"", 0},
        {"no digits", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"4294967295", -1}, // runs wrap modulo 2^32
        {"99999999999", 1215752191},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CsStringToInt(CODESET_UTF8, c.Text), c.Expected) << c.Text;
    uint32_t wrapped = 0;
    for (char d : std::string("123456789012345678901234567890"))
        wrapped = wrapped * 10 + static_cast<uint32_t>(d - '0');
    EXPECT_EQ(CsStringToInt(CODESET_UTF8, "123456789012345678901234567890"), static_cast<int>(wrapped));
    EXPECT_EQ(CsStringToInt(CODESET_UTF8, nullptr), 0);
}

TEST(StringToInt, DecodesCharactersInEveryCodeSet)
{
    for (int codeSet : kAllCodeSets)
    {
        std::string text = Terminated(InCodeSet(codeSet, "LOOPLENGTH=-98765 x"), codeSet);
        EXPECT_EQ(CsStringToInt(codeSet, text.data()), -98765) << codeSet;
    }
    // Characters are decoded: bytes of wider units are never taken for digits or signs
    // (U+3031 is the bytes "10" in UTF-16LE, U+2D35 the bytes "5-").
    std::string utf16 = Terminated(InCodeSet(CODESET_UTF16LE, "\u3031\u2D35=8"), CODESET_UTF16LE);
    EXPECT_EQ(CsStringToInt(CODESET_UTF16LE, utf16.data()), 8);
    std::string sjis = Terminated(InCodeSet(CODESET_SHIFT_JIS, "長さ＝３４、値 56"), CODESET_SHIFT_JIS);
    EXPECT_EQ(CsStringToInt(CODESET_SHIFT_JIS, sjis.data()), 56);
}
} // namespace

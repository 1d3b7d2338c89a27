// VuFormatFloat.cpp - the floating-point conversions e E f g G a A.
//
// The digit texts follow the platform C runtime of old: exponents of three decimal digits,
// "1.#INF"/"1.#QNAN" for special values, and rounding that looks at the exact remainder after
// the last kept digit: more than half a digit rounds up, a tie stays ("%.2f" of 0.375 is
// "0.37"). A rounding carry may add a digit in front ("9.96" -> "10.0") or renormalise the
// exponent ("9.9999999e+000" -> "1.000000e+001"; "0x1.fp+0" to no digits -> "0x1p+1").

#include "VuFormatInternal.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// Special-value texts by length: rows 1 and 2 are the longest row cut, shorter rows from 3 on are
// the longest cut with the last character raised by one, as a decimal rounding would do.
const char* const kNanRows[8] = {"", "1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
const char* const kInfinityRows[7] = {"", "1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};

void AppendHead(FLOAT_TEXT* text, char c)
{
    if (text->HeadLength < FLOAT_HEAD_BYTES)
        text->Head[text->HeadLength++] = c;
}

void AppendHeadString(FLOAT_TEXT* text, const char* s)
{
    while (*s != 0)
        AppendHead(text, *s++);
}

void AppendTail(FLOAT_TEXT* text, char c)
{
    if (text->TailLength < FLOAT_TAIL_BYTES)
        text->Tail[text->TailLength++] = c;
}

// Zeros are added to the run at the end of the text; once the run has started, digits cannot
// follow it, so a digit after zeros turns the run back into head digits.
void AppendDigit(FLOAT_TEXT* text, char digit)
{
    if (digit == '0')
    {
        ++text->ZeroCount;
        return;
    }
    for (; text->ZeroCount > 0; --text->ZeroCount)
        AppendHead(text, '0');
    AppendHead(text, digit);
}

void AppendExponent(FLOAT_TEXT* text, char letter, int exponent, int minimumDigits)
{
    AppendTail(text, letter);
    AppendTail(text, exponent < 0 ? '-' : '+');
    unsigned magnitude =
        exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
    char digits[12];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int i = count; i < minimumDigits; ++i)
        AppendTail(text, '0');
    while (count > 0)
        AppendTail(text, digits[--count]);
}

// ---- Special values ---------------------------------------------------------------------------

void BuildSpecialText(bool isNan, uint32_t conversion, int precision, int alternate, FLOAT_TEXT* text)
{
    uint32_t lower = conversion | 0x20;
    bool zeroFill = lower != 'g';
    int p = precision;
    if (lower == 'g')
        p = precision < 0 ? 5 : (precision > 0 ? precision - 1 : 0);
    else if (p < 0)
        p = 6;

    if (lower == 'a')
        AppendHeadString(text, "00");
    if (p == 0)
    {
        AppendHeadString(text, alternate ? "1." : "1");
    }
    else
    {
        int longest = isNan ? 5 : 4;
        int length = (p < longest ? p : longest) + 2;
        AppendHeadString(text, isNan ? kNanRows[length] : kInfinityRows[length]);
        if (zeroFill)
            text->ZeroCount = static_cast<int64_t>(p) + 2 - length;
        if (text->ZeroCount < 0)
            text->ZeroCount = 0;
    }
    if (lower == 'e')
        AppendExponent(text, conversion == 'E' ? 'E' : 'e', 0, 3);
    else if (lower == 'a')
        AppendExponent(text, conversion == 'A' ? 'P' : 'p', 0, 1);
}

// ---- Decimal forms ----------------------------------------------------------------------------

// Significant digits of a magnitude, from the first non-zero one, with its decimal exponent.
struct SIGNIFICANT_DIGITS
{
    EXACT_DECIMAL Decimal;
    int IntPosition;
    int Exponent; // of the first digit; 0 for zero
    int IsZero;
    char First; // the first fraction digit already read when skipping leading zeros
    int HasFirst;
};

void SignificantInit(SIGNIFICANT_DIGITS* digits, double magnitude)
{
    ExactDecimalInit(&digits->Decimal, magnitude);
    digits->IntPosition = 0;
    digits->HasFirst = 0;
    digits->IsZero = magnitude == 0.0;
    digits->Exponent = 0;
    if (digits->IsZero)
        return;
    if (digits->Decimal.IntCount > 0)
    {
        digits->Exponent = digits->Decimal.IntCount - 1;
        return;
    }
    int exponent = -1;
    char c = ExactDecimalNextFractionDigit(&digits->Decimal);
    while (c == '0')
    {
        --exponent;
        c = ExactDecimalNextFractionDigit(&digits->Decimal);
    }
    digits->First = c;
    digits->HasFirst = 1;
    digits->Exponent = exponent;
}

char SignificantNext(SIGNIFICANT_DIGITS* digits)
{
    if (digits->IsZero)
        return '0';
    if (digits->IntPosition < digits->Decimal.IntCount)
        return digits->Decimal.IntDigits[digits->IntPosition++];
    if (digits->HasFirst)
    {
        digits->HasFirst = 0;
        return digits->First;
    }
    return ExactDecimalNextFractionDigit(&digits->Decimal);
}

bool SignificantRestIsZero(const SIGNIFICANT_DIGITS* digits)
{
    if (digits->IsZero)
        return true;
    if (digits->HasFirst)
        return false;
    for (int i = digits->IntPosition; i < digits->Decimal.IntCount; ++i)
        if (digits->Decimal.IntDigits[i] != '0')
            return false;
    return ExactDecimalFractionRestIsZero(&digits->Decimal);
}

// Kept digits of a decimal form: Digits[0..Count) then TrailingZeros zeros. Digits holds at most
// the value's exact expansion plus a carry digit, which FLOAT_HEAD_BYTES covers.
struct DIGIT_RUN
{
    char Digits[FLOAT_HEAD_BYTES];
    int Count;
    int64_t TrailingZeros;
};

void RunAppend(DIGIT_RUN* run, char digit)
{
    if (run->Count < FLOAT_HEAD_BYTES)
        run->Digits[run->Count++] = digit;
}

char RunDigitAt(const DIGIT_RUN* run, int64_t index)
{
    return index >= 0 && index < run->Count ? run->Digits[index] : '0';
}

// Adds one unit to the last digit; true when the carry runs out of the front.
bool RunIncrement(DIGIT_RUN* run)
{
    for (int i = run->Count - 1; i >= 0; --i)
    {
        if (run->Digits[i] != '9')
        {
            ++run->Digits[i];
            return false;
        }
        run->Digits[i] = '0';
    }
    return true;
}

// The remainder after the kept digits decides: above half a digit rounds up, a tie does not.
template <typename NEXT, typename REST_IS_ZERO> bool ShouldRoundUp(NEXT next, REST_IS_ZERO restIsZero)
{
    char digit = next();
    if (digit > '5')
        return true;
    return digit == '5' && !restIsZero();
}

// count significant digits, rounded; returns the decimal exponent of the first one.
int CollectSignificant(double magnitude, int64_t count, DIGIT_RUN* run)
{
    SIGNIFICANT_DIGITS digits;
    SignificantInit(&digits, magnitude);
    run->Count = 0;
    run->TrailingZeros = 0;
    int64_t taken = 0;
    while (taken < count && !SignificantRestIsZero(&digits))
    {
        RunAppend(run, SignificantNext(&digits));
        ++taken;
    }
    run->TrailingZeros = count - taken;
    int exponent = digits.Exponent;
    if (run->TrailingZeros == 0 && !SignificantRestIsZero(&digits) &&
        ShouldRoundUp([&] { return SignificantNext(&digits); },
                      [&] { return SignificantRestIsZero(&digits); }))
    {
        if (RunIncrement(run))
        {
            // All kept digits were nines: the value is now 10^(exponent + 1).
            run->Digits[0] = '1';
            ++exponent;
        }
    }
    if (run->Count == 0)
    {
        // Zero, or nothing kept at all: a single zero digit stands first.
        run->Digits[0] = '0';
        run->Count = 1;
        if (run->TrailingZeros > 0)
            --run->TrailingZeros;
    }
    return exponent;
}

int LastNonZero(const DIGIT_RUN* run)
{
    for (int i = run->Count - 1; i >= 0; --i)
        if (run->Digits[i] != '0')
            return i;
    return -1;
}

void BuildExponentForm(const DIGIT_RUN* run, int64_t fractionDigits, bool point, uint32_t letter,
                       int exponent, FLOAT_TEXT* text)
{
    AppendHead(text, run->Digits[0]);
    if (point)
        AppendHead(text, '.');
    for (int64_t i = 1; i <= fractionDigits; ++i)
    {
        if (i >= run->Count)
        {
            text->ZeroCount += fractionDigits - i + 1;
            break;
        }
        AppendDigit(text, run->Digits[i]);
    }
    AppendExponent(text, static_cast<char>(letter), exponent, 3);
}

void BuildE(double magnitude, uint32_t conversion, int precision, int alternate, FLOAT_TEXT* text)
{
    int p = precision < 0 ? 6 : precision;
    DIGIT_RUN run;
    int exponent = CollectSignificant(magnitude, static_cast<int64_t>(p) + 1, &run);
    BuildExponentForm(&run, p, p > 0 || alternate, conversion == 'E' ? 'E' : 'e', exponent, text);
}

// The high and low halves of a * b, in 32-bit pieces so that no 128-bit type is needed.
void Multiply64(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low)
{
    uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    uint64_t lowLow = aLow * bLow;
    uint64_t highLow = aHigh * bLow;
    uint64_t lowHigh = aLow * bHigh;
    uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
    *low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
    *high = aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32);
}

void AppendDecimal(FLOAT_TEXT* text, uint64_t value, int minimumDigits)
{
    char digits[20];
    int count = 0;
    while (value != 0 || count < minimumDigits)
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    while (count > 0)
        AppendHead(text, digits[--count]);
}

// 'f' of the usual values: a fraction of at most 63 bits and at most 18 digits of precision.
// The kept fraction digits and the remainder behind them are one exact 128-bit product, so the
// rounding decision is the same as on the full expansion. False for every other value.
bool BuildShortF(double magnitude, int p, int alternate, FLOAT_TEXT* text)
{
    static const uint64_t kPowersOfTen[19] = {1ull,
                                              10ull,
                                              100ull,
                                              1000ull,
                                              10000ull,
                                              100000ull,
                                              1000000ull,
                                              10000000ull,
                                              100000000ull,
                                              1000000000ull,
                                              10000000000ull,
                                              100000000000ull,
                                              1000000000000ull,
                                              10000000000000ull,
                                              100000000000000ull,
                                              1000000000000000ull,
                                              10000000000000000ull,
                                              100000000000000000ull,
                                              1000000000000000000ull};
    if (p > 18)
        return false;
    uint64_t bits = std::bit_cast<uint64_t>(magnitude);
    int biased = static_cast<int>(bits >> 52);
    uint64_t m = bits & ((1ull << 52) - 1);
    uint64_t integer = 0;
    uint64_t kept = 0;
    if (biased != 0)
    {
        m |= 1ull << 52;
        int e = biased - 1075;
        if (e >= 0)
        {
            if (e > 10)
                return false;
            integer = m << e;
        }
        else
        {
            int s = -e;
            if (s > 63)
                return false;
            integer = m >> s;
            uint64_t fraction = m & ((1ull << s) - 1);
            uint64_t high = 0, low = 0;
            Multiply64(fraction, kPowersOfTen[p], &high, &low);
            kept = (high << (64 - s)) | (low >> s);
            uint64_t rest = low & ((1ull << s) - 1);
            if (rest > (1ull << (s - 1)) && ++kept == kPowersOfTen[p])
            {
                kept = 0;
                ++integer;
            }
        }
    }
    else if (m != 0)
    {
        return false; // subnormal
    }
    AppendDecimal(text, integer, 1);
    if (p > 0 || alternate)
        AppendHead(text, '.');
    if (p > 0)
        AppendDecimal(text, kept, p);
    return true;
}

void BuildF(double magnitude, int precision, int alternate, FLOAT_TEXT* text)
{
    int p = precision < 0 ? 6 : precision;
    if (BuildShortF(magnitude, p, alternate, text))
        return;
    EXACT_DECIMAL decimal;
    ExactDecimalInit(&decimal, magnitude);

    DIGIT_RUN run;
    run.Count = 0;
    if (decimal.IntCount == 0)
        RunAppend(&run, '0');
    for (int i = 0; i < decimal.IntCount; ++i)
        RunAppend(&run, decimal.IntDigits[i]);
    int intCount = run.Count;

    int64_t taken = 0;
    while (taken < p && !ExactDecimalFractionRestIsZero(&decimal))
    {
        RunAppend(&run, ExactDecimalNextFractionDigit(&decimal));
        ++taken;
    }
    if (taken == p && !ExactDecimalFractionRestIsZero(&decimal) &&
        ShouldRoundUp([&] { return ExactDecimalNextFractionDigit(&decimal); },
                      [&] { return ExactDecimalFractionRestIsZero(&decimal); }))
    {
        if (RunIncrement(&run))
        {
            AppendHead(text, '1');
        }
    }
    for (int i = 0; i < intCount; ++i)
        AppendHead(text, run.Digits[i]);
    if (p > 0 || alternate)
        AppendHead(text, '.');
    for (int i = intCount; i < run.Count; ++i)
        AppendDigit(text, run.Digits[i]);
    text->ZeroCount += p - taken;
}

void BuildG(double magnitude, uint32_t conversion, int precision, int alternate, FLOAT_TEXT* text)
{
    int p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
    DIGIT_RUN run;
    int exponent = CollectSignificant(magnitude, p, &run);
    int last = LastNonZero(&run);

    if (exponent < -4 || exponent >= p)
    {
        int64_t fraction = alternate ? p - 1 : (last > 0 ? last : 0);
        BuildExponentForm(&run, fraction, alternate || fraction > 0, conversion == 'G' ? 'E' : 'e', exponent,
                          text);
        return;
    }

    // The f form: the same digits with p - exponent - 1 of them after the point.
    int64_t fraction = static_cast<int64_t>(p) - exponent - 1;
    if (!alternate)
    {
        int64_t reach = static_cast<int64_t>(last) - exponent;
        if (reach < fraction)
            fraction = reach > 0 ? reach : 0;
    }
    if (exponent < 0)
        AppendHead(text, '0');
    for (int i = 0; i <= exponent; ++i)
        AppendHead(text, RunDigitAt(&run, i));
    if (alternate || fraction > 0)
        AppendHead(text, '.');
    for (int64_t j = 1; j <= fraction; ++j)
    {
        int64_t index = exponent + j;
        if (index >= run.Count)
        {
            text->ZeroCount += fraction - j + 1;
            break;
        }
        AppendDigit(text, RunDigitAt(&run, index));
    }
}

// ---- Hexadecimal form -------------------------------------------------------------------------

void BuildA(double magnitude, uint32_t conversion, int precision, int alternate, FLOAT_TEXT* text)
{
    int p = precision < 0 ? 6 : precision;
    const char* hex = conversion == 'A' ? "0123456789ABCDEF" : "0123456789abcdef";
    uint64_t bits = std::bit_cast<uint64_t>(magnitude) & ~(1ull << 63);
    int biased = static_cast<int>(bits >> 52);
    uint64_t mantissa = bits & ((1ull << 52) - 1);
    int exponent = 0;
    int lead = 0;
    if (bits != 0)
    {
        // Normalise to [1, 2): subnormals are shifted up until the leading bit is set.
        exponent = biased - 1023;
        if (biased == 0)
        {
            exponent = -1022;
            while ((mantissa & (1ull << 52)) == 0)
            {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= (1ull << 52) - 1;
        }
        lead = 1;
    }

    int kept = p < 13 ? p : 13;
    uint64_t digits = mantissa;
    if (kept < 13)
    {
        int shift = 52 - 4 * kept;
        uint64_t remainder = mantissa & ((1ull << shift) - 1);
        uint64_t half = 1ull << (shift - 1);
        digits = mantissa >> shift;
        if (remainder > half)
        {
            ++digits;
            if (digits >> (4 * kept) != 0)
            {
                // 1.fff... became 2.000...: halve back into [1, 2).
                digits = 0;
                ++exponent;
            }
        }
    }

    AppendHeadString(text, "0x");
    AppendHead(text, hex[lead]);
    if (p > 0 || alternate)
        AppendHead(text, '.');
    for (int i = kept - 1; i >= 0; --i)
        AppendDigit(text, hex[(digits >> (4 * i)) & 15]);
    text->ZeroCount += p - kept;
    AppendExponent(text, conversion == 'A' ? 'P' : 'p', exponent, 1);
}
} // namespace

void BuildFloatText(double value, uint32_t conversion, int precision, int alternate, FLOAT_TEXT* text)
{
    text->HeadLength = 0;
    text->ZeroCount = 0;
    text->TailLength = 0;
    uint32_t lower = conversion | 0x20;
    if (std::isnan(value))
    {
        text->Negative = 0;
        BuildSpecialText(true, conversion, precision, alternate, text);
        return;
    }
    if (std::isinf(value))
    {
        text->Negative = value < 0;
        BuildSpecialText(false, conversion, precision, alternate, text);
        return;
    }
    // Negative zero is not below zero and is written without a sign.
    text->Negative = value < 0;
    double magnitude = std::fabs(value);
    switch (lower)
    {
        case 'e':
            BuildE(magnitude, conversion, precision, alternate, text);
            break;
        case 'f':
            BuildF(magnitude, precision, alternate, text);
            break;
        case 'g':
            BuildG(magnitude, conversion, precision, alternate, text);
            break;
        default:
            BuildA(magnitude, conversion, precision, alternate, text);
            break;
    }
}

void FormatFloat(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, va_list* arguments)
{
    double value = va_arg(*arguments, double);
    FLOAT_TEXT text;
    BuildFloatText(value, spec->Conversion, spec->Precision, spec->Alternate, &text);

    char sign = text.Negative ? '-' : (spec->Plus ? '+' : (spec->Space ? ' ' : 0));
    int64_t length = text.HeadLength + text.ZeroCount + text.TailLength + (sign != 0 ? 1 : 0);
    int64_t pad = (spec->Width > 0 ? spec->Width : 0) - length;
    if (pad < 0)
        pad = 0;

    if (!spec->Minus && !spec->Zero)
        FormatPutRepeated(writer, ' ', pad);
    if (sign != 0)
        FormatPutCode(writer, static_cast<uint8_t>(sign));
    if (!spec->Minus && spec->Zero)
        FormatPutRepeated(writer, '0', pad);
    FormatPutAscii(writer, text.Head, text.HeadLength);
    FormatPutRepeated(writer, '0', text.ZeroCount);
    FormatPutAscii(writer, text.Tail, text.TailLength);
    if (spec->Minus)
        FormatPutRepeated(writer, ' ', pad);
}

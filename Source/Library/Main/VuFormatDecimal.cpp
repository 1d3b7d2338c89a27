// VuFormatDecimal.cpp - exact decimal digits of a double for the formatter.
//
// A finite double is m x 2^e with m below 2^53. Its integer part has at most 309 decimal digits
// and its fraction, a binary fraction of s = -e bits (at most 1,074), has exactly s decimal
// digits. Both are produced exactly with small fixed-size big numbers, so every digit and every
// rounding decision of the formatter is made on the true value.

#include "VuFormatInternal.h"

#include <bit>
#include <cstring>

namespace
{
constexpr uint32_t kChunk = 1000000000; // nine decimal digits at a time
constexpr int kIntWords = 34;           // 2^1024 needs 32 words of 32 bits

void WriteNineDigits(char* out, uint32_t chunk)
{
    for (int i = 8; i >= 0; --i)
    {
        out[i] = static_cast<char>('0' + chunk % 10);
        chunk /= 10;
    }
}

void SetIntDigitsFromU64(EXACT_DECIMAL* decimal, uint64_t value)
{
    char reversed[24];
    int count = 0;
    while (value != 0)
    {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    decimal->IntCount = count;
    for (int i = 0; i < count; ++i)
        decimal->IntDigits[i] = reversed[count - 1 - i];
}

// m << shift, written in decimal; shift is at most 971, so the value stays below 2^1024.
void SetIntDigitsFromShifted(EXACT_DECIMAL* decimal, uint64_t m, int shift)
{
    uint32_t words[kIntWords] = {};
    int wordShift = shift / 32;
    int bitShift = shift % 32;
    unsigned __int128 wide = static_cast<unsigned __int128>(m) << bitShift;
    for (int i = 0; i < 3 && wordShift + i < kIntWords; ++i)
        words[wordShift + i] = static_cast<uint32_t>(wide >> (32 * i));
    int top = kIntWords;
    while (top > 0 && words[top - 1] == 0)
        --top;

    // Repeated division by 10^9 gives the nine-digit groups from the lowest up.
    uint32_t groups[40];
    int groupCount = 0;
    while (top > 0 && groupCount < 40)
    {
        uint64_t remainder = 0;
        for (int i = top - 1; i >= 0; --i)
        {
            uint64_t current = (remainder << 32) | words[i];
            words[i] = static_cast<uint32_t>(current / kChunk);
            remainder = current % kChunk;
        }
        groups[groupCount++] = static_cast<uint32_t>(remainder);
        while (top > 0 && words[top - 1] == 0)
            --top;
    }

    char buffer[40 * 9];
    int length = 0;
    for (int g = groupCount - 1; g >= 0; --g)
    {
        WriteNineDigits(buffer + length, groups[g]);
        length += 9;
    }
    int first = 0;
    while (first < length && buffer[first] == '0')
        ++first;
    int count = length - first;
    if (count > DECIMAL_INT_DIGITS)
        count = DECIMAL_INT_DIGITS; // cannot happen for a double; keeps the copy in bounds
    std::memcpy(decimal->IntDigits, buffer + first, static_cast<size_t>(count));
    decimal->IntCount = count;
}

bool FractionIsZero(const EXACT_DECIMAL* decimal)
{
    for (int i = 0; i < decimal->FractionWords; ++i)
        if (decimal->Fraction[i] != 0)
            return false;
    return true;
}

// Fraction *= 10^9; the part at and above bit FractionBits is the next nine digits.
uint32_t NextFractionChunk(EXACT_DECIMAL* decimal)
{
    uint64_t carry = 0;
    for (int i = 0; i < decimal->FractionWords; ++i)
    {
        uint64_t product = static_cast<uint64_t>(decimal->Fraction[i]) * kChunk + carry;
        decimal->Fraction[i] = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    int word = decimal->FractionBits / 32;
    int bit = decimal->FractionBits % 32;
    uint64_t pair = decimal->Fraction[word];
    if (word + 1 < decimal->FractionWords)
        pair |= static_cast<uint64_t>(decimal->Fraction[word + 1]) << 32;
    uint32_t chunk = static_cast<uint32_t>(pair >> bit);
    decimal->Fraction[word] &= bit == 0 ? 0u : (1u << bit) - 1u;
    for (int i = word + 1; i < decimal->FractionWords; ++i)
        decimal->Fraction[i] = 0;
    decimal->FractionZero = FractionIsZero(decimal);
    return chunk;
}
} // namespace

void ExactDecimalInit(EXACT_DECIMAL* decimal, double magnitude)
{
    decimal->IntCount = 0;
    decimal->FractionWords = 0;
    decimal->FractionBits = 0;
    decimal->FractionZero = 1;
    decimal->PendingPosition = 0;
    decimal->PendingCount = 0;

    uint64_t bits = std::bit_cast<uint64_t>(magnitude) & ~(1ull << 63);
    int biased = static_cast<int>(bits >> 52);
    uint64_t m = bits & ((1ull << 52) - 1);
    int e = -1074;
    if (biased != 0)
    {
        m |= 1ull << 52;
        e = biased - 1075;
    }
    if (m == 0 || biased == 0x7FF)
        return;

    if (e >= 0)
    {
        if (e <= 11)
            SetIntDigitsFromU64(decimal, m << e);
        else
            SetIntDigitsFromShifted(decimal, m, e);
        return;
    }

    int s = -e;
    uint64_t intPart = s < 64 ? m >> s : 0;
    uint64_t fraction = s < 64 ? m & ((1ull << s) - 1) : m;
    SetIntDigitsFromU64(decimal, intPart);
    // Room for the numerator (s bits) and the nine digits that each step lifts above it.
    decimal->FractionBits = s;
    decimal->FractionWords = (s + 30) / 32 + 1;
    std::memset(decimal->Fraction, 0, sizeof decimal->Fraction);
    decimal->Fraction[0] = static_cast<uint32_t>(fraction);
    decimal->Fraction[1] = static_cast<uint32_t>(fraction >> 32);
    decimal->FractionZero = fraction == 0;
}

char ExactDecimalNextFractionDigit(EXACT_DECIMAL* decimal)
{
    if (decimal->PendingPosition < decimal->PendingCount)
        return decimal->Pending[decimal->PendingPosition++];
    if (decimal->FractionZero)
        return '0';
    WriteNineDigits(decimal->Pending, NextFractionChunk(decimal));
    decimal->PendingCount = 9;
    decimal->PendingPosition = 1;
    return decimal->Pending[0];
}

bool ExactDecimalFractionRestIsZero(const EXACT_DECIMAL* decimal)
{
    for (int i = decimal->PendingPosition; i < decimal->PendingCount; ++i)
        if (decimal->Pending[i] != '0')
            return false;
    return decimal->FractionZero != 0;
}

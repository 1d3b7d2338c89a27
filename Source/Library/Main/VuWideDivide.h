// VuWideDivide.h - exact a * b / c in 64-bit arithmetic, without a hardware division per call.
//
// The clock turns performance-counter ticks into microseconds with a 128-bit product divided by
// the counter's frequency. The 32-bit target has no 128-bit integer type and its 64-bit division
// is a library call, so the divisor is prepared once (normalised, with its reciprocal) and each
// quotient then costs a few multiplications and at most two corrections.
#pragma once

#include <cstdint>

struct WIDE_DIVISOR
{
    uint64_t Divisor;    // the divisor as given (0: not prepared)
    uint64_t Normalised; // Divisor << Shift: top bit set
    uint64_t Reciprocal; // floor((2^128 - 1) / Normalised) - 2^64
    int Shift;
};

// Prepares divisor for WideMulDiv. A zero divisor leaves the record unprepared.
void WideDivisorSet(WIDE_DIVISOR* record, uint64_t divisor);

// The full 128-bit product of two 64-bit values from four 32-bit products (any target).
inline void WideMultiplyPortable(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low)
{
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh;
    const uint64_t highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
    *low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
    *high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
}

// The full 128-bit product: one instruction on 64-bit targets, four halves on the 32-bit one.
inline void WideMultiply(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low)
{
#ifdef __SIZEOF_INT128__
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    *low = static_cast<uint64_t>(product);
    *high = static_cast<uint64_t>(product >> 64);
#else
    WideMultiplyPortable(a, b, high, low);
#endif
}

// (high:low) / normalised with high < normalised.
inline uint64_t WideDivideNormalised(uint64_t high, uint64_t low, const WIDE_DIVISOR& d)
{
    uint64_t estimateHigh, estimateLow;
    WideMultiply(d.Reciprocal, high, &estimateHigh, &estimateLow);
    // (estimate) += (high + 1 : low)
    const uint64_t sumLow = estimateLow + low;
    uint64_t quotient = estimateHigh + high + 1 + (sumLow < estimateLow ? 1 : 0);
    uint64_t remainder = low - quotient * d.Normalised;
    if (remainder > sumLow)
    {
        quotient--;
        remainder += d.Normalised;
    }
    if (remainder >= d.Normalised)
        quotient++;
    return quotient;
}

// floor(a * b / divisor), cut to 64 bits; all ones for an unprepared record. Inline: the clock
// calls it on every reading.
inline uint64_t WideMulDiv(uint64_t a, uint64_t b, const WIDE_DIVISOR* record)
{
    if (record->Divisor == 0)
        return ~0ull;
    uint64_t high, low;
    WideMultiply(a, b, &high, &low);
    // A quotient wider than 64 bits keeps its low half: the high half's own quotient drops out,
    // its remainder stays. Counter readings never get here.
    if (high >= record->Divisor)
        high %= record->Divisor;
    const int shift = record->Shift;
    if (shift != 0)
    {
        high = (high << shift) | (low >> (64 - shift));
        low <<= shift;
    }
    return WideDivideNormalised(high, low, *record);
}

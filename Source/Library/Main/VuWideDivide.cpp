// VuWideDivide.cpp - preparing a divisor: its normalising shift and its reciprocal, found once
// by long division so that each quotient later is a reciprocal estimate and two corrections.
#include "VuWideDivide.h"

#include <bit>

namespace
{
// (high:low) / divisor by shifting, one quotient bit a step; high < divisor. Only used to
// prepare a divisor, once.
uint64_t SlowDivide(uint64_t high, uint64_t low, uint64_t divisor)
{
    uint64_t quotient = 0;
    for (int i = 0; i < 64; i++)
    {
        const bool carry = (high >> 63) != 0;
        high = (high << 1) | (low >> 63);
        low <<= 1;
        quotient <<= 1;
        if (carry || high >= divisor)
        {
            high -= divisor;
            quotient |= 1;
        }
    }
    return quotient;
}
} // namespace

void WideDivisorSet(WIDE_DIVISOR* record, uint64_t divisor)
{
    *record = {};
    if (divisor == 0)
        return;
    record->Divisor = divisor;
    record->Shift = std::countl_zero(divisor);
    record->Normalised = divisor << record->Shift;
    record->Reciprocal = SlowDivide(~record->Normalised, ~0ull, record->Normalised);
}

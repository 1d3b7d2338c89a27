// TestTextRing.h - reading the library's character ring empty, for the text-input tests.
#pragma once

#include "VuInputString.h"

#include <string>

// Everything the ring holds, taken out one character (one or two units) at a time.
inline std::u16string DrainInputChars()
{
    std::u16string text;
    char16_t units[2];
    for (int n; (n = PopInputChar(units, 1)) > 0;)
        text.append(units, static_cast<size_t>(n));
    return text;
}

// fuzz_format - the formatter on string arguments of arbitrary bytes.
//
// Input: one byte choosing the output code set, one the argument code set, one the destination
// room in units, one the format, then the argument text (padded to whole units and terminated).
// The format is trusted and comes from a fixed list; the argument is not. Every bounded result
// must be a terminated prefix of the unbounded one and stay inside its destination.

#include "VuChar.h"
#include "VuFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const int CODE_SETS[] = {932, 936, 949, 950, 1252, 32764, 32765, 1200, 1201, 32766, 32767, 65001};
constexpr int CODE_SET_COUNT = sizeof(CODE_SETS) / sizeof(CODE_SETS[0]);
const char* const FORMATS[] = {"%s", "<%s|%S>", "[%-40s|%12.5S]", "%.3s%05s%c", "x%s\xE3\x81\x82%%%d"};
constexpr int FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);

int Format(int out, int argumentSet, void* destination, int units, const std::vector<uint8_t>& format,
           const uint8_t* argument)
{
    return CsFormat(out, 0, argumentSet, argumentSet, destination, units, format.data(), argument, argument,
                    static_cast<int>(argument[0]));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    int out = CODE_SETS[data[0] % CODE_SET_COUNT];
    int argumentSet = CODE_SETS[data[1] % CODE_SET_COUNT];
    int room = data[2];
    const char* utf8Format = FORMATS[data[3] % FORMAT_COUNT];
    data += 4;
    size -= 4;
    size_t unit = static_cast<size_t>(GetCodeSetUnitSize(argumentSet));
    size_t padded = (size + unit - 1) / unit * unit;
    std::vector<uint8_t> argument(padded + unit, 0);
    if (size > 0)
        std::memcpy(argument.data(), data, size);

    int formatBytes = ConvertString(utf8Format, 65001, nullptr, 0x7FFFFFFF, out);
    std::vector<uint8_t> format(static_cast<size_t>(formatBytes));
    ConvertString(utf8Format, 65001, format.data(), formatBytes, out);

    int outUnit = GetCodeSetUnitSize(out);
    std::vector<uint8_t> full(static_cast<size_t>(outUnit) * 16384);
    int fullUnits = Format(out, argumentSet, full.data(), 16384, format, argument.data());
    if (fullUnits < 0 || fullUnits >= 16384)
        abort();
    // Exactly the room, so a write past it is caught.
    std::vector<uint8_t> bounded(static_cast<size_t>(room * outUnit));
    int units = Format(out, argumentSet, room > 0 ? bounded.data() : nullptr, room, format, argument.data());
    if (room == 0)
        return units == 0 ? 0 : (abort(), 0);
    if (units < 0 || units >= room || units > fullUnits)
        abort();
    size_t bytes = static_cast<size_t>(units * outUnit);
    if (std::memcmp(bounded.data(), full.data(), bytes) != 0)
        abort();
    for (int b = 0; b < outUnit; ++b)
        if (bounded[bytes + static_cast<size_t>(b)] != 0)
            abort();
    return 0;
}

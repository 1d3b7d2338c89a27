// fuzz_chardecode - the character decoders of every code set on arbitrary bytes.
//
// Input: one byte choosing the source code set, one byte choosing the output room, then the text.
// The text is copied, padded to whole units and terminated, and run through counting, decoding,
// every conversion and the string routines; each must stay inside its buffers and keep its limits.

#include "VuChar.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const int CODE_SETS[] = {932, 936, 949, 950, 1252, 32764, 32765, 1200, 1201, 32766, 32767, 65001};
constexpr int CODE_SET_COUNT = sizeof(CODE_SETS) / sizeof(CODE_SETS[0]);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int codeSet = CODE_SETS[data[0] % CODE_SET_COUNT];
    int room = data[1];
    data += 2;
    size -= 2;
    size_t unit = static_cast<size_t>(GetCodeSetUnitSize(codeSet));
    size_t padded = (size + unit - 1) / unit * unit;
    // Exactly the text and one terminator unit, so any read past the terminator is caught.
    std::vector<uint8_t> text(padded + unit, 0);
    if (size > 0)
        std::memcpy(text.data(), data, size);

    int chars = CountChars(text.data(), codeSet);
    if (chars < 0 || static_cast<size_t>(chars) > padded)
        abort();
    std::vector<uint32_t> points(static_cast<size_t>(chars) + 1);
    if (DecodeToCodePoints(text.data(), codeSet, nullptr) != 4 * (chars + 1) ||
        DecodeToCodePoints(text.data(), codeSet, points.data()) != 4 * (chars + 1) || points[chars] != 0)
        abort();
    const void* end = AdvanceChars(text.data(), codeSet, chars);
    if (end == nullptr || static_cast<const uint8_t*>(end) > text.data() + padded)
        abort();

    for (int to : CODE_SETS)
    {
        int full = ConvertString(text.data(), codeSet, nullptr, 0x7FFFFFFF, to);
        std::vector<uint8_t> out(static_cast<size_t>(room));
        int written = ConvertString(text.data(), codeSet, room > 0 ? out.data() : nullptr, room, to);
        if (written > room || full < written || written < 0)
            abort();
        std::vector<uint8_t> whole(full > 0 ? static_cast<size_t>(full) : 1);
        if (ConvertString(text.data(), codeSet, whole.data(), full, to) != full)
            abort();
    }

    std::vector<uint8_t> copy = text;
    CsStrUpper(codeSet, copy.data());
    if (CsStrLength(codeSet, copy.data()) != CsStrLength(codeSet, text.data()))
        abort();
    if (chars > 0)
        CsStrFindChar(codeSet, text.data(), points[chars - 1]);
    CsStrFind(codeSet, text.data(), copy.data());
    std::vector<uint8_t> bounded(static_cast<size_t>(room) + unit);
    CsStrCopyBounded(codeSet, bounded.data(), room, text.data());
    return 0;
}

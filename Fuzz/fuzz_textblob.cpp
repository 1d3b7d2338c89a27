// The checking text-form unpacker on arbitrary characters: into an exact-size buffer, with a
// null output (which must agree), and in place over a copy of the text.

#include "VuCompress.h"
#include "VuLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = []
    {
        SetLogDisabled(1);
        return true;
    }();
    (void)quiet;
    std::vector<uint8_t> text(data, data + size);
    const int counted = UnpackTextBlobBounded(text.data(), text.size(), nullptr, 0);
    if (counted >= 0)
    {
        uint8_t* out = static_cast<uint8_t*>(std::malloc(counted > 0 ? static_cast<size_t>(counted) : 1));
        if (UnpackTextBlobBounded(text.data(), text.size(), out, static_cast<size_t>(counted)) != counted)
            std::abort();
        // In place gives the same bytes.
        if (UnpackTextBlobBounded(text.data(), text.size(), text.data(), text.size()) != counted ||
            std::memcmp(out, text.data(), static_cast<size_t>(counted)) != 0)
            std::abort();
        std::free(out);
    }
    else
    {
        // A room of a few bytes must not be overrun either.
        uint8_t small[3];
        if (UnpackTextBlobBounded(text.data(), text.size(), small, sizeof(small)) >= 0)
            std::abort();
    }
    return 0;
}

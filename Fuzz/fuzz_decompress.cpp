// The checking LZ decoder on arbitrary bytes. The first byte picks the shape: odd, the input is a
// whole block as it would come from a file; even, the input is a token stream behind a header
// made from the next bytes (so the fuzzer spends its time in the tokens, not in the sizes).
// The output buffer is exactly the size asked for, so any write past it is caught.

#include "VuCompress.h"
#include "VuLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t MAX_OUTPUT = 1u << 22;

void Check(const uint8_t* block, size_t blockBytes)
{
    const int size = GetCompressedUnpackedSize(block, blockBytes);
    if (size < 0 || static_cast<uint32_t>(size) > MAX_OUTPUT)
        return;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    const int decoded = DecodeCompressedBounded(block, blockBytes, out, static_cast<size_t>(size));
    if (decoded != -1 && decoded != size)
        std::abort();
    std::free(out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = []
    {
        SetLogDisabled(1);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    if (data[0] & 1)
    {
        // A heap copy of exactly the input, so reads past it are caught too.
        std::vector<uint8_t> block(data + 1, data + size);
        Check(block.data(), block.size());
        return 0;
    }
    if (size < 4)
        return 0;
    const uint32_t unpacked = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8;
    const uint32_t packed = static_cast<uint32_t>(COMPRESS_HEADER_BYTES + size - 4);
    std::vector<uint8_t> block(packed);
    for (int i = 0; i < 4; i++)
    {
        block[i] = static_cast<uint8_t>(unpacked >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(packed >> (8 * i));
    }
    block[8] = data[3];
    std::memcpy(block.data() + COMPRESS_HEADER_BYTES, data + 4, size - 4);
    Check(block.data(), block.size());
    return 0;
}

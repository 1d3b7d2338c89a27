// fuzz_imageread - runs the input through the whole image reader chain from memory, in header-only
// mode and in full, and reads every byte of what comes back. The size caps are lowered so a
// small input cannot ask for a huge image; every read must give -1 or a whole image, and leave
// nothing allocated.

#include "VuBaseImage.h"
#include "VuFile.h"
#include "VuImageRead.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
bool Start()
{
    SetLogDisabled(1);
    MemoryStart();
    InitImageTables();
    SetImageReadLimits(4096, 16 << 20);
    return true;
}

void ReadOnce(const uint8_t* data, size_t size, int headerOnly)
{
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    params.header_only = headerOnly;
    STREAM stream;
    if (OpenMemoryImageStream(&stream, data, size) != 0)
        return;
    RAW_IMAGE image{};
    const int status = ReadImageStream(&params, &stream, &image);
    stream.Ops.Close(stream.Data);
    if (status != 0)
    {
        if (status != -1 || image.pixels != nullptr)
            std::abort();
        return;
    }
    if (image.width <= 0 || image.height <= 0 || (headerOnly != (image.pixels == nullptr)))
        std::abort();
    if (headerOnly)
        return;
    const int64_t bytes = RawImageDataSize(&image);
    if (bytes <= 0)
        std::abort();
    // Every byte of the data must be there (the sanitizer sees a short block).
    const uint8_t* pixels = static_cast<const uint8_t*>(image.pixels);
    uint8_t sum = 0;
    for (int64_t i = 0; i < bytes; i += 61)
        sum = static_cast<uint8_t>(sum + pixels[i]);
    sum = static_cast<uint8_t>(sum + pixels[bytes - 1]);
    // And the image converts.
    if (image.format.compression != PIXEL_COMPRESSION_NONE && DecompressBlockImage(&image, 1) != 0)
        std::abort();
    std::vector<uint32_t> argb(static_cast<size_t>(image.width) * image.height);
    PIXEL_FORMAT format{};
    MakeFormatArgb8888(&format);
    ConvertPixels(argb.data(), image.width * 4, &format, image.pixels, image.pitch, &image.format, nullptr, 0,
                  nullptr, 0, 0, 0, 0, image.width, image.height, nullptr);
    ReleaseRawImage(&image);
    volatile uint8_t keep = sum;
    (void)keep;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    const int allocations = GetAllocCount();
    ReadOnce(data, size, 1);
    ReadOnce(data, size, 0);
    if (GetAllocCount() != allocations)
        std::abort();
    return 0;
}

// vuimg - reads image files through the library's reader chain.
//
//   vuimg info FILE
//   vuimg convert FILE OUT.pam [--alpha FILE] [--premultiply] [--mirror] [--bmp32-check]
//
// info prints the reader that took the file, its size and pixel format (header-only mode).
// convert loads the file with the load options asked for, the "_a" companion file (or the alpha
// file given) included, and writes the first face's top level as 8-bit RGBA in a PAM file (P7,
// TUPLTYPE RGB_ALPHA). Exit status 0 on success, 1 on a failure, 2 on a usage error. Starts only
// the memory manager, the image tables and the operating-system file functions; the log stays
// off.

#include "VuBaseImage.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuImageRead.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "PlatformPath.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

void Usage()
{
    std::fputs("usage: vuimg info FILE\n"
               "       vuimg convert FILE OUT.pam [--alpha FILE] [--premultiply] [--mirror] [--bmp32-check]\n"
               "  info           print the reader that takes FILE, its size and pixel format\n"
               "  convert        load FILE (with its \"_a\" alpha companion) and write 8-bit RGBA as PAM\n"
               "  --alpha FILE   take alpha from FILE's red channel instead of the companion\n"
               "  --premultiply  premultiply alpha on load\n"
               "  --mirror       mirror left-right on load\n"
               "  --bmp32-check  read 32-bit BMPs whose fourth bytes are all 0 as opaque\n",
               stderr);
}

// Returns the failure status so that a caller can print the message and leave in one statement, as
// in return Fail(...).
int Fail(const std::string& message)
{
    std::fprintf(stderr, "vuimg: %s\n", message.c_str());
    return EXIT_FAILED;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "vuimg: %s\n", message.c_str());
    Usage();
    return EXIT_USAGE;
}

// Converts a command-line path to the UTF-16 form the library's file calls take. A conversion that
// succeeds but yields an empty path also counts as a failure, so callers need only one test.
bool PlatformPath(const std::string& host, std::u16string& path)
{
    return PlatformHostToPath(host.c_str(), path) == 0 && !path.empty();
}

// Channel letters from the highest bits down, e.g. "A8R8G8B8", "X1R5G5B5", "R5G6B5".
std::string MaskFormatName(const PIXEL_FORMAT& f)
{
    struct PART
    {
        int Shift;
        int Width;
        char Letter;
    };
    std::vector<PART> parts;
    if (f.red_width)
        parts.push_back({f.red_shift, f.red_width, 'R'});
    if (f.green_width)
        parts.push_back({f.green_shift, f.green_width, 'G'});
    if (f.blue_width)
        parts.push_back({f.blue_shift, f.blue_width, 'B'});
    if (f.alpha_width)
        parts.push_back({f.alpha_shift, f.alpha_width, 'A'});
    // Filler bits, as one run per gap between the channels.
    uint32_t used = f.red_mask | f.green_mask | f.blue_mask | f.alpha_mask;
    // Walks the pixel from bit 0 up and turns each run of bits that no channel claims into one X
    // part. With 16 bits and 5-bit channels at shifts 10, 5 and 0, used is 0x7FFF, so only bit 15
    // is left and becomes X1. The shift 1u << bit needs color_bits to be at most 32.
    const int bits = f.color_bits;
    for (int bit = 0; bit < bits;)
    {
        if (used & (1u << bit))
        {
            bit++;
            continue;
        }
        int start = bit;
        while (bit < bits && !(used & (1u << bit)))
            bit++;
        parts.push_back({start, bit - start, 'X'});
    }
    std::string name;
    // Exchange sort by descending shift, which puts filler among the channels where it lies in the
    // pixel: shifts 10, 5, 0 and 15 for R, G, B and X come out as X1R5G5B5.
    for (size_t i = 0; i < parts.size(); i++)
        for (size_t j = i + 1; j < parts.size(); j++)
            if (parts[j].Shift > parts[i].Shift)
                std::swap(parts[i], parts[j]);
    for (const PART& part : parts)
        name += part.Letter + std::to_string(part.Width);
    return name;
}

// The tests run from the most special layout to the plainest, and the first match wins, so the
// mask fields are read only when no other description applies. Compression value 5 gives "DXT5";
// four 16-bit float channels give "4x16-bit float".
std::string FormatName(const PIXEL_FORMAT& f)
{
    if (f.compression != PIXEL_COMPRESSION_NONE)
        return "DXT" + std::to_string(f.compression);
    if (f.channel_count != 0)
        return std::to_string(f.channel_count) + "x" + std::to_string(f.channel_bits) +
               (f.is_float ? "-bit float" : "-bit integer");
    if (f.bytes_per_pixel == 1 && f.max_palette_index > 0)
        return f.alpha_width ? "P8A" : "P8";
    return MaskFormatName(f);
}

int Info(const std::string& file)
{
    std::u16string path;
    if (!PlatformPath(file, path))
        return Fail("bad path " + file);
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    params.header_only = 1;
    STREAM stream;
    if (OpenFileStream(&stream, path.c_str()) != 0)
        return Fail("cannot open " + file);
    // Zeroed so that no field starts out indeterminate before the reader fills it in.
    RAW_IMAGE image{};
    int reader = IMAGE_READER_NONE;
    int status = ReadImageStreamWithReader(&params, &stream, &image, &reader);
    // Closed before the status is looked at, so the success and failure paths both give the stream
    // back.
    stream.Ops.Close(stream.Data);
    if (status != 0)
        return Fail("no reader takes " + file);
    std::printf("%s %d x %d %s", ImageReaderName(reader), image.width, image.height,
                FormatName(image.format).c_str());
    if (image.mip_count > 1)
        std::printf(" mips %d", image.mip_count);
    if (image.cube_faces == 6)
        std::printf(" cube");
    std::printf("\n");
    ReleaseRawImage(&image);
    return EXIT_OK;
}

// The image's first face, top level, as R, G, B, A bytes (alpha from the alpha image's red
// channel where the library's conversion takes it).
int ToRgba(RAW_IMAGE* image, RAW_IMAGE* alpha, std::vector<uint8_t>& rgba)
{
    // Block-compressed pixels are unpacked in place first, because the conversion below works from
    // the image's own pixels, pitch and format. Those fields must therefore be read after this
    // step, not before it. The alpha image gets the same treatment.
    if (image->format.compression != PIXEL_COMPRESSION_NONE && DecompressBlockImage(image, 1) != 0)
        return -1;
    if (alpha != nullptr && alpha->format.compression != PIXEL_COMPRESSION_NONE &&
        DecompressBlockImage(alpha, 1) != 0)
        return -1;
    PIXEL_FORMAT argb{};
    MakeFormatArgb8888(&argb);
    const int w = image->width;
    const int h = image->height;
    // The cast comes first so that the whole product is computed in size_t rather than int. Rows
    // are tightly packed, which matches the w * 4 pitch passed to the conversion.
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    // Only a negative result is a failure; zero and positive values are accepted. Without an alpha
    // image, its pixels, pitch and format are passed as null, 0 and null.
    if (ConvertPixels(bgra.data(), w * 4, &argb, image->pixels, image->pitch, &image->format,
                      alpha != nullptr ? alpha->pixels : nullptr, alpha != nullptr ? alpha->pitch : 0,
                      alpha != nullptr ? &alpha->format : nullptr, 0, 0, 0, 0, w, h, nullptr) < 0)
        return -1;
    rgba.resize(bgra.size());
    for (size_t i = 0; i < bgra.size(); i += 4)
    {
        // A8R8G8B8 lies in little-endian memory as B, G, R, A, while PAM wants R, G, B, A, so
        // bytes 0 and 2 trade places. The pixel 0xFF102030 is stored as 30 20 10 FF and written as
        // 10 20 30 FF.
        rgba[i + 0] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i + 0];
        rgba[i + 3] = bgra[i + 3];
    }
    return 0;
}

int WritePam(const std::string& out, int width, int height, const std::vector<uint8_t>& rgba)
{
    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr)
        return Fail("cannot write " + out);
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width,
                 height);
    bool ok = std::fwrite(rgba.data(), 1, rgba.size(), file) == rgba.size();
    // fclose stands on the left of && so that it runs even after a short write. Its result counts
    // too, since buffered data may fail to reach the disk only at this point.
    ok = std::fclose(file) == 0 && ok;
    return ok ? EXIT_OK : Fail("cannot write " + out);
}

// An empty AlphaFile means none was given, and Convert then leaves the alpha to the companion
// file.
struct CONVERT_ARGS
{
    std::string File;
    std::string Out;
    std::string AlphaFile;
    bool Premultiply = false;
    bool Mirror = false;
};

int Convert(const CONVERT_ARGS& args)
{
    std::u16string path;
    if (!PlatformPath(args.File, path))
        return Fail("bad path " + args.File);
    void* alphaData = nullptr;
    int64_t alphaSize = 0;
    if (!args.AlphaFile.empty())
    {
        std::u16string alphaPath;
        if (!PlatformPath(args.AlphaFile, alphaPath) ||
            LoadFileToMemory(alphaPath.c_str(), &alphaData, &alphaSize, 1) != 0)
            return Fail("cannot read " + args.AlphaFile);
    }
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    params.premultiply_on_load = args.Premultiply ? 1 : 0;
    RAW_IMAGE image{};
    RAW_IMAGE alpha{};
    // The result has three outcomes here: negative means the image did not load, 0 means the image
    // and its alpha both loaded, and a positive value means the image loaded without a separate
    // alpha.
    int status = LoadRawImageWithAlpha(
        &params, path.c_str(), nullptr, 0, 0, alphaData, static_cast<size_t>(alphaSize),
        alphaData != nullptr ? ALPHA_SOURCE_MEMORY : ALPHA_SOURCE_FILE, &image, &alpha, args.Mirror ? 1 : 0);
    VU_FREE(alphaData);
    if (status < 0)
        return Fail("cannot load " + args.File);
    // A missing companion is tolerated, but an alpha file the user named must be used, so a
    // positive status is an error only in that case.
    if (!args.AlphaFile.empty() && status != 0)
    {
        ReleaseRawImage(&image);
        return Fail("cannot use the alpha file " + args.AlphaFile);
    }
    std::vector<uint8_t> rgba;
    // ToRgba must run before the size is read and the file is written; if it fails, the output
    // file is never opened. The alpha image is passed on only when status says it was loaded.
    int result = ToRgba(&image, status == 0 ? &alpha : nullptr, rgba) == 0
                     ? WritePam(args.Out, image.width, image.height, rgba)
                     : Fail("cannot convert " + args.File);
    ReleaseRawImage(&image);
    ReleaseRawImage(&alpha);
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        Usage();
        return EXIT_USAGE;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help")
    {
        Usage();
        return EXIT_OK;
    }
    CONVERT_ARGS args;
    bool bmp32Check = false;
    std::vector<std::string> operands;
    // Options and operands may come in any order. All arguments are parsed before the library
    // starts, so a usage error can return without any shutdown.
    for (int i = 2; i < argc; i++)
    {
        const std::string arg = argv[i];
        // The range test keeps argv[++i] inside the array, and the increment stops the file name
        // from being taken as an operand too. The convert options are tied to that command, so
        // info rejects them as unknown.
        if (command == "convert" && arg == "--alpha" && i + 1 < argc)
            args.AlphaFile = argv[++i];
        else if (command == "convert" && arg == "--premultiply")
            args.Premultiply = true;
        else if (command == "convert" && arg == "--mirror")
            args.Mirror = true;
        else if (command == "convert" && arg == "--bmp32-check")
            bmp32Check = true;
        else if (!arg.empty() && arg[0] == '-')
            return UsageError("unknown option " + arg);
        else
            operands.push_back(arg);
    }
    // Zero doubles as the mark of an unknown command, since both real commands need at least one
    // operand.
    const size_t wanted = command == "info" ? 1 : command == "convert" ? 2 : 0;
    if (wanted == 0)
        return UsageError("unknown command " + command);
    if (operands.size() != wanted)
        return UsageError("wrong number of arguments");

    SetLogDisabled(1);
    if (MemoryStart() != 0)
        return Fail("the memory manager did not start");
    InitImageTables();
    SetUseArchive(0);
    InstallFileFunctions(nullptr);
    SetBmp32AlphaCheck(bmp32Check ? 1 : 0);
    int status;
    if (command == "info")
    {
        status = Info(operands[0]);
    }
    else
    {
        args.File = operands[0];
        args.Out = operands[1];
        status = Convert(args);
    }
    // Shutdown mirrors startup: the image tables end before the memory manager, which was started
    // first. Info and Convert return their status instead of exiting, so this point is reached
    // after a failure as well.
    EndImageTables();
    MemoryEnd();
    return status;
}

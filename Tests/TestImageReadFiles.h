// TestImageReadFiles.h - small writers of image files for the reader tests, and helpers that read
// them back through the library from memory.
//
// BMP, TGA, DDS, "BGRA" and TIFF files are put together byte by byte, so a test can write exactly
// the header a reader must cope with; PNG and JPEG files come from libpng and libjpeg.
#pragma once

#include "VuBaseImage.h"
#include "VuImageRead.h"
#include "VuMemory.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imagefiles
{
using Bytes = std::vector<uint8_t>;

// Keeps the low byte and drops the rest, which lets callers pass shifted values without masking
// them.
inline void Put8(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
}
inline void Put16(Bytes& b, uint32_t v)
{
    Put8(b, v);
    Put8(b, v >> 8);
}
// Low half first, so 0x11223344 is stored as 44 33 22 11, the byte order of all integers that the
// writers below put together.
inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v);
    Put16(b, v >> 16);
}
// Overwrites four bytes of a finished file in little-endian order. It does not grow the vector, so
// at + 4 must not exceed its size.
inline void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// ---- Reading back ---------------------------------------------------------------------------------

// The reader chain over a memory image: 0 or -1, the reader that took it.
inline int ReadMemory(const Bytes& file, RAW_IMAGE* image, int header_only = 0, int* reader = nullptr)
{
    LOAD_IMAGE_PARAMS params;
    // The defaults go in first; setting header_only before this call would risk losing it.
    InitLoadImageParams(&params);
    params.header_only = header_only;
    STREAM stream;
    if (OpenMemoryImageStream(&stream, file.data(), file.size()) != 0)
        return -1;
    // The image is passed on as the caller left it, unlike in ReadWith, so callers hand in a fresh
    // RAW_IMAGE{}.
    int status = ReadImageStreamWithReader(&params, &stream, image, reader);
    // The stream is closed whatever the status, so that refused files do not upset the allocation
    // counts of the tests.
    stream.Ops.Close(stream.Data);
    return status;
}

// One reader alone over a memory image.
inline int ReadWith(IMAGE_READER read, const Bytes& file, RAW_IMAGE* image, int header_only = 0)
{
    STREAM stream;
    if (OpenMemoryImageStream(&stream, file.data(), file.size()) != 0)
        return -1;
    *image = RAW_IMAGE{};
    // The image was reset just above without releasing anything, so a caller that reuses one must
    // release its pixels first. The reader's own status is returned, which the tests compare with
    // 0 and not with -1.
    int status = read(&stream, image, header_only);
    stream.Ops.Close(stream.Data);
    return status;
}

// Start of row y in the top level. It relies on the pitch, so it suits images with pixel rows and
// not block-compressed ones, whose pitch is 0. The 64-bit product keeps large offsets from
// overflowing an int.
inline const uint8_t* Row(const RAW_IMAGE& image, int y)
{
    return static_cast<const uint8_t*>(image.pixels) + static_cast<int64_t>(y) * image.pitch;
}

// The top level of the first face as 0xAARRGGBB values, through the library's conversion.
inline std::vector<uint32_t> ToArgb(RAW_IMAGE& image)
{
    // Decompression replaces the contents of the caller's image, which is why the parameter is not
    // const. Format, pitch or data size that a test wants to check as read must be checked before
    // this call.
    if (image.format.compression != PIXEL_COMPRESSION_NONE)
    {
        EXPECT_EQ(DecompressBlockImage(&image, 1), 0);
    }
    PIXEL_FORMAT argb{};
    MakeFormatArgb8888(&argb);
    std::vector<uint32_t> out(static_cast<size_t>(image.width) * image.height);
    // The output is packed, so its pitch is the width times 4. A negative result is recorded as a
    // test failure, but the vector is returned all the same.
    EXPECT_GE(ConvertPixels(out.data(), image.width * 4, &argb, image.pixels, image.pitch, &image.format,
                            nullptr, 0, nullptr, 0, 0, 0, 0, image.width, image.height, nullptr),
              0);
    return out;
}

// ---- BMP ------------------------------------------------------------------------------------------

struct BMP_SPEC
{
    int Width = 0;
    int Height = 0; // negative: top-down
    int Bits = 24;
    uint32_t Compression = 0;
    // Selects the layout in MakeBmp: 12 writes the short header with 16-bit sizes, 40 the usual
    // one, and anything larger includes the masks and is filled with zeros.
    uint32_t InfoSize = 40;
    uint32_t ColorsUsed = 0;
    std::vector<uint32_t> Palette; // 0x00RRGGBB
    uint32_t Masks[4] = {0, 0, 0, 0};
    int MaskBytes = 0; // masks after a 40-byte header: 12 or 16
    Bytes Data;        // the pixel data as stored
};

// Header and palette are built in buffers of their own because the file header in front of them
// holds the offset of the pixels, which depends on the length of both. The fields are written
// without checks, so a test can describe a file that contradicts itself.
inline Bytes MakeBmp(const BMP_SPEC& spec)
{
    Bytes info;
    if (spec.InfoSize == 12)
    {
        Put32(info, 12);
        Put16(info, static_cast<uint32_t>(spec.Width));
        Put16(info, static_cast<uint32_t>(spec.Height));
        Put16(info, 1);
        Put16(info, static_cast<uint32_t>(spec.Bits));
    }
    else
    {
        Put32(info, spec.InfoSize);
        Put32(info, static_cast<uint32_t>(spec.Width));
        // A negative height is stored in two's complement, so -2 becomes 0xFFFFFFFE, which marks a
        // top-down image.
        Put32(info, static_cast<uint32_t>(spec.Height));
        Put16(info, 1);
        Put16(info, static_cast<uint32_t>(spec.Bits));
        Put32(info, spec.Compression);
        Put32(info, static_cast<uint32_t>(spec.Data.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, spec.ColorsUsed);
        Put32(info, 0);
        if (spec.InfoSize > 40)
        {
            for (uint32_t mask : spec.Masks)
                Put32(info, mask);
            // Normally pads the header to its stated size. With a size of 52 it also cuts off the
            // alpha mask, since 40 bytes and four masks are 56.
            info.resize(spec.InfoSize, 0);
        }
        else
        {
            // These masks follow the 40-byte header and are not counted in its size field, but
            // they do move the pixel offset, as they are part of info.
            for (int i = 0; i < spec.MaskBytes / 4; i++)
                Put32(info, spec.Masks[i]);
        }
    }
    Bytes palette;
    for (uint32_t color : spec.Palette)
    {
        // Entries are stored blue, green, red; the fourth byte is left out with the 12-byte
        // header, whose palette has three bytes an entry.
        Put8(palette, color);
        Put8(palette, color >> 8);
        Put8(palette, color >> 16);
        if (spec.InfoSize != 12)
            Put8(palette, 0);
    }
    // 14 is the size of the file header. A 40-byte header with four palette entries gives 14 + 40
    // + 16 = 70.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
    Bytes file = {'B', 'M'};
    Put32(file, static_cast<uint32_t>(offset + spec.Data.size()));
    Put32(file, 0);
    Put32(file, offset);
    Append(file, info);
    Append(file, palette);
    Append(file, spec.Data);
    return file;
}

// Bytes in a stored row, rounded up to a multiple of four: 5 pixels of 8 bits give 71 / 32 * 4 =
// 8, and 9 pixels of 1 bit give 40 / 32 * 4 = 4.
inline int BmpRowBytes(int width, int bits)
{
    return (bits * width + 31) / 32 * 4;
}

// ---- TGA ------------------------------------------------------------------------------------------

struct TGA_SPEC
{
    int Type = 2;
    int Width = 0;
    int Height = 0;
    int Bits = 32;
    int Descriptor = 0x20; // top-down
    int MapFirst = 0;
    int MapBits = 0;
    std::vector<uint32_t> Map; // entry values, MapBits / 8 bytes each
    int XOrigin = 0;
    Bytes Id;
    Bytes Data;
    bool Footer = false;
};

// Writes the 18-byte header, then ID, colour map and data in the order the format requires.
// Whether a map is announced follows from Map alone and not from Type, so the two can be made to
// disagree.
inline Bytes MakeTga(const TGA_SPEC& spec)
{
    Bytes file;
    Put8(file, static_cast<uint32_t>(spec.Id.size()));
    Put8(file, spec.Map.empty() ? 0 : 1);
    Put8(file, static_cast<uint32_t>(spec.Type));
    Put16(file, static_cast<uint32_t>(spec.MapFirst));
    Put16(file, static_cast<uint32_t>(spec.Map.size()));
    Put8(file, static_cast<uint32_t>(spec.MapBits));
    Put16(file, static_cast<uint32_t>(spec.XOrigin));
    Put16(file, 0);
    Put16(file, static_cast<uint32_t>(spec.Width));
    Put16(file, static_cast<uint32_t>(spec.Height));
    Put8(file, static_cast<uint32_t>(spec.Bits));
    Put8(file, static_cast<uint32_t>(spec.Descriptor));
    Append(file, spec.Id);
    // Entries are stored low byte first and rounded up to whole bytes, so 15 bits take two.
    for (uint32_t entry : spec.Map)
        for (int i = 0; i < (spec.MapBits + 7) / 8; i++)
            Put8(file, entry >> (8 * i));
    Append(file, spec.Data);
    if (spec.Footer)
    {
        // Two zero offsets say that there is no extension or developer area; with the 18 bytes of
        // signature they make the 26-byte footer.
        Put32(file, 0);
        Put32(file, 0);
        const char* signature = "TRUEVISION-XFILE.";
        file.insert(file.end(), signature, signature + 18); // with its zero byte
    }
    return file;
}

// ---- DDS ------------------------------------------------------------------------------------------

struct DDS_SPEC
{
    int Width = 0;
    int Height = 0;
    uint32_t HeaderSize = 124;
    uint32_t FormatFlags = 4; // DDPF_FOURCC
    uint32_t FourCC = 0;
    uint32_t Bits = 0;
    uint32_t Masks[4] = {0, 0, 0, 0};
    uint32_t MipCount = 0; // written with the mip flags when non-zero
    bool Cube = false;
    uint32_t Pitch = 0; // written with DDSD_PITCH when non-zero
    Bytes Data;
};

// Puts the first character in the lowest byte, so that Put32 writes the text in reading order:
// "DXT1" is 0x31545844. The inner casts keep a char above 127 from being sign-extended. The text
// needs at least four characters.
inline uint32_t FourCc(const char* text)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Writes the magic and a header of 124 bytes, whatever HeaderSize claims. The tests patch fields
// by file offset (size 4, height 12, width 16, caps 108, second caps 112), so the order and number
// of the writes must not change.
inline Bytes MakeDds(const DDS_SPEC& spec)
{
    Bytes file = {'D', 'D', 'S', ' '};
    Put32(file, spec.HeaderSize);
    // 0x1007 marks caps, height, width and pixel format as present; the mip count and pitch bits
    // are added when those fields are not zero.
    Put32(file, 0x1007 | (spec.MipCount ? 0x20000 : 0) | (spec.Pitch ? 0x8 : 0));
    Put32(file, static_cast<uint32_t>(spec.Height));
    Put32(file, static_cast<uint32_t>(spec.Width));
    Put32(file, spec.Pitch);
    Put32(file, 0);
    Put32(file, spec.MipCount);
    for (int i = 0; i < 11; i++)
        Put32(file, 0);
    // Size of the pixel format block, which starts here and ends with the four masks.
    Put32(file, 32);
    Put32(file, spec.FormatFlags);
    Put32(file, spec.FourCC);
    Put32(file, spec.Bits);
    for (uint32_t mask : spec.Masks)
        Put32(file, mask);
    // 0x1000 is the texture bit; a mip chain adds the mipmap and complex bits, a cube map just the
    // complex bit.
    Put32(file, 0x1000 | (spec.MipCount ? 0x400008 : 0) | (spec.Cube ? 0x8 : 0));
    // 0xFE00 is the cube map bit 0x200 together with the six face bits 0x400 to 0x8000.
    Put32(file, spec.Cube ? 0xFE00 : 0);
    Put32(file, 0);
    Put32(file, 0);
    Put32(file, 0);
    Append(file, spec.Data);
    return file;
}

// ---- BGRA -----------------------------------------------------------------------------------------

inline Bytes MakeBgra(uint32_t depth, uint32_t width, uint32_t height, const Bytes& data)
{
    // A header of 16 bytes, followed by the data as given. Its length is not compared with width
    // and height.
    Bytes file = {'B', 'G', 'R', 'A'};
    Put32(file, depth);
    Put32(file, width);
    Put32(file, height);
    Append(file, data);
    return file;
}

// ---- TIFF (little-endian, uncompressed) -----------------------------------------------------------

struct TIFF_SPEC
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Samples = 3;
    uint16_t Bits = 8;
    uint16_t Photometric = 2; // RGB
    uint16_t Planar = 1;
    int64_t RowsPerStrip = -1; // -1: no tag
    uint16_t ExtraSample = 0;  // 0 none, 1 associated, 2 unassociated alpha (the last sample)
    Bytes Data;                // rows (or planes of rows) in order
};

// Lays out the whole file before writing a byte, because the directory comes first and has to hold
// the offsets of values and strips behind it. Data must already be in strip order: row after row,
// or one whole plane after another.
inline Bytes MakeTiff(const TIFF_SPEC& spec)
{
    // The division rounds down, so a row has to fill whole bytes. Five RGB pixels of 8 bits give
    // 15; with separate planes the same row is 5 bytes in each.
    const uint32_t rowBytes =
        spec.Width * (spec.Planar == 1 ? spec.Samples : 1) * spec.Bits / 8; // one plane's row when separate
    // A RowsPerStrip of 0, or one not below the height, still goes into the tag as given, while
    // the layout uses a single strip. Height must be above 0, since the next line would otherwise
    // divide by 0.
    const uint32_t rps = spec.RowsPerStrip > 0 && spec.RowsPerStrip < spec.Height
                             ? static_cast<uint32_t>(spec.RowsPerStrip)
                             : spec.Height;
    // Rounded up, so 7 rows in strips of 2 give 4 strips.
    const uint32_t stripsPerPlane = (spec.Height + rps - 1) / rps;
    const uint32_t planes = spec.Planar == 1 ? 1 : spec.Samples;
    const uint32_t strips = stripsPerPlane * planes;

    struct ENTRY
    {
        uint16_t Tag, Type;
        std::vector<uint32_t> Values;
    };
    // TIFF wants the tags in ascending order, so a new tag belongs at its place in this sequence
    // and not at the end.
    std::vector<ENTRY> entries;
    entries.push_back({256, 4, {spec.Width}});
    entries.push_back({257, 4, {spec.Height}});
    entries.push_back({258, 3, std::vector<uint32_t>(spec.Samples, spec.Bits)});
    entries.push_back({259, 3, {1}});
    entries.push_back({262, 3, {spec.Photometric}});
    // Placeholders for now: the number of values is enough to work out the layout, and the real
    // offsets and counts replace them once the position of the pixel data is known.
    std::vector<uint32_t> offsets(strips), counts(strips);
    entries.push_back({273, 4, offsets});
    entries.push_back({277, 3, {spec.Samples}});
    if (spec.RowsPerStrip >= 0)
        entries.push_back({278, 4, {static_cast<uint32_t>(spec.RowsPerStrip)}});
    entries.push_back({279, 4, counts});
    entries.push_back({284, 3, {spec.Planar}});
    if (spec.ExtraSample)
        entries.push_back({338, 3, {spec.ExtraSample}});

    // Layout: header, IFD, out-of-line values, pixel data.
    const uint32_t ifdSize = static_cast<uint32_t>(2 + entries.size() * 12 + 4);
    uint32_t extra = 8 + ifdSize;
    std::vector<uint32_t> extraOffsets;
    for (const ENTRY& e : entries)
    {
        const uint32_t bytes = static_cast<uint32_t>(e.Values.size()) * (e.Type == 3 ? 2 : 4);
        // Values of up to four bytes sit in the entry itself, marked by 0 here. No real offset can
        // be 0, as this area starts behind the header and directory. Three 16-bit samples take 6
        // bytes and go outside.
        extraOffsets.push_back(bytes > 4 ? extra : 0);
        if (bytes > 4)
            extra += bytes;
    }
    uint32_t data = extra;
    for (uint32_t p = 0; p < planes; p++)
        for (uint32_t s = 0; s < stripsPerPlane; s++)
        {
            // The last strip of a plane holds what is left: with 7 rows and 2 a strip, strip 3 has
            // 7 - 6 = 1 row.
            const uint32_t rows = spec.Height - s * rps < rps ? spec.Height - s * rps : rps;
            offsets[p * stripsPerPlane + s] = data;
            counts[p * stripsPerPlane + s] = rows * rowBytes;
            data += rows * rowBytes;
        }
    for (ENTRY& e : entries)
    {
        if (e.Tag == 273)
            e.Values = offsets;
        if (e.Tag == 279)
            e.Values = counts;
    }
    Bytes file = {'I', 'I', 42, 0};
    Put32(file, 8);
    Put16(file, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); i++)
    {
        const ENTRY& e = entries[i];
        Put16(file, e.Tag);
        Put16(file, e.Type);
        Put32(file, static_cast<uint32_t>(e.Values.size()));
        if (extraOffsets[i])
        {
            Put32(file, extraOffsets[i]);
            continue;
        }
        // Short values are left-aligned in the four-byte field, so a 16-bit 3 is stored as 03 00
        // 00 00.
        Bytes inline4;
        for (uint32_t v : e.Values)
            e.Type == 3 ? Put16(inline4, v) : Put32(inline4, v);
        inline4.resize(4, 0);
        Append(file, inline4);
    }
    Put32(file, 0);
    // Must follow the same order and sizes as the loop that assigned extraOffsets, or the entries
    // point to the wrong values.
    for (size_t i = 0; i < entries.size(); i++)
        if (extraOffsets[i])
            for (uint32_t v : entries[i].Values)
                entries[i].Type == 3 ? Put16(file, v) : Put32(file, v);
    Append(file, spec.Data);
    return file;
}

// ---- PNG (libpng) ---------------------------------------------------------------------------------

struct PNG_SPEC
{
    int Width = 0;
    int Height = 0;
    int Depth = 8;
    int ColorType = PNG_COLOR_TYPE_RGB;
    bool Interlaced = false;
    std::vector<png_color> Palette;
    Bytes TrnsAlpha; // palette images
    bool TrnsColor = false;
    png_color_16 Trns{}; // grey or RGB images
    Bytes Rows;          // packed rows, big-endian samples, no filter byte
};

// Write callback for libpng, which passes the finished file piece by piece. The I/O pointer is the
// Bytes object that MakePng registers with png_set_write_fn.
inline void PngWriteToBytes(png_structp png, png_bytep data, size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A null flush function would make libpng fall back to its default, which treats the I/O pointer
// as a FILE.
inline void PngFlushNothing(png_structp) {}

inline Bytes MakePng(const PNG_SPEC& spec)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Errors inside libpng jump back to this point. The fixture is then reported as failed and an
    // empty file is returned.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, PngWriteToBytes, PngFlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.Width), static_cast<png_uint_32>(spec.Height),
                 spec.Depth, spec.ColorType, spec.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes these chunks ahead
    // of the image data.
    if (!spec.Palette.empty())
        png_set_PLTE(png, info, spec.Palette.data(), static_cast<int>(spec.Palette.size()));
    if (!spec.TrnsAlpha.empty())
        png_set_tRNS(png, info, spec.TrnsAlpha.data(), static_cast<int>(spec.TrnsAlpha.size()), nullptr);
    if (spec.TrnsColor)
        png_set_tRNS(png, info, nullptr, 0, &spec.Trns);
    png_write_info(png, info);
    // libpng works out the packed row length, 5 bytes for nine 4-bit pixels. Rows must hold Height
    // times that many bytes, as the pointers below are set without a check.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(static_cast<size_t>(spec.Height));
    // libpng takes pointers to writable rows, and the spec is const.
    Bytes copy = spec.Rows;
    for (int y = 0; y < spec.Height; y++)
        rows[static_cast<size_t>(y)] = copy.data() + static_cast<size_t>(y) * rowBytes;
    // Takes all rows at once and runs the Adam7 passes itself, so interlaced fixtures need no loop
    // of their own.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- JPEG (libjpeg) -------------------------------------------------------------------------------

inline Bytes MakeJpeg(int width, int height, int components, J_COLOR_SPACE space, const Bytes& pixels,
                      bool progressive = false, int quality = 100)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The standard handler ends the process on a fatal error, so arguments that libjpeg rejects
    // stop the whole test program and not just one test.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as the file grows; pointer and size are
    // final after jpeg_finish_compress, and freeing the buffer is left to the caller.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    // The defaults depend on the input colour space, which is why it is set first. Colour space,
    // quality and progression come afterwards because this call would overwrite them.
    jpeg_set_defaults(&info);
    if (space == JCS_CMYK)
        jpeg_set_colorspace(&info, JCS_CMYK); // with the Adobe marker
    jpeg_set_quality(&info, quality, TRUE);
    // The scan script depends on the components of the file, so it is made after the colour space
    // is settled.
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // next_scanline is advanced by libjpeg and selects the row. Pixels must be packed without
        // padding, width * components bytes a row. The cast is needed because the row type is not
        // const.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() +
                                            static_cast<size_t>(info.next_scanline) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

} // namespace imagefiles

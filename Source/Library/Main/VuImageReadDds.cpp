// VuImageReadDds.cpp - the DDS reader: DXT1-DXT5 blocks, RGB mask formats and the numeric
// Direct3D formats, with mip chains and cube maps.
//
// The data stay in file order: each face followed by its own mip chain, every level's sides
// halved from the true size down to 1 and DXT levels counted in whole 4 x 4 blocks. The sizes come
// from RawImageFormatDataSize, the same rule every other user of the image applies. The header
// size, mip count, bit count, masks and pitch of the file are all checked before use.

#include "VuBytes.h"
#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <bit>

namespace
{
constexpr char16_t READER[] = u"ReadDdsImage";
constexpr uint32_t HEADER_BYTES = 124;

constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
// Two bits in one value, compared for equality where it is used, so a file must set both to have
// its mip count read.
constexpr uint32_t DDSCAPS_COMPLEX_MIPMAP = 0x400008;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_ALL_FACES = 0xFC00;

// The first character goes into the lowest byte, matching LoadLe32 on the file: "DXT1" becomes
// 0x31545844. The array length of 5 counts the terminator, so only literals of four characters
// compile.
constexpr uint32_t FourCc(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The numeric Direct3D format codes a FourCC field may hold.
struct CODE_FORMAT
{
    uint32_t Code;
    int Bits;
    uint32_t Red, Green, Blue, Alpha;
    int Channels, ChannelBits, IsFloat;
};
// Rows come in two shapes: a bit count with masks, or zeros there and a channel description
// instead. The row for 113, for example, says 4 channels of 16 bits in floating point, 8 bytes per
// pixel. MakeFormatFromMasks receives both parts.
constexpr CODE_FORMAT CODE_FORMATS[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {23, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {34, 0, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {36, 0, 0, 0, 0, 0, 4, 16, 0},
    {81, 0, 0, 0, 0, 0, 1, 16, 0},
    {111, 0, 0, 0, 0, 0, 1, 16, 1},
    {112, 0, 0, 0, 0, 0, 2, 16, 1},
    {113, 0, 0, 0, 0, 0, 4, 16, 1},
    {114, 0, 0, 0, 0, 0, 1, 32, 1},
    {115, 0, 0, 0, 0, 0, 2, 32, 1},
    {116, 0, 0, 0, 0, 0, 4, 32, 1},
};

// The header fields the reader uses, still unchecked as they come from the file. Sides are widened
// to 64 bits so that products of them can be tested before narrowing.
struct DDS_HEADER
{
    uint32_t Flags;
    int64_t Height;
    int64_t Width;
    uint32_t Pitch;
    uint32_t MipCount;
    uint32_t FormatFlags;
    uint32_t FourCC;
    uint32_t BitCount;
    uint32_t Masks[4];
    uint32_t Caps;
    uint32_t Caps2;
};

// h points at the size field, just after the magic, so each offset is 4 less than its position in
// the file. Height is stored before width.
void ParseHeader(const uint8_t* h, DDS_HEADER* header)
{
    header->Flags = LoadLe32(h + 4);
    header->Height = LoadLe32(h + 8);
    header->Width = LoadLe32(h + 12);
    header->Pitch = LoadLe32(h + 16);
    header->MipCount = LoadLe32(h + 24);
    header->FormatFlags = LoadLe32(h + 76);
    header->FourCC = LoadLe32(h + 80);
    header->BitCount = LoadLe32(h + 84);
    for (int i = 0; i < 4; i++)
        header->Masks[i] = LoadLe32(h + 88 + 4 * i);
    header->Caps = LoadLe32(h + 104);
    header->Caps2 = LoadLe32(h + 108);
}

// The pixel format. -1 (logged) when the file's format is unknown or its masks are unusable.
int DescribeFormat(const DDS_HEADER& header, PIXEL_FORMAT* format)
{
    *format = PIXEL_FORMAT{};
    // The numeric codes are looked up only when the FourCC flag stands alone. A DXT name matches
    // none of them, as its four letters make a far larger number, and goes on to the next test.
    if (header.FormatFlags == DDPF_FOURCC)
    {
        for (const CODE_FORMAT& entry : CODE_FORMATS)
        {
            if (entry.Code == header.FourCC)
                return MakeFormatFromMasks(format, entry.Bits, entry.Red, entry.Green, entry.Blue,
                                           entry.Alpha, entry.Channels, entry.ChannelBits, entry.IsFloat);
        }
    }
    if (header.FormatFlags & DDPF_FOURCC)
    {
        static constexpr uint32_t DXT[] = {FourCc("DXT1"), FourCc("DXT2"), FourCc("DXT3"), FourCc("DXT4"),
                                           FourCc("DXT5")};
        // The position in the list gives the compression value, so the list order must match
        // consecutive PIXEL_COMPRESSION values starting at DXT1.
        for (int i = 0; i < 5; i++)
        {
            if (header.FourCC != DXT[i])
                continue;
            MakeFormatArgb8888(format);
            format->compression = static_cast<uint8_t>(PIXEL_COMPRESSION_DXT1 + i);
            // These are the stored bits per pixel: a 4 x 4 block has 16 pixels, so 4 bits make the
            // 8-byte blocks of DXT1 and 8 bits the 16-byte blocks of the others.
            format->color_bits = i == 0 ? 4 : 8;
            return 0;
        }
        // An unknown FourCC is fatal only without the RGB flag; with it, the masks below describe
        // the format.
        if ((header.FormatFlags & DDPF_RGB) == 0)
            return LogWriteFormat(u"対応していないＤＤＳの形式です( FourCC %08X ) in %s\n", header.FourCC,
                                  READER);
    }
    if ((header.FormatFlags & DDPF_RGB) == 0)
        return LogWriteFormat(u"対応していないＤＤＳの形式です( フラグ %08X ) in %s\n", header.FormatFlags,
                              READER);
    const int bits = static_cast<int>(header.BitCount);
    // The alpha mask counts only when the file flags alpha pixels; otherwise whatever stands in
    // that field is ignored.
    const uint32_t alpha = (header.FormatFlags & DDPF_ALPHAPIXELS) ? header.Masks[3] : 0;
    const uint32_t* m = header.Masks;
    // A bit count too large for an int turns into a value outside the four allowed ones and fails
    // here. For 8-bit pixels the masks must also stay within the low byte.
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || (m[0] | m[1] | m[2]) == 0 ||
        CheckFormatMasks(bits, m[0], m[1], m[2], alpha) != 0 ||
        (bits == 8 && ((m[0] | m[1] | m[2] | alpha) >> 8)))
        return LogWriteFormat(
            u"ＤＤＳのビット数かカラーマスクが不正です( %d ビット %08X %08X %08X %08X ) in %s\n", bits, m[0],
            m[1], m[2], alpha, READER);
    return MakeFormatFromMasks(format, bits, m[0], m[1], m[2], alpha, 0, 0, 0);
}

// Levels of a full chain for the largest side.
int FullChainLength(int64_t width, int64_t height)
{
    const uint64_t side = static_cast<uint64_t>(width > height ? width : height);
    // The bit width of the larger side is the number of halvings down to 1, counting the first
    // level: 256 gives 9, and so does 300 (300, 150, 75, 37, 18, 9, 4, 2, 1).
    return static_cast<int>(std::bit_width(side));
}
} // namespace

// The format, sides, mip count, faces and pitch are settled in that order, because the total data
// size is computed from all of them. A return of 1 means the stream is not a DDS; the image is
// written only on success.
int ReadDdsImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    uint8_t magic[4];
    if (ImageStreamRead(stream, magic, 4) != 0 || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S')
        return 1;
    uint8_t h[HEADER_BYTES];
    if (ImageStreamRead(stream, h, 4) != 0)
        return ImageReadError(READER, u"ＤＤＳのヘッダが途中で終わっています");
    // The size field is tested alone first, so the fixed-size read that follows matches the layout
    // ParseHeader expects.
    if (LoadLe32(h) != HEADER_BYTES)
        return LogWriteFormat(u"ＤＤＳのヘッダサイズが不正です( %u ) in %s\n", LoadLe32(h), READER);
    if (ImageStreamRead(stream, h + 4, HEADER_BYTES - 4) != 0)
        return ImageReadError(READER, u"ＤＤＳのヘッダが途中で終わっています");
    DDS_HEADER header;
    ParseHeader(h, &header);

    RAW_IMAGE result{};
    if (DescribeFormat(header, &result.format) != 0)
        return -1;
    // The sides are full unsigned 32-bit values from the file and must pass here before the casts
    // below. The chain length also relies on them being checked.
    if (CheckedImageSize(READER, header.Width, header.Height, 1, 1) < 0)
        return -1;
    result.width = static_cast<int32_t>(header.Width);
    result.height = static_cast<int32_t>(header.Height);

    if ((header.Flags & DDSD_MIPMAPCOUNT) && (header.Caps & DDSCAPS_COMPLEX_MIPMAP) == DDSCAPS_COMPLEX_MIPMAP)
    {
        // A count beyond the full chain describes levels that cannot exist.
        const int full = FullChainLength(header.Width, header.Height);
        // The comparison is unsigned and comes before the cast, so a huge count cannot turn
        // negative. A 256 x 256 image claiming 20 levels gets 9.
        result.mip_count =
            header.MipCount > static_cast<uint32_t>(full) ? full : static_cast<int>(header.MipCount);
    }
    // All six face bits are required; with any of them missing cube_faces stays 0.
    if ((header.Caps2 & DDSCAPS2_CUBEMAP) && (header.Caps2 & DDSCAPS2_ALL_FACES) == DDSCAPS2_ALL_FACES)
        result.cube_faces = 6;

    const bool blocks = result.format.compression != PIXEL_COMPRESSION_NONE;
    if (!blocks)
    {
        // Rows are stored tight; a header pitch is taken only when it describes these rows (as
        // they are, or padded to 4 bytes for a single-level image).
        const int64_t row = header.Width * result.format.bytes_per_pixel;
        int64_t pitch = row;
        const bool single = result.mip_count <= 1 && result.cube_faces == 0;
        // With 5 pixels of 3 bytes the tight row is 15 and the padded one 16, so a header pitch of
        // 16 is used and any other value falls back to 15. Mip chains and cube maps keep tight
        // rows. Block formats skip this and leave pitch at 0.
        if ((header.Flags & DDSD_PITCH) && single &&
            header.Pitch == ImageAlignedPitch(header.Width, result.format.bytes_per_pixel))
            pitch = header.Pitch;
        if (CheckedImageSize(READER, header.Width, header.Height, pitch, 1) < 0)
            return -1;
        result.pitch = static_cast<int32_t>(pitch);
    }
    int64_t total = CheckedDataSize(READER, header.Width, header.Height, RawImageDataSize(&result));
    if (total < 0)
        return -1;
    // The mip count reported here is the one from the header. A full load of a truncated file may
    // report fewer levels, since the file length is only examined below.
    if (header_only)
    {
        *image = result;
        return 0;
    }

    const int64_t fileSize = ImageStreamSize(stream);
    const int64_t available = fileSize - 4 - HEADER_BYTES;
    if (fileSize < 0 || available <= 0)
        return ImageReadError(READER, u"ＤＤＳのデータがありません");
    if (total > available)
    {
        // A plain mip chain that stops early keeps the levels that are whole.
        if (blocks || result.cube_faces != 0 || result.mip_count <= 1)
            return LogWriteFormat(u"ＤＤＳのデータが足りません( %lld バイト必要 ) in %s\n",
                                  static_cast<long long>(total), READER);
        int levels = 0;
        int64_t sum = 0;
        // Whole levels are added while they fit. A 4 x 4 image of 32 bits has levels of 64, 16 and
        // 4 bytes; with 82 bytes available the first two fit, so 2 levels and 80 bytes are kept.
        while (levels < result.mip_count)
        {
            int64_t level =
                RawImageLevelSize(&result.format, result.width, result.height, result.pitch, levels);
            if (level < 0 || sum + level > available)
                break;
            sum += level;
            levels++;
        }
        if (levels == 0)
            return ImageReadError(READER, u"ＤＤＳのデータが足りません");
        // The count and the total are cut together, so the buffer holds exactly the levels the
        // image claims.
        result.mip_count = levels;
        total = sum;
    }
    TaggedBuffer<uint8_t> pixels(static_cast<size_t>(total), __FILE__, __LINE__);
    if (!pixels)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    if (ImageStreamRead(stream, pixels.Get(), static_cast<size_t>(total)) != 0)
        return ImageReadError(READER, u"ＤＤＳのデータが読めません");
    // The buffer is handed to the image only after the last step that can fail.
    result.pixels = pixels.Release();
    *image = result;
    return 0;
}

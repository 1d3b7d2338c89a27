// VuMemImg.cpp - software images: creation, sub-images, release, plain fills, the shared pixel
// formats and the software render state.

#include "VuMemImgInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace
{
// Creates, shares, fills and releases software images and keeps the render state used for drawing.
// The pixel memory belongs to a counted MEMIMG_BASE, while a MEMIMG is a view into it with its own
// size and start address: MemImgCreate makes the base, MemImgSubImage adds views, and the last
// MemImgRelease frees it. Pixel formats come from one shared table that is built on first use and
// never freed. The blend, clip, brightness and ramp setters only store into g_MemImg, and
// MemImgInitTables puts these values back to their defaults.
constexpr MEMIMG_STATE InitialState()
{
    MEMIMG_STATE state{};
    state.BlendMode = MEMIMG_BLEND_NONE;
    state.BlendParam = 255;
    state.Clip = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    state.Bright = 0xFFFFFF;
    // The identity ramp: each value maps to itself.
    for (int v = 0; v < 256; ++v)
        state.Ramp[v] = static_cast<uint8_t>(v);
    state.DefaultKind = MEMIMG_KIND_565;
    return state;
}
} // namespace

// The initial value is a constant expression, so the state is valid before any constructor of
// another file runs.
MEMIMG_STATE g_MemImg = InitialState();

namespace
{
// A cache line: rows of the usual pitches start on one, so the pixel loops' vector stores do not
// straddle two lines.
constexpr size_t kPixelAlignment = 64;

// [kind][0 plain, 1 alpha, 2 palette]
PIXEL_FORMAT g_Formats[MEMIMG_KIND_COUNT][3];
// Images may be created on several threads; the flag makes one of them build the table while the
// others wait for it.
std::once_flag g_FormatsOnce;

void SingleChannelFormat(PIXEL_FORMAT* format, int bits)
{
    *format = PIXEL_FORMAT{};
    const uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
    format->bytes_per_pixel = static_cast<uint8_t>(bits / 8);
    format->color_bits = static_cast<uint8_t>(bits);
    format->red_width = static_cast<uint8_t>(bits);
    format->red_mask = mask;
    if (bits == 16)
    {
        // The 16-bit plane names all four channels at once.
        format->green_width = format->blue_width = format->alpha_width = 16;
        format->green_mask = format->blue_mask = format->alpha_mask = mask;
    }
}

void BuildFormats()
{
    // Combinations without a format, such as an 8-bit plane with alpha, stay zero; MemImgFormat
    // does not hand them out.
    std::memset(g_Formats, 0, sizeof(g_Formats));
    MakeFormatFromMasks(&g_Formats[MEMIMG_KIND_565][0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    // With alpha a 565 pixel grows to 32 bits: the colour stays in the low 16 and alpha takes bits
    // 16 to 23.
    MakeFormatFromMasks(&g_Formats[MEMIMG_KIND_565][1], 32, 0xF800, 0x07E0, 0x001F, 0x00FF0000, 0, 0, 0);
    MakeFormatPalette8(&g_Formats[MEMIMG_KIND_565][2]);
    MakeFormatXrgb8888(&g_Formats[MEMIMG_KIND_32][0]);
    MakeFormatArgb8888(&g_Formats[MEMIMG_KIND_32][1]);
    MakeFormatPalette8(&g_Formats[MEMIMG_KIND_32][2]);
    SingleChannelFormat(&g_Formats[MEMIMG_KIND_8][0], 8);
    SingleChannelFormat(&g_Formats[MEMIMG_KIND_16][0], 16);
}

// Must agree with the formats of BuildFormats, since buffer sizes, sub-image offsets and the
// choice of fill width come from here. A palette wins over alpha.
int BytesPerPixel(int kind, int is_palette, int has_alpha)
{
    if (is_palette)
        return 1;
    switch (kind)
    {
        case MEMIMG_KIND_565:
            return has_alpha ? 4 : 2;
        case MEMIMG_KIND_32:
            return 4;
        case MEMIMG_KIND_8:
            return 1;
        default:
            return 2;
    }
}

// Gives the shift that replaces a multiplication by the pitch: 1,024 gives 10. A pitch that is not
// a power of two, such as 1,920, gives -1.
int PitchShift(int pitch)
{
    if (pitch <= 0 || (pitch & (pitch - 1)) != 0)
        return -1;
    int shift = 0;
    while ((1 << shift) != pitch)
        ++shift;
    return shift;
}

// Also cleans up after a creation that failed half way: the base was allocated zeroed, so the
// parts not reached are null. A buffer supplied by the caller stays the caller's.
void FreeBase(MEMIMG_BASE* base)
{
    if (!base->user_buffer)
        FreeTagged(base->pixel_buffer);
    FreeTagged(base->premul_buffer);
    FreeTagged(base->run_table);
    FreeTagged(base->run_pixels);
    FreeTagged(base->run_rows);
    FreeTagged(base->palette);
    FreeTagged(base);
}

// Fills are mostly whole screens: rows go out in 16-byte stores of the repeated value (the
// compiler does not widen a fill of 2- and 4-byte values by itself at this optimisation level).
// The last store may overlap the one before; both hold the same pattern there because every
// offset is a whole number of pixels.
template <typename T> void FillRow(T* row, size_t count, T value)
{
    typedef uint32_t WIDE __attribute__((vector_size(16)));
    const size_t bytes = count * sizeof(T);
    if (bytes < sizeof(WIDE))
    {
        std::fill(row, row + count, value);
        return;
    }
    // Repeats the pixel until it fills 32 bits: 0x1234 becomes 0x12341234 and the byte 0xAB
    // becomes 0xABABABAB.
    const uint32_t word = sizeof(T) == 4 ? value : sizeof(T) == 2 ? value * 0x10001u : value * 0x1010101u;
    const WIDE wide = {word, word, word, word};
    uint8_t* out = reinterpret_cast<uint8_t*>(row);
    size_t done = 0;
    for (; done + 4 * sizeof(WIDE) <= bytes; done += 4 * sizeof(WIDE))
        for (size_t i = 0; i < 4; ++i)
            std::memcpy(out + done + i * sizeof(WIDE), &wide, sizeof(WIDE));
    for (; done + sizeof(WIDE) <= bytes; done += sizeof(WIDE))
        std::memcpy(out + done, &wide, sizeof(WIDE));
    // Seven 4-byte pixels are 28 bytes: one store covers bytes 0 to 15, and this one covers 12 to
    // 27. Rows under 16 bytes have left above, so it cannot start before the row.
    if (done < bytes)
        std::memcpy(out + bytes - sizeof(WIDE), &wide, sizeof(WIDE));
}

// The rectangle must already be clipped to the image and not be empty, as nothing is checked here.
template <typename T> void FillRows(MEMIMG* image, const MEMIMG_RECT& r, T value)
{
    for (int y = r.Top; y < r.Bottom; ++y)
        FillRow(reinterpret_cast<T*>(MemImgRow(image, y)) + r.Left, static_cast<size_t>(r.Right - r.Left),
                value);
}
} // namespace

// The result points into the shared table: callers must not free it, and it stays valid for the
// life of the program. Null means an unknown kind.
const PIXEL_FORMAT* MemImgFormat(int pixel_kind, int is_palette, int has_alpha)
{
    if (pixel_kind < 0 || pixel_kind >= MEMIMG_KIND_COUNT)
        return nullptr;
    std::call_once(g_FormatsOnce, BuildFormats);
    if (pixel_kind >= MEMIMG_KIND_8)
        return &g_Formats[pixel_kind][0];
    return &g_Formats[pixel_kind][is_palette ? 2 : has_alpha ? 1 : 0];
}

int MemImgCreate(MEMIMG* image, int width, int height, int pitch, uint32_t color_key, int pixel_kind,
                 int is_palette, int has_alpha, int with_work_buffers, void* user_buffer)
{
    // The magic value is read before anything is written, so a new MEMIMG must be cleared first. A
    // live image is refused, which keeps its base from being lost.
    if (image == nullptr || image->magic == MEMIMG_MAGIC)
        return -1;
    if (pixel_kind < 0 || pixel_kind >= MEMIMG_KIND_COUNT || width <= 0 || height <= 0)
        return -1;
    // Single-channel planes have neither palette nor alpha, so the flags are dropped rather than
    // refused.
    if (pixel_kind >= MEMIMG_KIND_8)
        is_palette = has_alpha = 0;
    is_palette = is_palette ? 1 : 0;
    has_alpha = is_palette ? 0 : has_alpha ? 1 : 0;
    const int bytes = BytesPerPixel(pixel_kind, is_palette, has_alpha);
    const int64_t rowBytes = int64_t{width} * bytes;
    int64_t rowPitch = pitch;
    // A pitch of -1 asks for the smallest multiple of 16 that holds the row: 101 pixels of 4 bytes
    // are 404 bytes and get a pitch of 416.
    if (pitch == -1)
        rowPitch = (rowBytes + 15) / 16 * 16;
    if (rowPitch < rowBytes || rowPitch > INT_MAX)
        return -1;
    // Computed in 64 bits, where the product of two int-sized values cannot overflow before the
    // limit is tested.
    const int64_t bufferSize = rowPitch * height;
    if (bufferSize > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        return LogWriteFormat(u"MEMIMG が大きすぎます %d x %d\n", width, height);

    MEMIMG_BASE* base = static_cast<MEMIMG_BASE*>(VU_CALLOC(sizeof(MEMIMG_BASE)));
    if (base == nullptr)
        return -1;
    base->ref_count = 1;
    base->width = width;
    base->height = height;
    base->pitch = static_cast<int32_t>(rowPitch);
    base->pitch_shift = PitchShift(base->pitch);
    base->format = MemImgFormat(pixel_kind, is_palette, has_alpha);
    base->color_key = color_key;
    base->pixel_kind = pixel_kind;
    base->is_palette = is_palette;
    base->has_alpha = has_alpha;
    // Failures are collected so that one exit below frees whatever was allocated.
    bool failed = false;
    if (is_palette)
    {
        base->palette = static_cast<uint32_t*>(VU_CALLOC(2 * MEMIMG_PALETTE_ENTRIES * sizeof(uint32_t)));
        failed |= base->palette == nullptr;
    }
    if (user_buffer != nullptr)
    {
        // The caller's buffer must hold the pitch times the height in bytes and outlive every view
        // of the image.
        base->pixel_buffer = static_cast<uint8_t*>(user_buffer);
        base->user_buffer = 1;
    }
    else
    {
        base->pixel_buffer = static_cast<uint8_t*>(
            AllocTaggedAligned(static_cast<size_t>(bufferSize), kPixelAlignment, __FILE__, __LINE__));
        failed |= base->pixel_buffer == nullptr;
    }
    if (with_work_buffers && has_alpha)
    {
        // Same size and pitch as the pixels, so one byte offset finds a pixel in both planes.
        base->premul_buffer = static_cast<uint8_t*>(
            AllocTaggedAligned(static_cast<size_t>(bufferSize), kPixelAlignment, __FILE__, __LINE__));
        failed |= base->premul_buffer == nullptr;
    }
    if (with_work_buffers && pixel_kind <= MEMIMG_KIND_32)
    {
        base->run_table =
            static_cast<uint8_t*>(VU_ALLOC((static_cast<size_t>(width) + 5) * static_cast<size_t>(height)));
        failed |= base->run_table == nullptr;
    }
    if (failed)
    {
        FreeBase(base);
        return -1;
    }
    // The MEMIMG is written only once everything has succeeded; after a failure it is as the
    // caller passed it.
    image->magic = MEMIMG_MAGIC;
    image->width = width;
    image->height = height;
    image->pixels = base->pixel_buffer;
    image->premul_pixels = base->premul_buffer;
    image->base = base;
    return 0;
}

// Unlike MemImgCreate this clears the struct itself, so it may be uninitialised but must not hold
// a live image.
int MemImgCreateScreen(MEMIMG* image, int width, int height, int pixel_kind)
{
    if (image == nullptr)
        return -1;
    *image = MEMIMG{};
    if (pixel_kind == -1)
        pixel_kind = g_MemImg.DefaultKind;
    return MemImgCreate(image, width, height, -1, 0, pixel_kind, 0, 0, 0, nullptr);
}

int MemImgSubImage(MEMIMG* view, const MEMIMG* parent, int x, int y, int w, int h)
{
    if (view == nullptr || view->magic == MEMIMG_MAGIC || !MemImgIsValid(parent))
        return -1;
    // The sums are made in 64 bits so that a large x or y cannot wrap round and pass. A view must
    // lie wholly inside its parent; it is not clipped.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t{x} + w > parent->width ||
        int64_t{y} + h > parent->height)
        return -1;
    MEMIMG_BASE* base = parent->base;
    // Relative to the parent's own start, so a view of a view works. With a pitch of 1,024 and
    // 4-byte pixels, (10, 2) lies at 2 x 1,024 + 10 x 4 = 2,088 bytes.
    const intptr_t offset =
        static_cast<intptr_t>(y) * base->pitch + static_cast<intptr_t>(x) * MemImgBytesPerPixel(parent);
    // The view holds its own reference, so the parent may be released first.
    base->ref_count++;
    view->magic = MEMIMG_MAGIC;
    view->width = w;
    view->height = h;
    view->pixels = parent->pixels + offset;
    view->premul_pixels = parent->premul_pixels != nullptr ? parent->premul_pixels + offset : nullptr;
    view->base = base;
    return 0;
}

// Clearing the struct removes the magic value, so a second release does nothing and the struct can
// be used for a new image.
int MemImgRelease(MEMIMG* image)
{
    if (image == nullptr || image->magic != MEMIMG_MAGIC)
        return 0;
    MEMIMG_BASE* base = image->base;
    if (base != nullptr && --base->ref_count <= 0)
        FreeBase(base);
    *image = MEMIMG{};
    return 0;
}

int MemImgIsValid(const MEMIMG* image)
{
    return image != nullptr && image->magic == MEMIMG_MAGIC && image->base != nullptr ? 1 : 0;
}

int MemImgBytesPerPixel(const MEMIMG* image)
{
    if (!MemImgIsValid(image))
        return -1;
    const MEMIMG_BASE* base = image->base;
    return BytesPerPixel(base->pixel_kind, base->is_palette, base->has_alpha);
}

// The value must already be in the image's pixel format; the upper bits that do not fit are
// dropped. The fill is limited to the image but ignores the clip area and the blend mode of the
// render state.
int MemImgFillRect(MEMIMG* image, const MEMIMG_RECT* rect, uint32_t value)
{
    if (!MemImgIsValid(image))
        return -1;
    MEMIMG_RECT r = {0, 0, image->width, image->height};
    if (rect != nullptr)
    {
        r.Left = std::max(rect->Left, 0);
        r.Top = std::max(rect->Top, 0);
        r.Right = std::min(rect->Right, image->width);
        r.Bottom = std::min(rect->Bottom, image->height);
    }
    // An empty or fully outside rectangle counts as success, and the image is not marked as
    // touched.
    if (r.Left >= r.Right || r.Top >= r.Bottom)
        return 0;
    switch (MemImgBytesPerPixel(image))
    {
        case 1:
            FillRows<uint8_t>(image, r, static_cast<uint8_t>(value));
            break;
        case 2:
            FillRows<uint16_t>(image, r, static_cast<uint16_t>(value));
            break;
        default:
            FillRows<uint32_t>(image, r, value);
            break;
    }
    MemImgTouch(image);
    return 0;
}

// ==== Render state ==============================================================================
int MemImgSetBlendMode(int mode, int parameter)
{
    g_MemImg.BlendMode = mode;
    g_MemImg.BlendParam = std::clamp(parameter, 0, 255);
    return 0;
}

int MemImgSetClipArea(const MEMIMG_RECT* rect)
{
    // Null lifts the limit by opening the area to the whole int range.
    if (rect == nullptr)
        g_MemImg.Clip = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    else
        g_MemImg.Clip = *rect;
    return 0;
}

int MemImgSetBright(uint32_t rgb)
{
    g_MemImg.Bright = rgb & 0xFFFFFF;
    return 0;
}

int MemImgSetBlendRamp(int border, int range)
{
    border = std::clamp(border, 0, 255);
    range = std::clamp(range, 0, 255);
    // One more than the range, so the divisions below never divide by zero.
    const int r = range + 1;
    const int a = border * (65536 / r + 256) / 256;
    // A straight slope clamped to a byte. Border 128 and range 63 give r = 64 and a = 640, so 96
    // maps to 0, 128 to 128 and 160 upwards to 255. Border 128 with range 255 gives the identity
    // ramp.
    for (int v = 0; v < 256; ++v)
        g_MemImg.Ramp[v] = static_cast<uint8_t>(std::clamp(v * 256 / r - a + 256, 0, 255));
    return 0;
}

int MemImgSetDefaultKind(int kind)
{
    // Only the two colour kinds can be the default for screens.
    if (kind != MEMIMG_KIND_565 && kind != MEMIMG_KIND_32)
        return -1;
    g_MemImg.DefaultKind = kind;
    return 0;
}

int MemImgInitTables()
{
    MemImgFormat(MEMIMG_KIND_565, 0, 0);
    // Saved across the reset, so a kind chosen before start-up survives it.
    const int defaultKind = g_MemImg.DefaultKind;
    g_MemImg = InitialState();
    g_MemImg.DefaultKind = defaultKind;
    g_MemImg.TablesBuilt = 1;
    return 0;
}

int MemImgEndTables()
{
    // Only the flag is cleared. The formats stay, because the images that still exist point to
    // them.
    g_MemImg.TablesBuilt = 0;
    return 0;
}

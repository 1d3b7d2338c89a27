// PlatformGdiWindow.cpp - device contexts of windows and monitors, brushes, pens, regions and the
// stock objects, and what is drawn through them: SetDIBitsToDevice, StretchDIBits (nearest
// pixel; a negative extent mirrors), Rectangle, FillRect.
//
// A window's device context draws into the window's back store (its client area, 0x00RRGGBB);
// ReleaseDC and EndPaint put the back store on the SDL window when something was drawn. Every
// drawing call can be recorded (PlatformUserTest.h). DIB data is read within the rows its header
// declares and written only inside the back store; sizes are checked in 64 bits.

#include "PlatformDisplayInternal.h"
#include "PlatformGdiDesktop.h"
#include "PlatformGdiWindow.h"
#include "PlatformUserInternal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace
{
// Written as the first word of each device context and zeroed before the memory is freed. Live()
// holds device contexts and GDI objects together, so this word is what tells the two kinds apart.
constexpr uint32_t WINDOW_DC_MAGIC = 0x57444344; // "WDCD"
constexpr uint32_t OBJECT_MAGIC = 0x474F424A;    // "GOBJ"
// Limit for both the width and the height of a DIB. At 32 bits per pixel a full-size picture is
// 65536 * 4 * 65536 bytes, or 2^34, which is why row offsets are kept in int64_t.
constexpr int64_t MAX_DIB_DIMENSION = 1 << 16;
constexpr int DEFAULT_DPI = 96;

// The kind decides which call may end a device context: HookReleaseDc takes only DC_WINDOW and
// EndPaint only DC_PAINT, while PlatformGdiWindowDeleteDC accepts all three.
enum DC_KIND
{
    DC_WINDOW = 1, // GetDC / GetWindowDC
    DC_PAINT = 2,  // BeginPaint
    DC_MONITOR = 3 // CreateDCW
};

enum OBJECT_KIND
{
    OBJECT_BRUSH = 1,
    OBJECT_PEN = 2,
    OBJECT_REGION = 3,
    OBJECT_OTHER = 4 // stock fonts and palette: only there to be selected and deselected
};

// One layout serves brushes, pens, regions and the stock entries. Heap instances come from
// MakeObject and are listed in Live(); stock instances live in g_Stock and are recognised by their
// address.
struct GDI_OBJECT
{
    // Must stay the first member, as in WINDOW_DC: PlatformGdiWindowDeleteObject reads this word
    // through a WINDOW_DC pointer before it knows which of the two types it has.
    uint32_t Magic;
    int Kind;
    bool Null;   // NULL_BRUSH, NULL_PEN
    bool Stock;  // never deleted
    int DcColor; // 1 for DC_BRUSH / DC_PEN: the colour of the DC they are selected into
    COLORREF Color;
    // Filled in only by CreateRectRgn, with ordered corners; it stays all zero for the other
    // kinds.
    RECT Region;
};

// State behind an HDC handed out by this code; the handle is simply the address of this struct. It
// refers to its window by handle and looks it up again at each use, so a window that has gone away
// is noticed.
struct WINDOW_DC
{
    uint32_t Magic;
    int Kind;
    HWND Window;
    // Used only for DC_MONITOR. Window contexts store 0 here and MonitorOf works out their monitor
    // from the window's rectangle.
    int Monitor;
    // Neither Brush nor Pen is owned. MakeDc starts them at stock entries, and
    // PlatformGdiWindowDeleteObject refuses to free an object that one of these still points to.
    GDI_OBJECT* Brush;
    GDI_OBJECT* Pen;
    // Looked up when something is drawn, not when DC_BRUSH is selected, so a later SetDCBrushColor
    // affects a brush that is already selected.
    COLORREF DcBrushColor;
    COLORREF DcPenColor;
    // Set by the drawing calls and tested once, when the context ends, so several drawing calls on
    // one context cause a single present.
    bool Drew;
};

// Indexed directly by the platform's stock object numbers (WHITE_BRUSH is 0, DC_PEN is 19), so
// entries can't be reordered or removed. Slot 9 exists only to keep the later ones in position.
GDI_OBJECT g_Stock[] = {
    {OBJECT_MAGIC, OBJECT_BRUSH, false, true, 0, RGB(255, 255, 255), {}}, // WHITE_BRUSH
    {OBJECT_MAGIC, OBJECT_BRUSH, false, true, 0, RGB(192, 192, 192), {}}, // LTGRAY_BRUSH
    {OBJECT_MAGIC, OBJECT_BRUSH, false, true, 0, RGB(128, 128, 128), {}}, // GRAY_BRUSH
    {OBJECT_MAGIC, OBJECT_BRUSH, false, true, 0, RGB(64, 64, 64), {}},    // DKGRAY_BRUSH
    {OBJECT_MAGIC, OBJECT_BRUSH, false, true, 0, RGB(0, 0, 0), {}},       // BLACK_BRUSH
    {OBJECT_MAGIC, OBJECT_BRUSH, true, true, 0, 0, {}},                   // NULL_BRUSH
    {OBJECT_MAGIC, OBJECT_PEN, false, true, 0, RGB(255, 255, 255), {}},   // WHITE_PEN
    {OBJECT_MAGIC, OBJECT_PEN, false, true, 0, RGB(0, 0, 0), {}},         // BLACK_PEN
    {OBJECT_MAGIC, OBJECT_PEN, true, true, 0, 0, {}},                     // NULL_PEN
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // 9 (unused)
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // OEM_FIXED_FONT
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // ANSI_FIXED_FONT
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // ANSI_VAR_FONT
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // SYSTEM_FONT
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // DEVICE_DEFAULT_FONT
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // DEFAULT_PALETTE
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // SYSTEM_FIXED_FONT
    {OBJECT_MAGIC, OBJECT_OTHER, true, true, 0, 0, {}},                   // DEFAULT_GUI_FONT
    {OBJECT_MAGIC, OBJECT_BRUSH, false, true, 1, 0, {}},                  // DC_BRUSH
    {OBJECT_MAGIC, OBJECT_PEN, false, true, 1, 0, {}},                    // DC_PEN
};

std::mutex g_Lock; // the live sets; drawing itself runs under the user state's lock

// Addresses of all heap-allocated device contexts and objects. The set is a function-local static,
// so it is built on first use whatever the order of static initialisation. Callers hold g_Lock
// while they touch it.
std::unordered_set<const void*>& Live()
{
    static std::unordered_set<const void*> live;
    return live;
}

WINDOW_DC* FindDc(HDC dc)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    auto* window = reinterpret_cast<WINDOW_DC*>(dc);
    // The set lookup comes first, so a stale or foreign handle is rejected by its address alone
    // and its memory is never read.
    return Live().count(window) && window->Magic == WINDOW_DC_MAGIC ? window : nullptr;
}

GDI_OBJECT* FindObject(HGDIOBJ object)
{
    auto* entry = reinterpret_cast<GDI_OBJECT*>(object);
    // Stock entries are not in Live(), so they are matched by address first; this needs no lock
    // because the table never moves.
    for (GDI_OBJECT& stock : g_Stock)
        if (entry == &stock)
            return entry;
    std::lock_guard<std::mutex> lock(g_Lock);
    return Live().count(entry) && entry->Magic == OBJECT_MAGIC ? entry : nullptr;
}

// Starts with the platform's defaults for a new context: white brush, black pen, and white and
// black as the DC brush and pen colours. The caller must end the context through one of the
// release calls, which lead to FreeDc.
HDC MakeDc(int kind, HWND window, int monitor)
{
    auto* dc = new WINDOW_DC{
        WINDOW_DC_MAGIC,    kind,         window, monitor, &g_Stock[WHITE_BRUSH], &g_Stock[BLACK_PEN],
        RGB(255, 255, 255), RGB(0, 0, 0), false};
    std::lock_guard<std::mutex> lock(g_Lock);
    Live().insert(dc);
    return reinterpret_cast<HDC>(dc);
}

// Removes the address from the live set before freeing it, under one lock, so FindDc can't match a
// context that is being destroyed. The pointer must not be used afterwards.
void FreeDc(WINDOW_DC* dc)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    Live().erase(dc);
    dc->Magic = 0;
    delete dc;
}

GDI_OBJECT* MakeObject(int kind, COLORREF color, bool null)
{
    auto* object = new GDI_OBJECT{OBJECT_MAGIC, kind, null, false, 0, color, {}};
    std::lock_guard<std::mutex> lock(g_Lock);
    Live().insert(object);
    return object;
}

// COLORREF keeps red in its lowest byte while the back store keeps blue there, so the outer bytes
// swap. RGB(255, 128, 0) is 0x000080FF and becomes 0xFF8000.
uint32_t ToPixel(COLORREF color)
{
    return static_cast<uint32_t>(GetRValue(color)) << 16 | static_cast<uint32_t>(GetGValue(color)) << 8 |
           GetBValue(color);
}

// The colour a brush paints with in a DC, or -1 for none.
int64_t BrushColor(const WINDOW_DC& dc, const GDI_OBJECT* brush)
{
    // The result is 64 bits wide so that -1 can mean "paint nothing" without colliding with a
    // pixel value.
    if (brush == nullptr || brush->Null)
        return -1;
    return ToPixel(brush->DcColor ? dc.DcBrushColor : brush->Color);
}

int64_t PenColor(const WINDOW_DC& dc, const GDI_OBJECT* pen)
{
    if (pen == nullptr || pen->Null)
        return -1;
    return ToPixel(pen->DcColor ? dc.DcPenColor : pen->Color);
}

// FillRect also takes a system colour index + 1 in place of a brush.
int64_t SystemColor(uintptr_t index)
{
    // These values are already in back store layout and do not pass through ToPixel. Because of
    // the + 1, COLOR_WINDOW (5) arrives here as 6 and gives white. Unlisted indexes share one
    // grey.
    switch (index)
    {
        case 1:  // COLOR_SCROLLBAR
        case 16: // COLOR_BTNFACE
            return 0xF0F0F0;
        case 2: // COLOR_BACKGROUND
            return 0x000000;
        case 6:  // COLOR_WINDOW
        case 15: // COLOR_HIGHLIGHTTEXT
            return 0xFFFFFF;
        case 7:  // COLOR_WINDOWFRAME
        case 9:  // COLOR_WINDOWTEXT
        case 19: // COLOR_BTNTEXT
            return 0x000000;
        default:
            return 0xC0C0C0;
    }
}

// The target of a DC's drawing, with the user state's lock held by the caller.
std::shared_ptr<PLATFORM_WINDOW> TargetOf(const WINDOW_DC& dc)
{
    // A monitor context has no back store, so drawing into it changes no pixels, yet the drawing
    // calls still report success.
    if (dc.Kind == DC_MONITOR)
        return nullptr;
    auto window = UserFindWindow(dc.Window);
    if (window == nullptr || window->BackStore.empty())
        return nullptr;
    // The shared pointer keeps the window alive for the rest of the drawing call.
    return window;
}

// Right and bottom are exclusive. The rectangle is clipped to the back store, so left = -5 and
// right = 10 fills columns 0 to 9. A reversed rectangle fills nothing, because the corners are not
// swapped here; Rectangle does that before calling.
void FillBack(PLATFORM_WINDOW& window, int64_t left, int64_t top, int64_t right, int64_t bottom,
              uint32_t pixel)
{
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, window.BackWidth);
    bottom = std::min<int64_t>(bottom, window.BackHeight);
    for (int64_t y = top; y < bottom; y++)
        std::fill_n(&window.BackStore[static_cast<size_t>(y * window.BackWidth + left)],
                    std::max<int64_t>(0, right - left), pixel);
}

void RecordDib(int kind, HWND window, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
               const BITMAPINFO* info, int result)
{
    // Leaves before anything is built, so drawing pays almost nothing while recording is off.
    if (!UserRecording())
        return;
    PLATFORM_RECORDED_CALL call{};
    call.Kind = kind;
    call.Window = window;
    call.X = x;
    call.Y = y;
    call.Width = w;
    call.Height = h;
    call.SrcX = sx;
    call.SrcY = sy;
    call.SrcWidth = sw;
    call.SrcHeight = sh;
    call.Result = result;
    // Marks a call that has no fill colour; 0 would read as black.
    call.Color = -1;
    if (info != nullptr)
    {
        BITMAPINFOHEADER header;
        // Copied out instead of read in place, so the caller's header needs no particular
        // alignment.
        std::memcpy(&header, &info->bmiHeader, sizeof(header));
        call.BitmapWidth = header.biWidth;
        call.BitmapHeight = header.biHeight;
        call.BitCount = header.biBitCount;
        call.Compression = header.biCompression;
        // The three masks follow the header only with BI_BITFIELDS; for other formats the bytes
        // there may not belong to the caller's structure, so they are left unread.
        if (header.biCompression == BI_BITFIELDS)
        {
            DWORD masks[3];
            std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER),
                        sizeof(masks));
            call.RedMask = masks[0];
            call.GreenMask = masks[1];
            call.BlueMask = masks[2];
        }
    }
    UserRecord(call);
}

// Takes edges and stores an extent, so a rectangle passed with swapped corners is recorded with a
// negative width or height, just as the caller gave it.
void RecordFill(int kind, HWND window, int left, int top, int right, int bottom, int64_t color, int result)
{
    if (!UserRecording())
        return;
    PLATFORM_RECORDED_CALL call{};
    call.Kind = kind;
    call.Window = window;
    call.X = left;
    call.Y = top;
    call.Width = right - left;
    call.Height = bottom - top;
    call.Color = color;
    call.Result = result;
    UserRecord(call);
}

void RecordSimple(int kind, HWND window, int result)
{
    if (!UserRecording())
        return;
    PLATFORM_RECORDED_CALL call{};
    call.Kind = kind;
    call.Window = window;
    call.Result = result;
    call.Color = -1;
    UserRecord(call);
}

// ---- Reading DIB rows ------------------------------------------------------------------------

struct CHANNEL
{
    // Bits of the pixel value that belong to this colour; 0 means that the layout lacks the
    // channel.
    uint32_t Mask;
    int Shift;
    // Largest value of the channel once shifted down, used as the divisor when scaling to 8 bits.
    uint32_t Max;
};

CHANNEL MakeChannel(uint32_t mask)
{
    CHANNEL channel{mask, 0, 0};
    if (mask != 0)
    {
        // For the mask 0x03E0 the lowest set bit is 5, so Shift is 5 and Max is 0x1F. The zero
        // mask is kept out because it has no lowest bit to shift to.
        channel.Shift = std::countr_zero(mask);
        channel.Max = mask >> channel.Shift;
    }
    return channel;
}

uint32_t Scale(uint32_t value, const CHANNEL& channel)
{
    // A channel with an empty mask reads as 0, which also avoids a division by zero.
    if (channel.Max == 0)
        return 0;
    // Maps the channel's full range onto 0 to 255, rounding down: with five bits, 31 gives 255 and
    // 16 gives 16 * 255 / 31 = 131. The product is taken in 64 bits because a wide mask could
    // overflow 32.
    return static_cast<uint32_t>(static_cast<uint64_t>((value & channel.Mask) >> channel.Shift) * 255 /
                                 channel.Max);
}

// A DIB as the drawing calls read it: rows in storage order, each converted on demand.
struct DIB_SOURCE
{
    int Width;
    int Height;
    // True when biHeight was positive, in which case the first stored row is the lowest one of the
    // picture.
    bool BottomUp;
    int BitCount;
    // Bytes from one stored row to the next, including the padding to a multiple of four.
    int64_t Stride;
    // Borrowed from the caller and never freed; it is read only during the drawing call that
    // opened the DIB.
    const uint8_t* Bits;
    int64_t FirstRow; // storage rows held by Bits: [FirstRow, FirstRow + RowCount)
    int64_t RowCount;
    CHANNEL Red, Green, Blue;
    bool PlainXrgb; // 32 bits, the back store's own layout
    // Set only for 16-bit DIBs, where PixelOf turns a stored value into a back store pixel with
    // one lookup.
    const uint32_t* Table16;
};

// 65,536 entries per 16-bit layout, built once for the layout last seen (presenting uses one).
struct TABLE_CACHE
{
    std::mutex Lock;
    uint32_t Masks[3] = {0, 0, 0};
    std::vector<uint32_t> Table;
};

const uint32_t* Table16(const CHANNEL& red, const CHANNEL& green, const CHANNEL& blue)
{
    static TABLE_CACHE cache;
    std::lock_guard<std::mutex> lock(cache.Lock);
    // The test for an empty table is needed besides the masks: they start as zeros, so a layout
    // with three zero masks would otherwise match before a table had been built.
    if (cache.Table.empty() || cache.Masks[0] != red.Mask || cache.Masks[1] != green.Mask ||
        cache.Masks[2] != blue.Mask)
    {
        cache.Table.resize(65536);
        for (uint32_t v = 0; v < 65536; v++)
            cache.Table[v] = Scale(v, red) << 16 | Scale(v, green) << 8 | Scale(v, blue);
        cache.Masks[0] = red.Mask;
        cache.Masks[1] = green.Mask;
        cache.Masks[2] = blue.Mask;
    }
    return cache.Table.data();
}

// Checks a caller's DIB and fills in `source`, or returns false and leaves it untouched. It
// assumes that `bits` holds the whole picture; SetDIBitsToDevice narrows FirstRow and RowCount
// afterwards.
bool OpenDib(const BITMAPINFO* info, const void* bits, UINT usage, DIB_SOURCE* source)
{
    if (info == nullptr || bits == nullptr || usage != DIB_RGB_COLORS)
        return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, &info->bmiHeader, sizeof(header));
    // Limiting the height on both sides also keeps the later negation of biHeight from
    // overflowing. A zero height is refused, and so is a non-positive width, since only the
    // height's sign has a meaning.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 ||
        header.biWidth > MAX_DIB_DIMENSION || header.biHeight == 0 || header.biHeight < -MAX_DIB_DIMENSION ||
        header.biHeight > MAX_DIB_DIMENSION || header.biPlanes != 1)
        return false;
    const int bitCount = header.biBitCount;
    // Palette formats and compressed data are refused, so PixelOf has to handle only 16, 24 and 32
    // bits.
    const bool ok =
        (header.biCompression == BI_RGB && (bitCount == 16 || bitCount == 24 || bitCount == 32)) ||
        (header.biCompression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32));
    if (!ok)
        return false;
    // BI_RGB has fixed layouts: five bits per colour at 16 bits, eight bits per colour otherwise.
    // Only BI_BITFIELDS brings its own masks, stored directly after the header.
    uint32_t masks[3];
    if (header.biCompression == BI_BITFIELDS)
        std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER), sizeof(masks));
    else if (bitCount == 16)
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    else
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    source->Width = header.biWidth;
    source->BottomUp = header.biHeight > 0;
    source->Height = source->BottomUp ? header.biHeight : -header.biHeight;
    source->BitCount = bitCount;
    // Rows are padded to whole 32-bit units. Three pixels at 24 bits are 72 bits: (72 + 31) / 32 =
    // 3 units, so 12 bytes.
    source->Stride = (static_cast<int64_t>(header.biWidth) * bitCount + 31) / 32 * 4;
    source->Bits = static_cast<const uint8_t*>(bits);
    source->FirstRow = 0;
    source->RowCount = source->Height;
    source->Red = MakeChannel(masks[0]);
    source->Green = MakeChannel(masks[1]);
    source->Blue = MakeChannel(masks[2]);
    // With these masks a stored pixel needs only its top byte cleared, which lets CopyRun skip the
    // channel scaling.
    source->PlainXrgb = bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    source->Table16 = bitCount == 16 ? Table16(source->Red, source->Green, source->Blue) : nullptr;
    return true;
}

// Row `y` of the picture (0 = top) as stored, or null when the caller's bits do not hold it.
const uint8_t* RowOf(const DIB_SOURCE& source, int64_t y)
{
    if (y < 0 || y >= source.Height)
        return nullptr;
    // In a bottom-up DIB of height 100, picture row 0 is stored row 99. The result is compared
    // with the stored rows the caller supplied, because startScan counts in storage order.
    const int64_t stored = source.BottomUp ? source.Height - 1 - y : y;
    if (stored < source.FirstRow || stored >= source.FirstRow + source.RowCount)
        return nullptr;
    // Bits points at stored row FirstRow and not at row 0, so that offset is taken off before
    // multiplying.
    return source.Bits + (stored - source.FirstRow) * source.Stride;
}

// Does no bounds check: `row` must come from RowOf, and x must lie within [0, Width). CopyRun's
// callers and the stretch loop clip the columns beforehand.
uint32_t PixelOf(const DIB_SOURCE& source, const uint8_t* row, int64_t x)
{
    switch (source.BitCount)
    {
        case 16:
            // The bytes are combined low byte first, as DIBs store them, giving an index from 0 to
            // 65535 that always lies within the table.
            return source
                .Table16[static_cast<uint32_t>(row[2 * x]) | static_cast<uint32_t>(row[2 * x + 1]) << 8];
        case 24:
            // A 24-bit pixel is stored as blue, green, red, so the third byte becomes the high
            // one.
            return static_cast<uint32_t>(row[3 * x + 2]) << 16 | static_cast<uint32_t>(row[3 * x + 1]) << 8 |
                   row[3 * x];
        default:
        {
            uint32_t v;
            std::memcpy(&v, row + 4 * x, 4);
            if (source.PlainXrgb)
                return v & 0xFFFFFF;
            return Scale(v, source.Red) << 16 | Scale(v, source.Green) << 8 | Scale(v, source.Blue);
        }
    }
}

// Copies source columns [sx, sx + count) of one row into the back store at dst.
void CopyRun(const DIB_SOURCE& source, const uint8_t* row, int64_t sx, int64_t count, uint32_t* dst)
{
    // The layout is tested once per run instead of once per pixel, which keeps the common
    // full-window copy to a plain loop.
    if (source.PlainXrgb)
    {
        const uint8_t* from = row + 4 * sx;
        for (int64_t i = 0; i < count; i++)
        {
            uint32_t v;
            std::memcpy(&v, from + 4 * i, 4);
            dst[i] = v & 0xFFFFFF;
        }
        return;
    }
    for (int64_t i = 0; i < count; i++)
        dst[i] = PixelOf(source, row, sx + i);
}

// The picture's top row of a source rectangle: bottom-up DIBs count ySrc from their bottom edge.
int64_t SourceTop(const DIB_SOURCE& source, int64_t ySrc, int64_t rows)
{
    // With height 100, ySrc 10 and 20 rows, a bottom-up source starts at picture row 70 and covers
    // rows 70 to 89. The result may be negative or past the end; RowOf then returns null and that
    // row is skipped.
    return source.BottomUp ? source.Height - ySrc - rows : ySrc;
}

HDC HookGetDc(HWND window)
{
    // An unknown or null window gets no context, and the failed attempt is not recorded.
    if (UserFindWindow(window) == nullptr)
        return nullptr;
    HDC dc = MakeDc(DC_WINDOW, window, 0);
    RecordSimple(PLATFORM_CALL_GET_DC, window, 1);
    return dc;
}

// Called just before a context is freed. Drew is not reset here, so calling it twice on the same
// context would present twice.
void PresentIfDrawn(WINDOW_DC& dc)
{
    if (!dc.Drew)
        return;
    auto window = UserFindWindow(dc.Window);
    if (window == nullptr)
        return;
    window->PresentCount++;
    // Cleared before the present, since the back store as it stands now is what goes to the
    // screen.
    window->BackDirty = false;
    UserSdlPresent(*window);
}

int HookReleaseDc(HWND window, HDC handle)
{
    WINDOW_DC* dc = FindDc(handle);
    // A null window is accepted and the context's own window is then used. Paint contexts are
    // refused here and have to end through EndPaint.
    if (dc == nullptr || dc->Kind != DC_WINDOW || (window != nullptr && dc->Window != window))
    {
        RecordSimple(PLATFORM_CALL_RELEASE_DC, window, 0);
        return 0;
    }
    PresentIfDrawn(*dc);
    // Has to come before FreeDc, because it reads the window from the context.
    RecordSimple(PLATFORM_CALL_RELEASE_DC, dc->Window, 1);
    FreeDc(dc);
    return 1;
}

int MonitorOf(const WINDOW_DC& dc)
{
    if (dc.Kind == DC_MONITOR)
        return dc.Monitor;
    auto window = UserFindWindow(dc.Window);
    // Falls back to monitor 0 when the window no longer exists.
    return window != nullptr ? UserMonitorFromRect(window->Rect) : 0;
}

// Memory device contexts are compatible with the screen, so everything not ours answers as the
// primary monitor does.
int HookDeviceCaps(HDC handle, int index)
{
    WINDOW_DC* dc = FindDc(handle);
    const int monitor = dc != nullptr ? MonitorOf(*dc) : 0;
    RECT rect{};
    UserMonitorRect(monitor, &rect, nullptr);
    switch (index)
    {
        case BITSPIXEL:
            return UserMonitorBits(monitor);
        case PLANES:
            return 1;
        case HORZRES:
        case DESKTOPHORZRES:
            // Monitors can lie anywhere on the desktop, so the size is a difference of edges: a
            // monitor from 1920 to 3840 reports 1920.
            return rect.right - rect.left;
        case VERTRES:
        case DESKTOPVERTRES:
            return rect.bottom - rect.top;
        case VREFRESH:
            return UserMonitorRefresh(monitor);
        case LOGPIXELSX:
        case LOGPIXELSY:
            return DEFAULT_DPI;
        default:
            return 0;
    }
}

// Has static storage, so the address given to PlatformGdiSetDcHooks remains valid for the life of
// the program.
const PLATFORM_GDI_DC_HOOKS g_Hooks = {HookGetDc, HookReleaseDc, HookDeviceCaps};
} // namespace

void PlatformGdiWindowInstallHooks()
{
    // GetWindowDC and CreateDCW both come through here, possibly from several threads; the flag
    // makes sure the hooks are set once.
    static std::once_flag once;
    std::call_once(once, [] { PlatformGdiSetDcHooks(&g_Hooks); });
}

// Fits the back store to the client area, keeping the overlapping top-left part of the old picture
// and leaving new pixels black. Extents are limited to 0 to 32768, so an inverted client rectangle
// gives an empty store.
void UserResizeBackStore(PLATFORM_WINDOW& window)
{
    RECT client = UserClientRectOnScreen(window);
    const int width = std::clamp<int>(client.right - client.left, 0, 1 << 15);
    const int height = std::clamp<int>(client.bottom - client.top, 0, 1 << 15);
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    if (width == window.BackWidth && height == window.BackHeight)
        return;
    std::vector<uint32_t> store(static_cast<size_t>(width) * height, 0);
    const int keepWidth = std::min(width, window.BackWidth), keepHeight = std::min(height, window.BackHeight);
    // Copied row by row because the row length changes: going from 100 to 150 columns, row 2 moves
    // from index 200 to index 300.
    for (int y = 0; y < keepHeight; y++)
        std::copy_n(&window.BackStore[static_cast<size_t>(y) * window.BackWidth], keepWidth,
                    &store[static_cast<size_t>(y) * width]);
    // Pixels and dimensions change together under the user state's lock, because the drawing calls
    // compute their indexes from BackWidth and BackHeight under the same lock.
    window.BackStore.swap(store);
    window.BackWidth = width;
    window.BackHeight = height;
}

bool PlatformGdiWindowOwnsDc(HDC dc)
{
    return FindDc(dc) != nullptr;
}

bool PlatformGdiWindowOwnsObject(HGDIOBJ object)
{
    return FindObject(object) != nullptr;
}

int PlatformGdiWindowSetDIBitsToDevice(HDC handle, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                                       int ySrc, UINT startScan, UINT lines, const void* bits,
                                       const BITMAPINFO* info, UINT usage)
{
    WINDOW_DC* dc = FindDc(handle);
    const HWND recordWindow = dc != nullptr ? dc->Window : nullptr;
    // Extents arrive unsigned but are recorded and used as int, so values above INT32_MAX are
    // capped instead of turning negative.
    const int w = static_cast<int>(std::min<DWORD>(width, INT32_MAX));
    const int h = static_cast<int>(std::min<DWORD>(height, INT32_MAX));
    DIB_SOURCE source;
    if (dc == nullptr || !OpenDib(info, bits, usage, &source) || lines == 0 ||
        static_cast<int64_t>(startScan) >= source.Height)
    {
        RecordDib(PLATFORM_CALL_SET_DIBITS_TO_DEVICE, recordWindow, xDest, yDest, w, h, xSrc, ySrc, w, h,
                  info, 0);
        return 0;
    }
    // The caller's bits hold `lines` stored rows from `startScan` on.
    source.FirstRow = startScan;
    source.RowCount = std::min<int64_t>(lines, source.Height - static_cast<int64_t>(startScan));
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    auto window = TargetOf(*dc);
    if (window != nullptr)
    {
        // Computed from the requested height and not from `lines`, so a picture sent in several
        // bands with the same rectangle puts each band in its place; rows outside the current band
        // come back null from RowOf.
        const int64_t top = SourceTop(source, ySrc, h);
        for (int64_t j = 0; j < h; j++)
        {
            const int64_t dy = static_cast<int64_t>(yDest) + j;
            const uint8_t* row = RowOf(source, top + j);
            if (row == nullptr || dy < 0 || dy >= window->BackHeight)
                continue;
            // Columns inside both the source and the back store.
            int64_t first = std::max<int64_t>({0, -static_cast<int64_t>(xSrc), -static_cast<int64_t>(xDest)});
            // With xDest -10, xSrc 0, w 50, a source 100 wide and a back store 30 wide, first is
            // 10 and last is min(50, 100, 40) = 40, so 30 columns land in 0 to 29.
            int64_t last =
                std::min<int64_t>({static_cast<int64_t>(w), static_cast<int64_t>(source.Width) - xSrc,
                                   static_cast<int64_t>(window->BackWidth) - xDest});
            if (last <= first)
                continue;
            CopyRun(source, row, xSrc + first, last - first,
                    &window->BackStore[static_cast<size_t>(dy * window->BackWidth + xDest + first)]);
        }
        // Set even when clipping left no pixel to copy, so the context still presents when it
        // ends.
        dc->Drew = true;
        window->BackDirty = true;
    }
    // Reports the rows taken from the caller's data, whether or not they were visible or the
    // window had a back store.
    const int result = static_cast<int>(source.RowCount);
    RecordDib(PLATFORM_CALL_SET_DIBITS_TO_DEVICE, recordWindow, xDest, yDest, w, h, xSrc, ySrc, w, h, info,
              result);
    return result;
}

int PlatformGdiWindowStretchDIBits(HDC handle, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                                   int ySrc, int srcWidth, int srcHeight, const void* bits,
                                   const BITMAPINFO* info, UINT usage, DWORD rop)
{
    WINDOW_DC* dc = FindDc(handle);
    const HWND recordWindow = dc != nullptr ? dc->Window : nullptr;
    DIB_SOURCE source;
    if (dc == nullptr || rop != SRCCOPY || destWidth == 0 || destHeight == 0 || srcWidth == 0 ||
        srcHeight == 0 || !OpenDib(info, bits, usage, &source))
    {
        RecordDib(PLATFORM_CALL_STRETCH_DIBITS, recordWindow, xDest, yDest, destWidth, destHeight, xSrc, ySrc,
                  srcWidth, srcHeight, info, 0);
        return 0;
    }
    // A rectangle with a negative extent runs from its edge towards smaller coordinates; when the
    // source and destination extents differ in sign the picture is mirrored on that axis.
    int64_t dx0 = xDest, dw = destWidth, dy0 = yDest, dh = destHeight;
    int64_t sx0 = xSrc, sw = srcWidth, sy0 = ySrc, sh = srcHeight;
    // Worked out before the extents are made positive below, since the signs are lost there. Two
    // negative extents on one axis cancel out and nothing is mirrored.
    const bool mirrorX = (dw < 0) != (sw < 0), mirrorY = (dh < 0) != (sh < 0);
    // Moves the origin to the smaller edge: xDest 10 with width -4 becomes origin 6 with width 4.
    if (dw < 0)
        dx0 += dw, dw = -dw;
    if (dh < 0)
        dy0 += dh, dh = -dh;
    if (sw < 0)
        sx0 += sw, sw = -sw;
    if (sh < 0)
        sy0 += sh, sh = -sh;
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    auto window = TargetOf(*dc);
    if (window != nullptr)
    {
        const int64_t top = SourceTop(source, sy0, sh);
        // Nearest pixel: destination column i shows source column floor(i * sw / dw).
        const int64_t firstX = std::max<int64_t>(0, -dx0),
                      lastX = std::min<int64_t>(dw, window->BackWidth - dx0);
        // The source column for each visible destination column is the same in every row, so the
        // divisions are done once here. The list stays empty when nothing is visible horizontally,
        // which also stops the row loop.
        std::vector<int64_t> columns;
        if (lastX > firstX)
        {
            columns.resize(static_cast<size_t>(lastX - firstX));
            for (int64_t i = firstX; i < lastX; i++)
            {
                // Mirroring counts from the far end. Stretching 4 columns to 8, destination column
                // 0 normally shows source column 0; mirrored, its step is 7 and it shows 7 * 4 / 8
                // = 3.
                const int64_t step = mirrorX ? dw - 1 - i : i;
                columns[static_cast<size_t>(i - firstX)] = sx0 + step * sw / dw;
            }
        }
        for (int64_t j = 0; j < dh && !columns.empty(); j++)
        {
            const int64_t dy = dy0 + j;
            if (dy < 0 || dy >= window->BackHeight)
                continue;
            const int64_t step = mirrorY ? dh - 1 - j : j;
            const uint8_t* row = RowOf(source, top + step * sh / dh);
            if (row == nullptr)
                continue;
            uint32_t* dst = &window->BackStore[static_cast<size_t>(dy * window->BackWidth + dx0)];
            for (int64_t i = firstX; i < lastX; i++)
            {
                const int64_t sx = columns[static_cast<size_t>(i - firstX)];
                // The source rectangle may reach beyond the picture; destination pixels that fall
                // there keep what they had.
                if (sx >= 0 && sx < source.Width)
                    dst[i] = PixelOf(source, row, sx);
            }
        }
        dc->Drew = true;
        window->BackDirty = true;
    }
    // The height as a positive number, also for a flipped destination, and without regard to
    // clipping.
    const int result = static_cast<int>(dh);
    RecordDib(PLATFORM_CALL_STRETCH_DIBITS, recordWindow, xDest, yDest, destWidth, destHeight, xSrc, ySrc,
              srcWidth, srcHeight, info, result);
    return result;
}

HGDIOBJ PlatformGdiWindowSelectObject(HDC handle, HGDIOBJ object)
{
    WINDOW_DC* dc = FindDc(handle);
    GDI_OBJECT* entry = FindObject(object);
    if (entry == nullptr)
        return nullptr; // bitmaps belong in memory device contexts
    if (dc == nullptr)
    {
        // One of our brushes or pens into a memory device context: it draws nothing there, and
        // the stock object of its kind stands for what was selected before.
        return entry->Kind == OBJECT_PEN ? reinterpret_cast<HGDIOBJ>(&g_Stock[BLACK_PEN])
                                         : reinterpret_cast<HGDIOBJ>(&g_Stock[WHITE_BRUSH]);
    }
    // Held while the selection changes, because drawing reads Brush and Pen under the same lock.
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    GDI_OBJECT* previous = nullptr;
    switch (entry->Kind)
    {
        case OBJECT_BRUSH:
            previous = dc->Brush;
            dc->Brush = entry;
            break;
        case OBJECT_PEN:
            previous = dc->Pen;
            dc->Pen = entry;
            break;
        case OBJECT_REGION:
            // A region is not kept in the context and does not clip later drawing; the caller gets
            // the region type in place of a previous object.
            return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(2)); // SIMPLEREGION
        default:
            // Fonts and the palette have no slot in the context, so the object itself is returned
            // as the previous one and a later restore still gets a valid handle.
            return object;
    }
    return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL PlatformGdiWindowDeleteDC(HDC handle)
{
    WINDOW_DC* dc = FindDc(handle);
    if (dc == nullptr)
        return FALSE;
    // A window context ended through this call is presented as well, just as with ReleaseDC.
    PresentIfDrawn(*dc);
    FreeDc(dc);
    return TRUE;
}

BOOL PlatformGdiWindowDeleteObject(HGDIOBJ object)
{
    GDI_OBJECT* entry = FindObject(object);
    if (entry == nullptr)
        return FALSE;
    // Reports success without freeing anything, since stock entries are part of a static array.
    if (entry->Stock)
        return TRUE;
    // Taken only after FindObject has returned: that function locks g_Lock itself, and the mutex
    // is not recursive.
    std::lock_guard<std::mutex> lock(g_Lock);
    // An object still selected into a device context is not deleted, as on the platform.
    for (const void* live : Live())
    {
        auto* dc = static_cast<const WINDOW_DC*>(live);
        // The magic is checked first because the set also holds plain objects, for which the Brush
        // and Pen members would not exist.
        if (dc->Magic == WINDOW_DC_MAGIC && (dc->Brush == entry || dc->Pen == entry))
            return FALSE;
    }
    Live().erase(entry);
    entry->Magic = 0;
    delete entry;
    return TRUE;
}

HDC WINAPI GetWindowDC(HWND window)
{
    PlatformGdiWindowInstallHooks();
    return HookGetDc(window);
}

// Hands out a paint context for the whole client area, asking the window procedure to erase the
// background first if that is pending. EndPaint must follow to present the result and free the
// context.
HDC WINAPI BeginPaint(HWND handle, LPPAINTSTRUCT paint)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || paint == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HDC dc = MakeDc(DC_PAINT, handle, 0);
    std::memset(paint, 0, sizeof(*paint));
    paint->hdc = dc;
    // There is no smaller update region: each paint covers the full back store.
    paint->rcPaint = RECT{0, 0, window->BackWidth, window->BackHeight};
    const bool erase = window->EraseNeeded;
    // Both flags are cleared before the window procedure runs, so a request for another paint made
    // during WM_ERASEBKGND is not wiped out afterwards.
    window->NeedsPaint = false;
    window->EraseNeeded = false;
    paint->fErase = erase ? TRUE : FALSE;
    // A nonzero answer means the procedure erased the background itself, so fErase goes back to
    // FALSE. It draws through the same context, so its output is presented by EndPaint together
    // with the rest.
    if (erase && UserCallProcedure(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0)
        paint->fErase = FALSE;
    RecordSimple(PLATFORM_CALL_BEGIN_PAINT, handle, 1);
    return dc;
}

BOOL WINAPI EndPaint(HWND handle, const PAINTSTRUCT* paint)
{
    if (paint == nullptr)
        return FALSE;
    WINDOW_DC* dc = FindDc(paint->hdc);
    // The context must be a paint context of this very window; otherwise it stays alive and
    // nothing is presented.
    if (dc == nullptr || dc->Kind != DC_PAINT || dc->Window != handle)
    {
        RecordSimple(PLATFORM_CALL_END_PAINT, handle, 0);
        return FALSE;
    }
    PresentIfDrawn(*dc);
    FreeDc(dc);
    RecordSimple(PLATFORM_CALL_END_PAINT, handle, 1);
    return TRUE;
}

HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW*)
{
    PlatformGdiWindowInstallHooks();
    // A device name takes precedence: if it is given but not found, the call fails even when the
    // driver is DISPLAY. DISPLAY alone selects monitor 0.
    int monitor = -1;
    if (device != nullptr)
        monitor = DisplayIndexOfDevice(device);
    else if (driver != nullptr && UserNamesEqual(u"DISPLAY", driver))
        monitor = 0;
    if (monitor < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return MakeDc(DC_MONITOR, nullptr, monitor);
}

HGDIOBJ WINAPI GetStockObject(int index)
{
    if (index < 0 || index >= static_cast<int>(sizeof(g_Stock) / sizeof(g_Stock[0])) || index == 9)
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(&g_Stock[index]);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color)
{
    // The top byte of a COLORREF is dropped, so only the plain red, green and blue values are
    // kept.
    return reinterpret_cast<HBRUSH>(MakeObject(OBJECT_BRUSH, color & 0xFFFFFF, false));
}

HPEN WINAPI CreatePen(int style, int, COLORREF color)
{
    // The pen width is ignored, as Rectangle draws outlines one pixel wide. Of the styles only
    // PS_NULL matters, and it makes a pen that draws nothing.
    return reinterpret_cast<HPEN>(MakeObject(OBJECT_PEN, color & 0xFFFFFF, style == PS_NULL));
}

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom)
{
    GDI_OBJECT* region = MakeObject(OBJECT_REGION, 0, false);
    // Corners may come in either order; they are sorted so that left <= right and top <= bottom.
    region->Region =
        RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    return reinterpret_cast<HRGN>(region);
}

BOOL WINAPI Rectangle(HDC handle, int left, int top, int right, int bottom)
{
    WINDOW_DC* dc = FindDc(handle);
    if (dc == nullptr)
    {
        RecordFill(PLATFORM_CALL_RECTANGLE, nullptr, left, top, right, bottom, -1, 0);
        return FALSE;
    }
    // Swapped corners are accepted. The edges are widened to 64 bits so that r - 1 and b - 1 can't
    // overflow at the ends of the int range.
    const int64_t l = std::min(left, right), r = std::max(left, right);
    const int64_t t = std::min(top, bottom), b = std::max(top, bottom);
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    const int64_t brush = BrushColor(*dc, dc->Brush);
    const int64_t pen = PenColor(*dc, dc->Pen);
    auto window = TargetOf(*dc);
    if (window != nullptr && r > l && b > t)
    {
        if (pen < 0)
        {
            // Without an outline the filled area is one pixel smaller on the right and bottom.
            if (brush >= 0)
                FillBack(*window, l, t, r - 1, b - 1, static_cast<uint32_t>(brush));
        }
        else
        {
            const uint32_t outline = static_cast<uint32_t>(pen);
            // Right and bottom are exclusive, so for (0, 0, 10, 10) the outline lies on rows and
            // columns 0 and 9 and the brush fills 1 to 8. The corners are written twice with the
            // same colour.
            FillBack(*window, l, t, r, t + 1, outline);
            FillBack(*window, l, b - 1, r, b, outline);
            FillBack(*window, l, t, l + 1, b, outline);
            FillBack(*window, r - 1, t, r, b, outline);
            if (brush >= 0)
                FillBack(*window, l + 1, t + 1, r - 1, b - 1, static_cast<uint32_t>(brush));
        }
        dc->Drew = true;
        window->BackDirty = true;
    }
    // Only the brush colour is recorded, or -1 for a null brush; the outline colour does not
    // appear in the record.
    RecordFill(PLATFORM_CALL_RECTANGLE, dc->Window, left, top, right, bottom, brush, 1);
    return TRUE;
}

int WINAPI FillRect(HDC handle, const RECT* rect, HBRUSH brush)
{
    WINDOW_DC* dc = FindDc(handle);
    const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    // Values from 1 to 31 are taken as a system colour index + 1 and never looked up as handles.
    // Anything else must be a live or stock brush, so a pen or a null handle makes the call fail.
    GDI_OBJECT* object = value > 0 && value <= 31 ? nullptr : FindObject(brush);
    if (dc == nullptr || rect == nullptr || (object == nullptr && (value == 0 || value > 31)) ||
        (object != nullptr && object->Kind != OBJECT_BRUSH))
    {
        RecordFill(PLATFORM_CALL_FILL_RECT, dc != nullptr ? dc->Window : nullptr, rect ? rect->left : 0,
                   rect ? rect->top : 0, rect ? rect->right : 0, rect ? rect->bottom : 0, -1, 0);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    const int64_t color = object != nullptr ? BrushColor(*dc, object) : SystemColor(value);
    auto window = TargetOf(*dc);
    // A null brush paints nothing and does not mark the context as drawn, but the call still
    // returns 1.
    if (window != nullptr && color >= 0)
    {
        FillBack(*window, rect->left, rect->top, rect->right, rect->bottom, static_cast<uint32_t>(color));
        dc->Drew = true;
        window->BackDirty = true;
    }
    RecordFill(PLATFORM_CALL_FILL_RECT, dc->Window, rect->left, rect->top, rect->right, rect->bottom, color,
               1);
    return 1;
}

COLORREF WINAPI SetDCBrushColor(HDC handle, COLORREF color)
{
    WINDOW_DC* dc = FindDc(handle);
    if (dc == nullptr)
        return 0xFFFFFFFFu; // CLR_INVALID
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    COLORREF previous = dc->DcBrushColor;
    // Stored without the top byte, so the value returned by the next call is a plain colour too.
    dc->DcBrushColor = color & 0xFFFFFF;
    return previous;
}

BOOL WINAPI GdiFlush()
{
    // There is nothing to flush: the drawing calls here write to the back store before they
    // return.
    return TRUE;
}

// Reads one pixel as 0x00RRGGBB from the back store, so it sees drawing that has not been
// presented yet. It returns -1 for an unknown window or a point outside.
int64_t PlatformUserTestWindowPixel(HWND handle, int x, int y)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    if (x < 0 || y < 0 || x >= window->BackWidth || y >= window->BackHeight)
        return -1;
    return window->BackStore[static_cast<size_t>(y) * window->BackWidth + x];
}

int PlatformUserTestPresentCount(HWND handle)
{
    auto window = UserFindWindow(handle);
    // Counts the presents made when contexts ended after drawing; an unknown window gives 0, the
    // same as one that has not been presented.
    return window != nullptr ? window->PresentCount : 0;
}

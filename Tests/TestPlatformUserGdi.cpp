// Device contexts of windows: DIB data into the back store (row lengths, depths, bottom-up
// sources, nearest-pixel stretch and mirroring), Rectangle and FillRect with stock and own
// brushes, hostile headers, the recorder, and the way a presented picture reaches the SDL
// window, in a window and on SDL's full-screen desktop window after a simulated mode change.

#include "PlatformUserTest.h"
#include "Win32.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// The driver has to be chosen before SDL starts its video, so it is set during static
// initialization. SetUp stops the test if setenv did not return 0.
const int g_Driver = setenv("SDL_VIDEODRIVER", "dummy", 1);

// The three masks directly follow the header, which is where a BI_BITFIELDS bitmap with a
// BITMAPINFOHEADER keeps them, in the order red, green, blue.
struct DIB
{
    BITMAPINFOHEADER Header;
    DWORD Masks[3];
};

// A negative height describes a top-down picture, a positive one a bottom-up picture. The masks
// have a meaning only with BI_BITFIELDS, so the other formats leave them at 0.
DIB Describe(int width, int height, int bits, DWORD compression, DWORD red = 0, DWORD green = 0,
             DWORD blue = 0)
{
    DIB dib{};
    dib.Header.biSize = sizeof(BITMAPINFOHEADER);
    dib.Header.biWidth = width;
    dib.Header.biHeight = height;
    dib.Header.biPlanes = 1;
    dib.Header.biBitCount = static_cast<WORD>(bits);
    dib.Header.biCompression = compression;
    dib.Masks[0] = red;
    dib.Masks[1] = green;
    dib.Masks[2] = blue;
    return dib;
}

// BITMAPINFO itself declares a single colour entry, while DIB has room for all three masks. The
// pointer is good only as long as the DIB passed in lives.
const BITMAPINFO* Info(const DIB& dib)
{
    return reinterpret_cast<const BITMAPINFO*>(&dib);
}

class UserGdi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_Driver, 0);
        PlatformUserTestReset();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        // The null brush keeps the background from being painted, so pixels a test has not drawn
        // stay 0, as the stretch test expects right of its mirrored picture.
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        windowClass.lpszClassName = u"TestPlatformUserGdi";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        // A popup without a frame has a client area as large as the window, so the pixels run from
        // (0, 0) to (63, 31).
        Window = CreateWindowExW(0, u"TestPlatformUserGdi", u"", WS_POPUP, 100, 100, 64, 32, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(Window, nullptr);
        ShowWindow(Window, SW_SHOW);
    }
    void TearDown() override { PlatformUserTestReset(); }

    int64_t Pixel(int x, int y) { return PlatformUserTestWindowPixel(Window, x, y); }

    // Paints the whole client area in a colour given as 0xRRGGBB. A COLORREF stores red in its
    // lowest byte, so the channels are split and passed through RGB: 0x123456 becomes RGB(0x12,
    // 0x34, 0x56). The brush is only handed to FillRect and never selected, so it can be deleted
    // at the end.
    void Fill(uint32_t pixel)
    {
        HDC dc = GetDC(Window);
        HBRUSH brush = CreateSolidBrush(RGB(pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF));
        RECT all{0, 0, 64, 32};
        FillRect(dc, &all, brush);
        ReleaseDC(Window, dc);
        DeleteObject(brush);
    }

    HWND Window = nullptr;
};

TEST_F(UserGdi, ScreenImagesOfEitherDepthLandPixelForPixel)
{
    // A 32-bit screen of the back store's own layout, top-down.
    std::vector<uint32_t> screen(64 * 32);
    // The product wraps at 32 bits and the shift leaves 24, so neighbouring pixels get very
    // different colours and a shifted row or column would show. The top byte is set to 0xFF and
    // masked off again when comparing.
    for (int i = 0; i < 64 * 32; i++)
        screen[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    DIB dib = Describe(64, -32, 32, BI_BITFIELDS, 0xFF0000, 0xFF00, 0xFF);
    HDC dc = GetDC(Window);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, 64, 32, 0, 0, 0, 32, screen.data(), Info(dib), DIB_RGB_COLORS), 32);
    EXPECT_EQ(ReleaseDC(Window, dc), 1);
    // The samples are the four corners and one inner pixel: index 1000 is column 40 of row 15.
    for (int i : {0, 63, 64 * 31, 64 * 32 - 1, 1000})
        EXPECT_EQ(Pixel(i % 64, i / 64), screen[i] & 0xFFFFFF) << i;
    // Getting the device context, drawing and releasing it counts as one presentation.
    EXPECT_EQ(PlatformUserTestPresentCount(Window), 1);

    // A 16-bit screen 60 wide: rows hold 64 pixels (16-byte aligned); only 60 are drawn.
    std::vector<uint16_t> sixteen(64 * 32, 0);
    sixteen[0] = 0xF800;
    sixteen[1] = 0x07E0;
    sixteen[2] = 0x0010;
    // Index 64 starts the second row. If rows were taken as 60 pixels long, the pixel at (0, 1)
    // would come from index 60 and be red instead of white.
    sixteen[64] = 0xFFFF;
    sixteen[60] = 0xF800; // beyond the 60 drawn columns
    // The header gives the stored width of 64 and the draw call the visible 60. A row of 60 pixels
    // is 120 bytes, which rounds up to 128 bytes or 64 pixels.
    DIB dib16 = Describe(64, -32, 16, BI_BITFIELDS, 0xF800, 0x07E0, 0x001F);
    // A known colour underneath shows that column 60 is not drawn over.
    Fill(0x123456);
    dc = GetDC(Window);
    ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, 60, 32, 0, 0, 0, 32, sixteen.data(), Info(dib16), DIB_RGB_COLORS),
              32);
    ReleaseDC(Window, dc);
    EXPECT_EQ(Pixel(0, 0), 0xFF0000);
    EXPECT_EQ(Pixel(1, 0), 0x00FF00);
    // The blue value 16 of 31 becomes 4080 / 31 = 131, rounded down. Red and green are 0, so the
    // whole pixel equals that number.
    EXPECT_EQ(Pixel(2, 0), 16 * 255 / 31); // channels scale as value * 255 / maximum
    EXPECT_EQ(Pixel(0, 1), 0xFFFFFF);
    EXPECT_EQ(Pixel(60, 0), 0x123456);
}

TEST_F(UserGdi, BottomUpSourcesCountTheirRowsFromTheBottom)
{
    // Three rows of 24-bit pixels stored bottom row first; the top row is blue.
    const int stride = 4; // one pixel of 3 bytes, padded to 4
    // The bytes of a 24-bit pixel are stored as blue, green, red, so 0, 0, 255 is red.
    uint8_t bits[3 * stride] = {0, 0, 255, 0, /* bottom: red */ 0, 255, 0, 0, /* middle */ 255,
                                0, 0, 0 /* top */};
    DIB dib = Describe(1, 3, 24, BI_RGB);
    HDC dc = GetDC(Window);
    // The result counts the lines handed over. It is 3 here and also in the next call, which draws
    // only two of them.
    ASSERT_EQ(SetDIBitsToDevice(dc, 5, 5, 1, 3, 0, 0, 0, 3, bits, Info(dib), DIB_RGB_COLORS), 3);
    // ySrc 1: the two rows above the bottom one.
    ASSERT_EQ(SetDIBitsToDevice(dc, 9, 0, 1, 2, 0, 1, 0, 3, bits, Info(dib), DIB_RGB_COLORS), 3);
    ReleaseDC(Window, dc);
    EXPECT_EQ(Pixel(5, 5), 0x0000FF);
    EXPECT_EQ(Pixel(5, 6), 0x00FF00);
    EXPECT_EQ(Pixel(5, 7), 0xFF0000);
    // The source rows 1 and 2, counted from the bottom, are green and blue. The picture stays
    // upright, so blue lands in row 0 and green in row 1, and the red bottom row is left out.
    EXPECT_EQ(Pixel(9, 0), 0x0000FF);
    EXPECT_EQ(Pixel(9, 1), 0x00FF00);
}

TEST_F(UserGdi, StretchIsNearestPixelAndNegativeExtentsMirror)
{
    // 4 x 2 source, each pixel its own value.
    uint32_t source[8];
    for (uint32_t i = 0; i < 8; i++)
        source[i] = 0x010101u * (i + 1);
    DIB dib = Describe(4, -2, 32, BI_RGB);
    HDC dc = GetDC(Window);
    // The result counts rows of the destination, so it is 4 although the source has only 2.
    ASSERT_EQ(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, source, Info(dib), DIB_RGB_COLORS, SRCCOPY), 4);
    // Each source pixel covers a 2 x 2 block. For example, (5, 3) shows source[1 * 4 + 2], which
    // is 0x070707.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(Pixel(x, y), source[(y / 2) * 4 + x / 2]) << x << "," << y;

    // (16 + 8, 0) with width -8 covers columns 16..23, the picture mirrored.
    ASSERT_EQ(StretchDIBits(dc, 24, 0, -8, 4, 0, 0, 4, 2, source, Info(dib), DIB_RGB_COLORS, SRCCOPY), 4);
    // Mirroring swaps the columns before halving: x = 0 shows source column 7 / 2 = 3, and x = 7
    // shows column 0.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(Pixel(16 + x, y), source[(y / 2) * 4 + (7 - x) / 2]) << x << "," << y;
    EXPECT_EQ(Pixel(24, 0), 0); // nothing right of the mirrored area

    // Mostly outside the window: what is inside is drawn, nothing else is touched.
    ASSERT_NE(StretchDIBits(dc, 60, 30, 400, 300, 0, 0, 4, 2, source, Info(dib), DIB_RGB_COLORS, SRCCOPY), 0);
    // Each source pixel is stretched to 100 x 150, so the 4 x 2 corner that falls inside the
    // window shows nothing but the first one.
    EXPECT_EQ(Pixel(63, 31), source[0]);
    // The area ends at column -1000 + 1004 = 4 and row -1000 + 1002 = 2, so only a 4 x 2 corner is
    // visible. Clipping on the left and top must still count as success.
    ASSERT_NE(
        StretchDIBits(dc, -1000, -1000, 1004, 1002, 0, 0, 4, 2, source, Info(dib), DIB_RGB_COLORS, SRCCOPY),
        0);
    // A raster operation other than SRCCOPY is refused with 0.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, source, Info(dib), DIB_RGB_COLORS, 0x00EE0086), 0);
    ReleaseDC(Window, dc);
}

TEST_F(UserGdi, HostileHeadersAreRefusedWithoutTouchingTheWindow)
{
    // The source bits are all 0, so anything drawn by mistake would turn this colour black.
    Fill(0x00ABCDEF);
    uint32_t bits[16] = {};
    // Each case has one reason to be refused. The huge sizes aim at overflow: 2^30 pixels of 4
    // bytes make 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
    struct CASE
    {
        const char* Name;
        DIB Dib;
        UINT Usage;
        const void* Bits;
    } cases[] = {
        {"ZeroWidth", Describe(0, 4, 32, BI_RGB), DIB_RGB_COLORS, bits},
        {"NegativeWidth", Describe(-4, 4, 32, BI_RGB), DIB_RGB_COLORS, bits},
        {"HugeWidth", Describe(1 << 30, 1, 32, BI_RGB), DIB_RGB_COLORS, bits},
        {"HugeHeight", Describe(1, -(1 << 30), 32, BI_RGB), DIB_RGB_COLORS, bits},
        {"ZeroHeight", Describe(4, 0, 32, BI_RGB), DIB_RGB_COLORS, bits},
        {"Palette", Describe(4, 4, 8, BI_RGB), DIB_RGB_COLORS, bits},
        {"Rle", Describe(4, 4, 8, BI_RLE8), DIB_RGB_COLORS, bits},
        {"BitfieldsOf24", Describe(4, 4, 24, BI_BITFIELDS), DIB_RGB_COLORS, bits},
        {"PaletteUsage", Describe(4, 4, 32, BI_RGB), DIB_PAL_COLORS, bits},
        {"NoBits", Describe(4, 4, 32, BI_RGB), DIB_RGB_COLORS, nullptr},
        {"ShortHeader",
         []
         {
             DIB d = Describe(4, 4, 32, BI_RGB);
             // 12 is less than the 40 bytes of a BITMAPINFOHEADER, so the members after the size
             // may not be relied on.
             d.Header.biSize = 12;
             return d;
         }(),
         DIB_RGB_COLORS, bits},
    };
    HDC dc = GetDC(Window);
    for (const CASE& c : cases)
    {
        EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, c.Bits, Info(c.Dib), c.Usage), 0) << c.Name;
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 4, 4, c.Bits, Info(c.Dib), c.Usage, SRCCOPY), 0)
            << c.Name;
    }
    // Lines beyond the picture, and no lines at all.
    DIB fine = Describe(4, 4, 32, BI_RGB);
    // The first line, 9, lies beyond a picture of 4 lines. The next call has a valid start but
    // hands over 0 lines.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 9, 4, bits, Info(fine), DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 0, bits, Info(fine), DIB_RGB_COLORS), 0);
    // The handle is released here but kept in the variable, because the last two checks use it as
    // a device context that is no longer valid.
    ReleaseDC(Window, dc);
    EXPECT_EQ(Pixel(0, 0), 0xABCDEF);
    EXPECT_EQ(Pixel(3, 3), 0xABCDEF);
    // A device context that is not one (or no longer one) draws nothing.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, bits, Info(fine), DIB_RGB_COLORS), 0);
    EXPECT_FALSE(Rectangle(dc, 0, 0, 4, 4));
}

TEST_F(UserGdi, RectanglesUseTheSelectedBrushAndPen)
{
    Fill(0x777777);
    HDC dc = GetDC(Window);
    HGDIOBJ previous = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(previous, GetStockObject(WHITE_BRUSH)); // what a new device context starts with
    // The default pen draws a black outline and the brush fills the inside black, so corners and
    // middle are alike. The right and bottom edges are exclusive, which makes (63, 31) the last
    // pixel covered.
    ASSERT_TRUE(Rectangle(dc, 0, 0, 64, 32));
    EXPECT_EQ(Pixel(0, 0), 0);
    EXPECT_EQ(Pixel(63, 31), 0);
    EXPECT_EQ(Pixel(30, 15), 0);

    // Without an outline the area is one pixel smaller on the right and bottom.
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, 2, 2, 6, 6);
    EXPECT_EQ(Pixel(2, 2), 0xFFFFFF);
    EXPECT_EQ(Pixel(4, 4), 0xFFFFFF);
    // With the null pen the rectangle from 2 to 6 fills only columns and rows 2 to 4. Pixel (5, 5)
    // keeps the black of the first rectangle.
    EXPECT_EQ(Pixel(5, 5), 0);

    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    // The right and bottom edges are exclusive, so this covers just the two pixels (10, 10) and
    // (11, 10).
    RECT rect{10, 10, 12, 11};
    EXPECT_EQ(FillRect(dc, &rect, brush), 1);
    EXPECT_EQ(Pixel(10, 10), 0x010203);
    EXPECT_EQ(Pixel(11, 10), 0x010203);
    EXPECT_EQ(Pixel(12, 10), 0);
    EXPECT_EQ(Pixel(10, 11), 0);
    SelectObject(dc, brush);
    EXPECT_FALSE(DeleteObject(brush)); // still selected
    // Selecting another brush frees the own one, and only then does DeleteObject accept it.
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))); // stock objects stay
    EXPECT_EQ(FillRect(dc, &rect, brush), 0);               // deleted
    ReleaseDC(Window, dc);
}

TEST_F(UserGdi, TheRecorderKeepsEachCallWithItsRectanglesAndBitmapDescription)
{
    PlatformUserTestRecord(true);
    // The rows hold 104 pixels while 100 are drawn: 200 bytes round up to 208, a multiple of 16.
    // The record has to keep the two widths apart.
    std::vector<uint16_t> screen(104 * 8, 0);
    DIB dib = Describe(104, -8, 16, BI_BITFIELDS, 0xF800, 0x07E0, 0x001F);
    HDC dc = GetDC(Window);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Rectangle(dc, 0, 0, 64, 32);
    StretchDIBits(dc, 0, 0, 64, 32, 0, 0, 100, 8, screen.data(), Info(dib), DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(Window, dc);

    std::vector<PLATFORM_RECORDED_CALL> calls(PlatformUserTestRecordedCount());
    for (size_t i = 0; i < calls.size(); i++)
        ASSERT_TRUE(PlatformUserTestRecordedCall(static_cast<int>(i), &calls[i]));
    // SelectObject leaves no record of its own. Its effect shows in the colour stored with the
    // rectangle.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Kind, PLATFORM_CALL_GET_DC);
    EXPECT_EQ(calls[1].Kind, PLATFORM_CALL_RECTANGLE);
    EXPECT_EQ(calls[1].Color, 0);
    EXPECT_EQ(calls[1].Width, 64);
    EXPECT_EQ(calls[2].Kind, PLATFORM_CALL_STRETCH_DIBITS);
    EXPECT_EQ(calls[2].Window, Window);
    EXPECT_EQ(calls[2].Width, 64);
    EXPECT_EQ(calls[2].Height, 32);
    EXPECT_EQ(calls[2].SrcWidth, 100);
    EXPECT_EQ(calls[2].BitmapWidth, 104);
    // The sign is kept, so a reader of the record can tell that the picture is top-down.
    EXPECT_EQ(calls[2].BitmapHeight, -8);
    EXPECT_EQ(calls[2].BitCount, 16);
    EXPECT_EQ(calls[2].Compression, BI_BITFIELDS);
    EXPECT_EQ(calls[2].GreenMask, 0x07E0u);
    // The recorded result is the 32 destination rows, not the 8 source rows.
    EXPECT_EQ(calls[2].Result, 32);
    EXPECT_EQ(calls[3].Kind, PLATFORM_CALL_RELEASE_DC);
}

TEST_F(UserGdi, PaintingValidatesAndShowsThePicture)
{
    MSG message;
    // Showing the window in SetUp has left a paint request pending. PM_NOREMOVE only looks at it,
    // so BeginPaint still finds the area to be painted.
    ASSERT_TRUE(PeekMessageW(&message, Window, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(paint.rcPaint.right, 64);
    EXPECT_EQ(paint.rcPaint.bottom, 32);
    RECT all{0, 0, 64, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    EXPECT_TRUE(EndPaint(Window, &paint));
    // The request is gone without its message ever being dispatched, because the BeginPaint and
    // EndPaint pair made the area valid.
    EXPECT_FALSE(PeekMessageW(&message, Window, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    EXPECT_EQ(Pixel(10, 10), 0x808080);
    EXPECT_EQ(PlatformUserTestPresentCount(Window), 1);
    // The first EndPaint used up the paint structure's device context, so a second call with the
    // same structure fails.
    EXPECT_FALSE(EndPaint(Window, &paint)); // once
}

// Reads one pixel as 0xRRGGBB whatever the channel order of the surface, since SDL_GetRGB decodes
// it by the surface's own format. It needs pixels of 4 bytes. Rows are found by the pitch, which
// is in bytes and may be larger than the width times 4.
uint32_t SurfacePixel(SDL_Surface* surface, int x, int y)
{
    uint32_t value;
    std::memcpy(&value, static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
    uint8_t r, g, b;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

TEST_F(UserGdi, APresentedPictureReachesTheSdlWindowSurface)
{
    ASSERT_TRUE(PlatformSdlVideoIsUp());
    auto* sdl = static_cast<SDL_Window*>(PlatformSdlWindowOf(Window));
    ASSERT_NE(sdl, nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    Fill(0x336699);
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(SurfacePixel(surface, 0, 0), 0x336699u);
    EXPECT_EQ(SurfacePixel(surface, 63, 31), 0x336699u);

    // Moving the window by the platform's call moves the SDL window; SDL's echo is not news.
    SetWindowPos(Window, nullptr, 150, 160, 64, 32, SWP_NOZORDER);
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 160);
    MSG message;
    // The queue is emptied to show that SDL's own report of the move does not come back as a
    // posted WM_MOVE.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        EXPECT_NE(message.message, static_cast<UINT>(WM_MOVE));
        DispatchMessageW(&message);
    }
    RECT rect;
    GetWindowRect(Window, &rect);
    EXPECT_EQ(rect.left, 150);
}

TEST_F(UserGdi, AFullScreenWindowCoversTheRealDisplayWithThePictureAtTheTopLeft)
{
    SDL_DisplayMode display;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &display), 0);
    // The real display has to be wider than the picture, or there would be no column 64 to check
    // beside it.
    ASSERT_GT(display.w, 64);
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmBitsPerPel = 16;
    mode.dmPelsWidth = 64;
    mode.dmPelsHeight = 32;
    // The mode is changed before the window is created, so the 64 x 32 window fills the simulated
    // screen exactly.
    ASSERT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    HWND screen = CreateWindowExW(WS_EX_TOPMOST, u"TestPlatformUserGdi", u"", WS_POPUP | WS_VISIBLE, 0, 0, 64,
                                  32, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    auto* sdl = static_cast<SDL_Window*>(PlatformSdlWindowOf(screen));
    ASSERT_NE(sdl, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    RECT client;
    GetClientRect(screen, &client);
    EXPECT_EQ(client.right, 64); // the window keeps the size of the mode

    HDC dc = GetDC(screen);
    RECT all{0, 0, 64, 32};
    HBRUSH brush = CreateSolidBrush(RGB(200, 100, 50));
    FillRect(dc, &all, brush);
    ReleaseDC(screen, dc);
    DeleteObject(brush);
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    ASSERT_NE(surface, nullptr);
    // The surface has the size of the real display, though the window reports 64 x 32.
    EXPECT_EQ(surface->w, display.w);
    EXPECT_EQ(SurfacePixel(surface, 0, 0), 0xC86432u);
    EXPECT_EQ(SurfacePixel(surface, 63, 31), 0xC86432u);
    // The first column right of the picture and the first row below it stay black, so the picture
    // is neither stretched nor centred.
    EXPECT_EQ(SurfacePixel(surface, 64, 0), 0u);
    EXPECT_EQ(SurfacePixel(surface, 0, 32), 0u);

    // Back to the desktop mode: the window no longer covers the display.
    ASSERT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    // The flag is made of more than one bit, and comparing with 0 demands that all of them are
    // cleared. The pointer was fetched before the reset, so the same SDL window has to live
    // through the change.
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    DestroyWindow(screen);
}
} // namespace

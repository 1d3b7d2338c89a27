// TestGraphHelpers.h - shared parts of the graph, screen and mask tests: graphics started on the
// software renderer without the rest of the library, a scripted window link, BMP files written
// by the test, and pixel access to MEMIMGs.
#pragma once

#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuBaseImage.h"
#include "VuGraphics.h"
#include "VuImageRead.h"
#include "VuMask.h"
#include "VuMemImg.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// What the window link answers; tests change the fields.
struct TEST_WINDOW_STATE
{
    HWND Window = nullptr;
    int Active = 1;
    int WindowMode = 1;
    double RateX = 1.0, RateY = 1.0;
    int WaitCalls = 0;
};
inline TEST_WINDOW_STATE g_TestWindow;

inline void UseTestWindowLink()
{
    static const SCREEN_WINDOW_LINK link = {
        []() { return g_TestWindow.Window; },
        []() { return g_TestWindow.Active; },
        []() { g_TestWindow.WaitCalls++; },
        []() { return g_TestWindow.WindowMode; },
        [](double* x, double* y)
        {
            *x = g_TestWindow.RateX;
            *y = g_TestWindow.RateY;
        },
        nullptr,
        nullptr,
    };
    ScreenSetWindowLink(&link);
}

inline uint32_t TestPixel(const MEMIMG& image, int x, int y)
{
    const uint8_t* row = image.pixels + static_cast<intptr_t>(y) * image.base->pitch;
    if (MemImgBytesPerPixel(&image) == 2)
        return reinterpret_cast<const uint16_t*>(row)[x];
    return reinterpret_cast<const uint32_t*>(row)[x];
}

inline void TestSetPixel(MEMIMG& image, int x, int y, uint32_t value)
{
    uint8_t* row = image.pixels + static_cast<intptr_t>(y) * image.base->pitch;
    if (MemImgBytesPerPixel(&image) == 2)
        reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value);
    else
        reinterpret_cast<uint32_t*>(row)[x] = value;
}

inline std::vector<uint32_t> TestPixels(const MEMIMG& image)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            out.push_back(TestPixel(image, x, y));
    return out;
}

// A 24-bit bottom-up BMP of width x height whose pixel (x, y) is colour(x, y) as 0xRRGGBB.
template <typename Colour> std::vector<uint8_t> MakeBmp24(int width, int height, Colour colour)
{
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * height);
    std::vector<uint8_t> out(54 + imageBytes, 0);
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + imageBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    out[26] = 1;
    out[28] = 24;
    put32(34, imageBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint32_t c = colour(x, y);
            uint8_t* p = &out[54 + static_cast<size_t>(height - 1 - y) * rowBytes + x * 3];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    return out;
}

// A colour pattern that differs from pixel to pixel and never is the default key (black).
inline uint32_t PatternColour(int x, int y, uint32_t seed = 0)
{
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u ^ seed * 97u;
    v ^= v >> 13;
    return (v & 0xFFFFFFu) | 0x010101u;
}

// Graphics on the software renderer, window mode, 32-bit unless a test says otherwise.
class GraphicsTest : public ::testing::Test
{
protected:
    void StartGraphics(int width = 320, int height = 240, int bits = 32)
    {
        InitImageTables();
        g_Screen = SCREEN_STATE{};
        g_TestWindow = TEST_WINDOW_STATE{};
        UseTestWindowLink();
        ScreenSetRequestedMode(width, height, bits, 0);
        ASSERT_EQ(GraphicsStart(), 0);
    }
    void SetUp() override
    {
        LogPath = UseFreshLog("graphics");
        StartGraphics();
    }
    void TearDown() override
    {
        GraphicsEnd();
        ScreenSetWindowLink(nullptr);
        GraphicsSetTrace(nullptr);
        g_Screen = SCREEN_STATE{};
        g_RenderState = RENDER_STATE{};
        g_GraphicsSettings.Create.TransColor = 0;
        SetImageLoadTransColor(1, 0);
    }
    std::string Log() const { return ReadLogUtf8(LogPath); }
    std::string LogPath;
};

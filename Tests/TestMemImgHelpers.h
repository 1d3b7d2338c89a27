// Helpers of the software-image tests: images filled with chosen or random pixels, pixel access,
// and a fixture that resets the render state and checks that nothing leaks.
#pragma once

#include "VuMemImg.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// Returns the stored value, so a palette image gives the index and not its colour. The coordinates
// are not checked.
inline uint32_t MemImgTestGet(const MEMIMG& image, int x, int y)
{
    // The pitch counts bytes, and the cast makes the product pointer-wide instead of int.
    const uint8_t* row = image.pixels + static_cast<intptr_t>(y) * image.base->pitch;
    switch (MemImgBytesPerPixel(&image))
    {
        case 1:
            return row[x];
        case 2:
            return reinterpret_cast<const uint16_t*>(row)[x];
        default:
            return reinterpret_cast<const uint32_t*>(row)[x];
    }
}

// Narrow formats keep only the low bits: 0x1234 stored in an 8-bit image becomes 0x34.
inline void MemImgTestSet(MEMIMG& image, int x, int y, uint32_t value)
{
    uint8_t* row = image.pixels + static_cast<intptr_t>(y) * image.base->pitch;
    switch (MemImgBytesPerPixel(&image))
    {
        case 1:
            row[x] = static_cast<uint8_t>(value);
            break;
        case 2:
            reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value);
            break;
        default:
            reinterpret_cast<uint32_t*>(row)[x] = value;
            break;
    }
}

// Every pixel of the image, row by row.
inline std::vector<uint32_t> MemImgTestPixels(const MEMIMG& image)
{
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            out.push_back(MemImgTestGet(image, x, y));
    return out;
}

// Random values; pixels of plain X8R8G8B8 images keep their filler bits set, as the library
// makes them.
inline void MemImgTestRandomise(MEMIMG& image, std::mt19937& random)
{
    const MEMIMG_BASE* base = image.base;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            uint32_t value = random();
            // Alpha images keep a random top byte as their alpha, and palette images hold indices,
            // so neither is changed.
            if (base->pixel_kind == MEMIMG_KIND_32 && !base->has_alpha && !base->is_palette)
                value |= 0xFF000000u;
            MemImgTestSet(image, x, y, value);
        }
}

// A derived fixture that overrides these calls the base SetUp first and the base TearDown last.
class MemImgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MemoryEnd();
        MemImgInitTables();
    }
    void TearDown() override
    {
        // All images are released before the first struct is deleted, so each struct is still
        // valid memory during every release.
        for (MEMIMG* image : Owned)
            MemImgRelease(image);
        for (MEMIMG* image : Owned)
            delete image;
        Owned.clear();
        MemImgInitTables();
        // EXPECT rather than ASSERT, so that MemoryEnd still runs after a leak is reported.
        EXPECT_EQ(GetAllocCount(), 0);
        MemoryEnd();
    }
    MEMIMG& Make(int width, int height, int kind, int palette = 0, int alpha = 0, int work = 0,
                 uint32_t key = 0)
    {
        MEMIMG* image = new MEMIMG{};
        // Recorded before creation, so TearDown also deletes an image whose creation failed.
        Owned.push_back(image);
        EXPECT_EQ(MemImgCreate(image, width, height, -1, key, kind, palette, alpha, work, nullptr), 0);
        return *image;
    }
    // Holds pointers, so references returned by Make stay valid when the vector grows.
    std::vector<MEMIMG*> Owned;
};

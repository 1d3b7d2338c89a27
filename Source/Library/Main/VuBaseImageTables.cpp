// VuBaseImageTables.cpp - the lookup tables built once at start-up: clamp, multiply, divide and
// the 14-bit YUV tables of the movie decoder. Blending reads them instead of dividing by 255.

#include "VuBaseImage.h"

BASE_IMAGE_STATE g_BaseImage;
uint8_t MULTIPLY_TABLE[256][256];
uint8_t DIVIDE_TABLE[256][256];
uint8_t CLAMP_TABLE_STORAGE[1280];
YUV_TABLES g_YuvTables;

int InitImageTables()
{
    if (g_BaseImage.TablesBuilt)
        return -1;

    for (int i = 0; i < 1280; i++)
    {
        int value = i - 512;
        CLAMP_TABLE_STORAGE[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    for (int a = 0; a < 256; a++)
    {
        for (int b = 0; b < 256; b++)
        {
            MULTIPLY_TABLE[a][b] = static_cast<uint8_t>(b * a / 255);
            int quotient = b == 0 ? 0 : 255 * a / b;
            DIVIDE_TABLE[a][b] = static_cast<uint8_t>(quotient > 255 ? 255 : quotient);
        }
    }
    for (int k = 0; k < 256; k++)
    {
        g_YuvTables.Gu[k] = (128 - k) * 6406;
        g_YuvTables.Rv[k] = (k - 128) * 26148;
        g_YuvTables.Gv[k] = (128 - k) * 13320;
        g_YuvTables.Bu[k] = (k - 128) * 33062;
        g_YuvTables.Y[k] = (k - 16) * 19070;
    }
    g_BaseImage.TablesBuilt = 1;
    return 0;
}

int EndImageTables()
{
    g_BaseImage.TablesBuilt = 0;
    return 0;
}

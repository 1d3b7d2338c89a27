// VuImageReadAlpha.cpp - the alpha companion: an image whose red channel supplies the alpha of
// another, found in memory or in the file named with "_a" before the extension.

#include "VuImageReadInternal.h"
#include "VuFile.h"
#include "VuLog.h"

namespace
{
constexpr char16_t LOADER[] = u"LoadRawImageWithAlpha";

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}
} // namespace

int AlphaFileName(int buffer_size, const char16_t* file_name, char16_t* buffer)
{
    if (buffer == nullptr || buffer_size < static_cast<int>(sizeof(char16_t)))
        return -1;
    buffer[0] = 0;
    if (file_name == nullptr)
        return -1;
    // Units of UTF-16: a surrogate half is never a dot or a separator, so walking unit by unit
    // never splits a character. Only the last path component can hold the extension.
    int length = 0;
    int dot = -1;
    for (; file_name[length] != 0; length++)
    {
        if (IsSeparator(file_name[length]))
            dot = -1;
        else if (file_name[length] == u'.')
            dot = length;
    }
    const int64_t units = static_cast<int64_t>(length) + 3;
    if (units * static_cast<int64_t>(sizeof(char16_t)) > buffer_size)
        return -1;
    const int insertAt = dot >= 0 ? dot : length;
    int out = 0;
    for (int i = 0; i < insertAt; i++)
        buffer[out++] = file_name[i];
    buffer[out++] = u'_';
    buffer[out++] = u'a';
    for (int i = insertAt; i < length; i++)
        buffer[out++] = file_name[i];
    buffer[out] = 0;
    return 0;
}

int LoadRawImageWithAlpha(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                          size_t memory_size, int from_memory, const void* alpha_memory,
                          size_t alpha_memory_size, int alpha_source, RAW_IMAGE* image_out,
                          RAW_IMAGE* alpha_image_out, int mirror)
{
    LOAD_IMAGE_PARAMS defaults;
    if (params == nullptr)
    {
        InitLoadImageParams(&defaults);
        params = &defaults;
    }
    if (alpha_image_out != nullptr)
        *alpha_image_out = RAW_IMAGE{};
    if (LoadRawImageInternal(params, file_name, memory, memory_size, from_memory, 0, mirror, 1, image_out,
                             nullptr, nullptr) != 0)
        return -1;
    if (alpha_image_out == nullptr)
        return 1;

    // The alpha image is a mask: it is mirrored with the image but never premultiplied.
    LOAD_IMAGE_PARAMS alphaParams = *params;
    alphaParams.premultiply_on_load = 0;
    RAW_IMAGE alpha{};
    int status;
    if (alpha_source == ALPHA_SOURCE_MEMORY)
    {
        if (alpha_memory == nullptr)
            return 1;
        status = LoadRawImageInternal(&alphaParams, nullptr, alpha_memory, alpha_memory_size, 1, 0, mirror, 1,
                                      &alpha, nullptr, nullptr);
    }
    else
    {
        if (from_memory || file_name == nullptr)
            return 1;
        char16_t name[FILE_PATH_UNITS];
        if (AlphaFileName(sizeof(name), file_name, name) != 0)
            return 1;
        status =
            LoadRawImageInternal(&alphaParams, name, nullptr, 0, 0, 0, mirror, 0, &alpha, nullptr, nullptr);
    }
    if (status != 0)
        return 1;
    if (alpha.width != image_out->width || alpha.height != image_out->height)
    {
        LogWriteFormat(
            u"アルファチャンネル用の画像のサイズが元の画像と違います( %d x %d と %d x %d ) in %s\n",
            alpha.width, alpha.height, image_out->width, image_out->height, LOADER);
        ReleaseRawImage(&alpha);
        return 1;
    }
    *alpha_image_out = alpha;
    return 0;
}

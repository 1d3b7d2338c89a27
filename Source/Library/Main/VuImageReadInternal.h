// VuImageReadInternal.h - helpers shared by the VuImageRead*.cpp and VuUseCLib*.cpp files.
#pragma once

#include "VuImageRead.h"

#include <cstdint>
#include <cstring>

// BI_RLE8 (rle4 0) or BI_RLE4 data into one index byte per pixel of out (height rows of pitch
// bytes, cleared by the caller). Bottom-up files fill the last row first.
void DecodeBmpRle(const uint8_t* data, size_t size, int rle4, uint8_t* out, int64_t pitch, int64_t width,
                  int64_t height, int top_down);

// Reads height rows of rowBytes each, in file order, into rows pitch bytes apart: the first one
// at the top, or at the bottom when bottomUp. 0, or -1 when the stream ends early.
int ReadImageRows(STREAM* stream, uint8_t* pixels, int64_t pitch, size_t rowBytes, int64_t height,
                  bool bottomUp);

// Logs a message of one of the decoding libraries (ASCII) as "reader : message". -1.
int LogLibraryMessage(const char16_t* reader, const char* message);

// Straight alpha back from premultiplied B, G, R, A pixels (count of them): c x 255 / a, rounded
// and capped at 255; colours of fully transparent pixels become 0.
void UnpremultiplyBgra(uint8_t* pixels, size_t count);

// LoadRawImage with the choice of logging a file that cannot be opened (the alpha companion is
// looked for quietly).
int LoadRawImageInternal(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                         size_t memory_size, int from_memory, int to_dib, int mirror, int report_missing,
                         RAW_IMAGE* image_out, BITMAPINFO** dib_out, void** dib_bits_out);

// VuTextPacker.h - writes bytes in the 7-bit text form that UnpackTextBlob reads, with the
// character table VU_TEXT_BLOB_TABLES of VuCompress.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Packs `bytes` at `data`: 5 characters of length, then 8 characters per 7 bytes and a final
// partial group. Returns 0, or -1 when `bytes` does not fit the 32-bit count.
int PackTextBlob(const void* data, size_t bytes, std::string& text);

// Into a caller's buffer of `capacity` characters (TextBlobCharsFor(bytes) are needed; no
// terminator is written). Returns the number of characters, or -1.
int64_t PackTextBlobTo(const void* data, size_t bytes, char* text, size_t capacity);

// Writes `text` as the body of a C/C++ string literal: printable ASCII as is (with \" \\ and ?
// escaped), every other character as a three-digit octal escape, so the literal is exact.
std::string TextBlobToCLiteral(const std::string& text);

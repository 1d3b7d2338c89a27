// PlatformUnicode.h - UTF-16 <-> UTF-8 for the stand-ins (paths, debugger output, host text).
// Surrogate pairs become one code point; an unpaired surrogate or an invalid UTF-8 sequence
// becomes U+FFFD, so every input converts.
#pragma once

#include <cstddef>
#include <string>

void PlatformUtf16ToUtf8(const char16_t* text, size_t length, std::string& out);
void PlatformUtf8ToUtf16(const char* text, size_t length, std::u16string& out);

#include "VuApiText.h"
#include "TestLogFile.h"

#include "VuLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

std::u16string Utf16(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();)
    {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t code;
        int extra;
        // The lead byte tells how many continuation bytes follow, each adding six bits. E3 starts
        // a three-byte character: it contributes 3, and two more bytes are read.
        if (c < 0x80)
            code = c, extra = 0;
        else if (c < 0xE0)
            code = c & 0x1F, extra = 1;
        else if (c < 0xF0)
            code = c & 0x0F, extra = 2;
        else
            code = c & 0x07, extra = 3;
        i++;
        for (int k = 0; k < extra && i < utf8.size(); k++, i++)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        // Codes beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, which splits into
        // 0x3D and 0x200 and gives D83D DE00.
        if (code >= 0x10000)
        {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
        else
        {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string Utf8(const std::u16string& utf16)
{
    std::string out;
    for (size_t i = 0; i < utf16.size(); i++)
    {
        uint32_t code = utf16[i];
        // Only a high surrogate followed by a low one is joined. A lone surrogate falls through
        // and is written as three bytes.
        if ((code & 0xFC00) == 0xD800 && i + 1 < utf16.size() && (utf16[i + 1] & 0xFC00) == 0xDC00)
        {
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            i++;
        }
        if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
        {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::u16string PlatformFormOf(const std::string& hostFolder)
{
    std::u16string form = u"Z:";
    for (char16_t c : Utf16(hostFolder))
        form += c == u'/' ? u'\\' : c;
    return form;
}

std::string UseFreshLog(const char* testName)
{
    std::string pattern = std::string("/tmp/vulog-") + testName + "-XXXXXX";
    std::string folder = pattern;
    if (mkdtemp(folder.data()) == nullptr)
        return {};
    std::u16string directory = PlatformFormOf(folder);
    g_Log.Opened = 0;
    g_Log.Indent = 0;
    g_Log.LineOpen = 0;
    SetLogFileName(VU_W("Log.txt"));
    SetLogDirectory(VuToApi(directory.c_str()));
    return folder + "/Log.txt";
}

std::string ReadLogUtf8(const std::string& hostPath, bool* hasBom)
{
    std::ifstream file(hostPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::u16string text;
    size_t start = 0;
    bool bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (hasBom)
        *hasBom = bom;
    if (bom)
        start = 2;
    // Units are assembled low byte first, and an odd byte at the end is dropped.
    for (size_t i = start; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return Utf8(text);
}

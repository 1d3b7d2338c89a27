// TestIconv.cpp - glibc's iconv as the oracle for text in the library's code sets.
#include "TestIconv.h"

#include "VuChar.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <vector>

const char* IconvName(int codeSet)
{
    switch (codeSet)
    {
        case CODESET_SHIFT_JIS:
            return "WINDOWS-31J";
        case CODESET_GB2312:
            return "CP936";
        case CODESET_UHC:
            return "CP949";
        case CODESET_BIG5:
            return "CP950";
        case CODESET_WINDOWS_1252:
            return "CP1252";
        case CODESET_WESTERN_ALT:
            return "ISO-8859-15";
        case CODESET_LATIN1:
            return "ISO-8859-1";
        case CODESET_UTF16LE:
            return "UTF-16LE";
        case CODESET_UTF16BE:
            return "UTF-16BE";
        case CODESET_UTF32LE:
            return "UTF-32LE";
        case CODESET_UTF32BE:
            return "UTF-32BE";
        default:
            return "UTF-8";
    }
}

bool Iconv(int from, int to, const std::string& in, std::string* out)
{
    iconv_t cd = iconv_open(IconvName(to), IconvName(from));
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> buffer(in.size() * 4 + 16);
    char* source = const_cast<char*>(in.data());
    size_t sourceLeft = in.size();
    char* target = buffer.data();
    size_t targetLeft = buffer.size();
    size_t result = iconv(cd, &source, &sourceLeft, &target, &targetLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) || result != 0)
        return false;
    out->assign(buffer.data(), target);
    return true;
}

std::string InCodeSet(int codeSet, const std::string& utf8)
{
    std::string out;
    EXPECT_TRUE(Iconv(CODESET_UTF8, codeSet, utf8, &out)) << utf8 << " in " << codeSet;
    return out;
}

std::string Terminated(const std::string& text, int codeSet)
{
    return text + std::string(static_cast<size_t>(GetCodeSetUnitSize(codeSet)), '\0');
}

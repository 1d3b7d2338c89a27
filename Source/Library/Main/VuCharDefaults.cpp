// VuCharDefaults.cpp - the two default code sets and the current charset.
//
// The API code set follows the platform's OEM code page where the library has tables for it and
// is Shift-JIS otherwise; the internal code set is always UTF-16LE.

#include "VuChar.h"
#include "VuLog.h"
#include "VuSystemInfo.h"

CODESET_STATE g_CodeSets;

namespace
{
struct CHARSET_INFO
{
    int CodeSet;
    int FontCharset;
};

// Indexed by CHARSET_*.
constexpr CHARSET_INFO CHARSETS[CHARSET_COUNT] = {
    {0, 1},                    // default: the font layer decides; DEFAULT_CHARSET
    {CODESET_SHIFT_JIS, 128},  // SHIFTJIS_CHARSET
    {CODESET_UHC, 129},        // HANGEUL_CHARSET
    {CODESET_BIG5, 136},       // CHINESEBIG5_CHARSET
    {CODESET_GB2312, 134},     // GB2312_CHARSET
    {CODESET_WINDOWS_1252, 0}, // ANSI_CHARSET
    {CODESET_WESTERN_ALT, 0},  // ANSI_CHARSET
    {CODESET_UTF8, 1},         // DEFAULT_CHARSET
};

// The charset a code set implies, or 0 when it implies none.
int CharsetOfCodeSet(int codeSet)
{
    switch (codeSet)
    {
        case CODESET_BIG5:
            return CHARSET_BIG5;
        case CODESET_SHIFT_JIS:
            return CHARSET_SHIFT_JIS;
        case CODESET_GB2312:
            return CHARSET_GB2312;
        case CODESET_UHC:
            return CHARSET_HANGUL;
        case CODESET_WINDOWS_1252:
            return CHARSET_WINDOWS_1252;
        case CODESET_WESTERN_ALT:
            return CHARSET_WESTERN_ALT;
        case CODESET_UTF8:
            return CHARSET_UTF8;
        default:
            return 0;
    }
}
} // namespace

int InitDefaultCodeSets()
{
    if (g_CodeSets.CurrentCharset != 0)
        return 0;
    g_CodeSets.InternalCodeSet = CODESET_UTF16LE;
    int codeSet;
    switch (SystemOemCodePage())
    {
        case 936:
            codeSet = CODESET_GB2312;
            break;
        case 949:
            codeSet = CODESET_UHC;
            break;
        case 950:
            codeSet = CODESET_BIG5;
            break;
        case 1252:
            codeSet = CODESET_WINDOWS_1252;
            break;
        case 32764:
            codeSet = CODESET_WESTERN_ALT;
            break;
        default:
            codeSet = CODESET_SHIFT_JIS;
            break;
    }
    g_CodeSets.CurrentCharset = CharsetOfCodeSet(codeSet);
    return SetApiCodeSet(codeSet);
}

int SetApiCodeSet(int codeSet)
{
    if (GetCodeSetUnitSize(codeSet) < 0)
    {
        LogWriteFormat(u"対応していない文字コードです( %d ) in SetApiCodeSet\n", codeSet);
        return -1;
    }
    g_CodeSets.ApiCodeSet = codeSet;
    int charset = CharsetOfCodeSet(codeSet);
    if (charset != 0)
        g_CodeSets.CurrentCharset = charset;
    else if (g_CodeSets.CurrentCharset == 0)
        g_CodeSets.CurrentCharset = CHARSET_SHIFT_JIS;
    if (g_CodeSets.InternalCodeSet == 0)
        g_CodeSets.InternalCodeSet = CODESET_UTF16LE;
    return 0;
}

int GetApiCodeSet()
{
    if (g_CodeSets.ApiCodeSet == 0)
        InitDefaultCodeSets();
    return g_CodeSets.ApiCodeSet;
}

int GetInternalCodeSet()
{
    if (g_CodeSets.InternalCodeSet == 0)
        InitDefaultCodeSets();
    return g_CodeSets.InternalCodeSet;
}

int GetCurrentCharset()
{
    if (g_CodeSets.CurrentCharset == 0)
        InitDefaultCodeSets();
    return g_CodeSets.CurrentCharset;
}

int GetCharsetCodeSet(int charset)
{
    if (charset < 0 || charset >= CHARSET_COUNT)
        return -1;
    return CHARSETS[charset].CodeSet;
}

int GetCharsetFontCharset(int charset)
{
    if (charset < 0 || charset >= CHARSET_COUNT)
        return -1;
    return CHARSETS[charset].FontCharset;
}

// A C11 application of the library: it sees nothing but VuLib.h (built with -std=c11 -pedantic
// -Werror and only Include/ on the include path). Run without arguments it starts the library
// without a window, converts and logs text given as VU_W literals and ends the library; with
// "exit" it ends through ExitWithErrorFormat; with "exit-log" it checks the log that run left.

#include "VuLib.h"

#include <stdio.h>
#include <string.h>

#if VULIB_VERSION_MAJOR < 0 || VULIB_VERSION_MINOR < 0 || VULIB_VERSION_PATCH < 0
#error "the version macros must be plain numbers the preprocessor can compare"
#endif

static int g_Failures;

#define CHECK(condition)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                          \
            g_Failures++;                                                                                    \
        }                                                                                                    \
    } while (0)

// The whole log file (UTF-16LE) as bytes; 0 when it cannot be read.
static long ReadFileBytes(const char* path, unsigned char* buffer, long capacity)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return 0;
    long size = (long)fread(buffer, 1, (size_t)capacity, file);
    fclose(file);
    return size;
}

// Whether the UTF-16LE bytes hold `text` (given as VU_WCHAR units).
static int HoldsText(const unsigned char* bytes, long size, const VU_WCHAR* text)
{
    long units = 0;
    while (text[units] != 0)
        units++;
    for (long at = 0; at + units * 2 <= size; at += 2)
    {
        long i = 0;
        while (i < units && bytes[at + i * 2] == (text[i] & 0xFF) && bytes[at + i * 2 + 1] == (text[i] >> 8))
            i++;
        if (i == units)
            return 1;
    }
    return 0;
}

static void SetUpLibrary(const VU_WCHAR* logName)
{
    SetNoWindow(1);
    SetNoGraphics(1);
    SetNoSound(1);
    SetNoInput(1);
    SetLogFileName(logName);
}

static int RunLibrary(void)
{
    static unsigned char log[1 << 16];
    SetUpLibrary(VU_W("HeaderC.log"));
    remove("HeaderC.log");
    CHECK(StartLibrary() == 0);
    CHECK(IsLibraryStarted() == 1);

    // "かな" from a VU_W literal to UTF-8, and back to UTF-16.
    static const VU_WCHAR kana[] = VU_W("かな");
    char utf8[16];
    CHECK(ConvertString(kana, CODESET_UTF16LE, utf8, sizeof utf8, CODESET_UTF8) == 7);
    CHECK(strcmp(utf8, "\xE3\x81\x8B\xE3\x81\xAA") == 0);
    VU_WCHAR back[8];
    CHECK(ConvertString(utf8, CODESET_UTF8, back, sizeof back, CODESET_UTF16LE) == 6);
    CHECK(back[0] == kana[0] && back[1] == kana[1] && back[2] == 0);

    // The variadic writers take their arguments through C's own calling convention.
    CHECK(LogFormatW(VU_W("C から %d 行目 %d\n"), 42, -3) == -1);
    CHECK(LogWriteW(VU_W("C の一行\n")) == -1);
    const VU_WCHAR* lastError = GetLastErrorText();
    CHECK(lastError != NULL);

    DISPLAY_MODE none = GetDisplayMode(-1, 0);
    CHECK(none.Width == -1 && none.Height == -1 && none.ColorBits == -1 && none.RefreshRate == -1);

    CHECK(EndLibrary() == 0);
    CHECK(IsLibraryStarted() == 0);

    long size = ReadFileBytes("HeaderC.log", log, (long)sizeof log);
    CHECK(size > 2 && log[0] == 0xFF && log[1] == 0xFE);
    CHECK(HoldsText(log, size, VU_W("C から 42 行目 -3\r\n")));
    CHECK(HoldsText(log, size, VU_W("C の一行\r\n")));
    return g_Failures == 0 ? 0 : 1;
}

static int RunExit(void)
{
    SetUpLibrary(VU_W("HeaderCExit.log"));
    remove("HeaderCExit.log");
    if (StartLibrary() != 0)
        return 1;
    ExitWithErrorFormat(VU_W("C で終了 %d\n"), 7);
}

static int CheckExitLog(void)
{
    static unsigned char log[1 << 16];
    long size = ReadFileBytes("HeaderCExit.log", log, (long)sizeof log);
    CHECK(HoldsText(log, size, VU_W("C で終了 7\r\n")));
    return g_Failures == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "exit") == 0)
        return RunExit();
    if (argc > 1 && strcmp(argv[1], "exit-log") == 0)
        return CheckExitLog();
    return RunLibrary();
}

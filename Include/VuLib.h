// VuLib.h - the public interface of VuLib, a game and multimedia library.
//
// A flat API of plain functions. Everything the application owns is named by an integer handle.
// Functions return 0, a handle, a count or a value on success and -1 on failure; the place that
// fails writes a line to the log ("Log.txt" in the current directory, UTF-16LE).
//
// Strings: functions that take text come in two forms. The plain form takes 8-bit text in the
// API code set (by default the system's OEM code page, else Shift-JIS; see SetApiCodeSet); the
// form ending in W takes UTF-16 (char16_t). Call the library from the thread that started it.
#pragma once

#include <cstdarg>
#include <cstdint>

// ==== Start-up and shut-down ===================================================================
// StartLibrary opens the window, chooses the screen mode, starts every device and writes the
// start-up report to the log; 0 on success (also when already started), -1 on failure.
// Configuration (Set*) is read at start-up: set it before StartLibrary.
int StartLibrary();
int EndLibrary();
int PumpMessages(); // 0 while the application runs, -1 once the window was closed
[[noreturn]] void ExitWithError(const char16_t* text);
[[noreturn]] void ExitWithErrorFormat(const char16_t* format, ...);
int SetNoWindow(int flag);
int SetNoGraphics(int flag);
int SetNoSound(int flag);
int SetNoInput(int flag);
int SetAsyncLoad(int flag);
int IsLibraryStarted();
int GetLastErrorCode();
const char16_t* GetLastErrorText();

// ==== Log ======================================================================================
int LogWriteW(const char16_t* text);
int LogWriteText(const char* text); // 8-bit text in the API code set
int LogFormatW(const char16_t* format, ...);
int LogFormat(const char* format, ...);
int LogIndentW();
int LogUnindentW();
int SetLogDisabled(int disabled);
int SetLogNoTimeStamp(int noTimeStamp);
int SetLogDatedName(int dated);
int SetLogFileName(const char16_t* fileName);
int SetLogDirectory(const char16_t* directory);

// ==== Memory ===================================================================================
// (section: memory)
// The library's own allocations carry their origin; DumpAllocations writes every live one to the
// log (shut-down does it too). The debug settings are off by default: TraceSize logs each
// allocation, reallocation and free of exactly that many bytes (negative: all of them), TraceAll
// logs every one, PrintTotals logs the totals after each, CheckEachTime checks both heaps at
// each. A damaged heap stops the process with a log line naming the block.
int DumpAllocations();
int CheckAllHeaps(); // 0, or -1 when a check failed
int64_t GetAllocTotalSize();
int GetAllocCount();
void SetMemoryTraceSize(int size);
void SetMemoryTraceAll(int on);
void SetMemoryPrintTotals(int on);
void SetMemoryCheckEachTime(int on);

// ==== System information and clocks ============================================================
int GetNowCount();            // milliseconds, 31 bits, wrapping
uint64_t GetNowMicroseconds(); // microseconds since an arbitrary point
int GetOsVersionCode();
int GetLogicalProcessorCount();
int VuSleep(int milliseconds);

// ==== Code sets and formatting ==================================================================
// (section: text)
// Code sets: the API code set is that of the 8-bit strings the plain functions take (by default
// the system's OEM code page where the library knows it, else Shift-JIS); library strings are
// UTF-16LE. ConvertString returns the bytes written with the terminator, 0 when dstBytes cannot
// hold a terminator; the output is always terminated and cut at a character boundary.
#define CODESET_SHIFT_JIS 932
#define CODESET_GB2312 936
#define CODESET_UHC 949
#define CODESET_BIG5 950
#define CODESET_WINDOWS_1252 1252
#define CODESET_WESTERN_ALT 32764
#define CODESET_LATIN1 32765
#define CODESET_UTF16LE 1200
#define CODESET_UTF16BE 1201
#define CODESET_UTF32LE 32766
#define CODESET_UTF32BE 32767
#define CODESET_UTF8 65001
int SetApiCodeSet(int codeSet); // -1 for an unsupported code set
int GetApiCodeSet();
int GetCurrentCharset();
int GetCodeSetUnitSize(int codeSet); // 1, 2 or 4; -1 unsupported
int ConvertString(const void* src, int srcSet, void* dst, int dstBytes, int dstSet);
int CountChars(const void* text, int codeSet);
uint32_t ConvertCharCode(uint32_t code, int fromSet, int toSet);

// ==== Files, archives and background loading ====================================================
// (section: files)
// -- archives --
// The key string the application's archives were scrambled with (8-bit, counted in bytes; null
// or empty: the built-in key). Archives already open keep the key they were opened with.
int SetArchiveKeyString(const char* keyString);

// ==== Software images ===========================================================================
// (section: soft images)

// ==== Graphs and drawing ========================================================================
int LoadAndDrawImage(int x, int y, const char* fileName, int transparent);
int LoadAndDrawImageW(int x, int y, const char16_t* fileName, int transparent);
// (section: graphics)

// ==== Input =====================================================================================
int IsAnyInputDown(int mask); // mask 1 keyboard, 2 pads, 4 mouse
// (section: input)

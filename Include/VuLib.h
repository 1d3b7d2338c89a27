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

// ==== System information and clocks ============================================================
int GetNowCount();            // milliseconds, 31 bits, wrapping
uint64_t GetNowMicroseconds(); // microseconds since an arbitrary point
int GetOsVersionCode();
int GetLogicalProcessorCount();
int VuSleep(int milliseconds);

// ==== Code sets and formatting ==================================================================
// (section: text)

// ==== Files, archives and background loading ====================================================
// (section: files)

// ==== Software images ===========================================================================
// (section: soft images)

// ==== Graphs and drawing ========================================================================
int LoadAndDrawImage(int x, int y, const char* fileName, int transparent);
int LoadAndDrawImageW(int x, int y, const char16_t* fileName, int transparent);
// (section: graphics)

// ==== Input =====================================================================================
int IsAnyInputDown(int mask); // mask 1 keyboard, 2 pads, 4 mouse
// (section: input)

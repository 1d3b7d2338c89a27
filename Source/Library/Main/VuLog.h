// VuLog.h - the log file ("Log.txt": UTF-16LE with BOM, CR LF, "ms:" time stamps and tab indents).
// Every writer returns -1, so failing code can `return LogWrite(...)`.
#pragma once

#include <cstdarg>
#include <cstdint>

struct LOG_STATE
{
    int Opened;
    int Disabled;
    int NoTimeStamp;
    int DatedName;
    char16_t UserFileName[256];
    char16_t Directory[1536];
    char16_t FileName[256];
    int Indent;
    int LineOpen;
    int StartTime;
};
extern LOG_STATE g_Log;

int LogOutput(int code, const char16_t* text);
int LogWrite(const char16_t* text);
int LogWriteDirect(const char16_t* text); // no copy into the wide code set
int LogWriteSjis(const char* text);
int LogWriteA(const char* text);
int LogWriteFormat(const char16_t* format, ...);
int LogWriteFormatV(const char16_t* format, va_list arguments);
int LogWriteError(int code, const char16_t* text);
int LogWriteErrorFormat(int code, const char16_t* format, ...);
int LogPrintfA(const char* format, ...);
int LogPrintfW(const char16_t* format, ...);
int LogIndent();
int LogUnindent();
int LogOpen();

// Configuration (set before start-up).
int SetLogDisabled(int disabled);
int SetLogNoTimeStamp(int noTimeStamp);
int SetLogDatedName(int dated);
int SetLogFileName(const char16_t* fileName);
int SetLogDirectory(const char16_t* directory);

// The on-screen log (up to 80 lines drawn over the screen).
#define SCREEN_LOG_LINES 80
#define SCREEN_LOG_LINE_UNITS 255
struct SCREEN_LOG
{
    int Active;
    int FontPending;
    int FontSize;
    int Font;
    int UserFont;
    int LineCount;
    char16_t Lines[SCREEN_LOG_LINES][SCREEN_LOG_LINE_UNITS];
    int Left, Top, Right, Bottom;
};
extern SCREEN_LOG g_ScreenLog;
int ScreenLogStart();
int ScreenLogEnd();
int ScreenLogDraw();

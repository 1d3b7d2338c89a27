// VuLib.h - the public interface of VuLib, a game and multimedia library.
//
// A flat API of plain functions. Everything the application owns is named by an integer handle.
// Functions return 0, a handle, a count or a value on success and -1 on failure; the place that
// fails writes a line to the log ("Log.txt" in the current directory, UTF-16LE).
//
// Strings: functions that take text come in two forms. The plain form takes 8-bit text in the
// API code set (by default the system's OEM code page, else Shift-JIS; see SetApiCodeSet); the
// form ending in W takes UTF-16 as VU_WCHAR, written VU_W("text"). Call the library from the
// thread that started it.
//
// The header is plain C11 and C++11: it declares no platform types, so it can sit beside
// <windows.h> or any other system header.
#ifndef VULIB_H
#define VULIB_H

#include <stdarg.h>
#include <stdint.h>

// Kept equal to the version the start-up report writes to the log.
#define VULIB_VERSION_MAJOR 0
#define VULIB_VERSION_MINOR 1
#define VULIB_VERSION_PATCH 0

// UTF-16 text. On Windows it is the system's own wide type, so that L"" literals and the
// platform's wide strings pass straight through; elsewhere it is char16_t.
#if defined(_WIN32)
#include <stddef.h>
typedef wchar_t VU_WCHAR;
#define VU_W(text) L##text
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t VU_WCHAR;
#define VU_W(text) u##text
#endif

// VU_SHARED: the library is (or is used as) a shared library; the library's own build defines
// VU_BUILDING_LIBRARY.
#if defined(_WIN32) && defined(VU_SHARED)
#if defined(VU_BUILDING_LIBRARY)
#define VU_API __declspec(dllexport)
#else
#define VU_API __declspec(dllimport)
#endif
#elif defined(VU_SHARED) && defined(__GNUC__)
#define VU_API __attribute__((visibility("default")))
#else
#define VU_API
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
#define VU_NORETURN [[noreturn]]
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VU_NORETURN _Noreturn
#elif defined(__GNUC__)
#define VU_NORETURN __attribute__((noreturn))
#elif defined(_MSC_VER)
#define VU_NORETURN __declspec(noreturn)
#else
#define VU_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ==== Start-up and shut-down ===================================================================
// StartLibrary opens the window, chooses the screen mode, starts every device and writes the
// start-up report to the log; 0 on success (also when already started), -1 on failure.
// Configuration (Set*) is read at start-up: set it before StartLibrary.
VU_API int StartLibrary(void);
VU_API int EndLibrary(void);
VU_API int PumpMessages(void); // 0 while the application runs, -1 once the window was closed
VU_NORETURN VU_API void ExitWithError(const VU_WCHAR* text);
VU_NORETURN VU_API void ExitWithErrorFormat(const VU_WCHAR* format, ...);
VU_API int SetNoWindow(int flag);
VU_API int SetNoGraphics(int flag);
VU_API int SetNoSound(int flag);
VU_API int SetNoInput(int flag);
VU_API int SetAsyncLoad(int flag);
VU_API int IsLibraryStarted(void);
VU_API int GetLastErrorCode(void);
VU_API const VU_WCHAR* GetLastErrorText(void);

// ==== Log ======================================================================================
VU_API int LogWriteW(const VU_WCHAR* text);
VU_API int LogWriteText(const char* text); // 8-bit text in the API code set
VU_API int LogFormatW(const VU_WCHAR* format, ...);
VU_API int LogFormat(const char* format, ...);
VU_API int LogIndentW(void);
VU_API int LogUnindentW(void);
VU_API int SetLogDisabled(int disabled);
VU_API int SetLogNoTimeStamp(int noTimeStamp);
VU_API int SetLogDatedName(int dated);
VU_API int SetLogFileName(const VU_WCHAR* fileName);
VU_API int SetLogDirectory(const VU_WCHAR* directory);

// ==== Memory ===================================================================================
// (section: memory)
// The library's own allocations carry their origin; DumpAllocations writes every live one to the
// log (shut-down does it too). The debug settings are off by default: TraceSize logs each
// allocation, reallocation and free of exactly that many bytes (negative: all of them), TraceAll
// logs every one, PrintTotals logs the totals after each, CheckEachTime checks both heaps at
// each. A damaged heap stops the process with a log line naming the block.
VU_API int DumpAllocations(void);
VU_API int CheckAllHeaps(void); // 0, or -1 when a check failed
VU_API int64_t GetAllocTotalSize(void);
VU_API int GetAllocCount(void);
VU_API void SetMemoryTraceSize(int size);
VU_API void SetMemoryTraceAll(int on);
VU_API void SetMemoryPrintTotals(int on);
VU_API void SetMemoryCheckEachTime(int on);

// ==== System information and clocks ============================================================
VU_API int GetNowCount(void);             // milliseconds, 31 bits, wrapping
VU_API uint64_t GetNowMicroseconds(void); // microseconds since an arbitrary point
VU_API int GetOsVersionCode(void);
VU_API int GetLogicalProcessorCount(void);
VU_API int VuSleep(int milliseconds);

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
VU_API int SetApiCodeSet(int codeSet); // -1 for an unsupported code set
VU_API int GetApiCodeSet(void);
VU_API int GetCurrentCharset(void);
VU_API int GetCodeSetUnitSize(int codeSet); // 1, 2 or 4; -1 unsupported
VU_API int ConvertString(const void* src, int srcSet, void* dst, int dstBytes, int dstSet);
VU_API int CountChars(const void* text, int codeSet);
VU_API uint32_t ConvertCharCode(uint32_t code, int fromSet, int toSet);

// ==== Files, archives and background loading ====================================================
// (section: files)
// A folder can be shipped as an archive "<folder>.VUA" beside it: a path that runs through the
// folder is read from the archive (the archive first, then the disk; on by default).
VU_API int SetUseArchive(int flag);
VU_API int SetArchivePreferLooseFiles(int flag);       // 1: the disk first, then the archive
VU_API int SetArchiveKeepCase(int flag);               // 1: the archive's name keeps the path's case (".vua")
VU_API int SetArchiveExtension(const char* extension); // replaces "VUA"; null or "" for the default
VU_API int SetArchiveExtensionW(const VU_WCHAR* extension);
// -- archives --
// The key string the application's archives were scrambled with (8-bit, counted in bytes; null
// or empty: the built-in key). Archives already open keep the key they were opened with.
VU_API int SetArchiveKeyString(const char* keyString);

// ==== Software images ===========================================================================
// (section: soft images)

// ==== Image files ===============================================================================
// (section: image readers)
// Image files are BMP, JPEG, PNG, TGA, DDS, TIFF or raw "BGRA"; "name_a.ext" next to "name.ext"
// supplies alpha. Settings for the loads that follow: a 32-bit BMP whose fourth bytes are all 0
// reads as opaque (off by default); loaded images are premultiplied (off by default).
VU_API int SetBmp32AlphaCheck(int flag);
VU_API int SetPremultiplyOnLoad(int flag);

// ==== Graphs and drawing ========================================================================
VU_API int LoadAndDrawImage(int x, int y, const char* fileName, int transparent);
VU_API int LoadAndDrawImageW(int x, int y, const VU_WCHAR* fileName, int transparent);
// (section: graphics)
// Graphs are images named by "Graph" handles; screens are named by negative ids: -4 the front
// screen (the default draw target, shown by itself within about 32 ms), -2 the back screen (shown
// by ScreenPresent). Colours of boxes, lines and circles come from PackScreenColor. The software
// renderer draws blend modes 0 (none), 1 (alpha), 2 (add), 3 (subtract), 4 (multiply), 10 and 11.
#define VU_SCREEN_FRONT (-4)
#define VU_SCREEN_BACK (-2)
VU_API uint32_t PackScreenColor(int r, int g, int b);
VU_API int GraphLoadFile(const char* fileName); // loads in the background when SetAsyncLoad is on
VU_API int GraphLoadFileW(const VU_WCHAR* fileName);
// count graphs of pieceWidth x pieceHeight, across per row, into handles; 0 or -1.
VU_API int GraphLoadDividedFile(const char* fileName, int count, int across, int down, int pieceWidth,
                                int pieceHeight, int* handles);
VU_API int GraphLoadDividedFileW(const VU_WCHAR* fileName, int count, int across, int down, int pieceWidth,
                                 int pieceHeight, int* handles);
VU_API int GraphMake(int width, int height, int withAlpha, int renderTarget); // contents undefined
VU_API int GraphDerive(int newHandle, int x, int y, float xf, float yf, int width, int height, float widthF,
                       float heightF,
                       int parent); // newHandle -1: a new handle is returned
VU_API int GraphFill(int handle, int r, int g, int b, int a);
VU_API int GraphGetSize(int handle, int* width, int* height); // screen ids give the screen size
VU_API int GraphDelete(int handle);
VU_API int GraphRestoreAll(void);
VU_API int GraphSetKeepNoSource(int flag);
VU_API int GraphDraw(int x, int y, int handle, int transparent);
VU_API int GraphDrawF(float x, float y, int handle, int transparent);
VU_API int GraphDrawExtend(int x1, int y1, int x2, int y2, int handle, int transparent); // reversed: mirrored
VU_API int GraphDrawExtendF(float x1, float y1, float x2, float y2, int handle, int transparent);
VU_API int GraphDrawModiF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                          int handle,
                          int transparent); // corners: top-left, top-right, bottom-right, bottom-left
VU_API int ShapeDrawBox(int x1, int y1, int x2, int y2, uint32_t color, int fill);
VU_API int ShapeDrawLine(int x1, int y1, int x2, int y2, uint32_t color);
VU_API int ShapeDrawCircle(int x, int y, int r, uint32_t color, int fill);
VU_API int64_t ScreenGetPixel(int x, int y); // the raw pixel of the draw target, -1 outside it
VU_API int StateSetBlend(int mode, int param);
VU_API int StateSetBright(int r, int g, int b);
VU_API int StateSetAlphaTest(int mode, int param);
VU_API int StateSetFilter(int mode); // 0 nearest, 1 bilinear, 2 anisotropic
VU_API int StateSetClipArea(int x1, int y1, int x2, int y2);
VU_API int StateSetTransColor(int r, int g, int b);
VU_API int StateGetTransColor(int* r, int* g, int* b);
VU_API int StateSetBlendGraph(int handle); // -1: none
VU_API int ScreenSetMode(int width, int height, int colorBits, int force,
                         int refreshRate); // -1 keeps a value
VU_API int ScreenSetDrawTarget(int id);
VU_API int ScreenPresent(void);
VU_API int ScreenCopyToGraph(int x1, int y1, int x2, int y2, int handle);
VU_API int ScreenGetSize(int* width, int* height);
VU_API int ScreenSetSoftwareRenderer(int flag);
VU_API int ScreenSetDisplaySize(int width, int height); // full screen; 0, 0: the screen's size
VU_API int ScreenSetFullScreenPresentMode(int mode);    // 0 fill, 1 dot by dot, 2 keep the aspect
VU_API int ScreenSetBackgroundColor(int r, int g, int b, int use);
VU_API int ScreenSetModeChangeKind(int kind); // 0 full restart, 1 fast, 2 in place
VU_API int ScreenSetKeepClipOnTargetChange(int flag);
// Masks: a plane of one byte per screen pixel; while in use drawing lands only where the plane's
// byte is 0 (reverse 0) or not 0 (reverse 1). "Mask" handles hold mask images drawn into it.
VU_API int MaskCreateScreen(int enable, int width, int height);
VU_API int MaskUse(int on);
VU_API int MaskSetReverse(int reverse);
VU_API int MaskFillScreen(int value);
VU_API int MaskMake(int width, int height);
VU_API int MaskSetData(int handle, int width, int height, const uint8_t* data, int pitch);
VU_API int MaskDraw(int x, int y, int handle, int transMode); // transMode 1: zero bytes leave the plane
VU_API int MaskFill(int x1, int y1, int x2, int y2, int handle);
VU_API int MaskDelete(int handle);

// ==== Window ====================================================================================
// (section: window)
// The main window. Settings are read at start-up: set them before StartLibrary (ChangeWindowMode
// also switches a running window). The window runs full screen unless window mode is chosen.
// Strings: the plain forms take the API code set, the W forms UTF-16.
typedef intptr_t (*VU_MESSAGE_HOOK)(void* window, unsigned message, uintptr_t wParam, intptr_t lParam,
                                    int* handled); // set *handled to consume the message
typedef void (*VU_ACTIVATE_CALLBACK)(int active, void* userData);
typedef void (*VU_WINDOW_CALLBACK)(void* userData);
typedef void (*VU_MENU_CALLBACK)(int commandId, void* userData);

VU_API int ChangeWindowMode(int windowMode); // 1 window mode, 0 full screen (the default)
VU_API int GetWindowModeFlag(void);
VU_API int SetWindowStyleType(int type);  // 0 to 11
VU_API int SetWindowZOrderType(int type); // 0 normal, 1 bottom, 2 top, 3 topmost
VU_API int SetWindowNoActivate(int flag);
// Alt+Enter and the maximise box switch between window mode and full screen; the callback runs
// after each switch.
VU_API int SetModeChangeAllowed(int flag, VU_WINDOW_CALLBACK callback, void* userData);
VU_API int SetWindowThickFrame(int flag);
VU_API int SetAlwaysRun(int flag); // keep running (and drawing, and playing) while inactive
VU_API int SetAllowDoubleStart(int flag);
VU_API int SetNoDestroyOnClose(int flag); // closing only marks the end; the application destroys
VU_API int SetNoQuitMessage(int flag);
VU_API int SetWindowHidden(int flag);
VU_API int SetWindowStartMinimized(int flag);
VU_API int SetWindowClassName(const char* name);
VU_API int SetWindowClassNameW(const VU_WCHAR* name);
VU_API int SetWindowTitle(const char* title);
VU_API int SetWindowTitleW(const VU_WCHAR* title);
// The application's own window (and a child window the screen is shown in): the library then
// registers and creates nothing and calls the window's own procedure first. Null: the library's.
VU_API int SetUserWindow(void* window, void* childWindow);
VU_API int SetExtendRate(double x, double y);          // client area scale in window mode; <= 0 reads as 1
VU_API int SetWindowClientSize(int width, int height); // 0, 0: the screen size x the extend rates
VU_API int SetWindowKeepSize(int flag);
VU_API int SetWindowMinSize(int width, int height); // 0, 0 removes the limit
VU_API int SetWindowMaxSize(int width, int height);
VU_API int SetWindowPosition(int x, int y);
VU_API int SetMouseVisible(int flag); // -1 applies the current setting again
VU_API int SetClipCursor(int flag);
VU_API int SetMessageHook(VU_MESSAGE_HOOK hook);
VU_API int SetActivateCallback(VU_ACTIVATE_CALLBACK callback, void* userData);
VU_API int SetShutdownCallback(VU_WINDOW_CALLBACK callback, void* userData, const VU_WCHAR* reason);
VU_API int SetMenuCallback(VU_MENU_CALLBACK callback, void* userData);
VU_API int SetPauseImage(int graph); // shown in the window while inactive; 0 none
// Suppresses system keys while active through a message-hook library exporting "SetMSGHookDll".
VU_API int SetSystemKeySuppression(int flag, const VU_WCHAR* hookLibrary, void* data);
VU_API int GetWindowActive(void); // 1 while active and not minimised
VU_API int GetWindowMinimized(void);
// 1 once the window was asked to close (with SetNoDestroyOnClose the application then ends).
VU_API int GetWindowCloseRequested(void);
VU_API int GetWindowClientRect(int* left, int* top, int* right, int* bottom); // screen coordinates
VU_API int GetWindowScaleRate(double* x, double* y);
VU_API void* GetMainWindowHandle(void);
VU_API int ActiveWaitNeeded(void); // 1 when drawing or input must wait for the application to be active
VU_API int ActiveWait(void);
// Clipboard text. With a null buffer: the size needed including the terminator (units for the
// W form, bytes otherwise); else 0, the text cut to fit capacity. -1 when there is no text.
VU_API int GetClipboardText(char* buffer, int capacity);
VU_API int GetClipboardTextW(VU_WCHAR* buffer, int capacity);
VU_API int SetClipboardText(const char* text);
VU_API int SetClipboardTextW(const VU_WCHAR* text);
// Files dropped on the window (at most 1,000 are kept).
VU_API int SetDropFilesEnabled(int flag);
VU_API int GetDroppedFileCount(void);
VU_API int GetDroppedFile(int index, char* buffer, int capacity);      // as GetClipboardText
VU_API int GetDroppedFileW(int index, VU_WCHAR* buffer, int capacity); // as GetClipboardTextW
VU_API int ClearDroppedFiles(void);
// Menu command ids chosen since the last clear (at most 64, each once).
VU_API int GetSelectedMenuItemCount(void);
VU_API int GetSelectedMenuItem(int index); // -1 beyond the count
VU_API int ClearSelectedMenuItems(void);

// ==== Display modes and monitors ================================================================
// (section: display)
typedef struct DISPLAY_MODE
{
    int Width, Height, ColorBits, RefreshRate;
} DISPLAY_MODE;
VU_API int GetMonitorCount(void);            // -1 when the monitors cannot be read
VU_API int SetTargetMonitor(int monitor);    // full screen and centring; -1 selects none (monitor 0)
VU_API int GetDisplayModeCount(int monitor); // -1 for a monitor that does not exist
VU_API DISPLAY_MODE GetDisplayMode(int index, int monitor); // {-1, -1, -1, -1} outside the lists

// ==== Input =====================================================================================
VU_API int IsAnyInputDown(int mask); // mask 1 keyboard, 2 pads, 4 mouse
// (section: input)
// Key codes are DirectInput's (0 to 255); codes outside that range read as not down.
VU_API int IsKeyDown(int code);
VU_API int GetKeyStateAll(uint8_t* keys); // 256 bytes, bit 7 = down
// Type 1 to 16: a pad; 0x1000 added (or alone: pad 1's map) merges the mapped keys. Bits: 0 down,
// 1 left, 2 right, 3 up, 4 to 27 buttons 0 to 23. 0 for a pad that does not exist.
VU_API int GetPadInput(int type);
VU_API int GetJoypadNum(void);
VU_API int GetJoypadAnalogInput(int* x, int* y, int type); // -1,000 to 1,000
// Key map: pad 1 to 16, input bit 0 to 31, slot 0 to 3, key code 0 to 255 (negative: unused).
VU_API int SetPadKeyMap(int pad, int bit, int slot, int keyCode);
VU_API int SetPadDeadZone(int pad, double zone); // fraction of full deflection, 0 to just under 1
VU_API int SetUseXInput(int flag);
VU_API int SetNoForceFeedback(int flag);
// Keyboard device: none (the Win32 key state only), exclusive while in the foreground, and the
// keyboard and mouse buttons read from the device also on Windows Vista and later.
VU_API int SetNoDirectInputKeyboard(int flag);
VU_API int SetExclusiveKeyboard(int flag);
VU_API int SetDirectInputOnNewWindows(int flag);
// slot 0 the strong motor, 1 the weak one; power 0 to 1,000; time in ms, -1 until stopped.
VU_API int StartJoypadVibration(int pad, int power, int time, int slot);
VU_API int StopJoypadVibration(int pad, int slot); // slot -1: both
// Mouse in screen pixels; buttons bit 0 left, 1 right, 2 middle, 3 and 4 the extra buttons.
VU_API int GetMousePosition(int* x, int* y);
VU_API int GetMouseButtons(void);
VU_API int GetMouseClickLogCount(void); // presses and releases seen by the window, at most 64 kept
VU_API int GetMouseClickLog(int index, int* button, int* x, int* y, int* released);
VU_API int ClearMouseClickLog(void);
VU_API int GetTouchCount(void);
// (section: text input)
// Typed characters, editing keys and conversion results, in the order they came (at most 1,024
// units wait). Editing keys arrive as control codes: Delete 0x10, Left 0x1D, Right 0x1C, Up 0x1E,
// Down 0x1F, Home 0x1A, End 0x19, Page Up 0x17, Page Down 0x15; Enter as 13.
// GetInputChar writes the next character (1 unit, or 2 for a surrogate pair) and returns the
// units written, 0 when there is none yet; with `take` 0 the character stays.
VU_API int GetInputChar(VU_WCHAR* out, int take);
VU_API int ClearInputCharBuffer(void);
// Whether the application wants the input method (off by default). While key-input handles
// exist it stays on; it returns to this wish when the last one is deleted.
VU_API int SetUseIme(int flag);
// Key-input handles: line editors of at most `maxUnits` UTF-16 units (1 to 32,767), at most 256.
// The active one is offered to the input method for reconversion (its selection, or all of it).
VU_API int MakeKeyInput(int maxUnits);
VU_API int DeleteKeyInput(int handle);
VU_API int SetActiveKeyInput(int handle);                         // -1: none
VU_API int SetKeyInputStringW(int handle, const VU_WCHAR* text);  // cut to the editor's size; no selection
VU_API int SetKeyInputSelectArea(int handle, int start, int end); // units; -1, -1: no selection
// Copies the text (cut to bufferUnits - 1, terminated) and returns its length in units; a null
// buffer only returns the length.
VU_API int GetKeyInputStringW(int handle, VU_WCHAR* buffer, int bufferUnits);

#ifdef __cplusplus
}
#endif

#endif // VULIB_H

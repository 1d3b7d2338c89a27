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
// A folder can be shipped as an archive "<folder>.VUA" beside it: a path that runs through the
// folder is read from the archive (the archive first, then the disk; on by default).
int SetUseArchive(int flag);
int SetArchivePreferLooseFiles(int flag);       // 1: the disk first, then the archive
int SetArchiveKeepCase(int flag);               // 1: the archive's name keeps the path's case (".vua")
int SetArchiveExtension(const char* extension); // replaces "VUA"; null or "" for the default
int SetArchiveExtensionW(const char16_t* extension);
// -- archives --
// The key string the application's archives were scrambled with (8-bit, counted in bytes; null
// or empty: the built-in key). Archives already open keep the key they were opened with.
int SetArchiveKeyString(const char* keyString);

// ==== Software images ===========================================================================
// (section: soft images)

// ==== Image files ===============================================================================
// (section: image readers)
// Image files are BMP, JPEG, PNG, TGA, DDS, TIFF or raw "BGRA"; "name_a.ext" next to "name.ext"
// supplies alpha. Settings for the loads that follow: a 32-bit BMP whose fourth bytes are all 0
// reads as opaque (off by default); loaded images are premultiplied (off by default).
int SetBmp32AlphaCheck(int flag);
int SetPremultiplyOnLoad(int flag);

// ==== Graphs and drawing ========================================================================
int LoadAndDrawImage(int x, int y, const char* fileName, int transparent);
int LoadAndDrawImageW(int x, int y, const char16_t* fileName, int transparent);
// (section: graphics)
// Graphs are images named by "Graph" handles; screens are named by negative ids: -4 the front
// screen (the default draw target, shown by itself within about 32 ms), -2 the back screen (shown
// by ScreenPresent). Colours of boxes, lines and circles come from PackScreenColor. The software
// renderer draws blend modes 0 (none), 1 (alpha), 2 (add), 3 (subtract), 4 (multiply), 10 and 11.
#define VU_SCREEN_FRONT (-4)
#define VU_SCREEN_BACK (-2)
uint32_t PackScreenColor(int r, int g, int b);
int GraphLoadFile(const char* fileName);         // loads in the background when SetAsyncLoad is on
int GraphLoadFileW(const char16_t* fileName);
// count graphs of pieceWidth x pieceHeight, across per row, into handles; 0 or -1.
int GraphLoadDividedFile(const char* fileName, int count, int across, int down, int pieceWidth, int pieceHeight,
                         int* handles);
int GraphLoadDividedFileW(const char16_t* fileName, int count, int across, int down, int pieceWidth,
                          int pieceHeight, int* handles);
int GraphMake(int width, int height, int withAlpha, int renderTarget); // contents undefined
int GraphDerive(int newHandle, int x, int y, float xf, float yf, int width, int height, float widthF, float heightF,
                int parent); // newHandle -1: a new handle is returned
int GraphFill(int handle, int r, int g, int b, int a);
int GraphGetSize(int handle, int* width, int* height); // screen ids give the screen size
int GraphDelete(int handle);
int GraphRestoreAll();
int GraphSetKeepNoSource(int flag);
int GraphDraw(int x, int y, int handle, int transparent);
int GraphDrawF(float x, float y, int handle, int transparent);
int GraphDrawExtend(int x1, int y1, int x2, int y2, int handle, int transparent); // reversed: mirrored
int GraphDrawExtendF(float x1, float y1, float x2, float y2, int handle, int transparent);
int GraphDrawModiF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transparent); // corners: top-left, top-right, bottom-right, bottom-left
int ShapeDrawBox(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int ShapeDrawLine(int x1, int y1, int x2, int y2, uint32_t color);
int ShapeDrawCircle(int x, int y, int r, uint32_t color, int fill);
int64_t ScreenGetPixel(int x, int y); // the raw pixel of the draw target, -1 outside it
int StateSetBlend(int mode, int param);
int StateSetBright(int r, int g, int b);
int StateSetAlphaTest(int mode, int param);
int StateSetFilter(int mode); // 0 nearest, 1 bilinear, 2 anisotropic
int StateSetClipArea(int x1, int y1, int x2, int y2);
int StateSetTransColor(int r, int g, int b);
int StateGetTransColor(int* r, int* g, int* b);
int StateSetBlendGraph(int handle); // -1: none
int ScreenSetMode(int width, int height, int colorBits, int force, int refreshRate); // -1 keeps a value
int ScreenSetDrawTarget(int id);
int ScreenPresent();
int ScreenCopyToGraph(int x1, int y1, int x2, int y2, int handle);
int ScreenGetSize(int* width, int* height);
int ScreenSetSoftwareRenderer(int flag);
int ScreenSetDisplaySize(int width, int height);   // full screen; 0, 0: the screen's size
int ScreenSetFullScreenPresentMode(int mode);       // 0 fill, 1 dot by dot, 2 keep the aspect
int ScreenSetBackgroundColor(int r, int g, int b, int use);
int ScreenSetModeChangeKind(int kind);              // 0 full restart, 1 fast, 2 in place
int ScreenSetKeepClipOnTargetChange(int flag);
// Masks: a plane of one byte per screen pixel; while in use drawing lands only where the plane's
// byte is 0 (reverse 0) or not 0 (reverse 1). "Mask" handles hold mask images drawn into it.
int MaskCreateScreen(int enable, int width, int height);
int MaskUse(int on);
int MaskSetReverse(int reverse);
int MaskFillScreen(int value);
int MaskMake(int width, int height);
int MaskSetData(int handle, int width, int height, const uint8_t* data, int pitch);
int MaskDraw(int x, int y, int handle, int transMode); // transMode 1: zero bytes leave the plane
int MaskFill(int x1, int y1, int x2, int y2, int handle);
int MaskDelete(int handle);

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

int ChangeWindowMode(int windowMode); // 1 window mode, 0 full screen (the default)
int GetWindowModeFlag();
int SetWindowStyleType(int type);   // 0 to 11
int SetWindowZOrderType(int type);  // 0 normal, 1 bottom, 2 top, 3 topmost
int SetWindowNoActivate(int flag);
// Alt+Enter and the maximise box switch between window mode and full screen; the callback runs
// after each switch.
int SetModeChangeAllowed(int flag, VU_WINDOW_CALLBACK callback, void* userData);
int SetWindowThickFrame(int flag);
int SetAlwaysRun(int flag); // keep running (and drawing, and playing) while inactive
int SetAllowDoubleStart(int flag);
int SetNoDestroyOnClose(int flag); // closing only marks the end; the application destroys
int SetNoQuitMessage(int flag);
int SetWindowHidden(int flag);
int SetWindowStartMinimized(int flag);
int SetWindowClassName(const char* name);
int SetWindowClassNameW(const char16_t* name);
int SetWindowTitle(const char* title);
int SetWindowTitleW(const char16_t* title);
// The application's own window (and a child window the screen is shown in): the library then
// registers and creates nothing and calls the window's own procedure first. Null: the library's.
int SetUserWindow(void* window, void* childWindow);
int SetExtendRate(double x, double y); // client area scale in window mode; <= 0 reads as 1
int SetWindowClientSize(int width, int height); // 0, 0: the screen size x the extend rates
int SetWindowKeepSize(int flag);
int SetWindowMinSize(int width, int height); // 0, 0 removes the limit
int SetWindowMaxSize(int width, int height);
int SetWindowPosition(int x, int y);
int SetMouseVisible(int flag); // -1 applies the current setting again
int SetClipCursor(int flag);
int SetMessageHook(VU_MESSAGE_HOOK hook);
int SetActivateCallback(VU_ACTIVATE_CALLBACK callback, void* userData);
int SetShutdownCallback(VU_WINDOW_CALLBACK callback, void* userData, const char16_t* reason);
int SetMenuCallback(VU_MENU_CALLBACK callback, void* userData);
int SetPauseImage(int graph); // shown in the window while inactive; 0 none
// Suppresses system keys while active through a message-hook library exporting "SetMSGHookDll".
int SetSystemKeySuppression(int flag, const char16_t* hookLibrary, void* data);
int GetWindowActive();    // 1 while active and not minimised
int GetWindowMinimized();
// 1 once the window was asked to close (with SetNoDestroyOnClose the application then ends).
int GetWindowCloseRequested();
int GetWindowClientRect(int* left, int* top, int* right, int* bottom); // screen coordinates
int GetWindowScaleRate(double* x, double* y);
void* GetMainWindowHandle();
int ActiveWaitNeeded(); // 1 when drawing or input must wait for the application to be active
int ActiveWait();
// Clipboard text. With a null buffer: the size needed including the terminator (units for the
// W form, bytes otherwise); else 0, the text cut to fit capacity. -1 when there is no text.
int GetClipboardText(char* buffer, int capacity);
int GetClipboardTextW(char16_t* buffer, int capacity);
int SetClipboardText(const char* text);
int SetClipboardTextW(const char16_t* text);
// Files dropped on the window (at most 1,000 are kept).
int SetDropFilesEnabled(int flag);
int GetDroppedFileCount();
int GetDroppedFile(int index, char* buffer, int capacity);      // as GetClipboardText
int GetDroppedFileW(int index, char16_t* buffer, int capacity); // as GetClipboardTextW
int ClearDroppedFiles();
// Menu command ids chosen since the last clear (at most 64, each once).
int GetSelectedMenuItemCount();
int GetSelectedMenuItem(int index); // -1 beyond the count
int ClearSelectedMenuItems();

// ==== Display modes and monitors ================================================================
// (section: display)
struct DISPLAY_MODE
{
    int Width, Height, ColorBits, RefreshRate;
};
int GetMonitorCount();             // -1 when the monitors cannot be read
int SetTargetMonitor(int monitor); // full screen and centring; -1 selects none (monitor 0)
int GetDisplayModeCount(int monitor); // -1 for a monitor that does not exist
DISPLAY_MODE GetDisplayMode(int index, int monitor); // {-1, -1, -1, -1} outside the lists

// ==== Input =====================================================================================
int IsAnyInputDown(int mask); // mask 1 keyboard, 2 pads, 4 mouse
// (section: input)
// Key codes are DirectInput's (0 to 255); codes outside that range read as not down.
int IsKeyDown(int code);
int GetKeyStateAll(uint8_t* keys); // 256 bytes, bit 7 = down
// Type 1 to 16: a pad; 0x1000 added (or alone: pad 1's map) merges the mapped keys. Bits: 0 down,
// 1 left, 2 right, 3 up, 4 to 27 buttons 0 to 23. 0 for a pad that does not exist.
int GetPadInput(int type);
int GetJoypadNum();
int GetJoypadAnalogInput(int* x, int* y, int type); // -1,000 to 1,000
// Key map: pad 1 to 16, input bit 0 to 31, slot 0 to 3, key code 0 to 255 (negative: unused).
int SetPadKeyMap(int pad, int bit, int slot, int keyCode);
int SetPadDeadZone(int pad, double zone); // fraction of full deflection, 0 to just under 1
int SetUseXInput(int flag);
int SetNoForceFeedback(int flag);
// Keyboard device: none (the Win32 key state only), exclusive while in the foreground, and the
// keyboard and mouse buttons read from the device also on Windows Vista and later.
int SetNoDirectInputKeyboard(int flag);
int SetExclusiveKeyboard(int flag);
int SetDirectInputOnNewWindows(int flag);
// slot 0 the strong motor, 1 the weak one; power 0 to 1,000; time in ms, -1 until stopped.
int StartJoypadVibration(int pad, int power, int time, int slot);
int StopJoypadVibration(int pad, int slot); // slot -1: both
// Mouse in screen pixels; buttons bit 0 left, 1 right, 2 middle, 3 and 4 the extra buttons.
int GetMousePosition(int* x, int* y);
int GetMouseButtons();
int GetMouseClickLogCount(); // presses and releases seen by the window, at most 64 kept
int GetMouseClickLog(int index, int* button, int* x, int* y, int* released);
int ClearMouseClickLog();
int GetTouchCount();
// (section: text input)
// Typed characters, editing keys and conversion results, in the order they came (at most 1,024
// units wait). Editing keys arrive as control codes: Delete 0x10, Left 0x1D, Right 0x1C, Up 0x1E,
// Down 0x1F, Home 0x1A, End 0x19, Page Up 0x17, Page Down 0x15; Enter as 13.
// GetInputChar writes the next character (1 unit, or 2 for a surrogate pair) and returns the
// units written, 0 when there is none yet; with `take` 0 the character stays.
int GetInputChar(char16_t* out, int take);
int ClearInputCharBuffer();
// Whether the application wants the input method (off by default). While key-input handles
// exist it stays on; it returns to this wish when the last one is deleted.
int SetUseIme(int flag);
// Key-input handles: line editors of at most `maxUnits` UTF-16 units (1 to 32,767), at most 256.
// The active one is offered to the input method for reconversion (its selection, or all of it).
int MakeKeyInput(int maxUnits);
int DeleteKeyInput(int handle);
int SetActiveKeyInput(int handle);                         // -1: none
int SetKeyInputStringW(int handle, const char16_t* text);  // cut to the editor's size; no selection
int SetKeyInputSelectArea(int handle, int start, int end); // units; -1, -1: no selection
// Copies the text (cut to bufferUnits - 1, terminated) and returns its length in units; a null
// buffer only returns the length.
int GetKeyInputStringW(int handle, char16_t* buffer, int bufferUnits);

// PlatformUserTest.h - test controls of the window, message, display and window-GDI stand-ins.
// The library never calls these.
//
// SDL: the stand-in starts SDL's video subsystem on first need (the first window, monitor query
// or clipboard call). Tests choose the driver before that, e.g. setenv("SDL_VIDEODRIVER",
// "dummy", 1). When SDL video cannot start, windows are records without SDL windows and the
// display is the scripted one (or a single 1920 x 1080 x 32 monitor): message-level tests run
// the same way on any machine.
#pragma once

#include "Win32User.h"

#include <string>

// ---- Clock of the timers ---------------------------------------------------------------------
// With the fake clock on, timers see only the time the test moves on; WM_TIMER messages come
// out of the next PeekMessageW / GetMessageW, as with the real clock.
void PlatformUserTestUseFakeClock(bool fake); // turning it on starts it at 0
void PlatformUserTestAdvanceClock(uint32_t milliseconds);
uint64_t PlatformUserClockMilliseconds(); // the clock timers read (fake or monotonic)

// ---- SDL -------------------------------------------------------------------------------------
bool PlatformSdlVideoStarted(); // starts it when it is not yet tried
// Does not start SDL: false when SDL video is not up.
bool PlatformSdlVideoIsUp();
// The SDL_Window of a top-level window (as void*), or null.
void* PlatformSdlWindowOf(HWND window);
// Ends SDL video (every window must be destroyed first); the next need starts it again.
void PlatformSdlVideoShutdown();
// Turns SDL events waiting in SDL's queue into messages now (PeekMessageW does this as well).
void PlatformSdlPumpEvents();

// Input the way SDL would deliver it (these push SDL events; the messages come from the queue).
// `scancode` is an SDL_Scancode; `text` is UTF-8.
void PlatformUserTestKey(HWND window, int scancode, bool down, int sdlModifiers);
void PlatformUserTestText(HWND window, const char* text);
void PlatformUserTestMouseButton(HWND window, int sdlButton, bool down, int x, int y);
void PlatformUserTestMouseMove(HWND window, int x, int y);
void PlatformUserTestMouseWheel(HWND window, int dx, int dy);
void PlatformUserTestDropFile(HWND window, const char* pathUtf8); // then one "drop complete"
void PlatformUserTestFocus(HWND window, bool gained);
void PlatformUserTestClose(HWND window); // the window manager's close button
void PlatformUserTestQuit();             // SDL_QUIT, as from SIGTERM
// The native side going away under the stand-in: another program destroyed the window's native
// window (xdotool windowclose), or the display connection broke (the X client was killed).
void PlatformUserTestNativeWindowGone(HWND window);
void PlatformUserTestDisplayLost();

// ---- Call recorder (GDI of windows, display settings, timers) --------------------------------
enum PLATFORM_RECORDED_KIND
{
    PLATFORM_CALL_SET_DIBITS_TO_DEVICE = 1,
    PLATFORM_CALL_STRETCH_DIBITS = 2,
    PLATFORM_CALL_RECTANGLE = 3,
    PLATFORM_CALL_FILL_RECT = 4,
    PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS = 5, // A and ExW alike
    PLATFORM_CALL_SET_TIMER = 6,
    PLATFORM_CALL_KILL_TIMER = 7,
    PLATFORM_CALL_GET_DC = 8,
    PLATFORM_CALL_RELEASE_DC = 9,
    PLATFORM_CALL_BEGIN_PAINT = 10,
    PLATFORM_CALL_END_PAINT = 11,
};

struct PLATFORM_RECORDED_CALL
{
    int Kind;       // PLATFORM_RECORDED_KIND
    HWND Window;    // the window of the device context or timer
    int X, Y;       // destination (GDI), or the new mode's width and height (display)
    int Width;      // destination extents (GDI; may be negative for StretchDIBits)
    int Height;     //
    int SrcX, SrcY; // source rectangle (GDI)
    int SrcWidth;   //
    int SrcHeight;  //
    int Result;     // what the call returned
    // The BITMAPINFO passed (SetDIBitsToDevice / StretchDIBits).
    int BitmapWidth, BitmapHeight, BitCount;
    DWORD Compression, RedMask, GreenMask, BlueMask;
    // Rectangle / FillRect: the brush colour used (0x00RRGGBB), -1 for a null brush.
    int64_t Color;
    // ChangeDisplaySettings: the mode fields (DM_*), bits and refresh rate, and the flags; a null
    // mode records Fields 0. SetTimer / KillTimer: Fields is the id, Bits the period.
    DWORD Fields, Bits, Frequency, Flags;
};

void PlatformUserTestRecord(bool on); // clears what was recorded
int PlatformUserTestRecordedCount();
// Copies call `index` (0 = oldest); false beyond the end.
bool PlatformUserTestRecordedCall(int index, PLATFORM_RECORDED_CALL* call);
void PlatformUserTestClearRecord();

// ---- Window back stores ----------------------------------------------------------------------
// Pixel (x, y) of the window's client back store as 0x00RRGGBB, -1 outside it or for an unknown
// window. The back store has the client size and is what the SDL window shows.
int64_t PlatformUserTestWindowPixel(HWND window, int x, int y);
// Number of times the back store was put on the window (ReleaseDC / EndPaint after drawing).
int PlatformUserTestPresentCount(HWND window);

// ---- Display source --------------------------------------------------------------------------
struct PLATFORM_TEST_DISPLAY_MODE
{
    int Width, Height, Bits, Refresh;
};

struct PLATFORM_TEST_MONITOR
{
    RECT Rect;     // desktop coordinates
    RECT WorkArea; // all zero: the monitor rectangle
    int Bits;      // depth reported by the device caps
    int Refresh;
    const PLATFORM_TEST_DISPLAY_MODE* Modes; // copied
    int ModeCount;
};

// Replaces SDL's monitors by a script (monitor 0 is the primary); null / 0 returns to SDL's.
void PlatformUserTestSetMonitors(const PLATFORM_TEST_MONITOR* monitors, int count);
// The next `count` ChangeDisplaySettings calls with a mode answer `result` instead of success
// (count -1: every call until reset).
void PlatformUserTestScriptDisplayChange(LONG result, int count);
// The mode the stand-in simulates now (after ChangeDisplaySettings); false when none is set.
bool PlatformUserTestSimulatedMode(PLATFORM_TEST_DISPLAY_MODE* mode);

// ---- Double-start check ----------------------------------------------------------------------
// Windows of this process are found by FindWindowW anyway; other processes' windows of a class
// are seen through a local socket named after the class and the session while the class is
// registered. Tests use class names of their own.
// The session: "<user id>.<display>", the display being DISPLAY (without its screen number) on
// X11, the Wayland display on Wayland, "dummy" on SDL's dummy driver.
std::string PlatformUserInstanceScope(unsigned user, const char* driver, const char* display,
                                      const char* waylandDisplay);
// The user id the marker names from now on (-1: the real one), for a second user in one test.
void PlatformUserTestSetInstanceUser(long user);

// ---- Reset -----------------------------------------------------------------------------------
// Destroys every window of the calling thread (without sending messages), unregisters every
// class, empties the queues, kills the timers, clears the key table, cursor, clipboard of the
// process, recorder, display script and simulated mode, and turns the fake clock off; the
// double-start marker names the real user again.
void PlatformUserTestReset();

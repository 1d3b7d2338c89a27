// VuWindowServices.cpp - the table through which the window layer reaches the other subsystems,
// with the neutral defaults each slot holds while its subsystem is not there. The screen is
// there: its slots default to the screen's own entry points.

#include "VuWindow.h"
#include "VuMemory.h"
#include "VuGraphics.h"

namespace
{
// The heap's time stamp (seconds) that every block records, renewed each frame.
void HeapTimeStamp()
{
    MemoryTick();
}

int ReturnZero()
{
    return 0;
}
void Nothing() {}
void NothingWithImage(int) {}
void NothingWithButton(int, int, int, int) {}
void NothingWithTouch(const WINDOW_TOUCH_POINT*, int, uint64_t) {}
void NothingWithFlag(int, int) {}
void NothingWithCode(int) {}
void NothingWithMessage(WPARAM, LPARAM) {}
LRESULT NoSocketAnswer(WPARAM, LPARAM)
{
    return 0;
}
int FrontScreenIsTarget()
{
    return ScreenGetTarget() == SCREEN_FRONT;
}
int ScreenHardwareActive()
{
    return g_Screen.Started && g_Screen.HardwareActive;
}
// A window / full-screen switch re-creates the screen in the mode it has.
int RecreateScreenSameMode()
{
    if (!GraphicsIsStarted())
        return 0;
    return ScreenSetMode(-1, -1, -1, 1, -1);
}

constexpr WINDOW_SERVICES DEFAULT_SERVICES = {
    // screen
    ScreenOnFrontTimer, ScreenRefresh, FrontScreenIsTarget, ScreenIsPresenting, ScreenHardwareActive,
    ScreenCanRestore, ScreenReleaseDisplay, ScreenRestoreDisplay,
    Nothing, // NoteDeactivated
    RecreateScreenSameMode,
    NothingWithImage, // DrawPauseImage
    // input
    NothingWithButton, NothingWithTouch, NothingWithFlag,
    NothingWithMessage, // KeyPressed
    Nothing,            // ResetInputState
    Nothing,            // ReacquireDevices
    Nothing,            // RefreshKeyboard
    Nothing,            // UpdateVibration
    // text input
    NothingWithCode, // PushControlKey
    NothingWithCode, // PushChar
    WindowDefaultProc,
    Nothing,    // TextInputFrame
    ReturnZero, // KeepImeEnabled
    Nothing,    // RequestImeReset
    Nothing,    // EndTextInput
    // sound, MIDI, movies
    Nothing, // SoundStreamService
    Nothing, // SoundUpdate
    Nothing, // PauseSounds
    Nothing, // ResumeSounds
    NothingWithMessage,
    Nothing, // PauseMovies
    Nothing, // ResumeMovies
    // network and heap
    Nothing, // NetworkService
    NoSocketAnswer,
    HeapTimeStamp, // the memory manager is always there
};
} // namespace

WINDOW_SERVICES g_WindowServices = DEFAULT_SERVICES;

LRESULT WindowDefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

const WINDOW_SERVICES& WindowServiceDefaults()
{
    return DEFAULT_SERVICES;
}

void WindowServicesReset()
{
    g_WindowServices = DEFAULT_SERVICES;
}

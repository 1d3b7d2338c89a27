// VuWindow.h - the main window: its settings and run state, window start and end, the window
// procedure, the per-frame message pump with its inactive wait, activation handling, sizing with
// the screen's aspect ratio, the switch between window mode and full screen, the clipboard and
// dropped files.
//
// Threads. Everything here runs on the window thread, the thread that started the library.
// ProcessMessages called from another thread reads that thread's own queue once and returns;
// mode switches requested by Alt+Enter wait for the window thread.
//
// Activation. While ProcessMessages runs, activation changes seen by the window procedure are
// queued in a ring of 512 and handled when the outermost pump ends, so that device loss and
// restore never happen inside the window procedure; outside the pump (and when the ring is full)
// they are handled at once. Nested pumps (the input method pumps from inside the window
// procedure) only count their depth and leave the ring to the outermost one.
//
// Other subsystems. The window layer calls the screen, input, text input, sound, movies, network
// and the heap through WINDOW_SERVICES. Every slot always holds a function: the defaults do
// nothing or give the neutral answer noted at the slot. A subsystem assigns its slots when it
// starts and puts the defaults back (WindowServiceDefaults()) when it ends.
#pragma once

#include "VuLib.h"
#include "Win32.h"

#include <cstdint>
#include <type_traits>

// ==== Limits and fixed values ===================================================================
#define WINDOW_STYLE_TYPE_COUNT 12
#define WINDOW_NAME_UNITS 256 // class name and title: 512 bytes
#define WINDOW_REASON_UNITS 256
#define WINDOW_HOOK_LIBRARY_UNITS 260
#define WINDOW_ACTIVATION_RING_SIZE 512
#define WINDOW_DROPPED_FILES_MAX 1000
#define WINDOW_SELECTED_MENU_ITEMS_MAX 64
#define WINDOW_TOOLBAR_BUTTONS_MAX 64
#define WINDOW_TOOLBAR_FIRST_ID 1280
#define WINDOW_EXTRA_WINDOWS_MAX 8
#define WINDOW_MIN_CLIENT_SIZE 16
#define WINDOW_ENDING_PASSES 10
#define WINDOW_ENDING_BY_CLOSE 4 // Ending value set by WM_CLOSE (shut-down sets 1)
#define WINDOW_INACTIVE_SERVICE_SLEEP_MS 24
#define WINDOW_DEFERRED_REFRESH_MS 64
#define WINDOW_FULLSCREEN_MENU_ZONE 60
#define WINDOW_FULLSCREEN_MENU_ROWS 8 // WM_NCHITTEST: the top rows answer HTMENU
#define WINDOW_FRONT_SCREEN_TIMER_ID 0x7FFF
#define WINDOW_SOCKET_MESSAGE 0x505
#define WINDOW_HOOK_KEY_MESSAGE 0x46F // from the message-hook library: the F10-held flag
#define WINDOW_HOOK_KEY2_MESSAGE 0x470
#define WINDOW_DEFAULT_CLASS_NAME u"V123987U"
#define WINDOW_DEFAULT_TITLE u"VuLib"
#define WINDOW_DEFAULT_WIDTH 640 // the screen size before graphics exist
#define WINDOW_DEFAULT_HEIGHT 480

// ==== Records ===================================================================================
struct WINDOW_STYLE
{
    DWORD Style;
    DWORD ExStyle;
    int ShowCommand;
};
extern const WINDOW_STYLE g_WindowStyles[WINDOW_STYLE_TYPE_COUNT];

struct WINDOW_ACTIVATION_EVENT
{
    WPARAM WParam;
    LPARAM LParam;
    int FromActivateApp;
    int FocusOnly; // a pause (menu loop, move or size drag): no pause image
};

struct WINDOW_TOUCH_POINT
{
    DWORD Id;
    int X, Y; // client coordinates in pixels
};

// What the application sets before start-up (start-up keeps these and clears the rest).
struct WINDOW_SETTINGS
{
    int WindowMode; // 1 window mode, 0 full screen
    int StyleType;  // 0 to 11
    int ZOrderType; // 0 normal, 1 bottom, 2 top, 3 topmost
    int NoActivate;
    int ModeChangeAllowed;
    int ThickFrame;
    int UserWindow;
    HWND UserWindowHandle;
    HWND UserChildWindow;
    int AlwaysRun;
    int AllowDoubleStart;
    int NoDestroyOnClose;
    int NoQuitMessage;
    int Hidden;
    int StartMinimized;
    char16_t ClassName[WINDOW_NAME_UNITS];
    char16_t Title[WINDOW_NAME_UNITS];
    int TitleSet;
    int IconId;
    HICON IconHandle;
    HRGN Region;
    double ExtendRateX, ExtendRateY; // <= 0 reads as 1.0
    int ClientSizeRequested, ClientWidth, ClientHeight;
    int KeepSize;
    int MinSizeSet, MinWidth, MinHeight;
    int MaxSizeSet, MaxWidth, MaxHeight;
    int PositionSet, PositionX, PositionY; // one-shot during start-up
    int LayeredColorKeySet;
    COLORREF LayeredColorKey;
    int LayeredAlphaSet;
    int LayeredAlpha;
    int ClipCursor;
    int MouseVisibleSet; // 0: shown in window mode, hidden in full screen
    int MouseVisible;
    int MenuEnabled;
    HMENU Menu;
    HACCEL Accelerators;
    HWND Dialog;
    HWND ExtraWindows[WINDOW_EXTRA_WINDOWS_MAX];
    int ExtraWindowCount;
    VU_MESSAGE_HOOK MessageHook;
    VU_ACTIVATE_CALLBACK ActivateCallback;
    void* ActivateUserData;
    VU_WINDOW_CALLBACK ModeChangeCallback;
    void* ModeChangeUserData;
    VU_WINDOW_CALLBACK ShutdownCallback;
    void* ShutdownUserData;
    char16_t ShutdownReason[WINDOW_REASON_UNITS];
    VU_MENU_CALLBACK MenuCallback;
    void* MenuUserData;
    int PauseImage; // graph handle shown while inactive, 0 none
    int DropFilesEnabled;
    int SuppressSystemKeys;
    char16_t HookLibrary[WINDOW_HOOK_LIBRARY_UNITS]; // the message-hook library's file
    void* HookLibraryData;
};

struct WINDOW_STATE
{
    WINDOW_SETTINGS Settings;

    // Window and thread.
    HWND Window;
    HINSTANCE Instance;
    DWORD ThreadId;
    WNDPROC PreviousProcedure; // UserWindow: the application's own procedure
    int LayerStarted;          // WindowStart ran (WindowEnd undoes what it finds)
    int FileLayerStarted;
    int AsyncStarted;
    int AsyncThreadsStarted;
    int ClassRegistered;
    int Creating; // inside window creation: activation reads any non-zero low word

    // Run state.
    int Active;
    int Minimized;
    int Closed;
    int Destroyed;
    int ClosePosted;
    int Ending;
    int InPumpMessages;
    int PumpDepth;
    int TextInputRunning; // the re-entry guard of text-input processing
    int ModeChangePending;
    int ModeSwitching;
    int Painting;
    int Paused;
    int PlacementFrozen;
    int InactiveSince; // -1 when active
    int DeferredRefreshPending;
    int LastDeferredRefresh;
    int DisplayClosePosted; // WM_CLOSE for an unsurvivable display change was posted
    int HookHandled;
    int LastSysChar;
    int CursorShown; // the applied state
    int CursorClipped;
    int ImeEnabled;
    int MenuVisible;
    HMODULE HookModule;

    // Activation ring.
    WINDOW_ACTIVATION_EVENT Ring[WINDOW_ACTIVATION_RING_SIZE];
    int RingRead;
    int RingCount;

    // Geometry (screen coordinates).
    RECT ClientRect;
    RECT WindowRect;
    int FrameWidth, FrameHeight;
    RECT RestoreRect; // before a maximise that is not allowed
    int RestoreRectSet;

    // Input the window procedure collects.
    int WheelVertical, WheelHorizontal;
    char16_t* DroppedFiles[WINDOW_DROPPED_FILES_MAX]; // tagged allocations
    int DroppedFileCount;
    int SelectedMenuItems[WINDOW_SELECTED_MENU_ITEMS_MAX];
    int SelectedMenuItemCount;
    int ToolbarPressed[WINDOW_TOOLBAR_BUTTONS_MAX];
};
extern WINDOW_STATE g_Window;

// ==== Services of the other subsystems ==========================================================
struct WINDOW_SERVICES
{
    // -- screen --
    int (*FrontScreenTimer)();         // WM_TIMER of WINDOW_FRONT_SCREEN_TIMER_ID
    int (*RefreshScreen)();            // show the current screen image in the window again
    int (*DrawTargetIsFrontScreen)();  // default 0
    int (*IsPresenting)();             // default 0
    int (*HardwareActive)();           // a hardware back end runs; default 0
    int (*CanRestore)();               // a restore function is installed; default 1
    int (*ReleaseDisplay)();           // full screen, deactivated
    int (*RestoreDisplay)();           // full screen, reactivated
    void (*NoteDeactivated)();         // window mode, deactivated
    int (*RecreateScreen)();           // after a mode switch: same mode, device made again; 0 / -1
    void (*DrawPauseImage)(int image); // into the window while inactive
    // -- input --
    void (*MouseButton)(int button, int released, int x, int y); // button 1 left, 2 right, 4 middle
    void (*TouchFrame)(const WINDOW_TOUCH_POINT* points, int count, uint64_t microseconds);
    void (*HookKeyFlag)(int which, int held); // which 0: F10 (0x46F), 1: the second key (0x470)
    // WM_KEYDOWN and WM_SYSKEYDOWN, repeats included
    void (*KeyPressed)(WPARAM virtualKey, LPARAM lParam);
    void (*ResetInputState)();
    void (*ReacquireDevices)();
    void (*RefreshKeyboard)();
    void (*UpdateVibration)();
    // -- text input --
    void (*PushControlKey)(int virtualKey); // mapped through the control-key table when there is room
    void (*PushChar)(int code);
    LRESULT(*HandleImeMessage)
    (HWND window, UINT message, WPARAM wParam, LPARAM lParam); // default DefWindowProcW
    void (*TextInputFrame)();
    int (*KeepImeEnabled)();   // text input wants the input method; default 0
    void (*RequestImeReset)(); // the application has the focus again
    void (*EndTextInput)();    // the window is being torn down: line editors and text services go
    // -- sound, MIDI, movies --
    void (*SoundStreamService)(); // stream refill without a sound thread, and MIDI
    void (*SoundUpdate)();
    void (*PauseSounds)();
    void (*ResumeSounds)();
    void (*MidiNotify)(WPARAM wParam, LPARAM lParam);
    void (*PauseMovies)();
    void (*ResumeMovies)();
    // -- network and heap --
    void (*NetworkService)();
    LRESULT (*SocketMessage)(WPARAM wParam, LPARAM lParam); // default 0
    void (*HeapTimeStamp)();
};
extern WINDOW_SERVICES g_WindowServices;
const WINDOW_SERVICES& WindowServiceDefaults();
void WindowServicesReset(); // every slot back to its default
// A subsystem installs its service only over the default and, when it ends, takes back only its
// own, so a slot someone else has replaced meanwhile is left alone.
template <typename SERVICE>
void ExchangeWindowService(SERVICE& slot, std::type_identity_t<SERVICE> standard,
                           std::type_identity_t<SERVICE> own, bool install)
{
    if (slot == (install ? standard : own))
        slot = install ? own : standard;
}

// ==== Lifecycle (start-up and shut-down call these) =============================================
int WindowStart();
int WindowEnd();
void WindowSetEnding();
int WindowIsWindowMode();
void WindowClearClosedFlag();
int WindowIsClosed();
int WindowIsDestroyed();
int WindowHasUserWindow();
void WindowForceForeground();
void WindowClearRequestedClientSize();
int ProcessMessages(); // the message processing behind PumpMessages (without the API lock)
int WindowUnregisterClass();
int WindowDestroyRemaining();

// ==== Window procedure and activation (VuWindowProc.cpp) ========================================
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_CHAR codes that never reach text input (control codes without an editing meaning).
bool WindowIsDroppedCharacter(WPARAM code);
// Queues the event while the pump runs (handles it at once when the ring is full or outside it).
void WindowActivationEvent(WPARAM wParam, LPARAM lParam, int fromActivateApp, int focusOnly);
void WindowHandleQueuedActivations();
void WindowHandleActivation(const WINDOW_ACTIVATION_EVENT* event);

// ==== Pump helpers (VuWindowPump.cpp) ===========================================================
int WindowOnWindowThread();

// ==== Placement and sizing (VuWindowSize.cpp) ===================================================
// The screen size (640 x 480 until graphics set one) and the extend rates read for sizing.
void WindowScreenSize(int* width, int* height);
void WindowExtendRates(double* x, double* y);
// The style and extended style of the current mode and settings.
void WindowCurrentStyle(DWORD* style, DWORD* exStyle);
// The client size window mode asks for: requested, kept, or screen size x extend rates.
void WindowWantedClientSize(int* width, int* height, int keepCurrent);
// Recomputes ClientRect (screen coordinates), WindowRect and the frame sizes from the window.
void WindowUpdateGeometry();
// Window mode: centres a window of this size in the target monitor's work area (or takes the
// requested position); full screen: the monitor's top-left corner.
void WindowPlacementPosition(int windowWidth, int windowHeight, int* x, int* y);
void WindowApplyZOrder(HWND window);
int WindowSwitchStyle(int windowMode); // the style switch of ChangeWindowMode

struct WINDOW_SIZING_INPUT
{
    int Edge;                    // WMSZ_*
    RECT Proposed;               // the proposed window rectangle
    int FrameWidth, FrameHeight; // window minus client
    int MonitorWidth, MonitorHeight;
    int ScreenWidth, ScreenHeight;
    double ExtendRateX, ExtendRateY;
    int KeepSize; // KeepSize or an explicit client size: limits only, the rates stay
    int MinSizeSet, MinWidth, MinHeight;
    int MaxSizeSet, MaxWidth, MaxHeight;
};
struct WINDOW_SIZING_RESULT
{
    RECT Window; // the rectangle to write back
    int ClientWidth, ClientHeight;
    double ExtendRateX, ExtendRateY;
};
// WM_SIZING as a pure computation: 0, or -1 for a bad edge or screen size.
int WindowComputeSizing(const WINDOW_SIZING_INPUT* input, WINDOW_SIZING_RESULT* result);

// ==== Mode switch, foreground, system keys =====================================================
// Pushes a window to the foreground past the platform's foreground lock; topmost 1 also makes it
// topmost.
void ForceForeground(HWND window, int topmost);
// The system-key suppression of the settings: 1 while active, 0 when inactive or ending.
void WindowSetSystemKeyHook(int active);

// ==== Mouse cursor ==============================================================================
void WindowApplyMouseVisible();
void WindowClipCursorIfWanted();
void WindowReleaseCursorClip();

// ==== Clipboard and dropped files (VuClipboard.cpp) =============================================
void WindowClearDroppedFiles();

// ==== Queries for the other subsystems ==========================================================
LRESULT WindowDefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam); // the platform's answer
HWND WindowGetHandle();              // the main window, null without one
HWND WindowGetDrawWindow();          // the window the screen shows in (the application's child window)
int WindowIsActive();                // active and not minimised
int WindowGetClientRect(RECT* rect); // screen coordinates
void WindowTakeWheel(int* vertical, int* horizontal); // the accumulators, then cleared

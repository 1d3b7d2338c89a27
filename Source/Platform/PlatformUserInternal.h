// PlatformUserInternal.h - the state the window, message, timer, SDL and window-GDI stand-ins
// share: window classes, window records, the per-thread queues and the timers.
//
// One lock guards all of it. Window procedures, timer procedures and every SDL call run with the
// lock released, so a procedure may call any stand-in function (as procedures do on the
// platform). Window records are shared pointers: a record stays readable while a call that found
// it runs, even when the window is destroyed under it.
#pragma once

#include "PlatformUserTest.h"
#include "Win32.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct SDL_Window;
union SDL_Event;

struct PLATFORM_WINDOW_CLASS
{
    std::u16string Name;
    std::u16string MenuName;
    WNDCLASSEXW Info; // the names point into the strings above
    ATOM Atom;
    int WindowCount;
    int InstanceSocket; // the double-start marker while windows of the class exist; -1 when none
};

struct PLATFORM_WINDOW
{
    HWND Handle;
    std::shared_ptr<PLATFORM_WINDOW_CLASS> Class;
    WNDPROC Procedure;
    DWORD Style;
    DWORD ExStyle;
    std::u16string Title;
    HWND Parent;
    HMENU Menu;
    HINSTANCE Instance;
    LONG_PTR UserData;
    LONG_PTR Id;
    DWORD ThreadId;
    RECT Rect;        // window rectangle, screen coordinates (parent's client ones for a child)
    RECT Frame;       // what the frame takes on each side, as last laid out
    RECT RestoreRect; // before maximising
    bool Visible;
    bool Minimized;
    bool Maximized;
    bool Enabled;
    bool Destroying;
    bool Created; // WM_CREATE has been answered
    bool NeedsPaint;
    bool EraseNeeded;
    bool AcceptFiles;
    bool ImeEnabled;
    bool TouchRegistered;
    bool NativeGone; // its native window went away from outside; WM_CLOSE was posted
    HRGN Region;
    // SDL side (top-level windows on the SDL thread only).
    SDL_Window* Sdl;
    uint32_t SdlId;
    bool SdlFullscreen;             // covering the display as SDL's full-screen desktop window
    std::deque<POINT> PendingMoves; // client origins and sizes the stand-in gave SDL, whose
    std::deque<SIZE> PendingSizes;  // events come back later and are not news
    // Back store of the client area (0x00RRGGBB), what the window shows.
    std::vector<uint32_t> BackStore;
    int BackWidth;
    int BackHeight;
    bool BackDirty;
    int PresentCount;
};

struct PLATFORM_SENT_MESSAGE
{
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
    bool Done;
};

struct PLATFORM_THREAD_QUEUE
{
    DWORD ThreadId;
    std::deque<MSG> Posted;
    bool QuitPending;
    int QuitCode;
    std::deque<PLATFORM_SENT_MESSAGE*> Incoming; // SendMessageW from other threads
    std::condition_variable_any Wake;
    DWORD LastMessageTime;
};

struct PLATFORM_TIMER
{
    HWND Window;
    UINT_PTR Id;
    UINT Elapse;
    TIMERPROC Procedure;
    DWORD ThreadId;
    uint64_t Due;
};

struct PLATFORM_USER_STATE
{
    std::recursive_mutex Lock;
    std::unordered_map<uintptr_t, std::shared_ptr<PLATFORM_WINDOW>> Windows;
    std::vector<HWND> Order; // creation order, for enumeration
    uintptr_t NextHandle = 0x10010;
    std::vector<std::shared_ptr<PLATFORM_WINDOW_CLASS>> Classes;
    ATOM NextAtom = 0xC000;
    std::unordered_map<DWORD, std::unique_ptr<PLATFORM_THREAD_QUEUE>> Queues;
    std::vector<PLATFORM_TIMER> Timers;
    UINT_PTR NextTimerId = 0x7FFE0001; // ids of timers without a window
    HWND Active = nullptr;             // the active (and foreground) window
    HWND Focus = nullptr;
    HWND Capture = nullptr;
    bool AppActive = false; // some window of the process is active
};

PLATFORM_USER_STATE& UserState();
std::shared_ptr<PLATFORM_WINDOW_CLASS> UserFindClass(LPCWSTR name);

// Windows. Find returns null for an unknown, destroyed or foreign handle.
std::shared_ptr<PLATFORM_WINDOW> UserFindWindow(HWND window);
// Every window record, in creation order (a copy, taken under the lock).
std::vector<std::shared_ptr<PLATFORM_WINDOW>> UserAllWindows();
HWND UserWindowFromSdlId(uint32_t sdlId);

// Frame sizes of a style: what AdjustWindowRectEx adds on each side.
void UserFrameOf(DWORD style, DWORD exStyle, bool menu, RECT* frame);
// Client rectangle (screen coordinates for top-level windows) of a record.
RECT UserClientRectOnScreen(const PLATFORM_WINDOW& window);

// Calls the window procedure on the calling thread (the lock must not be held).
LRESULT UserCallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// SendMessageW's body: on the window's thread a direct call, else through its queue.
LRESULT UserSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Appends to the queue of the window's thread (a null window: the calling thread).
bool UserPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Puts a message at the front of the calling thread's queue (TranslateMessage's characters).
void UserPostFront(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
PLATFORM_THREAD_QUEUE& UserQueueOf(DWORD threadId); // the lock must be held
void UserWakeThread(DWORD threadId);
// Drops the posted messages and timers of a window that is gone.
void UserForgetWindowMessages(HWND window);

// Activation as the platform does it: the sequence of WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE,
// WM_SETFOCUS / WM_KILLFOCUS. A null window deactivates the process.
void UserActivate(HWND window, bool fromFocusEvent);
// Moves and sizes a record and tells the window (WM_WINDOWPOSCHANGING / CHANGED, WM_MOVE, WM_SIZE);
// `toSdl` also places the SDL window.
void UserPlaceWindow(HWND window, const RECT& rect, UINT flags, bool toSdl);
void UserSendSize(HWND window);
void UserSendMove(HWND window);

// Timers (PlatformUserTimers.cpp).
bool UserTakeDueTimer(DWORD threadId, HWND filter, bool remove, MSG* message);
bool UserTimerProcedureIsLive(HWND window, UINT_PTR id, TIMERPROC procedure);
void UserKillWindowTimers(HWND window);
uint64_t UserNextTimerDue(DWORD threadId); // UINT64_MAX when none

// Keys (PlatformSdlKeys.cpp): the table changes as key and button messages leave the queue.
void UserNoteMessageTaken(const MSG& message);
void UserKeysReset();

// Recorder (PlatformUserRecorder.cpp).
void UserRecord(const PLATFORM_RECORDED_CALL& call);
bool UserRecording();

// SDL (PlatformSdl*.cpp). All of these do nothing without SDL video or off the SDL thread.
bool UserSdlThread(); // the calling thread is the one SDL video runs on
void UserSdlCreateWindow(PLATFORM_WINDOW& window);
void UserSdlDestroyWindow(PLATFORM_WINDOW& window);
// Drops the SDL window without a call to SDL: its native side cannot be used any more.
void UserSdlForgetWindow(PLATFORM_WINDOW& window);
void UserSdlShow(PLATFORM_WINDOW& window, bool show);
void UserSdlMinimize(PLATFORM_WINDOW& window);
void UserSdlPlace(PLATFORM_WINDOW& window); // position, size, border, full-screen desktop
void UserSdlSetTitle(PLATFORM_WINDOW& window);
void UserSdlPresent(PLATFORM_WINDOW& window); // the back store onto the SDL window

// Events (PlatformSdlEvents.cpp).
void UserDeliverTestEvent(SDL_Event& event);
// A native window destroyed from outside, or the whole display connection gone: the window (every
// top-level window) is told to close, as a close button would, once; its SDL window is let go.
void UserNativeWindowGone(HWND window);
void UserNativeDisplayLost();
void UserEventsReset();
// Posts WM_MOUSEMOVE, merging it into a move still waiting at the end of the queue.
void UserPostMouseMove(HWND window, WPARAM keys, LPARAM position);
// The window that takes keyboard input: the focus window when it lies inside `topLevel`, else
// `topLevel` itself.
HWND UserKeyTarget(HWND topLevel);

// Cursor (PlatformUserCursor.cpp): where the pointer was last seen, in screen coordinates.
void UserNoteCursor(POINT screen);
void UserCursorReset();

// Drops (PlatformSdlDrop.cpp).
HDROP UserMakeDrop(std::vector<std::u16string>&& files, POINT point);
void UserDropsReset();

// Clipboard and menus.
void UserClipboardReset();
void UserMenusReset();
void UserTimersReset();
void UserRecorderReset();

// Back stores (PlatformGdiWindow.cpp): resized with the client area, keeping what fits.
void UserResizeBackStore(PLATFORM_WINDOW& window);
void PlatformGdiWindowInstallHooks();

// Display (PlatformDisplay*.cpp): the monitor a rectangle lies on and its rectangle as the
// stand-in reports it now (simulated mode included).
int UserMonitorCount();
bool UserMonitorRect(int index, RECT* rect, RECT* work);
int UserMonitorBits(int index);
int UserMonitorRefresh(int index);
int UserMonitorFromRect(const RECT& rect); // nearest; 0 when there is none
void UserDisplayChanged();                 // SDL's displays changed: read them again
void UserDisplayReset();

// The double-start marker (PlatformUserSingleInstance.cpp).
int UserInstanceSocketOpen(const std::u16string& className); // -1 when not possible
void UserInstanceSocketClose(int socket);
bool UserInstanceExistsElsewhere(const std::u16string& className);

// Case-insensitive comparison of class names (ASCII letters, as the platform folds them).
bool UserNamesEqual(const std::u16string& a, const char16_t* b);

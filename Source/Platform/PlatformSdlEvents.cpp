// PlatformSdlEvents.cpp - SDL events into window messages, on the SDL thread.
//
// Input (keys, text, mouse, wheel, drops) and closing are posted to the window's queue; window
// changes (move, size, minimise, focus) are sent at once, as the platform sends them. What SDL
// reports about a change the stand-in made itself (a position or size it gave SDL, a focus it
// took) is not news and is dropped. SDL_QUIT (SIGINT, SIGTERM) becomes WM_CLOSE to every
// top-level window; so does a broken display connection, and a native window that another
// program destroyed closes its own window: the application ends the way it ends on a close.

#include "PlatformSdl.h"
#include "PlatformSdlKeys.h"
#include "PlatformSdlX11.h"
#include "PlatformUnicode.h"
#include "PlatformPath.h"
#include "PlatformUserInternal.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
// Takes events off SDL's queue and hands each first to the registered listeners, then to the
// translator, which finds the window by SDL's id and picks a handler by event type. Handlers post
// input to the window's queue, or call its procedure directly where an answer is needed first, as
// for hit tests and sizing. Two things outlive an event: the listener table, and the files of a
// drop, which arrive one by one and become a single message at the end. Test events take the same
// route, with or without SDL's queue.
constexpr int MAX_LISTENERS = 16;

struct LISTENER
{
    PLATFORM_SDL_EVENT_LISTENER Function;
    void* Context;
};

// The lock covers the listener table; it is not recursive, so no listener may be called while it
// is held.
struct EVENT_STATE
{
    std::mutex Lock;
    LISTENER Listeners[MAX_LISTENERS];
    int ListenerCount = 0;
    // Files of the drop in progress, and the window they are for.
    std::vector<std::u16string> DropFiles;
    HWND DropWindow = nullptr;
};

EVENT_STATE& Events()
{
    // Built on first use, so a listener can register even during static initialisation.
    static EVENT_STATE state;
    return state;
}

// Each coordinate keeps its low 16 bits, so negative ones survive: -5 is stored as 0xFFFB and
// reads back as -5 when sign-extended.
LPARAM PackPoint(int x, int y)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)), static_cast<WORD>(static_cast<int16_t>(y)));
}

// Buttons come from the SDL mask passed in, Shift and Ctrl from the key state, whose bit 0x8000
// means down.
WPARAM MouseKeys(Uint32 buttons)
{
    WPARAM keys = 0;
    if (buttons & SDL_BUTTON_LMASK)
        keys |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        keys |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        keys |= MK_MBUTTON;
    if (buttons & SDL_BUTTON_X1MASK)
        keys |= MK_XBUTTON1;
    if (buttons & SDL_BUTTON_X2MASK)
        keys |= MK_XBUTTON2;
    if (GetKeyState(VK_SHIFT) & 0x8000)
        keys |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        keys |= MK_CONTROL;
    return keys;
}

// A match also discards the older entries before it, which would otherwise wait for a report that
// has been overtaken. With (10,10), (20,20), (30,30) pending, a report of (20,20) leaves just
// (30,30). Without a match the list is untouched.
bool TakePending(std::deque<POINT>& list, int x, int y)
{
    for (size_t i = 0; i < list.size(); i++)
    {
        if (list[i].x == x && list[i].y == y)
        {
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
        }
    }
    return false;
}

bool TakePending(std::deque<SIZE>& list, int w, int h)
{
    for (size_t i = 0; i < list.size(); i++)
    {
        if (list[i].cx == w && list[i].cy == h)
        {
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
        }
    }
    return false;
}

void WindowMoved(PLATFORM_WINDOW& window, int x, int y)
{
    // In full screen the report is ignored and the pending list is not even searched.
    if (window.SdlFullscreen || TakePending(window.PendingMoves, x, y))
        return;
    // SDL reports the client area's corner while Rect is the outer rectangle, so the difference is
    // applied to Rect. With the client at x 108 and Rect.left at 100, a report of 158 gives dx 50
    // and Rect.left 150.
    RECT client = UserClientRectOnScreen(window);
    if (client.left == x && client.top == y)
        return;
    RECT rect = window.Rect;
    const LONG dx = x - client.left, dy = y - client.top;
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
    UserPlaceWindow(window.Handle, rect, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, false);
}

// The window manager sized the window: the window may correct the new rectangle in WM_SIZING
// (keeping its aspect, its limits), and SDL then gets the corrected size.
void WindowSized(PLATFORM_WINDOW& window, int width, int height)
{
    if (window.SdlFullscreen || TakePending(window.PendingSizes, width, height))
        return;
    RECT client = UserClientRectOnScreen(window);
    if (client.right - client.left == width && client.bottom - client.top == height)
        return;
    // SDL's size is the client's, so the frame is added on both sides: 800 wide with borders of 8
    // and 8 proposes 816.
    RECT proposed{window.Rect.left, window.Rect.top,
                  window.Rect.left + window.Frame.left + width + window.Frame.right,
                  window.Rect.top + window.Frame.top + height + window.Frame.bottom};
    // Must be a direct call, because the procedure edits the rectangle in place and the lines
    // below read the result.
    UserCallProcedure(window.Handle, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
    // Only the size is compared. A procedure that turns the proposed 816 into 800 counts as a
    // correction; one that merely shifts the rectangle does not, and SWP_NOMOVE discards the
    // shift.
    const bool corrected = proposed.right - proposed.left != window.Frame.left + width + window.Frame.right ||
                           proposed.bottom - proposed.top != window.Frame.top + height + window.Frame.bottom;
    UserPlaceWindow(window.Handle, proposed, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE, corrected);
}

void WindowEvent(const SDL_WindowEvent& event)
{
    HWND handle = UserWindowFromSdlId(event.windowID);
    auto window = UserFindWindow(handle);
    if (window == nullptr || window->Destroying)
        return;
    switch (event.event)
    {
        case SDL_WINDOWEVENT_CLOSE:
            UserPost(handle, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_MOVED:
            WindowMoved(*window, event.data1, event.data2);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            WindowSized(*window, event.data1, event.data2);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // The flag filters out repeated reports, and is set before the size is sent so that
            // code run by the send finds the new state.
            if (!window->Minimized)
            {
                window->Minimized = true;
                UserSendSize(handle);
            }
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (!window->Maximized)
            {
                // Saved only on the way into the maximised state, so a repeated report cannot
                // overwrite the rectangle to return to.
                window->RestoreRect = window->Rect;
                window->Maximized = true;
                window->Minimized = false;
                UserSendSize(handle);
            }
            break;
        case SDL_WINDOWEVENT_RESTORED:
            // One report undoes one state: a window both minimised and maximised first loses only
            // the minimised flag and stays maximised.
            if (window->Minimized)
            {
                window->Minimized = false;
                UserSendSize(handle);
            }
            else if (window->Maximized)
            {
                window->Maximized = false;
                UserSendSize(handle);
            }
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            // The picture is still in the back store: show it again, and let the window repaint.
            if (window->PresentCount > 0)
                UserSdlPresent(*window);
            InvalidateRect(handle, nullptr, FALSE);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (GetForegroundWindow() != handle)
                UserActivate(handle, true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // When focus passes between two of our windows, the gain may be handled before the
            // loss. By then another window is in the foreground, and this check keeps the late
            // loss from deactivating it.
            if (GetForegroundWindow() == handle)
                UserActivate(nullptr, true);
            break;
        default:
            break;
    }
}

void KeyEvent(const SDL_KeyboardEvent& event)
{
    HWND handle = UserWindowFromSdlId(event.windowID);
    // A key that SDL ties to no known window goes to the foreground window; with none, it is
    // dropped.
    if (handle == nullptr)
        handle = GetForegroundWindow();
    if (handle == nullptr)
        return;
    int vk = PlatformSdlScancodeToVirtualKey(event.keysym.scancode);
    if (vk == 0)
        return;
    // Key messages carry the side-neutral codes. The side is not lost, since the scan code and
    // extended bit below still come from the physical key.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT)
        vk = VK_SHIFT;
    else if (vk == VK_LCONTROL || vk == VK_RCONTROL)
        vk = VK_CONTROL;
    else if (vk == VK_LMENU || vk == VK_RMENU)
        vk = VK_MENU;
    bool extended = false;
    const int scan = PlatformSdlScancodeToScanCode(event.keysym.scancode, &extended);
    const bool down = event.type == SDL_KEYDOWN;
    // Pressing Alt counts as Alt being down even if SDL's modifiers do not show it. Its release
    // depends on the modifiers alone.
    const bool alt = (event.keysym.mod & KMOD_ALT) != 0 || (vk == VK_MENU && down);
    const bool control = (event.keysym.mod & KMOD_CTRL) != 0;
    // Ctrl with Alt makes ordinary key messages, which keeps AltGr combinations out of the system
    // ones. F10 is a system key even without Alt, and then bit 29 stays clear.
    const bool system = vk == VK_MENU || vk == VK_F10 || (alt && !control);
    // Bits 0-15 hold the repeat count, 16-23 the scan code, 24 extended, 29 Alt, 30 was down
    // before, 31 released. For scan code 0x1E a first press is 0x001E0001, an auto-repeat
    // 0x401E0001 and the release 0xC01E0001.
    LPARAM lParam = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
    if (extended)
        lParam |= LPARAM{1} << 24;
    if (alt && system)
        lParam |= LPARAM{1} << 29;
    if (!down || event.repeat)
        lParam |= LPARAM{1} << 30;
    if (!down)
        lParam |= LPARAM{1} << 31;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    UserPost(UserKeyTarget(handle), message, static_cast<WPARAM>(vk),
             static_cast<LPARAM>(static_cast<uint32_t>(lParam)));
}

void TextEvent(const SDL_TextInputEvent& event)
{
    HWND handle = UserWindowFromSdlId(event.windowID);
    if (handle == nullptr)
        handle = GetForegroundWindow();
    if (handle == nullptr)
        return;
    std::u16string text;
    // The length is bounded by SDL's fixed array, so the read ends there even without a
    // terminator.
    PlatformUtf8ToUtf16(event.text, strnlen(event.text, sizeof(event.text)), text);
    HWND target = UserKeyTarget(handle);
    // Control characters are left out. A character beyond the basic plane is posted as two
    // messages, one per surrogate.
    for (char16_t unit : text)
        if (unit >= 0x20 && unit != 0x7F)
            UserPost(target, WM_CHAR, unit, 1);
}

// A full-screen window stands for a display mode that may be smaller than the real display: its
// picture sits at the top-left of SDL's display-sized window, and the mode's display ends where
// the picture does. The pointer cannot leave the display on the platform, so a position beyond
// the mode is taken at its edge, inside the client area.
void KeepOnDisplay(const PLATFORM_WINDOW& window, const RECT& client, int* x, int* y)
{
    // In a window the position passes unchanged, even outside the client area. In full screen with
    // a 640-wide client, x 1200 becomes 639; the inner max keeps the upper bound at 0 for an empty
    // client, as clamp needs its low bound not above its high one.
    if (!window.SdlFullscreen)
        return;
    *x = std::clamp(*x, 0, std::max(0, static_cast<int>(client.right - client.left) - 1));
    *y = std::clamp(*y, 0, std::max(0, static_cast<int>(client.bottom - client.top) - 1));
}

// The hit test decides between client and frame messages, and the cursor is set as the platform
// does before each mouse message.
LRESULT HitAndCursor(HWND handle, int screenX, int screenY, UINT mouseMessage)
{
    // Both calls run the window procedure before anything is posted, since the hit code decides
    // which message follows. They take screen coordinates, unlike the client messages.
    LRESULT hit = UserCallProcedure(handle, WM_NCHITTEST, 0, PackPoint(screenX, screenY));
    UserCallProcedure(handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(handle),
                      MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(mouseMessage)));
    return hit;
}

void MouseMotion(const SDL_MouseMotionEvent& event)
{
    HWND handle = UserWindowFromSdlId(event.windowID);
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    RECT client = UserClientRectOnScreen(*window);
    int x = event.x, y = event.y;
    KeepOnDisplay(*window, client, &x, &y);
    // SDL's position is relative to the client area. Both forms are kept: screen coordinates for
    // the hit test and frame messages, client coordinates for client messages.
    const int sx = client.left + x, sy = client.top + y;
    UserNoteCursor(POINT{sx, sy});
    LRESULT hit = HitAndCursor(handle, sx, sy, WM_MOUSEMOVE);
    if (hit == HTCLIENT)
        UserPostMouseMove(handle, MouseKeys(event.state), PackPoint(x, y));
    else
        UserPost(handle, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), PackPoint(sx, sy));
}

// The default serves the two extra buttons, told apart by the high word that MouseButton has
// already filled in; other buttons have returned before this is called.
int ButtonVirtualKey(Uint8 button, WPARAM extra)
{
    switch (button)
    {
        case SDL_BUTTON_LEFT:
            return VK_LBUTTON;
        case SDL_BUTTON_RIGHT:
            return VK_RBUTTON;
        case SDL_BUTTON_MIDDLE:
            return VK_MBUTTON;
        default:
            return HIWORD(extra) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1;
    }
}

void MouseButton(const SDL_MouseButtonEvent& event)
{
    HWND handle = UserWindowFromSdlId(event.windowID);
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    const bool down = event.type == SDL_MOUSEBUTTONDOWN;
    // Exactly two clicks are required, so a third quick press is a plain press again. Classes
    // without CS_DBLCLKS get two ordinary presses.
    const bool twice = down && event.clicks == 2 && (window->Class->Info.style & CS_DBLCLKS);
    RECT client = UserClientRectOnScreen(*window);
    int x = event.x, y = event.y;
    KeepOnDisplay(*window, client, &x, &y);
    const int sx = client.left + x, sy = client.top + y;
    UserNoteCursor(POINT{sx, sy});
    UINT message;
    WPARAM extra = 0;
    switch (event.button)
    {
        case SDL_BUTTON_LEFT:
            message = down ? (twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
            break;
        case SDL_BUTTON_RIGHT:
            message = down ? (twice ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
            break;
        case SDL_BUTTON_MIDDLE:
            message = down ? (twice ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
            break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2:
            message = down ? (twice ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
            // The high word names the extra button and the low word is left for the key flags, so
            // the two can be joined with a plain OR when posting.
            extra = static_cast<WPARAM>(event.button == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2) << 16;
            break;
        default:
            return;
    }
    LRESULT hit = HitAndCursor(handle, sx, sy, message);
    // A release outside the client area after a press inside it still reaches the client: X
    // gives the pressed window the pointer until every button is up (as capture does), and the
    // key state must see the button go up or it stays held for good.
    const bool releaseOfClientPress = !down && (GetKeyState(ButtonVirtualKey(event.button, extra)) & 0x8000);
    if (hit != HTCLIENT && !releaseOfClientPress)
    {
        // Frame clicks: only the left and right buttons have frame messages the library uses.
        if (event.button == SDL_BUTTON_LEFT && down)
            UserPost(handle, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), PackPoint(sx, sy));
        else if (event.button == SDL_BUTTON_RIGHT && down)
            UserPost(handle, WM_NCRBUTTONDOWN, static_cast<WPARAM>(hit), PackPoint(sx, sy));
        // Frame releases and frame presses of other buttons end here without a message.
        return;
    }
    // wParam holds the buttons as they are after this event.
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    // SDL's current state need not match this event, which may have waited in the queue or been
    // pushed by a test, so its own button is set or cleared by hand. SDL_BUTTON(3), the right
    // button, is mask 4.
    const Uint32 mask = SDL_BUTTON(event.button);
    buttons = down ? (buttons | mask) : (buttons & ~mask);
    UserPost(handle, message, MouseKeys(buttons) | extra, PackPoint(x, y));
}

void MouseWheel(const SDL_MouseWheelEvent& event)
{
    HWND handle = UserWindowFromSdlId(event.windowID);
    // Unlike keys, a wheel event without a known window is dropped, not sent to the foreground
    // window.
    if (handle == nullptr)
        return;
    const float flip = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    POINT cursor{};
    // Wheel messages carry the pointer's screen position, even though they go to the window with
    // the focus.
    GetCursorPos(&cursor);
    const WPARAM keys = MouseKeys(SDL_GetMouseState(nullptr, nullptr));
    HWND target = UserKeyTarget(handle);
    // Fractions of a notch are kept: 0.25 becomes 30, a full notch 120. An amount that rounds to 0
    // posts nothing and is not carried over to the next event.
    const int dy = static_cast<int>(std::lround(event.preciseY * flip * WHEEL_DELTA));
    const int dx = static_cast<int>(std::lround(event.preciseX * flip * WHEEL_DELTA));
    if (dy != 0)
        UserPost(target, WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(static_cast<int16_t>(dy))),
                 PackPoint(cursor.x, cursor.y));
    if (dx != 0)
        UserPost(target, WM_MOUSEHWHEEL, MAKEWPARAM(keys, static_cast<WORD>(static_cast<int16_t>(dx))),
                 PackPoint(cursor.x, cursor.y));
}

void DropEvent(const SDL_DropEvent& event)
{
    EVENT_STATE& state = Events();
    HWND handle = UserWindowFromSdlId(event.windowID);
    if (event.type == SDL_DROPBEGIN)
    {
        // Files left from a drop that never completed are discarded here, so they cannot join this
        // one.
        state.DropFiles.clear();
        state.DropWindow = handle;
        return;
    }
    if (event.type == SDL_DROPFILE && event.file != nullptr)
    {
        std::u16string path;
        // A path that cannot be mapped is still passed on, as its plain UTF-16 text.
        if (PlatformHostToPath(event.file, path) != 0)
            PlatformUtf8ToUtf16(event.file, std::strlen(event.file), path);
        state.DropFiles.push_back(path);
        // Covers a file that arrives without a known window from the begin event; the first file
        // with one decides.
        if (state.DropWindow == nullptr)
            state.DropWindow = handle;
        return;
    }
    if (event.type == SDL_DROPCOMPLETE)
    {
        HWND target = state.DropWindow != nullptr ? state.DropWindow : handle;
        std::vector<std::u16string> files;
        // The shared state is emptied before the checks below can return, so a refused drop leaves
        // nothing for the next.
        files.swap(state.DropFiles);
        state.DropWindow = nullptr;
        auto window = UserFindWindow(target);
        if (window == nullptr || !window->AcceptFiles || files.empty())
            return;
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(target, &cursor);
        HDROP drop = UserMakeDrop(std::move(files), cursor);
        // A posted drop belongs to its receiver. If posting fails nobody will ever finish it, so
        // it is freed here.
        if (drop != nullptr && !UserPost(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0))
            DragFinish(drop);
    }
}

void NativeWindowDestroyed(uint64_t native)
{
    if (native == 0)
        return;
    for (auto& window : UserAllWindows())
        if (window->Sdl != nullptr && PlatformSdlX11WindowOf(window->Sdl) == native)
            UserNativeWindowGone(window->Handle);
}

void Translate(const SDL_Event& event)
{
    switch (event.type)
    {
        case SDL_QUIT:
            for (auto& window : UserAllWindows())
                if (window->Parent == nullptr && !window->Destroying)
                    UserPost(window->Handle, WM_CLOSE, 0, 0);
            break;
        case SDL_SYSWMEVENT:
            NativeWindowDestroyed(PlatformSdlX11DestroyedWindow(event));
            break;
        case SDL_WINDOWEVENT:
            WindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            KeyEvent(event.key);
            break;
        case SDL_TEXTINPUT:
            TextEvent(event.text);
            break;
        case SDL_MOUSEMOTION:
            MouseMotion(event.motion);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            MouseButton(event.button);
            break;
        case SDL_MOUSEWHEEL:
            MouseWheel(event.wheel);
            break;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPCOMPLETE:
            DropEvent(event.drop);
            break;
        case SDL_DISPLAYEVENT:
            UserDisplayChanged();
            break;
        default:
            break;
    }
}

void Notify(const SDL_Event& event)
{
    EVENT_STATE& state = Events();
    // Listeners are called from a copy after the lock is released, so one may add or remove
    // listeners without deadlock. Such a change takes effect from the next event, not this one.
    LISTENER listeners[MAX_LISTENERS];
    int count;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        count = state.ListenerCount;
        std::copy_n(state.Listeners, count, listeners);
    }
    for (int i = 0; i < count; i++)
        listeners[i].Function(&event, listeners[i].Context);
}

void Deliver(SDL_Event& event)
{
    Notify(event);
    Translate(event);
    // SDL leaves this string to whoever takes the event. It is freed only after listeners and
    // translation have run, so a listener that needs it longer must copy it. Dropped text is freed
    // too, though it makes no message.
    if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file != nullptr)
    {
        SDL_free(event.drop.file);
        event.drop.file = nullptr;
    }
}
} // namespace

int PlatformSdlAddEventListener(PLATFORM_SDL_EVENT_LISTENER listener, void* context)
{
    EVENT_STATE& state = Events();
    std::lock_guard<std::mutex> lock(state.Lock);
    // The same pair may be added twice; it is then called twice per event and needs two removals.
    if (listener == nullptr || state.ListenerCount == MAX_LISTENERS)
        return -1;
    state.Listeners[state.ListenerCount++] = LISTENER{listener, context};
    return 0;
}

void PlatformSdlRemoveEventListener(PLATFORM_SDL_EVENT_LISTENER listener, void* context)
{
    EVENT_STATE& state = Events();
    std::lock_guard<std::mutex> lock(state.Lock);
    for (int i = 0; i < state.ListenerCount; i++)
    {
        if (state.Listeners[i].Function == listener && state.Listeners[i].Context == context)
        {
            // The last entry fills the gap, so call order can change: removing A from A, B, C
            // leaves C, B. Only the first match goes.
            state.Listeners[i] = state.Listeners[--state.ListenerCount];
            return;
        }
    }
}

void PlatformSdlPumpEvents()
{
    if (!UserSdlThread())
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        Deliver(event);
    if (PlatformSdlX11TakeLost())
        UserNativeDisplayLost();
}

void UserNativeWindowGone(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || window->Destroying || window->NativeGone)
        return;
    window->NativeGone = true;
    window->Visible = false;
    // SDL's teardown of a window whose X window is gone waits for an unmapping that never comes
    // (over a broken connection it spins): such a window is let go instead.
    if (window->Sdl != nullptr && (PlatformSdlX11Lost() || PlatformSdlX11WindowOf(window->Sdl) != 0))
    {
        PlatformSdlX11Abandon();
        UserSdlForgetWindow(*window);
    }
    else
    {
        UserSdlDestroyWindow(*window);
    }
    UserPost(handle, WM_CLOSE, 0, 0);
}

void UserNativeDisplayLost()
{
    for (auto& window : UserAllWindows())
        if (window->Parent == nullptr)
            UserNativeWindowGone(window->Handle);
}

// The focus window gets the input only if it is topLevel or lies below it in the parent chain.
// Focus in another window, or none, gives topLevel itself.
HWND UserKeyTarget(HWND topLevel)
{
    HWND focus = GetFocus();
    for (HWND walk = focus; walk != nullptr; walk = GetParent(walk))
        if (walk == topLevel)
            return focus;
    return topLevel;
}

// Events made up by tests go through SDL's queue when SDL video is up, and straight into the
// translation otherwise (windows without SDL windows still have ids).
void UserDeliverTestEvent(SDL_Event& event)
{
    if (UserSdlThread())
    {
        if (event.type == SDL_DROPFILE && event.drop.file != nullptr)
        {
            // SDL frees what it delivers: hand it a copy of its own.
            event.drop.file = SDL_strdup(event.drop.file);
        }
        // Only queued here: listeners and handlers see it at the next pump, whereas the direct
        // path below has finished by the time it returns.
        SDL_PushEvent(&event);
        return;
    }
    char* file = nullptr;
    if (event.type == SDL_DROPFILE && event.drop.file != nullptr)
        event.drop.file = file = SDL_strdup(event.drop.file);
    Notify(event);
    Translate(event);
    if (file != nullptr)
        SDL_free(file);
}

// Drops the half-collected files but keeps the listeners registered.
void UserEventsReset()
{
    EVENT_STATE& state = Events();
    state.DropFiles.clear();
    state.DropWindow = nullptr;
}

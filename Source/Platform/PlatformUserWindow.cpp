// PlatformUserWindow.cpp - window records: CreateWindowExW, DestroyWindow, the window longs,
// texts and queries, FindWindowW.
//
// Creation sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE itself, in the platform's order;
// destruction deactivates the window when it was active, then sends WM_DESTROY (children follow
// their parent) and WM_NCDESTROY. Handles are never reused, so a stale handle is refused.

#include "PlatformUserInternal.h"

#include <algorithm>

namespace
{
// Keeps one shared record per window in a handle table plus an order list, both guarded by the
// recursive lock of the user state. Creation fills the record, registers it, makes the SDL window
// for a top-level one and only then calls the window procedure, which may already use or destroy
// the handle. Destruction runs the other way: messages first, then timers, queue and SDL window,
// and the table entry last. The remaining calls look the handle up and read or change its record,
// while the class search can also consult the marker sockets of other processes.
constexpr int DEFAULT_OFFSET = 26;

// Frame pieces (see AdjustWindowRectEx in Win32User.h).
constexpr int THICK_FRAME = 4;
constexpr int DIALOG_FRAME = 3;
constexpr int THIN_BORDER = 1;
constexpr int CLIENT_EDGE = 2;
constexpr int CAPTION_HEIGHT = 19;
constexpr int MENU_HEIGHT = 19;

// The pseudo window FindWindowW answers for a window of another process.
HWND const FOREIGN_WINDOW = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0010));

// A null title matches any window; otherwise the stored title must be equal in full, including
// case. No WM_GETTEXT is sent, so text a procedure makes up itself is not seen.
bool MatchesTitle(const PLATFORM_WINDOW& window, LPCWSTR title)
{
    if (title == nullptr)
        return true;
    return window.Title == std::u16string(title);
}
} // namespace

// Computes how far the frame reaches into the window on each side. Caption, thick frame and menu
// give sides of 4 and a top of 4 + 19 + 19 = 42; a caption alone gives sides of 3 and a top of 22.
void UserFrameOf(DWORD style, DWORD exStyle, bool menu, RECT* frame)
{
    int side = 0;
    // The widest frame is tested first because the styles overlap: WS_CAPTION contains both
    // WS_DLGFRAME and WS_BORDER, so testing the border first would give captioned windows a side
    // of 1.
    if (style & WS_THICKFRAME)
        side = THICK_FRAME;
    else if (style & WS_DLGFRAME)
        side = DIALOG_FRAME;
    else if (style & WS_BORDER)
        side = THIN_BORDER;
    if (exStyle & WS_EX_CLIENTEDGE)
        side += CLIENT_EDGE;
    int top = side;
    // Both bits of WS_CAPTION must be set; a plain non-zero test would add a caption to a window
    // that only has WS_BORDER.
    if ((style & WS_CAPTION) == WS_CAPTION)
        top += CAPTION_HEIGHT;
    if (menu && !(style & WS_CHILD))
        top += MENU_HEIGHT;
    frame->left = side;
    frame->top = top;
    frame->right = side;
    frame->bottom = side;
}

// Takes the frame off the window rectangle, then climbs the parent chain by recursion. With a
// parent at (100, 100), side 4 and top 23, a frameless child at (10, 10) has its client origin at
// (114, 133).
RECT UserClientRectOnScreen(const PLATFORM_WINDOW& window)
{
    RECT client{window.Rect.left + window.Frame.left, window.Rect.top + window.Frame.top,
                window.Rect.right - window.Frame.right, window.Rect.bottom - window.Frame.bottom};
    // A window smaller than its frame gets an empty client area, not an inverted one: width 5 with
    // sides of 4 would put right at left + 1 before it is raised to left + 4.
    if (client.right < client.left)
        client.right = client.left;
    if (client.bottom < client.top)
        client.bottom = client.top;
    if (window.Parent != nullptr)
    {
        // A child's rectangle is in its parent's client coordinates.
        auto parent = UserFindWindow(window.Parent);
        // When the parent is already gone, the rectangle stays in the parent's coordinates.
        if (parent != nullptr)
        {
            RECT origin = UserClientRectOnScreen(*parent);
            client.left += origin.left;
            client.right += origin.left;
            client.top += origin.top;
            client.bottom += origin.top;
        }
    }
    return client;
}

// Returns null for a handle not in the table. The shared pointer keeps the record alive even if
// the window is destroyed meanwhile, but the lock ends with this call, so finding a record does
// not mean its handle remains valid.
std::shared_ptr<PLATFORM_WINDOW> UserFindWindow(HWND window)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    auto found = state.Windows.find(reinterpret_cast<uintptr_t>(window));
    if (found == state.Windows.end())
        return nullptr;
    return found->second;
}

// Returns a copy in the sequence of the order list, so callers can send messages and destroy
// windows while they walk it. A window in the copy may be gone by the time it is reached.
std::vector<std::shared_ptr<PLATFORM_WINDOW>> UserAllWindows()
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    std::vector<std::shared_ptr<PLATFORM_WINDOW>> windows;
    for (HWND handle : state.Order)
    {
        auto found = state.Windows.find(reinterpret_cast<uintptr_t>(handle));
        if (found != state.Windows.end())
            windows.push_back(found->second);
    }
    return windows;
}

// Child windows are passed over: they get no SDL window of their own and keep the id 0 from
// creation.
HWND UserWindowFromSdlId(uint32_t sdlId)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    for (auto& entry : state.Windows)
        if (entry.second->SdlId == sdlId && entry.second->Parent == nullptr)
            return entry.second->Handle;
    return nullptr;
}

// Returns null if a check fails, if WM_NCCREATE answers 0 or WM_CREATE answers -1, or if the
// window is destroyed before creation ends. The steps before the first message leave a complete,
// registered record, since the procedure may call back into any window function.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID parameter)
{
    PlatformGdiWindowInstallHooks();
    auto windowClass = UserFindClass(className);
    if (windowClass == nullptr)
    {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    if (child && UserFindWindow(parent) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // HWND_MESSAGE is a special value and not a record, so it passes without a lookup.
    if (!child && parent != nullptr && parent != HWND_MESSAGE && UserFindWindow(parent) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }

    auto window = std::make_shared<PLATFORM_WINDOW>();
    window->Class = windowClass;
    window->Procedure = windowClass->Info.lpfnWndProc;
    // Visible, minimized and maximized live in their own flags, which start false; the bits the
    // caller asked for are acted on by ShowWindow at the end.
    window->Style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    window->ExStyle = exStyle;
    window->Title = title != nullptr ? std::u16string(title) : std::u16string();
    // Only a child keeps its parent. The owner of a top-level window is checked above but not
    // stored, so GetParent answers null for it.
    window->Parent = child ? parent : nullptr;
    window->Menu = child ? nullptr : menu;
    // For a child the menu argument carries the control id, so the same value goes to either Menu
    // or Id, never both.
    window->Id = child ? static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(menu)) : 0;
    window->Instance = instance;
    window->UserData = 0;
    window->ThreadId = GetCurrentThreadId();
    window->Enabled = (style & WS_DISABLED) == 0;
    window->AcceptFiles = (exStyle & WS_EX_ACCEPTFILES) != 0;
    window->ImeEnabled = true;
    window->Region = nullptr;
    window->Sdl = nullptr;
    window->SdlId = 0;
    window->SdlFullscreen = false;
    window->BackWidth = window->BackHeight = 0;
    window->BackDirty = false;
    window->PresentCount = 0;
    window->Visible = window->Minimized = window->Maximized = false;
    window->Destroying = window->Created = false;
    window->NeedsPaint = window->EraseNeeded = false;
    window->TouchRegistered = false;
    window->NativeGone = false;

    // Default placement: a cascade position and three quarters of the primary work area.
    RECT work{};
    UserMonitorRect(0, nullptr, &work);
    // A default x also replaces y, whatever y holds. With the work area starting at (0, 0) a
    // top-level window lands at (26, 26), a child at (0, 0).
    if (x == CW_USEDEFAULT)
    {
        x = child ? 0 : work.left + DEFAULT_OFFSET;
        y = child ? 0 : work.top + DEFAULT_OFFSET;
    }
    // A default width replaces the height as well: a 1920 x 1080 work area gives 1440 x 810, and a
    // child gets 0 x 0.
    if (width == CW_USEDEFAULT)
    {
        width = child ? 0 : (work.right - work.left) * 3 / 4;
        height = child ? 0 : (work.bottom - work.top) * 3 / 4;
    }
    // Negative sizes become 0, so right and bottom never lie before left and top.
    width = std::max(width, 0);
    height = std::max(height, 0);
    window->Rect = RECT{x, y, x + width, y + height};
    window->RestoreRect = window->Rect;
    // The frame uses the stored menu, which is null for a child, so a control id is not mistaken
    // for a menu bar.
    UserFrameOf(window->Style, window->ExStyle, window->Menu != nullptr, &window->Frame);

    PLATFORM_USER_STATE& state = UserState();
    HWND handle;
    {
        // Handle, table entry, order and class count change together under the lock. Handles
        // advance by 0x10 and are not handed back on destruction.
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        handle = reinterpret_cast<HWND>(state.NextHandle);
        state.NextHandle += 0x10;
        window->Handle = handle;
        state.Windows[reinterpret_cast<uintptr_t>(handle)] = window;
        state.Order.push_back(handle);
        windowClass->WindowCount++;
        // The first top-level window of a class opens its marker and later ones share it. A failed
        // open leaves a negative value, so the window is still created and the next top-level
        // window tries again.
        if (!child && windowClass->InstanceSocket < 0)
            windowClass->InstanceSocket = UserInstanceSocketOpen(windowClass->Name);
    }
    UserResizeBackStore(*window);
    if (!child)
        UserSdlCreateWindow(*window);

    // The structure carries the caller's own style, menu and parent, but the position and size
    // after defaults and clamping.
    CREATESTRUCTW create{};
    create.lpCreateParams = parameter;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<LONG>(style);
    create.lpszName = title;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    // The record is already registered, so a refusal must go through DestroyWindow, which also
    // takes back the class count and the marker.
    if (UserCallProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0)
    {
        DestroyWindow(handle);
        return nullptr;
    }
    if (UserCallProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
    {
        DestroyWindow(handle);
        return nullptr;
    }
    // The local pointer would still be valid here; only the table tells whether the handle is.
    if (UserFindWindow(handle) == nullptr) // destroyed inside WM_CREATE
        return nullptr;
    window->Created = true;
    UserSendSize(handle);
    UserSendMove(handle);
    // Maximizing wins when both state bits are set, and minimizing applies even without
    // WS_VISIBLE.
    if (style & WS_MAXIMIZE)
        ShowWindow(handle, (style & WS_VISIBLE) ? SW_SHOWMAXIMIZED : SW_MAXIMIZE);
    else if (style & WS_MINIMIZE)
        ShowWindow(handle, SW_SHOWMINNOACTIVE);
    else if (style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW);
    // Showing the window can run its procedure, which may have destroyed it.
    return UserFindWindow(handle) != nullptr ? handle : nullptr;
}

// Tears the window down in message order and frees what it owns. The handle stays valid through
// WM_NCDESTROY, so handlers can still query the window.
BOOL WINAPI DestroyWindow(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the thread that created the window may destroy it.
    if (window->ThreadId != GetCurrentThreadId())
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A handler of WM_DESTROY that calls DestroyWindow again is refused here; otherwise messages
    // would repeat and the class count would drop twice.
    if (window->Destroying)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->Destroying = true;
    PLATFORM_USER_STATE& state = UserState();

    // Hidden and deactivated first, as the platform does: the window hears WM_ACTIVATE(APP)
    // going away before WM_DESTROY.
    if (window->Visible && window->Sdl != nullptr)
        UserSdlShow(*window, false);
    window->Visible = false;
    // The active handle is copied so that the lock is released before activation starts.
    HWND active;
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        active = state.Active;
    }
    if (active == handle)
    {
        // The loop does not stop at a match, so the last visible top-level window of this thread
        // in the order list becomes active; null means none is left.
        HWND next = nullptr;
        for (auto& other : UserAllWindows())
            if (other->Handle != handle && other->Parent == nullptr && other->Visible && !other->Destroying &&
                other->ThreadId == window->ThreadId)
                next = other->Handle;
        UserActivate(next, false);
    }

    UserCallProcedure(handle, WM_DESTROY, 0, 0);
    // Children go while the parent's handle still works, between its two messages. One that a
    // handler has already destroyed is no longer in the table, and the call simply fails.
    for (auto& other : UserAllWindows())
        if (other->Parent == handle)
            DestroyWindow(other->Handle);
    UserCallProcedure(handle, WM_NCDESTROY, 0, 0);

    // Timers and queued messages are dropped after the last message, so those a handler added
    // during destruction go too.
    UserKillWindowTimers(handle);
    UserForgetWindowMessages(handle);
    UserSdlDestroyWindow(*window);
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        state.Windows.erase(reinterpret_cast<uintptr_t>(handle));
        state.Order.erase(std::remove(state.Order.begin(), state.Order.end(), handle), state.Order.end());
        if (state.Active == handle)
            state.Active = nullptr;
        if (state.Focus == handle)
            state.Focus = nullptr;
        if (state.Capture == handle)
            state.Capture = nullptr;
        // The count includes child windows, so the marker stays until the last window of the class
        // is gone, whichever kind it is.
        window->Class->WindowCount--;
        if (window->Class->WindowCount == 0 && window->Class->InstanceSocket >= 0)
        {
            UserInstanceSocketClose(window->Class->InstanceSocket);
            window->Class->InstanceSocket = -1;
        }
    }
    // The window owned its region since SetWindowRgn, so it is freed here.
    if (window->Region != nullptr)
        DeleteObject(window->Region);
    window->Region = nullptr;
    return TRUE;
}

// Stays true during destruction, until the record leaves the table.
BOOL WINAPI IsWindow(HWND handle)
{
    return UserFindWindow(handle) != nullptr ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr && window->Visible ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr && window->Minimized ? TRUE : FALSE;
}

// A window minimized from the maximized state keeps both flags, and counts as iconic, not zoomed.
BOOL WINAPI IsZoomed(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr && window->Maximized && !window->Minimized ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr ? window->Parent : nullptr;
}

// Null stands for the desktop; as a parent for a top-level window, CreateWindowExW takes it as no
// parent.
HWND WINAPI GetDesktopWindow()
{
    return nullptr;
}

namespace
{
// Rebuilds the state bits from the flags, so the style reported follows showing, minimizing and
// enabling without those calls touching Style.
DWORD StyleWithState(const PLATFORM_WINDOW& window)
{
    DWORD style = window.Style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
    if (window.Visible)
        style |= WS_VISIBLE;
    if (window.Minimized)
        style |= WS_MINIMIZE;
    if (window.Maximized)
        style |= WS_MAXIMIZE;
    if (!window.Enabled)
        style |= WS_DISABLED;
    return style;
}

// Fails with the last error set for an unknown window or for an index not listed here, which
// includes the extra window bytes at index 0 and above.
bool ReadLong(HWND handle, int index, LONG_PTR* value)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    switch (index)
    {
        case GWLP_WNDPROC:
            *value = reinterpret_cast<LONG_PTR>(window->Procedure);
            return true;
        case GWLP_HINSTANCE:
            *value = reinterpret_cast<LONG_PTR>(window->Instance);
            return true;
        case GWL_HWNDPARENT:
            *value = reinterpret_cast<LONG_PTR>(window->Parent);
            return true;
        case GWL_ID:
            *value = window->Id;
            return true;
        // The cast through LONG extends the sign: a style with WS_POPUP, 0x80000000, reads as a
        // negative value in a 64-bit LONG_PTR.
        case GWL_STYLE:
            *value = static_cast<LONG>(StyleWithState(*window));
            return true;
        case GWL_EXSTYLE:
            *value = static_cast<LONG>(window->ExStyle);
            return true;
        case GWLP_USERDATA:
            *value = window->UserData;
            return true;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return false;
    }
}

bool WriteLong(HWND handle, int index, LONG_PTR value, LONG_PTR* previous)
{
    // Reading first checks both handle and index and fetches the value to return, so nothing is
    // written when either is wrong.
    if (!ReadLong(handle, index, previous))
        return false;
    auto window = UserFindWindow(handle);
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    switch (index)
    {
        case GWLP_WNDPROC:
            // A null procedure is refused so that the window always has one to call.
            if (value == 0)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            window->Procedure = reinterpret_cast<WNDPROC>(value);
            return true;
        case GWLP_HINSTANCE:
            window->Instance = reinterpret_cast<HINSTANCE>(value);
            return true;
        case GWL_HWNDPARENT:
            return true; // owners are not modelled
        case GWL_ID:
            window->Id = value;
            return true;
        case GWL_STYLE:
            // The state bits stay what the window is; the frame is laid out again by the next
            // SetWindowPos (SWP_FRAMECHANGED), as on the platform.
            window->Style =
                static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
            return true;
        case GWL_EXSTYLE:
            window->ExStyle = static_cast<DWORD>(value);
            // Setting the bit turns file drops on; clearing it leaves AcceptFiles as it was.
            window->AcceptFiles = window->AcceptFiles || (window->ExStyle & WS_EX_ACCEPTFILES) != 0;
            return true;
        case GWLP_USERDATA:
            window->UserData = value;
            return true;
        default:
            return false;
    }
}
} // namespace

// A 0 may be the value itself or a failure. Success does not clear the last error, so a caller who
// must tell them apart has to clear it beforehand.
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index)
{
    LONG_PTR value = 0;
    return ReadLong(window, index, &value) ? value : 0;
}

// Returns the value from before the write, or 0 when the write is refused, with the same ambiguity
// as reading.
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    LONG_PTR previous = 0;
    return WriteLong(window, index, value, &previous) ? previous : 0;
}

// The 32-bit calls cannot carry pointers on a 64-bit host: the pointer indices are refused, as
// the platform's 64-bit build does.
LONG WINAPI GetWindowLongW(HWND window, int index)
{
    if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWL_HWNDPARENT || index == GWLP_USERDATA)
    {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // What remains are styles and the id; an id wider than 32 bits loses its upper half.
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG WINAPI SetWindowLongW(HWND window, int index, LONG value)
{
    if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWL_HWNDPARENT || index == GWLP_USERDATA)
    {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

// The title is not changed here: WM_SETTEXT goes to the window, so its procedure can intercept or
// refuse the text.
BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text)
{
    if (UserFindWindow(window) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return UserSend(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND window, LPWSTR text, int capacity)
{
    if (text == nullptr || capacity <= 0)
        return 0;
    // Emptied up front, so the caller has a valid string even when the window is unknown.
    text[0] = 0;
    if (UserFindWindow(window) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(
        UserSend(window, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(text)));
}

// Returns the first match in the order list, skipping children and windows being destroyed. The
// answer for another process is a placeholder without a record here: it proves the class is in
// use, but IsWindow denies it.
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR title)
{
    for (auto& window : UserAllWindows())
    {
        if (window->Parent != nullptr || window->Destroying)
            continue;
        if (className != nullptr)
        {
            // A class given as an atom is compared by number; reading it as a string pointer would
            // access an invalid address.
            if (IS_INTRESOURCE(className))
            {
                if (window->Class->Atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(className)))
                    continue;
            }
            else if (!UserNamesEqual(window->Class->Name, className))
            {
                continue;
            }
        }
        if (MatchesTitle(*window, title))
            return window->Handle;
    }
    // Other processes: only the class can be asked about, and only while this process holds no
    // window of it (its own marker would answer).
    if (className != nullptr && !IS_INTRESOURCE(className) && title == nullptr)
    {
        auto windowClass = UserFindClass(className);
        // Binding the name would also fail against this process's own socket, which would report a
        // foreign window that does not exist.
        const bool markerIsOurs = windowClass != nullptr && windowClass->InstanceSocket >= 0;
        if (!markerIsOurs && UserInstanceExistsElsewhere(className))
            return FOREIGN_WINDOW;
    }
    return nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND handle, LPDWORD processId)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Records exist only for windows of this process, so its own id is the answer.
    if (processId != nullptr)
        *processId = GetCurrentProcessId();
    return window->ThreadId;
}

// Accepts the request without joining any input state.
BOOL WINAPI AttachThreadInput(DWORD, DWORD, BOOL)
{
    return TRUE;
}

BOOL WINAPI EnableWindow(HWND handle, BOOL enable)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The return value tells whether the window was disabled before the call, not whether the call
    // succeeded.
    const bool wasDisabled = !window->Enabled;
    if (window->Enabled != (enable != FALSE))
    {
        // The flag changes before WM_ENABLE, so the handler already sees the new state; a call
        // that changes nothing sends no message.
        window->Enabled = enable != FALSE;
        UserCallProcedure(handle, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

// Passing the region already set must not free it, hence the comparison; null removes the region.
// The caller must not delete a region after handing it over.
int WINAPI SetWindowRgn(HWND handle, HRGN region, BOOL)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The window owns the region from now on, and frees the one it had.
    if (window->Region != nullptr && window->Region != region)
        DeleteObject(window->Region);
    window->Region = region;
    return 1;
}

// Checks the window and the text but stores neither, so nothing can read the reason back.
BOOL WINAPI ShutdownBlockReasonCreate(HWND window, LPCWSTR reason)
{
    return UserFindWindow(window) != nullptr && reason != nullptr ? TRUE : FALSE;
}

BOOL WINAPI ShutdownBlockReasonDestroy(HWND window)
{
    return UserFindWindow(window) != nullptr ? TRUE : FALSE;
}

// WINNLSEnableIME is the input-method stand-in's (PlatformImm.cpp).

BOOL WINAPI RegisterTouchWindow(HWND handle, ULONG)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the registration is remembered for IsTouchWindow; the flags argument is dropped.
    window->TouchRegistered = true;
    return TRUE;
}

BOOL WINAPI UnregisterTouchWindow(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->TouchRegistered = false;
    return TRUE;
}

BOOL WINAPI IsTouchWindow(HWND handle, ULONG* flags)
{
    auto window = UserFindWindow(handle);
    // Written even for an unknown window, so the caller never reads an unset value; it is 0 for
    // registered windows too.
    if (flags != nullptr)
        *flags = 0;
    return window != nullptr && window->TouchRegistered ? TRUE : FALSE;
}

// No touch device exists here, so no WM_TOUCH is ever sent and no touch handle is valid.
BOOL WINAPI GetTouchInputInfo(HTOUCHINPUT, UINT, PTOUCHINPUT, int)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WINAPI CloseTouchInputHandle(HTOUCHINPUT)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Succeeds only for a window with WS_EX_LAYERED; colour key, alpha and flags are ignored.
BOOL WINAPI SetLayeredWindowAttributes(HWND handle, COLORREF, BYTE, DWORD)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || !(window->ExStyle & WS_EX_LAYERED))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// Layered windows show like ordinary ones here: the call is accepted and the window keeps its
// back store.
BOOL WINAPI UpdateLayeredWindow(HWND handle, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr || !(window->ExStyle & WS_EX_LAYERED))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

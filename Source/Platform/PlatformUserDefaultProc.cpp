// PlatformUserDefaultProc.cpp - DefWindowProcW: what the platform does with the messages a
// window procedure passes on (close, system commands, painting, texts, hit tests).

#include "PlatformUserInternal.h"

#include <algorithm>

namespace
{
// Fills the client area with the brush of the window's class. A missing window, no brush or the
// null brush leaves the pixels as they are.
void EraseWithClassBrush(HWND handle, HDC dc)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return;
    HBRUSH brush = window->Class->Info.hbrBackground;
    if (brush == nullptr || brush == GetStockObject(NULL_BRUSH))
        return;
    RECT client;
    GetClientRect(handle, &client);
    FillRect(dc, &client, brush);
}

// Tells client area, caption and elsewhere apart for a point in screen coordinates. Right and
// bottom edges are exclusive in both tests, so a point on the boundary of two adjoining windows
// belongs to one of them.
LRESULT HitTest(HWND handle, LPARAM lParam)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return HTNOWHERE;
    const LONG x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    RECT client = UserClientRectOnScreen(*window);
    if (x >= client.left && x < client.right && y >= client.top && y < client.bottom)
        return HTCLIENT;
    RECT outer;
    GetWindowRect(handle, &outer);
    if (x < outer.left || x >= outer.right || y < outer.top || y >= outer.bottom)
        return HTNOWHERE;
    // WS_CAPTION is made of two bits, so comparing with the full mask keeps a window with only a
    // border from counting as captioned. The whole band above the client area counts, the top
    // frame included.
    if (y < client.top && (window->Style & WS_CAPTION) == WS_CAPTION)
        return HTCAPTION;
    return HTNOWHERE;
}
} // namespace

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
        case WM_NCCREATE:
        {
            auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            auto record = UserFindWindow(window);
            // A window created without a name keeps the title already in its record.
            if (record != nullptr && create != nullptr && create->lpszName != nullptr)
                record->Title = create->lpszName;
            return TRUE;
        }
        // A procedure that wants to ask before closing handles WM_CLOSE itself; passing it on here
        // destroys the window.
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            // The platform uses the low four bits of the command internally, so they are masked
            // off: 0xF063 still matches SC_CLOSE, 0xF060.
            switch (wParam & 0xFFF0u)
            {
                case SC_CLOSE:
                    // Sent as a message rather than destroying the window directly, so the
                    // window's own procedure gets the chance to refuse.
                    UserSend(window, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(window, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(window, SW_SHOWMAXIMIZED);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(window, SW_RESTORE);
                    return 0;
                default:
                    return 0;
            }
        // Bit 29 of lParam is set while Alt is down, which tells Alt+F4 from F4 alone. The command
        // goes through WM_SYSCOMMAND and then WM_CLOSE, and the window's procedure sees both.
        case WM_SYSKEYDOWN:
            // Alt+F4 closes, as the platform's default handling does.
            if (wParam == VK_F4 && (lParam & (1 << 29)))
                UserSend(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_PAINT:
        {
            // Nothing is drawn, but the pair is still needed: on the platform it is BeginPaint
            // that marks the window as painted, and without it WM_PAINT would keep coming.
            PAINTSTRUCT paint;
            if (BeginPaint(window, &paint) != nullptr)
                EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            EraseWithClassBrush(window, reinterpret_cast<HDC>(wParam));
            return 1;
        case WM_SETTEXT:
        {
            auto record = UserFindWindow(window);
            if (record == nullptr)
                return FALSE;
            auto* text = reinterpret_cast<const char16_t*>(lParam);
            // Null means an empty title. The record is changed first because UserSdlSetTitle is
            // handed the record, not the text.
            record->Title = text != nullptr ? std::u16string(text) : std::u16string();
            UserSdlSetTitle(*record);
            return TRUE;
        }
        case WM_GETTEXT:
        {
            auto record = UserFindWindow(window);
            auto* buffer = reinterpret_cast<char16_t*>(lParam);
            // A size of 0 must stop here, since the subtraction below would wrap round to a huge
            // count.
            if (record == nullptr || buffer == nullptr || wParam == 0)
                return 0;
            // wParam counts the terminator too: with a buffer of 5 and a title of 8 units, 4 are
            // copied, a null follows and 4 is returned.
            size_t count = std::min(record->Title.size(), static_cast<size_t>(wParam) - 1);
            std::copy_n(record->Title.data(), count, buffer);
            buffer[count] = 0;
            return static_cast<LRESULT>(count);
        }
        case WM_GETTEXTLENGTH:
        {
            auto record = UserFindWindow(window);
            // The length leaves out the terminator, so a caller needs one unit more for its
            // WM_GETTEXT buffer.
            return record != nullptr ? static_cast<LRESULT>(record->Title.size()) : 0;
        }
        case WM_NCHITTEST:
            return HitTest(window, lParam);
        case WM_SETCURSOR:
            // The low word holds the hit-test code. Only over the client area is the class cursor
            // set, and a class without one leaves the current cursor alone.
            if (LOWORD(lParam) == HTCLIENT)
            {
                auto record = UserFindWindow(window);
                if (record != nullptr && record->Class->Info.hCursor != nullptr)
                    SetCursor(record->Class->Info.hCursor);
            }
            return FALSE;
        case WM_MOUSEACTIVATE:
            return 1; // MA_ACTIVATE
        case WM_NCACTIVATE:
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_IME_CHAR:
            // The characters of a finished composition reach the window as WM_CHAR.
            UserPost(window, WM_CHAR, wParam, lParam);
            return 0;
        default:
            return 0;
    }
}

// PlatformUserTranslate.cpp - TranslateMessage: the characters of keys that SDL gives no text
// for. SDL delivers typed text as its own events (they become WM_CHAR directly), but control
// characters never come as text, so they are made here from the key messages as the platform
// makes them: Enter 13 (Ctrl+Enter 10), Backspace 8 (Ctrl+Backspace 127), Tab 9, Esc 27,
// Ctrl+A..Z 1..26, Ctrl+[ \ ] 27..29, and WM_SYSCHAR 13 for Alt+Enter.

#include "PlatformUserInternal.h"

namespace
{
bool Down(int vk)
{
    return (GetKeyState(vk) & 0x8000) != 0;
}

int ControlCharacter(int vk)
{
    const bool control = Down(VK_CONTROL);
    const bool alt = Down(VK_MENU);
    switch (vk)
    {
        case VK_RETURN:
            return control ? 10 : 13;
        case VK_BACK:
            return control ? 127 : 8;
        case VK_TAB:
            return control ? 0 : 9;
        case VK_ESCAPE:
            return 27;
        default:
            break;
    }
    // Ctrl with Alt is AltGr, which types text of its own.
    if (!control || alt)
        return 0;
    if (vk >= 'A' && vk <= 'Z')
        return vk - 'A' + 1;
    switch (vk)
    {
        case VK_OEM_4:
            return 27;
        case VK_OEM_5:
            return 28;
        case VK_OEM_6:
            return 29;
        default:
            return 0;
    }
}
} // namespace

BOOL WINAPI TranslateMessage(const MSG* message)
{
    if (message == nullptr)
        return FALSE;
    const int vk = static_cast<int>(message->wParam & 0xFF);
    if (message->message == WM_KEYDOWN)
    {
        const int character = ControlCharacter(vk);
        if (character != 0)
            UserPostFront(message->hwnd, WM_CHAR, static_cast<WPARAM>(character), message->lParam);
        return TRUE;
    }
    if (message->message == WM_SYSKEYDOWN)
    {
        if (vk == VK_RETURN)
            UserPostFront(message->hwnd, WM_SYSCHAR, 13, message->lParam);
        return TRUE;
    }
    return message->message == WM_KEYUP || message->message == WM_SYSKEYUP ? TRUE : FALSE;
}

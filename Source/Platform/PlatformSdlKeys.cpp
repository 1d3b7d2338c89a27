// PlatformSdlKeys.cpp - the key table behind GetKeyState / GetAsyncKeyState /
// GetKeyboardState, and the mapping between SDL's keys and the platform's.
//
// SDL keeps no key state for events pushed into its queue, and the platform's key state moves
// as the thread takes key messages from its queue; so the table here is the stand-in's own and
// changes only when a key or button message leaves the queue (UserNoteMessageTaken).

#include "PlatformSdlKeys.h"
#include "PlatformUserInternal.h"

#include <SDL2/SDL_scancode.h>

#include <atomic>
#include <cstring>

namespace
{
// Translates keys between three numberings through one static list, and answers key state queries
// from two 256-entry tables, one indexed by virtual key and one by DirectInput key code.
// UserNoteMessageTaken feeds both tables from each key message it is given, then passes the
// message to the registered listener; the query functions only read. Shift, Ctrl and Alt are held
// three times over, as left, right and generic keys, and the message path keeps those entries
// consistent. The tables and the listener are atomics, so single reads and writes need no lock,
// but a group of entries is not updated as one unit.
struct KEY_MAP
{
    int Scancode; // SDL_Scancode
    // Modifiers appear here only in their left or right form, such as VK_LSHIFT; GenericKey turns
    // that into VK_SHIFT where the generic key is wanted.
    int VirtualKey;
    // 0 where the list gives no scan code (Execute, Help, Select), so a 0 from a lookup does not
    // prove that the key is missing from the list.
    int ScanCode; // set 1
    // Tells apart keys that share a scan code: 0x1C is the main Return without the flag and the
    // keypad Enter with it.
    bool Extended;
};

// The US layout, as the platform maps positions to virtual keys; the Japanese keys by position.
const KEY_MAP g_Keys[] = {
    {SDL_SCANCODE_A, 'A', 0x1E, false},
    {SDL_SCANCODE_B, 'B', 0x30, false},
    {SDL_SCANCODE_C, 'C', 0x2E, false},
    {SDL_SCANCODE_D, 'D', 0x20, false},
    {SDL_SCANCODE_E, 'E', 0x12, false},
    {SDL_SCANCODE_F, 'F', 0x21, false},
    {SDL_SCANCODE_G, 'G', 0x22, false},
    {SDL_SCANCODE_H, 'H', 0x23, false},
    {SDL_SCANCODE_I, 'I', 0x17, false},
    {SDL_SCANCODE_J, 'J', 0x24, false},
    {SDL_SCANCODE_K, 'K', 0x25, false},
    {SDL_SCANCODE_L, 'L', 0x26, false},
    {SDL_SCANCODE_M, 'M', 0x32, false},
    {SDL_SCANCODE_N, 'N', 0x31, false},
    {SDL_SCANCODE_O, 'O', 0x18, false},
    {SDL_SCANCODE_P, 'P', 0x19, false},
    {SDL_SCANCODE_Q, 'Q', 0x10, false},
    {SDL_SCANCODE_R, 'R', 0x13, false},
    {SDL_SCANCODE_S, 'S', 0x1F, false},
    {SDL_SCANCODE_T, 'T', 0x14, false},
    {SDL_SCANCODE_U, 'U', 0x16, false},
    {SDL_SCANCODE_V, 'V', 0x2F, false},
    {SDL_SCANCODE_W, 'W', 0x11, false},
    {SDL_SCANCODE_X, 'X', 0x2D, false},
    {SDL_SCANCODE_Y, 'Y', 0x15, false},
    {SDL_SCANCODE_Z, 'Z', 0x2C, false},
    {SDL_SCANCODE_1, '1', 0x02, false},
    {SDL_SCANCODE_2, '2', 0x03, false},
    {SDL_SCANCODE_3, '3', 0x04, false},
    {SDL_SCANCODE_4, '4', 0x05, false},
    {SDL_SCANCODE_5, '5', 0x06, false},
    {SDL_SCANCODE_6, '6', 0x07, false},
    {SDL_SCANCODE_7, '7', 0x08, false},
    {SDL_SCANCODE_8, '8', 0x09, false},
    {SDL_SCANCODE_9, '9', 0x0A, false},
    {SDL_SCANCODE_0, '0', 0x0B, false},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
    {SDL_SCANCODE_F1, VK_F1, 0x3B, false},
    {SDL_SCANCODE_F2, VK_F2, 0x3C, false},
    {SDL_SCANCODE_F3, VK_F3, 0x3D, false},
    {SDL_SCANCODE_F4, VK_F4, 0x3E, false},
    {SDL_SCANCODE_F5, VK_F5, 0x3F, false},
    {SDL_SCANCODE_F6, VK_F6, 0x40, false},
    {SDL_SCANCODE_F7, VK_F7, 0x41, false},
    {SDL_SCANCODE_F8, VK_F8, 0x42, false},
    {SDL_SCANCODE_F9, VK_F9, 0x43, false},
    {SDL_SCANCODE_F10, VK_F10, 0x44, false},
    {SDL_SCANCODE_F11, VK_F11, 0x57, false},
    {SDL_SCANCODE_F12, VK_F12, 0x58, false},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
    {SDL_SCANCODE_END, VK_END, 0x4F, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true},
    {SDL_SCANCODE_UP, VK_UP, 0x48, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1, 0x4F, false},
    {SDL_SCANCODE_KP_2, VK_NUMPAD2, 0x50, false},
    {SDL_SCANCODE_KP_3, VK_NUMPAD3, 0x51, false},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4, 0x4B, false},
    {SDL_SCANCODE_KP_5, VK_NUMPAD5, 0x4C, false},
    {SDL_SCANCODE_KP_6, VK_NUMPAD6, 0x4D, false},
    {SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47, false},
    {SDL_SCANCODE_KP_8, VK_NUMPAD8, 0x48, false},
    {SDL_SCANCODE_KP_9, VK_NUMPAD9, 0x49, false},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR, 0x7E, false},
    {SDL_SCANCODE_KP_EQUALS, VK_OEM_PLUS, 0x0D, false},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true},
    {SDL_SCANCODE_F13, VK_F13, 0x64, false},
    {SDL_SCANCODE_F14, VK_F14, 0x65, false},
    {SDL_SCANCODE_F15, VK_F15, 0x66, false},
    {SDL_SCANCODE_F16, VK_F16, 0x67, false},
    {SDL_SCANCODE_F17, VK_F17, 0x68, false},
    {SDL_SCANCODE_F18, VK_F18, 0x69, false},
    {SDL_SCANCODE_F19, VK_F19, 0x6A, false},
    {SDL_SCANCODE_F20, VK_F20, 0x6B, false},
    {SDL_SCANCODE_F21, VK_F21, 0x6C, false},
    {SDL_SCANCODE_F22, VK_F22, 0x6D, false},
    {SDL_SCANCODE_F23, VK_F23, 0x6E, false},
    {SDL_SCANCODE_F24, VK_F24, 0x76, false},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE, 0, false},
    {SDL_SCANCODE_HELP, VK_HELP, 0, false},
    {SDL_SCANCODE_SELECT, VK_SELECT, 0, false},
    {SDL_SCANCODE_SLEEP, VK_SLEEP, 0x5F, true},
    {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102, 0x73, false}, // ro
    {SDL_SCANCODE_INTERNATIONAL2, VK_KANA, 0x70, false},    // katakana / hiragana
    {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5, 0x7D, false},   // yen
    {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT, 0x79, false}, // henkan
    {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT, 0x7B, false},
    {SDL_SCANCODE_LANG1, VK_KANA, 0x72, false},
    {SDL_SCANCODE_LANG2, VK_KANJI, 0x71, false},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_LALT, VK_LMENU, 0x38, false},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL, 0x1D, true},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT, 0x36, false},
    {SDL_SCANCODE_RALT, VK_RMENU, 0x38, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true},
};

// A linear search by SDL scancode. SDL's unknown scancode, 0, has no entry, so a failed reverse
// lookup can be passed straight in and ends as null.
const KEY_MAP* FindScancode(int scancode)
{
    for (const KEY_MAP& key : g_Keys)
        if (key.Scancode == scancode)
            return &key;
    return nullptr;
}

// By virtual key, in the byte layout of GetKeyboardState: bit 7 is set while the key is down, bit
// 0 is the toggle. Static storage starts at zero, so every key is up and untoggled before the
// first message.
std::atomic<BYTE> g_KeyTable[256];
std::atomic<BYTE> g_DirectInputKeys[256]; // by DirectInput key code
std::atomic<PLATFORM_MESSAGE_TAKEN_LISTENER> g_Listener{nullptr};

// Applies one press or release to a virtual key's entry. Two full presses from 0x00 run 0x81,
// 0x01, 0x80, 0x00, so the toggle outlives the release and returns to off with the second press.
void SetDown(int vk, bool down)
{
    if (vk <= 0 || vk > 255)
        return;
    // The old value is needed to tell a new press from an auto-repeat: a repeat finds bit 7
    // already set and leaves the toggle alone, otherwise holding Caps Lock would flicker it.
    BYTE value = g_KeyTable[vk].load();
    if (down && !(value & 0x80))
        value ^= 0x01; // the toggle flips on each press
    value = static_cast<BYTE>(down ? (value | 0x80) : (value & ~0x80));
    g_KeyTable[vk] = value;
}

bool IsDown(int vk)
{
    return vk > 0 && vk < 256 && (g_KeyTable[vk].load() & 0x80) != 0;
}

// The sided key a key message names, from its virtual key and its extended flag.
int SidedKey(int vk, LPARAM lParam)
{
    // In a key message's lParam, bits 16 to 23 hold the scan code and bit 24 the extended flag.
    const bool extended = (lParam >> 24) & 1;
    const int scan = static_cast<int>((lParam >> 16) & 0xFF);
    switch (vk)
    {
        case VK_SHIFT:
            // Neither Shift key is extended, so only the scan code separates them: 0x36 is the
            // right one, and any other value, 0 included, counts as left.
            return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
        case VK_CONTROL:
            return extended ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU:
            return extended ? VK_RMENU : VK_LMENU;
        default:
            // 0 means not a generic modifier; the caller then marks the virtual key itself.
            return 0;
    }
}

// The way back from SidedKey: the generic key of a left or right modifier, 0 for any other key.
int GenericKey(int sided)
{
    switch (sided)
    {
        case VK_LSHIFT:
        case VK_RSHIFT:
            return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL:
            return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU:
            return VK_MENU;
        default:
            return 0;
    }
}
} // namespace

// Gives the sided key for a modifier, so SDL's left Shift becomes VK_LSHIFT and not the VK_SHIFT
// that SidedKey looks for in a key message.
int PlatformSdlScancodeToVirtualKey(int sdlScancode)
{
    const KEY_MAP* key = FindScancode(sdlScancode);
    return key != nullptr ? key->VirtualKey : 0;
}

int PlatformSdlScancodeToScanCode(int sdlScancode, bool* extended)
{
    const KEY_MAP* key = FindScancode(sdlScancode);
    // Written for unknown keys too, as false, so the caller's variable is never left unset. Null
    // is accepted from callers that do not need the flag.
    if (extended != nullptr)
        *extended = key != nullptr && key->Extended;
    return key != nullptr ? key->ScanCode : 0;
}

int PlatformVirtualKeyToSdlScancode(int virtualKey)
{
    // The list has no generic modifiers, so without this step VK_SHIFT, VK_CONTROL and VK_MENU
    // would find nothing.
    switch (virtualKey)
    {
        case VK_SHIFT:
            virtualKey = VK_LSHIFT;
            break;
        case VK_CONTROL:
            virtualKey = VK_LCONTROL;
            break;
        case VK_MENU:
            virtualKey = VK_LMENU;
            break;
        default:
            break;
    }
    // The first match wins, which makes the order of g_Keys matter where a virtual key is listed
    // twice: VK_RETURN gives the main Return because it stands before the keypad Enter, and
    // VK_OEM_5 gives the backslash key before the non-US and yen keys.
    for (const KEY_MAP& key : g_Keys)
        if (key.VirtualKey == virtualKey)
            return key.Scancode;
    return 0;
}

// Moves the tables by one message. Messages other than key and button ones change no state but
// still reach the listener.
void UserNoteMessageTaken(const MSG& message)
{
    switch (message.message)
    {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
        {
            const bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
            const int vk = static_cast<int>(message.wParam & 0xFF);
            const int sided = SidedKey(vk, message.lParam);
            if (sided != 0)
            {
                SetDown(sided, down);
                const int generic = GenericKey(sided);
                // The opposite key of the pair. The last branch needs no test, since VK_RMENU is
                // the only value left.
                const int other = sided == VK_LSHIFT     ? VK_RSHIFT
                                  : sided == VK_RSHIFT   ? VK_LSHIFT
                                  : sided == VK_LCONTROL ? VK_RCONTROL
                                  : sided == VK_RCONTROL ? VK_LCONTROL
                                  : sided == VK_LMENU    ? VK_RMENU
                                                         : VK_LMENU;
                // The generic key stays down while either side is held. With both Shifts down,
                // releasing the left clears VK_LSHIFT, but VK_SHIFT remains set until the right
                // one goes up. Pressing the second side does not flip the generic toggle, because
                // SetDown sees the key as already down.
                SetDown(generic, down || IsDown(other));
            }
            else
            {
                SetDown(vk, down);
            }
            // The DirectInput table follows the physical position in lParam, not the virtual key,
            // so the two tables are updated independently. A message with scan code 0 changes only
            // the virtual-key table.
            const int code = PlatformScanCodeToDirectInputKey(static_cast<int>((message.lParam >> 16) & 0xFF),
                                                              ((message.lParam >> 24) & 1) != 0);
            if (code != 0)
                g_DirectInputKeys[code] = down ? 0x80 : 0;
            break;
        }
        case WM_LBUTTONDOWN:
        // A double-click message arrives in place of the second button-down, so it has to count as
        // a press or that press would be lost.
        case WM_LBUTTONDBLCLK:
            SetDown(VK_LBUTTON, true);
            break;
        case WM_LBUTTONUP:
            SetDown(VK_LBUTTON, false);
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            SetDown(VK_RBUTTON, true);
            break;
        case WM_RBUTTONUP:
            SetDown(VK_RBUTTON, false);
            break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            SetDown(VK_MBUTTON, true);
            break;
        case WM_MBUTTONUP:
            SetDown(VK_MBUTTON, false);
            break;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
        case WM_XBUTTONUP:
            // The high word of wParam names the button; anything but XBUTTON2 is taken as the
            // first one. Both the down and the double-click message count as a press.
            SetDown(HIWORD(message.wParam) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1,
                    message.message != WM_XBUTTONUP);
            break;
        default:
            break;
    }
    // Called last, so a listener that queries key state sees this message already applied. The
    // pointer is loaded once into a local, so clearing it from another thread between the test and
    // the call cannot lead to a null call.
    if (PLATFORM_MESSAGE_TAKEN_LISTENER listener = g_Listener.load())
        listener(message);
}

// Releases every key and also clears the toggles, so Caps Lock and Num Lock read as off
// afterwards. The listener stays registered and is not told.
void UserKeysReset()
{
    for (auto& key : g_KeyTable)
        key = 0;
    for (auto& key : g_DirectInputKeys)
        key = 0;
}

int PlatformScanCodeToDirectInputKey(int scanCode, bool extended)
{
    // With the scan code held to 0x7F, the result with 0x80 added is at most 0xFF and can index
    // the 256-entry table directly. Right Ctrl, 0x1D extended, becomes 0x9D.
    if (scanCode <= 0 || scanCode > 0x7F)
        return 0;
    // Pause's 0xC5 is 0x45 with 0x80 added, the reverse of what the general rule below would give
    // for this pair.
    if (scanCode == 0x45)
        return extended ? 0x45 : 0xC5;
    return scanCode | (extended ? 0x80 : 0);
}

void PlatformSdlKeysDirectInputState(BYTE keys[256])
{
    for (int i = 0; i < 256; i++)
        keys[i] = g_DirectInputKeys[i].load();
}

void PlatformSdlKeysSetListener(PLATFORM_MESSAGE_TAKEN_LISTENER listener)
{
    g_Listener = listener;
}

short WINAPI GetKeyState(int virtualKey)
{
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    const BYTE value = g_KeyTable[virtualKey].load();
    // Bit 7 of the table byte moves to bit 15, which makes the short negative while the key is
    // down; the toggle stays in bit 0. A table value of 0x81 returns as 0x8001.
    return static_cast<short>(((value & 0x80) ? 0x8000 : 0) | (value & 0x01));
}

short WINAPI GetAsyncKeyState(int virtualKey)
{
    // Reads the same message-driven table, not the live keyboard. The low bit is masked off
    // because in this call it does not mean the toggle, as it does in GetKeyState.
    return static_cast<short>(GetKeyState(virtualKey) & 0x8000);
}

BOOL WINAPI GetKeyboardState(BYTE* keys)
{
    if (keys == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller's buffer must hold 256 bytes. Entries are loaded one by one, so a message applied
    // meanwhile on another thread may show up in part. Entry 0 stays 0, since SetDown refuses that
    // index.
    for (int i = 0; i < 256; i++)
        keys[i] = g_KeyTable[i].load();
    return TRUE;
}

UINT WINAPI MapVirtualKeyW(UINT code, UINT mapType)
{
    switch (mapType)
    {
        case MAPVK_VK_TO_VSC:
        {
            // Goes through the SDL scancode, so a generic modifier gives its left key: VK_SHIFT
            // becomes 0x2A. The extended flag is dropped, which leaves VK_RCONTROL and VK_LCONTROL
            // both at 0x1D.
            int scancode = PlatformVirtualKeyToSdlScancode(static_cast<int>(code));
            return static_cast<UINT>(PlatformSdlScancodeToScanCode(scancode, nullptr));
        }
        case MAPVK_VSC_TO_VK:
        case MAPVK_VSC_TO_VK_EX:
            for (const KEY_MAP& key : g_Keys)
            {
                // Extended entries are skipped because the code passed in carries no flag to
                // select them: 0x35 gives the slash key and not the keypad divide, 0x45 gives
                // Pause and not Num Lock.
                if (key.ScanCode != static_cast<int>(code) || key.Extended)
                    continue;
                // Only the plain mapping folds the sides together: 0x36 gives VK_SHIFT with
                // MAPVK_VSC_TO_VK and VK_RSHIFT with the EX form.
                int generic = GenericKey(key.VirtualKey);
                return static_cast<UINT>(mapType == MAPVK_VSC_TO_VK && generic != 0 ? generic
                                                                                    : key.VirtualKey);
            }
            return 0;
        case MAPVK_VK_TO_CHAR:
            // Virtual keys of letters and digits equal their ASCII codes, so they are returned
            // unchanged, letters in upper case.
            if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
                return code;
            // The remaining keys give their unshifted US character, hence '=' for VK_OEM_PLUS.
            // Keys without a character here return 0.
            switch (code)
            {
                case VK_SPACE:
                    return ' ';
                case VK_RETURN:
                    return '\r';
                case VK_BACK:
                    return '\b';
                case VK_TAB:
                    return '\t';
                case VK_ESCAPE:
                    return 0x1B;
                case VK_OEM_MINUS:
                    return '-';
                case VK_OEM_PLUS:
                    return '=';
                case VK_OEM_COMMA:
                    return ',';
                case VK_OEM_PERIOD:
                    return '.';
                case VK_OEM_1:
                    return ';';
                case VK_OEM_2:
                    return '/';
                case VK_OEM_3:
                    return '`';
                case VK_OEM_4:
                    return '[';
                case VK_OEM_5:
                    return '\\';
                case VK_OEM_6:
                    return ']';
                case VK_OEM_7:
                    return '\'';
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

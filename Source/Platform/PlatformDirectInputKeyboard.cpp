// PlatformDirectInputKeyboard.cpp - the system keyboard: 256 bytes by DirectInput key code from
// the stand-in's key table (PlatformSdlKeys.h), and buffered key changes as key messages leave
// the queue. Auto-repeat is not a change.

#include "PlatformDirectInputInternal.h"
#include "PlatformSdlKeys.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace
{
// One object per key code the key map can produce, named as SDL names the key.
std::vector<DI_OBJECT> KeyObjects()
{
    std::vector<DI_OBJECT> objects;
    // Indexed by key code, so the codes must stay within 0 to 255.
    bool seen[256] = {};
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; scancode++)
    {
        bool extended = false;
        const int scan = PlatformSdlScancodeToScanCode(scancode, &extended);
        const int code = PlatformScanCodeToDirectInputKey(scan, extended);
        // Code 0 means the scancode has no DirectInput key. When several scancodes share a code,
        // the first in SDL's order supplies the name.
        if (code == 0 || seen[code])
            continue;
        seen[code] = true;
        DI_OBJECT object;
        object.Type = GUID_Key;
        object.Offset = static_cast<DWORD>(code);
        object.TypeId = DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(code);
        object.Flags = 0;
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
        // wrong character. A null name leaves the text empty.
        for (const char* c = name; c != nullptr && *c != 0; c++)
            object.Name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
        object.Source = code;
        objects.push_back(std::move(object));
    }
    // SDL numbers keys in another order: it has A before Escape, while DirectInput has Escape
    // (0x01) before A (0x1E).
    std::sort(objects.begin(), objects.end(),
              [](const DI_OBJECT& a, const DI_OBJECT& b) { return a.Offset < b.Offset; });
    return objects;
}

class DI_KEYBOARD final : public DI_DEVICE
{
public:
    DI_KEYBOARD() : DI_DEVICE(DI_KIND_KEYBOARD, GUID_SysKeyboard)
    {
        // Built once, by the first keyboard and before the lock is taken; each device then gets
        // its own copy.
        static const std::vector<DI_OBJECT> objects = KeyObjects();
        std::lock_guard<std::recursive_mutex> lock(DirectInputState().Lock);
        m_Objects = objects;
    }

    void NoteMessageLocked(const tagMSG& message) override
    {
        const bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
        if (!down && message.message != WM_KEYUP && message.message != WM_SYSKEYUP)
            return;
        // Bit 30 of lParam is the key's previous state, set when a key-down is only a repeat.
        if (down && (message.lParam & (LPARAM{1} << 30)))
            return; // held down already
        // Bits 16 to 23 hold the scan code and bit 24 the extended flag, which tells apart keys
        // sharing a code, such as the main Enter and the keypad's.
        const int code = PlatformScanCodeToDirectInputKey(static_cast<int>((message.lParam >> 16) & 0xFF),
                                                          ((message.lParam >> 24) & 1) != 0);
        if (code == 0)
            return;
        // Stamped with the message's own time, not the time it is taken from the queue.
        QueueLocked(static_cast<DWORD>(code), down ? 0x80u : 0u, message.time);
        SignalLocked();
    }

protected:
    bool AcceptsFormat(DI_FORMAT format) const override { return format == DI_FORMAT_KEYBOARD; }
    void FillInstance(DIDEVICEINSTANCEW& instance) const override
    {
        DirectInputFillKeyboardInstance(instance);
    }
    void FillCaps(DIDEVCAPS& caps) override
    {
        caps.dwFlags = DIDC_ATTACHED;
        caps.dwDevType = DI8DEVTYPE_KEYBOARD | (DI8DEVTYPEKEYBOARD_PCENH << 8);
        // The count is of distinct key codes, not of SDL scancodes.
        caps.dwButtons = static_cast<DWORD>(m_Objects.size());
    }
    HRESULT ReadStateLocked(const DI_CONTEXT&, void* data, DWORD size) override
    {
        // The full table is fetched first and then cut to the caller's size, so a smaller buffer
        // is not overrun.
        BYTE keys[256];
        PlatformSdlKeysDirectInputState(keys);
        std::memcpy(data, keys, size < sizeof(keys) ? size : sizeof(keys));
        return DI_OK;
    }
};
} // namespace

DI_DEVICE* DirectInputCreateKeyboard()
{
    return new DI_KEYBOARD;
}

void DirectInputFillKeyboardInstance(DIDEVICEINSTANCEW& instance)
{
    // The device type must match the one FillCaps reports, as both describe the same keyboard.
    DirectInputFillSystemInstance(instance, GUID_SysKeyboard,
                                  DI8DEVTYPE_KEYBOARD | (DI8DEVTYPEKEYBOARD_PCENH << 8), u"Keyboard");
}

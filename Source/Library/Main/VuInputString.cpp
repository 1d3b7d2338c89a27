// VuInputString.cpp - the character ring, text input's start and end, and the hooks the window
// layer calls for keys, characters, the focus coming back and its own end.
#include "VuInputString.h"
#include "VuApiText.h"

#include "VuLibrary.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "VuSystemInfo.h"
#include "VuWindow.h"

#include <cstring>

TEXT_INPUT_STATE g_TextInput;

namespace
{
struct CONTROL_KEY
{
    uint8_t VirtualKey;
    uint8_t Code;
};
const CONTROL_KEY g_ControlKeys[] = {
    {0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F},
    {0x24, 0x1A}, {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15},
};

bool IsControlCode(char16_t unit)
{
    for (const CONTROL_KEY& key : g_ControlKeys)
        if (key.Code == unit)
            return true;
    return false;
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

int Next(int index)
{
    return index + 1 >= INPUT_CHAR_RING_UNITS ? 0 : index + 1;
}

void PushControlKeyService(int virtualKey)
{
    TextInputOnKeyDown(virtualKey);
}

void PushCharService(int code)
{
    TextInputOnChar(code);
}

int KeepImeEnabledService()
{
    return g_TextInput.UseIme;
}

// A composition the focus change cut short would be left half in the input method: an
// enabled, open input method is reset when the application has the focus again.
void FocusRegainedService()
{
    if (g_TextInput.ImeEnabled && g_TextInput.ImeOpen)
        RequestImeReset();
}

// The window goes: its line editors and the text services go with it, while COM is still up.
void WindowEndingService()
{
    DeleteAllKeyInputs();
    TextInputEnd();
}

void ExchangeWindowServices(bool install)
{
    const WINDOW_SERVICES& d = WindowServiceDefaults();
    WINDOW_SERVICES& s = g_WindowServices;
    ExchangeWindowService(s.PushControlKey, d.PushControlKey, PushControlKeyService, install);
    ExchangeWindowService(s.PushChar, d.PushChar, PushCharService, install);
    ExchangeWindowService(s.HandleImeMessage, d.HandleImeMessage, HandleImeMessage, install);
    ExchangeWindowService(s.TextInputFrame, d.TextInputFrame, TextInputFrame, install);
    ExchangeWindowService(s.KeepImeEnabled, d.KeepImeEnabled, KeepImeEnabledService, install);
    ExchangeWindowService(s.RequestImeReset, d.RequestImeReset, FocusRegainedService, install);
    ExchangeWindowService(s.EndTextInput, d.EndTextInput, WindowEndingService, install);
}

void AssignWindowServices()
{
    ExchangeWindowServices(true);
}

void RestoreWindowServices()
{
    ExchangeWindowServices(false);
}
} // namespace

// ==== Lifecycle =================================================================================
int TextInputStart()
{
    LogWrite(u"文字コードバッファの初期化を行います... ");
    // A start without the end of the previous run gives back what that run held (the end is
    // safe when nothing is held).
    TextInputEnd();
    const int useIme = g_TextInput.UseIme;
    const int imeEnabled = g_TextInput.ImeEnabled;
    // The check values go on counting, so a key-input handle of an earlier run stays invalid.
    const unsigned keyInputSerial = g_TextInput.KeyInputSerial;
    std::memset(&g_TextInput, 0, sizeof(g_TextInput));
    g_TextInput.UseIme = useIme;
    g_TextInput.ImeEnabled = imeEnabled;
    g_TextInput.KeyInputSerial = keyInputSerial;
    if (g_SystemInfo.OsVersionCode > OS_VERSION_VISTA)
        TextServicesStart(); // without them the input method's own messages serve
    g_TextInput.ActiveKeyInput = -1;
    g_TextInput.BlinkTime = TEXT_BLINK_MS;
    g_TextInput.BlinkPhase = 1;
    g_TextInput.Started = 1;
    AssignWindowServices();
    // The window layer has just set the window's input method (before text input could say it
    // wants it): take its state, and turn it on when the application asked for it.
    if (WindowGetHandle() != nullptr)
    {
        g_TextInput.ImeEnabled = g_Window.ImeEnabled;
        if (g_TextInput.UseIme && !g_TextInput.ImeEnabled)
            TextInputEnableIme(1);
    }
    LogWrite(u"完了しました\n");
    return 0;
}

int TextInputEnd()
{
    // Shut-down runs this twice (when the window goes, and at the very end): everything
    // released is also cleared.
    if (g_TextInput.Started)
        RestoreWindowServices();
    TextServicesEnd();
    KeyInputFreeAll();
    TextInputDiscardCandidates();
    g_TextInput.ActiveKeyInput = -1;
    g_TextInput.ImeResetStep = 0;
    g_TextInput.Started = 0;
    return 0;
}

// ==== The character ring ========================================================================
int PushInputChar(char16_t unit)
{
    INPUT_CHAR_RING& ring = g_TextInput.Ring;
    const int next = Next(ring.Write);
    if (next == ring.Read)
        return -1;
    ring.Units[ring.Write] = unit;
    ring.Write = next;
    return 0;
}

int PopInputChar(char16_t* out, int take)
{
    INPUT_CHAR_RING& ring = g_TextInput.Ring;
    if (ring.Read == ring.Write)
        return 0;
    const char16_t first = ring.Units[ring.Read];
    int count = 1;
    char16_t second = 0;
    if (IsHighSurrogate(first) && !IsControlCode(first))
    {
        const int after = Next(ring.Read);
        if (after == ring.Write)
            return 0; // the low half has not arrived yet
        second = ring.Units[after];
        if (IsLowSurrogate(second))
            count = 2;
    }
    if (out != nullptr)
    {
        out[0] = first;
        if (count == 2)
            out[1] = second;
    }
    if (take)
    {
        ring.Read = Next(ring.Read);
        if (count == 2)
            ring.Read = Next(ring.Read);
    }
    return count;
}

void ClearInputCharRing()
{
    g_TextInput.Ring.Read = g_TextInput.Ring.Write = 0;
}

int InputCharRingCount()
{
    const INPUT_CHAR_RING& ring = g_TextInput.Ring;
    return (ring.Write - ring.Read + INPUT_CHAR_RING_UNITS) % INPUT_CHAR_RING_UNITS;
}

int TextInputUnits(const char16_t* text, int most)
{
    int units = 0;
    if (text != nullptr)
        while (units < most && text[units] != 0)
            units++;
    return units;
}

int TextInputControlCode(int virtualKey)
{
    for (const CONTROL_KEY& key : g_ControlKeys)
        if (key.VirtualKey == virtualKey)
            return key.Code;
    return 0;
}

// ==== Window layer hooks ========================================================================
void TextInputOnKeyDown(int virtualKey)
{
    const int code = TextInputControlCode(virtualKey);
    if (code != 0)
        PushInputChar(static_cast<char16_t>(code));
}

void TextInputOnChar(int code)
{
    if (code >= 0 && WindowIsDroppedCharacter(static_cast<WPARAM>(code)))
        return;
    if (code == 10)
        code = 13;
    if (code < 0 || code > 0xFFFF)
        return;
    PushInputChar(static_cast<char16_t>(code));
}

// ==== Public functions ==========================================================================
// The next typed character as UTF-16 (one or two units); the unit count, 0 when none.
int GetInputChar(VU_WCHAR* out, int take)
{
    return PopInputChar(VuFromApi(out), take);
}

int ClearInputCharBuffer()
{
    ClearInputCharRing();
    return 0;
}

int SetUseIme(int flag)
{
    g_TextInput.UseIme = flag ? 1 : 0;
    if (g_TextInput.Started)
        TextInputApplyImeWish();
    return 0;
}

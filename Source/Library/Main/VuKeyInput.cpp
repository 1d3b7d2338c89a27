// VuKeyInput.cpp - the table of key-input handles (line editors): their creation, text and
// selection, deletion, and the input method's state that follows them. A line editor wants the
// input method, so the first one turns it on; when the last one goes it returns to what the
// application asked for (SetUseIme).
//
// Handles: type 9 in bits 26-30, a check value in bits 16-25 (1 to 1,022, then 0, as the handle
// manager counts), the slot in bits 0-15. The table is text input's own, not the handle
// manager's.
#include "VuInputString.h"
#include "VuApiText.h"

#include "VuHandle.h"
#include "VuMemory.h"
#include "VuPlatformFunctions.h"
#include "VuWindow.h"

#include <algorithm>
#include <cstring>

namespace
{
void FreeRecord(KEY_INPUT* key)
{
    if (key->Buffer != nullptr)
        VU_FREE(key->Buffer);
    std::memset(key, 0, sizeof(*key));
}

// 1, 2, ..., 1,022, 0, 1, ...
int NextCheck()
{
    return static_cast<int>((g_TextInput.KeyInputSerial++ + 1) % HANDLE_CHECK_CYCLE);
}

} // namespace

// ==== Shared with the rest of text input ======================================================
KEY_INPUT* KeyInputFind(int handle)
{
    if (handle < 0 || HandleTypeOf(handle) != KEY_INPUT_HANDLE_TYPE)
        return nullptr;
    const int slot = HandleSlotOf(handle);
    if (slot >= KEY_INPUT_COUNT)
        return nullptr;
    KEY_INPUT* key = &g_TextInput.KeyInputs[slot];
    return key->Handle == handle ? key : nullptr;
}

int KeyInputCount()
{
    int count = 0;
    for (const KEY_INPUT& key : g_TextInput.KeyInputs)
        if (key.Handle != 0)
            count++;
    return count;
}

void KeyInputFreeAll()
{
    for (KEY_INPUT& key : g_TextInput.KeyInputs)
        if (key.Handle != 0 || key.Buffer != nullptr)
            FreeRecord(&key);
    g_TextInput.ActiveKeyInput = -1;
}

void TextInputEnableIme(int enable)
{
    HWND window = WindowGetHandle();
    auto entry = reinterpret_cast<WINNLS_ENABLE_IME>(g_PlatformFunctions.WINNLSEnableIME);
    if (entry != nullptr && window != nullptr)
        entry(window, enable ? TRUE : FALSE);
    g_TextInput.ImeEnabled = enable ? 1 : 0;
    // The window layer keeps the state too: it turns the input method back on when it ends.
    if (window != nullptr)
        g_Window.ImeEnabled = g_TextInput.ImeEnabled;
}

void TextInputApplyImeWish()
{
    if (KeyInputCount() > 0 || g_TextInput.ImeEnabled == g_TextInput.UseIme)
        return;
    TextInputEnableIme(g_TextInput.UseIme);
    if (!g_TextInput.UseIme)
    {
        TextInputDiscardCandidates();
        std::memset(g_TextInput.CompositionText, 0, sizeof(g_TextInput.CompositionText));
        g_TextInput.Composing = 0;
    }
}

void DeleteAllKeyInputs()
{
    for (const KEY_INPUT& key : g_TextInput.KeyInputs)
        if (key.Handle != 0)
            DeleteKeyInput(key.Handle);
}

// ==== Public functions ==========================================================================
int MakeKeyInput(int maxUnits)
{
    if (!g_TextInput.Started || maxUnits < 1 || maxUnits > KEY_INPUT_UNITS_MAX)
        return -1;
    int slot = 0;
    while (slot < KEY_INPUT_COUNT && g_TextInput.KeyInputs[slot].Handle != 0)
        slot++;
    if (slot == KEY_INPUT_COUNT)
        return -1;
    auto* buffer = static_cast<char16_t*>(VU_CALLOC((static_cast<size_t>(maxUnits) + 1) * sizeof(char16_t)));
    if (buffer == nullptr)
        return -1;
    KEY_INPUT& key = g_TextInput.KeyInputs[slot];
    key.Handle = MakeHandleValue(KEY_INPUT_HANDLE_TYPE, NextCheck(), slot);
    key.Buffer = buffer;
    key.MaxUnits = maxUnits;
    key.Length = 0;
    key.SelectStart = key.SelectEnd = -1;
    key.Cursor = 0;
    if (!g_TextInput.ImeEnabled)
        TextInputEnableIme(1);
    return key.Handle;
}

int DeleteKeyInput(int handle)
{
    KEY_INPUT* key = KeyInputFind(handle);
    if (key == nullptr)
        return -1;
    FreeRecord(key);
    if (g_TextInput.ActiveKeyInput == handle)
        g_TextInput.ActiveKeyInput = -1;
    TextInputApplyImeWish();
    return 0;
}

int SetActiveKeyInput(int handle)
{
    if (handle == -1)
    {
        g_TextInput.ActiveKeyInput = -1;
        return 0;
    }
    if (KeyInputFind(handle) == nullptr)
        return -1;
    g_TextInput.ActiveKeyInput = handle;
    return 0;
}

int SetKeyInputStringW(int handle, const VU_WCHAR* apiText)
{
    const char16_t* text = VuFromApi(apiText);
    KEY_INPUT* key = KeyInputFind(handle);
    if (key == nullptr)
        return -1;
    const int units = TextInputUnits(text, key->MaxUnits);
    if (units > 0)
        std::memcpy(key->Buffer, text, static_cast<size_t>(units) * sizeof(char16_t));
    key->Buffer[units] = 0;
    key->Length = units;
    key->Cursor = units;
    key->SelectStart = key->SelectEnd = -1;
    return 0;
}

int SetKeyInputSelectArea(int handle, int start, int end)
{
    KEY_INPUT* key = KeyInputFind(handle);
    if (key == nullptr)
        return -1;
    if (start < 0 || end < 0)
    {
        key->SelectStart = key->SelectEnd = -1;
        return 0;
    }
    key->SelectStart = std::min(start, key->Length);
    key->SelectEnd = std::min(end, key->Length);
    return 0;
}

int GetKeyInputStringW(int handle, VU_WCHAR* apiBuffer, int bufferUnits)
{
    char16_t* buffer = VuFromApi(apiBuffer);
    const KEY_INPUT* key = KeyInputFind(handle);
    if (key == nullptr)
        return -1;
    if (buffer != nullptr && bufferUnits > 0)
    {
        const int units = std::min(key->Length, bufferUnits - 1);
        std::memcpy(buffer, key->Buffer, static_cast<size_t>(units) * sizeof(char16_t));
        buffer[units] = 0;
    }
    return key->Length;
}

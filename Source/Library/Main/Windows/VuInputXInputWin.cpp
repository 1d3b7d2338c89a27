// VuInputXInputWin.cpp - the XInput module, loaded by name under the names it has had.

#include "VuInput.h"
#include "VuLog.h"

// Tries the XInput DLL names in array order, keeps the first that loads in g_Input and looks up
// its get and set functions, either of which is null if the DLL does not export it;
// InputWinFreeXInput undoes this.
void InputWinLoadXInput()
{
    LogWrite(u"XInput DLL の読み込み中... ");
    static const char16_t* const names[] = {u"xinput1_4.dll", u"xinput1_3.dll", u"xinput9_1_0.dll"};
    for (const char16_t* name : names)
    {
        g_Input.XInputLibrary = LoadLibraryW(name);
        if (g_Input.XInputLibrary != nullptr)
            break;
    }
    if (g_Input.XInputLibrary == nullptr)
    {
        LogWrite(u"失敗、XInputは使用しません\n");
        return;
    }
    LogWrite(u"成功\n");
    g_Input.XInputGetState =
        reinterpret_cast<XINPUT_GET_STATE_FUNCTION>(GetProcAddress(g_Input.XInputLibrary, "XInputGetState"));
    g_Input.XInputSetState =
        reinterpret_cast<XINPUT_SET_STATE_FUNCTION>(GetProcAddress(g_Input.XInputLibrary, "XInputSetState"));
}

void InputWinFreeXInput()
{
    if (g_Input.XInputLibrary != nullptr)
        FreeLibrary(g_Input.XInputLibrary);
    // Handle and pointers are cleared together, since the functions are gone once the library is
    // unloaded; a second call then finds nothing to free.
    g_Input.XInputLibrary = nullptr;
    g_Input.XInputGetState = nullptr;
    g_Input.XInputSetState = nullptr;
}

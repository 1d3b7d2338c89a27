// VuInputMouse.cpp - the mouse position and buttons, the click logs the window procedure appends
// to, and the touch frame that stands in for the mouse while fingers are down.
#include "VuGraphics.h"
#include "VuInput.h"
#include "VuSystemInfo.h"
#include "VuWindow.h"

#include <cmath>
#include <cstring>

namespace
{
void AppendClick(INPUT_CLICK_LOG* log, const INPUT_CLICK& click)
{
    if (log->Count >= INPUT_CLICK_LOG_SIZE)
    {
        // Oldest out: the log keeps the latest presses.
        std::memmove(log->Entries, log->Entries + 1, sizeof(INPUT_CLICK) * (INPUT_CLICK_LOG_SIZE - 1));
        log->Count = INPUT_CLICK_LOG_SIZE - 1;
    }
    log->Entries[log->Count++] = click;
}

// The cursor (or the first touch) in client coordinates of the main window; false without one.
bool ClientPoint(POINT* point)
{
    if (g_Window.Window == nullptr)
        return false;
    if (g_Input.Touch.Count > 0)
    {
        point->x = g_Input.Touch.Points[0].X;
        point->y = g_Input.Touch.Points[0].Y;
        return true;
    }
    POINT screen = {};
    if (!g_Input.Platform.GetCursorPos(&screen))
        return false;
    RECT client = {};
    if (WindowGetClientRect(&client) != 0)
        return false;
    point->x = screen.x - client.left;
    point->y = screen.y - client.top;
    return true;
}

// The DirectInput mouse answers on Windows XP and earlier, or when asked for on later systems;
// only while active, as its shared background access also sees clicks meant for other windows.
bool UseDirectInputMouse()
{
    if (g_Input.MouseDevice == nullptr || !WindowIsActive())
        return false;
    return g_SystemInfo.OsVersionCode < OS_VERSION_VISTA || g_Input.Settings.DirectInputOnNewWindows;
}

bool InsideClient(const POINT& point)
{
    RECT client = {};
    if (WindowGetClientRect(&client) != 0)
        return false;
    return point.x >= 0 && point.y >= 0 && point.x < client.right - client.left &&
           point.y < client.bottom - client.top;
}
} // namespace

int InputMousePosition(int* x, int* y)
{
    POINT point = {};
    if (!ClientPoint(&point))
        return -1;
    double px = point.x, py = point.y;
    if (WindowIsWindowMode())
    {
        double rateX = 1.0, rateY = 1.0;
        WindowExtendRates(&rateX, &rateY);
        px /= rateX > 0.0 ? rateX : 1.0;
        py /= rateY > 0.0 ? rateY : 1.0;
    }
    else
    {
        // Full screen: the client area is the whole display and the picture covers the
        // presentation rectangle; map back through it into screen pixels.
        RECT present = {};
        int screenWidth = 0, screenHeight = 0;
        WindowScreenSize(&screenWidth, &screenHeight);
        if (ScreenGetPresentRect(&present) == 0 && present.right > present.left &&
            present.bottom > present.top)
        {
            px = (px - present.left) * screenWidth / (present.right - present.left);
            py = (py - present.top) * screenHeight / (present.bottom - present.top);
        }
    }
    if (x != nullptr)
        *x = static_cast<int>(std::floor(px));
    if (y != nullptr)
        *y = static_cast<int>(std::floor(py));
    return 0;
}

int InputMouseButtons(int reader)
{
    if (!g_Input.Started)
        return 0;
    int buttons = InputTakeButtonLatches(reader);
    if (UseDirectInputMouse())
    {
        uint8_t read[INPUT_MOUSE_BUTTONS];
        InputDirectReadMouse(read);
        for (int i = 0; i < INPUT_MOUSE_BUTTONS; i++)
            if (read[i] & 0x80)
                buttons |= 1 << i;
    }
    else
    {
        RefreshKeyboard(0);
        if (!g_Input.KeyStateFromWin32 && (g_Window.Window == nullptr || WindowOnWindowThread()))
        {
            // The keyboard came from DirectInput: the mouse bytes of the Win32 table were not read.
            BYTE win32[256] = {};
            uint8_t keys[INPUT_KEY_COUNT];
            if (g_Input.Platform.GetKeyboardState(win32))
                InputKeyStateFromWin32(win32, keys, g_Input.Win32MouseButtons);
        }
        for (int i = 0; i < 5; i++)
            if (g_Input.Win32MouseButtons[i] & 0x80)
                buttons |= 1 << i;
    }
    if (g_Input.Touch.Count > 0)
        buttons |= 1;
    return buttons;
}

int InputMousePressedInClient()
{
    if (!WindowIsActive())
        return 0;
    // A latched press was inside the client area when it happened, wherever the mouse is now.
    if (InputTakeButtonLatches(INPUT_READER_ANY) != 0)
        return 1;
    POINT point = {};
    if (!ClientPoint(&point) || !InsideClient(point))
        return 0;
    return InputMouseButtons(INPUT_READER_ANY) != 0 ? 1 : 0;
}

void InputOnMouseButton(int button, int released, int x, int y)
{
    if (!released)
        AppendClick(&g_Input.PressLog, INPUT_CLICK{0, button, x, y});
    AppendClick(&g_Input.ClickLog, INPUT_CLICK{released ? 1 : 0, button, x, y});
    // Only a press on the client area of the active window is the application's: not the one
    // that activates the window, nor one beside it that a mouse capture brings here.
    if (!released && WindowIsActive() && InsideClient(POINT{x, y}))
        for (int index = 0; index < 3; index++)
            if (button == 1 << index)
                InputLatchButton(index);
}

void InputOnTouchFrame(const WINDOW_TOUCH_POINT* points, int count, uint64_t microseconds)
{
    if (count < 0 || (count > 0 && points == nullptr))
        count = 0;
    if (count > INPUT_TOUCH_MAX)
        count = INPUT_TOUCH_MAX;
    g_Input.Touch.Microseconds = microseconds;
    g_Input.Touch.Count = count;
    for (int i = 0; i < count; i++)
        g_Input.Touch.Points[i] = points[i];
}

// ==== Public functions ==========================================================================
int GetMousePosition(int* x, int* y)
{
    return InputMousePosition(x, y);
}

int GetMouseButtons()
{
    return InputMouseButtons(INPUT_READER_BUTTONS);
}

int GetMouseClickLog(int index, int* button, int* x, int* y, int* released)
{
    if (index < 0 || index >= g_Input.ClickLog.Count)
        return -1;
    const INPUT_CLICK& click = g_Input.ClickLog.Entries[index];
    if (button)
        *button = click.Button;
    if (x)
        *x = click.X;
    if (y)
        *y = click.Y;
    if (released)
        *released = click.Released;
    return 0;
}

int GetMouseClickLogCount()
{
    return g_Input.ClickLog.Count;
}

int ClearMouseClickLog()
{
    g_Input.ClickLog.Count = 0;
    g_Input.PressLog.Count = 0;
    return 0;
}

int GetTouchCount()
{
    return g_Input.Touch.Count;
}

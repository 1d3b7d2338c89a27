// VuDisplayModes.cpp - the monitor list with each monitor's display modes, the target monitor,
// and the full-screen display-mode change through the platform's display settings.

#include "VuDisplayModes.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"

#include <cstring>

// The monitor list is built on the first query and guarded by Ready. Releasing it clears the list,
// the counts and Ready, but keeps the chosen monitor and the record of a changed display mode.
DISPLAY_STATE g_Display;

namespace
{
// A broken display driver could answer "one more" for ever; no real one has this many.
constexpr int MAX_DISPLAY_DEVICES = 64;
constexpr DWORD MAX_MODE_INDEX = 65536;

// The looked-up address is cast to this type without any check, so the signature and WINAPI must
// match the system function.
typedef BOOL(WINAPI* ENUM_DISPLAY_DEVICES_FUNCTION)(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info,
                                                    DWORD flags);

// Looks the entry up on first use. The result can still be null, which is why SetupDisplayInfo
// tests it before each loop.
ENUM_DISPLAY_DEVICES_FUNCTION EnumDisplayDevicesEntry()
{
    if (g_PlatformFunctions.EnumDisplayDevicesW == nullptr)
        LoadPlatformFunctions();
    return reinterpret_cast<ENUM_DISPLAY_DEVICES_FUNCTION>(g_PlatformFunctions.EnumDisplayDevicesW);
}

// True for the Windows 9x family and for NT 4, whose major version 4 is below 5. When the version
// cannot be read, the system counts as newer.
bool BeforeWindows2000()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version))
        return false;
    return version.dwPlatformId < VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5;
}

// Cuts a longer name to DISPLAY_DEVICE_NAME_UNITS - 1 units, so the copy is terminated in every
// case.
void CopyDeviceName(char16_t* destination, const WCHAR* source)
{
    int i = 0;
    for (; i < DISPLAY_DEVICE_NAME_UNITS - 1 && source[i] != 0; i++)
        destination[i] = source[i];
    destination[i] = 0;
}

bool SameDeviceName(const WCHAR* a, const char16_t* b)
{
    for (int i = 0; i < DISPLAY_DEVICE_NAME_UNITS; i++)
    {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

// Sizes, depth and refresh rate from a device context of the monitor.
void ReadDeviceCaps(HDC dc, MONITOR_INFO* monitor)
{
    monitor->Width = GetDeviceCaps(dc, HORZRES);
    monitor->Height = GetDeviceCaps(dc, VERTRES);
    monitor->DesktopWidth = GetDeviceCaps(dc, DESKTOPHORZRES);
    monitor->DesktopHeight = GetDeviceCaps(dc, DESKTOPVERTRES);
    // Some drivers may not report the desktop size; the current resolution then stands in for it.
    if (monitor->DesktopWidth <= 0 || monitor->DesktopHeight <= 0)
    {
        monitor->DesktopWidth = monitor->Width;
        monitor->DesktopHeight = monitor->Height;
    }
    // Depth is planes times bits per plane: one plane of 32 bits gives 32.
    monitor->ColorBits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    monitor->RefreshRate = GetDeviceCaps(dc, VREFRESH);
}

BOOL CALLBACK CountMonitor(HMONITOR, HDC, LPRECT, LPARAM data)
{
    ++*reinterpret_cast<int*>(data);
    return TRUE;
}

// Carried through the LPARAM of EnumDisplayMonitors. Filled is both the count so far and the next
// free slot, and never passes Capacity.
struct MONITOR_FILL
{
    MONITOR_INFO* List;
    int Capacity;
    int Filled;
};

BOOL CALLBACK FillMonitor(HMONITOR handle, HDC, LPRECT, LPARAM data)
{
    MONITOR_FILL* fill = reinterpret_cast<MONITOR_FILL*>(data);
    if (fill->Filled >= fill->Capacity)
        return FALSE; // a monitor attached since the count has no slot
    MONITORINFOEXW info = {};
    info.cbSize = sizeof(info);
    // A monitor that cannot be queried is skipped without using a slot, so the final count can be
    // below the capacity.
    if (!GetMonitorInfoW(handle, reinterpret_cast<LPMONITORINFO>(&info)))
        return TRUE;
    MONITOR_INFO* monitor = &fill->List[fill->Filled++];
    monitor->Left = info.rcMonitor.left;
    monitor->Top = info.rcMonitor.top;
    monitor->Right = info.rcMonitor.right;
    monitor->Bottom = info.rcMonitor.bottom;
    monitor->WorkArea = info.rcWork;
    CopyDeviceName(monitor->DeviceName, info.szDevice);
    // If no context can be made, the sizes stay at the zeros of the fresh allocation, and
    // GetMonitorRect falls back to the rectangle.
    HDC dc = CreateDCW(info.szDevice, info.szDevice, nullptr, nullptr);
    if (dc)
    {
        ReadDeviceCaps(dc, monitor);
        DeleteDC(dc);
    }
    return TRUE;
}

// Stands in for monitor enumeration on the old systems: one monitor at the origin, covering the
// screen, with its whole area as work area.
void FillDesktopMonitor(MONITOR_INFO* monitor)
{
    HDC dc = GetDC(nullptr);
    ReadDeviceCaps(dc, monitor);
    ReleaseDC(nullptr, dc);
    monitor->Left = 0;
    monitor->Top = 0;
    monitor->Right = monitor->Width;
    monitor->Bottom = monitor->Height;
    monitor->WorkArea = {0, 0, monitor->Width, monitor->Height};
    CopyDeviceName(monitor->DeviceName, u"DISPLAY");
}

bool ListedMode(const DEVMODEW& mode)
{
    return mode.dmBitsPerPel >= DISPLAY_MIN_LISTED_BITS;
}

// Counts the listed modes of a device, then fills exactly that many.
int ReadModes(MONITOR_INFO* monitor, const char16_t* deviceName)
{
    int count = 0;
    DEVMODEW mode = {};
    mode.dmSize = sizeof(mode);
    for (DWORD i = 0; i < MAX_MODE_INDEX && EnumDisplaySettingsW(deviceName, i, &mode); i++)
        count += ListedMode(mode);
    // Set before anything can fail, so that ReleaseDisplayInfo finds either a valid block or null.
    monitor->ModeCount = 0;
    monitor->Modes = nullptr;
    if (count == 0)
        return 0;
    monitor->Modes = static_cast<DISPLAY_MODE*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DISPLAY_MODE) * static_cast<size_t>(count)));
    if (monitor->Modes == nullptr)
        return -1;
    int filled = 0;
    // The mode list can change between the two passes. The filled < count test stops a longer list
    // from overrunning the block, and ModeCount takes the number really stored if the list got
    // shorter.
    for (DWORD i = 0; i < MAX_MODE_INDEX && filled < count && EnumDisplaySettingsW(deviceName, i, &mode); i++)
    {
        if (!ListedMode(mode))
            continue;
        DISPLAY_MODE& entry = monitor->Modes[filled++];
        entry.Width = static_cast<int>(mode.dmPelsWidth);
        entry.Height = static_cast<int>(mode.dmPelsHeight);
        entry.ColorBits = static_cast<int>(mode.dmBitsPerPel);
        entry.RefreshRate = static_cast<int>(mode.dmDisplayFrequency);
    }
    monitor->ModeCount = filled;
    return 0;
}

// Expects the log to be indented by SetupDisplayInfo. A null line adds no message.
int FailSetup(const char16_t* line)
{
    if (line)
        LogWriteFormat(line);
    // Releasing clears Ready, so it must come before Ready is set again. Monitors is null
    // afterwards, and with Ready set EnsureDisplayInfo does not repeat the failed setup on every
    // query.
    ReleaseDisplayInfo();
    g_Display.Ready = 1; // an empty list: the queries answer -1 until the next release
    LogUnindent();
    return -1;
}

void EnsureDisplayInfo()
{
    if (!g_Display.Ready)
        SetupDisplayInfo();
}
} // namespace

// Counts the monitors, allocates the list, fills it, then reads the modes of each monitor. Calling
// it again rebuilds the list, so pointers obtained from DisplayMonitor become invalid.
int SetupDisplayInfo()
{
    if (g_Display.Ready)
        ReleaseDisplayInfo();
    LogWriteFormat(u"ディスプレイ情報のセットアップ開始");
    LogIndent();

    bool legacy = BeforeWindows2000();
    int monitorCount = 1;
    int deviceCount = 1;
    ENUM_DISPLAY_DEVICES_FUNCTION enumDevices = legacy ? nullptr : EnumDisplayDevicesEntry();
    if (!legacy)
    {
        monitorCount = 0;
        EnumDisplayMonitors(nullptr, nullptr, CountMonitor, reinterpret_cast<LPARAM>(&monitorCount));
        deviceCount = 0;
        DISPLAY_DEVICEW device = {};
        device.cb = sizeof(device);
        // deviceCount is also the index asked for next, so the loop ends at the first index the
        // system does not know.
        while (enumDevices && deviceCount < MAX_DISPLAY_DEVICES &&
               enumDevices(nullptr, static_cast<DWORD>(deviceCount), &device, 0))
            deviceCount++;
    }
    LogWriteFormat(u"モニターの数：%d  ディスプレイデバイスの数：%d", monitorCount, deviceCount);

    MONITOR_INFO* list = nullptr;
    if (monitorCount > 0)
        list = static_cast<MONITOR_INFO*>(HeapAlloc(
            GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MONITOR_INFO) * static_cast<size_t>(monitorCount)));
    // A count of zero monitors leaves list null too and takes the same failure path.
    if (list == nullptr)
        return FailSetup(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
    // Published before it is filled, so FailSetup can free it. MonitorCount likewise has to be set
    // before ReadModes runs, or modes already read would not be released.
    g_Display.Monitors = list;

    if (legacy)
    {
        FillDesktopMonitor(&list[0]);
        g_Display.MonitorCount = 1;
    }
    else
    {
        MONITOR_FILL fill = {list, monitorCount, 0};
        EnumDisplayMonitors(nullptr, nullptr, FillMonitor, reinterpret_cast<LPARAM>(&fill));
        g_Display.MonitorCount = fill.Filled;
    }
    g_Display.DeviceCount = deviceCount;

    for (int i = 0; i < g_Display.MonitorCount; i++)
    {
        const MONITOR_INFO& m = list[i];
        LogWriteFormat(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", i, m.DeviceName, m.Width, m.Height,
                       m.ColorBits, m.RefreshRate);
    }

    if (legacy)
    {
        if (ReadModes(&list[0], nullptr) != 0)
            return FailSetup(nullptr);
    }
    else
    {
        for (int d = 0; d < deviceCount && enumDevices; d++)
        {
            DISPLAY_DEVICEW device = {};
            device.cb = sizeof(device);
            if (!enumDevices(nullptr, static_cast<DWORD>(d), &device, 0))
                continue;
            for (int i = 0; i < g_Display.MonitorCount; i++)
            {
                MONITOR_INFO* m = &list[i];
                // Modes are read once per monitor; a second match would overwrite the pointer and
                // lose the first block. A monitor that no device name matches keeps a mode count
                // of zero.
                if (m->Modes != nullptr || !SameDeviceName(device.DeviceName, m->DeviceName))
                    continue;
                if (ReadModes(m, m->DeviceName) != 0)
                    return FailSetup(nullptr);
            }
        }
    }

    g_Display.Ready = 1;
    LogUnindent();
    LogWriteFormat(u"ディスプレイ情報のセットアップ完了");
    return 0;
}

// Can be called with no list present. Each monitor's modes are freed before the list that holds
// their pointers.
int ReleaseDisplayInfo()
{
    if (g_Display.Monitors)
    {
        for (int i = 0; i < g_Display.MonitorCount; i++)
            if (g_Display.Monitors[i].Modes)
                HeapFree(GetProcessHeap(), 0, g_Display.Monitors[i].Modes);
        HeapFree(GetProcessHeap(), 0, g_Display.Monitors);
    }
    g_Display.Monitors = nullptr;
    g_Display.MonitorCount = 0;
    g_Display.DeviceCount = 0;
    g_Display.Ready = 0;
    return 0;
}

// Falls back to monitor 0 when none is selected or when the selected index no longer exists after
// a rebuild. The list may be empty even then, so the index still has to go through DisplayMonitor.
int DisplayTargetMonitor()
{
    EnsureDisplayInfo();
    if (g_Display.MonitorSelected && g_Display.MonitorIndex >= 0 &&
        g_Display.MonitorIndex < g_Display.MonitorCount)
        return g_Display.MonitorIndex;
    return 0;
}

// Returns a pointer into the shared list, valid until the next setup or release, or nullptr for an
// index out of range.
const MONITOR_INFO* DisplayMonitor(int monitor)
{
    EnsureDisplayInfo();
    if (monitor < 0 || monitor >= g_Display.MonitorCount || g_Display.Monitors == nullptr)
        return nullptr;
    return &g_Display.Monitors[monitor];
}

// Fills every output that is not null, even when it returns -1; the values then describe the
// primary screen.
int GetMonitorRect(RECT* workArea, RECT* monitorRect, int* width, int* height, int* desktopWidth,
                   int* desktopHeight)
{
    const MONITOR_INFO* m = DisplayMonitor(DisplayTargetMonitor());
    RECT area, rect;
    int w, h, dw, dh;
    int result = 0;
    if (m)
    {
        rect = {m->Left, m->Top, m->Right, m->Bottom};
        area = m->WorkArea;
        // An empty work area is replaced by the whole monitor.
        if (area.right <= area.left || area.bottom <= area.top)
            area = rect;
        // A size that was not read comes from the rectangle: a monitor from 1920 to 3840 is 1920
        // wide. The desktop size falls back to this result, so the order matters.
        w = m->Width > 0 ? m->Width : rect.right - rect.left;
        h = m->Height > 0 ? m->Height : rect.bottom - rect.top;
        dw = m->DesktopWidth > 0 ? m->DesktopWidth : w;
        dh = m->DesktopHeight > 0 ? m->DesktopHeight : h;
    }
    else
    {
        w = dw = GetSystemMetrics(SM_CXSCREEN);
        h = dh = GetSystemMetrics(SM_CYSCREEN);
        rect = area = {0, 0, w, h};
        result = -1;
    }
    if (workArea)
        *workArea = area;
    if (monitorRect)
        *monitorRect = rect;
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (desktopWidth)
        *desktopWidth = dw;
    if (desktopHeight)
        *desktopHeight = dh;
    return result;
}

int ChangeScreenMode(int width, int height, int colorBits, int refreshRate)
{
    LogWriteFormat(u"画面モードの変更処理を開始します %u x %u  %u bit ", width, height, colorBits);
    LogIndent();
    if (colorBits != 16 && colorBits != 32)
    {
        LogWrite(u"失敗しました\n");
        LogWriteError(VU_ERROR_SCREEN_COLOR_MODE,
                      u"ＶＵライブラリが対応していない画面カラーモードが指定されました\n");
        LogUnindent();
        return -1;
    }
    LogWrite(u"画面解像度を変更します... ");
    DEVMODEA mode = {};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmBitsPerPel = static_cast<DWORD>(colorBits);
    mode.dmPelsWidth = static_cast<DWORD>(width);
    mode.dmPelsHeight = static_cast<DWORD>(height);
    // Without DM_DISPLAYFREQUENCY the refresh rate is left to the system.
    if (refreshRate > 0)
    {
        mode.dmFields |= DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = static_cast<DWORD>(refreshRate);
    }
    g_Display.RefreshRateDropped = 0;
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL)
    {
        // The second attempt gives up the refresh rate and the CDS_FULLSCREEN flag. It also runs
        // when no rate was asked for, in which case RefreshRateDropped stays 0.
        mode.dmFields &= ~DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = 0;
        g_Display.RefreshRateDropped = refreshRate > 0;
        if (ChangeDisplaySettingsA(&mode, 0) != DISP_CHANGE_SUCCESSFUL)
        {
            LogWriteError(VU_ERROR_SCREEN_MODE_CHANGE, u"画面モードの変更に失敗しました\n");
            LogUnindent();
            return -1;
        }
    }
    g_Display.ModeChanged = 1;
    LogWrite(u"成功しました\n");
    // DisplayService takes one off this counter per call until it reaches zero.
    g_Display.SettleCounter = DISPLAY_SETTLE_FRAMES;
    LogUnindent();
    return 0;
}

int RestoreDesktopDisplayMode()
{
    // Without a change made by ChangeScreenMode the desktop is left alone, so repeated calls do
    // nothing.
    if (!g_Display.ModeChanged)
        return 0;
    // A null mode returns the display to the settings stored in the registry.
    ChangeDisplaySettingsA(nullptr, 0);
    g_Display.ModeChanged = 0;
    return 0;
}

void DisplayService()
{
    if (g_Display.SettleCounter > 0)
        g_Display.SettleCounter--;
}

int DisplayModeCount(int monitor)
{
    return GetDisplayModeCount(monitor);
}

int DisplayModeGet(int monitor, int index, int* width, int* height, int* depth, int* refreshRate)
{
    // GetDisplayMode takes the index first and the monitor second, the reverse of this function.
    // On failure the outputs receive -1 as well.
    DISPLAY_MODE mode = GetDisplayMode(index, monitor);
    if (width)
        *width = mode.Width;
    if (height)
        *height = mode.Height;
    if (depth)
        *depth = mode.ColorBits;
    if (refreshRate)
        *refreshRate = mode.RefreshRate;
    return mode.Width < 0 ? -1 : 0;
}

// ---- Public entry points ----------------------------------------------------------------------

int GetMonitorCount()
{
    EnsureDisplayInfo();
    return g_Display.Monitors ? g_Display.MonitorCount : -1;
}

int SetTargetMonitor(int monitor)
{
    // A negative number drops the selection, which makes monitor 0 the target again.
    if (monitor < 0)
    {
        g_Display.MonitorSelected = 0;
        g_Display.MonitorIndex = 0;
        return 0;
    }
    // Builds the list if needed. An unknown monitor leaves the earlier selection in place.
    if (DisplayMonitor(monitor) == nullptr)
        return -1;
    g_Display.MonitorSelected = 1;
    g_Display.MonitorIndex = monitor;
    return 0;
}

int GetDisplayModeCount(int monitor)
{
    const MONITOR_INFO* m = DisplayMonitor(monitor);
    return m ? m->ModeCount : -1;
}

// Returns a copy, which stays usable after the list is released. All four fields are -1 when the
// monitor or the index does not exist.
DISPLAY_MODE GetDisplayMode(int index, int monitor)
{
    const MONITOR_INFO* m = DisplayMonitor(monitor);
    if (m == nullptr || index < 0 || index >= m->ModeCount || m->Modes == nullptr)
        return {-1, -1, -1, -1};
    return m->Modes[index];
}

// PlatformDisplay.cpp - monitors: where the stand-in's monitor list comes from (a test's
// script, SDL's displays, or one default monitor), EnumDisplayMonitors, GetMonitorInfoW,
// MonitorFromWindow / Point / Rect and EnumDisplayDevicesW.
//
// SDL describes an XRGB desktop as 24 bits per pixel; the stand-in reports bytes per pixel x 8
// (32), as the platform does for such a desktop. SDL lists each size once, in the desktop's
// format; a simulated display change can put any size at 16 or 32 bits on a monitor, so every
// size SDL lists is reported at both depths.

#include "PlatformDisplayInternal.h"
#include "PlatformGdiDesktop.h"
#include "PlatformSdl.h"
#include "PlatformUnicode.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace
{
// Answers monitor queries from one list that DisplayMonitors builds afresh on each call: Sources
// picks a script, the cached SDL displays or a default monitor, and the simulated modes are then
// laid over it. Callers get a copy and work on it without the lock. The list is never empty and
// index 0 is the primary monitor, which many functions here rely on. Handles and device names are
// both derived from the index, so they hold no state. The mutex is not recursive, so
// DisplayMonitors must not be called while it is held.
constexpr uintptr_t MONITOR_HANDLE_BASE = 0x4D4F0000;
constexpr int DEFAULT_WIDTH = 1920;
constexpr int DEFAULT_HEIGHT = 1080;
constexpr int DEFAULT_REFRESH = 60;

// What the monitor functions share, guarded by Lock. Simulated runs parallel to the monitor list
// by index, so whatever replaces the script also clears it.
struct DISPLAY_STATE
{
    std::mutex Lock;
    bool Scripted = false;
    std::vector<PLATFORM_MONITOR> Script;
    // True once the displays have been read, even if none were found; clearing it makes the next
    // query read SDL again.
    bool SdlRead = false;
    std::vector<PLATFORM_MONITOR> Sdl;
    std::vector<PLATFORM_DISPLAY_MODE> Simulated; // per monitor; Width 0 = none
    LONG ScriptResult = DISP_CHANGE_SUCCESSFUL;
    // Scripted answers still to give: 0 is none, a positive number counts down, and -1 never runs
    // out.
    int ScriptCount = 0;
};

DISPLAY_STATE& Display()
{
    static DISPLAY_STATE state;
    return state;
}

// Drops exact repeats and keeps the order of first arrival, which is the order
// EnumDisplaySettingsW numbers the modes in.
void AddMode(std::vector<PLATFORM_DISPLAY_MODE>& modes, PLATFORM_DISPLAY_MODE mode)
{
    for (const PLATFORM_DISPLAY_MODE& known : modes)
        if (known.Width == mode.Width && known.Height == mode.Height && known.Bits == mode.Bits &&
            known.Refresh == mode.Refresh)
            return;
    modes.push_back(mode);
}

PLATFORM_MONITOR DefaultMonitor()
{
    PLATFORM_MONITOR monitor{};
    monitor.Rect = RECT{0, 0, DEFAULT_WIDTH, DEFAULT_HEIGHT};
    monitor.Work = monitor.Rect;
    monitor.Bits = 32;
    monitor.Refresh = DEFAULT_REFRESH;
    const int sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
    // Six sizes at two depths give twelve modes, 640 x 480 at 16 bits first and 1920 x 1080 at 32
    // bits last.
    for (auto& size : sizes)
        for (int bits : {16, 32})
            AddMode(monitor.Modes, PLATFORM_DISPLAY_MODE{size[0], size[1], bits, DEFAULT_REFRESH});
    return monitor;
}

// Needs SDL's video to be up; Sources checks that first. A failed display count is negative, so
// the loop does not run and the list comes back empty.
std::vector<PLATFORM_MONITOR> ReadSdl()
{
    std::vector<PLATFORM_MONITOR> monitors;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; i++)
    {
        SDL_Rect bounds, usable;
        SDL_DisplayMode desktop;
        // A display that cannot be described is left out, so the monitor indices can differ from
        // SDL's own display numbers.
        if (SDL_GetDisplayBounds(i, &bounds) != 0 || SDL_GetDesktopDisplayMode(i, &desktop) != 0)
            continue;
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0)
            usable = bounds;
        PLATFORM_MONITOR monitor{};
        monitor.Rect = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        monitor.Work = RECT{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
        monitor.Bits = static_cast<int>(SDL_BYTESPERPIXEL(desktop.format)) * 8;
        // SDL gives 0 when it does not know the rate. The desktop then takes the default, and a
        // listed mode without a rate takes the desktop's.
        monitor.Refresh = desktop.refresh_rate > 0 ? desktop.refresh_rate : DEFAULT_REFRESH;
        const int modeCount = SDL_GetNumDisplayModes(i);
        for (int m = 0; m < modeCount; m++)
        {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(i, m, &mode) != 0)
                continue;
            const int refresh = mode.refresh_rate > 0 ? mode.refresh_rate : monitor.Refresh;
            for (int bits : {16, 32})
                AddMode(monitor.Modes, PLATFORM_DISPLAY_MODE{mode.w, mode.h, bits, refresh});
        }
        // Without a mode list the display still offers its present size at both depths, so mode
        // enumeration does not come back empty.
        if (monitor.Modes.empty())
            for (int bits : {16, 32})
                AddMode(monitor.Modes, PLATFORM_DISPLAY_MODE{bounds.w, bounds.h, bits, monitor.Refresh});
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

// The monitors before any simulated mode. The lock is held.
std::vector<PLATFORM_MONITOR> Sources(DISPLAY_STATE& state)
{
    // A script wins over real displays, and it is only marked as present when it holds at least
    // one monitor.
    if (state.Scripted)
        return state.Script;
    // SDL is read once and the result kept until UserDisplayChanged or UserDisplayReset drops it.
    // While the video is down nothing is cached, so the default monitor is replaced as soon as the
    // video is up.
    if (!state.SdlRead && PlatformSdlVideoIsUp())
    {
        state.Sdl = ReadSdl();
        state.SdlRead = true;
    }
    if (state.SdlRead && !state.Sdl.empty())
        return state.Sdl;
    return {DefaultMonitor()};
}

// The added 1 starts the handles just above the base: index 0 is 0x4D4F0001 and index 1 is
// 0x4D4F0002. IndexOf undoes this and must change with it.
HMONITOR HandleOf(int index)
{
    return reinterpret_cast<HMONITOR>(MONITOR_HANDLE_BASE + static_cast<uintptr_t>(index) + 1);
}

// With two monitors, only 0x4D4F0001 and 0x4D4F0002 are accepted. Null, foreign handles and the
// handle of a monitor that has since gone give -1.
int IndexOf(HMONITOR monitor, int count)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
    if (value <= MONITOR_HANDLE_BASE || value > MONITOR_HANDLE_BASE + static_cast<uintptr_t>(count))
        return -1;
    return static_cast<int>(value - MONITOR_HANDLE_BASE - 1);
}

// The shared area in pixels, or 0 when the rectangles merely touch, because right and bottom lie
// outside a rectangle. {0, 0, 1920, 1080} and {1900, 1000, 2100, 1200} share 20 x 80, which is
// 1600.
int64_t Overlap(const RECT& a, const RECT& b)
{
    const int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance to the nearest pixel inside the rectangle, enough for comparing. The right
// and bottom edges are outside, hence the added 1: x = 1920 against a right edge of 1920 is one
// pixel away, not zero.
int64_t Distance(const RECT& rect, POINT point)
{
    const int64_t dx = point.x < rect.left     ? rect.left - point.x
                       : point.x >= rect.right ? point.x - rect.right + 1
                                               : 0;
    const int64_t dy = point.y < rect.top       ? rect.top - point.y
                       : point.y >= rect.bottom ? point.y - rect.bottom + 1
                                                : 0;
    return dx * dx + dy * dy;
}

// The monitor of a rectangle; -1 when it touches none and `nearest` is false.
int Locate(const RECT& rect, bool nearest)
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    int best = -1;
    int64_t bestArea = 0;
    for (size_t i = 0; i < monitors.size(); i++)
    {
        int64_t area = Overlap(rect, monitors[i].Rect);
        // Strictly greater, so a window split evenly between two monitors belongs to the lower
        // index, and an area of 0 never counts as a hit.
        if (area > bestArea)
        {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    if (best >= 0 || !nearest)
        return best;
    // No monitor is touched, or the rectangle is empty, so the centre decides. The sums are made
    // in 64 bits because two large coordinates could overflow a LONG.
    POINT centre{static_cast<LONG>((static_cast<int64_t>(rect.left) + rect.right) / 2),
                 static_cast<LONG>((static_cast<int64_t>(rect.top) + rect.bottom) / 2)};
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < monitors.size(); i++)
    {
        int64_t distance = Distance(monitors[i].Rect, centre);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best < 0 ? 0 : best;
}

HMONITOR FromRect(const RECT& rect, DWORD flags)
{
    int index = Locate(rect, flags != MONITOR_DEFAULTTONULL);
    if (index < 0)
        return nullptr;
    // Locate was asked for the nearest monitor, so its answer may be one the rectangle does not
    // touch. An overlap of 0 reveals that, and the primary monitor takes its place.
    if (flags == MONITOR_DEFAULTTOPRIMARY && Overlap(rect, DisplayMonitors()[index].Rect) == 0)
        index = 0;
    return HandleOf(index);
}
} // namespace

std::vector<PLATFORM_MONITOR> DisplayMonitors()
{
    // Done before the lock is taken, and skipped for a script, so scripted monitors do not depend
    // on SDL's video.
    if (!Display().Scripted)
        PlatformSdlVideoStarted();
    DISPLAY_STATE& state = Display();
    std::lock_guard<std::mutex> lock(state.Lock);
    std::vector<PLATFORM_MONITOR> monitors = Sources(state);
    // Keeps the modes of monitors still present, drops those past the end and gives new monitors a
    // zero width, which means no simulation.
    state.Simulated.resize(monitors.size(), PLATFORM_DISPLAY_MODE{0, 0, 0, 0});
    for (size_t i = 0; i < monitors.size(); i++)
    {
        PLATFORM_MONITOR& monitor = monitors[i];
        // Taken before the simulated mode overwrites the fields below; Change compares a request
        // against it to recognise the monitor's own mode.
        monitor.Original =
            PLATFORM_DISPLAY_MODE{monitor.Rect.right - monitor.Rect.left,
                                  monitor.Rect.bottom - monitor.Rect.top, monitor.Bits, monitor.Refresh};
        const PLATFORM_DISPLAY_MODE& mode = state.Simulated[i];
        monitor.Simulated = mode.Width > 0;
        if (!monitor.Simulated)
            continue;
        // A full-screen mode has no task bar: the work area is the whole monitor.
        monitor.Rect = RECT{monitor.Rect.left, monitor.Rect.top, monitor.Rect.left + mode.Width,
                            monitor.Rect.top + mode.Height};
        monitor.Work = monitor.Rect;
        monitor.Bits = mode.Bits;
        // A simulated mode without a rate keeps the monitor's own: 800 x 600 at 16 bits with rate
        // 0 on a 60 Hz monitor is reported at 60.
        if (mode.Refresh > 0)
            monitor.Refresh = mode.Refresh;
    }
    return monitors;
}

bool DisplaySimulate(int index, const PLATFORM_DISPLAY_MODE* mode)
{
    // Counted before locking, since DisplayMonitors takes the same mutex and would block on it.
    const size_t count = DisplayMonitors().size();
    DISPLAY_STATE& state = Display();
    std::lock_guard<std::mutex> lock(state.Lock);
    if (index < 0 || static_cast<size_t>(index) >= count)
        return false;
    // DisplaySimulateNone may have emptied the list between the two locks, so it is sized again
    // before the write.
    state.Simulated.resize(count, PLATFORM_DISPLAY_MODE{0, 0, 0, 0});
    state.Simulated[static_cast<size_t>(index)] = mode != nullptr ? *mode : PLATFORM_DISPLAY_MODE{0, 0, 0, 0};
    return true;
}

void DisplaySimulateNone()
{
    DISPLAY_STATE& state = Display();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Simulated.clear();
}

bool DisplayScriptedAnswer(LONG* result)
{
    DISPLAY_STATE& state = Display();
    std::lock_guard<std::mutex> lock(state.Lock);
    if (state.ScriptCount == 0)
        return false;
    *result = state.ScriptResult;
    // Only a positive count is used up. A count of 2 answers twice and then returns false, while
    // -1 stays and answers every time.
    if (state.ScriptCount > 0)
        state.ScriptCount--;
    return true;
}

std::u16string DisplayDeviceName(int index)
{
    std::u16string name = u"\\\\.\\DISPLAY";
    std::string digits = std::to_string(index + 1);
    for (char c : digits)
        name.push_back(static_cast<char16_t>(c));
    return name;
}

int DisplayIndexOfDevice(const char16_t* device)
{
    const int count = static_cast<int>(DisplayMonitors().size());
    if (device == nullptr)
        return 0;
    for (int i = 0; i < count; i++)
        if (UserNamesEqual(DisplayDeviceName(i), device))
            return i;
    return -1;
}

// Call it after the new state is stored and with the display lock released: it reads the monitors
// again, and window procedures run from here may query them too.
void DisplayAnnounceChange()
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    const PLATFORM_MONITOR& primary = monitors[0];
    PlatformSetDesktopMetrics(primary.Rect.right - primary.Rect.left, primary.Rect.bottom - primary.Rect.top,
                              primary.Refresh);
    const DWORD thread = GetCurrentThreadId();
    // The width goes in the low word and the height in the high one: 800 x 600 becomes 0x02580320.
    const LPARAM size = MAKELPARAM(static_cast<WORD>(primary.Rect.right - primary.Rect.left),
                                   static_cast<WORD>(primary.Rect.bottom - primary.Rect.top));
    for (auto& window : UserAllWindows())
    {
        // Only top-level windows that are not being destroyed are placed and told.
        if (window->Parent != nullptr || window->Destroying)
            continue;
        UserSdlPlace(*window);
        // Windows of the calling thread have handled the message by the time this returns; windows
        // of other threads get it through their queues, so their procedures do not run on this
        // thread.
        if (window->ThreadId == thread)
            UserCallProcedure(window->Handle, WM_DISPLAYCHANGE, static_cast<WPARAM>(primary.Bits), size);
        else
            UserPost(window->Handle, WM_DISPLAYCHANGE, static_cast<WPARAM>(primary.Bits), size);
    }
}

int UserMonitorCount()
{
    return static_cast<int>(DisplayMonitors().size());
}

// Either output may be null when the caller wants only the other; a bad index leaves both
// untouched.
bool UserMonitorRect(int index, RECT* rect, RECT* work)
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    if (index < 0 || static_cast<size_t>(index) >= monitors.size())
        return false;
    if (rect != nullptr)
        *rect = monitors[static_cast<size_t>(index)].Rect;
    if (work != nullptr)
        *work = monitors[static_cast<size_t>(index)].Work;
    return true;
}

int UserMonitorBits(int index)
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    return index >= 0 && static_cast<size_t>(index) < monitors.size()
               ? monitors[static_cast<size_t>(index)].Bits
               : 0;
}

int UserMonitorRefresh(int index)
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    return index >= 0 && static_cast<size_t>(index) < monitors.size()
               ? monitors[static_cast<size_t>(index)].Refresh
               : 0;
}

// Asks for the nearest monitor, so the result is always an index and never -1.
int UserMonitorFromRect(const RECT& rect)
{
    return Locate(rect, true);
}

// Only the cached SDL displays are dropped; a script and the simulated modes stay. The new list is
// read by the next query that needs it.
void UserDisplayChanged()
{
    DISPLAY_STATE& state = Display();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.SdlRead = false;
}

void UserDisplayReset()
{
    DISPLAY_STATE& state = Display();
    {
        // The inner block releases the lock before DisplayMonitors is called further down.
        std::lock_guard<std::mutex> lock(state.Lock);
        state.Scripted = false;
        state.Script.clear();
        state.SdlRead = false;
        state.Simulated.clear();
        state.ScriptResult = DISP_CHANGE_SUCCESSFUL;
        state.ScriptCount = 0;
    }
    // With the video down the metrics are set to zero instead of being taken from the default
    // monitor. No window is told of the reset.
    if (PlatformSdlVideoIsUp())
    {
        std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
        PlatformSetDesktopMetrics(monitors[0].Rect.right - monitors[0].Rect.left,
                                  monitors[0].Rect.bottom - monitors[0].Rect.top, monitors[0].Refresh);
    }
    else
    {
        PlatformSetDesktopMetrics(0, 0, 0);
    }
}

void PlatformUserTestSetMonitors(const PLATFORM_TEST_MONITOR* monitors, int count)
{
    DISPLAY_STATE& state = Display();
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        state.Script.clear();
        state.Simulated.clear();
        // A null list or a count of zero ends the script, and the monitors come from SDL or the
        // default again.
        state.Scripted = monitors != nullptr && count > 0;
        for (int i = 0; state.Scripted && i < count; i++)
        {
            const PLATFORM_TEST_MONITOR& source = monitors[i];
            PLATFORM_MONITOR monitor{};
            monitor.Rect = source.Rect;
            const RECT& work = source.WorkArea;
            // An all-zero work area means the test gave none, so the whole monitor is used.
            const bool noWork = work.left == 0 && work.top == 0 && work.right == 0 && work.bottom == 0;
            monitor.Work = noWork ? source.Rect : work;
            monitor.Bits = source.Bits > 0 ? source.Bits : 32;
            monitor.Refresh = source.Refresh > 0 ? source.Refresh : DEFAULT_REFRESH;
            // Scripted modes are taken as they are: repeats stay and no second depth is added, so
            // the test decides the exact enumeration order.
            for (int m = 0; source.Modes != nullptr && m < source.ModeCount; m++)
                monitor.Modes.push_back(PLATFORM_DISPLAY_MODE{source.Modes[m].Width, source.Modes[m].Height,
                                                              source.Modes[m].Bits, source.Modes[m].Refresh});
            state.Script.push_back(std::move(monitor));
        }
    }
    DisplayAnnounceChange();
}

void PlatformUserTestScriptDisplayChange(LONG result, int count)
{
    DISPLAY_STATE& state = Display();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.ScriptResult = result;
    // Every negative count becomes -1, the value that is never counted down; 0 withdraws the
    // script.
    state.ScriptCount = count < 0 ? -1 : count;
}

bool PlatformUserTestSimulatedMode(PLATFORM_TEST_DISPLAY_MODE* mode)
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    // Looks at the primary monitor alone; a mode simulated on another one gives false.
    if (!monitors[0].Simulated)
        return false;
    if (mode != nullptr)
        *mode = PLATFORM_TEST_DISPLAY_MODE{monitors[0].Rect.right - monitors[0].Rect.left,
                                           monitors[0].Rect.bottom - monitors[0].Rect.top, monitors[0].Bits,
                                           monitors[0].Refresh};
    return true;
}

BOOL WINAPI EnumDisplayMonitors(HDC, LPCRECT clip, MONITORENUMPROC callback, LPARAM data)
{
    if (callback == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The loop runs on a copy with no lock held, so the callback may call the monitor functions
    // itself, and a change it causes does not disturb the enumeration.
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    for (size_t i = 0; i < monitors.size(); i++)
    {
        RECT rect = monitors[i].Rect;
        if (clip != nullptr)
        {
            // The callback gets the part of the monitor inside the clip, not the whole: x from 0
            // to 1920 with a clip from 1800 to 2200 gives 1800 to 1920. Monitors outside the clip
            // are passed over.
            rect = RECT{std::max(rect.left, clip->left), std::max(rect.top, clip->top),
                        std::min(rect.right, clip->right), std::min(rect.bottom, clip->bottom)};
            if (rect.right <= rect.left || rect.bottom <= rect.top)
                continue;
        }
        if (!callback(HandleOf(static_cast<int>(i)), nullptr, &rect, data))
            break;
    }
    return TRUE;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR handle, LPMONITORINFO info)
{
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    const int index = IndexOf(handle, static_cast<int>(monitors.size()));
    if (index < 0)
    {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    // The size tells which structure the caller passed, so only the two exact sizes are taken. The
    // handle is checked first, so a bad one is reported even when the structure is bad as well.
    if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const PLATFORM_MONITOR& monitor = monitors[static_cast<size_t>(index)];
    info->rcMonitor = monitor.Rect;
    info->rcWork = monitor.Work;
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXW))
    {
        auto* extended = reinterpret_cast<MONITORINFOEXW*>(info);
        std::u16string name = DisplayDeviceName(index);
        // Clearing first and copying at most CCHDEVICENAME - 1 characters leaves the name
        // terminated.
        std::memset(extended->szDevice, 0, sizeof(extended->szDevice));
        std::copy_n(name.data(), std::min<size_t>(name.size(), CCHDEVICENAME - 1), extended->szDevice);
    }
    return TRUE;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT rect, DWORD flags)
{
    if (rect == nullptr)
        return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
    return FromRect(*rect, flags);
}

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags)
{
    // A rectangle one pixel wide and high, since an empty one would overlap no monitor. The point
    // (1920, 5) therefore misses a monitor ending at 1920 and hits one starting there.
    RECT rect{point.x, point.y, point.x + 1, point.y + 1};
    return FromRect(rect, flags);
}

HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags)
{
    RECT rect;
    // A window without a rectangle is treated as MonitorFromRect treats null: no monitor when the
    // flag says so, otherwise the primary.
    if (!GetWindowRect(window, &rect))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
    return FromRect(rect, flags);
}

BOOL WINAPI EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD)
{
    if (info == nullptr || info->cb < sizeof(DISPLAY_DEVICEW))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int count = UserMonitorCount();
    std::u16string name, text;
    DWORD flags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    // Without a device name the index walks the adapters, one per monitor; with one, index 0 is
    // the adapter's single monitor. Running past the end returns FALSE without setting an error
    // code.
    if (device == nullptr)
    {
        if (index >= static_cast<DWORD>(count))
            return FALSE;
        name = DisplayDeviceName(static_cast<int>(index));
        std::string driver = std::string("SDL display (") + PlatformSdlDriverName() + ")";
        PlatformUtf8ToUtf16(driver.data(), driver.size(), text);
        if (index == 0)
            flags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
    }
    else
    {
        // The monitors of an adapter: one each.
        const int adapter = DisplayIndexOfDevice(device);
        if (adapter < 0 || index != 0)
            return FALSE;
        name = DisplayDeviceName(adapter) + u"\\Monitor0";
        text = u"Generic monitor";
    }
    // Starts behind cb, so the size the caller filled in survives. The cleared arrays also supply
    // the terminators, as the copies below stop one short of their 32 and 128 characters.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(DISPLAY_DEVICEW) - sizeof(DWORD));
    std::copy_n(name.data(), std::min<size_t>(name.size(), 31), info->DeviceName);
    std::copy_n(text.data(), std::min<size_t>(text.size(), 127), info->DeviceString);
    info->StateFlags = flags;
    return TRUE;
}

// PlatformDisplaySettings.cpp - display modes: EnumDisplaySettingsW and the simulated
// ChangeDisplaySettingsA / ChangeDisplaySettingsExW.
//
// Nothing here changes the host's display. A change is checked, recorded and answered as a test
// scripted it (success by default); a successful one puts the mode on the monitor as the
// stand-in reports it (rectangle, work area, device caps, current mode) until a change with a
// null mode puts every monitor back. Windows hear WM_DISPLAYCHANGE, and a window covering the
// changed monitor becomes SDL's full-screen desktop window.

#include "PlatformDisplayInternal.h"

#include <cstddef>
#include <cstring>

namespace
{
// Lists display modes and simulates changing them, working on the monitors DisplayMonitors
// reports. Both change functions reduce their structure to a REQUEST and pass it to Change, which
// checks it, fills omitted fields from the present mode, asks for a scripted answer, records the
// call and only then stores the mode and announces it. EnumDisplaySettingsW reads the same
// monitors, so a simulated mode shows up there as the current one.
constexpr int MAX_MODE_SIZE = 16384;

struct REQUEST
{
    DWORD Size;
    DWORD Fields;
    DWORD Bits, Width, Height, Frequency;
};

// The ANSI and wide structures hold names of different widths, so the same field sits at different
// offsets. Reading by field name through the template lets Change work on one layout.
template <typename DEVMODE_TYPE> REQUEST ReadRequest(const DEVMODE_TYPE* mode)
{
    REQUEST request{};
    request.Size = mode->dmSize;
    request.Fields = mode->dmFields;
    request.Bits = mode->dmBitsPerPel;
    request.Width = mode->dmPelsWidth;
    request.Height = mode->dmPelsHeight;
    request.Frequency = mode->dmDisplayFrequency;
    return request;
}

// Every way out of Change records its result here, refusals included. A null request, the return
// to the monitors' own modes, leaves the mode fields at zero; otherwise X and Y carry the width
// and height.
void Record(const REQUEST* request, DWORD flags, LONG result)
{
    if (!UserRecording())
        return;
    PLATFORM_RECORDED_CALL call{};
    call.Kind = PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS;
    if (request != nullptr)
    {
        call.X = static_cast<int>(request->Width);
        call.Y = static_cast<int>(request->Height);
        call.Fields = request->Fields;
        call.Bits = request->Bits;
        call.Frequency = request->Frequency;
    }
    call.Flags = flags;
    call.Result = static_cast<int>(result);
    UserRecord(call);
}

bool ValidBits(DWORD bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

LONG Change(int monitorIndex, const REQUEST* request, DWORD minimumSize, DWORD flags)
{
    if (request == nullptr)
    {
        // Back to every monitor's own mode.
        const bool changed = []
        {
            for (const PLATFORM_MONITOR& monitor : DisplayMonitors())
                if (monitor.Simulated)
                    return true;
            return false;
        }();
        DisplaySimulateNone();
        Record(nullptr, flags, DISP_CHANGE_SUCCESSFUL);
        if (changed)
            DisplayAnnounceChange();
        return DISP_CHANGE_SUCCESSFUL;
    }
    // DisplayIndexOfDevice gives -1 for an unknown name, which must be stopped before it is used
    // as an index below.
    if (monitorIndex < 0)
    {
        Record(request, flags, DISP_CHANGE_BADPARAM);
        return DISP_CHANGE_BADPARAM;
    }
    if (request->Size < minimumSize)
    {
        Record(request, flags, DISP_CHANGE_BADMODE);
        return DISP_CHANGE_BADMODE;
    }
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    const PLATFORM_MONITOR& monitor = monitors[static_cast<size_t>(monitorIndex)];
    // Starts from the mode as reported now, so fields the request leaves out keep their value: a
    // request with only width and height, 800 x 600, on a 32-bit monitor becomes 800 x 600 at 32
    // bits. The rate starts at 0, meaning not asked for.
    PLATFORM_DISPLAY_MODE mode{monitor.Rect.right - monitor.Rect.left, monitor.Rect.bottom - monitor.Rect.top,
                               monitor.Bits, 0};
    // Clamped before the cast, so a huge DWORD cannot turn into a negative int. One above the
    // limit is enough for the check below to refuse it: 0xFFFFFFFF becomes 16385.
    if (request->Fields & DM_PELSWIDTH)
        mode.Width = static_cast<int>(std::min<DWORD>(request->Width, MAX_MODE_SIZE + 1));
    if (request->Fields & DM_PELSHEIGHT)
        mode.Height = static_cast<int>(std::min<DWORD>(request->Height, MAX_MODE_SIZE + 1));
    // 64 is not a depth ValidBits accepts, so larger values are still refused after the clamp. The
    // rate has no such check, and anything above 1000 is taken as 1000.
    if (request->Fields & DM_BITSPERPEL)
        mode.Bits = static_cast<int>(std::min<DWORD>(request->Bits, 64));
    if (request->Fields & DM_DISPLAYFREQUENCY)
        mode.Refresh = static_cast<int>(std::min<DWORD>(request->Frequency, 1000));
    if (mode.Width <= 0 || mode.Width > MAX_MODE_SIZE || mode.Height <= 0 || mode.Height > MAX_MODE_SIZE ||
        !ValidBits(static_cast<DWORD>(mode.Bits)))
    {
        Record(request, flags, DISP_CHANGE_BADMODE);
        return DISP_CHANGE_BADMODE;
    }
    LONG scripted;
    // Asked only once the request has passed the checks, so a malformed one does not use up a
    // scripted answer. A scripted success is used up too and carries on like an unscripted change.
    if (DisplayScriptedAnswer(&scripted) && scripted != DISP_CHANGE_SUCCESSFUL)
    {
        Record(request, flags, scripted);
        return scripted;
    }
    Record(request, flags, DISP_CHANGE_SUCCESSFUL);
    // A test request goes through all the checks and the script but leaves the monitor as it is.
    if (flags & CDS_TEST)
        return DISP_CHANGE_SUCCESSFUL;
    // The monitor's own mode needs no simulation.
    const PLATFORM_DISPLAY_MODE& own = monitor.Original;
    // A rate of 0 matches any, so asking for the monitor's own size and depth without a rate ends
    // its simulation instead of storing an equal mode.
    const bool own_mode = mode.Width == own.Width && mode.Height == own.Height && mode.Bits == own.Bits &&
                          (mode.Refresh == 0 || mode.Refresh == own.Refresh);
    DisplaySimulate(monitorIndex, own_mode ? nullptr : &mode);
    DisplayAnnounceChange();
    return DISP_CHANGE_SUCCESSFUL;
}

void FillMode(DEVMODEW* out, const PLATFORM_DISPLAY_MODE& mode, const RECT& position)
{
    // The caller's size and driver extra are saved first because the copy below overwrites the
    // structure, and the size also limits that copy.
    const WORD size = out->dmSize;
    const WORD extra = out->dmDriverExtra;
    DEVMODEW full{};
    const char16_t name[] = u"SDL display";
    std::memcpy(full.dmDeviceName, name, sizeof(name));
    full.dmSpecVersion = 0x0401;
    full.dmSize = size;
    full.dmDriverExtra = 0;
    full.dmFields =
        DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY | DM_POSITION;
    full.dmPosition = POINTL{position.left, position.top};
    full.dmBitsPerPel = static_cast<DWORD>(mode.Bits);
    full.dmPelsWidth = static_cast<DWORD>(mode.Width);
    full.dmPelsHeight = static_cast<DWORD>(mode.Height);
    full.dmDisplayFrequency = static_cast<DWORD>(mode.Refresh);
    // Only as much as the caller's structure holds.
    std::memcpy(out, &full, std::min<size_t>(size, sizeof(DEVMODEW)));
    // The copy has just put a zero here; the caller's own value is given back.
    out->dmDriverExtra = extra;
}
} // namespace

BOOL WINAPI EnumDisplaySettingsW(LPCWSTR device, DWORD index, LPDEVMODEW mode)
{
    // The structure must reach to the end of dmDisplayFrequency, the last field filled with a mode
    // value. Shorter forms that stop there are accepted, as FillMode copies no more than dmSize.
    constexpr DWORD minimumSize = offsetof(DEVMODEW, dmDisplayFrequency) + sizeof(DWORD);
    const int monitorIndex = DisplayIndexOfDevice(device);
    if (mode == nullptr || mode->dmSize < minimumSize || monitorIndex < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<PLATFORM_MONITOR> monitors = DisplayMonitors();
    const PLATFORM_MONITOR& monitor = monitors[static_cast<size_t>(monitorIndex)];
    // These two are very large index values, so they must be tested before the range check.
    // Current gives the mode as reported now, registry the monitor's own mode even while another
    // one is simulated.
    if (index == ENUM_CURRENT_SETTINGS || index == ENUM_REGISTRY_SETTINGS)
    {
        PLATFORM_DISPLAY_MODE current{monitor.Rect.right - monitor.Rect.left,
                                      monitor.Rect.bottom - monitor.Rect.top, monitor.Bits, monitor.Refresh};
        FillMode(mode, index == ENUM_CURRENT_SETTINGS ? current : monitor.Original, monitor.Rect);
        return TRUE;
    }
    // Callers count up from 0 until this fails, so the end of the list has an error code of its
    // own, distinct from a bad argument.
    if (index >= monitor.Modes.size())
    {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillMode(mode, monitor.Modes[index], monitor.Rect);
    return TRUE;
}

LONG WINAPI ChangeDisplaySettingsA(LPDEVMODEA mode, DWORD flags)
{
    constexpr DWORD minimumSize = offsetof(DEVMODEA, dmDisplayFrequency) + sizeof(DWORD);
    // Has no device argument, so a mode always goes to the primary monitor, index 0.
    if (mode == nullptr)
        return Change(0, nullptr, minimumSize, flags);
    REQUEST request = ReadRequest(mode);
    return Change(0, &request, minimumSize, flags);
}

LONG WINAPI ChangeDisplaySettingsExW(LPCWSTR device, LPDEVMODEW mode, HWND, DWORD flags, LPVOID)
{
    constexpr DWORD minimumSize = offsetof(DEVMODEW, dmDisplayFrequency) + sizeof(DWORD);
    // A null mode resets all monitors, so the device name is not looked at and an unknown one does
    // not make the call fail.
    if (mode == nullptr)
        return Change(0, nullptr, minimumSize, flags);
    REQUEST request = ReadRequest(mode);
    return Change(DisplayIndexOfDevice(device), &request, minimumSize, flags);
}

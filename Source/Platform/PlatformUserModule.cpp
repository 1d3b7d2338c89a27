// PlatformUserModule.cpp - "User32.dll" as the library loads it by name: the entry points it
// fetches through its platform table (the rest of user32 is linked directly).

#include "PlatformModules.h"
#include "Win32.h"

namespace
{
const PLATFORM_EXPORT User32Exports[] = {
    PLATFORM_EXPORT_ENTRY(WINNLSEnableIME),
    PLATFORM_EXPORT_ENTRY(UpdateLayeredWindow),
    PLATFORM_EXPORT_ENTRY(CreateWindowExW),
    PLATFORM_EXPORT_ENTRY(EnumDisplayDevicesW),
    PLATFORM_EXPORT_ENTRY(ShutdownBlockReasonCreate),
    PLATFORM_EXPORT_ENTRY(ShutdownBlockReasonDestroy),
    PLATFORM_EXPORT_ENTRY(SetTimer),
    PLATFORM_EXPORT_ENTRY(CloseTouchInputHandle),
    PLATFORM_EXPORT_ENTRY(GetTouchInputInfo),
    PLATFORM_EXPORT_ENTRY(IsTouchWindow),
    PLATFORM_EXPORT_ENTRY(RegisterTouchWindow),
    PLATFORM_EXPORT_ENTRY(UnregisterTouchWindow),
    PLATFORM_EXPORT_ENTRY(KillTimer),
    PLATFORM_EXPORT_ENTRY(SetLayeredWindowAttributes),
    PLATFORM_EXPORT_ENTRY(ChangeDisplaySettingsExW),
    PLATFORM_EXPORT_ENTRY(EnumDisplaySettingsW),
    PLATFORM_EXPORT_ENTRY(EnumDisplayMonitors),
    PLATFORM_EXPORT_ENTRY(GetMonitorInfoW),
    PLATFORM_EXPORT_ENTRY(MonitorFromWindow),
};
} // namespace

PLATFORM_REGISTER_MODULE(User32, u"User32.dll", User32Exports);

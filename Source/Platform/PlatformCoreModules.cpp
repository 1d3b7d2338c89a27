// PlatformCoreModules.cpp - the entry tables of the modules the platform layer itself supplies:
// winmm (its time calls), kernel32, ole32, oleaut32 and ntdll, as the library fetches them by name.

#include "PlatformModules.h"
#include "Win32.h"
#include "Win32Input.h"

namespace
{
// winmm's timers, joysticks and MCI come with the stand-ins that need them.
const PLATFORM_EXPORT WinmmExports[] = {
    PLATFORM_EXPORT_ENTRY(timeGetTime),    PLATFORM_EXPORT_ENTRY(timeBeginPeriod),
    PLATFORM_EXPORT_ENTRY(timeEndPeriod),  PLATFORM_EXPORT_ENTRY(timeGetDevCaps),
    PLATFORM_EXPORT_ENTRY(joyGetDevCapsW), PLATFORM_EXPORT_ENTRY(joyGetPosEx),
};

const PLATFORM_EXPORT Kernel32Exports[] = {
    PLATFORM_EXPORT_ENTRY(GetModuleHandleW),
    PLATFORM_EXPORT_ENTRY(VerifyVersionInfoW),
    PLATFORM_EXPORT_ENTRY(VerSetConditionMask),
};

const PLATFORM_EXPORT Ole32Exports[] = {
    PLATFORM_EXPORT_ENTRY(CoCreateInstance),      PLATFORM_EXPORT_ENTRY(CoTaskMemAlloc),
    PLATFORM_EXPORT_ENTRY(CoTaskMemFree),         PLATFORM_EXPORT_ENTRY(CoInitializeEx),
    PLATFORM_EXPORT_ENTRY(CoFreeUnusedLibraries), PLATFORM_EXPORT_ENTRY(CoUninitialize),
};

const PLATFORM_EXPORT Oleaut32Exports[] = {
    PLATFORM_EXPORT_ENTRY(SysFreeString),
    PLATFORM_EXPORT_ENTRY(SysAllocString),
    PLATFORM_EXPORT_ENTRY(SysAllocStringLen),
    PLATFORM_EXPORT_ENTRY(SysStringLen),
};

const PLATFORM_EXPORT NtdllExports[] = {
    PLATFORM_EXPORT_ENTRY(RtlGetVersion),
};
} // namespace

PLATFORM_REGISTER_MODULE(Winmm, u"winmm.dll", WinmmExports);
PLATFORM_REGISTER_MODULE(Kernel32, u"kernel32.dll", Kernel32Exports);
PLATFORM_REGISTER_MODULE(Ole32, u"ole32.dll", Ole32Exports);
PLATFORM_REGISTER_MODULE(Oleaut32, u"oleaut32.dll", Oleaut32Exports);
PLATFORM_REGISTER_MODULE(Ntdll, u"ntdll.dll", NtdllExports);

// PlatformBuiltinModules.h - every stand-in module of the platform, one line each:
// PLATFORM_BUILTIN_MODULE(var) names the table that PLATFORM_REGISTER_MODULE(var, ...) defines.
// The registry includes this list, which keeps each table's file in the link (PlatformModules.h).
// clang-format off
PLATFORM_BUILTIN_MODULE(Winmm)
PLATFORM_BUILTIN_MODULE(Kernel32)
PLATFORM_BUILTIN_MODULE(Ole32)
PLATFORM_BUILTIN_MODULE(Oleaut32)
PLATFORM_BUILTIN_MODULE(Ntdll)
PLATFORM_BUILTIN_MODULE(User32)
PLATFORM_BUILTIN_MODULE(Imm32)
PLATFORM_BUILTIN_MODULE(XInput)
// clang-format on

// PlatformBuiltinComClasses.h - every COM class the platform's stand-ins supply, one line each:
// PLATFORM_BUILTIN_COM_CLASS(var) names the table PLATFORM_REGISTER_COM_CLASS(var, ...) defines
// (PlatformComClasses.h). The class registry includes this list.
// clang-format off
PLATFORM_BUILTIN_COM_CLASS(DirectInput8)
// clang-format on

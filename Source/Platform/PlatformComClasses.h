// PlatformComClasses.h - how a stand-in's COM class becomes one CoCreateInstance finds.
//
// The library is a static archive: a file holding nothing but a class's objects and its factory
// is taken into the link only when something refers to it, and CoCreateInstance names classes by
// GUID alone. So the class registry refers to every built-in class through the list in
// PlatformBuiltinComClasses.h and registers them on its first use, as built-in classes (which
// PlatformComReset keeps). To add a class:
//   1. in its own file: PLATFORM_REGISTER_COM_CLASS(DirectInput8, CLSID_DirectInput8, Factory);
//   2. one line in PlatformBuiltinComClasses.h: PLATFORM_BUILTIN_COM_CLASS(DirectInput8)
// Tests make a built-in class absent with PlatformRegisterComClass(clsid, nullptr) until the reset.
#pragma once

#include "Win32Ole.h"

struct PLATFORM_COM_CLASS_TABLE
{
    const CLSID* Clsid;
    PLATFORM_COM_FACTORY Factory;
};

#define PLATFORM_REGISTER_COM_CLASS(var, clsid, factory)                                                     \
    extern const PLATFORM_COM_CLASS_TABLE PlatformComClass_##var;                                            \
    const PLATFORM_COM_CLASS_TABLE PlatformComClass_##var = {&(clsid), (factory)}

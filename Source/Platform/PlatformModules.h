// PlatformModules.h - the module registry behind LoadLibraryW / GetProcAddress / FreeLibrary.
//
// Each stand-in module (one per platform library the library loads by name) registers a table
// of named entry points. Tests can hide a whole module or one entry point, and put a double in
// place of any entry point; PlatformModulesReset undoes every change.
//
// How a stand-in module is registered (and why it is never dropped by the linker):
// the library is a static archive, and the linker takes an object file from it only when
// something refers to a symbol in it. A stand-in's entry points are reached only through its
// table, so a file holding nothing but a table and a static registrar would be left out. Hence
// the registry itself refers to every built-in table through the list in
// PlatformBuiltinModules.h, and reads that list on first use (so no static-initialisation order
// matters either). To add a stand-in module:
//   1. in its own file: PLATFORM_REGISTER_MODULE(Ws2_32, u"ws2_32.dll", exports);
//   2. one line in PlatformBuiltinModules.h: PLATFORM_BUILTIN_MODULE(Ws2_32)
// PLATFORM_REGISTER_MODULE also registers the table from a static initialiser, which is what
// makes it work in files that are always linked (a test program's own sources).
#pragma once

#include "Win32Types.h"

struct PLATFORM_EXPORT
{
    const char* Name;
    void* Address;
};

struct PLATFORM_MODULE_TABLE
{
    const char16_t* Name; // as the library asks for it, compared without regard to case
    const PLATFORM_EXPORT* Exports;
    int ExportCount;
};

// Registers a module. Later registrations of the same name replace earlier ones. Modules
// registered at run time (by tests) are removed again by PlatformModulesReset.
void PlatformRegisterModule(const PLATFORM_MODULE_TABLE* table);
// Registers a module as part of the platform: PlatformModulesReset keeps it.
void PlatformRegisterBuiltinModule(const PLATFORM_MODULE_TABLE* table);

// Test controls.
void PlatformHideModule(const char16_t* name, bool hidden);
void PlatformHideEntry(const char16_t* module, const char* entry, bool hidden);
// A double for one entry point (null removes it). Overriding an entry of a module nobody
// registered makes that module exist (with only its doubles) until the reset.
void PlatformOverrideEntry(const char16_t* module, const char* entry, void* address);
// Undoes hides, doubles and run-time registrations; modules still loaded keep their references.
void PlatformModulesReset();
int PlatformModuleLoadCount(const char16_t* name); // references currently held

struct PlatformModuleRegistrar
{
    explicit PlatformModuleRegistrar(const PLATFORM_MODULE_TABLE* table)
    {
        PlatformRegisterBuiltinModule(table);
    }
};
#define PLATFORM_EXPORT_ENTRY(fn)                                                                            \
    {                                                                                                        \
#fn, reinterpret_cast < void*>(&fn)                                                                  \
    }
#define PLATFORM_REGISTER_MODULE(var, name, exports)                                                         \
    extern const PLATFORM_MODULE_TABLE PlatformModule_##var;                                                 \
    const PLATFORM_MODULE_TABLE PlatformModule_##var = {                                                     \
        name, exports, static_cast<int>(sizeof(exports) / sizeof(exports[0]))};                              \
    static PlatformModuleRegistrar var##Registrar(&PlatformModule_##var)

// PlatformModules.h - the module registry behind LoadLibraryW / GetProcAddress / FreeLibrary.
//
// Each stand-in module (one per platform library the library loads by name) registers a table
// of named entry points. Tests can hide a whole module or one entry point, and put a double in
// place of any entry point; PlatformModulesReset undoes every change.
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

// Registers a built-in module (done by each stand-in at static initialisation, through
// PLATFORM_REGISTER_MODULE). Later registrations of the same name replace earlier ones.
void PlatformRegisterModule(const PLATFORM_MODULE_TABLE* table);

// Test controls.
void PlatformHideModule(const char16_t* name, bool hidden);
void PlatformHideEntry(const char16_t* module, const char* entry, bool hidden);
void PlatformOverrideEntry(const char16_t* module, const char* entry, void* address); // null removes
void PlatformModulesReset();
int PlatformModuleLoadCount(const char16_t* name); // references currently held

struct PlatformModuleRegistrar
{
    explicit PlatformModuleRegistrar(const PLATFORM_MODULE_TABLE* table) { PlatformRegisterModule(table); }
};
#define PLATFORM_EXPORT_ENTRY(fn) {#fn, reinterpret_cast<void*>(&fn)}
#define PLATFORM_REGISTER_MODULE(var, name, exports)                                                         \
    static const PLATFORM_MODULE_TABLE var##Table = {name, exports,                                          \
                                                     static_cast<int>(sizeof(exports) / sizeof(exports[0]))}; \
    static PlatformModuleRegistrar var##Registrar(&var##Table)

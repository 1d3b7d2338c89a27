// PlatformModules.cpp - the module registry: LoadLibraryW, GetModuleHandleW, GetProcAddress,
// FreeLibrary over the stand-in modules' tables, with the test controls of PlatformModules.h.
//
// A module handle is the address of the module's record; records stay where they are for the
// life of the process (a reset only marks them absent), so a handle kept across a reset is still
// recognised.

#include "PlatformModules.h"
#include "PlatformErrors.h"
#include "Win32Kernel.h"

#include <cstring>
#include <mutex>
#include <vector>

// Answers module and entry lookups from tables built into the program. A name is cut down to a
// canonical file name and searched for in a fixed array of records, and the address of the record
// found serves as the handle. GetProcAddress then asks the scripted entry changes first and the
// module's table second. LoadLibraryW and FreeLibrary move a load count, which must be above zero,
// unless the module is resident, before the other lookups accept it. All registry state is reached
// through Registry(), which enters the built-in tables on first use, and is guarded by one lock.
#define PLATFORM_BUILTIN_MODULE(var) extern const PLATFORM_MODULE_TABLE PlatformModule_##var;
#include "PlatformBuiltinModules.h"
#undef PLATFORM_BUILTIN_MODULE

namespace
{
// The same list is included a second time, now yielding addresses, so a module added to it is both
// declared and registered.
#define PLATFORM_BUILTIN_MODULE(var) &PlatformModule_##var,
const PLATFORM_MODULE_TABLE* const BuiltinModules[] = {
#include "PlatformBuiltinModules.h"
};
#undef PLATFORM_BUILTIN_MODULE

// Once this many names are known, new ones are silently not added; known ones still work.
constexpr int MAX_MODULES = 64;
constexpr size_t MAX_NAME = 63;

// Modules that every process has loaded, so GetModuleHandleW finds them without a load.
const char16_t* const ResidentModules[] = {u"kernel32.dll", u"ntdll.dll"};

// Whether a module can be loaded (Present and not Hidden) is kept apart from whether it is loaded
// (LoadCount), so a test can change the first while handles are in use.
struct MODULE_RECORD
{
    char16_t Name[MAX_NAME + 1];          // the canonical name: file name only, lower case, with extension
    const PLATFORM_MODULE_TABLE* Table;   // null for a module made only of doubles
    const PLATFORM_MODULE_TABLE* Builtin; // what a reset returns to
    bool Present;
    bool Hidden;
    // Set from ResidentModules when the record is added; a reset leaves it alone.
    bool Resident;
    int LoadCount;
};

// One record per module and entry name. Hidden wins over Override, and with neither set the lookup
// falls through to the module's table.
struct ENTRY_CHANGE
{
    const MODULE_RECORD* Module;
    std::string Entry;
    bool Hidden;
    void* Override;
};

struct MODULE_REGISTRY
{
    std::recursive_mutex Lock;
    bool BuiltinsRegistered = false;
    MODULE_RECORD Modules[MAX_MODULES];
    int ModuleCount = 0;
    // Appending may move the elements, so a pointer from FindChange holds only until the next
    // addition.
    std::vector<ENTRY_CHANGE> Changes;
};

// The process's own executable, which exports nothing.
MODULE_RECORD g_ExecutableModule = {u"", nullptr, nullptr, true, false, true, 1};

// Folds ASCII letters only, independent of locale; other letters must match exactly.
char16_t Lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// "C:\Windows\System32\WINMM" -> "winmm.dll". False for names too long to be a module.
bool CanonicalName(const char16_t* name, char16_t (&out)[MAX_NAME + 1])
{
    const char16_t* base = name;
    for (const char16_t* p = name; *p; p++)
        if (*p == u'\\' || *p == u'/')
            base = p + 1;
    size_t length = 0;
    bool hasExtension = false;
    for (const char16_t* p = base; *p; p++)
    {
        if (length == MAX_NAME)
            return false;
        // Any dot in the file name counts as an extension, so "sound.drv" gets no ".dll" added.
        hasExtension = hasExtension || *p == u'.';
        out[length++] = Lower(*p);
    }
    // An empty name, or a path ending in a separator, names no file.
    if (length == 0)
        return false;
    if (!hasExtension)
    {
        static const char16_t extension[] = u".dll";
        // A bare name of 59 units just fits with its extension (63); one of 60 is refused.
        if (length + 4 > MAX_NAME)
            return false;
        for (int i = 0; i < 4; i++)
            out[length++] = extension[i];
    }
    out[length] = 0;
    return true;
}

bool SameName(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// Also returns absent and hidden records, so callers that load must ask Available as well.
MODULE_RECORD* Find(MODULE_REGISTRY& registry, const char16_t* name)
{
    char16_t canonical[MAX_NAME + 1];
    if (name == nullptr || !CanonicalName(name, canonical))
        return nullptr;
    for (int i = 0; i < registry.ModuleCount; i++)
        if (SameName(registry.Modules[i].Name, canonical))
            return &registry.Modules[i];
    return nullptr;
}

MODULE_RECORD* FindOrAdd(MODULE_REGISTRY& registry, const char16_t* name)
{
    MODULE_RECORD* record = Find(registry, name);
    if (record || registry.ModuleCount == MAX_MODULES)
        return record;
    char16_t canonical[MAX_NAME + 1];
    if (name == nullptr || !CanonicalName(name, canonical))
        return nullptr;
    // The new record starts absent: naming a module in order to change an entry does not make it
    // loadable.
    record = &registry.Modules[registry.ModuleCount++];
    *record = MODULE_RECORD{};
    std::memcpy(record->Name, canonical, sizeof(canonical));
    for (const char16_t* resident : ResidentModules)
        record->Resident = record->Resident || SameName(resident, canonical);
    return record;
}

// Registering a known name swaps the table in its existing record, so handles already given out
// see the new exports. The table is kept by pointer and must outlive its use here.
void Register(MODULE_REGISTRY& registry, const PLATFORM_MODULE_TABLE* table, bool builtin)
{
    if (table == nullptr || table->Name == nullptr)
        return;
    MODULE_RECORD* record = FindOrAdd(registry, table->Name);
    if (record == nullptr)
        return;
    record->Table = table;
    record->Present = true;
    if (builtin)
        record->Builtin = table;
}

// The lock is released again on return, so callers take it themselves before they touch a record.
MODULE_REGISTRY& Registry()
{
    static MODULE_REGISTRY registry;
    // Guarded by the function-local static's own initialisation being complete; the built-ins
    // are entered once, under the lock, on the first use from any thread.
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    if (!registry.BuiltinsRegistered)
    {
        registry.BuiltinsRegistered = true;
        for (const PLATFORM_MODULE_TABLE* table : BuiltinModules)
            Register(registry, table, true);
    }
    return registry;
}

// The handle is only compared with known addresses and not read through, so an arbitrary value
// gives null.
MODULE_RECORD* RecordOf(MODULE_REGISTRY& registry, HMODULE module)
{
    MODULE_RECORD* record = reinterpret_cast<MODULE_RECORD*>(module);
    if (record == &g_ExecutableModule)
        return record;
    for (int i = 0; i < registry.ModuleCount; i++)
        if (record == &registry.Modules[i])
            return record;
    return nullptr;
}

// Entry names are case-sensitive, unlike module names.
ENTRY_CHANGE* FindChange(MODULE_REGISTRY& registry, const MODULE_RECORD* module, const char* entry)
{
    for (ENTRY_CHANGE& change : registry.Changes)
        if (change.Module == module && change.Entry == entry)
            return &change;
    return nullptr;
}

bool Available(const MODULE_RECORD* record)
{
    return record->Present && !record->Hidden;
}
} // namespace

void PlatformRegisterModule(const PLATFORM_MODULE_TABLE* table)
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    Register(registry, table, false);
}

void PlatformRegisterBuiltinModule(const PLATFORM_MODULE_TABLE* table)
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    Register(registry, table, true);
}

void PlatformHideModule(const char16_t* name, bool hidden)
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    // An unknown name is ignored and not remembered: a module registered later under it starts
    // visible.
    if (MODULE_RECORD* record = Find(registry, name))
        record->Hidden = hidden;
}

void PlatformHideEntry(const char16_t* module, const char* entry, bool hidden)
{
    if (entry == nullptr)
        return;
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    // Adding the record here lets a test hide an entry before its module is registered.
    MODULE_RECORD* record = FindOrAdd(registry, module);
    if (record == nullptr)
        return;
    ENTRY_CHANGE* change = FindChange(registry, record, entry);
    if (change == nullptr)
        change = &registry.Changes.emplace_back(ENTRY_CHANGE{record, entry, false, nullptr});
    // Showing the entry again keeps the change record, so an earlier override comes back into
    // force.
    change->Hidden = hidden;
}

void PlatformOverrideEntry(const char16_t* module, const char* entry, void* address)
{
    if (entry == nullptr)
        return;
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    MODULE_RECORD* record = FindOrAdd(registry, module);
    if (record == nullptr)
        return;
    ENTRY_CHANGE* change = FindChange(registry, record, entry);
    if (change == nullptr)
        change = &registry.Changes.emplace_back(ENTRY_CHANGE{record, entry, false, nullptr});
    // A null address ends the override and leaves Present as it was; any other address makes even
    // a module without a table loadable.
    change->Override = address;
    if (address)
        record->Present = true;
}

void PlatformModulesReset()
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    for (int i = 0; i < registry.ModuleCount; i++)
    {
        MODULE_RECORD& record = registry.Modules[i];
        // Modules without a built-in table become absent. LoadCount is deliberately untouched
        // here, so a handle loaded before the reset can still be used and freed.
        record.Table = record.Builtin;
        record.Present = record.Builtin != nullptr;
        record.Hidden = false;
    }
    registry.Changes.clear();
}

int PlatformModuleLoadCount(const char16_t* name)
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    MODULE_RECORD* record = Find(registry, name);
    return record ? record->LoadCount : 0;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name)
{
    if (name == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    MODULE_RECORD* record = Find(registry, name);
    // Unknown, absent and hidden modules all fail with the same error.
    if (record == nullptr || !Available(record))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    record->LoadCount++;
    return reinterpret_cast<HMODULE>(record);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name)
{
    if (name == nullptr)
        return reinterpret_cast<HMODULE>(&g_ExecutableModule);
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    MODULE_RECORD* record = Find(registry, name);
    // The count is not raised here, so the handle needs no FreeLibrary. A registered module that
    // was never loaded is not found unless it is resident.
    if (record == nullptr || !Available(record) || (record->LoadCount == 0 && !record->Resident))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(record);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    // Null stands for the executable, which passes the load check but has no table, so the lookup
    // ends in ERROR_PROC_NOT_FOUND.
    MODULE_RECORD* record = module ? RecordOf(registry, module) : &g_ExecutableModule;
    // Available is not asked: a module hidden after it was loaded still answers through its
    // handle.
    if (record == nullptr || (record->LoadCount == 0 && !record->Resident))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Ordinals (values below 0x10000 in place of a name) are not offered by any stand-in.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000)
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (const ENTRY_CHANGE* change = FindChange(registry, record, name))
    {
        if (change->Hidden)
        {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        if (change->Override)
            return change->Override;
    }
    // An export listed with a null address is treated as not exported.
    if (const PLATFORM_MODULE_TABLE* table = record->Table)
        for (int i = 0; i < table->ExportCount; i++)
            if (std::strcmp(table->Exports[i].Name, name) == 0 && table->Exports[i].Address)
                return table->Exports[i].Address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    MODULE_REGISTRY& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.Lock);
    MODULE_RECORD* record = module ? RecordOf(registry, module) : nullptr;
    if (record == &g_ExecutableModule)
        return TRUE;
    // Refusing at zero keeps the count from going negative.
    if (record == nullptr || record->LoadCount == 0)
        return PlatformFail(ERROR_MOD_NOT_FOUND);
    // At zero the record stays in place, so a later load returns the same handle.
    record->LoadCount--;
    return TRUE;
}

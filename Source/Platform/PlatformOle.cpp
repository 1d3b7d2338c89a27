// PlatformOle.cpp - COM start-up per thread, the class registry behind CoCreateInstance, the task
// allocator and the strings of oleaut32.

#include "PlatformComClasses.h"
#include "PlatformTest.h"
#include "Win32Ole.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// Keeps one process-wide class list and start-up total behind Com(), and a per-thread start-up
// record behind ThreadCom(). CoInitializeEx and CoUninitialize move the thread's count and the
// total together; CoCreateInstance refuses a thread whose count is zero, then looks up a factory
// and calls it. Registration and PlatformComReset edit the same list under its lock. The string
// functions share only a block layout, in which the byte length sits just before the text.
#define PLATFORM_BUILTIN_COM_CLASS(var) extern const PLATFORM_COM_CLASS_TABLE PlatformComClass_##var;
#include "PlatformBuiltinComClasses.h"
#undef PLATFORM_BUILTIN_COM_CLASS

namespace
{
#define PLATFORM_BUILTIN_COM_CLASS(var) &PlatformComClass_##var,
const PLATFORM_COM_CLASS_TABLE* const g_BuiltinClasses[] = {
#include "PlatformBuiltinComClasses.h"
};
#undef PLATFORM_BUILTIN_COM_CLASS

struct COM_CLASS
{
    CLSID Clsid;
    PLATFORM_COM_FACTORY Factory;
    PLATFORM_COM_FACTORY Builtin; // what a reset returns to (null: the class goes)
};

struct COM_STATE
{
    std::mutex Lock;
    std::vector<COM_CLASS> Classes;
    std::atomic<int> InitCount{0};
    std::atomic<int> Generation{1}; // a reset makes every thread's count start again
};

COM_STATE& Com()
{
    static COM_STATE state;
    // The stand-ins' classes, on first use (no static-initialisation order to depend on).
    static const bool builtins = []
    {
        for (const PLATFORM_COM_CLASS_TABLE* table : g_BuiltinClasses)
            state.Classes.push_back(COM_CLASS{*table->Clsid, table->Factory, table->Factory});
        return true;
    }();
    (void)builtins;
    return state;
}

// The calling thread's start-ups; valid while Generation matches the state's.
struct THREAD_COM
{
    int Generation = 0;
    int Count = 0;
    DWORD Model = 0;
};
thread_local THREAD_COM t_Com;

// Generation starts at 1 and a thread's record at 0, so the first call on a thread, like the first
// after a reset, installs a zero count. That is how a reset voids counts held in other threads'
// storage.
THREAD_COM& ThreadCom()
{
    int generation = Com().Generation.load();
    if (t_Com.Generation != generation)
        t_Com = THREAD_COM{generation, 0, 0};
    return t_Com;
}

// A string of oleaut32: its byte length sits in the four bytes before the text; the block is
// aligned so the text is too.
constexpr size_t STRING_HEADER = 8;
} // namespace

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model)
{
    // Only bits 1 to 3 are accepted, and only the apartment bit is kept for comparison, so models
    // 2 and 6 count as the same.
    if (reserved != nullptr || (model & ~0xEu) != 0)
        return E_INVALIDARG;
    if (PlatformTestShouldFail("CoInitializeEx"))
        return E_FAIL;
    DWORD apartment = model & COINIT_APARTMENTTHREADED;
    THREAD_COM& thread = ThreadCom();
    // A refused change of model leaves the count alone, so it must not be paired with
    // CoUninitialize.
    if (thread.Count > 0 && thread.Model != apartment)
        return RPC_E_CHANGED_MODE;
    thread.Model = apartment;
    thread.Count++;
    Com().InitCount++;
    return thread.Count == 1 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize()
{
    THREAD_COM& thread = ThreadCom();
    // Also met when a reset came between start-up and this call; returning keeps the total from
    // being lowered for a voided start-up.
    if (thread.Count == 0)
        return;
    thread.Count--;
    Com().InitCount--;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (ThreadCom().Count == 0)
        return CO_E_NOTINITIALIZED;
    if (PlatformTestShouldFail("CoCreateInstance"))
        return E_FAIL;
    PLATFORM_COM_FACTORY factory = nullptr;
    {
        COM_STATE& state = Com();
        // The lock covers the lookup only. The factory runs after its release, so it may create or
        // register classes itself without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(state.Lock);
        for (const COM_CLASS& entry : state.Classes)
            if (entry.Clsid == clsid)
                factory = entry.Factory;
    }
    if (factory == nullptr)
        return REGDB_E_CLASSNOTREG;
    HRESULT result = factory(outer, iid, object);
    if (FAILED(result))
        *object = nullptr;
    return result;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size)
{
    // malloc(0) may return null, which a caller would take for a failure.
    return std::malloc(size ? size : 1);
}

void WINAPI CoTaskMemFree(LPVOID pointer)
{
    std::free(pointer);
}

void WINAPI CoFreeUnusedLibraries() {}

WCHAR* WINAPI SysAllocStringLen(const WCHAR* text, UINT length)
{
    if (length > 0x3FFFFFF0u)
        return nullptr;
    size_t bytes = size_t(length) * sizeof(WCHAR);
    // For 3 two-byte units this is 8 + 6 + 2 = 16 bytes: the length 6 at offset 4, the text at 8,
    // the terminator at 14.
    char* block = static_cast<char*>(std::malloc(STRING_HEADER + bytes + sizeof(WCHAR)));
    if (block == nullptr)
        return nullptr;
    uint32_t stored = static_cast<uint32_t>(bytes);
    std::memcpy(block + STRING_HEADER - sizeof(stored), &stored, sizeof(stored));
    WCHAR* string = reinterpret_cast<WCHAR*>(block + STRING_HEADER);
    if (text)
        std::memcpy(string, text, bytes);
    else
        std::memset(string, 0, bytes);
    string[length] = 0;
    return string;
}

WCHAR* WINAPI SysAllocString(const WCHAR* text)
{
    if (text == nullptr)
        return nullptr;
    UINT length = 0;
    while (text[length])
        length++;
    return SysAllocStringLen(text, length);
}

UINT WINAPI SysStringLen(const WCHAR* text)
{
    if (text == nullptr)
        return 0;
    // Reads the prefix instead of scanning, so embedded nulls count and the text must come from
    // SysAllocStringLen or SysAllocString.
    uint32_t stored;
    std::memcpy(&stored, reinterpret_cast<const char*>(text) - sizeof(stored), sizeof(stored));
    return stored / sizeof(WCHAR);
}

void WINAPI SysFreeString(WCHAR* text)
{
    if (text)
        std::free(reinterpret_cast<char*>(text) - STRING_HEADER);
}

namespace
{
void RegisterClass(REFCLSID clsid, PLATFORM_COM_FACTORY factory, bool builtin)
{
    COM_STATE& state = Com();
    std::lock_guard<std::mutex> lock(state.Lock);
    COM_CLASS* entry = nullptr;
    for (COM_CLASS& existing : state.Classes)
        if (existing.Clsid == clsid)
            entry = &existing;
    if (entry == nullptr)
        entry = &state.Classes.emplace_back(COM_CLASS{clsid, nullptr, nullptr});
    entry->Factory = factory;
    // A run-time registration leaves Builtin as it was: a replaced built-in class gets its own
    // factory back at the reset, while a new class has null here and is dropped.
    if (builtin)
        entry->Builtin = factory;
}
} // namespace

void PlatformRegisterComClass(REFCLSID clsid, PLATFORM_COM_FACTORY factory)
{
    RegisterClass(clsid, factory, false);
}

void PlatformRegisterBuiltinComClass(REFCLSID clsid, PLATFORM_COM_FACTORY factory)
{
    RegisterClass(clsid, factory, true);
}

void PlatformComReset()
{
    COM_STATE& state = Com();
    std::lock_guard<std::mutex> lock(state.Lock);
    std::vector<COM_CLASS> kept;
    for (const COM_CLASS& entry : state.Classes)
        if (entry.Builtin)
            kept.push_back(COM_CLASS{entry.Clsid, entry.Builtin, entry.Builtin});
    state.Classes.swap(kept);
    state.InitCount = 0;
    state.Generation++;
}

int PlatformComInitCount()
{
    return Com().InitCount.load();
}

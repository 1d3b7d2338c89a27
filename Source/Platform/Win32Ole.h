// Win32Ole.h - COM start-up and object creation (ole32), reached through the library's platform
// function table. CoCreateInstance looks classes up in a registry that stand-ins and tests fill.
#pragma once

#include "Win32Types.h"

#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_MULTITHREADED 0x0u
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_ALL 0x17u

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual ~IUnknown() = default;
};

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model);
void WINAPI CoUninitialize();
// Releases a COM reference the caller holds, if any, and forgets it.
template <typename INTERFACE> void ComRelease(INTERFACE*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);
LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
void WINAPI CoTaskMemFree(LPVOID pointer);
void WINAPI CoFreeUnusedLibraries();
void WINAPI SysFreeString(WCHAR* text);
// Strings that SysFreeString frees (stand-ins that hand strings to the library make them here).
WCHAR* WINAPI SysAllocString(const WCHAR* text);
WCHAR* WINAPI SysAllocStringLen(const WCHAR* text, UINT length);
UINT WINAPI SysStringLen(const WCHAR* text);

// The class registry. A factory creates the object for the interface asked for.
typedef HRESULT (*PLATFORM_COM_FACTORY)(IUnknown* outer, REFIID iid, void** object);
void PlatformRegisterComClass(REFCLSID clsid, PLATFORM_COM_FACTORY factory); // null factory removes
// A class that is part of the platform (a stand-in's): the reset keeps it.
void PlatformRegisterBuiltinComClass(REFCLSID clsid, PLATFORM_COM_FACTORY factory);
// Removes the classes registered by tests, restores the built-in ones and forgets every thread's
// COM start-ups.
void PlatformComReset();
int PlatformComInitCount(); // CoInitializeEx successes not yet matched by CoUninitialize

// VuASyncCom.cpp - COM object creation that always happens on the main thread, so objects made
// during a background load live in the main thread's apartment (the loading threads never
// start COM).

#include "VuASyncLoad.h"
#include "VuPlatformFunctions.h"
#include "Win32Ole.h"

namespace
{
// The arguments travel by value: the identifiers may live in the loading thread's frame, which
// stays put while it waits, but copies keep the request self-contained.
struct COM_CREATE_REQUEST
{
    MAIN_THREAD_REQUEST Base;
    CLSID Clsid;
    IID Iid;
    IUnknown* Outer;
    DWORD Context;
    void** Result;
    HRESULT Created;
};

int CreateOnMainThread(MAIN_THREAD_REQUEST* base)
{
    auto* request = reinterpret_cast<COM_CREATE_REQUEST*>(base);
    request->Created = CreateComInstance(request->Clsid, request->Outer, request->Context, request->Iid,
                                         request->Result, nullptr);
    return static_cast<int>(request->Created);
}
} // namespace

HRESULT CreateComInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** result,
                          ASYNC_REQUEST* asyncContext)
{
    if (result == nullptr)
        return E_POINTER;
    if (asyncContext == nullptr || AsyncIsMainThread())
    {
        if (g_PlatformFunctions.CoCreateInstance == nullptr)
        {
            *result = nullptr;
            return E_NOTIMPL;
        }
        return g_PlatformFunctions.CoCreateInstance(clsid, outer, context, iid, result);
    }

    COM_CREATE_REQUEST request = {};
    request.Base.Callback = CreateOnMainThread;
    request.Clsid = clsid;
    request.Iid = iid;
    request.Outer = outer;
    request.Context = context;
    request.Result = result;
    request.Created = E_FAIL; // stays when the hand-off itself fails
    *result = nullptr;
    AsyncCallOnMainThread(&request.Base);
    return request.Created;
}

// VuGraphicsProbeWin.cpp - whether the platform can make a Direct3D device: the modules are
// loaded by name, the creation entry point called, and what it made released again.

#include "VuGraphics.h"
#include "VuLog.h"

namespace
{
// Creation entry points as the platform modules export them.
typedef HRESULT(WINAPI* D3D11_CREATE_DEVICE)(void* adapter, int driverType, HMODULE software, UINT flags,
                                             const void* featureLevels, UINT levelCount, UINT sdkVersion,
                                             void** device, void* featureLevel, void** context);
typedef void*(WINAPI* DIRECT3D_CREATE9)(UINT sdkVersion);

struct IUNKNOWN_VTABLE
{
    HRESULT(WINAPI* QueryInterface)(void* self, const void* iid, void** out);
    ULONG(WINAPI* AddRef)(void* self);
    ULONG(WINAPI* Release)(void* self);
};

void ReleaseComObject(void* object)
{
    if (object != nullptr)
        (*static_cast<IUNKNOWN_VTABLE**>(object))->Release(object);
}
} // namespace

// Whether the platform can make the device; a device that was made is released again, since no
// Direct3D drawing code is built into this library.
int GraphicsWinTryDirect3D11()
{
    HMODULE module = LoadLibraryW(u"d3d11.dll");
    if (module == nullptr)
        return -1;
    auto create = reinterpret_cast<D3D11_CREATE_DEVICE>(GetProcAddress(module, "D3D11CreateDevice"));
    int result = -1;
    if (create != nullptr)
    {
        void* device = nullptr;
        void* context = nullptr;
        const HRESULT hr = create(nullptr, 1, nullptr, 0, nullptr, 0, 7, &device, nullptr, &context);
        if (SUCCEEDED(hr))
        {
            ReleaseComObject(context);
            ReleaseComObject(device);
            LogWrite(u"Direct3D11 の描画処理が組み込まれていません\n");
        }
        else
            LogWriteFormat(u"Direct3D11 デバイスの作成に失敗しました 戻り値 0x%08x\n",
                           static_cast<unsigned>(hr));
    }
    FreeLibrary(module);
    return result;
}

int GraphicsWinTryDirect3D9()
{
    HMODULE module = LoadLibraryW(u"d3d9.dll");
    if (module == nullptr)
        return -1;
    auto create = reinterpret_cast<DIRECT3D_CREATE9>(GetProcAddress(module, "Direct3DCreate9"));
    if (create != nullptr)
    {
        void* object = create(32);
        if (object != nullptr)
        {
            ReleaseComObject(object);
            LogWrite(u"Direct3D9 の描画処理が組み込まれていません\n");
        }
        else
            LogWrite(u"Direct3D9 オブジェクトの作成に失敗しました\n");
    }
    FreeLibrary(module);
    return -1;
}

// VuPlatformFunctions.h - the platform libraries and entry points fetched by name at start-up.
// A null entry point means the function is not available on this system: every user tests it.
#pragma once

#include "Win32.h"

struct PLATFORM_FUNCTIONS
{
    // ws2_32.dll (typed by the network code)
    HMODULE Ws2_32;
    FARPROC WSAGetLastError, WSAStartup, WSACleanup, WSAAsyncSelect, getaddrinfo, gethostbyaddr,
        gethostbyname, gethostname, ntohs, htons, connect, socket, send, sendto, recvfrom, accept,
        closesocket, shutdown, listen, bind, inet_addr, recv, setsockopt;

    // Imm32.dll (typed by the text-input code)
    HMODULE Imm32;
    FARPROC ImmGetContext, ImmReleaseContext, ImmGetOpenStatus, ImmGetConversionStatus, ImmNotifyIME,
        ImmSetOpenStatus, ImmGetCandidateListW, ImmGetCandidateListCountW, ImmGetCompositionStringW,
        ImmSetCompositionStringW;

    // winmm.dll
    HMODULE Winmm;
    FARPROC timeSetEvent, timeKillEvent;
    MMRESULT(WINAPI* timeBeginPeriod)(UINT period);
    MMRESULT(WINAPI* timeEndPeriod)(UINT period);
    DWORD(WINAPI* timeGetTime)();
    MMRESULT(WINAPI* timeGetDevCaps)(LPTIMECAPS caps, UINT size);
    FARPROC joyGetPosEx, joyGetDevCapsW, mciSendCommandW;

    // kernel32.dll
    HMODULE Kernel32;
    HMODULE(WINAPI* GetModuleHandleW)(LPCWSTR name);
    BOOL(WINAPI* VerifyVersionInfoW)(LPOSVERSIONINFOEXW info, DWORD typeMask, ULONGLONG conditionMask);
    ULONGLONG(WINAPI* VerSetConditionMask)(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

    // ole32.dll
    HMODULE Ole32;
    HRESULT(WINAPI* CoCreateInstance)
    (REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);
    LPVOID(WINAPI* CoTaskMemAlloc)(SIZE_T size);
    void(WINAPI* CoTaskMemFree)(LPVOID pointer);
    HRESULT(WINAPI* CoInitializeEx)(LPVOID reserved, DWORD model);
    void(WINAPI* CoFreeUnusedLibraries)();
    void(WINAPI* CoUninitialize)();

    // oleaut32.dll
    HMODULE Oleaut32;
    void(WINAPI* SysFreeString)(WCHAR* text);

    // comctl32.dll
    HMODULE Comctl32;
    FARPROC InitCommonControls;

    // User32.dll (typed by the window code)
    HMODULE User32;
    FARPROC WINNLSEnableIME, UpdateLayeredWindow, CreateWindowExW, EnumDisplayDevicesW,
        ShutdownBlockReasonCreate, ShutdownBlockReasonDestroy, SetTimer, CloseTouchInputHandle,
        GetTouchInputInfo, IsTouchWindow, RegisterTouchWindow, UnregisterTouchWindow;

    // gdi32.dll
    HMODULE Gdi32;
    FARPROC AddFontMemResourceEx, RemoveFontMemResourceEx, GetFontUnicodeRanges;

    // ntdll.dll
    HMODULE Ntdll;
    LONG(WINAPI* RtlGetVersion)(RTL_OSVERSIONINFOW* info);

    // Mfplat.dll, Mfreadwrite.dll, Propsys.dll (typed by the movie and sound code)
    HMODULE Mfplat;
    FARPROC MFStartup, MFShutdown, MFCreateMediaType, MFCreateWaveFormatExFromMFMediaType, MFCreateAttributes,
        MFCreateAsyncResult, MFInvokeCallback;
    HMODULE Mfreadwrite;
    FARPROC MFCreateSourceReaderFromURL, MFCreateSourceReaderFromByteStream;
    HMODULE Propsys;
    FARPROC PropVariantToInt64;

    // dwmapi.dll
    HMODULE Dwmapi;
    FARPROC DwmEnableComposition, DwmGetWindowAttribute;
};

extern PLATFORM_FUNCTIONS g_PlatformFunctions;

int LoadPlatformFunctions();
int UnloadPlatformFunctions();

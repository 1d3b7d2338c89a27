// Win32TextServices.h - the parts of the text services framework the library uses: the thread
// manager (CLSID_TF_ThreadMgr, created through CoCreateInstance), its event source, its manager
// of UI elements, and candidate-list elements. Our own declarations: every interface derives
// from our IUnknown, and an object that implements several answers QueryInterface for each.
//
// The platform layer registers no class for CLSID_TF_ThreadMgr: text services are absent unless
// a test registers a double (PlatformRegisterComClass).
#pragma once

#include "Win32Ole.h"

typedef WCHAR* BSTR; // made by SysAllocString, freed by SysFreeString
typedef DWORD TfClientId;

#define TF_TMAE_NOACTIVATETIP 0x0001u
#define TF_TMAE_SECUREMODE 0x0002u
#define TF_TMAE_UIELEMENTENABLEDONLY 0x0004u
#define TF_INVALID_COOKIE 0xFFFFFFFFu
#define TF_INVALID_UIELEMENTID 0xFFFFFFFFu
#define TF_CLUIE_DOCUMENTMGR 0x0001u
#define TF_CLUIE_COUNT 0x0002u
#define TF_CLUIE_SELECTION 0x0004u
#define TF_CLUIE_STRING 0x0008u
#define TF_CLUIE_PAGEINDEX 0x0010u
#define TF_CLUIE_CURRENTPAGE 0x0020u

inline constexpr CLSID CLSID_TF_ThreadMgr = {
    0x529A9E6B, 0x6587, 0x4F23, {0xAB, 0x9E, 0x9C, 0x7D, 0x68, 0x3E, 0x3C, 0x50}};
inline constexpr IID IID_ITfThreadMgr = {
    0xAA80E801, 0x2021, 0x11D2, {0x93, 0xE0, 0x00, 0x60, 0xB0, 0x67, 0xB8, 0x6E}};
inline constexpr IID IID_ITfThreadMgrEx = {
    0x3E90ADE3, 0x7594, 0x4CB0, {0xBB, 0x58, 0x69, 0x62, 0x8F, 0x5F, 0x45, 0x8C}};
inline constexpr IID IID_ITfSource = {
    0x4EA48A35, 0x60AE, 0x446F, {0x8F, 0xD6, 0xE6, 0xA8, 0xD8, 0x24, 0x59, 0xF7}};
inline constexpr IID IID_ITfUIElementMgr = {
    0xEA1EA135, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfUIElementSink = {
    0xEA1EA136, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfUIElement = {
    0xEA1EA137, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfCandidateListUIElement = {
    0xEA1EA138, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};

struct ITfThreadMgr : IUnknown
{
    virtual HRESULT Activate(TfClientId* clientId) = 0;
    virtual HRESULT Deactivate() = 0;
};

struct ITfThreadMgrEx : ITfThreadMgr
{
    virtual HRESULT ActivateEx(TfClientId* clientId, DWORD flags) = 0;
    virtual HRESULT GetActiveFlags(DWORD* flags) = 0;
};

// Sinks are advised for the interface they implement; the cookie names the advice.
struct ITfSource : IUnknown
{
    virtual HRESULT AdviseSink(REFIID iid, IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT UnadviseSink(DWORD cookie) = 0;
};

struct ITfUIElement : IUnknown
{
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT Show(BOOL show) = 0;
    virtual HRESULT IsShown(BOOL* shown) = 0;
};

struct ITfCandidateListUIElement : ITfUIElement
{
    virtual HRESULT GetUpdatedFlags(DWORD* flags) = 0;
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT GetSelection(UINT* index) = 0;
    virtual HRESULT GetString(UINT index, BSTR* text) = 0;
    virtual HRESULT GetPageIndex(UINT* pages, UINT size, UINT* pageCount) = 0;
    virtual HRESULT SetPageIndex(UINT* pages, UINT pageCount) = 0;
    virtual HRESULT GetCurrentPage(UINT* page) = 0;
};

struct ITfUIElementMgr : IUnknown
{
    virtual HRESULT BeginUIElement(ITfUIElement* element, BOOL* show, DWORD* id) = 0;
    virtual HRESULT UpdateUIElement(DWORD id) = 0;
    virtual HRESULT EndUIElement(DWORD id) = 0;
    // Not found: E_INVALIDARG and a null element.
    virtual HRESULT GetUIElement(DWORD id, ITfUIElement** element) = 0;
};

// What the application implements to hear of the framework's UI elements. BeginUIElement's
// `show` is in and out: setting it FALSE asks the framework not to show the element itself.
struct ITfUIElementSink : IUnknown
{
    virtual HRESULT BeginUIElement(DWORD id, BOOL* show) = 0;
    virtual HRESULT UpdateUIElement(DWORD id) = 0;
    virtual HRESULT EndUIElement(DWORD id) = 0;
};

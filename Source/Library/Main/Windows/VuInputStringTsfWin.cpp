// VuInputStringTsfWin.cpp - text services: the thread manager activated for UI elements only, and
// VU_UIElementSink, which hears of the framework's candidate lists, keeps the framework from
// showing them and copies their candidates into the block the input method's own lists use
// (the platform's candidate-list layout).
//
// The framework's counts and strings are untrusted: at most TEXT_CANDIDATE_COUNT_MAX candidates
// of at most TEXT_CANDIDATE_STRING_UNITS_MAX units are taken, each string is read once, and the
// block's size is added up in 64 bits and refused above TEXT_CANDIDATE_BLOCK_MAX.
#include "VuInputString.h"

#include "VuASyncLoad.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "Win32TextServices.h"
#include "VuPlatformFunctions.h"

#include <cstring>
#include <new>

// Listens to the Text Services Framework through a COM sink and turns its candidate lists into one
// flat memory block in g_TextInput. TextServicesStart activates a thread manager, registers the
// sink and stores both. Begin and update notifications then go through CandidateListOf, which
// looks the element up by id, and ReadCandidates, which replaces the whole block.
// OpenCandidateElements counts begun lists, and the block is dropped when the last one ends.
// TextServicesEnd unregisters the sink before it deactivates and releases the manager.
class VU_UIElementSink final : public ITfUIElementSink
{
public:
    // Memory comes from VU_ALLOC and the object is built in place, which is why Release pairs an
    // explicit destructor call with VU_FREE. The new object already carries one reference, owned
    // by the caller. Returns null when the allocation fails.
    static VU_UIElementSink* Create()
    {
        void* memory = VU_ALLOC(sizeof(VU_UIElementSink));
        return memory != nullptr ? new (memory) VU_UIElementSink : nullptr;
    }

    // Answers for IUnknown and ITfUIElementSink with the same pointer, adding a reference the
    // caller must release. The output is nulled before an unknown interface is refused, so the
    // caller never keeps a stale pointer.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_INVALIDARG;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_ITfUIElementSink))
            return E_NOINTERFACE;
        *object = static_cast<ITfUIElementSink*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override
    {
        // The count is kept in a local because the member no longer exists once the object has
        // been freed.
        const ULONG left = --References;
        if (left == 0)
        {
            this->~VU_UIElementSink();
            VU_FREE(this);
        }
        return left;
    }

    HRESULT BeginUIElement(DWORD id, BOOL* show) override;
    HRESULT UpdateUIElement(DWORD id) override;
    HRESULT EndUIElement(DWORD id) override;

private:
    VU_UIElementSink() = default;
    ~VU_UIElementSink() override = default;
    ULONG References = 1;
};

namespace
{
// The element of this id when it is a candidate list (a reference the caller releases), else
// null; `found` tells whether the framework knows the id at all.
ITfCandidateListUIElement* CandidateListOf(DWORD id, bool* found)
{
    *found = false;
    // The manager is stored only at the end of TextServicesStart, so a notification that comes
    // earlier is treated as an unknown id.
    ITfThreadMgrEx* manager = g_TextInput.TsfThreadManager;
    if (manager == nullptr)
        return nullptr;
    ITfUIElementMgr* elements = nullptr;
    if (FAILED(manager->QueryInterface(IID_ITfUIElementMgr, reinterpret_cast<void**>(&elements))) ||
        elements == nullptr)
        return nullptr;
    ITfUIElement* element = nullptr;
    const HRESULT got = elements->GetUIElement(id, &element);
    elements->Release();
    if (FAILED(got) || element == nullptr)
        return nullptr;
    *found = true;
    // Elements of other kinds fail this query. They return null with `found` already true, so
    // BeginUIElement can still hide them.
    ITfCandidateListUIElement* list = nullptr;
    if (FAILED(element->QueryInterface(IID_ITfCandidateListUIElement, reinterpret_cast<void**>(&list))))
        list = nullptr;
    // The list pointer holds a reference of its own, so the element's reference can go.
    element->Release();
    return list;
}

// The entry point is resolved at run time with the other platform functions, hence the test of the
// pointer as well as the string.
void FreeString(BSTR text)
{
    if (text != nullptr && g_PlatformFunctions.SysFreeString != nullptr)
        g_PlatformFunctions.SysFreeString(text);
}

// One fetched candidate. Text is owned here until FreeString and may be null; Units is measured
// once, so the size sum and the copy use the same length.
struct CANDIDATE_STRING
{
    BSTR Text;
    UINT Units;
};

void LogNoMemory(uint64_t size)
{
    // The size is capped at 0x7FFFFFFF because the format prints a 32-bit signed number.
    LogWriteFormat(u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                   static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

// Stores a block that has a header but no candidates. Just the size field is written; the other
// fields rely on the cleared memory of VU_CALLOC.
void StoreHeaderOnly()
{
    auto* block = static_cast<uint8_t*>(VU_CALLOC(TEXT_CANDIDATE_HEADER_BYTES));
    if (block == nullptr)
    {
        LogNoMemory(TEXT_CANDIDATE_HEADER_BYTES);
        return;
    }
    const DWORD size = TEXT_CANDIDATE_HEADER_BYTES;
    std::memcpy(block, &size, 4);
    g_TextInput.CandidateBlock = block;
    g_TextInput.CandidateBlockSize = TEXT_CANDIDATE_HEADER_BYTES;
}

// Works in two passes: the first fetches the strings and adds up the size, the second writes the
// header, one 4-byte offset per candidate and the terminated strings. For two candidates of 3 and
// 1 units the offsets take 8 bytes and the strings 8 and 4, so the size is the header plus 20 and
// the offsets are header plus 8 and header plus 16.
void ReadCandidates(ITfCandidateListUIElement* list)
{
    // The old block goes first, so an early return below cannot leave candidates of an earlier
    // list behind.
    TextInputDiscardCandidates();
    UINT selection = 0, count = 0;
    if (FAILED(list->GetSelection(&selection)) || FAILED(list->GetCount(&count)) || count == 0)
    {
        StoreHeaderOnly();
        return;
    }
    if (count > TEXT_CANDIDATE_COUNT_MAX)
        count = TEXT_CANDIDATE_COUNT_MAX;
    TaggedBuffer<CANDIDATE_STRING> strings(count, __FILE__, __LINE__);
    if (!strings)
    {
        LogNoMemory(uint64_t(count) * sizeof(CANDIDATE_STRING));
        return;
    }
    uint64_t size = TEXT_CANDIDATE_HEADER_BYTES + uint64_t(4) * count;
    for (UINT i = 0; i < count; i++)
    {
        CANDIDATE_STRING& s = strings.Get()[i];
        s.Text = nullptr;
        if (FAILED(list->GetString(i, &s.Text)))
        {
            // A string handed over despite the failure code is still freed. The candidate keeps
            // its slot with null text, so later candidates keep their indices.
            FreeString(s.Text);
            s.Text = nullptr;
        }
        s.Units = static_cast<UINT>(TextInputUnits(s.Text, TEXT_CANDIDATE_STRING_UNITS_MAX));
        // The added unit is the terminator. Widening before the sum keeps it in 64 bits.
        size += (uint64_t(s.Units) + 1) * sizeof(char16_t);
    }
    // A size above the limit takes the same path as a failed allocation: it is logged and no block
    // is stored, but the strings are still freed below.
    uint8_t* block = size <= TEXT_CANDIDATE_BLOCK_MAX ? static_cast<uint8_t*>(VU_ALLOC(size)) : nullptr;
    if (block == nullptr)
    {
        LogNoMemory(size);
    }
    else
    {
        // The fields follow the platform's CANDIDATELIST: total size, style, count, selection,
        // page start and page size.
        const DWORD header[6] = {static_cast<DWORD>(size), 0, count, selection, 0, 0};
        std::memcpy(block, header, sizeof(header));
        uint64_t at = TEXT_CANDIDATE_HEADER_BYTES + uint64_t(4) * count;
        for (UINT i = 0; i < count; i++)
        {
            const CANDIDATE_STRING& s = strings.Get()[i];
            // Offsets count from the start of the block, not from the end of the offset table.
            const DWORD offset = static_cast<DWORD>(at);
            std::memcpy(block + TEXT_CANDIDATE_HEADER_BYTES + 4 * uint64_t(i), &offset, 4);
            if (s.Units > 0)
                std::memcpy(block + at, s.Text, size_t(s.Units) * sizeof(char16_t));
            at += size_t(s.Units) * sizeof(char16_t);
            // The terminator is written by hand because the copy takes just the measured units,
            // which may stop short of the end of the string.
            block[at] = block[at + 1] = 0;
            at += sizeof(char16_t);
        }
        g_TextInput.CandidateBlock = block;
        g_TextInput.CandidateBlockSize = static_cast<int>(size);
    }
    for (UINT i = 0; i < count; i++)
        FreeString(strings.Get()[i].Text);
}
} // namespace

// An unknown id is refused before `show` is touched. Any known element is hidden, but only
// candidate lists raise the open count and fill the block.
HRESULT VU_UIElementSink::BeginUIElement(DWORD id, BOOL* show)
{
    bool found;
    ITfCandidateListUIElement* list = CandidateListOf(id, &found);
    if (!found)
        return E_INVALIDARG;
    // The library shows the composition and its candidates itself.
    if (show != nullptr)
        *show = FALSE;
    if (list != nullptr)
    {
        g_TextInput.OpenCandidateElements++;
        ReadCandidates(list);
        list->Release();
    }
    return S_OK;
}

// Rebuilds the block from scratch and leaves the open count alone. An unknown id or another kind
// of element is ignored and still returns S_OK.
HRESULT VU_UIElementSink::UpdateUIElement(DWORD id)
{
    bool found;
    ITfCandidateListUIElement* list = CandidateListOf(id, &found);
    if (list != nullptr)
    {
        ReadCandidates(list);
        list->Release();
    }
    return S_OK;
}

HRESULT VU_UIElementSink::EndUIElement(DWORD id)
{
    bool found;
    ITfCandidateListUIElement* list = CandidateListOf(id, &found);
    if (list != nullptr)
    {
        // An end without its begin does not take the count below zero.
        if (g_TextInput.OpenCandidateElements > 0)
        {
            // With two lists open, the first end only lowers the count to 1 and keeps the block;
            // the second end discards it.
            if (g_TextInput.OpenCandidateElements == 1)
                TextInputDiscardCandidates();
            g_TextInput.OpenCandidateElements--;
        }
        list->Release();
    }
    return S_OK;
}

// Returns 0 on success and -1 on failure. g_TextInput is written only after every step has
// succeeded, so a failed start leaves its fields as they were.
int TextServicesStart()
{
    ITfThreadMgrEx* manager = nullptr;
    if (FAILED(CreateComInstance(CLSID_TF_ThreadMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ITfThreadMgrEx,
                                 reinterpret_cast<void**>(&manager), nullptr)) ||
        manager == nullptr)
        return -1;
    TfClientId client = 0;
    if (FAILED(manager->ActivateEx(&client, TF_TMAE_UIELEMENTENABLEDONLY)))
    {
        // Activation did not take effect, so the manager is released without Deactivate.
        manager->Release();
        return -1;
    }
    VU_UIElementSink* sink = VU_UIElementSink::Create();
    ITfSource* source = nullptr;
    DWORD cookie = TF_INVALID_COOKIE;
    bool advised = false;
    if (sink != nullptr &&
        SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void**>(&source))) &&
        source != nullptr)
    {
        advised = SUCCEEDED(
            source->AdviseSink(IID_ITfUIElementSink, static_cast<ITfUIElementSink*>(sink), &cookie));
        source->Release();
    }
    if (!advised)
    {
        // From here on a failure must also undo ActivateEx, and that has to happen while the
        // manager is still referenced.
        manager->Deactivate();
        manager->Release();
        if (sink != nullptr)
            sink->Release();
        return -1;
    }
    // The references held by the locals pass to g_TextInput; TextServicesEnd gives them back.
    g_TextInput.TsfThreadManager = manager;
    g_TextInput.ElementSink = sink;
    g_TextInput.ElementSinkCookie = cookie;
    return 0;
}

void TextServicesEnd()
{
    ITfThreadMgrEx* manager = g_TextInput.TsfThreadManager;
    if (manager != nullptr)
    {
        if (g_TextInput.ElementSink != nullptr)
        {
            ITfSource* source = nullptr;
            if (SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void**>(&source))) &&
                source != nullptr)
            {
                // The cookie from AdviseSink identifies the registration. Unadvising comes before
                // Deactivate, so no notification arrives while the rest is taken down.
                source->UnadviseSink(g_TextInput.ElementSinkCookie);
                source->Release();
            }
        }
        manager->Deactivate();
    }
    ComRelease(g_TextInput.TsfThreadManager);
    ComRelease(g_TextInput.ElementSink);
    g_TextInput.ElementSinkCookie = TF_INVALID_COOKIE;
    g_TextInput.OpenCandidateElements = 0;
}

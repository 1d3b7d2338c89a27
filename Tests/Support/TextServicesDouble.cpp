// TextServicesDouble.cpp - the text services double of TextServicesDouble.h.
#include "TextServicesDouble.h"

#include <algorithm>
#include <map>
#include <memory>

namespace
{
struct ELEMENT;

// One instance of this, reached through State(), is shared by the managers, the elements and the
// free functions at the end, so a test can script and read back objects it holds no pointer to.
struct DOUBLE_STATE
{
    TEXT_SERVICES_DOUBLE_STATE Record;
    std::map<DWORD, ELEMENT*> Elements; // each holds one reference of the double's
    // Goes on counting across a reset, so an id given out before TextServicesDoubleReset finds
    // nothing afterwards instead of some newer element.
    DWORD NextId = 100;
    // Carries the reference AdviseSink got from QueryInterface, which UnadviseSink gives back;
    // null while no sink is advised.
    ITfUIElementSink* Sink = nullptr;
};

DOUBLE_STATE& State()
{
    static DOUBLE_STATE state;
    return state;
}

// What every object of the double does alike: it answers for the interfaces Interface finds,
// and frees itself at its last release.
template <typename... INTERFACES> struct DOUBLE_OBJECT : INTERFACES...
{
    // Interface has to return a pointer already cast to the interface asked for, because it goes
    // out as a bare void*. An unknown iid leaves the caller with null and no reference.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_INVALIDARG;
        *object = Interface(iid);
        if (*object == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // This one override stands for the AddRef of each base interface, so references taken through
    // different interfaces of an object land in one count.
    ULONG AddRef() override { return ++References; }
    ULONG Release() override
    {
        // Copied to a local because References is gone once the object has deleted itself.
        ULONG left = --References;
        if (left == 0)
            delete this;
        return left;
    }

    // The interface `iid` names as this object, or null when the object does not have it.
    virtual void* Interface(REFIID iid) = 0;

    // The creator owns this first reference: Add passes it on to the element map,
    // CreateThreadManager gives it back after its query.
    ULONG References = 1;
};

// A UI element: a candidate list when List is set.
struct ELEMENT final : DOUBLE_OBJECT<ITfCandidateListUIElement>
{
    explicit ELEMENT(bool candidates) : IsList(candidates) { State().Record.LiveObjects++; }
    ~ELEMENT() override { State().Record.LiveObjects--; }

    // A plain element is the same class but denies the candidate list interface, and that refusal
    // is how a caller tells the two kinds apart.
    void* Interface(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_ITfUIElement)
            return static_cast<ITfUIElement*>(this);
        if (IsList && iid == IID_ITfCandidateListUIElement)
            return static_cast<ITfCandidateListUIElement*>(this);
        return nullptr;
    }

    HRESULT GetDescription(BSTR* description) override
    {
        *description = SysAllocString(u"candidates");
        return S_OK;
    }
    HRESULT GetGUID(GUID* guid) override
    {
        *guid = GUID{};
        return S_OK;
    }
    HRESULT Show(BOOL show) override
    {
        Shown = show;
        return S_OK;
    }
    HRESULT IsShown(BOOL* shown) override
    {
        *shown = Shown;
        return S_OK;
    }

    // Names the same three changes at each call, whatever the test really changed, so a caller
    // that goes by the flags reads count, selection and strings again.
    HRESULT GetUpdatedFlags(DWORD* flags) override
    {
        *flags = TF_CLUIE_COUNT | TF_CLUIE_SELECTION | TF_CLUIE_STRING;
        return S_OK;
    }
    // With three strings the answer is 3, but with CountSet and Count 1000 it is 1000, a list that
    // claims more than it has. A scripted failure leaves *count untouched.
    HRESULT GetCount(UINT* count) override
    {
        if (List.FailCount)
            return E_FAIL;
        *count = List.CountSet ? List.Count : static_cast<UINT>(List.Strings.size());
        return S_OK;
    }
    HRESULT GetSelection(UINT* index) override
    {
        if (List.FailSelection)
            return E_FAIL;
        *index = List.Selection;
        return S_OK;
    }
    HRESULT GetString(UINT index, BSTR* text) override
    {
        if (text == nullptr)
            return E_INVALIDARG;
        *text = nullptr;
        // Grows the counters to reach this index: a first read of index 5 makes six of them, the
        // last then set to 1. Indexes from 1048576 up are not counted, so a wild index cannot
        // force a huge allocation.
        if (List.StringReads.size() <= index && index < 1u << 20)
            List.StringReads.resize(index + 1, 0);
        if (index < List.StringReads.size())
            List.StringReads[index]++;
        // Checked after the counting, so reads that are scripted to fail still show in
        // StringReads.
        if (std::find(List.FailStrings.begin(), List.FailStrings.end(), index) != List.FailStrings.end())
            return E_FAIL;
        // Past the strings there are (for a list that claims more than it has) short ones.
        *text = SysAllocString(index < List.Strings.size() ? List.Strings[index].c_str() : u"?");
        return S_OK;
    }
    HRESULT GetPageIndex(UINT*, UINT, UINT* pageCount) override
    {
        *pageCount = 1;
        return S_OK;
    }
    HRESULT SetPageIndex(UINT*, UINT) override { return E_NOTIMPL; }
    HRESULT GetCurrentPage(UINT* page) override
    {
        *page = 0;
        return S_OK;
    }

    bool IsList;
    // Tests change this through the pointer TextServicesDoubleAddList hands out. It lies inside
    // the heap object, so adding more elements does not move it.
    TEXT_SERVICES_DOUBLE_LIST List;
    BOOL Shown = TRUE;
};

struct THREAD_MANAGER final : DOUBLE_OBJECT<ITfThreadMgrEx, ITfSource, ITfUIElementMgr>
{
    THREAD_MANAGER()
    {
        State().Record.Managers++;
        State().Record.LiveObjects++;
    }
    ~THREAD_MANAGER() override
    {
        State().Record.LiveObjects--;
        // Shows a test whether the manager was let go before COM was shut down; the record keeps
        // -1 until a manager has been freed.
        State().Record.ComStartsAtManagerFree = PlatformComInitCount();
    }

    // The three interfaces are separate bases at different addresses, so each needs its own cast.
    // IUnknown is answered through ITfThreadMgrEx each time, which keeps the object's COM identity
    // the same whichever interface is asked.
    void* Interface(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_ITfThreadMgr || iid == IID_ITfThreadMgrEx)
            return static_cast<ITfThreadMgrEx*>(this);
        if (iid == IID_ITfSource)
            return static_cast<ITfSource*>(this);
        if (iid == IID_ITfUIElementMgr)
            return static_cast<ITfUIElementMgr*>(this);
        return nullptr;
    }

    HRESULT Activate(TfClientId* client) override { return ActivateEx(client, 0); }
    HRESULT Deactivate() override
    {
        State().Record.Deactivations++;
        return S_OK;
    }
    HRESULT ActivateEx(TfClientId* client, DWORD flags) override
    {
        // A scripted failure comes before the counters, so Activations holds successful calls only
        // and GetActiveFlags keeps the flags of the last one.
        if (State().Record.FailActivate)
            return E_FAIL;
        State().Record.Activations++;
        State().Record.ActivateFlags = flags;
        *client = 7;
        return S_OK;
    }
    HRESULT GetActiveFlags(DWORD* flags) override
    {
        *flags = State().Record.ActivateFlags;
        return S_OK;
    }

    HRESULT AdviseSink(REFIID iid, IUnknown* sink, DWORD* cookie) override
    {
        TEXT_SERVICES_DOUBLE_STATE& record = State().Record;
        if (record.FailAdvise || sink == nullptr || cookie == nullptr)
            return E_FAIL;
        // One sink at a time: a second advise is refused until UnadviseSink has cleared the first.
        if (!(iid == IID_ITfUIElementSink) || State().Sink != nullptr)
            return E_INVALIDARG;
        // The framework keeps the sink through its own interface, with a reference of its own.
        ITfUIElementSink* elementSink = nullptr;
        if (FAILED(sink->QueryInterface(IID_ITfUIElementSink, reinterpret_cast<void**>(&elementSink))))
            return E_INVALIDARG;
        State().Sink = elementSink;
        record.Advised++;
        record.AdvisedForElementSink = true;
        record.Cookie = *cookie = 0x5151;
        return S_OK;
    }
    HRESULT UnadviseSink(DWORD cookie) override
    {
        TEXT_SERVICES_DOUBLE_STATE& record = State().Record;
        // Recorded before the check, so a wrong cookie is still visible to the test.
        record.UnadvisedCookie = cookie;
        if (cookie != record.Cookie || State().Sink == nullptr)
            return E_INVALIDARG;
        record.Unadvised++;
        ITfUIElementSink* sink = State().Sink;
        // Cleared before the last Release, so the double no longer offers a sink that may free
        // itself there.
        State().Sink = nullptr;
        sink->AddRef();
        // Release returns the count that is left, and one of that is the double's own. If the
        // library holds one reference, AddRef makes 3, Release returns 2, and 1 is recorded.
        record.SinkReferencesAtUnadvise = static_cast<int>(sink->Release()) - 1;
        sink->Release();
        return S_OK;
    }

    HRESULT BeginUIElement(ITfUIElement*, BOOL*, DWORD*) override { return E_NOTIMPL; }
    HRESULT UpdateUIElement(DWORD) override { return E_NOTIMPL; }
    HRESULT EndUIElement(DWORD) override { return E_NOTIMPL; }
    HRESULT GetUIElement(DWORD id, ITfUIElement** element) override
    {
        if (element == nullptr)
            return E_INVALIDARG;
        *element = nullptr;
        auto found = State().Elements.find(id);
        if (found == State().Elements.end())
            return E_INVALIDARG;
        // This reference belongs to the caller; the map keeps its own.
        found->second->AddRef();
        *element = static_cast<ITfUIElement*>(found->second);
        return S_OK;
    }
};

HRESULT CreateThreadManager(IUnknown* outer, REFIID iid, void** object)
{
    if (outer != nullptr)
        return E_NOINTERFACE;
    auto* manager = new THREAD_MANAGER;
    HRESULT result = manager->QueryInterface(iid, object);
    // Drops the creator's reference. After a successful query the caller's is the only one left;
    // after a failed one this frees the manager.
    manager->Release();
    return result;
}

// Takes over the reference the element was created with, so there is no AddRef here.
DWORD Add(ELEMENT* element)
{
    DWORD id = State().NextId++;
    State().Elements[id] = element;
    return id;
}
} // namespace

void TextServicesDoubleInstall()
{
    PlatformRegisterComClass(CLSID_TF_ThreadMgr, CreateThreadManager);
}

void TextServicesDoubleReset()
{
    DOUBLE_STATE& state = State();
    for (auto& entry : state.Elements)
        entry.second->Release();
    state.Elements.clear();
    // Read after the releases, whose destructors have already lowered the count. With two
    // elements, one still held by the library, it is 1 here and must survive the new record, or
    // that element's later destructor would take it to -1.
    const int live = state.Record.LiveObjects;
    state.Record = TEXT_SERVICES_DOUBLE_STATE{};
    state.Record.LiveObjects = live;
    state.Sink = nullptr;
}

TEXT_SERVICES_DOUBLE_STATE& TextServicesDouble()
{
    return State().Record;
}

ITfUIElementSink* TextServicesDoubleSink()
{
    return State().Sink;
}

DWORD TextServicesDoubleAddList(const std::vector<std::u16string>& strings, UINT selection,
                                TEXT_SERVICES_DOUBLE_LIST** list)
{
    auto* element = new ELEMENT(true);
    element->List.Strings = strings;
    element->List.Selection = selection;
    if (list != nullptr)
        *list = &element->List;
    return Add(element);
}

DWORD TextServicesDoubleAddPlainElement()
{
    return Add(new ELEMENT(false));
}

// PlatformEvents.cpp - manual- and auto-reset events. Named events are shared within the process:
// a second CreateEventW of the same name opens the first and reports ERROR_ALREADY_EXISTS.

#include "PlatformErrors.h"
#include "PlatformHandles.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <string>
#include <unordered_map>

namespace
{
struct PLATFORM_EVENT final : PLATFORM_OBJECT
{
    PLATFORM_EVENT(bool manualReset, bool signalled, std::u16string name)
        : PLATFORM_OBJECT(PLATFORM_HANDLE_EVENT), ManualReset(manualReset), Signalled(signalled),
          Name(std::move(name))
    {
    }
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return Signalled; }
    void Consume() override
    {
        if (!ManualReset)
            Signalled = false;
    }
    void OnLastHandleClosed() override;

    const bool ManualReset;
    bool Signalled; // guarded by the wait lock
    const std::u16string Name;
};

// Names of live events; the table holds no reference: an event leaves it with its last handle.
struct NAMED_EVENTS
{
    std::mutex Lock;
    std::unordered_map<std::u16string, PLATFORM_EVENT*> Events;
};

NAMED_EVENTS& Named()
{
    static NAMED_EVENTS named;
    return named;
}

void PLATFORM_EVENT::OnLastHandleClosed()
{
    if (Name.empty())
        return;
    NAMED_EVENTS& named = Named();
    std::lock_guard<std::mutex> lock(named.Lock);
    // A CreateEventW of the same name may have opened a new handle meanwhile.
    auto found = named.Events.find(Name);
    if (found != named.Events.end() && found->second == this && Handles.load() == 0)
        named.Events.erase(found);
}

bool SetState(HANDLE handle, bool signalled)
{
    PlatformObjectRef<PLATFORM_OBJECT> object(handle, PLATFORM_HANDLE_EVENT);
    if (!object)
        return false;
    PLATFORM_EVENT* event = static_cast<PLATFORM_EVENT*>(object.Get());
    std::lock_guard<std::mutex> lock(PlatformWaitLock());
    event->Signalled = signalled;
    if (signalled)
        PlatformObjectSignalled(event);
    return true;
}
} // namespace

HANDLE WINAPI CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (PlatformTestShouldFail("CreateEventW"))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (name == nullptr || name[0] == 0)
    {
        HANDLE handle =
            PlatformHandleCreate(new PLATFORM_EVENT(manualReset != FALSE, initialState != FALSE, {}));
        if (handle)
            SetLastError(ERROR_SUCCESS);
        return handle;
    }
    NAMED_EVENTS& named = Named();
    std::lock_guard<std::mutex> lock(named.Lock);
    std::u16string key(name);
    auto found = named.Events.find(key);
    if (found != named.Events.end())
    {
        PlatformObjectAddRef(found->second);
        HANDLE handle = PlatformHandleCreate(found->second);
        if (handle)
            SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    PLATFORM_EVENT* event = new PLATFORM_EVENT(manualReset != FALSE, initialState != FALSE, key);
    HANDLE handle = PlatformHandleCreate(event);
    if (handle)
    {
        named.Events.emplace(std::move(key), event);
        SetLastError(ERROR_SUCCESS);
    }
    return handle;
}

BOOL WINAPI SetEvent(HANDLE event)
{
    return SetState(event, true) ? TRUE : FALSE;
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    return SetState(event, false) ? TRUE : FALSE;
}

// PlatformUserTimers.cpp - SetTimer / KillTimer and the clock they run on.
//
// A timer belongs to the thread that set it. Nothing fires on its own: when that thread reads
// its queue and no posted message is waiting, a due timer gives one WM_TIMER (taking it with
// PM_REMOVE starts the next period), as the platform's timers do. Several missed periods give
// one message. The clock is the monotonic clock, or the fake clock a test moves on.

#include "PlatformUserInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace
{
// Keeps all timers in state.Timers under the state lock, each with its due time as an absolute
// millisecond count of the current clock. SetTimer adds an entry or restarts one, UserNextTimerDue
// gives a thread's earliest due time, and UserTakeDueTimer turns a due entry into WM_TIMER with
// the procedure in lParam. UserTimerProcedureIsLive tells whether such a procedure still belongs
// to a set timer. KillTimer and UserKillWindowTimers take entries out again.
std::atomic<bool> g_FakeClock{false};
// Read only while g_FakeClock is on; switching clocks puts it back to 0.
std::atomic<uint64_t> g_FakeNow{0};

bool Matches(const PLATFORM_TIMER& timer, HWND window, UINT_PTR id)
{
    return timer.Window == window && timer.Id == id;
}

// The id goes into a 32-bit field, so only its low 32 bits are recorded. Callers have released the
// state lock by then.
void RecordTimer(int kind, HWND window, UINT_PTR id, UINT elapse, int result)
{
    if (!UserRecording())
        return;
    PLATFORM_RECORDED_CALL call{};
    call.Kind = kind;
    call.Window = window;
    call.Fields = static_cast<DWORD>(id);
    call.Bits = elapse;
    call.Result = result;
    UserRecord(call);
}
} // namespace

uint64_t PlatformUserClockMilliseconds()
{
    if (g_FakeClock.load())
        return g_FakeNow.load();
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so due times stay valid.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PlatformUserTestUseFakeClock(bool fake)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    // Both readings and the switch happen under the lock. SetTimer also reads the clock under it,
    // so no due time of the old clock can slip in unconverted.
    const uint64_t before = PlatformUserClockMilliseconds();
    g_FakeNow = 0;
    g_FakeClock = fake;
    const uint64_t after = PlatformUserClockMilliseconds();
    // Timers keep the time they had left.
    for (PLATFORM_TIMER& timer : state.Timers)
    {
        // A timer due at 5300 when the old clock reads 5000 has 300 left and becomes due at 300 on
        // a fake clock starting at 0. One already overdue has 0 left and is due at once.
        uint64_t left = timer.Due > before ? timer.Due - before : 0;
        timer.Due = after + left;
    }
}

void PlatformUserTestAdvanceClock(uint32_t milliseconds)
{
    g_FakeNow += milliseconds;
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    // A thread waiting on its queue would not notice the fake time moving, so each one is woken to
    // look at its timers again.
    for (auto& entry : state.Queues)
        entry.second->Wake.notify_all();
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    PLATFORM_USER_STATE& state = UserState();
    if (window != nullptr)
    {
        auto record = UserFindWindow(window);
        if (record == nullptr || record->ThreadId != GetCurrentThreadId())
        {
            // A timer with a window may only be set by the thread that owns the window, as that
            // thread's queue reads are what fire it.
            SetLastError(record == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
            RecordTimer(PLATFORM_CALL_SET_TIMER, window, id, elapse, 0);
            return 0;
        }
    }
    // A period of 0 is raised to USER_TIMER_MINIMUM and 0xFFFFFFFF is cut to 0x7FFFFFFF. A
    // successful call is recorded with the clamped value, a refused one with the value passed.
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFFu);
    UINT_PTR result;
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        const uint64_t due = PlatformUserClockMilliseconds() + elapse;
        PLATFORM_TIMER* existing = nullptr;
        if (window == nullptr && id != 0)
        {
            // A timer without a window is named by the id SetTimer gave it.
            for (PLATFORM_TIMER& timer : state.Timers)
                if (timer.Window == nullptr && timer.Id == id && timer.ThreadId == GetCurrentThreadId())
                    existing = &timer;
        }
        else if (window != nullptr)
        {
            for (PLATFORM_TIMER& timer : state.Timers)
                if (Matches(timer, window, id))
                    existing = &timer;
        }
        // Setting a timer again replaces its period and procedure and starts the wait afresh; it
        // does not add a second entry.
        if (existing != nullptr)
        {
            existing->Elapse = elapse;
            existing->Procedure = procedure;
            existing->Due = due;
            // 0 would mean failure, so a window timer with id 0 answers 1. It is still stored
            // under 0, and KillTimer and wParam use 0.
            result = window != nullptr ? (id != 0 ? id : 1) : existing->Id;
        }
        else
        {
            // Without a window, an id that matches no timer of this thread is ignored and a fresh
            // one is handed out; the caller must keep the returned id.
            UINT_PTR timerId = window != nullptr ? id : state.NextTimerId++;
            state.Timers.push_back(
                PLATFORM_TIMER{window, timerId, elapse, procedure, GetCurrentThreadId(), due});
            result = window != nullptr ? (id != 0 ? id : 1) : timerId;
        }
        UserQueueOf(GetCurrentThreadId()).Wake.notify_all();
    }
    RecordTimer(PLATFORM_CALL_SET_TIMER, window, id, elapse, static_cast<int>(result));
    return result;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    PLATFORM_USER_STATE& state = UserState();
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        auto& timers = state.Timers;
        for (size_t i = 0; i < timers.size(); i++)
        {
            // Timers without a window can only be killed by the thread that set them; those of a
            // window are found from any thread.
            if (Matches(timers[i], window, id) &&
                (window != nullptr || timers[i].ThreadId == GetCurrentThreadId()))
            {
                timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
                found = true;
                break;
            }
        }
        // A WM_TIMER of this timer still waiting in a queue is not delivered any more.
        for (auto& entry : state.Queues)
        {
            auto& posted = entry.second->Posted;
            // This runs over the queues of all threads, even when no timer was found above.
            posted.erase(std::remove_if(posted.begin(), posted.end(),
                                        [&](const MSG& m) {
                                            return m.message == WM_TIMER && m.hwnd == window &&
                                                   m.wParam == id;
                                        }),
                         posted.end());
        }
    }
    RecordTimer(PLATFORM_CALL_KILL_TIMER, window, id, 0, found ? 1 : 0);
    if (!found)
        SetLastError(ERROR_INVALID_PARAMETER);
    return found ? TRUE : FALSE;
}

bool UserTakeDueTimer(DWORD threadId, HWND filter, bool remove, MSG* message)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    const uint64_t now = PlatformUserClockMilliseconds();
    PLATFORM_TIMER* best = nullptr;
    for (PLATFORM_TIMER& timer : state.Timers)
    {
        if (timer.ThreadId != threadId || timer.Due > now)
            continue;
        // A window filter leaves out timers without a window; a null filter takes both kinds.
        if (filter != nullptr && timer.Window != filter)
            continue;
        // The longest overdue timer goes first, so a short period cannot starve the others. With
        // timers due at 100 and 105 and the clock at 110, the first is taken and moves behind 110,
        // and the next read gives the second.
        if (best == nullptr || timer.Due < best->Due)
            best = &timer;
    }
    if (best == nullptr)
        return false;
    *message =
        MSG{best->Window, WM_TIMER, best->Id, reinterpret_cast<LPARAM>(best->Procedure), GetTickCount(), {}};
    // The next period counts from now, which drops missed ones: period 10, due at 100 and read at
    // 135 gives 145, not 110. A look without removal leaves the timer due, so the next read finds
    // it again.
    if (remove)
        best->Due = now + best->Elapse;
    return true;
}

// All three must match, since the timer may have been killed or set again with another procedure
// after the message was made.
bool UserTimerProcedureIsLive(HWND window, UINT_PTR id, TIMERPROC procedure)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    for (const PLATFORM_TIMER& timer : state.Timers)
        if (timer.Window == window && timer.Id == id && timer.Procedure == procedure)
            return true;
    return false;
}

void UserKillWindowTimers(HWND window)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    auto& timers = state.Timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [window](const PLATFORM_TIMER& t) { return t.Window == window; }),
                 timers.end());
}

uint64_t UserNextTimerDue(DWORD threadId)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    // UINT64_MAX means the thread has no timer, so check for it before doing arithmetic on the
    // result. A due time already in the past is returned as it is.
    uint64_t next = UINT64_MAX;
    for (const PLATFORM_TIMER& timer : state.Timers)
        if (timer.ThreadId == threadId)
            next = std::min(next, timer.Due);
    return next;
}

void UserTimersReset()
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    // The list is emptied before the clock is switched, so no due time of the fake clock is left
    // to convert.
    state.Timers.clear();
    g_FakeClock = false;
    g_FakeNow = 0;
}

// PlatformUserMessages.cpp - the per-thread message queue: PeekMessageW, GetMessageW,
// WaitMessage, PostMessageW, PostThreadMessageW, PostQuitMessage, SendMessageW,
// DispatchMessageW and CallWindowProcW.
//
// A read of the queue first runs the messages other threads sent to this one, then (on the SDL
// thread) turns waiting SDL events into messages, then answers in the platform's order: posted
// messages, WM_QUIT, WM_PAINT for a window that needs painting, WM_TIMER for a due timer.

#include "PlatformUserInternal.h"

#include <algorithm>
#include <chrono>

namespace
{
// Longest single sleep of a waiting loop. SDL events reach the queue only when PeekMessageW pumps
// them, so a waiting thread has to come round again even if nobody wakes it.
constexpr int WAIT_SLICE_MS = 5;
// Window value that PostMessageW and SendMessageW take to mean every window without a parent.
HWND const BROADCAST = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF));

// A range of 0 to 0 means no filter. Any other pair is inclusive at both ends, so a low above the
// high matches nothing.
bool InRange(UINT message, UINT low, UINT high)
{
    if (low == 0 && high == 0)
        return true;
    return message >= low && message <= high;
}

// hwnd filter: null = every window of the thread and thread messages; -1 = thread messages only.
bool MatchesWindow(HWND messageWindow, HWND filter)
{
    if (filter == nullptr)
        return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return messageWindow == nullptr;
    return messageWindow == filter;
}

// Runs the messages sent to this thread one by one, oldest first, until none is left. The queue is
// looked at afresh each round, so messages that arrive while a procedure runs are handled in the
// same call.
void RunIncomingSends(DWORD thread)
{
    PLATFORM_USER_STATE& state = UserState();
    for (;;)
    {
        PLATFORM_SENT_MESSAGE* sent;
        {
            std::lock_guard<std::recursive_mutex> lock(state.Lock);
            PLATFORM_THREAD_QUEUE& queue = UserQueueOf(thread);
            if (queue.Incoming.empty())
                return;
            // Taken off the queue before it runs: the procedure may itself read the queue or send,
            // which comes back here and would otherwise run the same message again.
            sent = queue.Incoming.front();
            queue.Incoming.pop_front();
        }
        // Called without the lock, so the procedure may take its time or wait on another thread
        // while others still reach the queues.
        LRESULT result = UserCallProcedure(sent->Window, sent->Message, sent->WParam, sent->LParam);
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        // The result is stored before Done, both under the lock UserSend holds when it tests Done,
        // so a sender that sees Done also sees the result.
        sent->Result = result;
        sent->Done = true;
        // The sender's thread is not known here, so all queues are woken and each waiter checks
        // its own condition again.
        for (auto& entry : state.Queues)
            entry.second->Wake.notify_all();
    }
}

// Makes up a WM_PAINT instead of taking one from a queue. NeedsPaint is left set, so the same
// window is reported on each look until the flag is cleared elsewhere. A filter of -1 equals no
// window handle and so yields no paint.
bool TakePaint(DWORD thread, HWND filter, UINT low, UINT high, MSG* message)
{
    if (!InRange(WM_PAINT, low, high))
        return false;
    for (auto& window : UserAllWindows())
    {
        if (window->ThreadId != thread || !window->NeedsPaint || !window->Visible || window->Destroying)
            continue;
        if (filter != nullptr && window->Handle != filter)
            continue;
        *message = MSG{window->Handle, WM_PAINT, 0, 0, GetTickCount(), {}};
        return true;
    }
    return false;
}

// One look at the queue. Messages are copied out under the lock; nothing runs under it.
bool LookOnce(DWORD thread, MSG* message, HWND filter, UINT low, UINT high, UINT remove)
{
    PLATFORM_USER_STATE& state = UserState();
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        PLATFORM_THREAD_QUEUE& queue = UserQueueOf(thread);
        for (auto it = queue.Posted.begin(); it != queue.Posted.end(); ++it)
        {
            // Messages that do not match are stepped over and keep their place for a later read
            // with another filter.
            if (!MatchesWindow(it->hwnd, filter) || !InRange(it->message, low, high))
                continue;
            *message = *it;
            // The erase makes the iterator invalid, which is why the message was copied first and
            // the loop is left right after.
            if (remove & PM_REMOVE)
                queue.Posted.erase(it);
            queue.LastMessageTime = message->time;
            if (remove & PM_REMOVE)
                UserNoteMessageTaken(*message);
            return true;
        }
        // Reached only when no posted message matched. The window and range filters are not
        // applied to WM_QUIT, so a filtered read can return it too.
        if (queue.QuitPending)
        {
            *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.QuitCode), 0, GetTickCount(), {}};
            if (remove & PM_REMOVE)
                queue.QuitPending = false;
            return true;
        }
    }
    if (TakePaint(thread, filter, low, high, message))
        return true;
    if (InRange(WM_TIMER, low, high) && UserTakeDueTimer(thread, filter, (remove & PM_REMOVE) != 0, message))
        return true;
    return false;
}

// The point stays (0, 0) unless GetCursorPos fills it in.
void FillPoint(MSG* message)
{
    POINT point{};
    GetCursorPos(&point);
    message->pt = point;
}
} // namespace

// Finds the queue of a thread, making it on first use, so messages can be posted to a thread that
// has not read its queue yet. The caller holds the state lock. Queues are held by pointer, so a
// reference stays good when the map grows, even for a thread asleep on Wake.
PLATFORM_THREAD_QUEUE& UserQueueOf(DWORD threadId)
{
    PLATFORM_USER_STATE& state = UserState();
    auto& slot = state.Queues[threadId];
    if (!slot)
    {
        slot = std::make_unique<PLATFORM_THREAD_QUEUE>();
        slot->ThreadId = threadId;
        slot->QuitPending = false;
        slot->QuitCode = 0;
        slot->LastMessageTime = 0;
    }
    return *slot;
}

// Adds no message: a waiting loop looks again and goes back to sleep if it finds nothing.
void UserWakeThread(DWORD threadId)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    UserQueueOf(threadId).Wake.notify_all();
}

// Drops the window's posted messages from the queues of all threads and keeps the order of the
// rest. Messages sent from other threads and still in Incoming are not touched.
void UserForgetWindowMessages(HWND window)
{
    PLATFORM_USER_STATE& state = UserState();
    std::lock_guard<std::recursive_mutex> lock(state.Lock);
    for (auto& entry : state.Queues)
    {
        auto& posted = entry.second->Posted;
        posted.erase(
            std::remove_if(posted.begin(), posted.end(), [window](const MSG& m) { return m.hwnd == window; }),
            posted.end());
    }
}

// The message goes to the thread that owns the window, or to the calling thread when the window is
// null. Returns false only for an unknown window.
bool UserPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD thread = GetCurrentThreadId();
    if (window != nullptr)
    {
        auto record = UserFindWindow(window);
        if (record == nullptr)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        thread = record->ThreadId;
    }
    MSG entry{window, message, wParam, lParam, GetTickCount(), {}};
    FillPoint(&entry);
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    PLATFORM_THREAD_QUEUE& queue = UserQueueOf(thread);
    queue.Posted.push_back(entry);
    queue.Wake.notify_all();
    return true;
}

// Merges a move into the last queued message if that is a move for the same window, so a slow
// reader does not face a long backlog. Only the last entry is considered, which keeps moves in
// order with clicks: moves to (10, 10) and (12, 11) become one entry at (12, 11), but move, button
// down, move stay three.
void UserPostMouseMove(HWND window, WPARAM keys, LPARAM position)
{
    auto record = UserFindWindow(window);
    if (record == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    PLATFORM_THREAD_QUEUE& queue = UserQueueOf(record->ThreadId);
    if (!queue.Posted.empty() && queue.Posted.back().message == WM_MOUSEMOVE &&
        queue.Posted.back().hwnd == window)
    {
        queue.Posted.back().wParam = keys;
        queue.Posted.back().lParam = position;
        queue.Posted.back().time = GetTickCount();
        return;
    }
    MSG entry{window, WM_MOUSEMOVE, keys, position, GetTickCount(), {}};
    // The position is relative to the client area while pt is in screen coordinates. With the
    // client area at (100, 50), a position of (12, 11) gives (112, 61).
    RECT client = UserClientRectOnScreen(*record);
    entry.pt = POINT{client.left + GET_X_LPARAM(position), client.top + GET_Y_LPARAM(position)};
    queue.Posted.push_back(entry);
    queue.Wake.notify_all();
}

// Puts the message ahead of all others in the calling thread's own queue, so several such calls
// are read last one first. Nobody is woken, because only the calling thread reads this queue.
void UserPostFront(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG entry{window, message, wParam, lParam, GetTickCount(), {}};
    FillPoint(&entry);
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    UserQueueOf(GetCurrentThreadId()).Posted.push_front(entry);
}

// The procedure is read under the lock but called outside it, so it may use the message functions
// freely. An unknown window gives 0, and a window without a procedure gets the default one.
LRESULT UserCallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto record = UserFindWindow(window);
    if (record == nullptr)
        return 0;
    WNDPROC procedure;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        procedure = record->Procedure;
    }
    return procedure != nullptr ? procedure(window, message, wParam, lParam)
                                : DefWindowProcW(window, message, wParam, lParam);
}

// Must not be called with the state lock held when the window belongs to another thread. The lock
// is recursive and the wait below gives up one level only, so the other thread could never get in
// to answer.
LRESULT UserSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto record = UserFindWindow(window);
    if (record == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const DWORD self = GetCurrentThreadId();
    if (record->ThreadId == self)
        return UserCallProcedure(window, message, wParam, lParam);

    // Another thread's window: its thread runs the procedure when it next reads its queue; this
    // thread keeps answering what is sent to it meanwhile, so two threads sending to each other
    // do not lock up.
    PLATFORM_SENT_MESSAGE sent{window, message, wParam, lParam, 0, false};
    PLATFORM_USER_STATE& state = UserState();
    {
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        PLATFORM_THREAD_QUEUE& target = UserQueueOf(record->ThreadId);
        target.Incoming.push_back(&sent);
        target.Wake.notify_all();
    }
    for (;;)
    {
        RunIncomingSends(self);
        // Done is tested and the wait begun under one hold of the lock, so the answer cannot slip
        // in between unnoticed.
        std::unique_lock<std::recursive_mutex> lock(state.Lock);
        if (sent.Done)
            return sent.Result;
        if (UserFindWindow(window) == nullptr)
        {
            // The window went away first: take the request back if it was not run.
            auto& incoming = UserQueueOf(record->ThreadId).Incoming;
            incoming.erase(std::remove(incoming.begin(), incoming.end(), &sent), incoming.end());
            if (sent.Done)
                return sent.Result;
            return 0;
        }
        // Waits on this thread's own queue, which is woken both by finished sends and by new
        // messages sent to this thread; the next round runs the latter.
        UserQueueOf(self).Wake.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
    }
}

BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove)
{
    if (message == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD thread = GetCurrentThreadId();
    RunIncomingSends(thread);
    // SDL events are pumped only on the SDL thread; other threads see just their own queue, paints
    // and timers.
    if (UserSdlThread())
        PlatformSdlPumpEvents();
    // Run a second time for messages that were sent while the events were being pumped, so they
    // still come before any posted message.
    RunIncomingSends(thread);
    return LookOnce(thread, message, window, filterMin, filterMax, remove) ? TRUE : FALSE;
}

// Returns -1 on bad arguments, FALSE for WM_QUIT and TRUE for any other message, so a caller that
// only tests for nonzero takes an error for a message. Blocks until a message matches the filters
// or a quit is pending.
BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (message == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The filter -1 (thread messages only) is no window and must be let past the window check.
    if (window != nullptr && window != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) &&
        UserFindWindow(window) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    const DWORD thread = GetCurrentThreadId();
    PLATFORM_USER_STATE& state = UserState();
    for (;;)
    {
        if (PeekMessageW(message, window, filterMin, filterMax, PM_REMOVE))
            return message->message == WM_QUIT ? FALSE : TRUE;
        uint64_t due = UserNextTimerDue(thread), now = PlatformUserClockMilliseconds();
        if (due != UINT64_MAX && due <= now)
            continue;
        // Sleeps until the next timer but no longer than a slice: a timer due in 3 ms gives 3, one
        // due in 40 ms gives 5. Here due is later than now, so the unsigned subtraction cannot
        // wrap.
        int64_t wait = WAIT_SLICE_MS;
        if (due != UINT64_MAX && static_cast<int64_t>(due - now) < wait)
            wait = static_cast<int64_t>(due - now);
        // A post wakes the wait; one that lands between the look and the wait costs a slice.
        std::unique_lock<std::recursive_mutex> lock(state.Lock);
        UserQueueOf(thread).Wake.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

BOOL WINAPI WaitMessage()
{
    MSG message;
    const DWORD thread = GetCurrentThreadId();
    PLATFORM_USER_STATE& state = UserState();
    for (;;)
    {
        // Only looks, so the message is still there for the caller's next read. Messages sent from
        // other threads are run by this look but do not end the wait.
        if (PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
            return TRUE;
        std::unique_lock<std::recursive_mutex> lock(state.Lock);
        UserQueueOf(thread).Wake.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
    }
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == BROADCAST)
    {
        // A broadcast reports success whatever becomes of the single posts.
        for (auto& record : UserAllWindows())
            if (record->Parent == nullptr)
                UserPost(record->Handle, message, wParam, lParam);
        return TRUE;
    }
    return UserPost(window, message, wParam, lParam) ? TRUE : FALSE;
}

// The entry has no window, so DispatchMessageW has no window procedure to give it to; the thread's
// own loop must act on it. It also survives when windows are destroyed.
BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG entry{nullptr, message, wParam, lParam, GetTickCount(), {}};
    FillPoint(&entry);
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    PLATFORM_THREAD_QUEUE& queue = UserQueueOf(threadId);
    queue.Posted.push_back(entry);
    queue.Wake.notify_all();
    return TRUE;
}

// Sets a flag instead of queueing a message, which lets LookOnce hand out matching posted messages
// first. Calling it again before WM_QUIT is read replaces the exit code and still yields one
// WM_QUIT.
void WINAPI PostQuitMessage(int exitCode)
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    PLATFORM_THREAD_QUEUE& queue = UserQueueOf(GetCurrentThreadId());
    queue.QuitPending = true;
    queue.QuitCode = exitCode;
    queue.Wake.notify_all();
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == BROADCAST)
    {
        // Windows are served one after another, each send finishing before the next starts, and
        // their results are dropped.
        for (auto& record : UserAllWindows())
            if (record->Parent == nullptr)
                UserSend(record->Handle, message, wParam, lParam);
        return 0;
    }
    return UserSend(window, message, wParam, lParam);
}

LRESULT WINAPI DispatchMessageW(const MSG* message)
{
    if (message == nullptr)
        return 0;
    // A timer with a procedure bypasses the window procedure, so this comes before the window
    // checks and works for timers without a window.
    if (message->message == WM_TIMER && message->lParam != 0)
    {
        auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
        // Only the procedure of a live timer is called: a forged lParam is not jumped to.
        if (UserTimerProcedureIsLive(message->hwnd, message->wParam, procedure))
            procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    if (message->hwnd == nullptr)
        return 0;
    auto record = UserFindWindow(message->hwnd);
    if (record == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Dispatching never crosses threads: unlike UserSend, it ignores a message for another
    // thread's window.
    if (record->ThreadId != GetCurrentThreadId())
        return 0;
    return UserCallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

// Calls the given procedure directly on the current thread, without looking up the window. A
// subclassing procedure uses it to pass messages on to the one it replaced.
LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (procedure == nullptr)
        return 0;
    return procedure(window, message, wParam, lParam);
}

BOOL WINAPI IsDialogMessageW(HWND, LPMSG)
{
    return FALSE; // no dialogs are made by the stand-in
}

int WINAPI TranslateAcceleratorW(HWND, HACCEL, LPMSG)
{
    return 0; // accelerator tables cannot be built here
}

// LookOnce stores this time for posted messages, even when it only peeks; its quit and paint
// messages leave it unchanged. It is 0 before the first one.
DWORD WINAPI GetMessageTime()
{
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return UserQueueOf(GetCurrentThreadId()).LastMessageTime;
}

// Reports what is already queued: no SDL events are pumped and no sent messages are run.
DWORD WINAPI GetQueueStatus(UINT flags)
{
    const DWORD thread = GetCurrentThreadId();
    DWORD status = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        PLATFORM_THREAD_QUEUE& queue = UserQueueOf(thread);
        for (const MSG& message : queue.Posted)
        {
            // The move is tested by itself before the button range, which runs from WM_LBUTTONDOWN
            // to WM_MOUSELAST and so counts wheel messages as buttons too.
            if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST)
                status |= QS_KEY;
            else if (message.message == WM_MOUSEMOVE)
                status |= QS_MOUSEMOVE;
            else if (message.message >= WM_LBUTTONDOWN && message.message <= WM_MOUSELAST)
                status |= QS_MOUSEBUTTON;
            else
                status |= QS_POSTMESSAGE;
        }
        if (!queue.Incoming.empty())
            status |= QS_SENDMESSAGE;
    }
    uint64_t due = UserNextTimerDue(thread);
    if (due != UINT64_MAX && due <= PlatformUserClockMilliseconds())
        status |= QS_TIMER;
    for (auto& window : UserAllWindows())
        if (window->ThreadId == thread && window->NeedsPaint && window->Visible)
            status |= QS_PAINT;
    status &= flags;
    // Both halves carry the same bits: with a key and a due timer waiting and both asked for, 0x11
    // becomes 0x00110011.
    return status << 16 | status;
}

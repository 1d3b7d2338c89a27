// PlatformUserRecorder.cpp - the call recorder of PlatformUserTest.h: GDI calls on window device
// contexts, display-setting changes and timers, in the order they were made.

#include "PlatformUserInternal.h"

#include <atomic>

namespace
{
constexpr size_t MAX_RECORDED = 65536; // beyond this the oldest calls are dropped

// Lock guards Calls. On is atomic so that it can be tested without taking the lock.
struct RECORDER_STATE
{
    std::mutex Lock;
    std::atomic<bool> On{false};
    std::deque<PLATFORM_RECORDED_CALL> Calls;
};

RECORDER_STATE& Recorder()
{
    static RECORDER_STATE state;
    return state;
}
} // namespace

// A cheap test for callers, who can skip building a record while recording is off. Relaxed order
// is enough, since UserRecord tests the flag again.
bool UserRecording()
{
    return Recorder().On.load(std::memory_order_relaxed);
}

void UserRecord(const PLATFORM_RECORDED_CALL& call)
{
    RECORDER_STATE& state = Recorder();
    if (!state.On)
        return;
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Calls.push_back(call);
    // At 65536 entries the next call makes 65537 and the oldest goes, which moves every remaining
    // index down by one.
    if (state.Calls.size() > MAX_RECORDED)
        state.Calls.pop_front();
}

// Switching off empties the list just as switching on does, so the calls must be read before
// recording is stopped.
void PlatformUserTestRecord(bool on)
{
    RECORDER_STATE& state = Recorder();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Calls.clear();
    state.On = on;
}

int PlatformUserTestRecordedCount()
{
    RECORDER_STATE& state = Recorder();
    std::lock_guard<std::mutex> lock(state.Lock);
    return static_cast<int>(state.Calls.size());
}

// Index 0 is the oldest call still kept. The record is copied out under the lock, and the output
// is left untouched on failure.
bool PlatformUserTestRecordedCall(int index, PLATFORM_RECORDED_CALL* call)
{
    RECORDER_STATE& state = Recorder();
    std::lock_guard<std::mutex> lock(state.Lock);
    if (index < 0 || static_cast<size_t>(index) >= state.Calls.size() || call == nullptr)
        return false;
    *call = state.Calls[static_cast<size_t>(index)];
    return true;
}

void PlatformUserTestClearRecord()
{
    RECORDER_STATE& state = Recorder();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Calls.clear();
}

void UserRecorderReset()
{
    PlatformUserTestRecord(false);
}

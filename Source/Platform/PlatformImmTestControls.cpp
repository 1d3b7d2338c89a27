// PlatformImmTestControls.cpp - the test controls of the input-method stand-in
// (PlatformImmTest.h), and the candidate lists they build.

#include "PlatformImmInternal.h"
#include "PlatformUserInternal.h"

#include <algorithm>
#include <cstring>

// Scripts what each window's input context holds and reads it back. Most controls pass a small
// change to Script, which runs it on the window's context under the state's lock, so even a pure
// read makes a context for a window not seen before. The call record and the reconversion answers
// belong to the whole state and are reached under the same lock. Candidate strings are first laid
// out as one byte block and then stored like a raw block.
std::vector<uint8_t> ImmBuildCandidateList(const std::vector<std::u16string>& strings, DWORD selection)
{
    const size_t count = strings.size();
    // For "ab" and "c" this is the header, 8 bytes of offsets, then 6 and 4 bytes of text with
    // their terminators.
    size_t size = CANDIDATELIST_HEADER_BYTES + 4 * count;
    for (const auto& s : strings)
        size += (s.size() + 1) * 2;
    // The zero fill supplies each string's terminator, since the copies below leave it out.
    std::vector<uint8_t> block(size, 0);
    // Size, style, count, selection, page start and page size, in that order. The selection is
    // taken unchecked, so a test can pass one beyond the count.
    const DWORD header[6] = {static_cast<DWORD>(size),
                             IME_CAND_READ,
                             static_cast<DWORD>(count),
                             selection,
                             0,
                             static_cast<DWORD>(std::min<size_t>(count, 9))};
    std::memcpy(block.data(), header, sizeof(header));
    // Offsets count from the start of the block. With "ab" and "c" the strings begin 8 and 14
    // bytes after the header.
    size_t at = CANDIDATELIST_HEADER_BYTES + 4 * count;
    for (size_t i = 0; i < count; i++)
    {
        const DWORD offset = static_cast<DWORD>(at);
        std::memcpy(block.data() + CANDIDATELIST_HEADER_BYTES + 4 * i, &offset, 4);
        std::memcpy(block.data() + at, strings[i].data(), strings[i].size() * 2);
        at += (strings[i].size() + 1) * 2;
    }
    return block;
}

namespace
{
// The lock is held while the change runs and is not recursive, so a change must neither call
// another control nor send a message.
template <typename CHANGE> void Script(HWND window, CHANGE change)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    change(ImmContextOf(state, window));
}
} // namespace

void PlatformImmTestSetComposition(HWND window, const char16_t* text, LONG cursorUnits)
{
    Script(window,
           [&](IMM_CONTEXT& c)
           {
               c.Composition = text ? text : u"";
               c.Cursor = cursorUnits;
           });
}

void PlatformImmTestSetClauses(HWND window, const DWORD* offsets, int count)
{
    // A negative count is taken as 0, which clears the list.
    Script(window, [&](IMM_CONTEXT& c) { c.Clauses.assign(offsets, offsets + std::max(0, count)); });
}

void PlatformImmTestSetAttributes(HWND window, const BYTE* attributes, int count)
{
    Script(window, [&](IMM_CONTEXT& c) { c.Attributes.assign(attributes, attributes + std::max(0, count)); });
}

void PlatformImmTestSetResult(HWND window, const char16_t* text)
{
    Script(window, [&](IMM_CONTEXT& c) { c.Result = text ? text : u""; });
}

void PlatformImmTestOverrideAnswer(HWND window, DWORD index, LONG answer)
{
    Script(window, [&](IMM_CONTEXT& c) { c.Answers[index] = answer; });
}

void PlatformImmTestSetCandidateBlock(HWND window, const void* block, DWORD bytes)
{
    Script(window,
           [&](IMM_CONTEXT& c)
           {
               // A block that is not null but has 0 bytes still counts as a list; only null
               // removes it.
               c.HasCandidates = block != nullptr;
               const uint8_t* data = static_cast<const uint8_t*>(block);
               c.Candidates.assign(data, data + (block ? bytes : 0));
           });
}

void PlatformImmTestSetCandidates(HWND window, const std::vector<std::u16string>& strings, DWORD selection)
{
    std::vector<uint8_t> block = ImmBuildCandidateList(strings, selection);
    PlatformImmTestSetCandidateBlock(window, block.data(), static_cast<DWORD>(block.size()));
}

void PlatformImmTestOverrideCandidateSize(HWND window, DWORD bytes)
{
    Script(window,
           [&](IMM_CONTEXT& c)
           {
               // A separate flag lets 0 be a scripted size too.
               c.CandidateSizeOverridden = true;
               c.CandidateSize = bytes;
           });
}

void PlatformImmTestFailCandidateReads(HWND window, int count)
{
    Script(window, [&](IMM_CONTEXT& c) { c.FailCandidateReads = count; });
}

void PlatformImmTestToggleOpen(HWND window, BOOL open)
{
    bool changed = false;
    Script(window,
           [&](IMM_CONTEXT& c)
           {
               // Compared as truth values, because a BOOL may hold any nonzero number, and before
               // the old status is overwritten.
               changed = (c.Open != FALSE) != (open != FALSE);
               c.Open = open ? TRUE : FALSE;
           });
    // Sent only after Script has released the lock: a window procedure that calls back into code
    // taking this lock would otherwise deadlock.
    if (changed)
        SendMessageW(window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
}

void PlatformImmTestSetOpenStatus(HWND window, BOOL open)
{
    Script(window, [&](IMM_CONTEXT& c) { c.Open = open ? TRUE : FALSE; });
}

void PlatformImmTestSetConversionStatus(HWND window, DWORD conversion, DWORD sentence)
{
    Script(window,
           [&](IMM_CONTEXT& c)
           {
               c.Conversion = conversion;
               c.Sentence = sentence;
           });
}

void PlatformImmTestSetReconvertAnswers(BOOL query, BOOL set)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.ReconvertQuery = query;
    state.ReconvertSet = set;
}

std::u16string PlatformImmTestComposition(HWND window)
{
    std::u16string text;
    Script(window, [&](IMM_CONTEXT& c) { text = c.Composition; });
    return text;
}

BOOL PlatformImmTestOpenStatus(HWND window)
{
    BOOL open = FALSE;
    Script(window, [&](IMM_CONTEXT& c) { open = c.Open; });
    return open;
}

bool PlatformImmTestComposing(HWND window)
{
    bool composing = false;
    Script(window, [&](IMM_CONTEXT& c) { composing = c.Composing; });
    return composing;
}

bool PlatformImmTestImeEnabled(HWND handle)
{
    auto window = UserFindWindow(handle);
    if (window == nullptr)
        return false;
    // This flag lives in the window's own record under the user module's lock, so asking for it
    // makes no input context.
    std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
    return window->ImeEnabled;
}

std::vector<PLATFORM_IMM_CALL> PlatformImmTestCalls()
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    return state.Calls;
}

std::vector<PLATFORM_IMM_CALL> PlatformImmTestCallsOf(const char* function)
{
    std::vector<PLATFORM_IMM_CALL> calls;
    // The loop walks a private copy of the record, so moving calls out of it leaves the real
    // record whole.
    for (PLATFORM_IMM_CALL& call : PlatformImmTestCalls())
        if (call.Function == function)
            calls.push_back(std::move(call));
    return calls;
}

void PlatformImmTestClearCalls()
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Calls.clear();
}

void PlatformImmTestReset()
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    // Dropping the contexts also drops their overridden answers, sizes and pending read failures;
    // references to them become invalid.
    state.Contexts.clear();
    state.Calls.clear();
    state.ReconvertQuery = TRUE;
    state.ReconvertSet = TRUE;
}

// PlatformImm.cpp - "Imm32.dll": one scriptable input context per window, the messages the
// platform's input method sends to its window, the feed from SDL's text-editing events, the
// call record, and user32's WINNLSEnableIME (recorded; SDL's text input stays on, since SDL
// delivers committed text either way). The test controls are in PlatformImmTestControls.cpp.
//
// One lock guards the contexts and the record. Messages are sent or posted with it released, so
// the window procedure may call back into any entry point.

#include "PlatformImmInternal.h"
#include "PlatformModules.h"
#include "PlatformSdl.h"
#include "PlatformUnicode.h"
#include "PlatformUserInternal.h"
#include "Win32.h"
#include "Win32Imm.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
// Keeps an input context for each window and answers the Imm calls from it, while SDL's
// text-editing events feed the same contexts. An entry point finds its context by handle, reads or
// changes it under the state's lock and adds the call to a record that stops growing at 4096
// entries. Calls that change a composition produce a SENT value, which Tell turns into window
// messages once the lock is released. OnSdlEvent posts its messages instead of sending them. The
// export table at the end offers the Imm functions under the module's name.
constexpr size_t RECORD_LIMIT = 4096;
} // namespace

// Created on first use, so it does not depend on the order in which files initialise their
// statics.
IMM_STATE& ImmState()
{
    static IMM_STATE state;
    return state;
}

// The state's lock must be held. The first request for a window creates its context; later ones
// return the same context and so the same handle.
IMM_CONTEXT& ImmContextOf(IMM_STATE& state, HWND window)
{
    auto found = state.Contexts.find(window);
    if (found != state.Contexts.end())
        return found->second;
    IMM_CONTEXT& context = state.Contexts[window];
    context.Window = window;
    // The handle is just a number that Find compares, stepping by 0x10 for each new context; it is
    // not a pointer to the context.
    context.Handle = reinterpret_cast<HIMC>(state.NextContext);
    state.NextContext += 0x10;
    return context;
}

namespace
{
// The lock must be held, also for as long as the returned pointer is used. Contexts are keyed by
// window, so a handle is found by searching them all.
IMM_CONTEXT* Find(IMM_STATE& state, HIMC handle)
{
    if (handle == nullptr)
        return nullptr;
    for (auto& entry : state.Contexts)
        if (entry.second.Handle == handle)
            return &entry.second;
    return nullptr;
}

// The lock must be held. Once the record is full new calls are dropped, so the earliest ones are
// kept.
void Record(IMM_STATE& state, PLATFORM_IMM_CALL call)
{
    if (state.Calls.size() < RECORD_LIMIT)
        state.Calls.push_back(std::move(call));
}

// Builds an entry with the common fields; callers with more to tell fill in Value2 or Text before
// recording it.
PLATFORM_IMM_CALL Call(const char* function, HWND window, DWORD index, DWORD value, LONG result)
{
    return PLATFORM_IMM_CALL{function, window, index, value, 0, result, {}};
}

// Leaves Composing and Result alone: callers still need Composing to decide whether the window
// must hear of an end, and Result must outlive the composition.
void ClearComposition(IMM_CONTEXT& context)
{
    context.Composition.clear();
    context.Cursor = 0;
    context.Clauses.clear();
    context.Attributes.clear();
}

LONG CopyOut(const void* data, size_t bytes, LPVOID buffer, DWORD bufferBytes)
{
    // A buffer size of 0 asks for the size needed, so the full byte count is returned and nothing
    // is copied.
    if (bufferBytes == 0)
        return static_cast<LONG>(bytes);
    if (buffer == nullptr)
        return IMM_ERROR_GENERAL;
    // A short buffer gets as much as fits, with no terminator: 6 bytes of text into a 4-byte
    // buffer copies and returns 4.
    size_t copied = std::min<size_t>(bytes, bufferBytes);
    if (copied)
        std::memcpy(buffer, data, copied);
    return static_cast<LONG>(copied);
}

// A string the caller gives with a byte length: up to its terminator.
std::u16string TakeString(const void* text, DWORD bytes)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    const char16_t* units = static_cast<const char16_t*>(text);
    // Stops at the terminator or the byte length, whichever comes first. An odd last byte is
    // ignored: 7 bytes give at most 3 units.
    for (DWORD i = 0; i < bytes / 2 && units[i] != 0; i++)
        out += units[i];
    return out;
}

// What the window hears of a composition being set: the start when none was in progress.
enum class SENT
{
    NOTHING,
    UPDATE,
    START_AND_UPDATE,
    END,
    RESULT_AND_END,
};

// Call with the lock released: SendMessageW runs the window procedure, which may call an Imm
// function that takes the lock again.
void Tell(HWND window, SENT sent)
{
    // The flags name the parts that changed, which the window can then fetch with
    // ImmGetCompositionStringW.
    const LPARAM update = GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPATTR | GCS_COMPCLAUSE;
    switch (sent)
    {
        case SENT::NOTHING:
            break;
        case SENT::START_AND_UPDATE:
            SendMessageW(window, WM_IME_STARTCOMPOSITION, 0, 0);
            SendMessageW(window, WM_IME_COMPOSITION, 0, update);
            break;
        case SENT::UPDATE:
            SendMessageW(window, WM_IME_COMPOSITION, 0, update);
            break;
        case SENT::RESULT_AND_END:
            // The result is announced before the end, so the window can fetch the text while it
            // still regards the composition as open.
            SendMessageW(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
            SendMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
            break;
        case SENT::END:
            SendMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
            break;
    }
}

// The lock must be held. A composition string set by the application (or a reconversion).
SENT SetComposition(IMM_CONTEXT& context, const std::u16string& text)
{
    if (text.empty())
    {
        ClearComposition(context);
        // Clearing when nothing was being composed sends no message, so the window gets no end
        // without a start.
        if (!context.Composing)
            return SENT::NOTHING;
        context.Composing = false;
        return SENT::END;
    }
    context.Composition = text;
    context.Cursor = static_cast<LONG>(text.size());
    // Clauses are stored as boundaries, so one clause over the whole text needs two entries: 3
    // units give {0, 3}.
    context.Clauses = {0, static_cast<DWORD>(text.size())};
    context.Attributes.assign(text.size(), ATTR_INPUT);
    // Must be read before Composing is set, since it decides whether the start message goes out
    // first.
    const bool start = !context.Composing;
    context.Composing = true;
    return start ? SENT::START_AND_UPDATE : SENT::UPDATE;
}

// The record's string and target (units), checked against the record's own size: false when
// it lies.
bool ReadReconvert(const void* block, DWORD bytes, std::u16string* text, DWORD* targetStart,
                   DWORD* targetLength)
{
    if (block == nullptr || bytes < sizeof(RECONVERTSTRING))
        return false;
    RECONVERTSTRING header;
    // Copied out because the caller's block need not be aligned for the structure.
    std::memcpy(&header, block, sizeof(header));
    const uint64_t size = header.dwSize;
    // Computed in 64 bits so that large fields cannot wrap: a length of 0x80000000 units is
    // 0x100000000 bytes, which would be 0 in 32 bits.
    const uint64_t stringEnd = uint64_t(header.dwStrOffset) + uint64_t(header.dwStrLen) * 2;
    if (size < sizeof(RECONVERTSTRING) || size > bytes || header.dwStrOffset < sizeof(RECONVERTSTRING) ||
        stringEnd > size)
        return false;
    // The target's offset is in bytes from the start of the string, its length in units. In a
    // string of 5 units, offset 4 and length 3 end at byte 10 and just fit; the start returned is
    // unit 2.
    const uint64_t targetEnd = uint64_t(header.dwTargetStrOffset) + uint64_t(header.dwTargetStrLen) * 2;
    if (header.dwTargetStrOffset % 2 != 0 || targetEnd > uint64_t(header.dwStrLen) * 2)
        return false;
    const uint8_t* bytesIn = static_cast<const uint8_t*>(block);
    // Sized only after the checks, so the allocation is bounded by the block the caller passed.
    // The outputs are written only on success.
    text->resize(header.dwStrLen);
    if (header.dwStrLen)
        std::memcpy(text->data(), bytesIn + header.dwStrOffset, size_t(header.dwStrLen) * 2);
    *targetStart = header.dwTargetStrOffset / 2;
    *targetLength = header.dwTargetStrLen;
    return true;
}

// ---- SDL's text editing ----------------------------------------------------------------------
// SDL counts the cursor in characters; the platform in units.
LONG CursorUnits(const std::u16string& text, int characters)
{
    size_t units = 0;
    for (int c = 0; c < characters && units < text.size(); c++)
    {
        // A high surrogate followed by a low one is one character in two units. With a letter, a
        // pair and a letter, cursor 2 becomes unit 1 + 2 = 3. A count past the end stops at the
        // text's length.
        const bool pair = (text[units] & 0xFC00) == 0xD800 && units + 1 < text.size() &&
                          (text[units + 1] & 0xFC00) == 0xDC00;
        units += pair ? 2 : 1;
    }
    return static_cast<LONG>(units);
}

void OnSdlEvent(const SDL_Event* event, void*)
{
    if (event->type != SDL_TEXTEDITING)
        return;
    HWND top = UserWindowFromSdlId(event->edit.windowID);
    // Events whose window id is unknown go to the foreground window; with none, the event is
    // dropped.
    if (top == nullptr)
        top = GetForegroundWindow();
    if (top == nullptr)
        return;
    HWND target = UserKeyTarget(top);
    std::u16string text;
    // The length is limited to the event's fixed array, so a text that fills it without a
    // terminator is not read past its end.
    PlatformUtf8ToUtf16(event->edit.text, strnlen(event->edit.text, sizeof(event->edit.text)), text);
    bool start = false, update = false, end = false;
    {
        IMM_STATE& state = ImmState();
        std::lock_guard<std::mutex> lock(state.Lock);
        IMM_CONTEXT& context = ImmContextOf(state, target);
        if (text.empty())
        {
            // The composition ended: committed (its text follows as text input) or cancelled.
            ClearComposition(context);
            // Read before Composing is cleared: an empty edit with no composition in progress
            // posts nothing.
            end = context.Composing;
            context.Composing = false;
        }
        else
        {
            context.Composition = text;
            context.Cursor = CursorUnits(text, std::max(0, static_cast<int>(event->edit.start)));
            // No clauses or attributes are derived from the event, so old ones are dropped rather
            // than left describing other text. The message posted below therefore names only the
            // string and the cursor.
            context.Clauses.clear();
            context.Attributes.clear();
            start = !context.Composing;
            context.Composing = true;
            update = true;
        }
    }
    // Posted, so they reach the window in SDL's order, before the committed text's WM_CHAR.
    if (start)
        PostMessageW(target, WM_IME_STARTCOMPOSITION, 0, 0);
    if (update)
        PostMessageW(target, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
    if (end)
        PostMessageW(target, WM_IME_ENDCOMPOSITION, 0, 0);
}

// The initialiser registers the listener during static initialisation, so no start-up call is
// needed.
const int g_SdlListening = PlatformSdlAddEventListener(OnSdlEvent, nullptr);
} // namespace

// ==== Entry points ================================================================================
HIMC WINAPI ImmGetContext(HWND window)
{
    // Looked up before the lock is taken, so the window lookup does not run under it. An unknown
    // window gets a null handle and no context.
    const bool live = UserFindWindow(window) != nullptr;
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    HIMC handle = live ? ImmContextOf(state, window).Handle : nullptr;
    Record(state, Call("ImmGetContext", window, 0, 0, handle != nullptr));
    return handle;
}

BOOL WINAPI ImmReleaseContext(HWND window, HIMC handle)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    IMM_CONTEXT* context = Find(state, handle);
    // Only checks that handle and window belong together. Nothing is freed, and the handle stays
    // valid for later calls.
    BOOL result = context != nullptr && context->Window == window;
    Record(state, Call("ImmReleaseContext", window, 0, 0, result));
    return result;
}

LONG WINAPI ImmGetCompositionStringW(HIMC handle, DWORD index, LPVOID buffer, DWORD bufferBytes)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    IMM_CONTEXT* context = Find(state, handle);
    // Stays the result for an unknown handle or an index the switch does not list.
    LONG result = IMM_ERROR_GENERAL;
    if (context != nullptr)
    {
        switch (index)
        {
            case GCS_COMPSTR:
                result = CopyOut(context->Composition.data(), context->Composition.size() * 2, buffer,
                                 bufferBytes);
                break;
            case GCS_COMPATTR:
                result = CopyOut(context->Attributes.data(), context->Attributes.size(), buffer, bufferBytes);
                break;
            case GCS_COMPCLAUSE:
                result = CopyOut(context->Clauses.data(), context->Clauses.size() * 4, buffer, bufferBytes);
                break;
            case GCS_RESULTSTR:
                result = CopyOut(context->Result.data(), context->Result.size() * 2, buffer, bufferBytes);
                break;
            case GCS_CURSORPOS:
                // The position is the return value itself; the buffer is not touched.
                result = context->Cursor;
                break;
            // These parts are recognised but not kept, so they read as empty (0) rather than as an
            // error.
            case GCS_DELTASTART:
            case GCS_COMPREADSTR:
            case GCS_COMPREADATTR:
            case GCS_COMPREADCLAUSE:
            case GCS_RESULTREADSTR:
            case GCS_RESULTREADCLAUSE:
            case GCS_RESULTCLAUSE:
                result = 0;
                break;
            default:
                break;
        }
        // A scripted answer replaces the return value after the buffer was filled. Size queries
        // keep the true size; the cursor is exempt from that because its call needs no buffer and
        // may pass size 0.
        auto answer = context->Answers.find(index);
        if (answer != context->Answers.end() && (bufferBytes != 0 || index == GCS_CURSORPOS))
            result = answer->second;
    }
    Record(state,
           Call("ImmGetCompositionStringW", context ? context->Window : nullptr, index, bufferBytes, result));
    return result;
}

BOOL WINAPI ImmSetCompositionStringW(HIMC handle, DWORD index, LPVOID composition, DWORD compositionBytes,
                                     LPVOID, DWORD)
{
    IMM_STATE& state = ImmState();
    HWND window = nullptr;
    SENT sent = SENT::NOTHING;
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        IMM_CONTEXT* context = Find(state, handle);
        PLATFORM_IMM_CALL call = Call("ImmSetCompositionStringW", nullptr, index, compositionBytes, FALSE);
        if (context != nullptr)
        {
            // The window is copied out here because the context may not be touched once the lock
            // is released, while Tell still needs its target.
            window = call.Window = context->Window;
            if (index == SCS_SETSTR)
            {
                call.Text = TakeString(composition, compositionBytes);
                sent = SetComposition(*context, call.Text);
                result = TRUE;
            }
            else if (index == SCS_QUERYRECONVERTSTRING || index == SCS_SETRECONVERTSTRING)
            {
                DWORD start = 0, length = 0;
                if (ReadReconvert(composition, compositionBytes, &call.Text, &start, &length))
                {
                    // Packs the target into one value, start in the high half and length in the
                    // low: start 2 and length 3 give 0x00020003.
                    call.Value2 = (start << 16) | (length & 0xFFFF);
                    // The reply comes from the state, not the context, so it is the same for all
                    // windows. A malformed block leaves the result FALSE. ReadReconvert has
                    // checked the target against the string, so substr below cannot start past its
                    // end.
                    result = index == SCS_QUERYRECONVERTSTRING ? state.ReconvertQuery : state.ReconvertSet;
                    // The input method starts composing the target text again.
                    if (index == SCS_SETRECONVERTSTRING && result)
                        sent = SetComposition(*context, call.Text.substr(start, length));
                }
            }
        }
        call.Result = result;
        Record(state, std::move(call));
    }
    Tell(window, sent);
    return result;
}

DWORD WINAPI ImmGetCandidateListW(HIMC handle, DWORD index, LPCANDIDATELIST list, DWORD bufferBytes)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    IMM_CONTEXT* context = Find(state, handle);
    DWORD result = 0;
    // Only list 0 exists; another index returns 0, as does a context without candidates.
    if (context != nullptr && index == 0 && context->HasCandidates)
    {
        if (bufferBytes == 0)
        {
            // The reported size can be scripted to differ from the real one; the copy below still
            // uses the real size.
            result = context->CandidateSizeOverridden ? context->CandidateSize
                                                      : static_cast<DWORD>(context->Candidates.size());
        }
        else if (context->FailCandidateReads > 0)
        {
            // Each pending failure uses up one read and returns 0. Size queries do not count
            // against it.
            context->FailCandidateReads--;
        }
        else if (list != nullptr)
        {
            result = static_cast<DWORD>(std::min<size_t>(bufferBytes, context->Candidates.size()));
            if (result)
                std::memcpy(list, context->Candidates.data(), result);
        }
    }
    Record(state, Call("ImmGetCandidateListW", context ? context->Window : nullptr, index, bufferBytes,
                       static_cast<LONG>(result)));
    return result;
}

DWORD WINAPI ImmGetCandidateListCountW(HIMC handle, LPDWORD listCount)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    IMM_CONTEXT* context = Find(state, handle);
    // There is at most one list. The count goes out through the pointer, while the return value is
    // the bytes it takes.
    DWORD lists = context != nullptr && context->HasCandidates ? 1 : 0;
    DWORD bytes = lists ? static_cast<DWORD>(context->Candidates.size()) : 0;
    if (listCount != nullptr)
        *listCount = lists;
    Record(state, Call("ImmGetCandidateListCountW", context ? context->Window : nullptr, 0, lists,
                       static_cast<LONG>(bytes)));
    return bytes;
}

BOOL WINAPI ImmGetOpenStatus(HIMC handle)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    IMM_CONTEXT* context = Find(state, handle);
    BOOL open = context != nullptr ? context->Open : FALSE;
    Record(state, Call("ImmGetOpenStatus", context ? context->Window : nullptr, 0, 0, open));
    return open;
}

BOOL WINAPI ImmSetOpenStatus(HIMC handle, BOOL open)
{
    IMM_STATE& state = ImmState();
    HWND notify = nullptr;
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        IMM_CONTEXT* context = Find(state, handle);
        if (context != nullptr)
        {
            result = TRUE;
            // Both sides are reduced to true or false first, so going from TRUE to another nonzero
            // value is no change and sends no notification.
            if ((context->Open != FALSE) != (open != FALSE))
                notify = context->Window;
            context->Open = open ? TRUE : FALSE;
        }
        Record(state, Call("ImmSetOpenStatus", context ? context->Window : nullptr, 0, open ? 1 : 0, result));
    }
    if (notify)
        SendMessageW(notify, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    return result;
}

BOOL WINAPI ImmNotifyIME(HIMC handle, DWORD action, DWORD index, DWORD value)
{
    IMM_STATE& state = ImmState();
    HWND window = nullptr;
    SENT sent = SENT::NOTHING;
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        IMM_CONTEXT* context = Find(state, handle);
        if (context != nullptr)
        {
            window = context->Window;
            // A known handle makes the call succeed, even for actions that change nothing here.
            result = TRUE;
            // NI_COMPOSITIONSTR takes its CPS_* code as the index.
            if (action == NI_COMPOSITIONSTR && (index == CPS_CANCEL || index == CPS_COMPLETE))
            {
                if (context->Composing)
                {
                    // The text must be saved as the result before ClearComposition below empties
                    // it. Cancelling leaves the previous result in place.
                    if (index == CPS_COMPLETE)
                        context->Result = context->Composition;
                    sent = index == CPS_COMPLETE ? SENT::RESULT_AND_END : SENT::END;
                    context->Composing = false;
                }
                ClearComposition(*context);
            }
            else if (action == NI_CLOSECANDIDATE)
            {
                // Later candidate calls then report no list until candidates are set again.
                context->HasCandidates = false;
                context->Candidates.clear();
            }
        }
        // The record's index field holds the action and its value field the index, so the last
        // argument goes into Value2.
        PLATFORM_IMM_CALL call = Call("ImmNotifyIME", window, action, index, result);
        call.Value2 = value;
        Record(state, std::move(call));
    }
    // The composition SDL's input method holds goes too.
    if (action == NI_COMPOSITIONSTR && index == CPS_CANCEL && result && UserSdlThread())
        SDL_ClearComposition();
    // Composing is already false by now, so an empty edit event from SDL that follows does not
    // post a second end message.
    Tell(window, sent);
    return result;
}

BOOL WINAPI ImmGetConversionStatus(HIMC handle, LPDWORD conversion, LPDWORD sentence)
{
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    IMM_CONTEXT* context = Find(state, handle);
    // For an unknown handle the caller's variables are left as they were; either pointer may be
    // null.
    if (context != nullptr)
    {
        if (conversion)
            *conversion = context->Conversion;
        if (sentence)
            *sentence = context->Sentence;
    }
    Record(state,
           Call("ImmGetConversionStatus", context ? context->Window : nullptr, 0, 0, context != nullptr));
    return context != nullptr;
}

BOOL WINAPI WINNLSEnableIME(HWND handle, BOOL enable)
{
    auto window = UserFindWindow(handle);
    BOOL previous = FALSE;
    if (window != nullptr)
    {
        // This lock ends with the block, before the input state's lock is taken, so the two are
        // not held together and cannot deadlock here.
        std::lock_guard<std::recursive_mutex> lock(UserState().Lock);
        previous = window->ImeEnabled ? TRUE : FALSE;
        window->ImeEnabled = enable != FALSE;
    }
    IMM_STATE& state = ImmState();
    std::lock_guard<std::mutex> lock(state.Lock);
    // Recorded for an unknown window too, with FALSE as the previous state.
    Record(state, Call("WINNLSEnableIME", handle, 0, enable ? 1 : 0, previous));
    return previous;
}

namespace
{
// WINNLSEnableIME is not listed because it belongs to user32, not to this module.
const PLATFORM_EXPORT Imm32Exports[] = {
    PLATFORM_EXPORT_ENTRY(ImmGetContext),
    PLATFORM_EXPORT_ENTRY(ImmReleaseContext),
    PLATFORM_EXPORT_ENTRY(ImmGetCompositionStringW),
    PLATFORM_EXPORT_ENTRY(ImmSetCompositionStringW),
    PLATFORM_EXPORT_ENTRY(ImmGetCandidateListW),
    PLATFORM_EXPORT_ENTRY(ImmGetCandidateListCountW),
    PLATFORM_EXPORT_ENTRY(ImmGetOpenStatus),
    PLATFORM_EXPORT_ENTRY(ImmSetOpenStatus),
    PLATFORM_EXPORT_ENTRY(ImmNotifyIME),
    PLATFORM_EXPORT_ENTRY(ImmGetConversionStatus),
};
} // namespace

PLATFORM_REGISTER_MODULE(Imm32, u"Imm32.dll", Imm32Exports);

// VuInputStringIme.cpp - the input method's window messages: the composition (text, cursor,
// clauses, attributes) and its result, the candidates of the input method's own lists, the open
// status, the reconversion request of the active line editor; and the reset of the input method
// after the application has the focus again.
//
// Everything the input method hands over is untrusted: every answer is a length or an offset
// that is checked before anything is read or written with it.
#include "VuInputString.h"
#include "VuApiText.h"

#include "VuLog.h"
#include "VuMemory.h"
#include "VuSystemInfo.h"
#include "VuPlatformFunctions.h"
#include "VuWindow.h"

#include <algorithm>
#include <cstring>

namespace
{
// The composition is read into its buffer less one unit, so the terminator always fits.
constexpr DWORD COMPOSITION_READ_BYTES = (TEXT_COMPOSITION_UNITS - 1) * sizeof(char16_t);

// An input context of a window, given back when the scope ends. False without the platform's
// input-method functions or a context.
class INPUT_CONTEXT
{
public:
    explicit INPUT_CONTEXT(HWND window) : Window(window)
    {
        auto get = reinterpret_cast<IMM_GET_CONTEXT>(g_PlatformFunctions.ImmGetContext);
        if (get != nullptr && window != nullptr)
            Context = get(window);
    }
    ~INPUT_CONTEXT()
    {
        auto release = reinterpret_cast<IMM_RELEASE_CONTEXT>(g_PlatformFunctions.ImmReleaseContext);
        if (Context != nullptr && release != nullptr)
            release(Window, Context);
    }
    INPUT_CONTEXT(const INPUT_CONTEXT&) = delete;
    INPUT_CONTEXT& operator=(const INPUT_CONTEXT&) = delete;
    explicit operator bool() const { return Context != nullptr; }

    // Bytes read (0 on any error).
    LONG Read(DWORD index, void* buffer, DWORD bytes) const
    {
        auto read =
            reinterpret_cast<IMM_GET_COMPOSITION_STRING>(g_PlatformFunctions.ImmGetCompositionStringW);
        if (read == nullptr)
            return 0;
        LONG answer = read(Context, index, buffer, bytes);
        return answer < 0 ? 0 : answer;
    }
    LONG Cursor() const
    {
        auto read =
            reinterpret_cast<IMM_GET_COMPOSITION_STRING>(g_PlatformFunctions.ImmGetCompositionStringW);
        return read != nullptr ? read(Context, GCS_CURSORPOS, nullptr, 0) : 0;
    }
    BOOL Set(DWORD index, void* data, DWORD bytes) const
    {
        auto set = reinterpret_cast<IMM_SET_COMPOSITION_STRING>(g_PlatformFunctions.ImmSetCompositionStringW);
        return set != nullptr ? set(Context, index, data, bytes, nullptr, 0) : FALSE;
    }
    DWORD CandidateList(LPCANDIDATELIST list, DWORD bytes) const
    {
        auto get = reinterpret_cast<IMM_GET_CANDIDATE_LIST>(g_PlatformFunctions.ImmGetCandidateListW);
        return get != nullptr ? get(Context, 0, list, bytes) : 0;
    }
    BOOL OpenStatus() const
    {
        auto get = reinterpret_cast<IMM_GET_OPEN_STATUS>(g_PlatformFunctions.ImmGetOpenStatus);
        return get != nullptr ? get(Context) : FALSE;
    }
    BOOL SetOpenStatus(BOOL open) const
    {
        auto set = reinterpret_cast<IMM_SET_OPEN_STATUS>(g_PlatformFunctions.ImmSetOpenStatus);
        return set != nullptr ? set(Context, open) : FALSE;
    }
    BOOL Notify(DWORD action, DWORD index, DWORD value) const
    {
        auto notify = reinterpret_cast<IMM_NOTIFY_IME>(g_PlatformFunctions.ImmNotifyIME);
        return notify != nullptr ? notify(Context, action, index, value) : FALSE;
    }

private:
    HWND Window;
    HIMC Context = nullptr;
};

int CompositionLength()
{
    return TextInputUnits(g_TextInput.CompositionText, TEXT_COMPOSITION_UNITS - 1);
}

void ReadComposition(const INPUT_CONTEXT& context)
{
    char16_t* text = g_TextInput.CompositionText;
    LONG bytes = context.Read(GCS_COMPSTR, text, COMPOSITION_READ_BYTES);
    const LONG units = std::min<LONG>(bytes, COMPOSITION_READ_BYTES) / 2;
    text[units] = 0;
}

// Characters in the first `units` units of the composition: a surrogate pair counts once.
int CharactersIn(int units)
{
    const char16_t* text = g_TextInput.CompositionText;
    int characters = 0;
    for (int i = 0; i < units; characters++)
    {
        const bool pair = (text[i] & 0xFC00) == 0xD800 && i + 1 < units && (text[i + 1] & 0xFC00) == 0xDC00;
        i += pair ? 2 : 1;
    }
    return characters;
}

void ReadResult(const INPUT_CONTEXT& context)
{
    const LONG units = context.Read(GCS_RESULTSTR, nullptr, 0) / 2;
    if (units <= 0 || units > TEXT_RESULT_UNITS_MAX)
        return;
    TaggedBuffer<char16_t> result(static_cast<size_t>(units), __FILE__, __LINE__);
    if (!result)
        return;
    const LONG bytes = units * 2;
    const LONG read = std::min(context.Read(GCS_RESULTSTR, result.Get(), static_cast<DWORD>(bytes)), bytes);
    for (LONG i = 0; i < read / 2; i++)
        PushInputChar(result.Get()[i]);
}

void OnComposition(HWND window, LPARAM flags)
{
    INPUT_CONTEXT context(window);
    if (!context)
        return;
    if (flags & GCS_COMPSTR)
        ReadComposition(context);
    if (flags & GCS_RESULTSTR)
    {
        ReadResult(context);
        ReadComposition(context);
        TextInputDiscardCandidates();
    }
    if (flags & GCS_CURSORPOS)
    {
        const LONG units = std::clamp<LONG>(context.Cursor(), 0, CompositionLength());
        const int cursor = CharactersIn(static_cast<int>(units));
        if (cursor != g_TextInput.CompositionCursor)
            TextInputDiscardCandidates();
        g_TextInput.CompositionCursor = cursor;
    }
    if (flags & GCS_COMPCLAUSE)
    {
        const LONG bytes = std::clamp<LONG>(
            context.Read(GCS_COMPCLAUSE, g_TextInput.Clauses, TEXT_CLAUSE_BYTES), 0, TEXT_CLAUSE_BYTES);
        g_TextInput.ClauseCount = bytes / 4;
    }
    if (flags & GCS_COMPATTR)
    {
        g_TextInput.AttributeCount =
            std::clamp<LONG>(context.Read(GCS_COMPATTR, g_TextInput.Attributes, TEXT_ATTRIBUTE_BYTES), 0,
                             TEXT_ATTRIBUTE_BYTES);
    }
}

// Whether a candidate block holds what its header says: the offset table and every string,
// terminated, inside the bytes that arrived.
bool CandidateBlockIsWhole(const uint8_t* block, uint64_t bytes)
{
    if (bytes < TEXT_CANDIDATE_HEADER_BYTES)
        return false;
    DWORD header[6];
    std::memcpy(header, block, sizeof(header));
    const uint64_t size = header[0], count = header[2];
    if (size < TEXT_CANDIDATE_HEADER_BYTES || size > bytes)
        return false;
    const uint64_t stringsStart = TEXT_CANDIDATE_HEADER_BYTES + 4 * count;
    if (stringsStart > size)
        return false;
    for (uint64_t i = 0; i < count; i++)
    {
        DWORD offset;
        std::memcpy(&offset, block + TEXT_CANDIDATE_HEADER_BYTES + 4 * i, 4);
        if (offset < stringsStart || offset % 2 != 0 || offset + 2 > size)
            return false;
        bool terminated = false;
        for (uint64_t at = offset; at + 2 <= size && !terminated; at += 2)
            terminated = block[at] == 0 && block[at + 1] == 0;
        if (!terminated)
            return false;
    }
    return true;
}

void ReadImmCandidates(HWND window)
{
    INPUT_CONTEXT context(window);
    if (!context)
        return;
    const DWORD size = context.CandidateList(nullptr, 0);
    if (size == 0)
        return;
    TextInputDiscardCandidates();
    if (size < TEXT_CANDIDATE_HEADER_BYTES || size > TEXT_CANDIDATE_BLOCK_MAX)
    {
        LogWriteFormat(u"漢字変換候補の取得に失敗しました  BufSize:%u\n", size);
        return;
    }
    uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(size));
    if (block == nullptr)
        ExitWithErrorFormat(
            VuToApi(u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )"),
            static_cast<int>(size));
    const DWORD read = context.CandidateList(reinterpret_cast<LPCANDIDATELIST>(block), size);
    if (read == 0 || read > size || !CandidateBlockIsWhole(block, read))
    {
        VU_FREE(block);
        LogWriteFormat(u"漢字変換候補の取得に失敗しました  BufSize:%u\n", size);
        return;
    }
    DWORD kept;
    std::memcpy(&kept, block, 4);
    g_TextInput.CandidateBlock = block;
    g_TextInput.CandidateBlockSize = static_cast<int>(kept);
}

// Message processing goes on for a moment after the input method opens or closes, so that what
// it sends along with the change is taken before the status is read.
void OnOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_TextInput.InOpenStatus)
        return;
    g_TextInput.InOpenStatus = 1;
    WindowDefaultProc(window, message, wParam, lParam);
    const uint64_t start = CurrentMicroseconds();
    // Without a clock (all ones) one pass is all there is.
    for (int pass = 0; pass < 10000; pass++)
    {
        if (ProcessMessages() != 0)
            break;
        const uint64_t now = CurrentMicroseconds();
        if (start == ~0ull || now - start >= TEXT_OPEN_STATUS_PUMP_US)
            break;
    }
    INPUT_CONTEXT context(window);
    if (context)
        g_TextInput.ImeOpen = context.OpenStatus() ? 1 : 0;
    g_TextInput.InOpenStatus = 0;
}

LRESULT OnNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (wParam)
    {
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
        case IMN_SETCANDIDATEPOS:
            // With text services the sink has the candidates.
            if (g_TextInput.TsfThreadManager == nullptr)
                ReadImmCandidates(window);
            return 0;
        case IMN_CLOSECANDIDATE:
            TextInputDiscardCandidates();
            return 0;
        case IMN_SETOPENSTATUS:
            OnOpenStatus(window, message, wParam, lParam);
            return 0;
        default:
            WindowDefaultProc(window, message, wParam, lParam);
            return 0;
    }
}

// The active line editor's selection (or its whole text) goes back to the input method for
// conversion; the conversion's result arrives as a result string in its place.
void Reconvert(HWND window, KEY_INPUT* key)
{
    int start = 0, end = key->Length;
    if (key->SelectStart >= 0 && key->SelectEnd >= 0 && key->SelectStart != key->SelectEnd)
    {
        start = std::clamp(std::min(key->SelectStart, key->SelectEnd), 0, key->Length);
        end = std::clamp(std::max(key->SelectStart, key->SelectEnd), 0, key->Length);
    }
    const int length = end - start;
    if (length <= 0)
        return;
    const size_t bytes = sizeof(RECONVERTSTRING) + (static_cast<size_t>(length) + 1) * sizeof(char16_t);
    TaggedBuffer<uint8_t> block(bytes, __FILE__, __LINE__);
    if (!block)
        return;
    RECONVERTSTRING header = {};
    header.dwSize = static_cast<DWORD>(bytes);
    header.dwStrLen = static_cast<DWORD>(length);
    header.dwStrOffset = sizeof(RECONVERTSTRING);
    header.dwCompStrLen = static_cast<DWORD>(length);
    header.dwTargetStrLen = static_cast<DWORD>(length);
    std::memcpy(block.Get(), &header, sizeof(header));
    std::memcpy(block.Get() + sizeof(header), key->Buffer + start,
                static_cast<size_t>(length) * sizeof(char16_t));
    std::memset(block.Get() + bytes - sizeof(char16_t), 0, sizeof(char16_t));

    INPUT_CONTEXT context(window);
    if (!context)
        return;
    if (!context.Set(SCS_QUERYRECONVERTSTRING, block.Get(), static_cast<DWORD>(bytes)) ||
        !context.Set(SCS_SETRECONVERTSTRING, block.Get(), static_cast<DWORD>(bytes)))
        return;
    // The input method may have deleted the editor meanwhile (it sends messages on the way).
    key = KeyInputFind(g_TextInput.ActiveKeyInput);
    if (key == nullptr || end > key->Length)
        return;
    std::memmove(key->Buffer + start, key->Buffer + end,
                 static_cast<size_t>(key->Length - end + 1) * sizeof(char16_t));
    key->Length -= length;
    key->Cursor = start;
    key->SelectStart = key->SelectEnd = -1;
}

enum RESET_STEP
{
    RESET_NONE = 0,
    RESET_CANCEL = 1,
    RESET_CLOSE = 2,
    RESET_OPEN = 3,
    RESET_RESTORE = 4,
};
} // namespace

void TextInputDiscardCandidates()
{
    if (g_TextInput.CandidateBlock != nullptr)
        VU_FREE(g_TextInput.CandidateBlock);
    g_TextInput.CandidateBlock = nullptr;
    g_TextInput.CandidateBlockSize = 0;
}

LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_TextInput.ImeChanged = 1;
    g_TextInput.LastImeEventTime = CurrentMilliseconds();
    g_TextInput.BlinkPhase = 1;
    switch (message)
    {
        case WM_IME_STARTCOMPOSITION:
            g_TextInput.CompositionCursor = 0;
            g_TextInput.Composing = 1;
            return 0;
        case WM_IME_ENDCOMPOSITION:
            std::memset(g_TextInput.CompositionText, 0, sizeof(g_TextInput.CompositionText));
            g_TextInput.Composing = 0;
            return 0;
        case WM_IME_COMPOSITION:
            OnComposition(window, lParam);
            return 0;
        case WM_IME_SETCONTEXT:
            // lParam 0: the input method shows none of its own windows.
            return WindowDefaultProc(window, message, wParam, 0);
        case WM_IME_NOTIFY:
            return OnNotify(window, message, wParam, lParam);
        case WM_IME_REQUEST:
        {
            KEY_INPUT* key = KeyInputFind(g_TextInput.ActiveKeyInput);
            if (wParam != IMR_RECONVERTSTRING || key == nullptr)
                return WindowDefaultProc(window, message, wParam, lParam);
            Reconvert(window, key);
            return 0;
        }
        default:
            return WindowDefaultProc(window, message, wParam, lParam);
    }
}

void RequestImeReset()
{
    g_TextInput.ImeResetStep = RESET_CANCEL;
}

// Cancel the composition (keeping its text), close the input method, open it, open it again and
// give it the text back. Every step from the pending one runs; each step is marked done before
// the next, so a pass that is cut short resumes where it stopped.
void TextInputFrame()
{
    if (g_TextInput.ImeResetStep == RESET_NONE || g_TextInput.ResetRunning)
        return;
    if (g_TextInput.ImeResetStep < RESET_CANCEL || g_TextInput.ImeResetStep > RESET_RESTORE)
    {
        g_TextInput.ImeResetStep = RESET_NONE;
        return;
    }
    INPUT_CONTEXT context(WindowGetHandle());
    if (!context)
    {
        g_TextInput.ImeResetStep = RESET_NONE;
        return;
    }
    g_TextInput.ResetRunning = 1;
    while (g_TextInput.ImeResetStep != RESET_NONE)
    {
        const int step = g_TextInput.ImeResetStep;
        switch (step)
        {
            case RESET_CANCEL:
                std::memcpy(g_TextInput.SavedComposition, g_TextInput.CompositionText,
                            sizeof(g_TextInput.SavedComposition));
                g_TextInput.SavedComposition[TEXT_COMPOSITION_UNITS - 1] = 0;
                context.Notify(NI_COMPOSITIONSTR, CPS_CANCEL, 0);
                break;
            case RESET_CLOSE:
                context.SetOpenStatus(FALSE);
                break;
            case RESET_OPEN:
                context.SetOpenStatus(TRUE);
                break;
            case RESET_RESTORE:
            {
                context.SetOpenStatus(TRUE);
                const int units = TextInputUnits(g_TextInput.SavedComposition, TEXT_COMPOSITION_UNITS - 1);
                // The platform takes the length in bytes.
                if (units > 0)
                    context.Set(SCS_SETSTR, g_TextInput.SavedComposition,
                                static_cast<DWORD>(units) * sizeof(char16_t));
                break;
            }
            default:
                break;
        }
        g_TextInput.ImeResetStep = step >= RESET_RESTORE ? RESET_NONE : step + 1;
    }
    g_TextInput.ResetRunning = 0;
}

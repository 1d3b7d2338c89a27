// Text input in a library started by StartLibrary (the window fixture): SDL's text-editing
// events reaching the window as the input method's messages (and the committed text once, as
// characters), the reset of an open input method when the focus comes back, the key-input
// handles and the text services going with the window, and the application's wish for the
// input method.

#include "PlatformImmTest.h"
#include "TestWindowFixture.h"
#include "TextServicesDouble.h"
#include "VuInputString.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
struct SEEN_MESSAGE
{
    unsigned Message;
    intptr_t LParam;
};
std::vector<SEEN_MESSAGE> g_Seen;

bool IsImeOrChar(unsigned message)
{
    return message == WM_IME_STARTCOMPOSITION || message == WM_IME_COMPOSITION ||
           message == WM_IME_ENDCOMPOSITION || message == WM_CHAR;
}

intptr_t RecordImeMessages(void*, unsigned message, uintptr_t, intptr_t lParam, int*)
{
    if (IsImeOrChar(message))
        g_Seen.push_back(SEEN_MESSAGE{message, lParam});
    return 0;
}

class TextInputWindow : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        PlatformImmTestReset();
        TextServicesDoubleReset();
        g_Seen.clear();
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        SetUseIme(0);
        TextServicesDoubleReset();
        PlatformImmTestReset();
    }

    void PushEditing(const char* utf8, int cursor)
    {
        SDL_Event event{};
        event.type = SDL_TEXTEDITING;
        event.edit.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(PlatformSdlWindowOf(Window)));
        std::strncpy(event.edit.text, utf8, sizeof(event.edit.text) - 1);
        event.edit.start = cursor;
        event.edit.length = 0;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    // Pumps until the messages have arrived (each pump takes what SDL has queued).
    void Pump()
    {
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(PumpMessages(), 0);
    }

    std::vector<DWORD> EnableCalls()
    {
        std::vector<DWORD> flags;
        for (const PLATFORM_IMM_CALL& call : PlatformImmTestCallsOf("WINNLSEnableIME"))
            flags.push_back(call.Value);
        return flags;
    }
};
} // namespace

TEST_F(TextInputWindow, SdlEditingArrivesAsCompositionMessages)
{
    SetMessageHook(RecordImeMessages);
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(PlatformSdlWindowOf(Window), nullptr);
    Pump();
    g_Seen.clear();

    PushEditing("かな", 1);
    Pump();
    EXPECT_EQ(g_TextInput.Composing, 1);
    EXPECT_EQ(std::u16string(g_TextInput.CompositionText), u"かな");
    EXPECT_EQ(g_TextInput.CompositionCursor, 1);

    // SDL counts the cursor in characters: after the pair it is 2 (3 units).
    PushEditing("\xF0\xA0\xAE\x9F"
                "る",
                2);
    Pump();
    EXPECT_EQ(std::u16string(g_TextInput.CompositionText), u"\U00020B9Fる");
    EXPECT_EQ(g_TextInput.CompositionCursor, 2);

    // Committed: the composition ends, and the text comes once, as characters.
    PushEditing("", 0);
    PlatformUserTestText(Window, "叱る");
    Pump();
    EXPECT_EQ(g_TextInput.Composing, 0);
    EXPECT_EQ(std::u16string(g_TextInput.CompositionText), u"");

    const std::vector<unsigned> order = {WM_IME_STARTCOMPOSITION,
                                         WM_IME_COMPOSITION,
                                         WM_IME_COMPOSITION,
                                         WM_IME_ENDCOMPOSITION,
                                         WM_CHAR,
                                         WM_CHAR};
    std::vector<unsigned> seen;
    for (const SEEN_MESSAGE& message : g_Seen)
    {
        seen.push_back(message.Message);
        if (message.Message == WM_IME_COMPOSITION)
        {
            EXPECT_EQ(message.LParam, static_cast<intptr_t>(GCS_COMPSTR | GCS_CURSORPOS));
        }
    }
    EXPECT_EQ(seen, order);
    EXPECT_EQ(g_WindowTestRecord.Chars, (std::vector<int>{u'叱', u'る'}));
    // Cancelling (empty text without a composition) says nothing.
    g_Seen.clear();
    PushEditing("", 0);
    Pump();
    EXPECT_TRUE(g_Seen.empty());
}

struct FOCUS_CASE
{
    const char* Name;
    bool Wanted; // SetUseIme(1): the window's input method is on
    bool Open;
    bool Resets;
};
void PrintTo(const FOCUS_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class TextInputFocus : public TextInputWindow, public ::testing::WithParamInterface<FOCUS_CASE>
{
};

TEST_P(TextInputFocus, AnOpenInputMethodIsResetWhenTheFocusComesBack)
{
    const FOCUS_CASE& c = GetParam();
    SetUseIme(c.Wanted ? 1 : 0);
    ASSERT_EQ(Start(), 0);
    Pump();
    EXPECT_EQ(g_TextInput.ImeEnabled, c.Wanted ? 1 : 0);
    PlatformImmTestToggleOpen(Window, c.Open ? TRUE : FALSE);
    ImmSetCompositionStringW(ImmGetContext(Window), SCS_SETSTR, const_cast<char16_t*>(u"とちゅう"), 8,
                             nullptr, 0);
    ASSERT_EQ(std::u16string(g_TextInput.CompositionText), u"とちゅう");
    PlatformImmTestClearCalls();

    PostMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_EQ(PumpMessages(), 0); // the reset runs at the end of the same pass
    EXPECT_EQ(g_TextInput.ImeResetStep, 0);

    std::vector<std::string> calls;
    for (const PLATFORM_IMM_CALL& call : PlatformImmTestCalls())
        if (call.Function == "ImmNotifyIME" || call.Function == "ImmSetOpenStatus" ||
            call.Function == "ImmSetCompositionStringW")
            calls.push_back(call.Function + " " + std::to_string(call.Value));
    if (c.Resets)
    {
        EXPECT_EQ(calls,
                  (std::vector<std::string>{"ImmNotifyIME 4", "ImmSetOpenStatus 0", "ImmSetOpenStatus 1",
                                            "ImmSetOpenStatus 1", "ImmSetCompositionStringW 8"}));
        EXPECT_EQ(g_TextInput.ImeOpen, 1);
    }
    else
    {
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(std::u16string(g_TextInput.CompositionText), u"とちゅう");
    EXPECT_EQ(g_TextInput.Composing, 1);
}

INSTANTIATE_TEST_SUITE_P(Window, TextInputFocus,
                         ::testing::Values(FOCUS_CASE{"EnabledAndOpen", true, true, true},
                                           FOCUS_CASE{"EnabledButClosed", true, false, false},
                                           FOCUS_CASE{"Disabled", false, true, false}),
                         [](const ::testing::TestParamInfo<FOCUS_CASE>& info)
                         { return std::string(info.param.Name); });

TEST_F(TextInputWindow, KeyInputsGoWithTheWindowBeforeTheInputMethodIsRestored)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(EnableCalls(), std::vector<DWORD>{0}); // the window starts without it
    int handle = MakeKeyInput(64);
    ASSERT_GE(handle, 0);
    SetKeyInputStringW(handle, VU_W("残り"));
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(g_Window.ImeEnabled, 1);

    ASSERT_EQ(EndLibrary(), 0);
    // The last line editor turns it off, then the window's end turns it back on for good.
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{0, 1, 0, 1}));
    EXPECT_EQ(GetKeyInputStringW(handle, nullptr, 0), -1);
    // Nothing of text input was left for the allocation dump.
    EXPECT_EQ(Log().find("VuKeyInput.cpp"), std::string::npos) << Log();
}

TEST_F(TextInputWindow, WantedInputMethodStaysOnFromTheStart)
{
    SetUseIme(1);
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(PlatformImmTestImeEnabled(Window));
    EXPECT_EQ(g_Window.ImeEnabled, 1);
    SetUseIme(0);
    EXPECT_FALSE(PlatformImmTestImeEnabled(Window));
    EXPECT_EQ(g_Window.ImeEnabled, 0);
}

TEST_F(TextInputWindow, TextServicesLiveWithTheWindowAndGoWhileComIsUp)
{
    TextServicesDoubleInstall();
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(g_TextInput.TsfThreadManager, nullptr);
    EXPECT_EQ(TextServicesDouble().ActivateFlags, TF_TMAE_UIELEMENTENABLEDONLY);
    const int comStarts = PlatformComInitCount();
    ASSERT_GE(comStarts, 1);

    // The framework's candidates arrive through the sink while the window runs.
    DWORD id = TextServicesDoubleAddList({u"亜", u"阿"}, 1);
    BOOL show = TRUE;
    ASSERT_NE(TextServicesDoubleSink(), nullptr);
    TextServicesDoubleSink()->BeginUIElement(id, &show);
    EXPECT_NE(g_TextInput.CandidateBlock, nullptr);
    SendMessageW(Window, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 0);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);

    ASSERT_EQ(EndLibrary(), 0);
    EXPECT_EQ(TextServicesDouble().Unadvised, 1);
    EXPECT_EQ(TextServicesDouble().Deactivations, 1);
    // Released when the window went, before COM ended.
    EXPECT_EQ(TextServicesDouble().ComStartsAtManagerFree, comStarts);
    EXPECT_EQ(PlatformComInitCount(), comStarts - 1);
    EXPECT_EQ(g_TextInput.TsfThreadManager, nullptr);
    TextServicesDoubleReset();
    EXPECT_EQ(TextServicesDouble().LiveObjects, 0);
}

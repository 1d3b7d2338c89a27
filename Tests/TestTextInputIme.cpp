// The input method's messages against the scripted input context: the composition and its
// result, the lengths the input method reports (untrusted), candidate blocks from its own lists
// and from the text services sink (byte for byte), the sink's COM rules, the reset after the
// focus comes back, key-input handles with the input-method rule, reconversion, and the fatal
// exit when the candidates cannot be stored.
//
// No library start: a plain window whose procedure hands the input method's messages to text
// input, with the window layer's main-window handle pointing at it.

#include "VuApiText.h"
#include "PlatformImmTest.h"
#include "PlatformTest.h"
#include "PlatformUserTest.h"
#include "TestLogFile.h"
#include "TestTextRing.h"
#include "TextServicesDouble.h"
#include "VuHandle.h"
#include "VuInputString.h"
#include "VuMemory.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"
#include "VuWindow.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Two candidates, the second selected, in the platform's layout: what the input method hands
// over and what the sink builds alike.
const std::vector<uint8_t> TWO_CANDIDATES = {
    40,   0,    0, 0, // size
    0,    0,    0, 0, // style
    2,    0,    0, 0, // count
    1,    0,    0, 0, // selection
    0,    0,    0, 0, // page start
    0,    0,    0, 0, // page size
    32,   0,    0, 0, // offset of "亜"
    36,   0,    0, 0, // offset of "阿"
    0x9C, 0x4E, 0, 0, 0x3F, 0x96, 0, 0,
};

// Returns a copy, so a test can compare the whole block with ==. No block and a block of size zero
// both come back as an empty vector; tests that care about the difference check the pointer
// itself.
std::vector<uint8_t> CandidateBlock()
{
    if (g_TextInput.CandidateBlock == nullptr)
        return {};
    return std::vector<uint8_t>(g_TextInput.CandidateBlock,
                                g_TextInput.CandidateBlock + g_TextInput.CandidateBlockSize);
}

// Reads up to the first zero unit, so the result shows where the library put the terminator and
// not how much of the buffer was written.
std::u16string Composition()
{
    return std::u16string(g_TextInput.CompositionText);
}

// The calls that change the input method, in order: "function index value".
std::vector<std::string> ChangingCalls()
{
    // Reading calls such as ImmGetContext are left out, which lets a test compare the exact order
    // of the changes. A call without text gives "ImmNotifyIME 21 4"; one with text has it appended
    // in UTF-8 after another space.
    std::vector<std::string> calls;
    for (const PLATFORM_IMM_CALL& call : PlatformImmTestCalls())
    {
        if (call.Function == "ImmNotifyIME" || call.Function == "ImmSetOpenStatus" ||
            call.Function == "ImmSetCompositionStringW")
            calls.push_back(call.Function + " " + std::to_string(call.Index) + " " +
                            std::to_string(call.Value) + (call.Text.empty() ? "" : " " + Utf8(call.Text)));
    }
    return calls;
}

// Stands in for the window layer's procedure: six input-method messages go to HandleImeMessage and
// its answer is returned unchanged. The other messages get the platform's default handling, which
// also lets window creation succeed.
LRESULT CALLBACK ImeWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_REQUEST:
            return HandleImeMessage(window, message, wParam, lParam);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Fixture for the tests that run without text services. SetUp builds a fresh window and starts
// text input on it; TearDown ends text input and puts the shared globals back, since g_TextInput
// and g_Window outlive each test.
class Ime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The doubles are reset before anything is created, so failure points, recorded calls or
        // scripted answers of the test before cannot reach this one's start.
        PlatformTestResetAll();
        PlatformUserTestReset();
        PlatformImmTestReset();
        TextServicesDoubleReset();
        LogPath = UseFreshLog("ime");
        LoadPlatformFunctions();
        // The process id keeps the class names of test processes apart. The name is plain ASCII,
        // so copying it char by char into UTF-16 is enough.
        const std::string name = "VuTestIme" + std::to_string(getpid());
        ClassName.assign(name.begin(), name.end());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = ImeWindowProcedure;
        windowClass.lpszClassName = ClassName.c_str();
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        Window = CreateWindowExW(0, ClassName.c_str(), u"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(Window, nullptr);
        // Text input finds its window through this global, so it has to be set before
        // TextInputStart.
        g_Window.Window = Window;
        // The open-status notification pumps messages: here that pump does nothing.
        g_Window.TextInputRunning = 1;
        // The wish for the input method and the enabled state start from zero in both layers. The
        // key-input tests count the enable calls from this state.
        g_Window.ImeEnabled = 0;
        g_TextInput.UseIme = 0;
        g_TextInput.ImeEnabled = 0;
        // The version code decides whether TextInputStart tries text services at all: the Windows
        // 10 code does, the Vista code does not.
        g_SystemInfo.OsVersionCode = TextServicesVersion ? OS_VERSION_10 : OS_VERSION_VISTA;
        if (TextServicesVersion)
        {
            // Text services are COM objects, so the thread needs an apartment before the start.
            // Asking for exactly S_OK also catches a CoUninitialize left out by an earlier test,
            // because a second initialisation answers S_FALSE.
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
            if (InstallTextServices)
                TextServicesDoubleInstall();
        }
        // This hook sits after the resets and just before the start, so failures scripted in it
        // survive and are in place when TextInputStart runs.
        BeforeStart();
        TextInputStart();
        // The start may leave characters and recorded calls behind. Both are cleared so that the
        // expectations of a test count from its own first action.
        ClearInputCharRing();
        PlatformImmTestClearCalls();
    }

    void TearDown() override
    {
        // Ending twice checks in every test that an end after an end does no harm. Tests that call
        // TextInputEnd in their body depend on the same rule.
        TextInputEnd();
        TextInputEnd();
        g_TextInput.UseIme = 0;
        g_TextInput.ImeEnabled = 0;
        g_Window.Window = nullptr;
        g_Window.TextInputRunning = 0;
        g_Window.ImeEnabled = 0;
        ClearInputCharRing();
        TextServicesDoubleReset();
        // Looked at after both ends and the reset of the double, when the library should hold no
        // text services object any more.
        EXPECT_EQ(TextServicesDouble().LiveObjects, 0);
        PlatformUserTestReset();
        PlatformImmTestReset();
        PlatformTestResetAll();
        // The function table is given up last, because ending text input and the resets come
        // before it and the library calls the platform through that table.
        UnloadPlatformFunctions();
    }

    // Overridden by fixtures that need to script a failure before text input starts.
    virtual void BeforeStart() {}
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The window belongs to this thread, so SendMessageW runs the procedure before it returns
        // and the state can be checked on the next line.
        return SendMessageW(Window, message, wParam, lParam);
    }
    std::string Log() { return ReadLogUtf8(LogPath); }

    // Read by SetUp, so a derived fixture has to set it before it calls Ime::SetUp.
    bool TextServicesVersion = false;
    // Has an effect only together with TextServicesVersion; false leaves the text services class
    // unregistered while the version still asks for it.
    bool InstallTextServices = true;
    std::string LogPath;
    std::u16string ClassName;
    HWND Window = nullptr;
};

// Fixture with the Windows 10 version code and the double registered, so TextInputStart creates
// the thread manager and hands its sink to the double. Tests then call the sink directly, in the
// role of the framework.
class ImeWithTextServices : public Ime
{
protected:
    void SetUp() override
    {
        TextServicesVersion = true;
        Ime::SetUp();
        // A fatal check in SetUp keeps the test body from running, so the bodies can use Sink()
        // without testing it for null.
        ASSERT_NE(g_TextInput.TsfThreadManager, nullptr);
        ASSERT_NE(TextServicesDoubleSink(), nullptr);
    }
    void TearDown() override
    {
        // The base class has to go first: its TextInputEnd releases COM objects, which needs the
        // apartment still open. CoUninitialize then balances the CoInitializeEx of Ime::SetUp.
        Ime::TearDown();
        CoUninitialize();
    }
    ITfUIElementSink* Sink() { return TextServicesDoubleSink(); }
};
} // namespace

// ---- Composition -----------------------------------------------------------------------------------

TEST_F(Ime, CompositionSequence)
{
    EXPECT_EQ(Send(WM_IME_STARTCOMPOSITION, 0, 0), 0);
    EXPECT_EQ(g_TextInput.Composing, 1);
    EXPECT_EQ(g_TextInput.CompositionCursor, 0);
    EXPECT_EQ(g_TextInput.ImeChanged, 1);

    // U+20B9F is a surrogate pair: the cursor after "𠮟ら" (3 units) is at character 2.
    const std::u16string text = u"\U00020B9Fられる";
    // Clause boundaries count UTF-16 units: the pair takes units 0 and 1, "られる" takes 2 to 4, and
    // the closing 5 is the length. Three entries therefore describe two clauses.
    const DWORD clauses[] = {0, 2, 5};
    // One attribute for each unit, so the surrogate pair has two equal ones and the four
    // characters give five entries.
    const BYTE attributes[] = {ATTR_TARGET_CONVERTED, ATTR_TARGET_CONVERTED, ATTR_INPUT, ATTR_INPUT,
                               ATTR_INPUT};
    PlatformImmTestSetComposition(Window, text.c_str(), 3);
    PlatformImmTestSetClauses(Window, clauses, 3);
    PlatformImmTestSetAttributes(Window, attributes, 5);
    // The bits in lParam say what changed, and each of the four parts is read because its bit is
    // set.
    EXPECT_EQ(Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR), 0);
    EXPECT_EQ(Composition(), text);
    EXPECT_EQ(g_TextInput.CompositionCursor, 2);
    ASSERT_EQ(g_TextInput.ClauseCount, 3);
    EXPECT_EQ(std::memcmp(g_TextInput.Clauses, clauses, sizeof(clauses)), 0);
    ASSERT_EQ(g_TextInput.AttributeCount, 5);
    EXPECT_EQ(std::memcmp(g_TextInput.Attributes, attributes, sizeof(attributes)), 0);

    // A cursor that moves drops the candidates; one that stays keeps them.
    PlatformImmTestSetCandidates(Window, {u"叱", u"𠮟"}, 0);
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
    ASSERT_NE(g_TextInput.CandidateBlock, nullptr);
    // The context still answers 3 units, which is character 2 as before, so the candidates stay.
    Send(WM_IME_COMPOSITION, 0, GCS_CURSORPOS);
    EXPECT_NE(g_TextInput.CandidateBlock, nullptr);
    PlatformImmTestSetComposition(Window, text.c_str(), 5);
    Send(WM_IME_COMPOSITION, 0, GCS_CURSORPOS);
    // Five units less the one extra unit of the pair make character 4.
    EXPECT_EQ(g_TextInput.CompositionCursor, 4);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);

    // The result goes into the ring unit by unit; the composition is read again (now empty).
    Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 0);
    ASSERT_NE(g_TextInput.CandidateBlock, nullptr);
    PlatformImmTestSetResult(Window, u"\U00020B9Fられる");
    PlatformImmTestSetComposition(Window, u"", 0);
    // The message names the result alone, with no GCS_COMPSTR bit. The emptied composition below
    // shows that a result makes the library read the composition too.
    EXPECT_EQ(Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR), 0);
    EXPECT_EQ(DrainInputChars(), u"\U00020B9Fられる");
    EXPECT_EQ(Composition(), u"");
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);

    PlatformImmTestSetComposition(Window, u"つぎ", 2);
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    // The context was last given "つぎ" and nobody emptied it. The library has to clear its own copy
    // when the composition ends.
    EXPECT_EQ(Send(WM_IME_ENDCOMPOSITION, 0, 0), 0);
    EXPECT_EQ(g_TextInput.Composing, 0);
    EXPECT_EQ(Composition(), u"");

    // The window's context was given back after every read.
    EXPECT_EQ(PlatformImmTestCallsOf("ImmGetContext").size(),
              PlatformImmTestCallsOf("ImmReleaseContext").size());
}

// Switching on the input method's side has to reach g_TextInput.ImeOpen without any call from the
// application.
TEST_F(Ime, OpenStatusIsReadWhenTheUserSwitches)
{
    PlatformImmTestToggleOpen(Window, TRUE);
    EXPECT_EQ(g_TextInput.ImeOpen, 1);
    PlatformImmTestToggleOpen(Window, FALSE);
    EXPECT_EQ(g_TextInput.ImeOpen, 0);
    // The flag has to be back at zero after the handling, in spite of the message pump that the
    // notification runs.
    EXPECT_EQ(g_TextInput.InOpenStatus, 0);
}

// One row gives a composition, at most one falsified answer, the bits of the message and what the
// library should hold afterwards.
struct LENGTH_CASE
{
    const char* Name;
    // With 'あ' throughout, one unit is one character, so the expected cursor can be compared with
    // unit counts directly.
    int CompositionUnits; // of 'あ'
    DWORD Index;          // the answer overridden (0: none)
    // Used only when Index names an answer to override. Text and clause lengths are answered in
    // bytes, the cursor as a position.
    LONG Answer;
    LPARAM Flags;
    int Units; // expected composition length
    // Compared only when Flags has GCS_CURSORPOS; in the other rows the 0 is a filler. The clause
    // and attribute columns work the same way with their own bits.
    int Cursor;
    int Clauses;
    int Attributes;
};
// GoogleTest finds this overload through the type's namespace and prints the case name on failure
// instead of the raw bytes of the struct.
void PrintTo(const LENGTH_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class ImeLengths : public Ime, public ::testing::WithParamInterface<LENGTH_CASE>
{
};

// Builds an honest context first, then overrides a single answer, so a failing row points at the
// one check that did not hold.
TEST_P(ImeLengths, AnswersOfTheInputMethodAreClamped)
{
    const LENGTH_CASE& c = GetParam();
    std::u16string text(static_cast<size_t>(c.CompositionUnits), u'あ');
    PlatformImmTestSetComposition(Window, text.c_str(), static_cast<LONG>(text.size()));
    std::vector<DWORD> clauses(2000, 0);
    // Two entries are set, which is the count to expect unless the row overrides the clause
    // answer.
    PlatformImmTestSetClauses(Window, clauses.data(), 2);
    // One attribute for each unit of text. The row with 1,500 units passes 1,500 of them, more
    // than the library keeps.
    std::vector<BYTE> attributes(2000, ATTR_INPUT);
    PlatformImmTestSetAttributes(Window, attributes.data(),
                                 static_cast<int>(std::min<size_t>(text.size(), 2000)));
    if (c.Index != 0)
        PlatformImmTestOverrideAnswer(Window, c.Index, c.Answer);
    // The field after the composition text: the terminator must never land there.
    g_TextInput.CompositionCursor = 12345;
    // One message carries every bit of the row, so the cursor is limited against the text that
    // this same message stored.
    Send(WM_IME_COMPOSITION, 0, c.Flags);
    EXPECT_EQ(Composition().size(), static_cast<size_t>(c.Units));
    // The last element stays zero even in the rows where the text is cut to 511 units.
    EXPECT_EQ(g_TextInput.CompositionText[TEXT_COMPOSITION_UNITS - 1], 0);
    // 12345 is no position that any row expects. It has to survive where the message did not
    // announce a cursor, which also shows that cutting the text did not write past the array.
    EXPECT_EQ(g_TextInput.CompositionCursor, (c.Flags & GCS_CURSORPOS) ? c.Cursor : 12345);
    if (c.Flags & GCS_COMPCLAUSE)
    {
        EXPECT_EQ(g_TextInput.ClauseCount, c.Clauses);
    }
    if (c.Flags & GCS_COMPATTR)
    {
        EXPECT_EQ(g_TextInput.AttributeCount, c.Attributes);
    }
}

// The four parts of a composition together, as the input method announces them in one message.
constexpr LPARAM ALL = GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR;
// Each limit is applied on its own. A clause answer of 100000 bytes would be 25000 entries and is
// cut to 1,024. In "CursorBeyondWhatWasKept" 600 units are cut to 511 and the cursor follows to
// 511, while the 600 attributes stay because they are below their own limit of 1,024. A negative
// cursor becomes 0, and an error code instead of a length becomes an empty text or a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Ime, ImeLengths,
    ::testing::Values(LENGTH_CASE{"Honest", 5, 0, 0, ALL, 5, 5, 2, 5},
                      LENGTH_CASE{"LongerThanTheBuffer", 600, 0, 0, GCS_COMPSTR, 511, 0, 0, 0},
                      LENGTH_CASE{"ClaimsMoreThanTheBuffer", 600, GCS_COMPSTR, 5000, GCS_COMPSTR, 511, 0, 0,
                                  0},
                      LENGTH_CASE{"NoData", 5, GCS_COMPSTR, IMM_ERROR_NODATA, GCS_COMPSTR, 0, 0, 0, 0},
                      LENGTH_CASE{"CursorBeyondTheText", 5, GCS_CURSORPOS, 100000, ALL, 5, 5, 2, 5},
                      LENGTH_CASE{"CursorBeyondWhatWasKept", 600, GCS_CURSORPOS, 600, ALL, 511, 511, 2, 600},
                      LENGTH_CASE{"NegativeCursor", 5, GCS_CURSORPOS, -3, ALL, 5, 0, 2, 5},
                      LENGTH_CASE{"ClausesClaimTooMuch", 5, GCS_COMPCLAUSE, 100000, ALL, 5, 5, 1024, 5},
                      LENGTH_CASE{"ClausesFail", 5, GCS_COMPCLAUSE, IMM_ERROR_GENERAL, ALL, 5, 5, 0, 5},
                      LENGTH_CASE{"AttributesClaimTooMuch", 5, GCS_COMPATTR, 5000, ALL, 5, 5, 2, 1024},
                      LENGTH_CASE{"AttributesBeyondTheBuffer", 1500, 0, 0, ALL, 511, 511, 2, 1024}),
    [](const ::testing::TestParamInfo<LENGTH_CASE>& info) { return std::string(info.param.Name); });

// ---- Candidates from the input method's own lists ------------------------------------------

TEST_F(Ime, CandidateBlockIsKeptByteForByte)
{
    // This block is well formed, so it should be stored as it is, without rebuilding or
    // reordering.
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0), 0);
    EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
    // The size first, then the list into a block of that size.
    std::vector<PLATFORM_IMM_CALL> reads = PlatformImmTestCallsOf("ImmGetCandidateListW");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].Value, 0u);
    EXPECT_EQ(reads[1].Value, TWO_CANDIDATES.size());

    for (WPARAM notification : {IMN_CHANGECANDIDATE, IMN_SETCANDIDATEPOS})
    {
        // Each round starts without a block, so the one found afterwards was read because of that
        // notification and is not left from the round before.
        Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 0);
        EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);
        Send(WM_IME_NOTIFY, notification, 0);
        EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
    }
}

// One way of spoiling TWO_CANDIDATES for each row: a changed field, missing bytes, a wrong size
// answer or a failing read.
struct LYING_BLOCK
{
    const char* Name;
    // Counts in DWORDs from the start of the block: 0 is the size, 2 the count, 6 and 7 are the
    // offsets of the two strings.
    int Field;        // DWORD index to change, -1 none
    DWORD Value;      //
    // Without a changed field the size field is corrected to the shorter length, so the check of
    // the size alone does not refuse the block.
    int Cut;          // bytes taken off the end
    DWORD SizeAnswer; // 0: the block's own
    int FailReads;
    // The size named in the log is the answer to the size query, not the size field inside the
    // block: 40 for the whole block, 38 or 10 after a cut, or the overridden answer.
    DWORD LoggedSize;
};
void PrintTo(const LYING_BLOCK& c, std::ostream* out)
{
    *out << c.Name;
}

class ImeLyingBlocks : public Ime, public ::testing::WithParamInterface<LYING_BLOCK>
{
};

// A refused block has to leave no block at all. Keeping the old one would show candidates that no
// longer belong to the composition.
TEST_P(ImeLyingBlocks, AreRefused)
{
    const LYING_BLOCK& c = GetParam();
    // A good block is stored first, so the test can see that a refusal also frees what was there.
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
    ASSERT_NE(g_TextInput.CandidateBlock, nullptr);

    std::vector<uint8_t> block = TWO_CANDIDATES;
    if (c.Field >= 0)
        std::memcpy(block.data() + 4 * c.Field, &c.Value, 4);
    // The bytes go from the end: two remove the terminator of the second string, thirty leave 10
    // bytes, less than the 24 bytes before the offsets.
    block.resize(block.size() - static_cast<size_t>(c.Cut));
    if (c.Cut > 0 && c.Field < 0)
    {
        const DWORD size = static_cast<DWORD>(block.size()); // honest about its bytes
        std::memcpy(block.data(), &size, 4);
    }
    PlatformImmTestSetCandidateBlock(Window, block.data(), static_cast<DWORD>(block.size()));
    // The override changes what the size query answers, while the block behind it keeps its real
    // length.
    if (c.SizeAnswer)
        PlatformImmTestOverrideCandidateSize(Window, c.SizeAnswer);
    PlatformImmTestFailCandidateReads(Window, c.FailReads);
    // Taken while the first block is still held, so exactly one allocation less is expected
    // afterwards.
    const int allocations = GetAllocCount();
    Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 0);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);
    EXPECT_EQ(g_TextInput.CandidateBlockSize, 0);
    EXPECT_EQ(GetAllocCount(), allocations - 1); // the old block went, no new one stayed
    EXPECT_NE(
        Log().find("漢字変換候補の取得に失敗しました  BufSize:" + std::to_string(c.LoggedSize) + "\r\n"),
        std::string::npos)
        << Log();
}

// A count of 0x40000000 times 4 bytes is 2 to the power of 32, which is 0 in 32 bits: a 32-bit sum
// would find that the offsets fit. Offset 24 lies in the block but points into the offset table,
// which runs from 24 to 32; offset 400 lies behind the 40 bytes. In the row with 4000 twice, the
// field and the answer agree, and only the number of bytes that really arrive gives the block
// away.
INSTANTIATE_TEST_SUITE_P(
    Ime, ImeLyingBlocks,
    ::testing::Values(LYING_BLOCK{"SizeFieldBeyondTheBytes", 0, 400, 0, 0, 0, 40},
                      LYING_BLOCK{"SizeFieldBelowTheHeader", 0, 12, 0, 0, 0, 40},
                      LYING_BLOCK{"CountBeyondTheBlock", 2, 1000, 0, 0, 0, 40},
                      LYING_BLOCK{"CountThatWrapsIn32Bits", 2, 0x40000000, 0, 0, 0, 40},
                      LYING_BLOCK{"OffsetOutside", 7, 400, 0, 0, 0, 40},
                      LYING_BLOCK{"OffsetIntoTheTable", 6, 24, 0, 0, 0, 40},
                      LYING_BLOCK{"UnterminatedString", -1, 0, 2, 0, 0, 38},
                      LYING_BLOCK{"SmallerThanItsHeader", -1, 0, 30, 0, 0, 10},
                      LYING_BLOCK{"SizeAnswerAboveTheLimit", -1, 0, 0, 64u << 20, 0, 64u << 20},
                      LYING_BLOCK{"SizeFieldAndAnswerAboveWhatArrives", 0, 4000, 0, 4000, 0, 4000},
                      LYING_BLOCK{"ReadFails", -1, 0, 0, 0, 1, 40}),
    [](const ::testing::TestParamInfo<LYING_BLOCK>& info) { return std::string(info.param.Name); });

using ImeDeathTest = Ime;

// A lack of memory is treated differently from a malformed block: the program ends instead of
// going on without candidates.
TEST_F(ImeDeathTest, CandidatesThatCannotBeStoredEndTheProgram)
{
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    // Eight megabytes is a size the library accepts and tries to allocate, unlike the 64 in the
    // refused rows. 8 times 2 to the power of 20 gives the 8388608 in the log line below.
    PlatformImmTestOverrideCandidateSize(Window, 8u << 20);
    // The statement runs in a child process, so the failure point and the exit do not touch this
    // one. The log is a file, which is why the parent can read what the child wrote.
    EXPECT_EXIT(
        {
            // A block this large needs memory from the system: let it refuse.
            PlatformTestFailPoint("VirtualAlloc", -1);
            Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(
        Log().find(
            "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ 8388608 バイト )\r\n"),
        std::string::npos)
        << Log();
}

// ---- Text services ---------------------------------------------------------------------------------

TEST_F(ImeWithTextServices, StartActivatesForElementsAndEndReleasesEverything)
{
    // A reference and not a copy: the counters read after TextInputEnd are the current ones.
    const TEXT_SERVICES_DOUBLE_STATE& d = TextServicesDouble();
    EXPECT_EQ(d.Activations, 1);
    EXPECT_EQ(d.ActivateFlags, TF_TMAE_UIELEMENTENABLEDONLY);
    EXPECT_TRUE(d.AdvisedForElementSink);
    EXPECT_EQ(g_TextInput.ElementSinkCookie, d.Cookie);
    EXPECT_EQ(d.LiveObjects, 1);

    TextInputEnd();
    EXPECT_EQ(d.Unadvised, 1);
    // Unadvising needs the cookie that the advice returned; another value would leave the sink
    // registered.
    EXPECT_EQ(d.UnadvisedCookie, d.Cookie);
    EXPECT_EQ(d.SinkReferencesAtUnadvise, 1); // only the library's own was left
    // Activation and deactivation come in pairs, one each for a start and its end.
    EXPECT_EQ(d.Deactivations, 1);
    EXPECT_EQ(d.LiveObjects, 0);
    EXPECT_EQ(g_TextInput.TsfThreadManager, nullptr);
    EXPECT_EQ(g_TextInput.ElementSink, nullptr);
    // A second end finds nothing to release.
    TextInputEnd();
    EXPECT_EQ(d.Unadvised, 1);
    EXPECT_EQ(d.Deactivations, 1);
}

// With a sink in place there are two sources for the candidates. The message path has to stay out,
// or both would replace the same block.
TEST_F(ImeWithTextServices, ImeNotificationsLeaveTheCandidatesToTheSink)
{
    // The input method's list is filled and readable, so an empty result below means that the
    // library did not ask for it.
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    for (WPARAM notification : {IMN_OPENCANDIDATE, IMN_CHANGECANDIDATE, IMN_SETCANDIDATEPOS})
        EXPECT_EQ(Send(WM_IME_NOTIFY, notification, 0), 0);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);
    EXPECT_TRUE(PlatformImmTestCallsOf("ImmGetCandidateListW").empty());

    // The sink builds the same block the input method's list has.
    DWORD id = TextServicesDoubleAddList({u"亜", u"阿"}, 1);
    // Starts as TRUE so that the change is visible. FALSE tells the framework not to draw the
    // element, because the application shows the candidates itself.
    BOOL show = TRUE;
    EXPECT_EQ(Sink()->BeginUIElement(id, &show), S_OK);
    EXPECT_EQ(show, FALSE);
    EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
    // The notification must neither replace nor drop the block that the sink has stored.
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
    EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
}

TEST_F(ImeWithTextServices, SinkFollowsTheElements)
{
    // Gives access to the list behind the element, so the test can change its content after the
    // element has begun.
    TEXT_SERVICES_DOUBLE_LIST* list = nullptr;
    DWORD first = TextServicesDoubleAddList({u"候補"}, 0, &list);
    DWORD second = TextServicesDoubleAddList({u"亜", u"阿"}, 1);
    DWORD plain = TextServicesDoubleAddPlainElement();
    BOOL show = TRUE;
    // An id the framework does not know is an error, and the caller's show flag is left as it was.
    EXPECT_EQ(Sink()->BeginUIElement(12345, &show), E_INVALIDARG);
    EXPECT_EQ(show, TRUE);
    EXPECT_EQ(Sink()->BeginUIElement(plain, &show), S_OK);
    EXPECT_EQ(show, FALSE); // hidden too, but it has no candidates
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 0);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);

    // Set back to TRUE, since the element before turned it off.
    show = TRUE;
    Sink()->BeginUIElement(first, &show);
    Sink()->BeginUIElement(second, &show);
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 2);
    // There is one block for all open lists, and the list begun last has replaced the first one's.
    EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
    list->Strings = {u"亜", u"阿"};
    list->Selection = 1;
    // An update reads the element named in the call, even though another list was begun later. Its
    // content now equals the second list's, so the same bytes are expected.
    Sink()->UpdateUIElement(first);
    EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
    // String 0 was read at the begin and at the update, string 1 only at the update because the
    // list had one entry before.
    EXPECT_EQ(list->StringReads, (std::vector<int>{2, 1})); // once per reading

    // The end of an element without candidates must not be counted, or the block would go while
    // two lists are still open.
    Sink()->EndUIElement(plain);
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 2);
    Sink()->EndUIElement(second);
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 1);
    EXPECT_NE(g_TextInput.CandidateBlock, nullptr); // another list is still open
    Sink()->EndUIElement(first);
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 0);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);
    // The counter has to stop at zero. At -1, the next list to begin would bring it to 0 and count
    // as closed.
    Sink()->EndUIElement(first); // an end without a begin
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 0);
}

// The framework keeps and releases the sink by the reference count alone, so a wrong count would
// free it too early or leak it.
TEST_F(ImeWithTextServices, SinkObeysTheComRules)
{
    ITfUIElementSink* sink = Sink();
    // A pointer that is not null, to show that a refused query writes null as COM requires.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink->QueryInterface(IID_ITfSource, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(sink->QueryInterface(IID_ITfCandidateListUIElement, &object), E_NOINTERFACE);
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    for (const IID* iid : {&IID_IUnknown, &IID_ITfUIElementSink})
    {
        ASSERT_EQ(sink->QueryInterface(*iid, &object), S_OK);
        // Both interfaces give the same address, so the identity of the object does not depend on
        // the one asked for.
        EXPECT_EQ(object, static_cast<void*>(sink));
        // The library's, the framework's and this one.
        EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 2u);
    }
    // Two references are held outside the test, and this makes the third. It keeps the sink alive
    // through TextInputEnd below.
    EXPECT_EQ(sink->AddRef(), 3u);

    // With the library and the framework done, the last reference frees the sink (a tagged block).
    TextInputEnd();
    // Counted after the end, so the difference of one is the sink's own memory.
    const int allocations = GetAllocCount();
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(GetAllocCount(), allocations - 1);
}

// One row describes a candidate list, the calls that fail while the sink reads it and the exact
// bytes it should build.
struct SINK_CASE
{
    const char* Name;
    std::vector<std::u16string> Strings;
    UINT Selection;
    bool FailCount, FailSelection;
    // Positions in the list, counted from 0, whose text cannot be read.
    std::vector<UINT> FailStrings;
    std::vector<uint8_t> Expected;
};
void PrintTo(const SINK_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class ImeSinkBlocks : public ImeWithTextServices, public ::testing::WithParamInterface<SINK_CASE>
{
};

// Compares the complete block, so sizes, offsets and terminators are all covered and not only the
// strings.
TEST_P(ImeSinkBlocks, AreBuiltByteForByte)
{
    const SINK_CASE& c = GetParam();
    TEXT_SERVICES_DOUBLE_LIST* list = nullptr;
    DWORD id = TextServicesDoubleAddList(c.Strings, c.Selection, &list);
    // The failures are set before BeginUIElement, because the sink reads the list during that
    // call.
    list->FailCount = c.FailCount;
    list->FailSelection = c.FailSelection;
    list->FailStrings = c.FailStrings;
    BOOL show = TRUE;
    Sink()->BeginUIElement(id, &show);
    EXPECT_EQ(CandidateBlock(), c.Expected);
    // An element whose reading failed is still open. Its later end has to find it counted.
    EXPECT_EQ(g_TextInput.OpenCandidateElements, 1);
}

// Six DWORDs with the size 24 first and no offset table. The sink stores this for an empty list
// and when the count or the selection cannot be read.
const std::vector<uint8_t> HEADER_ONLY = {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// In "StringFails" the strings begin at 32, after 24 header bytes and two offsets. The unreadable
// one takes 2 bytes for its terminator, so "阿" starts at 34 and its 4 bytes end at 38. The count
// stays 2, which keeps the positions of the other candidates and the selection right.
INSTANTIATE_TEST_SUITE_P(
    Ime, ImeSinkBlocks,
    ::testing::Values(
        SINK_CASE{"TwoCandidates", {u"亜", u"阿"}, 1, false, false, {}, TWO_CANDIDATES},
        SINK_CASE{"NoCandidates", {}, 0, false, false, {}, HEADER_ONLY},
        SINK_CASE{"CountFails", {u"亜"}, 0, true, false, {}, HEADER_ONLY},
        SINK_CASE{"SelectionFails", {u"亜"}, 0, false, true, {}, HEADER_ONLY},
        // An unreadable candidate is an empty string of its own.
        SINK_CASE{"StringFails", {u"亜", u"阿"}, 0, false, false, {0}, {38, 0, 0, 0, 0,    0,    0, 0, 2,  0,
                                                                        0,  0, 0, 0, 0,    0,    0, 0, 0,  0,
                                                                        0,  0, 0, 0, 32,   0,    0, 0, 34, 0,
                                                                        0,  0, 0, 0, 0x3F, 0x96, 0, 0}}),
    [](const ::testing::TestParamInfo<SINK_CASE>& info) { return std::string(info.param.Name); });

// The sink has to bound the count, each string and the whole block, as all three come from outside
// the library.
TEST_F(ImeWithTextServices, SinkLimitsWhatTheFrameworkClaims)
{
    // A count far beyond any list: the first 4,096 candidates are read, each once.
    TEXT_SERVICES_DOUBLE_LIST* list = nullptr;
    DWORD id = TextServicesDoubleAddList({u"亜"}, 0, &list);
    // From here the double answers with Count instead of the number of strings, so 4,294,967,295
    // is claimed for a list of one.
    list->CountSet = true;
    list->Count = 0xFFFFFFFFu;
    BOOL show = TRUE;
    Sink()->BeginUIElement(id, &show);
    ASSERT_NE(g_TextInput.CandidateBlock, nullptr);
    DWORD header[6];
    std::memcpy(header, g_TextInput.CandidateBlock, sizeof(header));
    EXPECT_EQ(header[2], static_cast<DWORD>(TEXT_CANDIDATE_COUNT_MAX));
    // The size inside the block and the library's own record must agree, since the block is read
    // by the first and copied by the second.
    EXPECT_EQ(header[0], static_cast<DWORD>(g_TextInput.CandidateBlockSize));
    EXPECT_EQ(list->StringReads, std::vector<int>(TEXT_CANDIDATE_COUNT_MAX, 1));

    // A candidate longer than the limit is cut.
    list->CountSet = false;
    list->Strings = {std::u16string(TEXT_CANDIDATE_STRING_UNITS_MAX + 100, u'長')};
    Sink()->UpdateUIElement(id);
    // 24 header bytes, one offset of 4 bytes, then the kept units and a terminator at 2 bytes
    // each.
    EXPECT_EQ(g_TextInput.CandidateBlockSize, 24 + 4 + (TEXT_CANDIDATE_STRING_UNITS_MAX + 1) * 2);

    // More than the block limit altogether: no block, and the size is logged.
    list->Strings.assign(TEXT_CANDIDATE_COUNT_MAX, std::u16string(3000, u'多'));
    Sink()->UpdateUIElement(id);
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);
    // Each string needs 3001 units, which is 6002 bytes. With 4,096 strings, their offsets and the
    // header this comes to 24,600,600 bytes, and the sum is done in 64 bits.
    const long long size = 24 + 4LL * TEXT_CANDIDATE_COUNT_MAX + 3001LL * 2 * TEXT_CANDIDATE_COUNT_MAX;
    EXPECT_NE(Log().find("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ " +
                         std::to_string(size) + " バイト )"),
              std::string::npos);
}

// Each row breaks the start of text services at another point: registration, creation, activation
// or the advice of the sink.
struct FALLBACK_CASE
{
    const char* Name;
    bool Register;
    bool FailActivate, FailAdvise;
    // Name of a platform function that is made to fail, or null when the row uses no failure
    // point.
    const char* FailPoint;
};
void PrintTo(const FALLBACK_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class ImeTextServicesFallback : public Ime, public ::testing::WithParamInterface<FALLBACK_CASE>
{
protected:
    void SetUp() override
    {
        // Both switches have to be set before the base class runs, which reads them on the way to
        // TextInputStart.
        TextServicesVersion = true;
        InstallTextServices = GetParam().Register;
        Ime::SetUp();
    }
    void BeforeStart() override
    {
        // The double has been reset by now, so flags set here last until the start reads them.
        const FALLBACK_CASE& c = GetParam();
        TextServicesDouble().FailActivate = c.FailActivate;
        TextServicesDouble().FailAdvise = c.FailAdvise;
        if (c.FailPoint)
            PlatformTestFailPoint(c.FailPoint, 1);
    }
    void TearDown() override
    {
        Ime::TearDown();
        CoUninitialize();
    }
};

// Whatever step fails, the library has to release what it got so far, carry on without text
// services and take the candidates from the input method's messages.
TEST_P(ImeTextServicesFallback, LeavesTheInputMethodMessagesSilently)
{
    EXPECT_EQ(g_TextInput.TsfThreadManager, nullptr);
    EXPECT_EQ(g_TextInput.ElementSink, nullptr);
    EXPECT_EQ(TextServicesDouble().LiveObjects, 0);
    // In this row the activation had already succeeded, so it has to be undone. The other rows
    // fail before or at the activation.
    if (GetParam().FailAdvise)
    {
        EXPECT_EQ(TextServicesDouble().Deactivations, 1);
    }
    // The log line of the start reports completion as usual: missing text services are no failure
    // of text input.
    EXPECT_NE(Log().find("文字コードバッファの初期化を行います... 完了しました\r\n"), std::string::npos)
        << Log();
    // Without a sink the same notification that is ignored with text services reads the list
    // again.
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
    EXPECT_EQ(CandidateBlock(), TWO_CANDIDATES);
}

INSTANTIATE_TEST_SUITE_P(Ime, ImeTextServicesFallback,
                         ::testing::Values(FALLBACK_CASE{"NotRegistered", false, false, false, nullptr},
                                           FALLBACK_CASE{"CreationFails", true, false, false,
                                                         "CoCreateInstance"},
                                           FALLBACK_CASE{"ActivationFails", true, true, false, nullptr},
                                           FALLBACK_CASE{"AdviceFails", true, false, true, nullptr}),
                         [](const ::testing::TestParamInfo<FALLBACK_CASE>& info)
                         { return std::string(info.param.Name); });

TEST_F(Ime, OlderSystemsDoNotAskForTextServices)
{
    // Started with the version code of Vista (264), with the class registered.
    TextInputEnd();
    // The fixture opened no apartment, since TextServicesVersion is false here. With COM ready and
    // the class registered, the version code is the one reason left not to create a manager.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    TextServicesDoubleInstall();
    TextInputStart();
    EXPECT_EQ(TextServicesDouble().Managers, 0);
    EXPECT_EQ(g_TextInput.TsfThreadManager, nullptr);
    // Balances the call above. No manager was created, so the end in TearDown has no COM object to
    // release after this.
    CoUninitialize();
}

// ---- Reset after the focus comes back ------------------------------------------------------------

struct RESET_CASE
{
    const char* Name;
    // The reset is kept as a step number in ImeResetStep: 1 cancels the composition, 2 closes, 3
    // opens, 4 opens again and gives the text back, and 0 means that nothing is pending.
    int FirstStep;
    // Index of the first call that remains when the steps before FirstStep are skipped.
    size_t FirstCall; // into the full sequence
};
void PrintTo(const RESET_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class ImeReset : public Ime, public ::testing::WithParamInterface<RESET_CASE>
{
};

// One TextInputFrame has to run all the remaining steps in order and leave ImeResetStep at 0,
// whichever step it starts from.
TEST_P(ImeReset, RunsEveryStepFromThePendingOne)
{
    const RESET_CASE& c = GetParam();
    // The reset ends with the input method open and composing, so the test starts from that state.
    // The length 8 passed below is in bytes, for four units.
    PlatformImmTestToggleOpen(Window, TRUE);
    ASSERT_EQ(g_TextInput.ImeOpen, 1);
    // A composition in progress, as the input method started it.
    ImmSetCompositionStringW(ImmGetContext(Window), SCS_SETSTR, const_cast<char16_t*>(u"へんかん"), 8,
                             nullptr, 0);
    ASSERT_EQ(g_TextInput.Composing, 1);
    ASSERT_EQ(Composition(), u"へんかん");
    // Step 1 is what saves the composition, and these rows skip it. The saved text differs from
    // the one in progress, which shows that the last step takes SavedComposition and not the
    // current text.
    if (c.FirstStep > 1)
        std::memcpy(g_TextInput.SavedComposition, u"まえの", sizeof(u"まえの"));
    // Drops the calls made while preparing, so the first recorded change belongs to the reset.
    PlatformImmTestClearCalls();

    if (c.FirstStep == 1)
        RequestImeReset();
    else
        g_TextInput.ImeResetStep = c.FirstStep;
    EXPECT_EQ(g_TextInput.ImeResetStep, c.FirstStep);
    TextInputFrame();
    EXPECT_EQ(g_TextInput.ImeResetStep, 0);

    const std::string saved = c.FirstStep == 1 ? "へんかん" : "まえの";
    // The opening appears twice because steps 3 and 4 each do it; step 4 then sets the text.
    // "へんかん" gives a length of 8 and "まえの" a length of 6.
    const std::vector<std::string> sequence = {
        "ImmNotifyIME 21 4",    // NI_COMPOSITIONSTR, CPS_CANCEL
        "ImmSetOpenStatus 0 0", //
        "ImmSetOpenStatus 0 1", //
        "ImmSetOpenStatus 0 1", // the length in bytes: the platform's unit
        "ImmSetCompositionStringW 9 " + std::to_string(Utf16(saved).size() * 2) + " " + saved,
    };
    EXPECT_EQ(ChangingCalls(), std::vector<std::string>(sequence.begin() + c.FirstCall, sequence.end()));
    // The text came back to the composition through the input method's own messages.
    EXPECT_EQ(Utf8(Composition()), c.FirstStep == 1 ? "へんかん" : "まえの");
    EXPECT_EQ(g_TextInput.Composing, 1);
    EXPECT_EQ(g_TextInput.ImeOpen, 1);
    // A second frame must not repeat the sequence, which would cancel the text just given back.
    TextInputFrame(); // nothing pending any more
    EXPECT_EQ(ChangingCalls().size(), sequence.size() - c.FirstCall);
}

INSTANTIATE_TEST_SUITE_P(Ime, ImeReset,
                         ::testing::Values(RESET_CASE{"Requested", 1, 0}, RESET_CASE{"FromClose", 2, 1},
                                           RESET_CASE{"FromOpen", 3, 2}, RESET_CASE{"FromRestore", 4, 3}),
                         [](const ::testing::TestParamInfo<RESET_CASE>& info)
                         { return std::string(info.param.Name); });

// The calls match the full reset except for the last: with no text saved there is nothing to set,
// and an empty composition must not be started.
TEST_F(Ime, ResetWithoutACompositionGivesNothingBack)
{
    PlatformImmTestSetOpenStatus(Window, TRUE);
    RequestImeReset();
    TextInputFrame();
    EXPECT_EQ(ChangingCalls(), (std::vector<std::string>{"ImmNotifyIME 21 4", "ImmSetOpenStatus 0 0",
                                                         "ImmSetOpenStatus 0 1", "ImmSetOpenStatus 0 1"}));
    EXPECT_EQ(g_TextInput.Composing, 0);
}

// ---- Key-input handles ---------------------------------------------------------------------------

std::vector<DWORD> EnableCalls()
{
    // The values passed to WINNLSEnableIME since the last clearing, in order. {1, 0} means turned
    // on, then off.
    std::vector<DWORD> flags;
    for (const PLATFORM_IMM_CALL& call : PlatformImmTestCallsOf("WINNLSEnableIME"))
        flags.push_back(call.Value);
    return flags;
}

// A handle is made of a type, a check value and a slot, and all three have to match before it is
// accepted.
TEST_F(Ime, KeyInputHandlesAreValidatedOnDeletion)
{
    int handle = MakeKeyInput(16);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(HandleTypeOf(handle), KEY_INPUT_HANDLE_TYPE);
    EXPECT_EQ(HandleSlotOf(handle), 0);
    // The parts are taken from a valid handle, so each wrong one below can differ in one place:
    // the type, the check value, or a slot with no key input behind it.
    const int slot = HandleSlotOf(handle), check = HandleCheckOf(handle);
    for (int wrong : {MakeHandleValue(HANDLE_TYPE_GRAPH, check, slot),
                      MakeHandleValue(KEY_INPUT_HANDLE_TYPE, check + 1, slot),
                      MakeHandleValue(KEY_INPUT_HANDLE_TYPE, check, 256),
                      MakeHandleValue(KEY_INPUT_HANDLE_TYPE, check, 0xFFFF),
                      MakeHandleValue(KEY_INPUT_HANDLE_TYPE, check, 1), -1, 0})
        EXPECT_EQ(DeleteKeyInput(wrong), -1) << std::hex << wrong;
    EXPECT_EQ(DeleteKeyInput(handle), 0);
    EXPECT_EQ(DeleteKeyInput(handle), -1); // gone
    // The slot is used again under another check value: the old handle stays invalid.
    int again = MakeKeyInput(16);
    EXPECT_EQ(HandleSlotOf(again), slot);
    EXPECT_NE(again, handle);
    EXPECT_EQ(DeleteKeyInput(handle), -1);
    EXPECT_EQ(SetActiveKeyInput(handle), -1);
    EXPECT_EQ(DeleteKeyInput(again), 0);

    // Check values go round as the handle manager's do (1 to 1,022, then 0), also across a new
    // start, whose handles never match those of the run before.
    int previous = MakeKeyInput(1);
    // One round more than the cycle is long, so the step from the highest check value to 0 is
    // passed wherever the counter stood.
    for (int i = 0; i < HANDLE_CHECK_CYCLE + 1; i++)
    {
        // Deleting before making frees slot 0 each time, so the check value is what changes
        // between the handles.
        DeleteKeyInput(previous);
        if (i == 100)
        {
            // A restart in the middle must continue the counter. If it began again, a handle from
            // before could match a new key input in the same slot.
            TextInputEnd();
            TextInputStart();
        }
        int next = MakeKeyInput(1);
        ASSERT_EQ(HandleSlotOf(next), 0);
        // With a cycle of 1,023, check value 1022 is followed by 1023 modulo 1023, which is 0.
        ASSERT_EQ(HandleCheckOf(next), (HandleCheckOf(previous) + 1) % HANDLE_CHECK_CYCLE) << i;
        previous = next;
    }
    DeleteKeyInput(previous);

    // Sizes below 1 and above the maximum are refused without taking a slot; filling the whole
    // table below depends on that.
    EXPECT_EQ(MakeKeyInput(0), -1);
    EXPECT_EQ(MakeKeyInput(KEY_INPUT_UNITS_MAX + 1), -1);
    std::vector<int> all;
    for (int i = 0; i < KEY_INPUT_COUNT; i++)
        all.push_back(MakeKeyInput(1));
    EXPECT_EQ(MakeKeyInput(1), -1); // the table is full
    EXPECT_EQ(KeyInputCount(), KEY_INPUT_COUNT);
    DeleteAllKeyInputs();
    EXPECT_EQ(KeyInputCount(), 0);
    // Deleting all invalidates each handle, just as deleting them one by one would.
    for (int h : all)
        EXPECT_EQ(DeleteKeyInput(h), -1);
}

// The input method is on while a key input exists or the application has asked for it. Both
// conditions have to be gone before it is turned off.
TEST_F(Ime, DeletingTheLastKeyInputReturnsTheInputMethodToTheWish)
{
    // Taken before the first key input, to check at the end that the editors and the candidate
    // block are all freed.
    const int allocations = GetAllocCount();
    int first = MakeKeyInput(32);
    int second = MakeKeyInput(32);
    EXPECT_EQ(EnableCalls(), std::vector<DWORD>{1}); // the first one turns it on
    EXPECT_TRUE(PlatformImmTestImeEnabled(Window));
    ASSERT_EQ(SetActiveKeyInput(second), 0);

    // A composition and candidates in progress.
    Send(WM_IME_STARTCOMPOSITION, 0, 0);
    PlatformImmTestSetComposition(Window, u"にゅうりょく", 6);
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);

    EXPECT_EQ(DeleteKeyInput(second), 0);
    // The deleted one was active, so no handle to a freed editor may stay behind as the active
    // one.
    EXPECT_EQ(g_TextInput.ActiveKeyInput, -1);
    EXPECT_EQ(EnableCalls(), std::vector<DWORD>{1}); // one is left
    EXPECT_EQ(g_TextInput.Composing, 1);

    EXPECT_EQ(DeleteKeyInput(first), 0);
    // The last key input is gone and UseIme is 0, so the input method goes off. The composition
    // and candidates are dropped with it, as no message may come later to end them.
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{1, 0}));
    EXPECT_FALSE(PlatformImmTestImeEnabled(Window));
    EXPECT_EQ(g_TextInput.ImeEnabled, 0);
    // The window layer keeps a copy of this state, which has to change together with the one of
    // text input.
    EXPECT_EQ(g_Window.ImeEnabled, 0);
    EXPECT_EQ(g_TextInput.Composing, 0);
    EXPECT_EQ(Composition(), u"");
    EXPECT_EQ(g_TextInput.CandidateBlock, nullptr);
    EXPECT_EQ(GetAllocCount(), allocations);

    // An application that wants the input method keeps it, with its composition.
    SetUseIme(1);
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{1, 0, 1}));
    // The input method is already on through SetUseIme, so this one makes no further enable call.
    int third = MakeKeyInput(8);
    Send(WM_IME_STARTCOMPOSITION, 0, 0);
    // The context still has "にゅうりょく" from above, so it does not have to be set again.
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    DeleteAllKeyInputs();
    EXPECT_EQ(DeleteKeyInput(third), -1);
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{1, 0, 1}));
    EXPECT_EQ(g_TextInput.Composing, 1);
    EXPECT_EQ(Composition(), u"にゅうりょく");
    // No key input is left at this point, so taking back the wish turns the input method off at
    // once.
    SetUseIme(0);
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{1, 0, 1, 0}));
}

TEST_F(Ime, KeyInputText)
{
    int handle = MakeKeyInput(4);
    // Seven is not needed to see the cut: of five characters four are kept, and the call still
    // reports success.
    EXPECT_EQ(SetKeyInputStringW(handle, VU_W("あいうえお")), 0); // cut to the editor's size
    char16_t buffer[8];
    EXPECT_EQ(GetKeyInputStringW(handle, VuToApi(buffer), 8), 4);
    EXPECT_EQ(std::u16string(buffer), u"あいうえ");
    // A buffer of 3 holds two characters and the terminator. The return value stays the length of
    // the whole text, so a caller can see that it was cut.
    EXPECT_EQ(GetKeyInputStringW(handle, VuToApi(buffer), 3), 4);
    EXPECT_EQ(std::u16string(buffer), u"あい");
    // A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(GetKeyInputStringW(handle, nullptr, 0), 4);
    EXPECT_EQ(GetKeyInputStringW(handle + 1, VuToApi(buffer), 8), -1);
    DeleteKeyInput(handle);
}

// ---- Reconversion --------------------------------------------------------------------------------

struct RECONVERT_CASE
{
    const char* Name;
    // The selection covers the characters from SelectStart up to but not including SelectEnd; -1
    // for both means that nothing is selected.
    int SelectStart, SelectEnd;
    // The input method's answer to the query. FALSE stops the reconversion before any text is
    // touched.
    BOOL Query;
    const char16_t* Offered;
    // What the key input should contain afterwards: the text without the offered part, or all of
    // it after a refusal.
    const char16_t* Left;
    // 2 when the query is accepted and the set call follows, 1 when it is refused.
    size_t Calls;
};
void PrintTo(const RECONVERT_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class ImeReconvert : public Ime, public ::testing::WithParamInterface<RECONVERT_CASE>
{
};

// The library asks first with the query call and takes the text out of the key input only after a
// yes. Without that order a refusal would lose the user's text.
TEST_P(ImeReconvert, OffersTheSelectionAndTakesItOut)
{
    const RECONVERT_CASE& c = GetParam();
    int handle = MakeKeyInput(32);
    SetKeyInputStringW(handle, VU_W("変換する文字"));
    SetKeyInputSelectArea(handle, c.SelectStart, c.SelectEnd);
    SetActiveKeyInput(handle);
    PlatformImmTestSetReconvertAnswers(c.Query, TRUE);
    // Making and filling the key input also causes calls; clearing them leaves those of the
    // reconversion.
    PlatformImmTestClearCalls();
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0);

    std::vector<PLATFORM_IMM_CALL> calls = PlatformImmTestCallsOf("ImmSetCompositionStringW");
    ASSERT_EQ(calls.size(), c.Calls);
    const std::u16string offered = c.Offered;
    EXPECT_EQ(calls[0].Index, SCS_QUERYRECONVERTSTRING);
    EXPECT_EQ(calls[0].Text, offered);
    // The record starts with eight DWORDs, 32 bytes, followed by the text and its terminator. For
    // "する" that is 32 plus 6, so 38.
    EXPECT_EQ(calls[0].Value, 32 + (offered.size() + 1) * 2); // the record's bytes
    EXPECT_EQ(calls[0].Value2, offered.size());               // all of it is the target
    if (c.Calls > 1)
    {
        EXPECT_EQ(calls[1].Index, SCS_SETRECONVERTSTRING);
        EXPECT_EQ(calls[1].Text, offered);
        EXPECT_EQ(Composition(), offered); // the input method composes it again
    }
    char16_t text[64];
    GetKeyInputStringW(handle, VuToApi(text), 64);
    EXPECT_EQ(std::u16string(text), c.Left);
}

// In "変換する文字" the positions 2 to 4 are "する", in either order of the two ends. An end of 100 is
// limited to the length 6, which leaves "文字" as the selection. With no selection the whole text is
// offered.
INSTANTIATE_TEST_SUITE_P(
    Ime, ImeReconvert,
    ::testing::Values(RECONVERT_CASE{"Selection", 2, 4, TRUE, u"する", u"変換文字", 2},
                      RECONVERT_CASE{"SelectionBackwards", 4, 2, TRUE, u"する", u"変換文字", 2},
                      RECONVERT_CASE{"NothingSelected", -1, -1, TRUE, u"変換する文字", u"", 2},
                      RECONVERT_CASE{"SelectionBeyondTheText", 4, 100, TRUE, u"文字", u"変換する", 2},
                      RECONVERT_CASE{"Refused", 2, 4, FALSE, u"する", u"変換する文字", 1}),
    [](const ::testing::TestParamInfo<RECONVERT_CASE>& info) { return std::string(info.param.Name); });

// Two conditions have to hold before the context is touched: a key input is active and the request
// is the one for a reconversion string. Each half of the test leaves one of them out.
TEST_F(Ime, ReconversionNeedsAnActiveKeyInput)
{
    int handle = MakeKeyInput(8);
    SetKeyInputStringW(handle, VU_W("文字"));
    // The new key input has turned the input method on, and that call would be counted by the
    // check below.
    PlatformImmTestClearCalls();
    Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
    SetActiveKeyInput(handle);
    Send(WM_IME_REQUEST, IMR_DOCUMENTFEED, 0);
    EXPECT_TRUE(PlatformImmTestCalls().empty());
    DeleteKeyInput(handle);
}

// The public functions read the same ring that the result string is written to, one character at a
// time and with surrogate pairs kept whole.
TEST_F(Ime, PublicCharacterReadingFollowsTheRing)
{
    PlatformImmTestSetResult(Window, u"a\U0001F600");
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    char16_t units[2] = {};
    // With 0 as the second argument the character is looked at but stays in the ring, so the next
    // call returns it again.
    EXPECT_EQ(GetInputChar(VuToApi(units), 0), 1);
    EXPECT_EQ(GetInputChar(VuToApi(units), 1), 1);
    EXPECT_EQ(units[0], u'a');
    // The return value is the number of units written, 2 for a pair, so a caller needs room for
    // two.
    EXPECT_EQ(GetInputChar(VuToApi(units), 1), 2);
    EXPECT_EQ(std::u16string(units, 2), u"\U0001F600");
    EXPECT_EQ(GetInputChar(VuToApi(units), 1), 0);
    // The context still has its result string, so the same message fills the ring once more for
    // the clearing test.
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ(ClearInputCharBuffer(), 0);
    EXPECT_EQ(GetInputChar(VuToApi(units), 1), 0);
}

// ---- The stand-in itself ---------------------------------------------------------------------------

TEST_F(Ime, Imm32IsAModuleWithTheEntriesTheLibraryFetches)
{
    // The library fetches these functions by name at run time, so a name missing from the module
    // would show up as a null entry and not as a link error.
    HMODULE module = LoadLibraryW(u"imm32.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name :
         {"ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmGetConversionStatus", "ImmNotifyIME",
          "ImmSetOpenStatus", "ImmGetCandidateListW", "ImmGetCandidateListCountW", "ImmGetCompositionStringW",
          "ImmSetCompositionStringW"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    FreeLibrary(module);
    // The table has to point at the very functions that the tests call directly, or the two would
    // work on different doubles.
    EXPECT_EQ(g_PlatformFunctions.ImmGetCompositionStringW,
              reinterpret_cast<FARPROC>(&ImmGetCompositionStringW));
    EXPECT_EQ(g_PlatformFunctions.WINNLSEnableIME, reinterpret_cast<FARPROC>(&WINNLSEnableIME));
}

// Checks the double itself, because the other tests depend on it answering in bytes, units and
// error codes as the platform does.
TEST_F(Ime, ContextAnswersAsThePlatformDoes)
{
    HIMC context = ImmGetContext(Window);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ImmGetContext(Window), context); // one per window
    PlatformImmTestSetComposition(Window, u"かんじ", 2);
    // Three units of two bytes each; the terminator is not counted.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, nullptr, 0), 6); // bytes needed
    char16_t buffer[8] = {};
    // Four bytes hold two units. No terminator is written, so the string comparison below relies
    // on the buffer having been zeroed.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, buffer, 4), 4); // what fits
    EXPECT_EQ(std::u16string(buffer), u"かん");
    // The cursor comes back as the return value, in units, and needs no buffer.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0), 2);
    EXPECT_EQ(ImmGetCompositionStringW(context, 0x40000000u, buffer, 8), IMM_ERROR_GENERAL);
    EXPECT_EQ(ImmGetCompositionStringW(reinterpret_cast<HIMC>(uintptr_t(8)), GCS_COMPSTR, buffer, 8),
              IMM_ERROR_GENERAL);

    // Starts at a value that is no valid answer, to show that the count is written even when there
    // is no list.
    DWORD lists = 9;
    EXPECT_EQ(ImmGetCandidateListCountW(context, &lists), 0u);
    EXPECT_EQ(lists, 0u);
    PlatformImmTestSetCandidateBlock(Window, TWO_CANDIDATES.data(),
                                     static_cast<DWORD>(TWO_CANDIDATES.size()));
    EXPECT_EQ(ImmGetCandidateListCountW(context, &lists), TWO_CANDIDATES.size());
    EXPECT_EQ(lists, 1u);
    EXPECT_EQ(ImmGetCandidateListW(context, 1, nullptr, 0), 0u); // no second list

    DWORD conversion = 0, sentence = 0;
    EXPECT_TRUE(ImmGetConversionStatus(context, &conversion, &sentence));
    EXPECT_EQ(conversion, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE);
    EXPECT_TRUE(ImmReleaseContext(Window, context));
    // A context is released with the window it was taken from; another window is refused.
    EXPECT_FALSE(ImmReleaseContext(nullptr, context));

    // Turning the input method off is only recorded: SDL's text input stays on.
    EXPECT_TRUE(WINNLSEnableIME(Window, FALSE));
    // The return value is the state before the call: TRUE for the first, FALSE for the second.
    EXPECT_FALSE(PlatformImmTestImeEnabled(Window));
    EXPECT_FALSE(WINNLSEnableIME(Window, TRUE));
    EXPECT_EQ(EnableCalls(), (std::vector<DWORD>{0, 1}));
    EXPECT_TRUE(SDL_IsTextInputActive());

    // The context goes with its window, so asking afterwards gives null.
    DestroyWindow(Window);
    EXPECT_EQ(ImmGetContext(Window), nullptr);
    // Both handles are cleared before TearDown, so that ending text input does not work on a
    // window that no longer exists.
    Window = nullptr;
    g_Window.Window = nullptr;
}

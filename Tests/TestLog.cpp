// The log file's format: byte-order mark, time stamps, tabs, CR LF, open lines, error-level
// lines, the dated name, long lines, concurrent writers and the 31-bit clock wrap.

#include "VuApiText.h"
#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuLib.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuSystemInfo.h"

#include "VuChar.h"

#include <gtest/gtest.h>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Checks the log by reading the file back from disk, through Text() or through Stamped(), which
// hides the varying time stamps. The library is not started here: a first write opens the file by
// itself, without LogOpen. The logger's state is the global g_Log, so the fixture clears the three
// switches before and after each test, and a test may set one without putting it back.
class LogFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        Path = UseFreshLog("log");
        g_Log.NoTimeStamp = 0;
        g_Log.Disabled = 0;
        g_Log.DatedName = 0;
    }
    void TearDown() override
    {
        g_Log.NoTimeStamp = 0;
        g_Log.Disabled = 0;
        g_Log.DatedName = 0;
        PlatformTestResetAll();
    }
    // The whole file as UTF-8, without its byte-order mark, so it can be compared directly when
    // time stamps are off.
    std::string Text() { return ReadLogUtf8(Path); }
    // The content with every line's time stamp replaced by "T:".
    std::string Stamped() { return std::regex_replace(Text(), std::regex("(^|\n)[0-9]+:"), "$1T:"); }
    // Tests with several cases assign a fresh log for each, and Text() and Stamped() then read
    // that one.
    std::string Path;
};
} // namespace

TEST_F(LogFile, StartsWithBomAndWritesUtf16LeLines)
{
    LogWrite(u"一行目\n");
    bool bom = false;
    // The pattern below must match the entire text, so a mark left in it or a second line would
    // fail.
    std::string text = ReadLogUtf8(Path, &bom);
    EXPECT_TRUE(bom);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+:一行目\r\n"))) << text;
}

TEST_F(LogFile, LineShapes)
{
    struct CASE
    {
        std::vector<std::u16string> Writes;
        int Indent;
        std::string Expected; // time stamps as "T:"
    };
    // A write gets one stamp and its tabs at the start, however many lines it holds, and a write
    // that continues an open line gets neither. Line feeds become CR LF only up to the first CR LF
    // already in the text; the rest stays as it is. So "a\nb\r\nc\n" gains a CR after "a" but none
    // after "c".
    const CASE cases[] = {
        {{u"a\n"}, 0, "T:a\r\n"},
        {{u"open ", u"continued\n"}, 0, "T:open continued\r\n"},
        {{u"one\ntwo\n"}, 0, "T:one\r\ntwo\r\n"},
        {{u"x\r\ny\nz\n"}, 0, "T:x\r\ny\nz\n"},
        {{u"a\nb\r\nc\n"}, 0, "T:a\r\nb\r\nc\n"},
        {{u"\n"}, 0, "T:\r\n"},
        {{u"in\n"}, 2, "T:\t\tin\r\n"},
        {{u"in ", u"more\n", u"next\n"}, 1, "T:\tin more\r\nT:\tnext\r\n"},
    };
    for (const CASE& c : cases)
    {
        Path = UseFreshLog("shapes");
        LogOpen(); // opening resets the indent
        for (int i = 0; i < c.Indent; i++)
            LogIndent();
        // LogWrite returns -1 here although the text reaches the file, so the result is no sign of
        // failure.
        for (const std::u16string& write : c.Writes)
            EXPECT_EQ(LogWrite(write.c_str()), -1);
        EXPECT_EQ(Stamped(), c.Expected);
    }
}

TEST_F(LogFile, UnindentStopsAtZero)
{
    // Two unindents from zero: if the count went down to -2, the LogIndent below would bring it to
    // -1 and the line would have no tab.
    LogOpen();
    LogUnindent();
    LogUnindent();
    EXPECT_EQ(g_Log.Indent, 0);
    LogIndent();
    LogWrite(u"x\n");
    EXPECT_EQ(Stamped(), "T:\tx\r\n");
}

TEST_F(LogFile, NoTimeStamp)
{
    g_Log.NoTimeStamp = 1;
    LogWrite(u"plain\n");
    EXPECT_EQ(Text(), "plain\r\n");
}

TEST_F(LogFile, FormatAppendsALineFeed)
{
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; the tie goes to the even
    // digit, which gives 0.12.
    LogWriteFormat(u"%d %s %.2f", 42, u"文字", 0.125);
    EXPECT_EQ(Stamped(), "T:42 文字 0.12\r\n");
}

// The 8-bit writers convert from their own code set; the direct form writes its text unchanged.
TEST_F(LogFile, EveryWriterOfPlainLines)
{
    // LogWriteA reads its bytes in the API code set, so E3 81 82 needs UTF-8 here to come out as
    // あ. LogWriteSjis takes the Shift-JIS bytes 82 A0 for the same character whatever this setting
    // is.
    ASSERT_EQ(SetApiCodeSet(CODESET_UTF8), 0);
    struct CASE
    {
        const char* Name;
        std::function<int()> Write;
        std::string Expected;
    };
    // The two formatted writers add the line feed themselves, so their cases have none. LogPrintfA
    // is given ASCII only, because its result is taken as Shift-JIS while the API code set is
    // still UTF-8.
    const CASE cases[] = {
        {"LogWriteDirect", [] { return LogWriteDirect(u"direct \u3042\n"); }, "T:direct あ\r\n"},
        {"LogWriteA (UTF-8)", [] { return LogWriteA("api \xE3\x81\x82\n"); }, "T:api あ\r\n"},
        {"LogWriteSjis", [] { return LogWriteSjis("sjis \x82\xA0\n"); }, "T:sjis あ\r\n"},
        {"LogPrintfA", [] { return LogPrintfA("%d-%s", 7, "x"); }, "T:7-x\r\n"},
        {"LogPrintfW", [] { return LogPrintfW(u"%d-%s \u3042", 8, u"y"); }, "T:8-y あ\r\n"},
    };
    for (const CASE& c : cases)
    {
        Path = UseFreshLog("writers");
        EXPECT_EQ(c.Write(), -1) << c.Name;
        EXPECT_EQ(Stamped(), c.Expected) << c.Name;
    }
    // LogPrintfA formats in the API code set but writes its result as Shift-JIS.
    ASSERT_EQ(SetApiCodeSet(CODESET_SHIFT_JIS), 0);
    Path = UseFreshLog("writers");
    // Both settings now agree on Shift-JIS, so the character survives. The added line feed closes
    // the line, and the next write gets a stamp of its own.
    LogPrintfA("%s", "\x82\xA0");
    LogWriteA("\x82\xA2\n");
    EXPECT_EQ(Stamped(), "T:あ\r\nT:い\r\n");
    // The formatted forms are bounded to 2,048 bytes and 2,048 units with their line feed and
    // terminator; the line feed is always kept.
    Path = UseFreshLog("writers");
    const std::string longNarrow(3000, 'n');
    const std::u16string longWide(3000, u'w');
    LogPrintfA("%s", longNarrow.c_str());
    LogPrintfW(u"%s", longWide.c_str());
    const std::string text = Stamped();
    const size_t firstEnd = text.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // The 2 is the "T:" prefix; 2,046 is the bound of 2,048 less the line feed and the terminator.
    // The rest of the 3,000 characters is dropped.
    EXPECT_EQ(text.substr(0, firstEnd).size(), 2 + 2046u);
    EXPECT_EQ(text.substr(0, firstEnd).find_first_not_of('n', 2), std::string::npos);
    const std::string second = text.substr(firstEnd + 2);
    EXPECT_EQ(second.size(), 2 + 2046u + 2) << "a line of 2,046 units, then CR LF";
    // The first unit after the prefix that is not 'w' must be the CR, two places from the end, so
    // nothing foreign slipped in at the cut.
    EXPECT_EQ(second.find_first_not_of('w', 2), second.size() - 2);
}

TEST_F(LogFile, ErrorLinesAreRecordedEvenWhenDisabled)
{
    g_Log.Disabled = 1;
    // The code and text are kept in memory, so both getters below answer without a log file.
    EXPECT_EQ(LogWriteError(0x01010003, u"ウインドウの作成に失敗しました\n"), -1);
    EXPECT_EQ(GetLastErrorCode(), 0x01010003);
    EXPECT_EQ(Utf8(VuFromApi(GetLastErrorText())), "ウインドウの作成に失敗しました\n");
    EXPECT_EQ(Text(), "");
    // An empty Text() alone could also come from an empty file; this shows that none was created.
    EXPECT_EQ(access(Path.c_str(), F_OK), -1) << "no file while disabled";
}

TEST_F(LogFile, DatedNameHasNoPadding)
{
    g_Log.DatedName = 1;
    SetLogFileName(VU_W(""));
    LogWrite(u"dated\n");
    // Read after the write, as the numbers in the name are not known to the test beforehand.
    std::string name = Utf8(g_Log.FileName);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(
        name, parts, std::regex("Log([0-9]+)_([0-9]+)_([0-9]+)_([0-9]+)_([0-9]+)_([0-9]+)\\.txt")))
        << name;
    // Entry 0 is the whole match and entry 1 the first number, so this covers the other five. "7"
    // and "0" pass, "07" fails.
    for (size_t i = 2; i <= 6; i++)
        EXPECT_TRUE(parts[i].str() == "0" || parts[i].str()[0] != '0') << name;
    std::string folder = Path.substr(0, Path.rfind('/'));
    EXPECT_NE(ReadLogUtf8(folder + "/" + name).find("dated\r\n"), std::string::npos);
}

TEST_F(LogFile, LongLinesWithManyLineFeedsAreWhole)
{
    // Every unit a line feed doubles the text when CRs are added: the work buffer must count them.
    for (size_t length : {500u, 1000u, 1023u, 1030u, 5000u})
    {
        Path = UseFreshLog("long");
        // Without stamps the file must be CR LF pairs alone.
        g_Log.NoTimeStamp = 1;
        // Doubling takes 1,000 units to 2,000, 1,023 to 2,046 and 1,030 to 2,060, so the lengths
        // fall on both sides of 2,048 once the CRs are in.
        std::u16string text(length, u'\n');
        LogWrite(text.c_str());
        std::string expected;
        for (size_t i = 0; i < length; i++)
            expected += "\r\n";
        EXPECT_EQ(Text(), expected) << length;
    }
    Path = UseFreshLog("long");
    g_Log.NoTimeStamp = 0;
    // The opposite shape: one long line with a single line feed, in a character that is one UTF-16
    // unit but three bytes in UTF-8.
    std::u16string text(3000, u'あ');
    LogWrite((text + u"\n").c_str());
    EXPECT_EQ(Stamped(), "T:" + Utf8(text) + "\r\n");
}

TEST_F(LogFile, ConcurrentWritersLoseNoLine)
{
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < kLines; i++)
                    LogWriteFormat(u"thread %d line %d", t, i);
            });
    for (std::thread& thread : threads)
        thread.join();
    std::string text = Text();
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kLines; i++)
        {
            std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\r\n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    // Every line whole and nothing else, line by line: std::regex recurses once per character
    // matched, which overflows the stack on the whole log under AddressSanitizer.
    const std::regex wholeLine("[0-9]+:thread [0-9] line [0-9]+\r");
    // getline removes the line feed but leaves the CR, which is why the pattern ends in one.
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line); count++)
        EXPECT_TRUE(std::regex_match(line, wholeLine)) << line;
    // All 800 lines were found above, so an equal count rules out duplicates and strays.
    EXPECT_EQ(count, kThreads * kLines);
    // getline also returns a last line that lacks its line feed, so the loop would not notice one
    // missing.
    EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST_F(LogFile, TimeStampsSurviveTheMillisecondWrap)
{
    const long long real = CurrentMilliseconds(); // no offset yet
    // Sets the clock 6 ms before 0x80000000. It keeps running from there, so the first line's own
    // stamp may fall on either side of the wrap and is not checked.
    PlatformTestSetClockOffset(0x7FFFFFFAll - real);
    Path = UseFreshLog("wrap");
    LogWrite(u"before\n");
    PlatformTestSetClockOffset(0x80000014ll - real); // 20 ms past the wrap
    EXPECT_LT(CurrentMilliseconds(), 1000);
    LogWrite(u"after\n");
    std::smatch parts;
    std::string text = Text();
    ASSERT_TRUE(std::regex_search(text, parts, std::regex("\n([0-9]+):after"))) << text;
    // The pattern takes digits only, so a negative stamp would already have failed the search. The
    // value is 20 plus the few milliseconds since the clock was first read, hence the loose limit
    // of 1,000.
    long long stamp = std::stoll(parts[1].str());
    EXPECT_GE(stamp, 0);
    EXPECT_LT(stamp, 1000);
}

TEST_F(LogFile, FollowsTheCurrentDirectoryWhenNoneIsSet)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/vulog-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char16_t previous[1024];
    ASSERT_GT(GetCurrentDirectoryW(1024, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(PlatformFormOf(folder).c_str()));
    SetLogDirectory(VU_W(""));
    // Clears the opened mark, so that the write below goes through opening again after the
    // directory change.
    g_Log.Opened = 0;
    LogWrite(u"here\n");
    // Put back before the check, so later tests run where they did before; the path read below is
    // absolute and does not depend on it.
    SetCurrentDirectoryW(previous);
    EXPECT_NE(ReadLogUtf8(std::string(folder) + "/Log.txt").find("here\r\n"), std::string::npos);
}

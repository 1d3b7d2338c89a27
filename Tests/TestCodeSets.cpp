// TestCodeSets.cpp - code sets against glibc iconv, the reverse rule, the per-character
// primitives, conversion limits and the unit-width string routines.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuChar.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <iconv.h>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::string;

// ---- iconv as the oracle ----------------------------------------------------------------------
struct ICONV_OUTPUT
{
    Bytes Text;    // what iconv wrote before it stopped
    bool Complete; // false when it stopped at an invalid or incomplete sequence
};

// Runs the input through glibc iconv and keeps whatever was written before the first bad sequence,
// so a partial result still counts. In WINDOWS-31J the bytes 41 82 give the text "A" with Complete
// false, because the lone lead byte 0x82 has no trail.
ICONV_OUTPUT Iconv(const char* to, const char* from, const Bytes& input)
{
    // One descriptor per pair, closed at exit.
    struct DESCRIPTORS
    {
        // Keyed by {to, from}, the argument order of iconv_open. A new entry starts as a null
        // descriptor, which is how the lookup below recognises a pair that has not been opened
        // yet.
        std::map<std::pair<std::string, std::string>, iconv_t> Open;
        ~DESCRIPTORS()
        {
            for (auto& [pair, cd] : Open)
            {
                // A failed iconv_open leaves -1 in the map, and that value is not a descriptor
                // that may be closed.
                if (cd != reinterpret_cast<iconv_t>(-1))
                    iconv_close(cd);
            }
        }
    };
    // Static because the table tests call this function tens of thousands of times for one pair.
    // The map has no lock, so calls must stay on a single thread; the worker threads of the
    // table-building test never come here.
    static DESCRIPTORS descriptors;
    // Taken by reference so that the descriptor opened below is stored in the map and found again
    // by the next call for the pair.
    iconv_t& cd = descriptors.Open[{to, from}];
    if (cd == nullptr)
    {
        cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
    }
    // Null buffers put the descriptor back in its initial state. It is shared between calls, and
    // an earlier call may have stopped in the middle of bad input.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv wants a pointer to non-const input, so it works on a copy and not on the caller's
    // string.
    std::vector<char> in(input.begin(), input.end());
    // Eight output bytes for each input byte is more than a conversion here needs; a one-byte code
    // grows to four bytes at most, in UTF-32. A failure therefore points to the input and not to a
    // full buffer.
    std::vector<char> out(input.size() * 8 + 16);
    char* inPointer = in.data();
    size_t inLeft = in.size();
    char* outPointer = out.data();
    size_t outLeft = out.size();
    // iconv returns -1 when it stops early, yet it has already moved outPointer and lowered
    // outLeft for the characters before that point.
    bool complete = iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1);
    // What was written is the buffer size less the room left, which holds after an early stop as
    // well.
    return {Bytes(out.data(), out.size() - outLeft), complete};
}

// One code set that the library converts by table, with the iconv name it is measured against. The
// entries are the parameters of ForwardTable.
struct TABLE_SET
{
    int CodeSet;
    const char* IconvName;
    // Exclusive upper bound of the loops over codes. With 65536 they visit one-byte codes and lead
    // and trail pairs; with 256 they visit single bytes.
    int Codes; // 65536 or 256
};

// Shift-JIS must stay first, since ShiftJisTextConvertsLikeIconv takes entry 0. A set added here
// also needs a code in the unmappedCodes map of UnmappedCodesMapToNothing, whose at() throws for a
// missing key.
const TABLE_SET TABLE_SETS[] = {
    {CODESET_SHIFT_JIS, "WINDOWS-31J", 65536},
    {CODESET_GB2312, "CP936", 65536},
    {CODESET_UHC, "CP949", 65536},
    {CODESET_BIG5, "CP950", 65536},
    {CODESET_WINDOWS_1252, "CP1252", 256},
    {CODESET_WESTERN_ALT, "ISO-8859-15", 256},
};

// The bytes of a code: one byte, or lead and trail.
Bytes CodeBytes(uint32_t code)
{
    // 0x41 becomes the byte 41 and 0x82A0 becomes 82 A0. A pair whose first byte is zero cannot be
    // expressed, because its code would be below 0x100.
    if (code < 0x100)
        return Bytes(1, static_cast<char>(code));
    return Bytes{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The test's own model of which bytes begin a pair, kept apart from the library so that
// IconvSingleChar can reject a code the two sides would split differently.
bool IsLeadByte(int codeSet, uint8_t byte)
{
    // The gap between the two ranges holds the half-width katakana, which are single bytes. 0x80,
    // 0xA0 and 0xFD to 0xFF fall outside the ranges and are single bytes too.
    if (codeSet == CODESET_SHIFT_JIS)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    // Here the high bit alone decides, so 0x80 and 0xFF count as lead bytes even where iconv
    // disagrees.
    if (codeSet == CODESET_GB2312 || codeSet == CODESET_UHC || codeSet == CODESET_BIG5)
        return byte >= 0x80;
    // Without lead bytes, IconvSingleChar rejects each two-byte code of the single-byte sets.
    return false;
}

// The code point iconv decodes a code to when it reads all of its bytes as one character the
// library reads as one character too; else 0.
uint32_t IconvSingleChar(const TABLE_SET& set, uint32_t code)
{
    // A one-byte code must not be a lead byte, and a two-byte code must start with one. In
    // Shift-JIS 0x4142 is refused because it is the two characters "AB", and 0x82 because it is
    // half a pair.
    Bytes bytes = CodeBytes(code);
    if (bytes.size() == 1 ? IsLeadByte(set.CodeSet, bytes[0]) : !IsLeadByte(set.CodeSet, bytes[0]))
        return 0;
    // UTF-32 uses four bytes per character, so a length of exactly four shows that iconv saw one
    // character. Two characters would give eight bytes.
    ICONV_OUTPUT out = Iconv("UTF-32LE", set.IconvName, bytes);
    if (!out.Complete || out.Text.size() != 4)
        return 0;
    // The bytes are copied into an integer as they stand, which gives the code point on a
    // little-endian machine, matching the UTF-32LE asked for above.
    uint32_t point;
    std::memcpy(&point, out.Text.data(), 4);
    // A point beyond the BMP counts as no mapping. ReverseKeepsHighestCode relies on this, as it
    // indexes a vector of 0x10000 entries with the result.
    return point <= 0xFFFF ? point : 0;
}

// Library conversion of a NUL-terminated byte string; the result up to its first zero unit.
Bytes Convert(const Bytes& text, int from, int to)
{
    // Four zero bytes end the text in a set of any unit width, up to the four-byte units of
    // UTF-32.
    Bytes in = text + Bytes(4, '\0');
    // The filler is not zero, so bytes the library never wrote cannot pass for a terminator in the
    // scan below.
    std::vector<char> out(text.size() * 8 + 16, '\x7F');
    int written = ConvertString(in.data(), from, out.data(), static_cast<int>(out.size()), to);
    // A result of zero or less comes back as text such as "<-1>", so a failed conversion shows its
    // return value in the assertion message and does not look like an empty string.
    if (written <= 0)
        return "<" + std::to_string(written) + ">";
    // The scan moves in whole units of the target set. In UTF-16LE "A" is 41 00, and its zero byte
    // must not end the text; two zero bytes in one unit do.
    int unit = GetCodeSetUnitSize(to);
    size_t length = 0;
    // The bound is what the library reported as written, so the scan stays within the output even
    // when it holds no zero unit.
    while (length + unit <= static_cast<size_t>(written))
    {
        bool zero = true;
        for (int i = 0; i < unit; i++)
            zero = zero && out[length + i] == 0;
        if (zero)
            break;
        length += unit;
    }
    // The text ends at the first zero unit, which may come before the terminator: a character
    // converted to zero cuts the result there, much as iconv stops at a code it cannot map.
    return Bytes(out.data(), length);
}

// Makes byte strings readable in failures; 82 A0 prints as "82 A0 " with a space after each byte.
std::string Hex(const Bytes& bytes)
{
    std::string text;
    // Two digits, a space and the closing NUL fill the four bytes exactly.
    char piece[4];
    // Read as unsigned so that 0xE9 prints as E9; a negative char would be widened and print as
    // more than two digits.
    for (unsigned char c : bytes)
    {
        std::snprintf(piece, sizeof(piece), "%02X ", c);
        text += piece;
    }
    return text;
}

// ---- Forward tables against iconv -------------------------------------------------------------

// Where iconv and the library part ways on purpose.
struct REVIEWED_DIFFERENCE
{
    int CodeSet;
    // Picks the codes that the entry excuses, for its own code set.
    bool (*Matches)(uint32_t code);
    // Printed when the difference no longer shows up, to tell which entry has become stale.
    const char* Why;
};

// iconv reads the byte 0x80 as a character of its own in these two sets (U+20AC in CP936, U+0080
// in CP950). The library reads every byte with the high bit set as a lead byte, so 0x80 is never a
// character by itself: alone or after a one-byte character it is incomplete, and as the first
// byte of a pair it starts a pair without a mapping.
bool ReadsByte80Alone(uint32_t code)
{
    // Three shapes of code: 0x80 alone, a one-byte character followed by 0x80 such as 0x4180, and
    // pairs that start with 0x80 such as 0x80A1. A code such as 0x8180 is not excused, because
    // there 0x80 is the trail of a real lead byte.
    return code == 0x80 || (code >= 0x100 && code < 0x8000 && (code & 0xFF) == 0x80) || (code >> 8) == 0x80;
}

// An entry must keep occurring: the UTF-8 test counts how often each one explains a mismatch and
// fails when the count is zero. The count is keyed by the entry's address.
const REVIEWED_DIFFERENCE REVIEWED_DIFFERENCES[] = {
    {CODESET_GB2312, ReadsByte80Alone, "0x80 is a lead byte"},
    {CODESET_BIG5, ReadsByte80Alone, "0x80 is a lead byte"},
};

// Returns the entry that explains a code, or null when a mismatch with iconv would be a real
// failure. The tests also use it to leave excused codes out of their expectations.
const REVIEWED_DIFFERENCE* FindReviewed(int codeSet, uint32_t code)
{
    for (const REVIEWED_DIFFERENCE& d : REVIEWED_DIFFERENCES)
    {
        if (d.CodeSet == codeSet && d.Matches(code))
            return &d;
    }
    return nullptr;
}

// Holds no state; it exists so that the tests below run once for each entry of TABLE_SETS.
class ForwardTable : public ::testing::TestWithParam<TABLE_SET>
{
};

// Every byte sequence of one or two bytes (the codes of the set) converts to the UTF-8 that iconv
// writes for it up to the point where iconv stops.
TEST_P(ForwardTable, EveryCodeConvertsToUtf8LikeIconv)
{
    const TABLE_SET& set = GetParam();
    // Zero means the tables are ready. Stopping here keeps a failed build from showing up as
    // thousands of wrong codes.
    ASSERT_EQ(BuildCodeTables(), 0);
    std::map<const REVIEWED_DIFFERENCE*, int> seen;
    int unexpected = 0;
    // Code 0 is left out because it would be the terminator of the string being converted.
    for (uint32_t code = 1; code < static_cast<uint32_t>(set.Codes); code++)
    {
        if (code >= 0x100 && (code & 0xFF) == 0)
            continue; // the same text as the one-byte code
        // Only iconv's text is compared and its Complete flag is ignored. A lone lead byte gives
        // an empty text, and the library has to end at the same place.
        Bytes bytes = CodeBytes(code);
        Bytes expected = Iconv("UTF-8", set.IconvName, bytes).Text;
        Bytes actual = Convert(bytes, set.CodeSet, CODESET_UTF8);
        if (actual == expected)
            continue;
        // Looked up after a mismatch only, so a listed code on which both sides happen to agree
        // does not count as the difference being seen.
        if (const REVIEWED_DIFFERENCE* reviewed = FindReviewed(set.CodeSet, code))
        {
            // The excused result is still checked: 0x4180 must give "A", the character before the
            // 0x80, while 0x80 and 0x80A1 must give an empty text.
            seen[reviewed]++;
            // The library's text ends where the 0x80 is.
            EXPECT_EQ(actual, code >= 0x100 && code < 0x8000 ? CodeBytes(code).substr(0, 1) : "")
                << "code " << std::hex << code;
            continue;
        }
        // Details are printed for the first 20 mismatches, so a broken table does not flood the
        // output; the counting goes on for the total below.
        if (++unexpected <= 20)
            ADD_FAILURE() << set.IconvName << " code 0x" << std::hex << code << ": library " << Hex(actual)
                          << "iconv " << Hex(expected);
    }
    EXPECT_EQ(unexpected, 0);
    // Keeps the list honest: an excuse that belongs to this set but was never needed fails the
    // test.
    for (const REVIEWED_DIFFERENCE& d : REVIEWED_DIFFERENCES)
    {
        if (d.CodeSet == set.CodeSet)
        {
            EXPECT_GT(seen[&d], 0) << "difference no longer seen: " << d.Why;
        }
    }
}

// The mapping of single characters agrees with ConvertString and reaches every Unicode set.
TEST_P(ForwardTable, CharCodeMappingMatchesIconv)
{
    const TABLE_SET& set = GetParam();
    for (uint32_t code = 1; code < static_cast<uint32_t>(set.Codes); code++)
    {
        // The expected value comes from iconv's reading of the bytes, with 0 for a code that is
        // not exactly one character in the set.
        uint32_t point = IconvSingleChar(set, code);
        if (FindReviewed(set.CodeSet, code) != nullptr)
        {
            point = 0;
        }
        // A character code in a Unicode set is its code point and not its stored bytes, so the
        // five targets must give the same number. Shift-JIS 0x82A0 is 0x3042 for the little-endian
        // and the big-endian sets alike.
        for (int to : {CODESET_UTF16LE, CODESET_UTF16BE, CODESET_UTF32LE, CODESET_UTF32BE, CODESET_UTF8})
            ASSERT_EQ(ConvertCharCode(code, set.CodeSet, to), point)
                << std::hex << code << " to " << std::dec << to;
    }
}

// Every BMP code point converted back gives the highest code that maps to it, or nothing.
TEST_P(ForwardTable, ReverseKeepsHighestCode)
{
    const TABLE_SET& set = GetParam();
    // Indexed by code point, with 0 for a point that no code reaches. Code 0 is never visited, so
    // the marker cannot be confused with a real code.
    std::vector<uint32_t> expected(0x10000, 0);
    for (uint32_t code = 1; code < static_cast<uint32_t>(set.Codes); code++)
    {
        // Excused codes must not become the expected reverse of a character, since the library
        // does not read them the way iconv does.
        if (FindReviewed(set.CodeSet, code) != nullptr)
            continue;
        if (uint32_t point = IconvSingleChar(set, code))
            expected[point] = code; // ascending: the highest code is the last written
    }
    // U+0000 is checked in UnmappedCodesMapToNothing. The surrogate values are part of the range
    // and must give 0, because iconv decodes no code to them.
    for (uint32_t point = 1; point <= 0xFFFF; point++)
    {
        // The same point is checked twice: here as a single code, and below through the conversion
        // of a one-character string.
        ASSERT_EQ(ConvertCharCode(point, CODESET_UTF16LE, set.CodeSet), expected[point]) << std::hex << point;
        // Only the first four of these bytes go into the string; Convert adds the terminator
        // itself.
        char utf32[8] = {};
        std::memcpy(utf32, &point, 4);
        // An empty text is expected for a point without a code, whether the library drops the
        // character or writes a zero for it, because Convert ends its result at a zero unit.
        Bytes want = expected[point] != 0 ? CodeBytes(expected[point]) : Bytes();
        ASSERT_EQ(Convert(Bytes(utf32, 4), CODESET_UTF32LE, set.CodeSet), want) << std::hex << point;
    }
}

// Test names must be unique and made of letters, digits or underscores, so the number of the code
// set serves as the suffix, as in CodeSet932.
INSTANTIATE_TEST_SUITE_P(TableSets, ForwardTable, ::testing::ValuesIn(TABLE_SETS),
                         [](const ::testing::TestParamInfo<TABLE_SET>& info)
                         { return "CodeSet" + std::to_string(info.param.CodeSet); });

TEST(ReverseTable, SharedCodePointsTakeTheHighestCodeWhereIconvTakesAnother)
{
    struct CASE
    {
        int CodeSet;
        uint32_t Point;
        // The highest of the codes that share the character.
        uint32_t Library;
        // The bytes iconv picks for the same character. They differ from the library's code in
        // each row, which is what makes the rows worth keeping.
        Bytes Iconv;
    };
    // NEC and IBM extensions of Shift-JIS repeat characters of the standard rows.
    const CASE cases[] = {
        {CODESET_SHIFT_JIS, 0x2252, 0x8790, "\x81\xE0"}, // approximately equal
        {CODESET_SHIFT_JIS, 0xFFE2, 0xFA54, "\x81\xCA"}, // not sign: 0x81CA, 0xEEF9, 0xFA54
        {CODESET_SHIFT_JIS, 0x2160, 0xFA4A, "\x87\x54"}, // Roman numeral one
    };
    for (const CASE& c : cases)
    {
        // U+2252 has the codes 0x81E0 and 0x8790. The library must answer 0x8790, while iconv
        // answers with the bytes 81 E0.
        EXPECT_EQ(ConvertCharCode(c.Point, CODESET_UTF32LE, c.CodeSet), c.Library) << std::hex << c.Point;
        char utf32[4];
        std::memcpy(utf32, &c.Point, 4);
        EXPECT_EQ(Iconv("WINDOWS-31J", "UTF-32LE", Bytes(utf32, 4)).Text, c.Iconv);
    }
}

// Codes without a character never reach reverse[0]: an unmapped code maps to nothing in every
// other table set, and U+0000 has no code.
TEST(ReverseTable, UnmappedCodesMapToNothing)
{
    // A code of each set without a character (ISO-8859-15 maps all of its 256).
    const std::map<int, uint32_t> unmappedCodes = {{932, 0x8540}, {936, 0xFFFF}, {949, 0xC9A1},
                                                   {950, 0xFFFF}, {1252, 0x81},  {32764, 0x100}};
    for (const TABLE_SET& from : TABLE_SETS)
    {
        for (const TABLE_SET& to : TABLE_SETS)
        {
            if (from.CodeSet == to.CodeSet)
                continue;
            // at() throws when a set of TABLE_SETS has no entry in the map, so a newly added set
            // cannot pass here without being tested.
            uint32_t unmapped = unmappedCodes.at(from.CodeSet);
            // Shows first that the code really has no character. Without that, the zero expected
            // for the other sets would say nothing about how unmapped codes are handled.
            ASSERT_EQ(ConvertCharCode(unmapped, from.CodeSet, CODESET_UTF16LE), 0u) << from.CodeSet;
            EXPECT_EQ(ConvertCharCode(unmapped, from.CodeSet, to.CodeSet), 0u)
                << from.CodeSet << "->" << to.CodeSet;
        }
        // The reverse direction: a table set must not answer U+0000 with the code of some unmapped
        // entry.
        EXPECT_EQ(ConvertCharCode(0, CODESET_UTF16LE, from.CodeSet), 0u);
    }
}

// Codes of two table sets are linked only by the Unicode character they share, so each pair of
// expectations below names the same character in two sets. Both the single-code path and the
// string path are covered.
TEST(ReverseTable, TableToTableGoesThroughUnicode)
{
    // HIRAGANA LETTER A: Shift-JIS 0x82A0, CP936 0xA4A2, CP949 0xAAA2, CP950 0xC6E7.
    EXPECT_EQ(ConvertCharCode(0x82A0, CODESET_SHIFT_JIS, CODESET_GB2312), 0xA4A2u);
    EXPECT_EQ(ConvertCharCode(0x82A0, CODESET_SHIFT_JIS, CODESET_UHC), 0xAAA2u);
    EXPECT_EQ(ConvertCharCode(0xA4A2, CODESET_GB2312, CODESET_SHIFT_JIS), 0x82A0u);
    // The literals are split because a hex escape takes as many digits as follow: "\xA0A" would be
    // read as one escape and not as the byte A0 and the letter A.
    EXPECT_EQ(Convert("\x82\xA0"
                      "A",
                      CODESET_SHIFT_JIS, CODESET_GB2312),
              "\xA4\xA2"
              "A");
    // Both sets are single-byte, yet the code changes: 0x80 stands for U+20AC in one and 0xA4
    // stands for it in the other.
    EXPECT_EQ(Convert("\x80", CODESET_WINDOWS_1252, CODESET_WESTERN_ALT), "\xA4"); // euro sign
}

// ---- Unicode sets against iconv ---------------------------------------------------------------
struct UNICODE_SET
{
    int CodeSet;
    const char* IconvName;
};

// The tests pair each entry with each other one and with itself, so an added set is checked in
// both directions.
const UNICODE_SET UNICODE_SETS[] = {
    {CODESET_UTF8, "UTF-8"},       {CODESET_UTF16LE, "UTF-16LE"}, {CODESET_UTF16BE, "UTF-16BE"},
    {CODESET_UTF32LE, "UTF-32LE"}, {CODESET_UTF32BE, "UTF-32BE"},
};

// Random text of ASCII, BMP characters outside the surrogates and astral characters.
std::u32string RandomText(std::mt19937& random, int length)
{
    // The four kinds are equally likely. Zero is never drawn, because it would end the string
    // early, and neither are the surrogates, because no conversion could carry them.
    std::u32string text;
    for (int i = 0; i < length; i++)
    {
        uint32_t c;
        switch (random() % 4)
        {
            case 0:
                // Gives 1 to 0x7F.
                c = 1 + random() % 0x7F;
                break;
            case 1:
                // Gives 0x80 to 0xD7FF, the last value below the surrogates.
                c = 0x80 + random() % (0xD800 - 0x80);
                break;
            case 2:
                // Gives 0xE000 to 0xFFFF.
                c = 0xE000 + random() % (0x10000 - 0xE000);
                break;
            default:
                // Gives 0x10000 to 0x10FFFF, the highest code point of Unicode; these need two
                // units in UTF-16.
                c = 0x10000 + random() % (0x110000 - 0x10000);
                break;
        }
        text.push_back(static_cast<char32_t>(c));
    }
    return text;
}

TEST(UnicodeSets, RandomTextConvertsBetweenEveryPairLikeIconv)
{
    // A fixed seed repeats the same texts on each run, so the round number in a failure is enough
    // to find the text again.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; round++)
    {
        std::u32string text = RandomText(random, 1 + static_cast<int>(random() % 40));
        // The characters are taken as they lie in memory, which is UTF-32LE on a little-endian
        // machine.
        Bytes utf32(reinterpret_cast<const char*>(text.data()), text.size() * 4);
        // Each form of the text comes from iconv. The library's own output is never used as a
        // source, so an error in one direction cannot hide an error in the other.
        std::map<int, Bytes> forms;
        for (const UNICODE_SET& set : UNICODE_SETS)
        {
            ICONV_OUTPUT out = Iconv(set.IconvName, "UTF-32LE", utf32);
            // The text holds valid characters only, so an early stop would mean that the
            // expectations themselves are unusable.
            ASSERT_TRUE(out.Complete);
            forms[set.CodeSet] = out.Text;
        }
        for (const UNICODE_SET& from : UNICODE_SETS)
        {
            for (const UNICODE_SET& to : UNICODE_SETS)
            {
                // Sets are paired with themselves too, which checks the same-set copy. The bytes
                // are compared as hex so that a failure can be read.
                ASSERT_EQ(Hex(Convert(forms[from.CodeSet], from.CodeSet, to.CodeSet)), Hex(forms[to.CodeSet]))
                    << from.IconvName << " -> " << to.IconvName << " round " << round;
            }
        }
        // Characters are counted and not bytes: an astral character takes four bytes of UTF-8 and
        // still counts once.
        ASSERT_EQ(CountChars(forms[CODESET_UTF8].c_str(), CODESET_UTF8), static_cast<int>(text.size()));
    }
}

TEST(UnicodeSets, ShiftJisTextConvertsLikeIconv)
{
    // Every mapped Shift-JIS code in one string, through the direct loops both ways.
    const TABLE_SET& sjis = TABLE_SETS[0];
    // Built from codes that iconv reads as one character each, so joining them cannot form other
    // characters at the seams: each lead byte is followed by its own trail.
    Bytes text;
    for (uint32_t code = 1; code < 0x10000; code++)
    {
        if (IconvSingleChar(sjis, code) != 0)
            text += CodeBytes(code);
    }
    for (const UNICODE_SET& set : UNICODE_SETS)
    {
        ICONV_OUTPUT expected = Iconv(set.IconvName, "WINDOWS-31J", text);
        // Needed because a partial expectation would compare only the beginning of the long text.
        ASSERT_TRUE(expected.Complete);
        ASSERT_EQ(Convert(text, CODESET_SHIFT_JIS, set.CodeSet), expected.Text) << set.IconvName;
    }
}

// ---- Per-character primitives -----------------------------------------------------------------
TEST(Primitives, UnitSizes)
{
    // Code set and unit width in bytes. The sets with lead bytes and UTF-8 have a width of 1,
    // since the unit is what a string is stepped by and not the size of a character. Unsupported
    // sets give -1.
    const std::pair<int, int> cases[] = {
        {932, 1},  {936, 1},  {949, 1},   {950, 1},   {1252, 1},  {32764, 1}, {32765, 1},
        {1200, 2}, {1201, 2}, {32766, 4}, {32767, 4}, {65001, 1}, {437, -1},  {0, -1},
    };
    for (auto [codeSet, size] : cases)
        EXPECT_EQ(GetCodeSetUnitSize(codeSet), size) << codeSet;
}

TEST(Primitives, DecodeChar)
{
    struct CASE
    {
        int CodeSet;
        Bytes Text;
        uint32_t Code;
        // Tells two kinds of zero code apart: a terminator decodes to code 0 with its unit's size,
        // while bytes that are no character give code 0 with a size of 0.
        int ByteCount;
    };
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, in either byte order. The
    // overlong C0 81 gives 1, from the six low bits of its second byte. FD opens a six-byte form
    // that reaches 0x7FFFFFFF.
    const CASE cases[] = {
        {932, "\x82\xA0", 0x82A0, 2},
        {932, "\xA1", 0xA1, 1}, // half-width katakana: one byte
        {932, "\xFD", 0xFD, 1},
        {932, "\x80", 0x80, 1},
        {932, "", 0, 1},
        {936, "\xB0\xA1", 0xB0A1, 2},
        {936, "\xFF\x41", 0xFF41, 2},
        {1252, "\xE9", 0xE9, 1},
        {1200, Bytes("\x3D\xD8\x00\xDE", 4), 0x1F600, 4},
        {1201, Bytes("\xD8\x3D\xDE\x00", 4), 0x1F600, 4},
        {1200, Bytes("\x00\x00", 2), 0, 2},
        {1200, Bytes("\x00\xDC", 2), 0xDC00, 2}, // a lone low surrogate is one unit
        {32766, Bytes("\x00\xF6\x01\x00", 4), 0x1F600, 4},
        {32767, Bytes("\x00\x01\xF6\x00", 4), 0x1F600, 4},
        {32767, Bytes(4, '\0'), 0, 4},
        {65001, "\xF0\x9F\x98\x80", 0x1F600, 4},
        {65001, "\xC0\x81", 0x01, 2}, // overlong forms are accepted
        {65001, "\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
        {65001, "\x80", 0, 0}, // a continuation byte cannot start a character
        {65001, "\xFE", 0, 0},
        {437, "A", 0, 0},
    };
    for (const CASE& c : cases)
    {
        // The zeros give a lone lead byte or unit something to be followed by, and the empty text
        // a terminator in any width.
        Bytes text = c.Text + Bytes(4, '\0');
        // No case expects -5, so a call that fails to set the count is noticed.
        int bytes = -5;
        EXPECT_EQ(DecodeChar(text.data(), c.CodeSet, &bytes), c.Code) << c.CodeSet << " " << Hex(c.Text);
        EXPECT_EQ(bytes, c.ByteCount) << c.CodeSet << " " << Hex(c.Text);
    }
    // The byte count is optional.
    EXPECT_EQ(DecodeChar("A", 932, nullptr), 0x41u);
}

// A character whose trail would be the terminator cannot be decoded, and nothing reads beyond
// the terminator (the buffers end exactly there, so the sanitizer build sees any overrun).
TEST(Primitives, TrailAtTerminatorIsNotDecoded)
{
    struct CASE
    {
        int CodeSet;
        std::vector<uint8_t> Text; // ends with its terminator
        int Chars;                 // characters before the undecodable one
    };
    const CASE cases[] = {
        {932, {'A', 0x82, 0x00}, 1},
        {936, {0xB0, 0x00}, 0},
        {949, {'x', 'y', 0xFF, 0x00}, 2},
        {950, {0xA4, 0x00}, 0},
        {1200, {'A', 0, 0x3D, 0xD8, 0x00, 0x00}, 1},
        {1201, {0xD8, 0x3D, 0x00, 0x00}, 0},
        {65001, {0xE3, 0x81, 0x00}, 0},
        {65001, {'a', 0xF0, 0x00}, 1},
        {65001, {0xFC, 0x80, 0x80, 0x80, 0x80, 0x00}, 0},
    };
    // The five ways of walking a string must agree on where it ends: counting, advancing, decoding
    // one character, decoding the whole text and converting it.
    for (const CASE& c : cases)
    {
        // The heap block has exactly the size of the text. Padding it, as the other tests do,
        // would hide a read beyond the terminator.
        auto text = std::make_unique<uint8_t[]>(c.Text.size());
        std::memcpy(text.get(), c.Text.data(), c.Text.size());
        EXPECT_EQ(CountChars(text.get(), c.CodeSet), c.Chars) << c.CodeSet;
        // Stepping over the good characters must land on the broken one and still succeed, even
        // when there are none to step over.
        const void* last = AdvanceChars(text.get(), c.CodeSet, c.Chars);
        ASSERT_NE(last, nullptr);
        int bytes = -5;
        EXPECT_EQ(DecodeChar(last, c.CodeSet, &bytes), 0u);
        EXPECT_EQ(bytes, 0);
        // One step more would have to pass the undecodable character, and that gives null.
        EXPECT_EQ(AdvanceChars(text.get(), c.CodeSet, c.Chars + 1), nullptr);
        uint32_t points[8];
        // The result is in bytes and includes the terminator. For 41 82 00 it is 8: the code point
        // of 'A' and the closing zero.
        EXPECT_EQ(DecodeToCodePoints(text.get(), c.CodeSet, points), 4 * (c.Chars + 1));
        EXPECT_EQ(points[c.Chars], 0u);
        for (int to : {CODESET_UTF8, CODESET_UTF16LE, CODESET_UTF32BE, CODESET_SHIFT_JIS, CODESET_UHC})
        {
            // The broken character ends the text but does not make the conversion fail: at least a
            // terminator is written, so the result is above zero in each target set.
            char out[64];
            int written = ConvertString(text.get(), c.CodeSet, out, sizeof(out), to);
            EXPECT_GT(written, 0);
            EXPECT_LE(written, 64);
        }
    }
}

TEST(Primitives, CharByteCount)
{
    // The size follows from the first unit alone. 0x81 in Shift-JIS gives 2 although a zero
    // follows it here, where DecodeChar would report a size of 0. A UTF-8 continuation byte, 0xFF
    // and an unsupported set give -1.
    const std::tuple<int, Bytes, int> cases[] = {
        {932, "\x81", 2},
        {932, "\x9F", 2},
        {932, "\xA0", 1},
        {932, "\xDF", 1},
        {932, "\xE0", 2},
        {932, "\xFC", 2},
        {932, "\xFD", 1},
        {932, "\x80", 1},
        {950, "\x80", 2},
        {950, "\x7F", 1},
        {32764, "\xFF", 1},
        {32765, "\xFF", 1},
        {1200, Bytes("\x00\xD8", 2), 4},
        {1200, Bytes("\x00\xDC", 2), 2},
        {1201, Bytes("\xDB\xFF", 2), 4},
        {32766, "A", 4},
        {65001, "\x7F", 1},
        {65001, "\xDF", 2},
        {65001, "\xEF", 3},
        {65001, "\xF7", 4},
        {65001, "\xFB", 5},
        {65001, "\xFD", 6},
        {65001, "\xBF", -1},
        {65001, "\xFF", -1},
        {12345, "A", -1},
    };
    for (const auto& [codeSet, text, count] : cases)
    {
        Bytes padded = text + Bytes(4, '\0');
        EXPECT_EQ(GetCharByteCount(padded.data(), codeSet), count) << codeSet << " " << Hex(text);
    }
}

TEST(Primitives, EncodeChar)
{
    struct CASE
    {
        uint32_t Code;
        int CodeSet;
        Bytes Expected;
    };
    // An empty expectation means a result of 0, for a code the set cannot hold. UTF-16 ends at
    // 0x10FFFF, while UTF-8 goes on to 0x7FFFFFFF in up to six bytes. 0x7FF is the last code of
    // two bytes and 0x800 the first of three.
    const CASE cases[] = {
        {0x82A0, 932, "\x82\xA0"},
        {0x41, 936, "A"},
        {0xE9, 1252, "\xE9"},
        {0x1E9, 32765, "\xE9"}, // the low 8 bits
        {0x1F600, 1200, Bytes("\x3D\xD8\x00\xDE", 4)},
        {0x1F600, 1201, Bytes("\xD8\x3D\xDE\x00", 4)},
        {0x10FFFF, 1200, Bytes("\xFF\xDB\xFF\xDF", 4)},
        {0x110000, 1200, ""},
        {0x110000, 65001, "\xF4\x90\x80\x80"},
        {0x7FF, 65001, "\xDF\xBF"},
        {0x800, 65001, "\xE0\xA0\x80"},
        {0x200000, 65001, "\xF8\x88\x80\x80\x80"},
        {0x7FFFFFFF, 65001, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {0x80000000, 65001, ""},
        {0x1F600, 32766, Bytes("\x00\xF6\x01\x00", 4)},
        {0x1F600, 32767, Bytes("\x00\x01\xF6\x00", 4)},
        {0x41, 437, ""},
    };
    for (const CASE& c : cases)
    {
        // Eight bytes hold the longest form, the six bytes of UTF-8.
        char out[8] = {};
        // A null destination only asks for the size, and the answer must match what the call below
        // writes.
        EXPECT_EQ(EncodeChar(c.Code, c.CodeSet, nullptr), static_cast<int>(c.Expected.size()));
        int written = EncodeChar(c.Code, c.CodeSet, out);
        EXPECT_EQ(Bytes(out, written), c.Expected) << std::hex << c.Code << " in " << std::dec << c.CodeSet;
        // Room for exactly the encoded bytes is enough; one byte less gives 0, so a character is
        // written whole or not at all.
        EXPECT_EQ(EncodeCharLimited(c.Code, c.CodeSet, out, written), written);
        if (written > 0)
        {
            EXPECT_EQ(EncodeCharLimited(c.Code, c.CodeSet, out, written - 1), 0);
        }
    }
}

TEST(Primitives, ConvertCharCode)
{
    struct CASE
    {
        uint32_t Code;
        int From, To;
        uint32_t Expected;
    };
    // Unsupported sets and codes without a counterpart give 0. The pair 437 to 437 shows the
    // exception: a code going to its own set is returned unchanged, even for a set the library
    // does not support.
    const CASE cases[] = {
        {0xE9, 32765, 932, 0xE9}, // Latin-1 codes pass unchanged whatever the target
        {0x82A0, 932, 32765, 0},  // a table set to Latin-1 keeps only codes up to 0xFF
        {0xE9, 1252, 32765, 0xE9},
        {0x82A0, 932, 1200, 0x3042},
        {0x3042, 65001, 932, 0x82A0},
        {0x1F600, 1200, 932, 0}, // beyond the BMP: no code
        {0x1F600, 1200, 32767, 0x1F600},
        {0x100, 1200, 32765, 0},
        {0xFF, 65001, 32765, 0xFF},
        {0x80, 1252, 1200, 0x20AC},
        {0x20AC, 1200, 1252, 0x80},
        {0xA4, 32764, 1200, 0x20AC}, // ISO-8859-15
        {0x100, 1252, 1200, 0},      // a single-byte set has no codes above 0xFF
        {0x1234, 437, 1200, 0},
        {0x1234, 437, 437, 0x1234},
        {0x41, 1200, 437, 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(ConvertCharCode(c.Code, c.From, c.To), c.Expected)
            << std::hex << c.Code << " " << std::dec << c.From << "->" << c.To;
}

// ---- String conversion ------------------------------------------------------------------------
TEST(ConvertString, LimitsAndTerminators)
{
    struct CASE
    {
        const char* Name;
        Bytes Source;
        int From;
        int DstBytes;
        int To;
        // Bytes written with the terminator counted. Zero means that nothing could be written, not
        // even a terminator, and -1 that the call was refused.
        int Result;
        Bytes Output; // the bytes written, terminator included
    };
    // "abc" in UTF-16LE with its terminator, the source of the cut cases below.
    const Bytes abc16("a\0b\0c\0\0\0", 8);
    // A cut leaves room for the terminator first. Eleven bytes of UTF-32 hold two whole units, so
    // the result is 'a' and a terminator, 8 bytes. In four bytes of Shift-JIS one pair and its
    // terminator fit, 3 bytes; a second pair would need 5. A character without a counterpart is
    // handled by target: Latin-1 and UTF-16 drop it, while Shift-JIS gets a zero byte in its
    // place.
    const CASE cases[] = {
        {"utf16 to utf8 cut", abc16, 1200, 3, 65001, 3, Bytes("ab\0", 3)},
        {"no room for a terminator", abc16, 1200, 0, 65001, 0, ""},
        {"one byte: only the terminator", abc16, 1200, 1, 65001, 1, Bytes("\0", 1)},
        {"utf16 to utf32 cut before a whole unit", abc16, 1200, 11, 32766, 8, Bytes("a\0\0\0\0\0\0\0", 8)},
        {"latin1 keeps U+00E9", Bytes("\xE9\0\0\0", 4), 1200, 16, 32765, 2, Bytes("\xE9\0", 2)},
        {"latin1 drops U+20AC", Bytes("x\0\xAC\x20y\0\0\0", 8), 1200, 16, 32765, 3, Bytes("xy\0", 3)},
        {"sjis writes a zero byte for unmapped", Bytes("x\0\xE0\x00y\0\0\0", 8), 1200, 16, 932, 4,
         Bytes("x\0y\0", 4)},
        {"sjis pair needs room with its terminator", Bytes("\x42\x30\x42\x30\0\0", 6), 1200, 4, 932, 3,
         Bytes("\x82\xA0\0", 3)},
        {"sjis unmapped to utf8 writes U+0000",
         Bytes("\x85\x40"
               "A",
               3) +
             Bytes(1, '\0'),
         932, 16, 65001, 3, Bytes("\0A\0", 3)},
        {"sjis to latin1 drops above 0xFF",
         Bytes("\x82\xA0"
               "A\xA1",
               4) +
             Bytes(1, '\0'),
         932, 16, 32765, 2, Bytes("A\0", 2)},
        {"utf8 to utf16 drops what utf16 cannot hold", Bytes("\xF4\x90\x80\x80z", 5) + Bytes(1, '\0'), 65001,
         16, 1200, 4, Bytes("z\0\0\0", 4)},
        {"generic: unmapped becomes a zero character",
         Bytes("a\xFF\x41"
               "b",
               4) +
             Bytes(1, '\0'),
         936, 16, 65001, 4, Bytes("a\0b\0", 4)},
        {"generic cut", Bytes("\xB0\xA1\xB0\xA1", 4) + Bytes(1, '\0'), 936, 5, 65001, 4,
         Bytes("\xE5\x95\x8A\0", 4)},
        {"generic utf32 terminator", Bytes("ab", 2) + Bytes(1, '\0'), 1252, 11, 32767, 8,
         Bytes("\0\0\0a\0\0\0\0", 8)},
        {"same set copies bounded", Bytes("abcdef", 6) + Bytes(1, '\0'), 932, 4, 932, 4, Bytes("abc\0", 4)},
        {"same set utf16 below one unit", abc16, 1200, 1, 1200, 0, ""},
        {"same unsupported set", "abc", 437, 16, 437, -1, ""},
        {"unsupported target", "abc", 932, 16, 437, 0, ""},
        {"unsupported source", "abc", 437, 16, 65001, 1, Bytes("\0", 1)},
    };
    for (const CASE& c : cases)
    {
        // The extra zeros end sources that were written without a terminator, whatever their unit
        // width.
        Bytes src = c.Source + Bytes(4, '\0');
        std::vector<char> out(64, '\x55');
        int result = ConvertString(src.data(), c.From, out.data(), c.DstBytes, c.To);
        EXPECT_EQ(result, c.Result) << c.Name;
        // With a null destination the room still limits the answer, so both calls must return the
        // same number.
        EXPECT_EQ(ConvertString(src.data(), c.From, nullptr, c.DstBytes, c.To), c.Result)
            << c.Name << " (counting)";
        if (result > 0)
        {
            // A result of zero or below has no output to compare; the loop below then checks the
            // whole buffer for stray writes.
            EXPECT_EQ(Hex(Bytes(out.data(), result)), Hex(c.Output)) << c.Name;
        }
        // Starts at the end of the result and not at DstBytes, so even the room that was offered
        // but not used must stay untouched.
        for (int i = result > 0 ? result : 0; i < 64; i++)
            ASSERT_EQ(out[i], '\x55') << c.Name << ": wrote past the result at " << i;
    }
    // A null source is refused, unlike a null destination.
    EXPECT_EQ(ConvertString(nullptr, 932, nullptr, 16, 1200), -1);
}

// Whatever the room, the output is a terminated string of at most dstBytes bytes that is a
// prefix of the full conversion cut at a character boundary.
TEST(ConvertString, EveryRoomGivesACharacterBoundaryPrefix)
{
    // Five characters of one, three, four, one and two bytes in UTF-8, so the cuts fall inside
    // characters of different lengths. The literal is split so that the 'b' does not join the hex
    // escape before it.
    const Bytes text = "A\xE3\x81\x82\xF0\x9F\x98\x80"
                       "b\xC3\xA9";
    const int sets[] = {CODESET_UTF8, CODESET_UTF16LE, CODESET_UTF32BE, CODESET_SHIFT_JIS, CODESET_GB2312};
    for (int to : sets)
    {
        int unit = GetCodeSetUnitSize(to);
        Bytes full = Convert(text, CODESET_UTF8, to);
        // Runs up to the room that holds the full text with its terminator. In UTF-8 the text has
        // 11 bytes, so the rooms go from 0 to 12.
        for (int room = 0; room <= static_cast<int>(full.size()) + unit; room++)
        {
            // Eight spare bytes behind the room show a write past it.
            std::vector<char> out(room + 8, '\x55');
            int written = ConvertString((text + '\0').c_str(), CODESET_UTF8, out.data(), room, to);
            // Without room for one terminator nothing may be written, since a string without an
            // end would be worse for the caller than none.
            if (room < unit)
            {
                ASSERT_EQ(written, 0);
                continue;
            }
            ASSERT_GE(written, unit);
            ASSERT_LE(written, room) << to;
            // The last unit is the terminator. What stands before it must match the start of the
            // full conversion.
            Bytes body(out.data(), written - unit);
            ASSERT_EQ(full.compare(0, body.size(), body), 0) << to << " room " << room;
            ASSERT_EQ(Bytes(out.data() + written - unit, unit), Bytes(unit, '\0'));
            ASSERT_EQ(out[room], '\x55');
        }
    }
}

// ---- Unit-width string routines ---------------------------------------------------------------
// A string of units (given as values) in a set's width and byte order, with its terminator.
Bytes Units(int codeSet, std::initializer_list<uint32_t> values)
{
    Bytes text;
    int unit = GetCodeSetUnitSize(codeSet);
    // The two sets whose units are stored with the high byte first.
    bool big = codeSet == CODESET_UTF16BE || codeSet == CODESET_UTF32BE;
    auto put = [&](uint32_t v)
    {
        for (int i = 0; i < unit; i++)
        {
            // In UTF-16BE 'A' gives shifts 8 and 0 and so the bytes 00 41; in UTF-16LE the shifts
            // are 0 and 8, giving 41 00.
            int shift = big ? 8 * (unit - 1 - i) : 8 * i;
            text.push_back(static_cast<char>(v >> shift));
        }
    };
    for (uint32_t v : values)
        put(v);
    // The terminator comes on top of the values given. U({'h','e','l','l','o',0,0}) is therefore
    // eight units long, which the copy test uses to describe zero filling.
    put(0);
    return text;
}

// Runs the string routines on units of one, two and four bytes, the wider ones in both byte
// orders. Sizes in the tests are multiples of Unit(), so one expectation fits each width.
class StringRoutines : public ::testing::TestWithParam<int>
{
protected:
    int Set() const { return GetParam(); }
    int Unit() const { return GetCodeSetUnitSize(GetParam()); }
    Bytes U(std::initializer_list<uint32_t> values) const { return Units(Set(), values); }
    // A buffer of `bytes` filled with a marker, so that untouched bytes show.
    static Bytes Filled(size_t bytes) { return Bytes(bytes, '\x55'); }
};

TEST_P(StringRoutines, Copies)
{
    const Bytes hello = U({'h', 'e', 'l', 'l', 'o'});
    Bytes dst = Filled(64);
    CsStrCopy(Set(), dst.data(), hello.data());
    EXPECT_EQ(dst.substr(0, hello.size()), hello);
    // The byte right behind the terminator shows whether the copy wrote too much.
    EXPECT_EQ(dst[hello.size()], '\x55');

    dst = Filled(64);
    // Three units of room give two letters and a terminator.
    CsStrCopyBounded(Set(), dst.data(), 3 * Unit(), hello.data());
    EXPECT_EQ(dst.substr(0, 3 * Unit()), U({'h', 'e'}));
    EXPECT_EQ(dst[3 * Unit()], '\x55');
    dst = Filled(64);
    CsStrCopyBounded(Set(), dst.data(), Unit() - 1, hello.data());
    EXPECT_EQ(dst, Filled(64)) << "below one unit nothing is written";
    // Exactly one unit is the smallest room that works, and the terminator takes it.
    CsStrCopyBounded(Set(), dst.data(), Unit(), hello.data());
    EXPECT_EQ(dst.substr(0, Unit()), Bytes(Unit(), '\0'));

    dst = Filled(64);
    // Five letters and three zero units make up the eight units asked for.
    CsStrCopyN(Set(), dst.data(), hello.data(), 8);
    EXPECT_EQ(dst.substr(0, 8 * Unit()), U({'h', 'e', 'l', 'l', 'o', 0, 0})) << "the rest is zero-filled";
    EXPECT_EQ(dst[8 * Unit()], '\x55');
    dst = Filled(64);
    CsStrCopyN(Set(), dst.data(), hello.data(), 3);
    // The fourth unit still holds the filler, so the result is not a terminated string when the
    // source has n units or more.
    EXPECT_EQ(dst.substr(0, 4 * Unit()), U({'h', 'e', 'l'}).substr(0, 3 * Unit()) + Filled(Unit()))
        << "no terminator after n units";

    dst = Filled(64);
    // Room for two and a half units. The half unit is not used, and no terminator follows, because
    // the room runs out before n does. With one-byte units the half is zero and the room is two
    // bytes.
    CsStrCopyNBounded(Set(), dst.data(), 2 * Unit() + Unit() / 2, hello.data(), 8);
    EXPECT_EQ(dst.substr(0, 3 * Unit()), U({'h', 'e'}).substr(0, 2 * Unit()) + Filled(Unit()));
    dst = Filled(64);
    CsStrCopyNBounded(Set(), dst.data(), Unit() - 1, hello.data(), 8);
    EXPECT_EQ(dst, Filled(64));
}

TEST_P(StringRoutines, Appends)
{
    Bytes dst = Filled(64);
    // Three units: the two letters and the terminator that the append looks for.
    std::memcpy(dst.data(), U({'a', 'b'}).data(), 3 * Unit());
    CsStrAppend(Set(), dst.data(), U({'c', 'd'}).data());
    EXPECT_EQ(dst.substr(0, 5 * Unit()), U({'a', 'b', 'c', 'd'}));

    dst = Filled(64);
    std::memcpy(dst.data(), U({'a', 'b'}).data(), 3 * Unit());
    // Four units hold the two letters present, one more and the terminator, so 'd' is left off.
    CsStrAppendBounded(Set(), dst.data(), 4 * Unit(), U({'c', 'd'}).data());
    EXPECT_EQ(dst.substr(0, 4 * Unit()), U({'a', 'b', 'c'}));
    EXPECT_EQ(dst[4 * Unit()], '\x55');

    // Full already (uses dstBytes minus one unit): nothing changes.
    Bytes full = U({'a', 'b', 'c'}) + Filled(8);
    // Includes the filler behind the string, so the comparison also shows a write beyond the four
    // units.
    Bytes before = full;
    CsStrAppendBounded(Set(), full.data(), 4 * Unit(), U({'x'}).data());
    EXPECT_EQ(full, before);
    // Not terminated within its buffer: left alone, and nothing beyond the buffer is read.
    Bytes unterminated = U({'a', 'b', 'c', 'd'}).substr(0, 4 * Unit());
    // A block of exactly four units without a zero: a search for the terminator that ran past the
    // given size would leave the allocation.
    auto exact = std::make_unique<char[]>(unterminated.size());
    std::memcpy(exact.get(), unterminated.data(), unterminated.size());
    CsStrAppendBounded(Set(), exact.get(), static_cast<int>(unterminated.size()), U({'x'}).data());
    EXPECT_EQ(Bytes(exact.get(), unterminated.size()), unterminated);
}

TEST_P(StringRoutines, LengthAndComparisons)
{
    EXPECT_EQ(CsStrLength(Set(), U({}).data()), 0);
    EXPECT_EQ(CsStrLength(Set(), U({'a', 0xC1, 'c'}).data()), 3);

    struct CASE
    {
        Bytes A, B;
        // The routines return exactly -1, 0 or 1 and not just a sign, and the checks rely on that.
        int Expected;
    };
    // A string that is the beginning of another one sorts before it, because its terminator is
    // lower than any letter.
    const CASE cases[] = {
        {U({'a', 'b'}), U({'a', 'b'}), 0},
        {U({'a', 'b'}), U({'a', 'c'}), -1},
        {U({'a', 'c'}), U({'a', 'b'}), 1},
        {U({'a'}), U({'a', 'b'}), -1},
        {U({'a', 'b'}), U({'a'}), 1},
        {U({0xE9}), U({'z'}), 1}, // units compare unsigned
        {U({}), U({}), 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CsStrCompare(Set(), c.A.data(), c.B.data()), c.Expected) << Hex(c.A) << "vs " << Hex(c.B);

    EXPECT_EQ(CsStrCompareNarrow(Set(), U({'a', 'b'}).data(), "ab"), 0);
    // Each narrow byte is compared as an unsigned value with one whole unit, so the byte E9 equals
    // the unit 0xE9 in any width.
    EXPECT_EQ(CsStrCompareNarrow(Set(), U({'a', 0xE9}).data(), "a\xE9"), 0);
    EXPECT_EQ(CsStrCompareNarrow(Set(), U({'a', 0xE9}).data(), "a\x7F"), 1);
    EXPECT_EQ(CsStrCompareNarrow(Set(), U({'a'}).data(), "ab"), -1);

    Bytes a = U({'x', 'a', 'q'}), b = U({'x', 'b', 'q'});
    EXPECT_EQ(CsStrCompareN(Set(), a.data(), b.data(), 1), 0);
    // Only the units within n count: the strings agree in one unit and differ in the second.
    EXPECT_EQ(CsStrCompareN(Set(), a.data(), b.data(), 2), -1) << "the second unit differs";
    EXPECT_EQ(CsStrCompareN(Set(), b.data(), a.data(), 3), 1);
    EXPECT_EQ(CsStrCompareN(Set(), a.data(), b.data(), 0), 0);
    // The comparison ends at the terminator both strings share, although n asks for more units
    // than they have.
    EXPECT_EQ(CsStrCompareN(Set(), U({'x'}).data(), U({'x'}).data(), 10), 0);
}

TEST_P(StringRoutines, Find)
{
    const Bytes hay = U({'a', 'b', 'a', 'b', 'c'});
    // Turns the pointer found into an index in units, so the same expectations serve each width;
    // -1 stands for null.
    auto at = [&](const void* p)
    { return p == nullptr ? -1 : static_cast<int>((static_cast<const char*>(p) - hay.data()) / Unit()); };
    // The match fails at index 0 on its third unit and has to be tried again from index 1 on,
    // until it succeeds at 2.
    EXPECT_EQ(at(CsStrFind(Set(), hay.data(), U({'a', 'b', 'c'}).data())), 2);
    EXPECT_EQ(at(CsStrFind(Set(), hay.data(), U({'b'}).data())), 1);
    // The needle begins on the last letter and would go on past the end, which the terminator must
    // prevent.
    EXPECT_EQ(at(CsStrFind(Set(), hay.data(), U({'c', 'd'}).data())), -1);
    EXPECT_EQ(at(CsStrFind(Set(), hay.data(), U({}).data())), 0) << "an empty needle matches at the start";
    EXPECT_EQ(CsStrFind(Set(), U({}).data(), U({}).data()), nullptr) << "an empty haystack has nothing";
    EXPECT_EQ(at(CsStrFindChar(Set(), hay.data(), 'c')), 4);
    EXPECT_EQ(at(CsStrFindChar(Set(), hay.data(), 'z')), -1);
}

TEST_P(StringRoutines, Upper)
{
    // '`' and '{' are the neighbours of 'a' and 'z' and mark the ends of the range that changes.
    // 0xE9 is a letter in several of these sets but stays as it is, since only ASCII letters are
    // raised.
    Bytes s = U({'a', 'Z', 'q', '{', '`', 0xE9});
    CsStrUpper(Set(), s.data());
    EXPECT_EQ(Hex(s), Hex(U({'A', 'Z', 'Q', '{', '`', 0xE9})));
}

INSTANTIATE_TEST_SUITE_P(UnitWidths, StringRoutines,
                         ::testing::Values(CODESET_WINDOWS_1252, CODESET_UTF16LE, CODESET_UTF16BE,
                                           CODESET_UTF32LE, CODESET_UTF32BE),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return "CodeSet" + std::to_string(info.param); });

TEST(StringRoutinesByCharacter, TrailBytesAreNotLetters)
{
    // Shift-JIS 0x8361 (katakana small ya) has the trail byte 'a'.
    char text[] = "\x83\x61"
                  "a\x82\x71";
    // The text is the pair 83 61, then 'a', then the pair 82 71. The search must pass the 61
    // inside the first pair and stop at offset 2.
    EXPECT_EQ(CsStrFindChar(CODESET_SHIFT_JIS, text, 'a'), text + 2);
    // A two-byte character is searched by its code, lead byte in the high half.
    EXPECT_EQ(CsStrFindChar(CODESET_SHIFT_JIS, text, 0x8271), text + 3);
    CsStrUpper(CODESET_SHIFT_JIS, text);
    EXPECT_STREQ(text, "\x83\x61"
                       "A\x82\x71");
    // C1 A1 decodes to 0x61. Writing 'A' in its one-byte form would change the length of the
    // string, so the character is left alone while the 'b' after it is raised.
    char overlong[] = "\xC1\xA1"
                      "b"; // an overlong 'a' keeps its two bytes
    CsStrUpper(CODESET_UTF8, overlong);
    EXPECT_STREQ(overlong, "\xC1\xA1"
                           "B");
}

TEST(StringRoutinesByCharacter, UnsupportedSetDoesNothing)
{
    char dst[8] = "xyz";
    // The copy still returns its destination, so a caller using the result gets its own buffer
    // with the old content.
    EXPECT_EQ(CsStrCopy(437, dst, "abc"), dst);
    CsStrAppend(437, dst, "abc");
    CsStrCopyN(437, dst, "abc", 3);
    EXPECT_STREQ(dst, "xyz");
    // With no unit width known, the results are neutral: zero length, equal, nothing found.
    EXPECT_EQ(CsStrLength(437, "abc"), 0);
    EXPECT_EQ(CsStrCompare(437, "a", "b"), 0);
    EXPECT_EQ(CsStrCompareN(437, "a", "b", 1), 0);
    EXPECT_EQ(CsStrFind(437, "abc", "b"), nullptr);
    EXPECT_EQ(CountChars("abc", 437), 0);
}

// ---- Defaults and the bound forms -------------------------------------------------------------
class Defaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("TestCodeSets");
        // Back to the state in which nothing has been chosen, so the first getter in the test
        // makes the choice anew.
        g_CodeSets = CODESET_STATE{};
    }
    std::string LogPath;
    void TearDown() override
    {
        PlatformTestSetOemCodePage(0);
        // g_CodeSets is global; a choice left here would answer for whichever test comes next in
        // the process.
        g_CodeSets = CODESET_STATE{};
    }
};

TEST_F(Defaults, OemCodePageChoosesTheApiCodeSet)
{
    // OEM code page, API code set and charset expected for it. A page without a row of its own in
    // the library, such as 437 or 850, falls back to Shift-JIS, and so does 65001.
    const std::tuple<UINT, int, int> cases[] = {
        {932, 932, 1},     {936, 936, 4}, {949, 949, 2},   {950, 950, 3}, {1252, 1252, 5},
        {32764, 32764, 6}, {437, 932, 1}, {65001, 932, 1}, {850, 932, 1},
    };
    for (auto [oem, codeSet, charset] : cases)
    {
        // Without this the choice made for the previous row would stay and the new code page would
        // be ignored.
        g_CodeSets = CODESET_STATE{};
        PlatformTestSetOemCodePage(oem);
        EXPECT_EQ(GetApiCodeSet(), codeSet) << oem;
        EXPECT_EQ(GetCurrentCharset(), charset) << oem;
        EXPECT_EQ(GetInternalCodeSet(), CODESET_UTF16LE);
    }
}

TEST_F(Defaults, ChosenOnlyOnce)
{
    PlatformTestSetOemCodePage(949);
    EXPECT_EQ(InitDefaultCodeSets(), 0);
    PlatformTestSetOemCodePage(950);
    // The second call succeeds but changes nothing, so the code page set in between has no effect.
    EXPECT_EQ(InitDefaultCodeSets(), 0);
    EXPECT_EQ(GetApiCodeSet(), CODESET_UHC);
}

TEST_F(Defaults, SetApiCodeSetSetsTheCharset)
{
    const std::tuple<int, int> cases[] = {{950, 3},  {932, 1},   {936, 4},  {949, 2},
                                          {1252, 5}, {32764, 6}, {65001, 7}};
    for (auto [codeSet, charset] : cases)
    {
        EXPECT_EQ(SetApiCodeSet(codeSet), 0);
        EXPECT_EQ(GetApiCodeSet(), codeSet);
        EXPECT_EQ(GetCurrentCharset(), charset);
        EXPECT_EQ(GetInternalCodeSet(), CODESET_UTF16LE);
    }
    // Sets without a charset of their own keep the current one, or start at Shift-JIS.
    EXPECT_EQ(SetApiCodeSet(CODESET_LATIN1), 0);
    // The 7 comes from the last row of the list above, so the order of the rows matters.
    EXPECT_EQ(GetCurrentCharset(), 7);
    g_CodeSets = CODESET_STATE{};
    EXPECT_EQ(SetApiCodeSet(CODESET_UTF16LE), 0);
    // Read straight from the state to see what SetApiCodeSet itself stored, with no getter
    // involved.
    EXPECT_EQ(g_CodeSets.CurrentCharset, 1);
    // An unsupported set is refused, with a log line.
    EXPECT_EQ(SetApiCodeSet(437), -1);
    // A refused set leaves the previous choice in place.
    EXPECT_EQ(GetApiCodeSet(), CODESET_UTF16LE);
    EXPECT_NE(ReadLogUtf8(LogPath).find("437 ) in SetApiCodeSet"), std::string::npos) << ReadLogUtf8(LogPath);
}

// Each charset's code set and font charset value; choosing a charset's code set as the API code
// set makes it the current charset again.
TEST_F(Defaults, CharsetTable)
{
    // Charset, its code set and its font charset value.
    const std::tuple<int, int, int> table[] = {
        {CHARSET_DEFAULT, 0, 1},         {CHARSET_SHIFT_JIS, 932, 128}, {CHARSET_HANGUL, 949, 129},
        {CHARSET_BIG5, 950, 136},        {CHARSET_GB2312, 936, 134},    {CHARSET_WINDOWS_1252, 1252, 0},
        {CHARSET_WESTERN_ALT, 32764, 0}, {CHARSET_UTF8, 65001, 1},
    };
    for (auto [charset, codeSet, fontCharset] : table)
    {
        EXPECT_EQ(GetCharsetCodeSet(charset), codeSet) << charset;
        EXPECT_EQ(GetCharsetFontCharset(charset), fontCharset) << charset;
        // The default charset has no code set of its own, so it cannot be chosen through
        // SetApiCodeSet.
        if (codeSet == 0)
            continue;
        ASSERT_EQ(SetApiCodeSet(codeSet), 0);
        EXPECT_EQ(GetCurrentCharset(), charset);
    }
    // The values just outside the valid range at both ends.
    for (int unknown : {-1, CHARSET_COUNT})
    {
        EXPECT_EQ(GetCharsetCodeSet(unknown), -1);
        EXPECT_EQ(GetCharsetFontCharset(unknown), -1);
    }
}

TEST_F(Defaults, BoundFormsUseTheDefaults)
{
    ASSERT_EQ(SetApiCodeSet(CODESET_SHIFT_JIS), 0);
    char sjis[16] = "\x83\x61"
                    "ab";
    // Lengths are in units, which for Shift-JIS are bytes: one pair and two letters make 4.
    EXPECT_EQ(ApiStrLength(sjis), 4);
    // The trail byte 61 looks like 'a' and must keep its value while the letters change.
    EXPECT_STREQ(ApiStrUpper(sjis), "\x83\x61"
                                    "AB");
    EXPECT_EQ(ApiStrFindChar(sjis, 0x8361), sjis);
    char copy[16];
    // Three bytes take the pair and the terminator.
    ApiStrCopyBounded(copy, 3, sjis);
    EXPECT_STREQ(copy, "\x83\x61");
    EXPECT_EQ(ApiStrCompareNarrow(copy, "\x83\x61"), 0);

    char16_t wide[16] = u"ab";
    // The room is given in bytes even for wide strings. Ten bytes are five units: the two present,
    // two more and the terminator.
    WideStrAppendBounded(wide, 10, u"cdef");
    EXPECT_EQ(std::u16string(wide), u"abcd");
    EXPECT_EQ(WideStrLength(wide), 4);
    EXPECT_EQ(WideStrFind(wide, u"cd"), wide + 2);
    EXPECT_EQ(WideStrCompareN(wide, u"abXX", 2), 0);
    EXPECT_EQ(std::u16string(WideStrUpper(wide)), u"ABCD");

    char16_t back[8];
    // Counts the terminator: two bytes for the pair, one for 'z' and the closing zero.
    EXPECT_EQ(WideToApiString(u"\u3042z", reinterpret_cast<char*>(back), sizeof(back)), 4);
    EXPECT_STREQ(reinterpret_cast<char*>(back), "\x82\xA0z");
}

// Each bound form against its routine called with the default it reads, on destinations of every
// size from 0 to past the text, each followed by a guard pattern that nothing may touch.
constexpr size_t GUARD_BYTES = 8;
// Not zero, and used to fill the destination as well, so bytes left unwritten cannot pass for a
// terminator.
constexpr char GUARD = '\x5A';

struct BOUND_OUTPUT
{
    Bytes Buffer;   // the destination, then the guard
    // An offset is kept because the two calls being compared work on different buffers, and their
    // pointers could never be equal.
    intptr_t Value; // the result, or the offset of the pointer returned (-1 for null)
};

using BOUND_OP = std::function<intptr_t(char* dst, int n)>;

// Pairs a bound form with the routine behind it. Both get the same start content and the same n,
// and must leave the same bytes and the same result.
struct BOUND_CASE
{
    const char* Name;
    Bytes Start;     // the destination's content before the call
    bool RoomIsN;    // the destination is n bytes (the bounded forms); else it has room to spare
    bool Terminates; // leaves a terminated string in a destination of one unit or more ...
    BOUND_OP Bound;  // the bound form
    BOUND_OP Plain;  // the routine it stands for, with the code set named
};

BOUND_OUTPUT RunBound(const BOUND_CASE& c, const BOUND_OP& op, int n)
{
    // 32 bytes are exactly what an unbounded copy of n units needs at the largest n, 16, with
    // two-byte units. The appends and plain copies need less.
    const size_t room = c.RoomIsN ? static_cast<size_t>(n) : 32;
    Bytes buffer(room + GUARD_BYTES, GUARD);
    // In a small destination the start content is cut off, possibly before its terminator, so the
    // bounded append also meets a string without an end.
    std::copy_n(c.Start.begin(), std::min(room, c.Start.size()), buffer.begin());
    const intptr_t value = op(buffer.data(), n);
    return {buffer, value};
}

void ExpectBoundFormsMatch(const std::vector<BOUND_CASE>& cases, int unit)
{
    // n runs from 0 to 16 for each case. Depending on the case it is a room in bytes, a number of
    // units or a character to look for; some operations ignore it.
    for (const BOUND_CASE& c : cases)
        for (int n = 0; n <= 16; n++)
        {
            SCOPED_TRACE(testing::Message() << c.Name << " n=" << n);
            // Each run gets a fresh buffer, so the second form cannot profit from what the first
            // one wrote.
            const BOUND_OUTPUT bound = RunBound(c, c.Bound, n);
            const BOUND_OUTPUT plain = RunBound(c, c.Plain, n);
            EXPECT_EQ(bound.Value, plain.Value);
            // Covers the bytes that were not written too, since both buffers began with the same
            // pattern.
            EXPECT_EQ(bound.Buffer, plain.Buffer);
            const size_t room = bound.Buffer.size() - GUARD_BYTES;
            EXPECT_EQ(bound.Buffer.substr(room), Bytes(GUARD_BYTES, GUARD)) << "wrote past the destination";
            // ... when the destination held a terminated string to begin with.
            if (c.Terminates && room >= std::max(static_cast<size_t>(unit), c.Start.size()))
            {
                bool terminated = false;
                // Steps by whole units, so an odd last byte of the room is not taken for part of a
                // terminator.
                for (size_t at = 0; at + unit <= room && !terminated; at += unit)
                    terminated = bound.Buffer.compare(at, unit, Bytes(unit, '\0')) == 0;
                EXPECT_TRUE(terminated);
            }
        }
}

// Makes pointers into different buffers comparable; -1 cannot be a real offset, as a result never
// lies before its base.
intptr_t Offset(const void* found, const void* base)
{
    return found == nullptr ? -1 : static_cast<const char*>(found) - static_cast<const char*>(base);
}

TEST_F(Defaults, ApiBoundFormsMatchTheirRoutines)
{
    // Nothing chosen yet: the first bound call picks the API code set from the OEM code page.
    PlatformTestSetOemCodePage(936);
    const char text[] = "\xB0\x61"
                        "ab\xB0\xA1"
                        "c"; // 7 units, 5 characters; the first trail byte is 'a'
    const char other[] = "\xB0\x61"
                         "ac";
    // This must be the first bound call, made before any getter, to show that a bound form picks
    // the default by itself.
    EXPECT_EQ(ApiStrLength(text), 7);
    ASSERT_EQ(GetApiCodeSet(), CODESET_GB2312);
    // The plain routines are given the set by name, so they do not depend on the defaults being
    // tested.
    const int cs = CODESET_GB2312;
    // at(d) gives a function that turns a returned pointer into its offset from d.
    auto at = [](char* d) { return [d](void* p) { return Offset(p, d); }; };
    // The operations hold references to the texts above, so the list must not outlive this
    // function. In "find char" the searched code is 0x60 + n, which takes in the letters 'a', 'b'
    // and 'c' and codes that do not occur.
    const std::vector<BOUND_CASE> cases = {
        {"copy",
         {},
         false,
         false,
         [&](char* d, int) { return at(d)(ApiStrCopy(d, text)); },
         [&](char* d, int) { return at(d)(CsStrCopy(cs, d, text)); }},
        {"copy bounded",
         {},
         true,
         true,
         [&](char* d, int n) { return at(d)(ApiStrCopyBounded(d, n, text)); },
         [&](char* d, int n) { return at(d)(CsStrCopyBounded(cs, d, n, text)); }},
        {"copy n",
         {},
         false,
         false,
         [&](char* d, int n) { return at(d)(ApiStrCopyN(d, text, n)); },
         [&](char* d, int n) { return at(d)(CsStrCopyN(cs, d, text, n)); }},
        {"copy n bounded",
         {},
         true,
         false,
         [&](char* d, int n) { return at(d)(ApiStrCopyNBounded(d, n, text, 5)); },
         [&](char* d, int n) { return at(d)(CsStrCopyNBounded(cs, d, n, text, 5)); }},
        {"append", Bytes("xy", 3), false, false, [&](char* d, int) { return at(d)(ApiStrAppend(d, text)); },
         [&](char* d, int) { return at(d)(CsStrAppend(cs, d, text)); }},
        {"append bounded", Bytes("xy", 3), true, true,
         [&](char* d, int n) { return at(d)(ApiStrAppendBounded(d, n, text)); },
         [&](char* d, int n) { return at(d)(CsStrAppendBounded(cs, d, n, text)); }},
        {"upper", Bytes(text, sizeof(text)), false, false,
         [&](char* d, int) { return at(d)(ApiStrUpper(d)); },
         [&](char* d, int) { return at(d)(CsStrUpper(cs, d)); }},
        {"compare",
         {},
         false,
         false,
         [&](char*, int) { return intptr_t{ApiStrCompare(text, other)}; },
         [&](char*, int) { return intptr_t{CsStrCompare(cs, text, other)}; }},
        {"compare narrow",
         {},
         false,
         false,
         [&](char*, int)
         {
             return intptr_t{ApiStrCompareNarrow(other, "\xB0\x61"
                                                        "ac")};
         },
         [&](char*, int)
         {
             return intptr_t{CsStrCompareNarrow(cs, other,
                                                "\xB0\x61"
                                                "ac")};
         }},
        {"compare n",
         {},
         false,
         false,
         [&](char*, int n) { return intptr_t{ApiStrCompareN(text, other, n)}; },
         [&](char*, int n) { return intptr_t{CsStrCompareN(cs, text, other, n)}; }},
        {"find",
         {},
         false,
         false,
         [&](char*, int) { return Offset(ApiStrFind(text, "b\xB0"), text); },
         [&](char*, int) { return Offset(CsStrFind(cs, text, "b\xB0"), text); }},
        {"find char",
         {},
         false,
         false,
         [&](char*, int n) { return Offset(ApiStrFindChar(text, 0x60 + n), text); },
         [&](char*, int n) { return Offset(CsStrFindChar(cs, text, 0x60 + n), text); }},
    };
    ExpectBoundFormsMatch(cases, 1);
    // Known results: characters are whole where the routine works by character.
    EXPECT_EQ(ApiStrFindChar(text, 'a'), text + 2) << "a trail byte is not a character";
    // The pair begins after the first pair and two letters, at offset 4.
    EXPECT_EQ(ApiStrFindChar(text, 0xB0A1), text + 4);
    EXPECT_EQ(ApiStrFind(text, "zz"), nullptr);
    char upper[sizeof(text)];
    std::memcpy(upper, text, sizeof(text));
    EXPECT_STREQ(ApiStrUpper(upper), "\xB0\x61"
                                     "AB\xB0\xA1"
                                     "C");
    // The texts differ in their fourth unit, 'b' against 'c', so three units compare equal and
    // four do not.
    EXPECT_LT(ApiStrCompareN(text, other, 4), 0);
    EXPECT_EQ(ApiStrCompareN(text, other, 3), 0);
    // The bound forms follow a change of the API code set.
    ASSERT_EQ(SetApiCodeSet(CODESET_UTF8), 0);
    const char utf8[] = "x\xC3\xA9y";
    // The byte E9 does not occur in the text. It is found as the character C3 A9, which shows that
    // the new code set is in use and no earlier choice was kept.
    EXPECT_EQ(ApiStrFindChar(utf8, 0xE9), utf8 + 1);
    EXPECT_EQ(ApiStrFindChar(utf8, 'y'), utf8 + 3);
}

TEST_F(Defaults, WideBoundFormsMatchTheirRoutines)
{
    // The emoji is the pair D83D DE00, so counts in units and counts in characters differ from
    // index 1 on.
    const char16_t text[] = u"a\U0001F600bc"; // 5 units, 4 characters
    const char16_t other[] = u"a\U0001F600bd";
    EXPECT_EQ(WideStrLength(text), 5);
    ASSERT_EQ(GetInternalCodeSet(), CODESET_UTF16LE);
    const int cs = CODESET_UTF16LE;
    // The buffers of RunBound are bytes; the wide forms need them as 16-bit units.
    auto w = [](char* d) { return reinterpret_cast<char16_t*>(d); };
    auto at = [](char* d) { return [d](void* p) { return Offset(p, d); }; };
    // "xy" in UTF-16LE with its terminator, six bytes.
    const Bytes xy("x\0y\0\0\0", 6);
    // The size of the array takes in the terminator, which the upper-case run needs to find its
    // end.
    const Bytes textBytes(reinterpret_cast<const char*>(text), sizeof(text));
    // For the bounded forms n is a room in bytes, so the odd values offer half a unit that must
    // not be used. For "copy n" and "compare n" it counts units.
    const std::vector<BOUND_CASE> cases = {
        {"copy",
         {},
         false,
         false,
         [&](char* d, int) { return at(d)(WideStrCopy(w(d), text)); },
         [&](char* d, int) { return at(d)(CsStrCopy(cs, d, text)); }},
        {"copy bounded",
         {},
         true,
         true,
         [&](char* d, int n) { return at(d)(WideStrCopyBounded(w(d), n, text)); },
         [&](char* d, int n) { return at(d)(CsStrCopyBounded(cs, d, n, text)); }},
        {"copy n",
         {},
         false,
         false,
         [&](char* d, int n) { return at(d)(WideStrCopyN(w(d), text, n)); },
         [&](char* d, int n) { return at(d)(CsStrCopyN(cs, d, text, n)); }},
        {"copy n bounded",
         {},
         true,
         false,
         [&](char* d, int n) { return at(d)(WideStrCopyNBounded(w(d), n, text, 4)); },
         [&](char* d, int n) { return at(d)(CsStrCopyNBounded(cs, d, n, text, 4)); }},
        {"append", xy, false, false, [&](char* d, int) { return at(d)(WideStrAppend(w(d), text)); },
         [&](char* d, int) { return at(d)(CsStrAppend(cs, d, text)); }},
        {"append bounded", xy, true, true,
         [&](char* d, int n) { return at(d)(WideStrAppendBounded(w(d), n, text)); },
         [&](char* d, int n) { return at(d)(CsStrAppendBounded(cs, d, n, text)); }},
        {"upper", textBytes, false, false, [&](char* d, int) { return at(d)(WideStrUpper(w(d))); },
         [&](char* d, int) { return at(d)(CsStrUpper(cs, d)); }},
        {"compare",
         {},
         false,
         false,
         [&](char*, int) { return intptr_t{WideStrCompare(text, other)}; },
         [&](char*, int) { return intptr_t{CsStrCompare(cs, text, other)}; }},
        {"compare narrow",
         {},
         false,
         false,
         [&](char*, int) { return intptr_t{WideStrCompareNarrow(u"ab\u00E9", "ab\xE9")}; },
         [&](char*, int) { return intptr_t{CsStrCompareNarrow(cs, u"ab\u00E9", "ab\xE9")}; }},
        {"compare n",
         {},
         false,
         false,
         [&](char*, int n) { return intptr_t{WideStrCompareN(text, other, n)}; },
         [&](char*, int n) { return intptr_t{CsStrCompareN(cs, text, other, n)}; }},
        {"find",
         {},
         false,
         false,
         [&](char*, int) { return Offset(WideStrFind(text, u"\U0001F600b"), text); },
         [&](char*, int) { return Offset(CsStrFind(cs, text, u"\U0001F600b"), text); }},
        {"find char",
         {},
         false,
         false,
         [&](char*, int n) { return Offset(WideStrFindChar(text, 0x60 + n), text); },
         [&](char*, int n) { return Offset(CsStrFindChar(cs, text, 0x60 + n), text); }},
    };
    // A terminator here is two zero bytes at an even offset.
    ExpectBoundFormsMatch(cases, 2);
    // The whole pair is searched by its code point and found at its first unit.
    EXPECT_EQ(WideStrFindChar(text, 0x1F600), text + 1);
    EXPECT_EQ(WideStrFindChar(text, 0xD83D), nullptr) << "half a pair is not a character";
    // Index 3 and not 2, because the pair fills two units.
    EXPECT_EQ(WideStrFindChar(text, 'b'), text + 3);
    EXPECT_EQ(WideStrCompareNarrow(u"ab\u00E9", "ab\xE9"), 0) << "narrow bytes compare as unsigned units";
    EXPECT_LT(WideStrCompareN(text, other, 5), 0);
    EXPECT_EQ(WideStrCompareN(text, other, 4), 0);
    char16_t upper[8];
    // The copy returns its destination, which lets the calls be nested. The pair passes through
    // unchanged.
    EXPECT_EQ(std::u16string(WideStrUpper(WideStrCopy(upper, text))), u"A\U0001F600BC");
    char16_t appended[8] = u"xy";
    EXPECT_EQ(std::u16string(WideStrAppend(appended, u"z")), u"xyz");
}

// ---- 8-bit arguments ---------------------------------------------------------------------------
class ApiStrings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // MemoryStart comes first and MemoryEnd last, so the allocations counted in the tests fall
        // between them.
        MemoryStart();
        g_CodeSets = CODESET_STATE{};
        // The helper converts from the API code set, so it is fixed here and does not depend on
        // the code page of the machine.
        SetApiCodeSet(CODESET_SHIFT_JIS);
    }
    void TearDown() override
    {
        g_CodeSets = CODESET_STATE{};
        MemoryEnd();
    }
};

TEST_F(ApiStrings, NullStaysNull)
{
    API_STRING_TO_WIDE(wide, nullptr);
    // A null argument gives a null result without counting as a failure, so callers have to ask
    // Failed() and cannot judge by the pointer.
    EXPECT_EQ(wide.Get(), nullptr);
    EXPECT_FALSE(wide.Failed());
    EXPECT_FALSE(wide.OnHeap());
}

TEST_F(ApiStrings, StackUpTo496UnitsThenTaggedAllocation)
{
    // The lengths lie on both sides of the limit of 496, with the empty string and a long one at
    // the ends.
    for (int length : {0, 1, 495, 496, 497, 2000})
    {
        std::string text(length, 'x');
        // Two bytes are replaced by one two-byte character, so the byte length stays and the wide
        // text gets one unit shorter. At length 497 the result has 496 units and still goes to the
        // heap: the length of the source decides.
        if (length >= 2)
            text.replace(0, 2, "\x82\xA0");
        int before = GetAllocCount();
        {
            // The inner block ends the helper's life before the allocation count is read again
            // below.
            API_STRING_TO_WIDE(wide, text.c_str());
            ASSERT_FALSE(wide.Failed());
            EXPECT_EQ(wide.OnHeap(), length > 496) << length;
            EXPECT_EQ(GetAllocCount(), before + (length > 496 ? 1 : 0));
            // One unit for the pair and one for each remaining byte.
            std::u16string expected =
                length >= 2 ? u"\u3042" + std::u16string(length - 2, u'x') : std::u16string(length, u'x');
            EXPECT_EQ(std::u16string(wide.Get()), expected);
        }
        EXPECT_EQ(GetAllocCount(), before) << "the allocation goes with the helper";
    }
}

TEST_F(ApiStrings, Utf8ArgumentsWithAstralCharacters)
{
    // Replaces the Shift-JIS choice of SetUp; the helper must follow it.
    SetApiCodeSet(CODESET_UTF8);
    std::string text;
    // 300 characters of four bytes are 1200 bytes, beyond the stack limit, so this runs through
    // the allocated buffer.
    for (int i = 0; i < 300; i++)
        text += "\xF0\x9F\x98\x80";
    API_STRING_TO_WIDE(wide, text.c_str());
    ASSERT_NE(wide.Get(), nullptr);
    std::u16string w(wide.Get());
    // Two units for each character, since they lie beyond the BMP.
    ASSERT_EQ(w.size(), 600u);
    EXPECT_EQ(w.substr(0, 2), u"\U0001F600");
}

// ---- Building the tables ----------------------------------------------------------------------
TEST(BuildTables, ConcurrentFirstUseSeesWholeTables)
{
    // Each test runs in a process of its own, so the threads here race for the first build.
    std::atomic<int> go{0};
    // Workers only count wrong answers; the main thread checks the total after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
    {
        threads.emplace_back(
            [&]
            {
                // Holds the threads back until each one has been created. Otherwise the first
                // could finish building the tables before the others begin.
                while (go.load() == 0)
                {
                }
                // The three conversions read different tables: Shift-JIS forward, Big5 in reverse
                // and Windows-1252 forward. A thread that saw some tables ready and others not
                // would get a wrong answer.
                if (ConvertCharCode(0x82A0, CODESET_SHIFT_JIS, CODESET_UTF16LE) != 0x3042)
                    wrong++;
                if (ConvertCharCode(0x4E2D, CODESET_UTF16LE, CODESET_BIG5) != 0xA4A4)
                    wrong++;
                // The UTF-8 target gives the code point 0x20AC and not its three bytes, as for the
                // other Unicode sets.
                if (ConvertCharCode(0x80, CODESET_WINDOWS_1252, CODESET_UTF8) != 0x20AC)
                    wrong++;
            });
    }
    go = 1;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // A later call finds the tables in place and reports success again.
    EXPECT_EQ(BuildCodeTables(), 0);
    EXPECT_EQ(CodeTablesBuilt(), 1);
}
} // namespace

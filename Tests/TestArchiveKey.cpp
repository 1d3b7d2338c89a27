// The archive keys, the XOR that applies them, name keys and the listing's pattern match.

#include "VuArchive.h"
#include "VuArchiveInternal.h"
#include "VuChar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes Key(const char* text)
{
    Bytes key(ARCHIVE_KEY_BYTES);
    ArchiveMakeKey(text, key.data());
    return key;
}

TEST(ArchiveKey, KeyStringsRepeatOrCut)
{
    // A short string repeats until twelve bytes are filled; a long one gives its first twelve.
    EXPECT_EQ(Key("abc"), Key("abcabcabcabc"));
    EXPECT_EQ(Key("abcdefghijklXYZ"), Key("abcdefghijkl"));
    EXPECT_NE(Key("abcdefghijkl"), Key("abcdefghijkm"));
    // No string and an empty one both give the built-in key, which no one-letter string equals.
    EXPECT_EQ(Key(nullptr), Key(""));
    EXPECT_NE(Key(nullptr), Key("a"));
}

TEST(ArchiveKey, OneRepeatedCharacterDoesNotGiveOneRepeatedByte)
{
    // Every position has its own transform, so the key of "aaaa..." is no run of one byte.
    for (int c = 1; c < 256; c++)
    {
        char text[2] = {static_cast<char>(c), 0};
        Bytes key = Key(text);
        std::sort(key.begin(), key.end());
        EXPECT_GE(std::unique(key.begin(), key.end()) - key.begin(), 6) << c;
    }
}

TEST(ArchiveKey, SecondKeyIsTwelveEqualBytes)
{
    Bytes key(ARCHIVE_KEY_BYTES);
    ArchiveMakeSecondKey(key.data());
    EXPECT_EQ(std::count(key.begin(), key.end(), key[0]), ARCHIVE_KEY_BYTES);
    EXPECT_NE(key, Key(nullptr));
}

TEST(ArchiveKey, ScrambleMatchesTheByteRuleAtAnyStartLengthAndAlignment)
{
    Bytes key = Key("sesame");
    std::mt19937 random(7);
    // Lengths around the wide steps (up to 192 bytes) and their lanes; buffers at odd addresses too.
    for (size_t length :
         {0u, 1u, 11u, 12u, 31u, 47u, 48u, 49u, 95u, 96u, 97u, 191u, 192u, 193u, 385u, 1000u, 4099u})
    {
        for (uint64_t start : {0ull, 1ull, 5ull, 11ull, 12ull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFF0ull})
        {
            for (size_t offset : {0u, 3u})
            {
                Bytes plain(offset + length);
                for (uint8_t& b : plain)
                    b = static_cast<uint8_t>(random());
                Bytes expected = plain;
                for (size_t i = 0; i < length; i++)
                    expected[offset + i] ^= key[(start % ARCHIVE_KEY_BYTES + i) % ARCHIVE_KEY_BYTES];
                Bytes copied(plain.begin(), plain.begin() + offset);
                copied.resize(offset + length);
                ArchiveScrambleCopy(copied.data() + offset, plain.data() + offset, length, key.data(), start);
                EXPECT_EQ(copied, expected) << length << " " << start << " " << offset;
                Bytes inPlace = plain;
                ArchiveScramble(inPlace.data() + offset, length, key.data(), start);
                EXPECT_EQ(inPlace, expected);
                ArchiveScramble(inPlace.data() + offset, length, key.data(), start);
                EXPECT_EQ(inPlace, plain);
            }
        }
    }
}

// ---- Name keys -----------------------------------------------------------------------------------

struct NAME_KEY_CASE
{
    const char* Utf8;
    int CodeSet;
    uint16_t Units;
    const char* UpperUtf8; // UpperName decoded
};

TEST(ArchiveName, KeysUpperCaseOnlyAToZ)
{
    const NAME_KEY_CASE cases[] = {
        {"abc", 932, 1, "ABC"},   // 3 bytes: one unit
        {"abcd", 932, 2, "ABCD"}, // 4 bytes: two units, 4 zero bytes
        {"a.png", 65001, 2, "A.PNG"},
        {"Ünïcödé.txt", 65001, 4, "ÜNïCöDé.TXT"}, // only a-z fold
        {"表示.txt", 932, 3, "表示.TXT"},
        {"ｱｲｳ", 932, 1, "ｱｲｳ"},
        {"mixed", 1200, 3, "MIXED"}, // 10 bytes of UTF-16
        {"x", 1201, 1, "X"},
        {"ab", 32766, 3, "AB"}, // 8 bytes of UTF-32
    };
    for (const NAME_KEY_CASE& c : cases)
    {
        std::vector<uint8_t> name(64, 0), upper(64, 0);
        ASSERT_GT(ConvertString(c.Utf8, CODESET_UTF8, name.data(), 60, c.CodeSet), 0);
        ARC_NAME_KEY key;
        const void* end = nullptr;
        ASSERT_EQ(ArchiveMakeNameKey(name.data(), c.CodeSet, &key, &end), 0) << c.Utf8;
        EXPECT_EQ(key.NameUnits, c.Units) << c.Utf8;
        ASSERT_GT(ConvertString(c.UpperUtf8, CODESET_UTF8, upper.data(), 60, c.CodeSet), 0);
        EXPECT_EQ(std::memcmp(key.UpperName, upper.data(), 4u * key.NameUnits), 0) << c.Utf8;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < key.NameBytes; i++)
            sum += key.UpperName[i];
        EXPECT_EQ(key.NameChecksum, sum & 0xFFFF);
        for (uint32_t i = key.NameBytes; i < 4u * key.NameUnits; i++)
            EXPECT_EQ(key.UpperName[i], 0) << c.Utf8 << " padding";
        EXPECT_EQ(static_cast<const uint8_t*>(end), name.data() + key.NameBytes);
    }
}

TEST(ArchiveName, ShiftJisTrailBytesAreNeitherFoldedNorSeparators)
{
    // 0x83 0x61 is one character whose trail byte is 'a'; 0x95 0x5C ("表") has '\' as trail.
    const uint8_t name[] = {0x83, 0x61, 0x95, 0x5C, 'a', '\\', 'b', 0};
    ARC_NAME_KEY key;
    const void* end;
    ASSERT_EQ(ArchiveMakeNameKey(name, 932, &key, &end), 0);
    ASSERT_EQ(key.NameBytes, 5u);
    const uint8_t expected[] = {0x83, 0x61, 0x95, 0x5C, 'A'};
    EXPECT_EQ(std::memcmp(key.UpperName, expected, 5), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(end), name + 5);
    // The same bytes read as a single-byte set stop at the 0x5C.
    ASSERT_EQ(ArchiveMakeNameKey(name, 1252, &key, &end), 0);
    EXPECT_EQ(key.NameBytes, 3u);
}

TEST(ArchiveName, NamesEndAtEitherSeparatorAndOverlongNamesFail)
{
    ARC_NAME_KEY key;
    const void* end;
    const char* path = "dir/file";
    ASSERT_EQ(ArchiveMakeNameKey(path, 932, &key, &end), 0);
    EXPECT_EQ(key.NameBytes, 3u);
    std::string longName(ARCHIVE_NAME_MAX_BYTES + 1, 'x');
    longName += "\\rest";
    EXPECT_EQ(ArchiveMakeNameKey(longName.c_str(), 932, &key, &end), -1);
    EXPECT_EQ(static_cast<const char*>(end), longName.c_str() + ARCHIVE_NAME_MAX_BYTES + 1);
    std::string longest(ARCHIVE_NAME_MAX_BYTES, 'x');
    ASSERT_EQ(ArchiveMakeNameKey(longest.c_str(), 932, &key, &end), 0);
    EXPECT_EQ(key.NameUnits, ARCHIVE_NAME_MAX_BYTES / 4 + 1);
}

TEST(ArchiveName, StoredCodeSetsOutsideTheListReadAsShiftJis)
{
    for (uint64_t known : {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767, 65001})
        EXPECT_EQ(ArchiveCheckNameCodeSet(known), static_cast<int>(known));
    for (uint64_t other :
         {0ull, 1ull, 437ull, 32765ull, 65000ull, 65002ull, 0x100000000ull + 932, 0xFFFFFFFFFFFFFFFFull})
        EXPECT_EQ(ArchiveCheckNameCodeSet(other), 932) << other;
}

// ---- Pattern match ---------------------------------------------------------------------------

struct PATTERN_CASE
{
    const char* Pattern;
    const char* Name;
    bool Matches;
};

TEST(ArchivePattern, FollowsTheListingRule)
{
    const PATTERN_CASE cases[] = {
        {"*.PNG", "A.PNG", true},
        {"*.PNG", "A.PNGX", true}, // the pattern ends: the rest of the name does not matter
        {"*.PNG", "A.B.PNG", false},
        {"*", "ANYTHING", true},
        {"*", ".", true},
        {"A?C", "ABC", true},
        {"A?C", "AXD", false},
        {"ABC", "ABCDEF", true},
        {"ABD", "ABC", false},
        {"A*", "B", false},
        {"**.TXT", "X.TXT", true},
        {"*Z", "ABC", false},
        {"", "ABC", true},
        {"ABC", "", true},  // an empty name matches
        {"AB*", "A", true}, // the name ended after a step
        {"表*", "表示.TXT", true},
        {"?示*", "表示.TXT", true}, // '?' takes a whole double-byte character
        {"*示.TXT", "表示.TXT", true},
    };
    for (const PATTERN_CASE& c : cases)
    {
        std::vector<uint8_t> pattern(64, 0), name(64, 0);
        ConvertString(c.Pattern, CODESET_UTF8, pattern.data(), 60, 932);
        ConvertString(c.Name, CODESET_UTF8, name.data(), 60, 932);
        EXPECT_EQ(ArchiveMatchPattern(pattern.data(), name.data(), 932), c.Matches)
            << c.Pattern << " " << c.Name;
        std::vector<uint8_t> pattern16(128, 0), name16(128, 0);
        ConvertString(c.Pattern, CODESET_UTF8, pattern16.data(), 120, 1200);
        ConvertString(c.Name, CODESET_UTF8, name16.data(), 120, 1200);
        EXPECT_EQ(ArchiveMatchPattern(pattern16.data(), name16.data(), 1200), c.Matches)
            << c.Pattern << " utf-16";
    }
}
} // namespace

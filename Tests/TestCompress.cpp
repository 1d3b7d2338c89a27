// The LZ block format and the 7-bit text form: literal token examples, the decoders against a
// byte-by-byte reference on random token streams, encoder round trips up to 20 MiB, every kind of
// malformed block and blob, and in-place unpacking.

#include "TestLogFile.h"
#include "VuCompress.h"
#include "VuLog.h"
#include "VuLzEncoder.h"
#include "VuTextPacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// ---- Reference side, written straight from the format's description -----------------------

Bytes Block(uint32_t unpacked, uint8_t escape, const Bytes& tokens)
{
    // The nine header bytes are the unpacked size, the packed size and the escape byte, with both
    // sizes little-endian.
    Bytes block(9);
    // The packed size counts the header as well, so a block without tokens states 9.
    const uint32_t packed = static_cast<uint32_t>(9 + tokens.size());
    for (int i = 0; i < 4; i++)
    {
        block[i] = static_cast<uint8_t>(unpacked >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(packed >> (8 * i));
    }
    block[8] = escape;
    block.insert(block.end(), tokens.begin(), tokens.end());
    return block;
}

// Overwrites bytes 4 to 7 and leaves the rest alone, so a test can make the header disagree with
// the tokens that follow. The block must already hold at least eight bytes.
void SetPacked(Bytes& block, uint32_t packed)
{
    for (int i = 0; i < 4; i++)
        block[4 + i] = static_cast<uint8_t>(packed >> (8 * i));
}

// Same idea for the unpacked size in bytes 0 to 3. The tokens stay as they are, so a decoder then
// sees a promise the stream does not keep.
void SetUnpacked(Bytes& block, uint32_t unpacked)
{
    for (int i = 0; i < 4; i++)
        block[i] = static_cast<uint8_t>(unpacked >> (8 * i));
}

// Token counts filled by ReferenceDecode and ScanTokens. Both only add to the fields and neither
// resets them, so a caller that wants the counts of one block passes a fresh object.
struct TOKEN_STATS
{
    size_t Literals = 0;
    size_t EscapedLiterals = 0;
    size_t Matches = 0;
    // Indexed by field size minus one: [2] counts matches with three-byte distances. [3] stands
    // for the size the format does not have; it is counted just before the block is refused, so it
    // stays 0 when the scan succeeds.
    size_t ByFieldBytes[4] = {0, 0, 0, 0};
    // Matches whose code has bit 2 set and which therefore carry an extra length byte.
    size_t Extended = 0;
};

// Byte-by-byte decoder of a well-formed block; false on anything it cannot follow.
bool ReferenceDecode(const Bytes& block, Bytes& out, TOKEN_STATS* stats = nullptr)
{
    // Without nine bytes there is no complete header to read.
    if (block.size() < 9)
        return false;
    // The top byte is widened to uint32_t before the shift, because a byte promotes to int and a
    // value of 0x80 or more shifted by 24 would not fit a signed int.
    const uint32_t unpacked = block[0] | block[1] << 8 | block[2] << 16 | uint32_t(block[3]) << 24;
    const uint32_t packed = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
    const uint8_t escape = block[8];
    // The packed size may be smaller than the vector: bytes after it are not looked at. It may not
    // be larger, since the loop below indexes the block up to it.
    if (packed < 9 || packed > block.size())
        return false;
    TOKEN_STATS local;
    TOKEN_STATS& s = stats ? *stats : local;
    // Starting empty matters for more than tidiness: the distance check below compares with
    // out.size(), so old contents would count as earlier output.
    out.clear();
    size_t at = 9;
    while (at < packed)
    {
        const uint8_t b = block[at++];
        if (b != escape)
        {
            out.push_back(b);
            s.Literals++;
            continue;
        }
        // An escape needs at least one more byte to say what it means.
        if (at >= packed)
            return false;
        unsigned c = block[at++];
        if (c == escape)
        {
            out.push_back(escape);
            s.EscapedLiterals++;
            continue;
        }
        // The code equal to the escape is taken by the escaped literal, so codes from the escape
        // upwards are stored one higher. With escape 0x10 a stored 0x11 means code 0x10: length 2
        // + 4 = 6 and a one-byte distance.
        if (c > escape)
            c--;
        // The code holds the low five bits of the length in its top bits, the extension flag in
        // bit 2 and the distance field size minus one in bits 0 and 1.
        size_t length = c >> 3;
        if (c & 4)
        {
            if (at >= packed)
                return false;
            // The extension byte supplies the bits above the low five, so 8 in the code and 9 here
            // give 8 + 9 * 32 = 296, and a length of 300 after the next step.
            length |= size_t(block[at++]) << 5;
            s.Extended++;
        }
        // No match is shorter than four bytes, so lengths are stored less four.
        length += 4;
        const unsigned field = (c & 3) + 1;
        s.ByFieldBytes[field - 1]++;
        // Checked before the field is read. Size four is refused even if the bytes for it are
        // there.
        if (field == 4 || at + field > packed)
            return false;
        size_t distance = 0;
        for (unsigned i = 0; i < field; i++)
            distance |= size_t(block[at++]) << (8 * i);
        // Distances are stored less one: a zero field means the byte just written, and a one-byte
        // field reaches back 256 bytes.
        distance++;
        // A match may start at the first output byte but not before it.
        if (distance > out.size())
            return false;
        // One byte at a time, with the source position taken from the growing output. A match
        // longer than its distance so reads bytes it has just written: "abc" with distance 3 and
        // length 7 gives "abcabcabca".
        for (size_t i = 0; i < length; i++)
            out.push_back(out[out.size() - distance]);
        s.Matches++;
    }
    // The stream must produce exactly the stated size; too little and too much are both failures.
    return out.size() == unpacked;
}

// Counts the tokens of a block without decoding it; false on a token the format does not have.
bool ScanTokens(const Bytes& block, TOKEN_STATS& stats)
{
    if (block.size() < 9)
        return false;
    const uint8_t escape = block[8];
    size_t at = 9;
    // Runs to the end of the vector and not to the packed size in the header, so it suits a vector
    // that holds one block and nothing behind it. Distances are stepped over, not compared with
    // the output so far; ReferenceDecode does that.
    while (at < block.size())
    {
        if (block[at++] != escape)
        {
            stats.Literals++;
            continue;
        }
        if (at >= block.size())
            return false;
        unsigned c = block[at++];
        if (c == escape)
        {
            stats.EscapedLiterals++;
            continue;
        }
        if (c > escape)
            c--;
        const unsigned field = (c & 3) + 1;
        stats.ByFieldBytes[field - 1]++;
        stats.Extended += (c & 4) ? 1 : 0;
        stats.Matches++;
        // Steps over the extension byte, if there is one, and the distance field. The bound is
        // tested after the step, so a match cut short at the end of the block is refused.
        at += ((c & 4) ? 1 : 0) + field;
        if (field == 4 || at > block.size())
            return false;
    }
    return true;
}

// A match token with the given field size (which need not be the smallest that fits).
void PutMatch(Bytes& tokens, uint8_t escape, size_t length, size_t distance, unsigned fieldBytes)
{
    // The length must be 4 to 8195: below that the subtraction wraps around, above it the part
    // over five bits does not fit the single extension byte. The distance must be at least 1 and
    // fit the field.
    const size_t extra = length - 4;
    // Length 300 with a two-byte field: extra is 296, its low five bits are 8, so the code is 8 <<
    // 3 | 1 = 65, and the flag below makes it 69.
    unsigned code = unsigned((extra & 31) << 3) | (fieldBytes - 1);
    if (extra > 31)
        code |= 4;
    tokens.push_back(escape);
    // A code equal to the escape would be read as an escaped literal, so codes from the escape
    // upwards move up by one. The result still fits a byte: with fields of up to three bytes the
    // highest code is 254.
    tokens.push_back(uint8_t(code >= escape ? code + 1 : code));
    if (extra > 31)
        tokens.push_back(uint8_t(extra >> 5));
    // Low byte first: distance 300 in two bytes is stored as 299, that is 0x2B, 0x01.
    for (unsigned i = 0; i < fieldBytes; i++)
        tokens.push_back(uint8_t((distance - 1) >> (8 * i)));
}

// A random well-formed token stream: literals, escaped literals and matches of every length
// class, distance and field size, overlapping ones included.
Bytes RandomBlock(std::mt19937& random, size_t targetBytes)
{
    const uint8_t escape = uint8_t(random());
    Bytes tokens;
    size_t produced = 0;
    // The last token may be a match that runs past the target, so the header is given the count
    // really produced. A target of at least 1 guarantees at least one token, which the corruption
    // test relies on.
    while (produced < targetBytes)
    {
        // About four tokens in ten are literals, one is an escaped literal and five are matches.
        // The first is forced to be a literal because a match needs earlier output to copy.
        const unsigned kind = random() % 10;
        if (kind < 4 || produced == 0)
        {
            uint8_t b = uint8_t(random());
            // A plain literal must differ from the escape or it would start a token; flipping its
            // lowest bit is enough.
            if (b == escape)
                b ^= 1;
            tokens.push_back(b);
            produced++;
        }
        else if (kind == 4)
        {
            tokens.push_back(escape);
            tokens.push_back(escape);
            produced++;
        }
        else
        {
            // Five classes in eight give lengths 4 to 35, which need no extension byte, two give 4
            // to 303, and one goes up to 8195, the longest a token can hold.
            const unsigned lengthClass = random() % 8;
            size_t length = lengthClass < 5   ? 4 + random() % 32
                            : lengthClass < 7 ? 4 + random() % 300
                                              : 4 + random() % 8192;
            const unsigned distanceClass = random() % 4;
            // A match cannot reach before the start of the output, nor further than the 2^24 bytes
            // a three-byte field covers.
            const size_t limit = std::min<size_t>(produced, size_t(1) << 24);
            // One match in four stays within 16 bytes, so that overlapping copies with short
            // periods come up often.
            size_t distance =
                distanceClass == 0 ? 1 + random() % std::min<size_t>(limit, 16) : 1 + random() % limit;
            // The smallest field that fits. The limits are inclusive because the stored value is
            // one less: distance 0x100 is stored as 0xFF.
            unsigned field = distance <= 0x100 ? 1 : distance <= 0x10000 ? 2 : 3;
            if (field < 3 && random() % 4 == 0)
                field++; // a wider field than needed is still valid
            PutMatch(tokens, escape, length, distance, field);
            produced += length;
        }
    }
    return Block(uint32_t(produced), escape, tokens);
}

// Decodes in two calls: a null output asks for the stored size, then a buffer of exactly that size
// is filled. The decoder is told neither the input nor the output size, so this is for well-formed
// blocks only.
Bytes Decode(const Bytes& block)
{
    const int size = DecodeCompressed(block.data(), nullptr);
    Bytes out(size_t(std::max(size, 0)));
    // For an empty result out.data() may be null, which makes this a second size query; the
    // expected answer is the same.
    EXPECT_EQ(DecodeCompressed(block.data(), out.data()), size);
    return out;
}

// -1 or the size. The input and the output are heap blocks of exactly the sizes given, so that
// AddressSanitizer sees any access past them.
int DecodeBounded(const Bytes& block, size_t blockBytes, size_t room, Bytes* result = nullptr)
{
    // Takes a prefix of the block when blockBytes is shorter, without changing the header, so the
    // header then claims more than the decoder is given.
    const Bytes input(block.begin(), block.begin() + std::min(blockBytes, block.size()));
    Bytes out(room);
    // Room 0 passes a null output, which is a query for the stored size: such a call checks the
    // header but not the tokens.
    const int size = DecodeCompressedBounded(input.data(), input.size(), room ? out.data() : nullptr, room);
    // The caller's vector is left alone on failure. The copy is limited to the room because a size
    // query can return more than the buffer holds.
    if (result != nullptr && size >= 0)
        result->assign(out.begin(), out.begin() + std::min<size_t>(size_t(size), room));
    return size;
}

Bytes Encode(const Bytes& data, int level = LZ_LEVEL_DEFAULT)
{
    // The helpers that return a value use EXPECT, as ASSERT needs a function returning void. A
    // failure is recorded and the test goes on with whatever block there is.
    Bytes block;
    EXPECT_EQ(LzCompressToVector(data.data(), data.size(), block, level), 0);
    return block;
}

Bytes ReadFile(const char* path)
{
    // A file that cannot be opened gives an empty vector and no error; the caller decides whether
    // that matters.
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

Bytes RandomBytes(std::mt19937& random, size_t size)
{
    // Callers seed the generator with constants, so a failing case comes back with the same bytes
    // on the next run.
    Bytes bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Word salad from a real text's words: text-like statistics at any size.
Bytes TextLike(std::mt19937& random, size_t size)
{
    static const char* const words[] = {
        "the",    "of",      "program",  "License", "you",        "to",     "any",    "or",
        "and",    "work",    "that",     "is",      "in",         "under",  "this",   "with",
        "copy",   "covered", "source",   "code",    "conditions", "terms",  "GNU",    "General",
        "Public", "version", "software", "free",    "distribute", "modify", "rights", "Corresponding"};
    Bytes text;
    // The loop can pass the size by at most 13 bytes, for the longest word of 13 letters and its
    // separator, so the text is never reallocated while it grows.
    text.reserve(size + 16);
    while (text.size() < size)
    {
        const char* word = words[random() % std::size(words)];
        text.insert(text.end(), word, word + std::strlen(word));
        text.push_back(random() % 12 == 0 ? '\n' : ' ');
    }
    text.resize(size);
    return text;
}

// Shared by the tests here. The log switch is global to the process, so TearDown turns logging on
// again for whatever test runs next.
class Compress : public ::testing::Test
{
protected:
    // Malformed input is logged; keep the log out of the test's folder.
    void SetUp() override { SetLogDisabled(1); }
    void TearDown() override { SetLogDisabled(0); }
};
} // namespace

// ---- The literal examples --------------------------------------------------------------------

TEST_F(Compress, LiteralTokenExamples)
{
    struct CASE
    {
        const char* Name;
        uint8_t Escape;
        Bytes Tokens;
        Bytes Expected;
    };
    // One literal followed by a longest match: 1 + 8195 bytes.
    Bytes longRun(8196, 0x41);
    const CASE cases[] = {
        {"empty stream", 0x10, {}, {}},
        {"escape escape is one escape", 0x10, {0x10, 0x10}, {0x10}},
        {"match of 5 at distance 1", 0x10, {0x41, 0x10, 0x08, 0x00}, Bytes(6, 0x41)},
        // 0x09 > escape 0x05: read as 0x08, length 5, 1-byte field.
        {"code above the escape is reduced", 0x05, {0x41, 0x05, 0x09, 0x00}, Bytes(6, 0x41)},
        // 0x01 < escape 0x10: length 4, 2-byte field.
        {"code below the escape is taken as is", 0x10, {0x41, 0x10, 0x01, 0x00, 0x00}, Bytes(5, 0x41)},
        // 31 << 3 | 4 = 252, above the escape: written 253; extension 0xFF: length 8195.
        {"longest match", 0x10, {0x41, 0x10, 253, 0xFF, 0x00}, longRun},
        {"two-byte distance",
         0x10,
         {'a', 'b', 'c', 'd', 0x10, 0x01, 0x03, 0x00},
         {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'}},
        {"three-byte distance",
         0xFF,
         {'w', 'x', 'y', 'z', 0xFF, 0x02, 0x03, 0x00, 0x00},
         {'w', 'x', 'y', 'z', 'w', 'x', 'y', 'z'}},
        // 0x19 > escape 0: read as 0x18, length 7, distance 3.
        {"overlapping period 3",
         0x00,
         {'a', 'b', 'c', 0x00, 0x19, 0x02},
         {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a'}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The header takes its size from the expected output, so a token that decodes to the wrong
        // length fails on the size as well as on the contents.
        const Bytes block = Block(uint32_t(c.Expected.size()), c.Escape, c.Tokens);
        EXPECT_EQ(Decode(block), c.Expected);
        Bytes bounded;
        EXPECT_EQ(DecodeBounded(block, block.size(), c.Expected.size(), &bounded), int(c.Expected.size()));
        EXPECT_EQ(bounded, c.Expected);
    }
}

TEST_F(Compress, NullOutputReturnsTheStoredSize)
{
    // The trusting decoder only reads the header; the checking one also checks the header.
    const Bytes block = Block(12345, 0x10, {});
    // The block has no tokens at all, so 12345 can only come from the header.
    EXPECT_EQ(DecodeCompressed(block.data(), nullptr), 12345);
    // A null output with room 0 is a size query here, not an output that is too small.
    EXPECT_EQ(DecodeCompressedBounded(block.data(), block.size(), nullptr, 0), 12345);
    EXPECT_EQ(GetCompressedUnpackedSize(block.data(), block.size()), 12345);
    COMPRESS_HEADER header;
    ASSERT_EQ(ReadCompressHeader(block.data(), block.size(), &header), 0);
    EXPECT_EQ(header.UnpackedSize, 12345u);
    EXPECT_EQ(header.PackedSize, 9u);
    EXPECT_EQ(header.EscapeByte, 0x10);
    // An empty stream with a stored size decodes to nothing: the checking decoder says so.
    EXPECT_EQ(DecodeBounded(block, block.size(), 12345), -1);
}

// ---- The decoders against the reference --------------------------------------------------------

TEST_F(Compress, RandomTokenStreamsMatchTheReference)
{
    std::mt19937 random(7);
    for (int round = 0; round < 300; round++)
    {
        // The first 200 rounds are short, so many copies lie close to the start or end of the
        // output, where a wide copy has the least space. The later ones can grow past 65536 bytes,
        // where distances begin to need three bytes.
        const size_t target = round < 200 ? 1 + random() % 200 : 1 + random() % 100000;
        const Bytes block = RandomBlock(random, target);
        Bytes expected;
        // Checks the generator first: if the reference cannot follow a block, the round says
        // nothing about the decoders.
        ASSERT_TRUE(ReferenceDecode(block, expected));
        ASSERT_EQ(Decode(block), expected) << "round " << round;
        Bytes bounded;
        ASSERT_EQ(DecodeBounded(block, block.size(), expected.size(), &bounded), int(expected.size()));
        ASSERT_EQ(bounded, expected) << "round " << round;
    }
}

TEST_F(Compress, WritesNothingPastTheUnpackedSize)
{
    // The wide copies may overshoot inside the output but never past its end, even when the
    // caller's buffer is larger.
    std::mt19937 random(11);
    for (int round = 0; round < 100; round++)
    {
        const Bytes block = RandomBlock(random, 1 + random() % 3000);
        const int size = DecodeCompressed(block.data(), nullptr);
        // The 64 extra bytes are a guard area; a decoder that writes there changes the 0xA5
        // pattern. The bounded decoder is told about the larger room and must still stop at the
        // unpacked size.
        Bytes room(size_t(size) + 64, 0xA5);
        ASSERT_EQ(DecodeCompressedBounded(block.data(), block.size(), room.data(), room.size()), size);
        for (size_t i = size_t(size); i < room.size(); i++)
            ASSERT_EQ(room[i], 0xA5) << "round " << round << " byte " << i;
        // Restores the pattern so that the second decoder is judged on its own writes.
        std::fill(room.begin(), room.end(), 0xA5);
        ASSERT_EQ(DecodeCompressed(block.data(), room.data()), size);
        for (size_t i = size_t(size); i < room.size(); i++)
            ASSERT_EQ(room[i], 0xA5) << "round " << round << " byte " << i;
    }
}

// ---- Encoder round trips ----------------------------------------------------------------------

// Sizes of the large round trips. The sanitizer builds are unoptimised and many times slower;
// their job is to watch memory, which the smaller inputs (still past 64 KiB, so with three-byte
// distances) do as well.
#if defined(VU_SANITIZED)
constexpr size_t LARGE_INPUT = 4u << 20;
constexpr size_t SAMPLE_INPUT = 512u << 10;
#else
constexpr size_t LARGE_INPUT = 20u << 20;
// In this build the 2 MiB samples are above the reference limit below and are checked by the two
// decoders only, while the random sample, half that size, is exactly at the limit and still gets
// the reference. The large inputs exceed the limit in both builds.
constexpr size_t SAMPLE_INPUT = 2u << 20;
#endif
// Up to this size the round trip is also checked against the byte-by-byte reference.
constexpr size_t REFERENCE_LIMIT = 1u << 20;

// Encodes, checks the tokens (field size 4 never appears), decodes with both decoders (and the
// reference where affordable) and returns the block.
Bytes ExpectRoundTrip(const Bytes& data, int level, TOKEN_STATS* stats = nullptr)
{
    // A failed check is recorded and the block is still returned, so the caller can go on to test
    // its size.
    const Bytes block = Encode(data, level);
    EXPECT_GE(block.size(), 9u);
    EXPECT_LE(block.size(), LzCompressBound(data.size()));
    TOKEN_STATS local;
    EXPECT_TRUE(ScanTokens(block, stats ? *stats : local));
    if (data.size() <= REFERENCE_LIMIT)
    {
        Bytes reference;
        EXPECT_TRUE(ReferenceDecode(block, reference));
        // Compared inside EXPECT_TRUE, so a mismatch does not print the vectors.
        EXPECT_TRUE(reference == data);
    }
    EXPECT_TRUE(Decode(block) == data);
    // Exactly the size of the data, so the bounded decoder has no spare byte to write to.
    Bytes bounded(data.size());
    EXPECT_EQ(DecodeCompressedBounded(block.data(), block.size(), bounded.data(), bounded.size()),
              int(data.size()));
    EXPECT_TRUE(bounded == data);
    return block;
}

TEST_F(Compress, RoundTripsSmallAndEdgeInputs)
{
    std::mt19937 random(3);
    std::vector<Bytes> inputs = {{},
                                 {0},
                                 {1, 2},
                                 {7, 7, 7},
                                 {9, 9, 9, 9},
                                 {9, 9, 9, 9, 9},
                                 Bytes(35, 0),
                                 Bytes(36, 0),
                                 Bytes(8195, 'q'),
                                 Bytes(8196, 'q'),
                                 Bytes(8195 * 3 + 1, 'q')};
    Bytes allValues(256 * 40);
    for (size_t i = 0; i < allValues.size(); i++)
        allValues[i] = uint8_t(i * 7 + i / 256);
    inputs.push_back(allValues);
    for (size_t size = 1; size < 64; size++)
        inputs.push_back(RandomBytes(random, size));
    // Around the stretches the best level parses at a time (4096 positions) and the longest match.
    for (size_t size : {4095u, 4096u, 4097u, 8192u + 8195u + 3u})
        inputs.push_back(TextLike(random, size));
    Bytes runAcrossStretch = TextLike(random, 4090);
    runAcrossStretch.resize(4090 + 9000, 'z');
    inputs.push_back(runAcrossStretch);
    for (const Bytes& input : inputs)
        for (int level : {0, LZ_LEVEL_FAST, LZ_LEVEL_DEFAULT, LZ_LEVEL_BEST})
        {
            SCOPED_TRACE(testing::Message() << "size " << input.size() << " level " << level);
            ExpectRoundTrip(input, level);
        }
}

TEST_F(Compress, RoundTripsTextBinariesAndRandomData)
{
    std::mt19937 random(5);
    struct CASE
    {
        const char* Name;
        Bytes Data;
        double MaxRatio; // packed / unpacked the default level must reach
    };
    // The fast level gives up a little of the ratio for its speed.
    constexpr double FAST_RATIO_ALLOWANCE = 0.05;
    std::vector<CASE> cases;
    cases.push_back({"text-like", TextLike(random, SAMPLE_INPUT), 0.45});
    cases.push_back({"random", RandomBytes(random, SAMPLE_INPUT / 2), 1.01});
    Bytes self = ReadFile("/proc/self/exe");
    self.resize(std::min(self.size(), SAMPLE_INPUT));
    cases.push_back({"this program", self, 0.75});
    Bytes license = ReadFile("/usr/share/common-licenses/GPL-3");
    if (!license.empty())
        cases.push_back({"GPL-3", license, 0.6});
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.Data.empty());
        size_t defaultSize = 0;
        for (int level : {LZ_LEVEL_FAST, LZ_LEVEL_DEFAULT, LZ_LEVEL_BEST})
        {
            SCOPED_TRACE(level);
            const Bytes block = ExpectRoundTrip(c.Data, level);
            const double allowance = level == LZ_LEVEL_FAST ? FAST_RATIO_ALLOWANCE : 0.0;
            EXPECT_LT(double(block.size()) / double(c.Data.size()), c.MaxRatio + allowance);
            if (level == LZ_LEVEL_DEFAULT)
                defaultSize = block.size();
            if (level == LZ_LEVEL_BEST)
            {
                EXPECT_LE(block.size(), defaultSize); // the best level parses at least as tightly
            }
        }
    }
}

TEST_F(Compress, RoundTripsLargeInputWithFarMatches)
{
    // Noise, the same noise again with a byte changed every 4 KiB (matches that far back need
    // three-byte distances), then one value to the end.
    std::mt19937 random(9);
    // With 20 MiB this is 8 MiB: more than a two-byte distance reaches (64 KiB) and less than the
    // 16 MiB of a three-byte one.
    const size_t noise = LARGE_INPUT * 2 / 5;
    Bytes data = RandomBytes(random, noise);
    // Grown before the copy, so the destination exists and the iterators stay valid.
    data.resize(2 * noise);
    std::copy(data.begin(), data.begin() + noise, data.begin() + noise);
    // With 8 MiB of noise this changes 2048 bytes and leaves runs of 4095 equal ones between them,
    // each short enough for a single match.
    for (size_t i = noise; i < 2 * noise; i += 4096)
        data[i] ^= 0x5A;
    data.resize(LARGE_INPUT, 0x33);
    TOKEN_STATS stats;
    const Bytes block = ExpectRoundTrip(data, LZ_LEVEL_DEFAULT, &stats);
    // Each unchanged run can only be copied from one noise length back. Asking for half as many
    // far matches as there are runs, 1024 of 2048, leaves the encoder some freedom.
    EXPECT_GT(stats.ByFieldBytes[2], noise / 4096 / 2);
    // The first copy of the noise stays about its own size; the second copy and the constant tail
    // together may add no more than two percent.
    EXPECT_LT(block.size(), noise + noise / 50);
}

TEST_F(Compress, RoundTripsLargeInputOfOneValue)
{
    // Longest matches at distance 1 take four bytes each: escape, code, extension and one distance
    // byte. The bound of five leaves a byte to spare, and the 64 covers the header, the first
    // literal and a shorter last match. For 20 MiB that is 2559 * 5 + 64 = 12859 bytes.
    const Bytes data(LARGE_INPUT, 0);
    const Bytes block = ExpectRoundTrip(data, LZ_LEVEL_DEFAULT);
    // Every match is the longest one: 5 bytes per 8195.
    EXPECT_LT(block.size(), data.size() / 8195 * 5 + 64);
}

TEST_F(Compress, EscapeIsTheLeastFrequentByte)
{
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i % 250); // 250..255 never occur
    // The other values occur 20 times each, so any of the six unused ones is a right answer, hence
    // a lower bound and not one value.
    const Bytes block = Encode(data);
    EXPECT_GE(block[8], 250);
}

TEST_F(Compress, EncoderRefusesTooSmallOutput)
{
    std::mt19937 random(1);
    // Random bytes do not compress to half their size, so 500 bytes of output cannot hold the
    // block.
    const Bytes data = RandomBytes(random, 1000);
    Bytes out(500);
    EXPECT_EQ(LzCompress(data.data(), data.size(), out.data(), out.size()), -1);
    // Eight bytes do not even hold the header.
    EXPECT_EQ(LzCompress(data.data(), data.size(), out.data(), 8), -1);
}

// ---- Malformed blocks ---------------------------------------------------------------------------

TEST_F(Compress, TruncatedBlocksAreRejectedAtEveryLength)
{
    // A small block with literals, an escaped literal, short, long, near and far matches.
    Bytes data;
    // 37 is odd, so the first 256 bytes are all different and each byte value occurs; whichever
    // escape the encoder picks is present in the data.
    for (int i = 0; i < 300; i++)
        data.push_back(uint8_t(i * 37));
    data.insert(data.end(), data.begin(), data.begin() + 100);
    data.insert(data.end(), 50, 'z');
    std::vector<uint8_t> copy(data.begin(), data.begin() + 60);
    data.insert(data.end(), copy.begin(), copy.end());
    const Bytes block = Encode(data);
    Bytes decoded;
    // The whole block must decode first, otherwise the rejections below would prove nothing about
    // the cuts.
    ASSERT_EQ(DecodeBounded(block, block.size(), data.size(), &decoded), int(data.size()));
    ASSERT_EQ(decoded, data);
    for (size_t length = 0; length < block.size(); length++)
    {
        SCOPED_TRACE(length);
        // The caller holds fewer bytes than the header claims.
        EXPECT_EQ(DecodeBounded(block, length, data.size()), -1);
        // The header itself claims the shorter block: a token cut short or output missing.
        if (length >= 9)
        {
            Bytes shorter(block.begin(), block.begin() + length);
            // Now the header agrees with the input. A cut between two tokens leaves a stream that
            // is well formed as far as it goes, and only the missing output gives it away.
            SetPacked(shorter, uint32_t(length));
            EXPECT_EQ(DecodeBounded(shorter, shorter.size(), data.size()), -1);
        }
    }
}

TEST_F(Compress, MalformedBlocksAreRejected)
{
    // The match codes used below are all smaller than this escape, so they are written without the
    // shift by one.
    const uint8_t e = 0x10;
    struct CASE
    {
        const char* Name;
        Bytes Block;
        // Output bytes offered to the decoder. The cases that run past the unpacked size offer 64,
        // so what must stop them is the size in the header and not a lack of room.
        size_t Room;
    };
    Bytes packedBelowNine = Block(1, e, {'a'});
    SetPacked(packedBelowNine, 8);
    // The block has ten bytes; the header claims one more.
    Bytes packedAboveInput = Block(1, e, {'a'});
    SetPacked(packedAboveInput, 11);
    Bytes hugeUnpacked = Block(1, e, {'a'});
    // This size would not fit the int the decoders return.
    SetUnpacked(hugeUnpacked, 0xFFFFFFFFu);
    Bytes fieldBytesFour = Block(8, e, {'a', 'b', 'c', 'd', e, 0x03, 0x03});
    Bytes matchBeforeStart = Block(4, e, {e, 0x00, 0x00});
    // Two bytes exist and the field 0x02 means distance 3.
    Bytes matchOneTooFar = Block(6, e, {'a', 'b', e, 0x00, 0x02});
    // One literal and a match of 5 make 6 bytes where the header allows 5.
    Bytes matchPastEnd = Block(5, e, {'a', e, 0x08, 0x00});
    Bytes literalPastEnd = Block(2, e, {'a', 'b', 'c'});
    Bytes escapedPastEnd = Block(1, e, {'a', e, e});
    Bytes shortOutput = Block(3, e, {'a', 'b'});
    const CASE cases[] = {
        {"header cut", Bytes{1, 0, 0, 0, 9, 0, 0, 0}, 16},
        {"packed size below 9", packedBelowNine, 1},
        {"packed size above the input", packedAboveInput, 1},
        {"unpacked size above the limit", hugeUnpacked, 16},
        {"output room below the unpacked size", Block(2, e, {'a', 'b'}), 1},
        {"escape at the end", Block(1, e, {'a', e}), 1},
        {"extension byte missing", Block(40, e, {'a', e, 0x04}), 40},
        {"distance field cut", Block(10, e, {'a', e, 0x01, 0x00}), 10},
        {"distance-size bits 3", fieldBytesFour, 8},
        {"match before the start", matchBeforeStart, 4},
        {"match one byte too far back", matchOneTooFar, 6},
        {"match past the unpacked size", matchPastEnd, 64},
        {"literal past the unpacked size", literalPastEnd, 64},
        {"escaped literal past the unpacked size", escapedPastEnd, 64},
        {"output shorter than the unpacked size", shortOutput, 3},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DecodeBounded(c.Block, c.Block.size(), c.Room), -1);
    }
    // A match reaching exactly to the start is fine.
    Bytes reachesStart = Block(6, e, {'a', 'b', e, 0x00, 0x01});
    // The counterpart to the match that was one byte too far: field 0x01 is distance 2, the first
    // output byte, and "ab" becomes "ababab".
    EXPECT_EQ(DecodeBounded(reachesStart, reachesStart.size(), 6), 6);
    // The size query checks the header too and does not hand out the size of a block that claims
    // more bytes than it was given.
    EXPECT_EQ(GetCompressedUnpackedSize(packedAboveInput.data(), packedAboveInput.size()), -1);
    EXPECT_EQ(ReadCompressHeader(nullptr, 100, nullptr), -1);
}

TEST_F(Compress, CorruptedBlocksNeverOverrun)
{
    // Random byte changes in valid blocks: the answer is -1 or a size, and the buffers of exactly
    // the stated sizes are never left (AddressSanitizer watches).
    std::mt19937 random(13);
    for (int round = 0; round < 3000; round++)
    {
        Bytes block = RandomBlock(random, 1 + random() % 400);
        // Two header bytes are enough for the size here: the last match starts below 400 bytes and
        // adds at most 8195, so the output stays under 8600.
        const size_t room = block[0] | block[1] << 8;
        const int changes = 1 + int(random() % 4);
        // Only bytes after the header change, so the stated sizes stay true to the buffers and the
        // damage lies in the tokens.
        for (int i = 0; i < changes; i++)
            block[9 + random() % (block.size() - 9)] = uint8_t(random());
        Bytes decoded;
        const int size = DecodeBounded(block, block.size(), room, &decoded);
        Bytes expected;
        // A changed block can still be valid, for example when one literal became another. The
        // reference decides which answer is due, and the decoder must agree both ways.
        if (ReferenceDecode(block, expected))
        {
            ASSERT_EQ(size, int(expected.size()));
            ASSERT_EQ(decoded, expected);
        }
        else
            ASSERT_EQ(size, -1);
    }
}

TEST_F(Compress, MalformedBlockIsLogged)
{
    const std::string path = UseFreshLog("compress");
    // SetUp has switched logging off, and this test needs the message to be written.
    SetLogDisabled(0);
    // A match with no output before it, which has nothing to copy from.
    const Bytes block = Block(4, 0x10, {0x10, 0x00, 0x00});
    Bytes out(4);
    EXPECT_EQ(DecodeCompressedBounded(block.data(), block.size(), out.data(), out.size()), -1);
    // The Japanese text says that the compressed data is broken. The function name belongs to the
    // expected message, so renaming the function affects this test.
    EXPECT_NE(ReadLogUtf8(path).find("圧縮データが壊れています in DecodeCompressedBounded"),
              std::string::npos);
}

// ---- Text form ------------------------------------------------------------------------------------

namespace
{
// MSB-first bit reader over the characters' 7-bit values: the format's description, read
// literally.
bool ReferenceUnpack(const std::string& text, Bytes& out)
{
    // One entry per bit, which keeps the position arithmetic below the same as in the format.
    std::vector<int> bits;
    for (char ch : text)
    {
        // The cast matters: where char is signed, characters from 0x80 up would give a negative
        // index.
        const uint8_t value = VU_TEXT_BLOB_TABLES.Value[uint8_t(ch)];
        if (value == TEXT_BLOB_NO_VALUE)
            return false;
        for (int b = 6; b >= 0; b--)
            bits.push_back((value >> b) & 1);
    }
    // Reads eight bits from any position, highest first. It does not check the end, so its callers
    // must.
    auto byteAt = [&](size_t bitOffset)
    {
        int byte = 0;
        for (int b = 0; b < 8; b++)
            byte = byte << 1 | bits[bitOffset + b];
        return uint8_t(byte);
    };
    // The count takes five characters, 35 bits. Its four bytes use the first 32, low byte first,
    // and the last three bits are not looked at.
    if (bits.size() < 35)
        return false;
    uint32_t length = 0;
    for (int k = 0; k < 4; k++)
        length |= uint32_t(byteAt(8 * k)) << (8 * k);
    out.clear();
    for (uint32_t i = 0; i < length; i++)
    {
        const size_t group = i / 7, k = i % 7;
        // Seven bytes are 56 bits, exactly eight characters, so each group starts on a character
        // boundary: byte 7 begins at bit 35 + 56 = 91, the start of character 13.
        const size_t bit = 35 + group * 56 + k * 8;
        if (bit + 8 > bits.size())
            return false;
        out.push_back(byteAt(bit));
    }
    return true;
}

std::string Pack(const Bytes& data)
{
    std::string text;
    EXPECT_EQ(PackTextBlob(data.data(), data.size(), text), 0);
    return text;
}
} // namespace

TEST_F(Compress, TextTableHas128DistinctCharacters)
{
    int used = 0;
    for (int c = 0; c < 256; c++)
    {
        const uint8_t value = VU_TEXT_BLOB_TABLES.Value[c];
        if (value == TEXT_BLOB_NO_VALUE)
            continue;
        used++;
        ASSERT_LT(value, 128);
        // The two tables must be inverse to each other. This also rules out two characters sharing
        // a value, so together with the final count of 128 each value from 0 to 127 has exactly
        // one character.
        EXPECT_EQ(VU_TEXT_BLOB_TABLES.Character[value], c);
        // The zero character is not in the alphabet, so a text blob has no embedded terminator.
        EXPECT_NE(c, 0);
    }
    EXPECT_EQ(used, 128);
}

TEST_F(Compress, TextBlobsRoundTripAndFollowTheBitLayout)
{
    std::mt19937 random(17);
    std::vector<Bytes> inputs;
    // Sizes 0 to 30 go through each remainder of seven several times, so a last group of each
    // possible length is met.
    for (size_t size = 0; size <= 30; size++)
        inputs.push_back(RandomBytes(random, size));
    inputs.push_back(Bytes(1000, 0xFF));
    inputs.push_back(Bytes(1001, 0x00));
    inputs.push_back(RandomBytes(random, 100003));
    for (const Bytes& data : inputs)
    {
        SCOPED_TRACE(data.size());
        const std::string text = Pack(data);
        // By the bit layout eight bytes need 35 + 64 = 99 bits, which take 15 characters.
        ASSERT_EQ(text.size(), TextBlobCharsFor(data.size()));
        Bytes reference;
        ASSERT_TRUE(ReferenceUnpack(text, reference));
        ASSERT_TRUE(reference == data);
        EXPECT_EQ(UnpackTextBlob(text.data(), nullptr), int(data.size()));
        EXPECT_EQ(UnpackTextBlobBounded(text.data(), text.size(), nullptr, 0), int(data.size()));
        Bytes out(data.size());
        ASSERT_EQ(UnpackTextBlob(text.data(), out.data()), int(data.size()));
        ASSERT_TRUE(out == data);
        // Cleared so that the second unpacking cannot pass on the bytes left by the first.
        std::fill(out.begin(), out.end(), 0);
        ASSERT_EQ(UnpackTextBlobBounded(text.data(), text.size(), out.data(), out.size()), int(data.size()));
        ASSERT_TRUE(out == data);
    }
}

TEST_F(Compress, TextBlobsUnpackInPlace)
{
    std::mt19937 random(19);
    // Sizes on both sides of the seven-byte groups, then larger ones. In place can work because
    // the output stays behind the input: byte i starts in character 5 + i * 8 / 7 or later, so
    // writing front to back does not reach characters still to be read.
    for (size_t size : {0, 1, 6, 7, 8, 13, 14, 15, 4096, 65537})
    {
        SCOPED_TRACE(size);
        const Bytes data = RandomBytes(random, size);
        std::string text = Pack(data);
        // Unpacking in place destroys the text, so the second decoder needs a copy made
        // beforehand.
        std::string other = text;
        ASSERT_EQ(UnpackTextBlob(text.data(), text.data()), int(size));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(text.data())));
        ASSERT_EQ(UnpackTextBlobBounded(other.data(), other.size(), other.data(), other.size()), int(size));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(other.data())));
    }
}

TEST_F(Compress, KnownTextForm)
{
    // Zero bytes: five characters of value 0. One byte 0xFF: count 1 is 0000000 1|000000 ...,
    // then the byte is 1111111 1|000000.
    EXPECT_EQ(Pack({}), "     ");
    const std::string one = Pack({0xFF});
    // 35 bits of count and 8 of data are 43, which need seven characters; the six bits left over
    // in the last one are zero.
    ASSERT_EQ(one.size(), 7u);
    const uint8_t values[7] = {0, 0x40, 0, 0, 0, 0x7F, 0x40};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(uint8_t(one[i]), VU_TEXT_BLOB_TABLES.Character[values[i]]) << i;
    // The question mark is escaped because two in a row can start a trigraph. Other characters
    // outside plain ASCII use three octal digits, a form that cannot swallow a digit following it,
    // as a hexadecimal escape would. The explicit length of 9 counts the final space.
    EXPECT_EQ(TextBlobToCLiteral(std::string("a\"b\\c?\x7F\x80 ", 9)), "a\\\"b\\\\c\\?\\177\\200 ");
}

TEST_F(Compress, MalformedTextBlobsAreRejected)
{
    std::mt19937 random(23);
    const Bytes data = RandomBytes(random, 40);
    // 40 bytes need 35 + 320 = 355 bits, so the text has 51 characters and the loop below tries 0
    // to 50.
    const std::string text = Pack(data);
    Bytes out(64);
    // Every length short of the characters the count needs.
    for (size_t length = 0; length < text.size(); length++)
        EXPECT_EQ(UnpackTextBlobBounded(text.data(), length, out.data(), out.size()), -1) << length;
    // Extra characters after the data are ignored.
    std::string longer = text + "xyz";
    EXPECT_EQ(UnpackTextBlobBounded(longer.data(), longer.size(), out.data(), out.size()), 40);
    // A character outside the table, in the count or in the data.
    for (size_t at : {size_t(0), size_t(4), size_t(5), text.size() - 1})
        for (uint8_t bad : {uint8_t(0x00), uint8_t(0x1F), uint8_t(0xA0), uint8_t(0xFF)})
        {
            std::string broken = text;
            broken[at] = char(bad);
            EXPECT_EQ(UnpackTextBlobBounded(broken.data(), broken.size(), out.data(), out.size()), -1) << at;
            // A size query with a null output must look at the data characters too, not just at
            // the count: a bad last character makes it fail as well.
            EXPECT_EQ(UnpackTextBlobBounded(broken.data(), broken.size(), nullptr, 0), -1) << at;
        }
    // Room below the count; a count beyond the limit.
    EXPECT_EQ(UnpackTextBlobBounded(text.data(), text.size(), out.data(), 39), -1);
    const std::string huge = "\x9F\x9F\x9F\x9F\x9F";
    EXPECT_EQ(UnpackTextBlobBounded(huge.data(), huge.size(), nullptr, 0), -1);
}

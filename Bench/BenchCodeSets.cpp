// BenchCodeSets - conversion speed on real Japanese text against glibc iconv, and the start-up
// cost of building the conversion tables against a plain zlib inflate of the same tables.
//
// The text is Debian's Japanese manual pages (manpages-ja), decompressed and concatenated to a few
// MB at start; its Shift-JIS form is made with iconv.

#include "VuChar.h"
#include "VuCharTables.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iconv.h>
#include <string>
#include <vector>

namespace
{
// 6,291,456 bytes. This is a point to stop at, not an exact size: the page that crosses it is kept
// whole.
constexpr size_t TEXT_BYTES = 6 << 20;

// A file that cannot be opened gives an empty string, and a read error (-1) ends the loop like the
// end of the file does, keeping what was read up to there.
std::string ReadGzip(const std::string& path)
{
    std::string data;
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        return data;
    char buffer[65536];
    int got;
    while ((got = gzread(file, buffer, sizeof(buffer))) > 0)
        data.append(buffer, static_cast<size_t>(got));
    gzclose(file);
    return data;
}

// About TEXT_BYTES of the Japanese manual pages, in UTF-8.
const std::string& JapaneseUtf8()
{
    // Gathered once and kept, so the library and iconv benchmarks convert identical bytes.
    static const std::string text = []
    {
        std::vector<std::string> pages;
        std::error_code error;
        for (const char* folder :
             {"/usr/share/man/ja/man1", "/usr/share/man/ja/man8", "/usr/share/man/ja/man5"})
        {
            // With the error code, a missing folder yields an empty range instead of an exception.
            // Without the manual pages the text ends up empty and CheckText reports it.
            for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            {
                if (entry.path().extension() == ".gz")
                    pages.push_back(entry.path().string());
            }
        }
        // Directory order is unspecified, so sorting is what makes the chosen pages the same on
        // every run. It also means the order of the folder list above has no effect.
        std::sort(pages.begin(), pages.end());
        std::string all;
        for (const std::string& page : pages)
        {
            all += ReadGzip(page);
            if (all.size() >= TEXT_BYTES)
                break;
        }
        // ConvertString is given no source length and has to find the end by a terminator, so a
        // zero byte inside the text would cut the library's run short while iconv converted the
        // rest.
        all.erase(std::remove(all.begin(), all.end(), '\0'), all.end());
        return all;
    }();
    return text;
}

// Converts with iconv, leaving out what the target cannot hold.
std::string IconvConvert(const char* to, const char* from, const std::string& input)
{
    iconv_t cd = iconv_open(to, from);
    // Four output bytes per input byte and a little spare. The unused part is cut off at the end:
    // 100 input bytes give 416, and if 350 are left over, 66 remain.
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* outPointer = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0)
    {
        // On an error iconv leaves the input pointer at the sequence it could not convert, so the
        // loop drops one byte and resumes. A three-byte UTF-8 character missing from the target
        // takes three turns: its lead byte is skipped, then each continuation byte is rejected on
        // its own. Any other return value means the input was used up.
        if (iconv(cd, &in, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1))
            break;
        in++; // skip a byte iconv cannot convert
        inLeft--;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

const std::string& JapaneseSjis()
{
    // Built from the UTF-8 text, so both source forms carry the same characters apart from those
    // dropped on the way. Empty input gives empty output.
    static const std::string text = IconvConvert("WINDOWS-31J", "UTF-8", JapaneseUtf8());
    return text;
}

// The 1 MiB minimum also catches a partly installed set of pages. SkipWithError does not return
// from the caller; it makes the caller's timing loop run zero times, so the set-up and clean-up
// around that loop still execute.
void CheckText(benchmark::State& state, const std::string& text)
{
    if (text.size() < (1 << 20))
        state.SkipWithError("the Japanese manual pages (manpages-ja) are not installed");
}

void ConvertWithLibrary(benchmark::State& state, const std::string& text, int from)
{
    CheckText(state, text);
    // Done before the loop so that table building, measured separately below, stays out of the
    // conversion time.
    BuildCodeTables();
    // The added zeros are the terminator ConvertString needs in place of a length.
    std::string source = text + std::string(4, '\0');
    // Two bytes per input byte cover the worst case: ASCII grows from 1 byte to 2, a three-byte
    // UTF-8 character shrinks to 2, and a four-byte one stays at 4 as a surrogate pair.
    std::vector<char> out(text.size() * 2 + 16);
    for (auto _ : state)
    {
        int written =
            ConvertString(source.data(), from, out.data(), static_cast<int>(out.size()), CODESET_UTF16LE);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void ConvertWithIconv(benchmark::State& state, const std::string& text, const char* from)
{
    CheckText(state, text);
    iconv_t cd = iconv_open("UTF-16LE", from);
    std::vector<char> out(text.size() * 2 + 16);
    for (auto _ : state)
    {
        // Null arguments put the descriptor back into its initial state, so each pass starts
        // alike. The pointers and counts below are set again as well, because iconv advances them.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* outPointer = out.data();
        size_t outLeft = out.size();
        size_t result = iconv(cd, &in, &inLeft, &outPointer, &outLeft);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void SjisToUtf16Library(benchmark::State& state)
{
    ConvertWithLibrary(state, JapaneseSjis(), CODESET_SHIFT_JIS);
}
void SjisToUtf16Iconv(benchmark::State& state)
{
    ConvertWithIconv(state, JapaneseSjis(), "WINDOWS-31J");
}
void Utf8ToUtf16Library(benchmark::State& state)
{
    ConvertWithLibrary(state, JapaneseUtf8(), CODESET_UTF8);
}
void Utf8ToUtf16Iconv(benchmark::State& state)
{
    ConvertWithIconv(state, JapaneseUtf8(), "UTF-8");
}

// ---- Building the tables ----------------------------------------------------------------------
// The text forms as built into the library, before BuildCodeTables unpacks them.
struct PRISTINE_BLOBS
{
    std::vector<std::string> Texts;
    std::vector<uint8_t> ForwardBytes; // all forward tables, as the blobs hold them
};

// Takes the copies in a fixed order: first the text of every blob, then BuildCodeTables, then the
// finished forward tables. The first call must come before anything else builds the tables, since
// the text is no longer in its built-in form afterwards; main sees to that.
const PRISTINE_BLOBS& Pristine()
{
    static const PRISTINE_BLOBS blobs = []
    {
        PRISTINE_BLOBS b;
        for (const CODE_TABLE_BLOB& blob : g_CodeTableBlobs)
        {
            if (blob.Unpacked != 0)
                std::fprintf(stderr, "BenchCodeSets: tables were built before the copy was taken\n");
            b.Texts.emplace_back(blob.Text, static_cast<size_t>(blob.TextChars));
        }
        BuildCodeTables();
        for (int i = 0; i < CODE_TABLE_COUNT; i++)
        {
            const uint8_t* table = reinterpret_cast<const uint8_t*>(g_CodeForward[i]);
            // Entries counts 16-bit values, so the byte length is twice that.
            b.ForwardBytes.insert(b.ForwardBytes.end(), table, table + g_CodeTableBlobs[i].Entries * 2);
        }
        return b;
    }();
    return blobs;
}

// Unpack the text, decode every forward table and compute every reverse table, from fresh copies.
void BuildTablesLibrary(benchmark::State& state)
{
    const PRISTINE_BLOBS& pristine = Pristine();
    std::vector<std::string> texts = pristine.Texts;
    static uint16_t forward[CODE_TABLE_ENTRIES];
    static uint16_t reverse[CODE_TABLE_ENTRIES];
    for (auto _ : state)
    {
        // Each pass needs text that has not been unpacked yet. Restoring it is set-up work, so the
        // clock is stopped for the copy.
        state.PauseTiming();
        texts = pristine.Texts;
        state.ResumeTiming();
        for (int i = 0; i < CODE_TABLE_COUNT; i++)
        {
            // A local copy of the descriptor, pointed at the fresh text and marked as not
            // unpacked. The global descriptor, and the tables the conversions use, stay untouched.
            CODE_TABLE_BLOB blob = g_CodeTableBlobs[i];
            blob.Text = texts[i].data();
            blob.Unpacked = 0;
            if (CodeTableExpandBlob(&blob, forward) != 0)
                state.SkipWithError("a built-in table does not decode");
            // Reads the forward table just decoded, so it has to follow the expansion. Both
            // buffers are reused for the next table.
            CodeTableBuildReverse(forward, blob.Entries, reverse);
        }
        benchmark::DoNotOptimize(reverse);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pristine.ForwardBytes.size()));
}

// A plain inflate of the same forward tables, compressed with zlib's default level.
void BuildTablesZlib(benchmark::State& state)
{
    const PRISTINE_BLOBS& pristine = Pristine();
    // In and out: the buffer's capacity before compress2, the real compressed size after it. The
    // vector is not shrunk, so later code must use this value and not packed.size().
    uLongf packedSize = compressBound(static_cast<uLong>(pristine.ForwardBytes.size()));
    std::vector<Bytef> packed(packedSize);
    if (compress2(packed.data(), &packedSize, pristine.ForwardBytes.data(),
                  static_cast<uLong>(pristine.ForwardBytes.size()), 6) != Z_OK)
        state.SkipWithError("zlib compression failed");
    std::vector<Bytef> out(pristine.ForwardBytes.size());
    for (auto _ : state)
    {
        // uncompress overwrites the size with what it produced, so the capacity is set afresh for
        // each pass.
        uLongf outSize = static_cast<uLongf>(out.size());
        int result = uncompress(out.data(), &outSize, packed.data(), packedSize);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.counters["packed_bytes"] = static_cast<double>(packedSize);
    // Counts the forward tables' bytes, as the library's benchmark does, although that one also
    // computes the reverse tables within its time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pristine.ForwardBytes.size()));
}
} // namespace

BENCHMARK(SjisToUtf16Library)->Name("CodeSets/SjisToUtf16/vulib")->Unit(benchmark::kMillisecond);
BENCHMARK(SjisToUtf16Iconv)->Name("CodeSets/SjisToUtf16/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToUtf16Library)->Name("CodeSets/Utf8ToUtf16/vulib")->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToUtf16Iconv)->Name("CodeSets/Utf8ToUtf16/iconv")->Unit(benchmark::kMillisecond);
BENCHMARK(BuildTablesLibrary)->Name("CodeSets/BuildTables/vulib")->Unit(benchmark::kMicrosecond);
BENCHMARK(BuildTablesZlib)->Name("CodeSets/BuildTables/zlib")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The registrations above merely record the functions, so this is the first code to touch the
    // tables.
    Pristine(); // copy the built-in text before anything builds the tables
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

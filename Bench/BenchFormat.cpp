// BenchFormat.cpp - the formatter against glibc's snprintf on the kind of lines the log writes.
// The library formats into UTF-16 (the log's code set), snprintf into bytes.

#include "VuFormat.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
// Formats equal values through FormatWide and through snprintf, once as four log-like lines and
// once as a single line of numbers. The two functions of a pair must keep the same formats,
// arguments and starting values, or their times no longer compare. The two file name constants
// therefore hold the same text.
const char16_t* const kFileName = u"Data/Graphics/character_walk_03.png";
const char* const kFileNameNarrow = "Data/Graphics/character_walk_03.png";

// Each iteration writes four lines over one another in the same buffer. The returned values are
// summed so that every call has a result that is used.
void Format_LogLine_vulib(benchmark::State& state)
{
    char16_t buffer[512];
    int frame = 0;
    for (auto _ : state)
    {
        ++frame;
        int total = 0;
        total += FormatWide(buffer, 512, u"%s の読み込みに失敗しました in LoadGraph \n", kFileName);
        total += FormatWide(buffer, 512, u"画面モード %d x %d %dbit %dHz\n", 1280, 720, 32, 60);
        // The frame counter keeps the digits changing from pass to pass: frame 8 gives 17.6667 for
        // the time and 0x1F08 for the state.
        total += FormatWide(buffer, 512, u"フレーム %u: %10.3f ms, ヒープ %lld バイト, 状態 %08x\n", frame,
                            16.6667 + frame % 7, 123456789LL + frame, 0x1F00u | (frame & 0xFF));
        total += FormatWide(buffer, 512, u"[%-26s] %c %5.1f%%\n", u"SoundThread", u'R', 42.5);
        benchmark::DoNotOptimize(total);
        // Makes the compiler assume that memory is read here, so it can't drop the writes to the
        // buffer.
        benchmark::ClobberMemory();
    }
    // Four lines per iteration make this a rate of lines; the factor must follow the number of
    // calls above.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(Format_LogLine_vulib)->Name("Format/LogLine/vulib");

void Format_LogLine_snprintf(benchmark::State& state)
{
    char buffer[512];
    int frame = 0;
    for (auto _ : state)
    {
        ++frame;
        int total = 0;
        total += std::snprintf(buffer, sizeof buffer, "%s の読み込みに失敗しました in LoadGraph \n",
                               kFileNameNarrow);
        total += std::snprintf(buffer, sizeof buffer, "画面モード %d x %d %dbit %dHz\n", 1280, 720, 32, 60);
        total +=
            std::snprintf(buffer, sizeof buffer, "フレーム %u: %10.3f ms, ヒープ %lld バイト, 状態 %08x\n",
                          frame, 16.6667 + frame % 7, 123456789LL + frame, 0x1F00u | (frame & 0xFF));
        // The first field pads the 11 characters of SoundThread with 15 spaces on the right, and
        // the last puts one space before 42.5.
        total += std::snprintf(buffer, sizeof buffer, "[%-26s] %c %5.1f%%\n", "SoundThread", 'R', 42.5);
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(Format_LogLine_snprintf)->Name("Format/LogLine/snprintf");

// Numbers alone: where the digit conversions dominate.
void Format_Numbers_vulib(benchmark::State& state)
{
    char16_t buffer[256];
    // Grows by 1.25 before each call, so the first pass formats 4.39159265358979 and its integer
    // part 4.
    double value = 3.14159265358979;
    for (auto _ : state)
    {
        value += 1.25;
        benchmark::DoNotOptimize(FormatWide(buffer, 256, u"%d %x %f %e %g", static_cast<int>(value), 0xBEEFu,
                                            value, value * 1e20, value / 1e5));
    }
}
BENCHMARK(Format_Numbers_vulib)->Name("Format/Numbers/vulib");

void Format_Numbers_snprintf(benchmark::State& state)
{
    char buffer[256];
    // Starts at the same value as the library's version, so equal passes format equal numbers.
    double value = 3.14159265358979;
    for (auto _ : state)
    {
        value += 1.25;
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%d %x %f %e %g",
                                               static_cast<int>(value), 0xBEEFu, value, value * 1e20,
                                               value / 1e5));
    }
}
BENCHMARK(Format_Numbers_snprintf)->Name("Format/Numbers/snprintf");
} // namespace

BENCHMARK_MAIN();

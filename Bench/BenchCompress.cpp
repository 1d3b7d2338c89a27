// The LZ block format against zlib (level 6) and LZ4 on the same files: decoding speed, and the
// encoder's speed and ratio. Names: Compress/Decode/<file>/<implementation> and
// Compress/Encode/<file>/<implementation>; every benchmark reports the packed size and the
// ratio packed / unpacked as counters. Files missing on this machine are left out (a note on
// stderr says which).

#include "VuCompress.h"
#include "VuLog.h"
#include "VuLzEncoder.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// 4,194,304 bytes, which also keeps every length well inside the int that the LZ4 calls take.
constexpr size_t MAX_SAMPLE = 4u << 20; // keeps an encoder iteration well under a second

struct SAMPLE
{
    const char* Name;
    const char* Path;
    bool Gzipped;
};

// Text (English and Japanese manual pages, a license, a locale table) and a program.
const SAMPLE SAMPLES[] = {
    {"license", "/usr/share/common-licenses/GPL-3", false},
    {"manpage", "/usr/share/man/man1/bash.1.gz", true},
    {"manpage-ja", "/usr/share/man/ja/man1/bash.1.gz", true},
    {"compose", "/usr/share/X11/locale/en_US.UTF-8/Compose", false},
    {"binary", "/usr/bin/cmake", false},
};

// Returns at most MAX_SAMPLE bytes, unpacked. A file that cannot be opened gives an empty result
// in both branches, which main takes as missing.
Bytes ReadSample(const SAMPLE& sample)
{
    Bytes bytes;
    if (sample.Gzipped)
    {
        gzFile file = gzopen(sample.Path, "rb");
        if (file == nullptr)
            return bytes;
        uint8_t chunk[65536];
        int got;
        // The size is tested first, so no further chunk is unpacked once the limit is reached. The
        // plain branch reads the whole file instead and relies on the cut below.
        while (bytes.size() < MAX_SAMPLE && (got = gzread(file, chunk, sizeof(chunk))) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        gzclose(file);
    }
    else
    {
        std::ifstream file(sample.Path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (bytes.size() > MAX_SAMPLE)
        bytes.resize(MAX_SAMPLE);
    return bytes;
}

Bytes PackVulib(const Bytes& data, int level)
{
    Bytes block;
    LzCompressToVector(data.data(), data.size(), block, level);
    return block;
}

// Level 6 matches the encode benchmark further down. An empty result stands for failure.
Bytes PackZlib(const Bytes& data)
{
    // compressBound gives the worst-case size, which compress2 takes as the capacity and replaces
    // with the length actually written. The resize then drops the unused tail, so the vector's
    // size is the packed size.
    uLongf size = compressBound(data.size());
    Bytes packed(size);
    if (compress2(packed.data(), &size, data.data(), data.size(), 6) != Z_OK)
        return {};
    packed.resize(size);
    return packed;
}

Bytes PackLz4(const Bytes& data)
{
    Bytes packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                          reinterpret_cast<char*>(packed.data()),
                                          static_cast<int>(data.size()), static_cast<int>(packed.size()));
    // LZ4 returns 0 when it fails, which becomes an empty vector, as in PackZlib.
    packed.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return packed;
}

// Throughput counts unpacked bytes for both directions, so implementations with different packed
// sizes stay comparable. A smaller ratio is better: 1,000,000 bytes packed to 250,000 give 0.25.
// The unpacked size must not be zero, which main ensures by leaving out empty samples.
void Report(benchmark::State& state, size_t unpacked, size_t packed)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(unpacked));
    state.counters["packed"] = static_cast<double>(packed);
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(unpacked);
}

// Packs the sample once with each format and registers its decode and encode benchmarks. The
// packing happens at registration, before the command line is read, so it takes place even for
// samples that a filter later excludes.
void RegisterSample(const std::string& name, const Bytes& data)
{
    const Bytes vulib = PackVulib(data, LZ_LEVEL_DEFAULT);
    const Bytes zlib = PackZlib(data);
    const Bytes lz4 = PackLz4(data);
    const std::string decode = "Compress/Decode/" + name + "/";
    const std::string encode = "Compress/Encode/" + name + "/";

    benchmark::RegisterBenchmark((decode + "vulib").c_str(),
                                 [data, vulib](benchmark::State& state)
                                 {
                                     Bytes out(data.size());
                                     for (auto _ : state)
                                     {
                                         // This decoder is told neither the block's length nor the
                                         // room in the output, so out must be exactly as large as
                                         // the original data. The bounded variant below takes both
                                         // sizes, and the two rows together show what the checks
                                         // cost.
                                         benchmark::DoNotOptimize(DecodeCompressed(vulib.data(), out.data()));
                                         benchmark::ClobberMemory();
                                     }
                                     // Compared after the loop, so checking does not add to the
                                     // measured time. The buffer starts as zeros and holds the
                                     // result of the last pass.
                                     if (out != data)
                                         state.SkipWithError("decoded bytes differ");
                                     Report(state, data.size(), vulib.size());
                                 });
    benchmark::RegisterBenchmark((decode + "vulib-bounded").c_str(),
                                 [data, vulib](benchmark::State& state)
                                 {
                                     Bytes out(data.size());
                                     for (auto _ : state)
                                     {
                                         benchmark::DoNotOptimize(DecodeCompressedBounded(
                                             vulib.data(), vulib.size(), out.data(), out.size()));
                                         benchmark::ClobberMemory();
                                     }
                                     if (out != data)
                                         state.SkipWithError("decoded bytes differ");
                                     Report(state, data.size(), vulib.size());
                                 });
    benchmark::RegisterBenchmark((decode + "zlib").c_str(),
                                 [data, zlib](benchmark::State& state)
                                 {
                                     Bytes out(data.size());
                                     for (auto _ : state)
                                     {
                                         // Set again on each pass, because uncompress reads it as
                                         // capacity and writes the produced length back.
                                         uLongf size = out.size();
                                         benchmark::DoNotOptimize(
                                             uncompress(out.data(), &size, zlib.data(), zlib.size()));
                                         benchmark::ClobberMemory();
                                     }
                                     if (out != data)
                                         state.SkipWithError("decoded bytes differ");
                                     Report(state, data.size(), zlib.size());
                                 });
    benchmark::RegisterBenchmark((decode + "lz4").c_str(),
                                 [data, lz4](benchmark::State& state)
                                 {
                                     Bytes out(data.size());
                                     for (auto _ : state)
                                     {
                                         benchmark::DoNotOptimize(LZ4_decompress_safe(
                                             reinterpret_cast<const char*>(lz4.data()),
                                             reinterpret_cast<char*>(out.data()),
                                             static_cast<int>(lz4.size()), static_cast<int>(out.size())));
                                         benchmark::ClobberMemory();
                                     }
                                     if (out != data)
                                         state.SkipWithError("decoded bytes differ");
                                     Report(state, data.size(), lz4.size());
                                 });

    for (int level : {LZ_LEVEL_FAST, LZ_LEVEL_DEFAULT, LZ_LEVEL_BEST})
    {
        // The default level gets the plain name so that it lines up with the zlib row; the other
        // two carry their level number in the name.
        const std::string label = level == LZ_LEVEL_DEFAULT ? "vulib" : "vulib-level" + std::to_string(level);
        benchmark::RegisterBenchmark(
            (encode + label).c_str(),
            [data, level](benchmark::State& state)
            {
                // Sized once for the worst case and reused, which keeps allocation out of the
                // timing.
                Bytes block(LzCompressBound(data.size()));
                int64_t packed = 0;
                for (auto _ : state)
                {
                    packed = LzCompress(data.data(), data.size(), block.data(), block.size(), level);
                    benchmark::DoNotOptimize(packed);
                }
                // A result that is zero or negative is reported as 0 packed bytes, so a failed run
                // shows a ratio of 0 and not a huge number from the conversion to size_t.
                Report(state, data.size(), static_cast<size_t>(packed > 0 ? packed : 0));
            })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((encode + "zlib").c_str(),
                                 [data](benchmark::State& state)
                                 {
                                     Bytes packed(compressBound(data.size()));
                                     uLongf size = 0;
                                     for (auto _ : state)
                                     {
                                         // Here too the variable is both capacity and result.
                                         // Without the reset, the second pass would be offered
                                         // just the packed size of the first as its room.
                                         size = packed.size();
                                         benchmark::DoNotOptimize(
                                             compress2(packed.data(), &size, data.data(), data.size(), 6));
                                     }
                                     Report(state, data.size(), size);
                                 })
        ->Unit(benchmark::kMillisecond);
}
} // namespace

int main(int argc, char** argv)
{
    SetLogDisabled(1);
    // Registration has to be finished before RunSpecifiedBenchmarks, since the benchmarks depend
    // on which files this machine has and cannot be listed statically.
    for (const SAMPLE& sample : SAMPLES)
    {
        const Bytes data = ReadSample(sample);
        // Skipping an empty sample also keeps Report from dividing by zero.
        if (data.empty())
        {
            std::fprintf(stderr, "BenchCompress: %s (%s) is missing; left out\n", sample.Name, sample.Path);
            continue;
        }
        RegisterSample(sample.Name, data);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

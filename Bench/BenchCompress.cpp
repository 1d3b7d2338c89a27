// The LZ block format against zlib and LZ4 on the same files: decoding speed, and the encoder's
// speed and ratio at its fast, default and best levels. Names: Compress/Decode/<file>/<impl>,
// Compress/EncodeFast|Encode|EncodeBest/<file>/<impl>; every benchmark reports the packed size
// and the ratio packed / unpacked as counters. Files missing on this machine are left out (a note on
// stderr says which).

#include "VuCompress.h"
#include "VuLog.h"
#include "VuLzEncoder.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>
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

Bytes PackZlib(const Bytes& data, int level)
{
    uLongf size = compressBound(data.size());
    Bytes packed(size);
    if (compress2(packed.data(), &size, data.data(), data.size(), level) != Z_OK)
        return {};
    packed.resize(size);
    return packed;
}

// LZ4 at `level` 0 is its default (fast) encoder, above that its high-compression one.
int64_t PackLz4Into(const Bytes& data, Bytes& packed, int level)
{
    const char* in = reinterpret_cast<const char*>(data.data());
    char* out = reinterpret_cast<char*>(packed.data());
    const int inSize = static_cast<int>(data.size()), outSize = static_cast<int>(packed.size());
    return level == 0 ? LZ4_compress_default(in, out, inSize, outSize)
                      : LZ4_compress_HC(in, out, inSize, outSize, level);
}

Bytes PackLz4(const Bytes& data)
{
    Bytes packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int64_t size = PackLz4Into(data, packed, 0);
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

// Runs `decode` (which writes into the buffer it is given) and checks its last output.
template <typename Decode>
void RegisterDecoder(const std::string& name, const Bytes& data, size_t packed, Decode decode)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [data, packed, decode](benchmark::State& state)
                                 {
                                     Bytes out(data.size());
                                     for (auto _ : state)
                                     {
                                         benchmark::DoNotOptimize(decode(out));
                                         benchmark::ClobberMemory();
                                     }
                                     if (out != data)
                                         state.SkipWithError("decoded bytes differ");
                                     Report(state, data.size(), packed);
                                 });
}

// `encode` packs its first argument into its second and returns the packed size (negative:
// failed).
template <typename Encode>
void RegisterEncoder(const std::string& name, const Bytes& data, size_t bound, Encode encode)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [data, bound, encode](benchmark::State& state)
                                 {
                                     Bytes packed(bound);
                                     int64_t size = 0;
                                     for (auto _ : state)
                                     {
                                         size = encode(data, packed);
                                         benchmark::DoNotOptimize(size);
                                     }
                                     if (size < 0)
                                         state.SkipWithError("encoding failed");
                                     Report(state, data.size(), static_cast<size_t>(size > 0 ? size : 0));
                                 })
        ->Unit(benchmark::kMillisecond);
}

void RegisterSample(const std::string& name, const Bytes& data)
{
    const Bytes vulib = PackVulib(data, LZ_LEVEL_DEFAULT);
    const Bytes zlib = PackZlib(data, 6);
    const Bytes lz4 = PackLz4(data);
    const std::string decode = "Compress/Decode/" + name + "/";

    // "vulib" is the checking decoder, the one archives and font files go through.
    RegisterDecoder(decode + "vulib", data, vulib.size(),
                    [vulib](Bytes& out)
                    { return DecodeCompressedBounded(vulib.data(), vulib.size(), out.data(), out.size()); });
    RegisterDecoder(decode + "vulib-trusting", data, vulib.size(),
                    [vulib](Bytes& out) { return DecodeCompressed(vulib.data(), out.data()); });
    RegisterDecoder(decode + "zlib", data, zlib.size(),
                    [zlib](Bytes& out)
                    {
                        uLongf size = out.size();
                        return uncompress(out.data(), &size, zlib.data(), zlib.size());
                    });
    RegisterDecoder(decode + "lz4", data, lz4.size(),
                    [lz4](Bytes& out)
                    {
                        return LZ4_decompress_safe(
                            reinterpret_cast<const char*>(lz4.data()), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(lz4.size()), static_cast<int>(out.size()));
                    });

    // Three operations, each the library's level against the rivals' matching ones: the fast
    // level, the default, and the tightest (LZ4's high-compression level 12 is the closest
    // rival: a parse as careful as it gets, without entropy coding).
    const size_t vulibBound = LzCompressBound(data.size());
    const size_t zlibBound = compressBound(data.size());
    const size_t lz4Bound = static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size())));
    auto vulibAt = [](int level)
    {
        return [level](const Bytes& in, Bytes& out)
        { return LzCompress(in.data(), in.size(), out.data(), out.size(), level); };
    };
    auto zlibAt = [](int level)
    {
        return [level](const Bytes& in, Bytes& out)
        {
            uLongf size = out.size();
            const int status = compress2(out.data(), &size, in.data(), in.size(), level);
            return status == Z_OK ? static_cast<int64_t>(size) : int64_t{-1};
        };
    };
    auto lz4At = [](int level)
    { return [level](const Bytes& in, Bytes& out) { return PackLz4Into(in, out, level); }; };
    const std::string fast = "Compress/EncodeFast/" + name + "/";
    RegisterEncoder(fast + "vulib", data, vulibBound, vulibAt(LZ_LEVEL_FAST));
    RegisterEncoder(fast + "zlib", data, zlibBound, zlibAt(1));
    RegisterEncoder(fast + "lz4", data, lz4Bound, lz4At(0));
    const std::string standard = "Compress/Encode/" + name + "/";
    RegisterEncoder(standard + "vulib", data, vulibBound, vulibAt(LZ_LEVEL_DEFAULT));
    RegisterEncoder(standard + "zlib", data, zlibBound, zlibAt(6));
    RegisterEncoder(standard + "zlib-fast", data, zlibBound, zlibAt(1));
    RegisterEncoder(standard + "lz4", data, lz4Bound, lz4At(0));
    const std::string best = "Compress/EncodeBest/" + name + "/";
    RegisterEncoder(best + "vulib", data, vulibBound, vulibAt(LZ_LEVEL_BEST));
    RegisterEncoder(best + "lz4", data, lz4Bound, lz4At(LZ4HC_CLEVEL_MAX));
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

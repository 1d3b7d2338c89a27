// Archives: reading every member of an archive against reading the same tree as loose files and
// against libzip reading a zip of it, with the archive opened for every pass (cold) or kept open
// (warm), members stored and compressed; descrambling against memcpy.
//
// Names: Archive/<Operation>/<vulib|loose|libzip|memcpy>.

#include "VuArchive.h"
#include "VuArchiveWriter.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "PlatformPath.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct MEMBER
{
    // Kept relative to the tree folder, for example "dir0/file0.txt". WriteZip builds its entry
    // names in the same form, so this string finds the zip member as it stands, while the
    // library's archive needs the converted copy in InnerPaths.
    std::string Path; // '/' separated
    size_t Size;
};

// The tree, written once: 240 files from 1 KiB to 256 KiB, half text, half random (~12 MiB).
struct FIXTURE
{
    std::string Folder;
    std::vector<MEMBER> Members;
    // Sum of the unpacked member sizes. Finish multiplies it by the iteration count, so packed and
    // stored runs report throughput on the same scale.
    uint64_t TotalBytes = 0;
    // The library's own calls take UTF-16 paths and libzip takes host strings, which is why the
    // archive paths and the zip paths have different types.
    std::u16string PackedArchive, StoredArchive;
    std::string PackedZip, StoredZip;
    std::vector<std::u16string> LoosePaths;
    std::vector<std::vector<uint8_t>> InnerPaths; // UTF-8, '\' separated, terminated

    // Builds one tree in memory and writes it out five times: loose files, two archives and two
    // zips. The loose files are written as the nodes are made, because the node then takes the
    // data over; the containers follow once the root is complete. The path lists come last, from
    // Members, so each reader visits the files in the same order.
    FIXTURE()
    {
        SetLogDisabled(1);
        MemoryStart();
        BuildCodeTables();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vubench-archive-XXXXXX";
        Folder = mkdtemp(pattern);
        // The fixed seed gives the same sizes and contents on every run, which keeps results from
        // different runs comparable.
        std::mt19937 random(42);
        ARCHIVE_WRITER_NODE root;
        root.IsDirectory = true;
        for (int d = 0; d < 8; d++)
        {
            ARCHIVE_WRITER_NODE dir;
            dir.IsDirectory = true;
            dir.Name = "dir" + std::to_string(d);
            for (int f = 0; f < 30; f++)
            {
                // The shift is 0 to 8, so sizes are powers of two: 1024 << 0 is 1 KiB and 1024 <<
                // 8 is 256 KiB. Buffer() is sized for that largest case, so a wider range here
                // calls for a larger buffer there.
                size_t size = 1024u << (random() % 9);
                std::vector<uint8_t> data(size);
                bool text = f % 2 == 0;
                // The phrase is 20 characters long and each position is shifted by 0 to 2, which
                // keeps the text compressible without being a plain repeat. At i = 19 with a shift
                // of 2 the index is 21 % 20 = 1, the letter 'h'. Odd-numbered files take raw
                // random bytes, which hardly compress.
                for (size_t i = 0; i < size; i++)
                    data[i] = text ? static_cast<uint8_t>("the quick brown fox "[(i + random() % 3) % 20])
                                   : static_cast<uint8_t>(random());
                ARCHIVE_WRITER_NODE file;
                file.Name = "file" + std::to_string(f) + (text ? ".txt" : ".bin");
                std::string path = dir.Name + "/" + file.Name;
                // Runs for every file, but creating a folder that already exists is not an error,
                // so the repeats do nothing.
                fs::create_directories(Folder + "/tree/" + dir.Name);
                FILE* out = std::fopen((Folder + "/tree/" + path).c_str(), "wb");
                std::fwrite(data.data(), 1, data.size(), out);
                std::fclose(out);
                Members.push_back({path, size});
                TotalBytes += size;
                // The move empties data, so it has to come after the write to disk. The size was
                // taken from the separate variable for the same reason.
                file.Data = std::move(data);
                dir.Children.push_back(std::move(file));
            }
            root.Children.push_back(std::move(dir));
        }
        PackedArchive = WriteArchive(root, true, "packed.vua");
        StoredArchive = WriteArchive(root, false, "stored.vua");
        PackedZip = WriteZip(root, true, "packed.zip");
        StoredZip = WriteZip(root, false, "stored.zip");
        for (const MEMBER& m : Members)
        {
            std::u16string loose;
            PlatformHostToPath((Folder + "/tree/" + m.Path).c_str(), loose);
            LoosePaths.push_back(loose);
            // The archive looks members up by a zero-terminated byte string with backslashes:
            // "dir0/file0.txt" becomes 14 converted bytes and a final zero, 15 in total.
            std::vector<uint8_t> inner(m.Path.begin(), m.Path.end());
            for (uint8_t& c : inner)
                c = c == '/' ? '\\' : c;
            inner.push_back(0);
            InnerPaths.push_back(inner);
        }
    }
    ~FIXTURE()
    {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor.
        std::error_code error;
        fs::remove_all(Folder, error);
    }

    std::u16string WriteArchive(const ARCHIVE_WRITER_NODE& root, bool compress, const char* name)
    {
        ARCHIVE_WRITE_OPTIONS options;
        options.Compress = compress;
        std::string error;
        std::string host = Folder + "/" + name;
        // Zero means success. A failure is printed and the path is returned either way.
        if (WriteArchiveToFile(root, options, host, error) != 0)
            std::fprintf(stderr, "archive: %s\n", error.c_str());
        std::u16string path;
        PlatformHostToPath(host.c_str(), path);
        return path;
    }

    std::string WriteZip(const ARCHIVE_WRITER_NODE& root, bool compress, const char* name)
    {
        std::string host = Folder + "/" + name;
        int error = 0;
        zip_t* zip = zip_open(host.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (const ARCHIVE_WRITER_NODE& dir : root.Children)
        {
            for (const ARCHIVE_WRITER_NODE& file : dir.Children)
            {
                // The last argument 0 leaves the memory with the caller: libzip keeps a pointer to
                // file.Data and does not free it. The tree must therefore stay alive and unchanged
                // until zip_close, which is when the data is read.
                zip_source_t* source = zip_source_buffer(zip, file.Data.data(), file.Data.size(), 0);
                zip_int64_t index =
                    zip_file_add(zip, (dir.Name + "/" + file.Name).c_str(), source, ZIP_FL_OVERWRITE);
                // The final 0 selects the default compression level for deflate; stored entries
                // have no level.
                zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                         compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
            }
        }
        // The compressing and writing happen here, not in the add calls above. The handle is gone
        // afterwards.
        zip_close(zip);
        return host;
    }
};

// Built on the first call and shared by all benchmarks; its destructor removes the folder at
// normal program exit. The archive and zip benchmarks fetch their path before the timing loop, so
// building the tree does not count towards their times.
FIXTURE& Fixture()
{
    static FIXTURE fixture;
    return fixture;
}

std::vector<uint8_t>& Buffer()
{
    // As large as the largest member, and shared by the archive, zip and loose readers so that
    // they ask for the same read size. The contents are overwritten by each read and are not
    // looked at.
    static std::vector<uint8_t> buffer(256 * 1024);
    return buffer;
}

// Expects an open archive and leaves it open, so the cold and warm benchmarks can share it. Each
// member is opened, read until a read returns 0, and closed before the next one reuses the same
// file object.
uint64_t ReadArchiveMembers(ARC_STATE* state)
{
    FIXTURE& f = Fixture();
    std::vector<uint8_t>& buffer = Buffer();
    uint64_t total = 0;
    ARC_OPEN_FILE file;
    for (const std::vector<uint8_t>& inner : f.InnerPaths)
    {
        if (ArcOpenFile(&file, state, inner.data(), 0) != 0)
            std::abort();
        uint64_t got;
        while ((got = ArcRead(&file, buffer.data(), buffer.size())) > 0)
            total += got;
        ArcCloseFile(&file);
    }
    return total;
}

uint64_t ReadZipMembers(zip_t* zip)
{
    FIXTURE& f = Fixture();
    std::vector<uint8_t>& buffer = Buffer();
    uint64_t total = 0;
    for (const MEMBER& m : f.Members)
    {
        zip_file_t* file = zip_fopen(zip, m.Path.c_str(), 0);
        if (file == nullptr)
            std::abort();
        // Signed, because zip_fread reports failure as -1. In an unsigned variable that would look
        // like a huge count and the loop would carry on.
        zip_int64_t got;
        while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0)
            total += static_cast<uint64_t>(got);
        zip_fclose(file);
    }
    return total;
}

// Called after the timing loop, when the iteration count is final.
void Finish(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Fixture().TotalBytes));
    state.counters["files"] = static_cast<double>(Fixture().Members.size());
}

void ArchiveCold(benchmark::State& state, bool packed)
{
    const std::u16string& path = packed ? Fixture().PackedArchive : Fixture().StoredArchive;
    ARC_STATE archive;
    for (auto _ : state)
    {
        if (OpenArchiveFromFile(&archive, path.c_str(), nullptr) != 0)
            std::abort();
        // The total is handed to DoNotOptimize so that the compiler has to treat the reads as
        // used. "Cold" covers opening and closing the archive; nothing here empties the operating
        // system's file cache.
        benchmark::DoNotOptimize(ReadArchiveMembers(&archive));
        CloseArchive(&archive);
    }
    Finish(state);
}

void ArchiveWarm(benchmark::State& state, bool packed)
{
    const std::u16string& path = packed ? Fixture().PackedArchive : Fixture().StoredArchive;
    ARC_STATE archive;
    if (OpenArchiveFromFile(&archive, path.c_str(), nullptr) != 0)
        std::abort();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadArchiveMembers(&archive));
    CloseArchive(&archive);
    Finish(state);
}

void ZipCold(benchmark::State& state, bool packed)
{
    const std::string& path = packed ? Fixture().PackedZip : Fixture().StoredZip;
    for (auto _ : state)
    {
        int error = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
        benchmark::DoNotOptimize(ReadZipMembers(zip));
        // Frees the handle without writing anything, which suits an archive opened for reading.
        zip_discard(zip);
    }
    Finish(state);
}

void ZipWarm(benchmark::State& state, bool packed)
{
    const std::string& path = packed ? Fixture().PackedZip : Fixture().StoredZip;
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadZipMembers(zip));
    zip_discard(zip);
    Finish(state);
}

// The same tree as loose files through the library's operating-system file set (no archive to
// open: the cold and warm passes are the same work).
void Loose(benchmark::State& state)
{
    std::vector<uint8_t>& buffer = Buffer();
    for (auto _ : state)
    {
        uint64_t total = 0;
        for (const std::u16string& path : Fixture().LoosePaths)
        {
            FILEHANDLE file = OsFileOpen(path.c_str(), 0, 1, 0);
            if (file == 0)
                std::abort();
            int64_t got;
            while ((got = OsFileRead(buffer.data(), 1, buffer.size(), file)) > 0)
                total += static_cast<uint64_t>(got);
            OsFileClose(file);
        }
        benchmark::DoNotOptimize(total);
    }
    Finish(state);
}

void Descramble(benchmark::State& state)
{
    std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5A), out(in.size());
    uint8_t key[ARCHIVE_KEY_BYTES];
    // The key is made once, outside the loop, so the timing covers the scrambling alone.
    ArchiveMakeKey(nullptr, key);
    for (auto _ : state)
    {
        ArchiveScrambleCopy(out.data(), in.data(), in.size(), key, 5);
        // DoNotOptimize makes the buffer visible and ClobberMemory forces the writes to it to
        // count as observed; without the pair the compiler could drop work whose result is unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void DescrambleInPlace(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    uint8_t key[ARCHIVE_KEY_BYTES];
    ArchiveMakeKey(nullptr, key);
    for (auto _ : state)
    {
        // Each pass works on the output of the pass before, so the buffer's contents change from
        // one iteration to the next.
        ArchiveScramble(data.data(), data.size(), key, 5);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Copy(benchmark::State& state)
{
    std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5A), out(in.size());
    for (auto _ : state)
    {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
} // namespace

// The second macro argument is just a label for the case, which Name replaces; the third is passed
// on as the function's packed parameter.
BENCHMARK_CAPTURE(ArchiveCold, packed, true)
    ->Name("Archive/ReadAllPackedCold/vulib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZipCold, packed, true)
    ->Name("Archive/ReadAllPackedCold/libzip")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ArchiveWarm, packed, true)
    ->Name("Archive/ReadAllPackedWarm/vulib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZipWarm, packed, true)
    ->Name("Archive/ReadAllPackedWarm/libzip")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ArchiveCold, stored, false)
    ->Name("Archive/ReadAllStoredCold/vulib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZipCold, stored, false)
    ->Name("Archive/ReadAllStoredCold/libzip")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Loose)->Name("Archive/ReadAllStoredCold/loose")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ArchiveWarm, stored, false)
    ->Name("Archive/ReadAllStoredWarm/vulib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZipWarm, stored, false)
    ->Name("Archive/ReadAllStoredWarm/libzip")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Loose)->Name("Archive/ReadAllStoredWarm/loose")->Unit(benchmark::kMillisecond);
// The arguments are byte counts, 65,536 and 16,777,216, and are added to the name, as in
// Archive/Descramble/vulib/65536. The copy further down takes the same sizes, so the rows pair up.
BENCHMARK(Descramble)->Name("Archive/Descramble/vulib")->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(DescrambleInPlace)->Name("Archive/DescrambleInPlace/vulib")->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(Copy)->Name("Archive/Descramble/memcpy")->Arg(64 << 10)->Arg(16 << 20);

BENCHMARK_MAIN();

// Loose files through the file layer against the C library's stdio on the same files: reading a
// tree whole, small sequential reads (the reading thread's read-ahead against stdio's buffer),
// and opening files by path: spelt in another case than on disk (the archive lookup's probes and
// the case-insensitive retry against stdio with its own search, a directory scan comparing names
// with strcasecmp), and in the exact spelling (against a plain fopen).
//
// Names: Files/<Operation>/<vulib|stdio>.

#include "PlatformPath.h"
#include "VuArchive.h"
#include "VuFile.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The open benchmarks multiply their iterations by this for the item count, so the fixture's path
// lists must hold exactly this many entries.
constexpr int FILE_COUNT = 200;
constexpr size_t SMALL_READ = 4096;

// 200 files of 4 KiB to 256 KiB under data/level<N>/, and one file of 8 MiB.
struct FIXTURE
{
    // Has no trailing slash; whatever joins a path to it adds one.
    std::string Folder;
    // This list and the next three are filled together in one loop, so the same index names the
    // same file in each of them.
    std::vector<std::string> HostPaths;
    std::vector<std::u16string> Paths;
    std::vector<std::u16string> UpperPaths;      // the same files, spelt in upper case
    std::vector<std::string> UpperHostRelatives; // and so below Folder, for stdio
    std::string BigHostPath;
    std::u16string BigPath;
    // Sums the tree's files only, without big.bin. The sizes repeat every seven files, 508 KiB a
    // round: 28 rounds and the first four sizes (60 KiB) make 14,284 KiB, the amount one pass of a
    // ReadTree benchmark reads.
    uint64_t TotalBytes = 0;
    void* KeepAlive = nullptr;

    // The folder has to exist before the drive is mapped to it, and the drive has to be mapped
    // before a benchmark opens a B: path.
    FIXTURE()
    {
        SetLogDisabled(1);
        MemoryStart();
        ArchiveInit();
        // A running program always holds some blocks; with none live the heap would hand its
        // region back to the system after every free, which no program sees.
        KeepAlive = VU_ALLOC(64);
        char pattern[] = "/tmp/vubench-files-XXXXXX";
        // mkdtemp writes the unique name over the X's, so the pattern is a writable array and is
        // copied to Folder only afterwards.
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        Folder = pattern;
        PlatformMapDrive(u'B', Folder.c_str());
        // The fixed seed gives the files the same contents on every run.
        std::mt19937 random(42);
        // As large as the largest tree file (4 KiB << 6 = 256 KiB), since each file is written
        // from the start of this buffer; a larger size step below needs a larger buffer.
        std::vector<char> bytes(256 << 10);
        for (char& c : bytes)
            c = static_cast<char>(random());
        for (int i = 0; i < FILE_COUNT; i++)
        {
            // File 5, for example, becomes data/level1/file5.bin; each level folder gets every
            // fourth file, 50 in all.
            std::string relative =
                "data/level" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin";
            // Succeeds without effect when the folder is already there, as it is for all but the
            // first file of each level.
            fs::create_directories(fs::path(Folder + "/" + relative).parent_path());
            // Doubles from 4 KiB at i % 7 == 0 to 256 KiB at 6, then starts over: file 5 has 128
            // KiB, file 7 has 4 KiB again.
            size_t size = (4u << 10) << (i % 7);
            Write(Folder + "/" + relative, bytes.data(), size);
            HostPaths.push_back(Folder + "/" + relative);
            std::u16string path = u"B:\\";
            std::u16string upper = u"B:\\";
            for (char c : relative)
            {
                // The names are plain ASCII, so widening each char gives its UTF-16 unit. File 5
                // ends up as B:\data\level1\file5.bin and, in upper case,
                // B:\DATA\LEVEL1\FILE5.BIN.
                char16_t unit = c == '/' ? u'\\' : static_cast<char16_t>(c);
                path += unit;
                upper += unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
            }
            Paths.push_back(path);
            UpperPaths.push_back(upper);
            std::string upperRelative = relative;
            // The slashes stay as they are here, because OpenAnyCase splits the path at them.
            for (char& c : upperRelative)
                c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            UpperHostRelatives.push_back(upperRelative);
            TotalBytes += size;
        }
        BigHostPath = Folder + "/big.bin";
        FILE* big = std::fopen(BigHostPath.c_str(), "wb");
        // 32 blocks of 256 KiB make the 8 MiB.
        for (int i = 0; i < 32; i++)
            std::fwrite(bytes.data(), 1, bytes.size(), big);
        std::fclose(big);
        BigPath = u"B:\\big.bin";
    }
    ~FIXTURE()
    {
        // The overload with an error code reports a failed removal there instead of throwing,
        // which in a destructor would end the program.
        std::error_code error;
        fs::remove_all(Folder, error);
    }
    static void Write(const std::string& path, const char* data, size_t size)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
};

FIXTURE& Fixture()
{
    // Built on the first call and destroyed at normal exit. Every benchmark calls this before its
    // timed loop, so the cost of writing the files stays out of the figures.
    static FIXTURE fixture;
    return fixture;
}

void ReadTreeVulib(benchmark::State& state)
{
    FIXTURE& fixture = Fixture();
    std::vector<uint8_t> buffer(64 << 10);
    for (auto _ : state)
    {
        for (const std::u16string& path : fixture.Paths)
        {
            FILEHANDLE file = FileOpen(path.c_str(), 0, 1, 0);
            if (file == 0)
            {
                state.SkipWithError("open failed");
                return;
            }
            // A file longer than the buffer takes several reads: 256 KiB takes four full ones and
            // a last one that returns nothing and ends the loop. Opening and closing are part of
            // the measured time.
            while (FileRead(buffer.data(), 1, buffer.size(), file) > 0)
                benchmark::DoNotOptimize(buffer.data());
            FileClose(file);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.TotalBytes));
}

void ReadTreeStdio(benchmark::State& state)
{
    FIXTURE& fixture = Fixture();
    std::vector<uint8_t> buffer(64 << 10);
    for (auto _ : state)
    {
        for (const std::string& path : fixture.HostPaths)
        {
            FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr)
            {
                state.SkipWithError("open failed");
                return;
            }
            // Same buffer size and file order as the library's side, so that only the file layer
            // differs.
            while (std::fread(buffer.data(), 1, buffer.size(), file) > 0)
                benchmark::DoNotOptimize(buffer.data());
            std::fclose(file);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.TotalBytes));
}

// Each iteration opens big.bin afresh and reads it through in 4 KiB pieces, 2,048 of them.
// useCache is handed to the open call: 0 in the Sync row, 1 in the Cached row.
void SmallReadsVulib(benchmark::State& state, int useCache)
{
    FIXTURE& fixture = Fixture();
    uint8_t buffer[SMALL_READ];
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        FILEHANDLE file = OsFileOpen(fixture.BigPath.c_str(), useCache, 1, 0);
        int64_t got;
        while ((got = OsFileRead(buffer, 1, sizeof(buffer), file)) > 0)
            bytes += static_cast<uint64_t>(got);
        OsFileClose(file);
    }
    // Counts the bytes the reads returned, not the nominal file size.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void SmallReadsStdio(benchmark::State& state)
{
    FIXTURE& fixture = Fixture();
    uint8_t buffer[SMALL_READ];
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        FILE* file = std::fopen(fixture.BigHostPath.c_str(), "rb");
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes += got;
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Opens every file of the tree by the given spellings and closes it again.
void OpenVulib(benchmark::State& state, const std::vector<std::u16string>& paths)
{
    // The caller picks the spelling by the list it passes; an iteration is one pass over the whole
    // list.
    for (auto _ : state)
        for (const std::u16string& path : paths)
        {
            FILEHANDLE file = FileOpen(path.c_str(), 0, 1, 0);
            if (file == 0)
            {
                state.SkipWithError("open failed");
                return;
            }
            FileClose(file);
        }
    state.SetItemsProcessed(state.iterations() * FILE_COUNT);
}

void OpenOtherCaseVulib(benchmark::State& state)
{
    OpenVulib(state, Fixture().UpperPaths);
}

void OpenExactCaseVulib(benchmark::State& state)
{
    OpenVulib(state, Fixture().Paths);
}

// A case-insensitive open as a program on stdio does it: the spelling as given first, then every
// component found by scanning its directory.
FILE* OpenAnyCase(const std::string& folder, const std::string& relative)
{
    // On a case-sensitive file system the upper-case spellings fail here, so each open in the
    // benchmark pays for this miss and then for the scans.
    if (FILE* file = std::fopen((folder + "/" + relative).c_str(), "rb"))
        return file;
    // Grows by one component a round, always in the spelling found on disk. DATA/LEVEL1/FILE5.BIN
    // takes three scans: of the folder itself, of data and of data/level1.
    std::string resolved = folder;
    size_t start = 0;
    while (start < relative.size())
    {
        size_t end = relative.find('/', start);
        // The last component has no slash after it and runs to the end of the string.
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        DIR* directory = opendir(resolved.c_str());
        if (directory == nullptr)
            return nullptr;
        bool found = false;
        // The first match in directory order wins, should two names differ only in case.
        while (const dirent* entry = readdir(directory))
            if (strcasecmp(entry->d_name, part.c_str()) == 0)
            {
                resolved += "/";
                // Copied before closedir, since the entry belongs to the open directory stream.
                resolved += entry->d_name;
                found = true;
                break;
            }
        closedir(directory);
        if (!found)
            return nullptr;
        // Steps over the slash; after the last component it lies past the end of the string, which
        // ends the loop.
        start = end + 1;
    }
    return std::fopen(resolved.c_str(), "rb");
}

void OpenOtherCaseStdio(benchmark::State& state)
{
    FIXTURE& fixture = Fixture();
    for (auto _ : state)
        for (const std::string& relative : fixture.UpperHostRelatives)
        {
            FILE* file = OpenAnyCase(fixture.Folder, relative);
            if (file == nullptr)
            {
                state.SkipWithError("open failed");
                return;
            }
            std::fclose(file);
        }
    state.SetItemsProcessed(state.iterations() * FILE_COUNT);
}

void OpenExactCaseStdio(benchmark::State& state)
{
    FIXTURE& fixture = Fixture();
    // Takes the full paths with a single fopen each and no fallback, the least an open by path
    // costs on stdio.
    for (auto _ : state)
        for (const std::string& path : fixture.HostPaths)
        {
            FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr)
            {
                state.SkipWithError("open failed");
                return;
            }
            std::fclose(file);
        }
    state.SetItemsProcessed(state.iterations() * FILE_COUNT);
}
} // namespace

BENCHMARK(ReadTreeVulib)->Name("Files/ReadTree/vulib")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadTreeStdio)->Name("Files/ReadTree/stdio")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmallReadsVulib, sync, 0)
    ->Name("Files/SmallReadsSync/vulib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmallReadsVulib, cached, 1)
    ->Name("Files/SmallReadsCached/vulib")
    ->Unit(benchmark::kMillisecond);
// stdio has no counterpart to the useCache switch, so the same function is registered twice, to
// give both the Sync and the Cached row a partner of the same name.
BENCHMARK(SmallReadsStdio)->Name("Files/SmallReadsSync/stdio")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallReadsStdio)->Name("Files/SmallReadsCached/stdio")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenOtherCaseVulib)->Name("Files/OpenOtherCase/vulib")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenOtherCaseStdio)->Name("Files/OpenOtherCase/stdio")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenExactCaseVulib)->Name("Files/OpenExactCase/vulib")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenExactCaseStdio)->Name("Files/OpenExactCase/stdio")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

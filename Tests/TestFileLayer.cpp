// TestFileLayer.cpp - the file layer's own parts: memory streams, file streams over the current
// set, installing sets (wide and 8-bit), whole-file loads, temporary files, the current
// directory and the "File" handle type.

#include "PlatformTest.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuHandle.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Puts the default set back whatever a test installed.
class FileLayer : public ::testing::Test
{
protected:
    void SetUp() override { LogPath = UseFreshLog("file-layer"); }
    // Tests here replace the process-wide file functions or switch archives off; both go back to
    // the default even when an assertion ended the test early.
    void TearDown() override
    {
        InstallFileFunctions(nullptr);
        SetUseArchive(1);
        PlatformTestResetAll();
    }
    std::string LogPath;
    TestFileTree Tree{"layer", u'T'};
};

// ---- Memory streams ----------------------------------------------------------------------------

TEST_F(FileLayer, MemoryStreamReadsWholeElementsThenTheRest)
{
    const uint8_t image[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    STREAM stream;
    ASSERT_EQ(OpenMemoryImageStream(&stream, image, sizeof(image)), 0);
    uint8_t buffer[16] = {};
    // 3 elements of 4 bytes exceed the 10-byte image, so 2 whole ones are delivered and 8 bytes
    // consumed.
    EXPECT_EQ(stream.Ops.Read(buffer, 4, 3, stream.Data), 2u);
    EXPECT_EQ(stream.Ops.Tell(stream.Data), 8);
    // Less than an element is left: its bytes are copied and count as one.
    std::memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(stream.Ops.Read(buffer, 4, 1, stream.Data), 1u);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(buffer[1], 9);
    // The filler survives past the two bytes that were left, so a short element is neither padded
    // nor read beyond the image.
    EXPECT_EQ(buffer[2], 0xEE);
    // Taking the last byte does not raise the end flag; it takes a further read that finds
    // nothing.
    EXPECT_EQ(stream.Ops.Eof(stream.Data), 0);
    EXPECT_EQ(stream.Ops.Read(buffer, 4, 1, stream.Data), 0u);
    EXPECT_NE(stream.Ops.Eof(stream.Data), 0);
    EXPECT_EQ(stream.Ops.IdleCheck(stream.Data), 1);
    // Requests of nothing read nothing; huge counts do not wrap.
    ASSERT_EQ(stream.Ops.Seek(stream.Data, 0, 0), 0);
    EXPECT_EQ(stream.Ops.Read(buffer, 4, 0, stream.Data), 0u);
    EXPECT_EQ(stream.Ops.Read(buffer, 0, 4, stream.Data), 0u);
    // 3 times SIZE_MAX / 2 does not fit in a size_t. From position 0 the 10 bytes hold 3 whole
    // elements, so the position ends at 9 and the odd byte stays for a later read.
    EXPECT_EQ(stream.Ops.Read(buffer, 3, SIZE_MAX / 2, stream.Data), 3u);
    EXPECT_EQ(stream.Ops.Tell(stream.Data), 9);
    EXPECT_EQ(stream.Ops.Close(stream.Data), 0);
}

TEST_F(FileLayer, MemoryStreamSeeksClamp)
{
    const uint8_t image[10] = {};
    MEMORY_STREAM* memory = OpenMemoryStream(image, sizeof(image));
    ASSERT_NE(memory, nullptr);
    const STREAM_OPS* ops = GetMemoryStreamOps();
    // Offset and origin of one seek and the position it must leave. Origins 0, 1 and 2 count from
    // the start, the current position and the end.
    struct SEEK_CASE
    {
        int64_t Offset;
        int Origin;
        int64_t Expected;
    };
    // Order matters, since origin 1 starts from where the previous case stopped: -3 from the end
    // gives 7, then 2 more gives 9, then -100 is held at 0. An unknown origin also lands on 0, and
    // the extreme offsets stop at the ends of the image, 10 and 0.
    const SEEK_CASE cases[] = {{-5, 0, 0}, {100, 2, 10}, {-3, 2, 7},         {2, 1, 9},        {-100, 1, 0},
                               {4, 0, 4},  {5, 7, 0},    {INT64_MAX, 1, 10}, {INT64_MIN, 2, 0}};
    for (const SEEK_CASE& c : cases)
    {
        // Raised by hand before each case, so the check below proves that the seek itself cleared
        // it.
        memory->EofFlag = 1;
        EXPECT_EQ(ops->Seek(memory, c.Offset, c.Origin), 0);
        EXPECT_EQ(ops->Tell(memory), c.Expected) << c.Offset << " from " << c.Origin;
        EXPECT_EQ(ops->Eof(memory), 0);
    }
    EXPECT_EQ(ops->Close(memory), 0);
}

TEST_F(FileLayer, FileStreamsGoThroughTheCurrentSet)
{
    Bytes content = PatternBytes(70000, 3);
    Tree.Write("s.bin", content);
    STREAM stream;
    ASSERT_EQ(OpenFileStream(&stream, Tree.Path("s.bin").c_str()), 0);
    // Five bytes more than the file holds, so the read has to stop at the end of the file and
    // report 70000.
    Bytes read(content.size() + 5);
    EXPECT_EQ(stream.Ops.Read(read.data(), 1, read.size(), stream.Data), content.size());
    read.resize(content.size());
    EXPECT_TRUE(read == content);
    // Ten bytes back from the end of 70000 is position 69990.
    EXPECT_EQ(stream.Ops.Seek(stream.Data, -10, 2), 0);
    EXPECT_EQ(stream.Ops.Tell(stream.Data), static_cast<int64_t>(content.size() - 10));
    EXPECT_EQ(stream.Ops.IdleCheck(stream.Data), 1);
    EXPECT_EQ(stream.Ops.Close(stream.Data), 0);
    EXPECT_EQ(OpenFileStream(&stream, Tree.Path("none.bin").c_str()), -1);
    // A failed open leaves a null Data, so a stream used before does not keep its old pointer.
    EXPECT_EQ(stream.Data, nullptr);
}

// ---- Installing sets ---------------------------------------------------------------------------

struct RECORDED
{
    std::u16string WidePath;
    std::string NarrowPath;
    int Opens = 0;
    int Closes = 0;
    FINDHANDLE ClosedFind = 0;
};
// Global because the installed callbacks are plain functions with no context argument to carry it.
RECORDED g_Recorded;

// Opens nothing: it notes the path and returns a fixed non-zero value, which the tests then look
// for wherever the handle should arrive unchanged.
FILEHANDLE RecordingOpen(const char16_t* path, int, int, int)
{
    g_Recorded.WidePath = path;
    g_Recorded.Opens++;
    return 0x1234;
}

int RecordingClose(FILEHANDLE)
{
    g_Recorded.Closes++;
    return 0;
}

TEST_F(FileLayer, AnApplicationSetWithGapsIsSettledAtInstallation)
{
    FILE_FUNCTIONS table = {};
    table.FileOpen = RecordingOpen;
    table.FileClose = RecordingClose;
    ASSERT_EQ(InstallFileFunctions(&table), 0);
    g_Recorded = {};
    EXPECT_EQ(FileOpen(u"C:\\x.bin", 0, 1, 0), 0x1234u);
    EXPECT_EQ(Utf8(g_Recorded.WidePath), "C:\\x.bin");
    uint8_t buffer[4];
    EXPECT_EQ(FileRead(buffer, 1, 4, 0x1234), -1);
    EXPECT_EQ(FileTell(0x1234), -1);
    EXPECT_EQ(FileSeek(0x1234, 0, 0), -1);
    EXPECT_EQ(FileIdleCheck(0x1234), 1);
    EXPECT_EQ(FileFindFirst(u"*", nullptr), -1);
    EXPECT_EQ(FileFindClose(5), -1);
    char16_t directory[64];
    EXPECT_EQ(FileGetDirSized(directory, sizeof(directory)), -1);
    EXPECT_EQ(FileClose(0x1234), 0);
    EXPECT_EQ(g_Recorded.Closes, 1);

    // Null puts the library's own set back; without archives it is the operating-system set.
    ASSERT_EQ(InstallFileFunctions(nullptr), 0);
    EXPECT_EQ(GetFileFunctions()->FileOpen, GetArchiveFileFunctions()->FileOpen);
    SetUseArchive(0);
    EXPECT_EQ(GetFileFunctions()->FileOpen, GetOsFileFunctions()->FileOpen);
    SetUseArchive(1);
    EXPECT_EQ(GetFileFunctions()->FileOpen, GetArchiveFileFunctions()->FileOpen);
}

// An application's 8-bit set: what it was given, and what it answers.
std::string g_NarrowDirectory;

FILEHANDLE NarrowOpen(const char* path, int, int, int)
{
    g_Recorded.NarrowPath = path;
    g_Recorded.Opens++;
    return 0x77;
}

int NarrowChangeDir(const char* path)
{
    g_Recorded.NarrowPath = path;
    return 0;
}

int NarrowGetDirSized(char* buffer, int bytes)
{
    // The size counts bytes including the terminator; a directory that does not fit is refused,
    // not shortened.
    if (static_cast<int>(g_NarrowDirectory.size()) + 1 > bytes)
        return -1;
    std::memcpy(buffer, g_NarrowDirectory.c_str(), g_NarrowDirectory.size() + 1);
    return 0;
}

// The older form has no size, so the caller must supply a buffer large enough for whatever the
// application answers.
int NarrowGetDir(char* buffer)
{
    std::memcpy(buffer, g_NarrowDirectory.c_str(), g_NarrowDirectory.size() + 1);
    return 0;
}

FINDHANDLE NarrowFindFirst(const char* pattern, FILE_FIND_INFO8* info)
{
    g_Recorded.NarrowPath = pattern;
    // A find may be started without a record, in which case just the handle is returned.
    if (info)
    {
        std::strcpy(info->Name, "\x93\xfa\x96\x7b.txt"); // 日本.txt in Shift-JIS
        info->IsDirectory = 0;
        info->Size = 42;
        info->LastWriteTime.Year = 2024;
    }
    return 5;
}

int RecordingFindClose(FINDHANDLE find)
{
    g_Recorded.ClosedFind = find;
    return 0;
}

// Fills the name to its last byte, so a conversion that looked for a terminator would run on into
// the following fields.
int NarrowFindNext(FINDHANDLE, FILE_FIND_INFO8* info)
{
    std::memset(info->Name, 'A', sizeof(info->Name)); // no terminator inside the record
    info->IsDirectory = 1;
    return 0;
}

TEST_F(FileLayer, EightBitSetsGetPathsAndGiveNamesInTheApiCodeSet)
{
    ASSERT_EQ(SetApiCodeSet(CODESET_SHIFT_JIS), 0);
    FILE_FUNCTIONS8 narrow = {};
    narrow.FileOpen = NarrowOpen;
    narrow.FileClose = RecordingClose;
    narrow.FileChangeDir = NarrowChangeDir;
    narrow.FileGetDir = NarrowGetDir;
    narrow.FileGetDirSized = NarrowGetDirSized;
    narrow.FileFindFirst = NarrowFindFirst;
    narrow.FileFindNext = NarrowFindNext;
    narrow.FileFindClose = RecordingFindClose;
    ASSERT_EQ(InstallFileFunctions8(&narrow), 0);
    g_Recorded = {};

    EXPECT_EQ(FileOpen(u"C:\\\x65E5\x672C\\a.png", 0, 1, 0), 0x77u);
    EXPECT_EQ(g_Recorded.NarrowPath, "C:\\\x93\xfa\x96\x7b\\a.png");
    EXPECT_EQ(FileClose(0x77), 0);
    EXPECT_EQ(FileChangeDir(u"D:\\\x8A9E"), 0);
    EXPECT_EQ(g_Recorded.NarrowPath, "D:\\\x8c\xea");

    g_NarrowDirectory = "E:\\\x93\xfa";
    char16_t directory[64];
    ASSERT_EQ(FileGetDirSized(directory, sizeof(directory)), 0);
    EXPECT_EQ(Utf8(directory), "E:\\\xE6\x97\xA5");
    char16_t whole[FILE_PATH_UNITS];
    ASSERT_EQ(GetFileFunctions()->FileGetDir(whole), 0);
    EXPECT_EQ(Utf8(whole), "E:\\\xE6\x97\xA5");

    FILE_FIND_INFO info = {};
    FINDHANDLE find = FileFindFirst(u"C:\\*.txt", &info);
    EXPECT_EQ(find, 5);
    EXPECT_EQ(g_Recorded.NarrowPath, "C:\\*.txt");
    EXPECT_EQ(Utf8(info.Name), "\xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_EQ(info.Size, 42u);
    EXPECT_EQ(info.LastWriteTime.Year, 2024);
    ASSERT_EQ(FileFindNext(find, &info), 0);
    EXPECT_EQ(info.IsDirectory, 1);
    EXPECT_LT(WideStrLength(info.Name), FILE_FIND_NAME_UNITS) << "always terminated";
    EXPECT_EQ(FileFindClose(find), 0);
    EXPECT_EQ(g_Recorded.ClosedFind, find);

    // A path that does not fit the adapters' buffer is refused, not cut.
    std::u16string longPath = u"C:\\" + std::u16string(FILE_NARROW_PATH_BYTES, u'a');
    g_Recorded.Opens = 0;
    EXPECT_EQ(FileOpen(longPath.c_str(), 0, 1, 0), 0u);
    EXPECT_EQ(g_Recorded.Opens, 0);

    ASSERT_EQ(InstallFileFunctions8(nullptr), 0);
    EXPECT_EQ(GetFileFunctions()->FileOpen, GetArchiveFileFunctions()->FileOpen);
}

// ---- Whole files -------------------------------------------------------------------------------

TEST_F(FileLayer, LoadFileToMemoryReadsTheWholeFile)
{
    // Nothing, the smallest content and a larger block; each pass overwrites the same file, which
    // also checks that the size is taken afresh.
    for (size_t size : {size_t(0), size_t(1), size_t(200000)})
    {
        Bytes content = PatternBytes(size, static_cast<uint32_t>(size));
        Tree.Write("load.bin", content);
        void* data = nullptr;
        int64_t loaded = -1;
        const int allocations = GetAllocCount();
        ASSERT_EQ(LoadFileToMemory(Tree.Path("load.bin").c_str(), &data, &loaded, 1), 0) << size;
        ASSERT_NE(data, nullptr) << "an empty file still gets a block";
        EXPECT_EQ(loaded, static_cast<int64_t>(size));
        if (size > 0)
        {
            // Skipped for the empty file, whose vector may have a null data pointer that memcmp
            // must not be given.
            EXPECT_EQ(std::memcmp(data, content.data(), size), 0);
        }
        // The block belongs to the caller and goes back through VU_FREE. The allocation count then
        // shows that loading kept nothing else.
        VU_FREE(data);
        EXPECT_EQ(GetAllocCount(), allocations);
    }
}

TEST_F(FileLayer, LoadFileToMemoryLogsWhatFails)
{
    // Starts with a pointer and a size that are plainly wrong, so the checks show that a failed
    // load resets both.
    void* data = reinterpret_cast<void*>(1);
    int64_t size = 5;
    EXPECT_EQ(LoadFileToMemory(Tree.Path("quiet.bin").c_str(), &data, &size, 0), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    // Checked before the second load, because that one does write the message. The last argument
    // of the load decides whether failures are logged.
    EXPECT_EQ(ReadLogUtf8(LogPath).find("File Open Error"), std::string::npos);
    EXPECT_EQ(LoadFileToMemory(Tree.Path("loud.bin").c_str(), &data, &size, 1), -1);
    EXPECT_NE(ReadLogUtf8(LogPath).find("File Open Error : T:\\loud.bin"), std::string::npos);
}

// A set whose files claim a size and then deliver less (or claim more than memory holds).
int64_t g_ClaimedSize = 0;
// Shared by the callbacks below, which act as one imaginary file whatever handle they are given.
int64_t g_Position = 0;
FILEHANDLE ShortOpen(const char16_t*, int, int, int)
{
    g_Position = 0;
    return 9;
}
int ShortClose(FILEHANDLE)
{
    return 0;
}
int64_t ShortTell(FILEHANDLE)
{
    return g_Position;
}
// From the end it counts back from the claimed size, so seeking there and asking for the position
// yields whatever size the test chose. Any other origin is taken as an absolute position.
int ShortSeek(FILEHANDLE, int64_t offset, int origin)
{
    g_Position = origin == 2 ? g_ClaimedSize + offset : offset;
    return 0;
}
// Delivers nothing, whatever was asked for, so the claimed size can't be met.
int64_t ShortRead(void*, size_t, size_t, FILEHANDLE)
{
    return 0;
}

TEST_F(FileLayer, LoadFileToMemoryRefusesShortReadsAndHugeFiles)
{
    FILE_FUNCTIONS table = {};
    table.FileOpen = ShortOpen;
    table.FileClose = ShortClose;
    table.FileTell = ShortTell;
    table.FileSeek = ShortSeek;
    table.FileRead = ShortRead;
    ASSERT_EQ(InstallFileFunctions(&table), 0);
    const int allocations = GetAllocCount();
    void* data = nullptr;
    int64_t size = 0;
    // The size is believable, so a block is allocated and the read comes up 1000 bytes short. The
    // block must then be freed and the caller's pointer left null.
    g_ClaimedSize = 1000;
    EXPECT_EQ(LoadFileToMemory(u"X:\\short.bin", &data, &size, 1), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(ReadLogUtf8(LogPath).find("File Load : Read Error : X:\\short.bin"), std::string::npos);
    // 2 to the power 40 bytes, one tebibyte: the load has to fail at the allocation, with its own
    // message, before it reads.
    g_ClaimedSize = int64_t(1) << 40;
    EXPECT_EQ(LoadFileToMemory(u"X:\\huge.bin", &data, &size, 1), -1);
    EXPECT_NE(ReadLogUtf8(LogPath).find("File Load : Memory Alloc Error : X:\\huge.bin"), std::string::npos);
    // Taken over both failures, so a block lost on either path would show.
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(FileLayer, TemporaryFilesAreNewAndWritable)
{
    char16_t name[FILE_PATH_UNITS];
    HANDLE file = CreateTempFile(name, sizeof(name));
    ASSERT_NE(file, nullptr);
    char16_t folder[FILE_PATH_UNITS];
    ASSERT_GT(GetTempPathW(FILE_PATH_UNITS, folder), 0u);
    // rfind with position 0 can match just at the start, so this asks whether the name begins with
    // the temporary folder.
    EXPECT_EQ(std::u16string(name).rfind(folder, 0), 0u) << Utf8(name);
    Bytes content = PatternBytes(100000, 8);
    EXPECT_EQ(WriteTempFile(file, content.data(), content.size()), static_cast<int64_t>(content.size()));
    // Closed before the load, which opens the file again by name and so checks what really reached
    // the disk.
    EXPECT_TRUE(CloseHandle(file));
    void* data = nullptr;
    int64_t size = 0;
    ASSERT_EQ(LoadFileToMemory(name, &data, &size, 1), 0);
    EXPECT_EQ(size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(std::memcmp(data, content.data(), content.size()), 0);
    VU_FREE(data);
    // Creating the file does not arrange for its removal; deleting it is left to the caller.
    EXPECT_TRUE(DeleteFileW(name));
    // A name buffer too small for the name gets no cut name and no file.
    char16_t tiny[4];
    // The size is again in bytes: 4 units are 8 bytes, too few for a full path.
    EXPECT_EQ(CreateTempFile(tiny, sizeof(tiny)), nullptr);
    EXPECT_EQ(WriteTempFile(nullptr, content.data(), 1), -1);
}

TEST_F(FileLayer, TheCurrentDirectoryIsKeptAndPutBack)
{
    char16_t before[FILE_PATH_UNITS];
    ASSERT_EQ(FileGetDirSized(before, sizeof(before)), 0);
    // Saved before the change. The directory belongs to the whole process, and TearDown does not
    // put it back, so the test has to do so itself.
    ASSERT_EQ(FileSaveCurrentDirectory(), 0);
    ASSERT_EQ(FileChangeDir(Tree.Path("").c_str()), 0);
    char16_t moved[FILE_PATH_UNITS];
    ASSERT_EQ(FileGetDirSized(moved, sizeof(moved)), 0);
    EXPECT_EQ(Utf8(moved), "T:\\");
    // "T:\" needs three units and a terminator, so this buffer is exactly one unit short.
    char16_t small[3];
    EXPECT_EQ(FileGetDirSized(small, sizeof(small)), -1);
    ASSERT_EQ(FileRestoreCurrentDirectory(), 0);
    char16_t after[FILE_PATH_UNITS];
    ASSERT_EQ(FileGetDirSized(after, sizeof(after)), 0);
    EXPECT_EQ(Utf8(after), Utf8(before));
}

// ---- "File" handles ----------------------------------------------------------------------------

int g_Released = 0;
// Adds the pointed-to weight rather than counting calls: a total of 3 shows both that the argument
// came through and that the release ran once, as a second call would give 6.
void CountRelease(void* argument)
{
    g_Released += *static_cast<int*>(argument);
}

TEST_F(FileLayer, FileHandlesReleaseWhatTheyHold)
{
    // Taken before initialisation, so the last check covers all that starting, the handles and the
    // end allocate.
    const int allocations = GetAllocCount();
    ASSERT_EQ(FileAccessInit(), 0);
    // Starting twice is refused, but the first start stays in force, as the next check shows.
    EXPECT_EQ(FileAccessInit(), -1);
    EXPECT_EQ(FileAccessIsStarted(), 1);
    EXPECT_EQ(GetHandleCount(HANDLE_TYPE_FILE), 0);
    EXPECT_NE(ReadLogUtf8(LogPath).find("ファイルアクセス処理の初期化...成功"), std::string::npos);

    FILE_FUNCTIONS table = {};
    table.FileOpen = RecordingOpen;
    table.FileClose = RecordingClose;
    ASSERT_EQ(InstallFileFunctions(&table), 0);
    g_Recorded = {};
    int fileHandle = AddFileHandleForFile(FileOpen(u"C:\\f", 0, 1, 0));
    ASSERT_GE(fileHandle, 0);
    EXPECT_EQ(HandleTypeOf(fileHandle), HANDLE_TYPE_FILE);
    FILEHANDLE file = 0;
    EXPECT_EQ(GetFileHandleFile(fileHandle, &file), 0);
    EXPECT_EQ(file, 0x1234u);
    // 0 is what a failed open returns, so it can't be wrapped, and an open can be passed in
    // without a test in between.
    EXPECT_EQ(AddFileHandleForFile(0), -1);

    int weight = 3;
    // The test does not free this block. The final allocation count therefore fails unless the
    // handle releases it.
    void* block = VU_ALLOC(100);
    int memoryHandle = AddFileHandleForMemory(block, 100, 1, CountRelease, &weight);
    ASSERT_GE(memoryHandle, 0);
    void* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(GetFileHandleMemory(memoryHandle, &data, &size), 0);
    EXPECT_EQ(data, block);
    EXPECT_EQ(size, 100u);
    // A handle holds either a file or memory, and asking for the kind it does not hold is an
    // error.
    EXPECT_EQ(GetFileHandleFile(memoryHandle, &file), -1) << "the other kind";

    g_Released = 0;
    EXPECT_EQ(DeleteHandle(memoryHandle), 0);
    EXPECT_EQ(g_Released, 3);
    EXPECT_EQ(GetFileHandleMemory(memoryHandle, &data, &size), -1);
    // The end deletes what is left: the open file is closed.
    EXPECT_EQ(g_Recorded.Closes, 0);
    ASSERT_EQ(FileAccessEnd(), 0);
    EXPECT_EQ(g_Recorded.Closes, 1);
    // -1 means the type is no longer registered, unlike the 0 seen after the start, which meant
    // registered but empty.
    EXPECT_EQ(GetHandleCount(HANDLE_TYPE_FILE), -1);
    EXPECT_EQ(FileAccessEnd(), -1);
    InstallFileFunctions(nullptr);
    EXPECT_EQ(GetAllocCount(), allocations);
}

TEST_F(FileLayer, StartAndEndTwiceLeaveNothingBehind)
{
    Tree.Write("left-open.txt", Bytes{1});
    const int allocations = GetAllocCount();
    // The second pass shows that the end leaves a state from which the library can be started
    // again.
    for (int cycle = 0; cycle < 2; cycle++)
    {
        ASSERT_EQ(FileAccessInit(), 0);
        // Files still open through the archive-aware set at the end are closed by it.
        ASSERT_NE(ArchiveFileOpen(Tree.Path("left-open.txt").c_str(), 0, 1, 0), 0u);
        ASSERT_NE(ArchiveFileOpen(Tree.Path("left-open.txt").c_str(), 1, 1, 1), 0u);
        // This file is held from two sides, by its handle and, since the archive-aware set is
        // current, by the open-file table. The end has to settle both without closing it twice or
        // leaving it counted.
        ASSERT_GE(AddFileHandleForFile(FileOpen(Tree.Path("left-open.txt").c_str(), 0, 1, 0)), 0);
        ASSERT_EQ(FileAccessEnd(), 0);
        EXPECT_EQ(g_ArchiveFiles.OpenCount, 0);
        EXPECT_EQ(IsAnyHandleTypeRegistered(), 0);
        EXPECT_EQ(GetAllocCount(), allocations) << "cycle " << cycle;
    }
}
} // namespace

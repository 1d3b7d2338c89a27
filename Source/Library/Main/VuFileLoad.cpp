// VuFileLoad.cpp - whole files into memory, and temporary files.

#include "VuFile.h"
#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

namespace
{
// Reads a whole file into one allocated block through the library's file functions, and makes and
// fills temporary files through Win32 calls. The two halves share no state: LoadFileToMemory
// opens, measures, reads and closes in one call, while the handle from CreateTempFile is passed to
// WriteTempFile by the caller, who also has to close it.
constexpr DWORD WRITE_CHUNK_BYTES = 0x40000000;
constexpr int TEMP_FOLDER_UNITS = 1536;

class FileCloser
{
public:
    explicit FileCloser(FILEHANDLE file) : File(file) {}
    ~FileCloser() { FileClose(File); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILEHANDLE File;
};
} // namespace

int LoadFileToMemory(const char16_t* path, void** data, int64_t* size, int reportMissing)
{
    // Both outputs are cleared before any later failure, so a caller sees null and 0 unless the
    // load succeeds.
    if (data == nullptr || size == nullptr)
        return -1;
    *data = nullptr;
    *size = 0;
    if (path == nullptr)
        return -1;
    FILEHANDLE file = FileOpen(path, 0, 1, 0);
    if (file == 0)
    {
        if (reportMissing)
            LogWriteFormat(u"File Open Error : %s", path);
        return -1;
    }
    // From here on each return closes the file through this object.
    FileCloser closer(file);
    int64_t total = -1;
    if (FileSeek(file, 0, 2) == 0)
        total = FileTell(file);
    if (total < 0 || FileSeek(file, 0, 0) != 0)
        return LogWriteFormat(u"File Load : Read Error : %s", path);
    if (static_cast<uint64_t>(total) > VU_MAX_ALLOCATION_SIZE)
        return LogWriteFormat(u"File Load : Memory Alloc Error : %s", path);

    // An empty file still gets a block of its own, so a caller can free what it was given.
    TaggedBuffer<uint8_t> buffer(total > 0 ? static_cast<size_t>(total) : 1, __FILE__, __LINE__);
    if (!buffer)
        return LogWriteFormat(u"File Load : Memory Alloc Error : %s", path);
    // The file is read as one element of total bytes, so a short read cannot return 1 and counts
    // as an error.
    if (total > 0 && FileRead(buffer.Get(), static_cast<size_t>(total), 1, file) != 1)
        return LogWriteFormat(u"File Load : Read Error : %s", path);
    *data = buffer.Release();
    *size = total;
    return 0;
}

HANDLE CreateTempFile(char16_t* nameOut, int nameOutBytes)
{
    char16_t folder[TEMP_FOLDER_UNITS + 2];
    DWORD length = GetTempPathW(TEMP_FOLDER_UNITS, folder);
    // A length at or above the limit means the path did not fit. The longest accepted is 1535
    // units, and the two spare units leave room for a separator and terminator.
    if (length == 0 || length >= TEMP_FOLDER_UNITS)
        return nullptr;
    if (folder[length - 1] != u'\\')
    {
        folder[length] = u'\\';
        folder[length + 1] = 0;
    }
    char16_t placeholder[MAX_PATH + 1];
    if (GetTempFileNameW(folder, u"tmp", 0, placeholder) == 0)
        return nullptr;
    char16_t full[FILE_PATH_UNITS];
    if (MakeFullPath(placeholder, full, sizeof(full), nullptr) != 0)
    {
        DeleteFileW(placeholder);
        return nullptr;
    }
    // The size is in bytes and the length in units: 520 bytes hold 259 units and the terminator.
    if (nameOut != nullptr && WideStrLength(full) + 1 > nameOutBytes / 2)
    {
        // A cut name would name another file.
        DeleteFileW(full);
        return nullptr;
    }
    // GetTempFileNameW has already created the file, and CREATE_NEW fails on an existing one, so
    // the placeholder must go first.
    DeleteFileW(full);
    HANDLE file = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    if (nameOut != nullptr)
        WideStrCopy(nameOut, full);
    return file;
}

int64_t WriteTempFile(HANDLE file, const void* data, uint64_t bytes)
{
    if (file == nullptr || (data == nullptr && bytes != 0))
        return -1;
    uint64_t total = 0;
    while (total < bytes)
    {
        uint64_t left = bytes - total;
        // WriteFile takes a 32-bit length, so large data goes out in pieces: 2.5 GiB takes calls
        // of 1, 1 and 0.5 GiB.
        DWORD ask = left > WRITE_CHUNK_BYTES ? WRITE_CHUNK_BYTES : static_cast<DWORD>(left);
        DWORD written = 0;
        // A failure after some progress returns the bytes written so far, so callers must compare
        // the result with the size they asked for.
        if (!WriteFile(file, static_cast<const uint8_t*>(data) + total, ask, &written, nullptr))
            return total > 0 ? static_cast<int64_t>(total) : -1;
        // Without this stop, a write that succeeds with no progress would loop forever.
        if (written == 0)
            break;
        total += written;
    }
    return static_cast<int64_t>(total);
}

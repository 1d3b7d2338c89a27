// VuFileWriteWin.cpp - the few files the library writes: the log, and temporary files that
// hand memory images to platform decoders which only read named files.

#include "VuFile.h"
#include "VuChar.h"

namespace
{
// WriteFile takes a 32-bit count, so a 64-bit size has to be split: 0x90000000 bytes go out as
// 0x40000000, 0x40000000 and 0x10000000.
constexpr DWORD WRITE_CHUNK_BYTES = 0x40000000;
constexpr int TEMP_FOLDER_UNITS = 1536;

// One WriteFile call per chunk; a short write ends it. The bytes written, or -1 when none were.
int64_t WriteAll(HANDLE file, const void* data, uint64_t bytes)
{
    uint64_t total = 0;
    while (total < bytes)
    {
        uint64_t left = bytes - total;
        DWORD ask = left > WRITE_CHUNK_BYTES ? WRITE_CHUNK_BYTES : static_cast<DWORD>(left);
        DWORD written = 0;
        // A failure after some progress returns the partial total, so a caller must compare the
        // result with `bytes` to know that everything was written.
        if (!WriteFile(file, static_cast<const uint8_t*>(data) + total, ask, &written, nullptr))
            return total > 0 ? static_cast<int64_t>(total) : -1;
        // A call that succeeds but writes nothing would otherwise repeat forever.
        if (written == 0)
            break;
        total += written;
    }
    return static_cast<int64_t>(total);
}
} // namespace

int OsFileAppend(const char16_t* path, const void* data, size_t bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    // OPEN_ALWAYS keeps existing content but starts at offset 0; without this seek the write would
    // overwrite the beginning.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
    return 0;
}

int OsFileReplace(const char16_t* path, const void* data, size_t bytes)
{
    // The result can be ignored: if the old file survives, CREATE_NEW fails below and the function
    // returns -1.
    DeleteFileW(path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
    return 0;
}

// Failure is nullptr, not INVALID_HANDLE_VALUE, which is what WriteTempFile tests for. On success
// the caller must close the handle.
HANDLE CreateTempFile(char16_t* nameOut, int nameOutBytes)
{
    char16_t folder[TEMP_FOLDER_UNITS + 2];
    DWORD length = GetTempPathW(TEMP_FOLDER_UNITS, folder);
    // A result at or above the capacity is the size needed, not a length written.
    if (length == 0 || length >= TEMP_FOLDER_UNITS)
        return nullptr;
    if (folder[length - 1] != u'\\')
    {
        folder[length] = u'\\';
        folder[length + 1] = 0;
    }
    char16_t placeholder[MAX_PATH + 1];
    // Passing 0 makes the system create an empty file under a unique name, so later failures
    // delete it.
    if (GetTempFileNameW(folder, u"tmp", 0, placeholder) == 0)
        return nullptr;
    char16_t full[FILE_PATH_UNITS];
    if (MakeFullPath(placeholder, full, sizeof(full), nullptr) != 0)
    {
        DeleteFileW(placeholder);
        return nullptr;
    }
    // The capacity is in bytes: 520 holds 260 units, so at most 259 plus the terminator.
    if (nameOut != nullptr && WideStrLength(full) + 1 > nameOutBytes / 2)
    {
        // A cut name would name another file.
        DeleteFileW(full);
        return nullptr;
    }
    // The placeholder must go first, since CREATE_NEW refuses an existing file.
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
    return WriteAll(file, data, bytes);
}

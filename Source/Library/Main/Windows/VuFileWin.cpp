// VuFileWin.cpp - the operating-system file set: disk files through the platform's file calls,
// synchronous, or with a reading thread per file that keeps a 128 KiB read-ahead cache and can
// complete reads in the background.
//
// A threaded file and its thread hand over through two manual-reset events: the caller waits for
// DoneEvent before it writes a command, so at most one command is in flight, and the thread only
// reads ahead while no command is pending. The cache is a window of the file: CachePos is the
// file offset of its first valid byte, which sits CacheStart bytes into the block; a read served
// from the cache moves CacheStart on instead of moving the rest of the block. A synchronous read
// that the cache holds whole is copied out by the caller under the cache's lock, so sequential
// small reads cost a hand-over only when the cache has to be filled again.
//
// Reads never pass the size taken at open and report the bytes that really arrived (a file that
// shrank while open gives a short read, not stale bytes counted as read). Asynchronous reads
// return the elements asked for at once; FileIdleCheck tells when they have landed.

#include "VuFile.h"
#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
constexpr uint32_t OS_FILE_MAGIC = 0x454C4946; // "FILE"
constexpr DWORD READ_CHUNK_BYTES = 0x40000000; // one ReadFile call at most
constexpr DWORD READ_AHEAD_IDLE_MS = 100;

enum FILE_COMMAND
{
    FILE_COMMAND_OPEN = 0,
    FILE_COMMAND_CLOSE_FILE = 1,
    FILE_COMMAND_READ = 2,
    FILE_COMMAND_SEEK = 3,
    FILE_COMMAND_END = 4,
};

// The part of a threaded file that its thread works on; synchronous files have none, so that an
// open that fails or needs no thread costs no more than the platform's own open.
struct FILE_WORKER
{
    LIB_THREAD Thread;
    HANDLE ThreadFile; // the thread's own platform file
    HANDLE RequestEvent;
    HANDLE DoneEvent;
    int Command;
    int Exited;
    int OpenFailed;
    int64_t Size; // of the file, taken at open
    char16_t Path[FILE_PATH_UNITS];
    uint8_t* ReadBuffer;
    int64_t ReadPos;
    uint64_t ReadSize;
    uint64_t ReadDone; // bytes delivered by the last read command
    int64_t SeekPos;
    uint8_t* Cache;
    int64_t CachePos;
    int64_t CacheFill;
    int64_t CacheStart;
    // Guards the cache between the thread's read-ahead and the caller, which copies a hit out
    // itself while no command is pending.
    LIB_CRITICAL_SECTION CacheLock;
};

struct OS_FILE
{
    uint32_t Magic;
    int EofFlag;
    int64_t Position;
    int64_t Size;
    int Async;
    HANDLE Handle; // synchronous files
    int Threaded;
    int UseCache;
    FILE_WORKER* Worker; // threaded files: the block shared with the file's thread
};

struct OS_FIND
{
    HANDLE Find;
};

OS_FILE* FileOf(FILEHANDLE file)
{
    OS_FILE* record = reinterpret_cast<OS_FILE*>(file);
    if (record == nullptr || record->Magic != OS_FILE_MAGIC)
        return nullptr;
    return record;
}

HANDLE OpenForReading(const char16_t* path)
{
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

int64_t SizeOf(HANDLE handle)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return -1;
    return size.QuadPart;
}

bool SetPosition(HANDLE handle, int64_t position)
{
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
}

// Reads up to `bytes` in chunks the platform call can take; the bytes read.
uint64_t ReadFully(HANDLE handle, void* buffer, uint64_t bytes)
{
    uint64_t total = 0;
    while (total < bytes)
    {
        uint64_t left = bytes - total;
        DWORD ask = left > READ_CHUNK_BYTES ? READ_CHUNK_BYTES : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(handle, static_cast<uint8_t*>(buffer) + total, ask, &got, nullptr) || got == 0)
            break;
        total += got;
    }
    return total;
}

// ---- The file's thread -----------------------------------------------------------------------

// Fills the cache from ReadPos when a small read misses it, so the next reads are copies.
void RefillCacheAt(FILE_WORKER* file, int64_t position)
{
    file->CachePos = position;
    file->CacheStart = 0;
    file->CacheFill = 0;
    if (SetPosition(file->ThreadFile, position))
        file->CacheFill = static_cast<int64_t>(ReadFully(file->ThreadFile, file->Cache, FILE_CACHE_BYTES));
}

void TakeFromCache(FILE_WORKER* file)
{
    if (file->Cache == nullptr || file->ReadPos != file->CachePos || file->CacheFill <= 0 ||
        file->ReadSize == 0)
        return;
    uint64_t n = file->ReadSize < static_cast<uint64_t>(file->CacheFill)
                     ? file->ReadSize
                     : static_cast<uint64_t>(file->CacheFill);
    std::memcpy(file->ReadBuffer, file->Cache + file->CacheStart, static_cast<size_t>(n));
    file->ReadBuffer += n;
    file->ReadPos += static_cast<int64_t>(n);
    file->ReadSize -= n;
    file->ReadDone += n;
    file->CachePos += static_cast<int64_t>(n);
    file->CacheStart += static_cast<int64_t>(n);
    file->CacheFill -= static_cast<int64_t>(n);
    if (file->CacheFill == 0)
        file->CacheStart = 0;
}

void RunRead(FILE_WORKER* file)
{
    file->ReadDone = 0;
    TakeFromCache(file);
    if (file->ReadSize == 0)
        return;
    if (file->Cache != nullptr && file->ReadSize < FILE_CACHE_BYTES)
    {
        RefillCacheAt(file, file->ReadPos);
        TakeFromCache(file);
        return; // what the cache did not get is past the end of the file
    }
    uint64_t got = 0;
    if (SetPosition(file->ThreadFile, file->ReadPos))
        got = ReadFully(file->ThreadFile, file->ReadBuffer, file->ReadSize);
    file->ReadDone += got;
    if (file->Cache != nullptr)
    {
        file->CachePos = file->ReadPos + static_cast<int64_t>(got);
        file->CacheStart = 0;
        file->CacheFill = 0;
    }
}

void ReadAhead(FILE_WORKER* file)
{
    CS_SCOPED_LOCK(&file->CacheLock);
    if (file->ThreadFile == nullptr || file->CacheFill >= FILE_CACHE_BYTES ||
        file->CachePos + file->CacheFill >= file->Size)
        return;
    // Room at the end of the block first; the valid part moves to the front only when less than
    // half of the block is left behind it.
    if (file->CacheStart > 0 && file->CacheStart + file->CacheFill > FILE_CACHE_BYTES / 2)
    {
        std::memmove(file->Cache, file->Cache + file->CacheStart, static_cast<size_t>(file->CacheFill));
        file->CacheStart = 0;
    }
    const int64_t end = file->CacheStart + file->CacheFill;
    if (end >= FILE_CACHE_BYTES)
        return;
    if (!SetPosition(file->ThreadFile, file->CachePos + file->CacheFill))
        return;
    file->CacheFill += static_cast<int64_t>(
        ReadFully(file->ThreadFile, file->Cache + end, static_cast<uint64_t>(FILE_CACHE_BYTES - end)));
}

void CloseThreadFile(FILE_WORKER* file)
{
    if (file->ThreadFile != nullptr)
        CloseHandle(file->ThreadFile);
    file->ThreadFile = nullptr;
}

void FileThreadMain(LIB_THREAD*, void* parameter)
{
    FILE_WORKER* file = static_cast<FILE_WORKER*>(parameter);
    for (;;)
    {
        DWORD wait =
            WaitForSingleObject(file->RequestEvent, file->Cache != nullptr ? READ_AHEAD_IDLE_MS : INFINITE);
        if (wait == WAIT_TIMEOUT)
        {
            ReadAhead(file);
            continue;
        }
        if (wait != WAIT_OBJECT_0)
            break;
        ResetEvent(file->RequestEvent);
        ResetEvent(file->DoneEvent);
        bool end = false;
        switch (file->Command)
        {
            case FILE_COMMAND_OPEN:
                file->ThreadFile = OpenForReading(file->Path);
                if (file->ThreadFile == nullptr)
                {
                    file->OpenFailed = 1;
                    end = true;
                }
                break;
            case FILE_COMMAND_CLOSE_FILE:
                CloseThreadFile(file);
                break;
            case FILE_COMMAND_READ:
                RunRead(file);
                break;
            case FILE_COMMAND_SEEK:
                // Errors here are not reported: the next read seeks again.
                SetPosition(file->ThreadFile, file->SeekPos);
                if (file->Cache != nullptr)
                {
                    file->CachePos = file->SeekPos;
                    file->CacheStart = 0;
                    file->CacheFill = 0;
                }
                break;
            case FILE_COMMAND_END:
            default:
                CloseThreadFile(file);
                end = true;
                break;
        }
        if (end)
            break;
        SetEvent(file->DoneEvent);
    }
    file->Exited = 1;
    SetEvent(file->DoneEvent);
}

// ---- The caller's side -----------------------------------------------------------------------

// A read that the cache holds whole is copied out by the caller, without a hand-over.
bool TakeWholeFromCache(FILE_WORKER* file, int64_t position, void* buffer, uint64_t bytes)
{
    CS_SCOPED_LOCK(&file->CacheLock);
    if (file->CachePos != position || static_cast<uint64_t>(file->CacheFill) < bytes)
        return false;
    std::memcpy(buffer, file->Cache + file->CacheStart, static_cast<size_t>(bytes));
    file->CachePos += static_cast<int64_t>(bytes);
    file->CacheStart += static_cast<int64_t>(bytes);
    file->CacheFill -= static_cast<int64_t>(bytes);
    if (file->CacheFill == 0)
        file->CacheStart = 0;
    return true;
}

void WaitDone(FILE_WORKER* file)
{
    WaitForSingleObject(file->DoneEvent, INFINITE);
}

void Issue(FILE_WORKER* file, int command)
{
    file->Command = command;
    ResetEvent(file->DoneEvent);
    SetEvent(file->RequestEvent);
}

void ReleaseThreadParts(FILE_WORKER* file)
{
    if (file->Thread.Handle != nullptr)
    {
        WaitForSingleObject(file->Thread.Handle, INFINITE);
        ThreadClose(&file->Thread);
    }
    if (file->RequestEvent != nullptr)
        CloseHandle(file->RequestEvent);
    if (file->DoneEvent != nullptr)
        CloseHandle(file->DoneEvent);
    if (file->Cache != nullptr)
        CriticalSectionDelete(&file->CacheLock);
    VU_FREE(file->Cache);
    VU_FREE(file);
}

void FreeFile(OS_FILE* file)
{
    file->Magic = 0;
    VU_FREE(file);
}

// The worker of a threaded file, its thread running and the file open on it; null on failure
// (logged).
FILE_WORKER* StartWorker(const char16_t* path, int64_t size, int useCache)
{
    if (WideStrLength(path) + 1 > FILE_PATH_UNITS)
        return nullptr;
    FILE_WORKER* worker = static_cast<FILE_WORKER*>(VU_CALLOC(sizeof(FILE_WORKER)));
    if (worker == nullptr)
        return nullptr;
    worker->Size = size;
    if (useCache)
    {
        worker->Cache = static_cast<uint8_t*>(VU_ALLOC(FILE_CACHE_BYTES));
        if (worker->Cache == nullptr)
        {
            VU_FREE(worker);
            LogWrite(u"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return nullptr;
        }
        CriticalSectionInit(&worker->CacheLock);
    }
    worker->RequestEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->DoneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (worker->RequestEvent == nullptr || worker->DoneEvent == nullptr ||
        ThreadCreate(&worker->Thread, FileThreadMain, worker) != 0)
    {
        worker->Thread.Handle = nullptr;
        ReleaseThreadParts(worker);
        LogWrite(u"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return nullptr;
    }
    ThreadSetPriority(&worker->Thread, 0);
    WideStrCopy(worker->Path, path);
    Issue(worker, FILE_COMMAND_OPEN);
    ThreadResume(&worker->Thread);
    WaitDone(worker);
    if (worker->OpenFailed)
    {
        ReleaseThreadParts(worker);
        LogWrite(u"ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    return worker;
}
} // namespace

FILEHANDLE OsFileOpen(const char16_t* path, int useCache, int, int async)
{
    if (path == nullptr)
        return 0;
    // The platform first: a missing file (the archive lookup probes many) allocates nothing.
    HANDLE handle = OpenForReading(path);
    if (handle == nullptr)
        return 0;
    const int64_t size = SizeOf(handle);
    OS_FILE* file = size >= 0 ? static_cast<OS_FILE*>(VU_CALLOC(sizeof(OS_FILE))) : nullptr;
    if (file == nullptr)
    {
        CloseHandle(handle);
        return 0;
    }
    file->Magic = OS_FILE_MAGIC;
    file->Size = size;
    file->Async = async ? 1 : 0;
    file->UseCache = useCache ? 1 : 0;
    file->Threaded = file->Async || file->UseCache;
    if (!file->Threaded)
    {
        file->Handle = handle;
        return reinterpret_cast<FILEHANDLE>(file);
    }
    CloseHandle(handle);
    file->Worker = StartWorker(path, size, file->UseCache);
    if (file->Worker == nullptr)
    {
        FreeFile(file);
        return 0;
    }
    return reinterpret_cast<FILEHANDLE>(file);
}

int OsFileClose(FILEHANDLE handle)
{
    OS_FILE* file = FileOf(handle);
    if (file == nullptr)
        return -1;
    if (!file->Threaded)
    {
        if (!CloseHandle(file->Handle))
            return -1;
        FreeFile(file);
        return 0;
    }
    WaitDone(file->Worker);
    Issue(file->Worker, FILE_COMMAND_END);
    ReleaseThreadParts(file->Worker);
    FreeFile(file);
    return 0;
}

int64_t OsFileTell(FILEHANDLE handle)
{
    OS_FILE* file = FileOf(handle);
    return file != nullptr ? file->Position : -1;
}

int64_t OsFileSize(FILEHANDLE handle)
{
    OS_FILE* file = FileOf(handle);
    return file != nullptr ? file->Size : -1;
}

int OsFileSeek(FILEHANDLE handle, int64_t offset, int origin)
{
    OS_FILE* file = FileOf(handle);
    if (file == nullptr || origin < 0 || origin > 2)
        return -1;
    int64_t base = origin == 0 ? 0 : origin == 1 ? file->Position : file->Size;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? 0 : file->Size;
    if (target < 0)
        target = 0;
    if (target > file->Size)
        target = file->Size;
    if (file->Threaded)
    {
        WaitDone(file->Worker);
        file->Worker->SeekPos = target;
        Issue(file->Worker, FILE_COMMAND_SEEK);
    }
    else if (!SetPosition(file->Handle, target))
    {
        return -1;
    }
    file->Position = target;
    file->EofFlag = 0;
    return 0;
}

int64_t OsFileRead(void* buffer, size_t elementSize, size_t count, FILEHANDLE handle)
{
    OS_FILE* file = FileOf(handle);
    if (file == nullptr)
        return -1;
    if (elementSize == 0 || count == 0)
        return 0;
    if (file->Position >= file->Size)
    {
        file->EofFlag = 1;
        return 0;
    }
    const uint64_t remaining = static_cast<uint64_t>(file->Size - file->Position);
    if (count > remaining / elementSize)
    {
        count = static_cast<size_t>(remaining / elementSize);
        if (count == 0)
        {
            file->EofFlag = 1;
            return 0;
        }
    }
    const uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    uint64_t got;
    if (file->Threaded)
    {
        FILE_WORKER* worker = file->Worker;
        WaitDone(worker);
        if (!file->Async && worker->Cache != nullptr &&
            TakeWholeFromCache(worker, file->Position, buffer, bytes))
        {
            file->Position += static_cast<int64_t>(bytes);
            return static_cast<int64_t>(count);
        }
        worker->ReadBuffer = static_cast<uint8_t*>(buffer);
        worker->ReadPos = file->Position;
        worker->ReadSize = bytes;
        Issue(worker, FILE_COMMAND_READ);
        if (file->Async)
        {
            file->Position += static_cast<int64_t>(bytes);
            return static_cast<int64_t>(count);
        }
        WaitDone(worker);
        got = worker->ReadDone;
    }
    else
    {
        got = ReadFully(file->Handle, buffer, bytes);
    }
    // Only whole elements count; a partial one at a short end stays unread.
    const uint64_t whole = got / elementSize;
    const uint64_t used = whole * elementSize;
    if (used != got && !file->Threaded)
        SetPosition(file->Handle, file->Position + static_cast<int64_t>(used));
    file->Position += static_cast<int64_t>(used);
    if (got < bytes)
        file->EofFlag = 1;
    return static_cast<int64_t>(whole);
}

int OsFileEof(FILEHANDLE handle)
{
    OS_FILE* file = FileOf(handle);
    if (file == nullptr)
        return -1;
    return file->EofFlag ? 1 : 0;
}

int OsFileIdleCheck(FILEHANDLE handle)
{
    OS_FILE* file = FileOf(handle);
    if (file == nullptr)
        return -1;
    if (!file->Threaded)
        return 1;
    return WaitForSingleObject(file->Worker->DoneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int OsFileChangeDir(const char16_t* path)
{
    if (path == nullptr)
        return -1;
    return SetCurrentDirectoryW(path) ? 0 : -1;
}

int OsFileGetDir(char16_t* buffer)
{
    // The unsized form: the caller's buffer holds a whole path.
    DWORD length = GetCurrentDirectoryW(FILE_PATH_UNITS, buffer);
    if (length == 0 || length >= FILE_PATH_UNITS)
    {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int OsFileGetDirSized(char16_t* buffer, int bufferBytes)
{
    if (buffer == nullptr || bufferBytes < 2)
        return -1;
    DWORD units = static_cast<DWORD>(bufferBytes / 2);
    DWORD length = GetCurrentDirectoryW(units, buffer);
    if (length == 0 || length >= units)
    {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

// ---- Find ------------------------------------------------------------------------------------

void OsFileTimeToLocal(uint64_t fileTime, DATE_TIME* out)
{
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    FILETIME local;
    SYSTEMTIME parts;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts))
    {
        *out = {};
        return;
    }
    out->Year = parts.wYear;
    out->Month = parts.wMonth;
    out->Day = parts.wDay;
    out->Hour = parts.wHour;
    out->Minute = parts.wMinute;
    out->Second = parts.wSecond;
}

namespace
{
void LocalDateTime(const FILETIME& time, DATE_TIME* out)
{
    OsFileTimeToLocal(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime, out);
}

void FillFindInfo(const WIN32_FIND_DATAW& data, FILE_FIND_INFO* info)
{
    if (info == nullptr)
        return;
    CsStrCopyBounded(CODESET_UTF16LE, info->Name, sizeof(info->Name), data.cFileName);
    info->IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info->Size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    LocalDateTime(data.ftCreationTime, &info->CreationTime);
    LocalDateTime(data.ftLastWriteTime, &info->LastWriteTime);
}
} // namespace

FINDHANDLE OsFileFindFirst(const char16_t* pattern, FILE_FIND_INFO* info)
{
    if (pattern == nullptr)
        return -1;
    OS_FIND* find = static_cast<OS_FIND*>(VU_CALLOC(sizeof(OS_FIND)));
    if (find == nullptr)
        return -1;
    WIN32_FIND_DATAW data;
    find->Find = FindFirstFileW(pattern, &data);
    if (find->Find == INVALID_HANDLE_VALUE)
    {
        VU_FREE(find);
        return -1;
    }
    FillFindInfo(data, info);
    return reinterpret_cast<FINDHANDLE>(find);
}

int OsFileFindNext(FINDHANDLE handle, FILE_FIND_INFO* info)
{
    OS_FIND* find = reinterpret_cast<OS_FIND*>(handle);
    if (handle == -1 || find == nullptr)
        return -1;
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(find->Find, &data))
        return -1;
    FillFindInfo(data, info);
    return 0;
}

int OsFileFindClose(FINDHANDLE handle)
{
    OS_FIND* find = reinterpret_cast<OS_FIND*>(handle);
    if (handle == -1 || find == nullptr)
        return -1;
    FindClose(find->Find);
    VU_FREE(find);
    return 0;
}

// PlatformFiles.cpp - CreateFileW with the platform's dispositions and sharing, and the calls on
// an open file: read, write, position, size, end of file, flush and times.

#include "PlatformFiles.h"
#include "PlatformErrors.h"
#include "PlatformPath.h"
#include "PlatformTest.h"
#include "Win32Kernel.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// Opens files for CreateFileW and serves the calls on the resulting handles. An open is checked
// against a table of current opens and then added to it, all under one lock; the destructor of
// PLATFORM_FILE takes it out again. Calls on a handle get the file through AcquireFile, and
// reading and writing check the access kept at the open. The position is kept in Offset, guarded
// by PositionLock, and passed to pread and pwrite, so the descriptor's own position plays no part
// and several opens can use one descriptor.
struct SHARING_STATE
{
    std::mutex Lock;
    // Keyed by device and inode, so two names of one file meet in the same entry. The pointers own
    // nothing; the destructor of PLATFORM_FILE removes them under Lock.
    std::map<std::pair<dev_t, ino_t>, std::vector<const PLATFORM_FILE*>> Opens;
};

SHARING_STATE& Sharing()
{
    static SHARING_STATE* state = new SHARING_STATE; // files may be closed from static destructors
    return *state;
}

// Sharing is tested both ways: what the new open wants against what the existing one allows, then
// the reverse. With an existing reader that shares only reading, a new open for GENERIC_WRITE
// conflicts whatever it shares itself. FILE_SHARE_DELETE plays no part here;
// PlatformFileBlocksDelete looks at that.
bool Conflicts(DWORD access, DWORD share, const PLATFORM_FILE* existing)
{
    if ((access & GENERIC_READ) && !(existing->Share & FILE_SHARE_READ))
        return true;
    if ((access & GENERIC_WRITE) && !(existing->Share & FILE_SHARE_WRITE))
        return true;
    if ((existing->Access & GENERIC_READ) && !(share & FILE_SHARE_READ))
        return true;
    if ((existing->Access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE))
        return true;
    return false;
}

bool Admitted(SHARING_STATE& state, const struct stat& info, DWORD access, DWORD share)
{
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0)
        return true; // an open for attributes only shares with everything
    auto found = state.Opens.find({info.st_dev, info.st_ino});
    if (found == state.Opens.end())
        return true;
    for (const PLATFORM_FILE* existing : found->second)
        if (Conflicts(access, share, existing))
            return false;
    return true;
}

PlatformObjectRef<PLATFORM_FILE> AcquireFile(HANDLE handle)
{
    return PlatformObjectRef<PLATFORM_FILE>(handle, PLATFORM_HANDLE_FILE);
}

// The caller holds the file's PositionLock.
bool Position(const PLATFORM_FILE& file, int64_t distance, DWORD method, int64_t& target)
{
    int64_t origin = 0;
    if (method == FILE_CURRENT)
        origin = file.Offset;
    else if (method == FILE_END)
    {
        struct stat info;
        origin = fstat(file.Descriptor, &info) == 0 ? info.st_size : -1;
    }
    else if (method != FILE_BEGIN)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (origin < 0)
    {
        SetLastError(PlatformErrorFromErrno(errno));
        return false;
    }
    // origin is not negative here, so only a positive distance can overflow.
    if ((distance > 0 && origin > INT64_MAX - distance))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A position past the end is accepted. With origin 10 and distance -20, target becomes -10 and
    // the call fails; callers move Offset only after success.
    target = origin + distance;
    if (target < 0)
    {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    return true;
}
} // namespace

PLATFORM_FILE::~PLATFORM_FILE()
{
    SHARING_STATE& state = Sharing();
    {
        // The pointer leaves the table before the object is gone and before the descriptor is
        // closed, so a later open cannot meet a dead entry under a reused inode number.
        std::lock_guard<std::mutex> lock(state.Lock);
        auto found = state.Opens.find({Device, Inode});
        if (found != state.Opens.end())
        {
            std::erase(found->second, this);
            if (found->second.empty())
                state.Opens.erase(found);
        }
        // Deleted under the same lock that CreateFileW holds from its stat to the registration, so
        // no open in this process falls in between.
        if (!DeleteOnClose.empty())
            unlink(DeleteOnClose.c_str());
    }
    // A shared descriptor belongs to PLATFORM_DESCRIPTOR, which closes it when its last user lets
    // go; closing it here as well would cut off the other opens.
    if (Descriptor >= 0 && !SharedDescriptor)
        close(Descriptor);
}

PLATFORM_DESCRIPTOR::~PLATFORM_DESCRIPTOR()
{
    close(Descriptor);
}

namespace
{
// A read-only open of a file that is already open read-only takes that open's descriptor
// (added by the file layer; see PlatformFiles.h). The caller holds the sharing lock.
std::shared_ptr<PLATFORM_DESCRIPTOR> FindShareableDescriptor(SHARING_STATE& state, const struct stat& info)
{
    auto found = state.Opens.find({info.st_dev, info.st_ino});
    if (found == state.Opens.end())
        return nullptr;
    for (const PLATFORM_FILE* existing : found->second)
        if (existing->SharedDescriptor && existing->DeleteOnClose.empty())
            return existing->SharedDescriptor;
    return nullptr;
}
} // namespace

// ENOENT does not say which part of a path is missing, so the folder is looked up: if it exists
// the file is missing, otherwise the path is. The error comes as an argument because stat may
// overwrite errno.
DWORD PlatformErrorForPath(int error, const std::string& hostPath)
{
    if (error != ENOENT)
        return PlatformErrorFromErrno(error);
    size_t slash = hostPath.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                     : ERROR_PATH_NOT_FOUND;
}

// True when a current open of the file was made without FILE_SHARE_DELETE. A failed lstat gives
// false, which leaves the error to the caller's own host call. lstat names a link itself while
// CreateFileW registers the target, so opens of a target do not hold its links.
bool PlatformFileBlocksDelete(const std::string& hostPath)
{
    struct stat info;
    if (lstat(hostPath.c_str(), &info) != 0)
        return false;
    SHARING_STATE& state = Sharing();
    std::lock_guard<std::mutex> lock(state.Lock);
    auto found = state.Opens.find({info.st_dev, info.st_ino});
    if (found == state.Opens.end())
        return false;
    for (const PLATFORM_FILE* existing : found->second)
        if (!(existing->Share & FILE_SHARE_DELETE))
            return true;
    return false;
}

void PlatformFileTimeFromHost(int64_t seconds, long nanoseconds, FILETIME* time)
{
    constexpr int64_t EPOCH_DIFFERENCE = 11644473600; // seconds from 1601 to 1970
    // The start of 1970 becomes 116444736000000000, and 250 ns add 2 ticks. Times before 1601 are
    // negative and are stored as 0.
    int64_t ticks = (seconds + EPOCH_DIFFERENCE) * 10000000 + nanoseconds / 100;
    if (ticks < 0)
        ticks = 0;
    time->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// Security attributes and the template handle are ignored. The order is arguments, path, sharing
// check, host open, registration, handle; a failure before the registration leaves no entry in the
// table.
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, void*, DWORD disposition, DWORD flags,
                          HANDLE)
{
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (PlatformTestShouldFail("CreateFileW"))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    bool mustExist = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING;
    std::string host;
    if (ResolveHostPath(path, mustExist ? PLATFORM_RESOLVE_EXISTING : PLATFORM_RESOLVE_CREATE, host) != 0)
        return INVALID_HANDLE_VALUE;

    SHARING_STATE& state = Sharing();
    // Held until the file is registered; otherwise two threads could both pass the sharing check
    // before either is in the table.
    std::unique_lock<std::mutex> lock(state.Lock);
    struct stat info;
    bool exists = stat(host.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
    {
        SetLastError(PlatformErrorForPath(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    if (exists)
    {
        if (disposition == CREATE_NEW)
        {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        // Folders, pipes and devices are not files to the platform's CreateFileW.
        if (!S_ISREG(info.st_mode) || ((access & GENERIC_WRITE) && (info.st_mode & 0222) == 0))
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Checked before anything is truncated: a refused open leaves the file as it was.
        if (!Admitted(state, info, access, share))
        {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    else if (mustExist)
    {
        SetLastError(PlatformErrorForPath(ENOENT, host));
        return INVALID_HANDLE_VALUE;
    }

    // An open without read or write access, for attributes only, still needs a descriptor and gets
    // O_RDONLY.
    int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    int openFlags = mode | O_CLOEXEC | O_NOCTTY;
    // O_EXCL makes the open fail if the file has appeared since the stat, because such a file has
    // not been through the sharing check.
    if (!exists)
        openFlags |= O_CREAT | O_EXCL;
    else if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
        openFlags |= O_TRUNC;
    const bool shareable = exists && mode == O_RDONLY && !(flags & FILE_FLAG_DELETE_ON_CLOSE);
    std::shared_ptr<PLATFORM_DESCRIPTOR> shared = shareable ? FindShareableDescriptor(state, info) : nullptr;
    int descriptor = shared ? shared->Descriptor : -1;
    if (!shared)
    {
        // Used only when the open creates the file. A read-only mode does not hinder the
        // descriptor being made, so a new file can still be filled through this handle.
        mode_t permissions = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        descriptor = open(host.c_str(), openFlags, permissions);
        if (descriptor < 0)
        {
            // The general mapping gives ERROR_ALREADY_EXISTS for EEXIST; this keeps the answer the
            // same as in the CREATE_NEW test above.
            SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : PlatformErrorForPath(errno, host));
            return INVALID_HANDLE_VALUE;
        }
        // A file just created has no info yet, and its device and inode are the key for the table.
        if (fstat(descriptor, &info) != 0)
        {
            int error = errno;
            close(descriptor);
            SetLastError(PlatformErrorFromErrno(error));
            return INVALID_HANDLE_VALUE;
        }
        if (shareable)
            shared = std::make_shared<PLATFORM_DESCRIPTOR>(descriptor);
    }

    PLATFORM_FILE* file = new PLATFORM_FILE;
    file->Descriptor = descriptor;
    file->SharedDescriptor = std::move(shared);
    file->Access = access & (GENERIC_READ | GENERIC_WRITE);
    file->Share = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    file->Device = info.st_dev;
    file->Inode = info.st_ino;
    if (flags & FILE_FLAG_DELETE_ON_CLOSE)
        file->DeleteOnClose = host;
    state.Opens[{info.st_dev, info.st_ino}].push_back(file);
    // Registered: later opens see it. The file's destructor takes the lock should the table
    // refuse the handle.
    lock.unlock();
    HANDLE handle = PlatformHandleCreate(file);
    if (handle == nullptr)
        return INVALID_HANDLE_VALUE;
    // Success sets the last error too: OPEN_ALWAYS on a present file gives ERROR_ALREADY_EXISTS,
    // OPEN_EXISTING gives ERROR_SUCCESS.
    bool existed = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD bytesRead, void* overlapped)
{
    if (bytesRead)
        *bytesRead = 0;
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && bytes != 0))
        return PlatformFail(ERROR_INVALID_PARAMETER);
    if (!(file->Access & GENERIC_READ))
        return PlatformFail(ERROR_ACCESS_DENIED);
    // Held over the whole loop, so that reads of one open file on several threads take separate,
    // unbroken stretches.
    std::lock_guard<std::mutex> position(file->PositionLock);
    DWORD total = 0;
    // pread may return less than asked. In a 100-byte file at Offset 90, a request for 20 gets 10,
    // then 0, and succeeds with 10 and Offset 100.
    while (total < bytes)
    {
        ssize_t got =
            pread(file->Descriptor, static_cast<char*>(buffer) + total, bytes - total, file->Offset);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            if (bytesRead)
                *bytesRead = total;
            return PlatformFailWithErrno(errno);
        }
        if (got == 0)
            break; // end of file: success with what was read
        total += static_cast<DWORD>(got);
        file->Offset += got;
    }
    if (bytesRead)
        *bytesRead = total;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD bytesWritten, void* overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && bytes != 0))
        return PlatformFail(ERROR_INVALID_PARAMETER);
    if (!(file->Access & GENERIC_WRITE))
        return PlatformFail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> position(file->PositionLock);
    DWORD total = 0;
    // Short writes are continued from where they stopped. Starting past the end leaves a gap that
    // reads as zeros.
    while (total < bytes)
    {
        ssize_t put =
            pwrite(file->Descriptor, static_cast<const char*>(buffer) + total, bytes - total, file->Offset);
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            if (bytesWritten)
                *bytesWritten = total;
            return PlatformFailWithErrno(errno);
        }
        total += static_cast<DWORD>(put);
        file->Offset += put;
    }
    if (bytesWritten)
        *bytesWritten = total;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method)
{
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // With a high part, both halves form one signed 64-bit distance: high 1 and low 0 mean
    // 4294967296, high -1 and low -1 mean -1. Without it, distance is sign-extended.
    int64_t move =
        distanceHigh
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                   static_cast<uint32_t>(distance))
            : distance;
    std::lock_guard<std::mutex> position(file->PositionLock);
    int64_t target;
    if (!Position(*file.Get(), move, method, target))
        return INVALID_SET_FILE_POINTER;
    // Without a high part the new position must fit in 32 bits.
    if (distanceHigh == nullptr && target > 0xFFFFFFFFll)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    file->Offset = target;
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    SetLastError(ERROR_SUCCESS); // a low part of 0xFFFFFFFF is told from failure by this
    return static_cast<DWORD>(static_cast<uint64_t>(target));
}

// Needs no 32-bit limit and leaves the last error alone on success, as failure shows in the return
// value.
BOOL WINAPI SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    std::lock_guard<std::mutex> position(file->PositionLock);
    int64_t target;
    if (!Position(*file.Get(), distance.QuadPart, method, target))
        return FALSE;
    file->Offset = target;
    if (newPosition)
        newPosition->QuadPart = target;
    return TRUE;
}

// A size of 5368709120 gives high 1 and low 1073741824. A low part can equal INVALID_FILE_SIZE, so
// ERROR_SUCCESS is set to tell that from failure.
DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart));
}

// Checks no access bits, so a handle opened for attributes only can use it too.
BOOL WINAPI GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    if (size == nullptr)
        return PlatformFail(ERROR_INVALID_PARAMETER);
    struct stat info;
    if (fstat(file->Descriptor, &info) != 0)
        return PlatformFailWithErrno(errno);
    size->QuadPart = info.st_size;
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE handle)
{
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    if (!(file->Access & GENERIC_WRITE))
        return PlatformFail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> position(file->PositionLock);
    // Cuts or extends the file to Offset, which itself stays; the lock keeps other calls from
    // moving it meanwhile.
    if (ftruncate(file->Descriptor, file->Offset) != 0)
        return PlatformFailWithErrno(errno);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE handle)
{
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    if (!(file->Access & GENERIC_WRITE))
        return PlatformFail(ERROR_ACCESS_DENIED);
    // EINVAL means the descriptor does not support syncing and counts as success.
    if (fdatasync(file->Descriptor) != 0 && errno != EINVAL)
        return PlatformFailWithErrno(errno);
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME access, LPFILETIME write)
{
    PlatformObjectRef<PLATFORM_FILE> file = AcquireFile(handle);
    if (!file)
        return FALSE;
    struct statx info;
    // The empty path with AT_EMPTY_PATH makes statx report on the descriptor. The mask asks for a
    // birth time, and stx_mask tells whether the file system gave one.
    if (statx(file->Descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return PlatformFailWithErrno(errno);
    // Without a birth time the file is as old as its last change of contents.
    const struct statx_timestamp& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    if (creation)
        PlatformFileTimeFromHost(born.tv_sec, born.tv_nsec, creation);
    if (access)
        PlatformFileTimeFromHost(info.stx_atime.tv_sec, info.stx_atime.tv_nsec, access);
    if (write)
        PlatformFileTimeFromHost(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec, write);
    return TRUE;
}

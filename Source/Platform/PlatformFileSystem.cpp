// PlatformFileSystem.cpp - calls on names rather than open files: delete, rename, folders,
// attributes and temporary file names.

#include "PlatformErrors.h"
#include "PlatformFiles.h"
#include "PlatformPath.h"
#include "Win32Kernel.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Carries out file system calls that take a name: ResolveHostPath turns the name into a host path,
// the host call runs on it, and a failing errno is translated into the last error. When the
// resolving itself fails, the call returns at once and sets no error of its own. Deleting and
// moving first ask PlatformFileBlocksDelete, because the host would let both go ahead on an open
// file.
constexpr UINT TEMP_NAME_ATTEMPTS = 65535;

BOOL FailForPath(int error, const std::string& host)
{
    SetLastError(PlatformErrorForPath(error, host));
    return FALSE;
}
} // namespace

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    std::string host;
    if (ResolveHostPath(path, PLATFORM_RESOLVE_EXISTING, host) != 0)
        return FALSE;
    struct stat info;
    // lstat does not follow a final link, so a link to a folder is not taken for a folder and
    // unlink removes just the link.
    if (lstat(host.c_str(), &info) != 0)
        return FailForPath(errno, host);
    if (S_ISDIR(info.st_mode))
        return PlatformFail(ERROR_ACCESS_DENIED);
    if (PlatformFileBlocksDelete(host))
        return PlatformFail(ERROR_SHARING_VIOLATION);
    if (unlink(host.c_str()) != 0)
        return FailForPath(errno, host);
    return TRUE;
}

BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to)
{
    std::string source, target;
    if (ResolveHostPath(from, PLATFORM_RESOLVE_EXISTING, source) != 0 ||
        ResolveHostPath(to, PLATFORM_RESOLVE_CREATE, target) != 0)
        return FALSE;
    struct stat info;
    if (lstat(source.c_str(), &info) != 0)
        return FailForPath(errno, source);
    if (PlatformFileBlocksDelete(source))
        return PlatformFail(ERROR_SHARING_VIOLATION);
    // The platform's MoveFileW never replaces an existing file.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return TRUE;
    // Saved at once, since the lstat and rename below can overwrite errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS)
    {
        // A file system without the exclusive rename: check first.
        struct stat existing;
        if (lstat(target.c_str(), &existing) == 0)
            return PlatformFail(ERROR_ALREADY_EXISTS);
        if (rename(source.c_str(), target.c_str()) == 0)
            return TRUE;
        error = errno;
    }
    if (error == EEXIST)
        return PlatformFail(ERROR_ALREADY_EXISTS);
    // The source was found above, so ENOENT is put down to the target: with its folder missing,
    // the result is ERROR_PATH_NOT_FOUND.
    return FailForPath(error, error == ENOENT ? target : source);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, void*)
{
    std::string host;
    if (ResolveHostPath(path, PLATFORM_RESOLVE_CREATE, host) != 0)
        return FALSE;
    if (mkdir(host.c_str(), 0777) != 0)
    {
        int error = errno;
        // A missing folder on the way is ERROR_PATH_NOT_FOUND here whatever the last part is.
        return PlatformFail(error == ENOENT ? ERROR_PATH_NOT_FOUND : PlatformErrorFromErrno(error));
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path)
{
    std::string host;
    if (ResolveHostPath(path, PLATFORM_RESOLVE_EXISTING, host) != 0)
        return FALSE;
    if (rmdir(host.c_str()) != 0)
    {
        int error = errno;
        if (error == ENOTDIR)
            return PlatformFail(ERROR_DIRECTORY);
        // The host may report a folder with contents as EEXIST, which would otherwise come out as
        // ERROR_ALREADY_EXISTS.
        if (error == EEXIST)
            error = ENOTEMPTY;
        return FailForPath(error, host);
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    std::string host;
    if (ResolveHostPath(path, PLATFORM_RESOLVE_EXISTING, host) != 0)
        return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (stat(host.c_str(), &info) != 0)
    {
        SetLastError(PlatformErrorForPath(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only means that no one has a write bit: mode 0444 gets the flag, 0644 does not.
    if ((info.st_mode & 0222) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

// Joins the folder, up to three characters of prefix, a hexadecimal number and .TMP. A non-zero
// unique supplies the number, cut to 16 bits; with zero, numbers are tried until a new file can be
// created, and that empty file is left behind to hold the name. For example, folder C:\T, prefix
// abcd and unique 0x1A2B give C:\T\abc1A2B.TMP.
UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (path == nullptr || tempFileName == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(path);
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    std::u16string start = folder;
    for (int i = 0; prefix && prefix[i] && i < 3; i++)
        start += prefix[i];

    auto nameFor = [&start](UINT number)
    {
        // Room for four digits and the terminator is enough, as the number is masked to 16 bits.
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%X", number & 0xFFFFu);
        std::u16string name = start;
        for (const char* p = hex; *p; p++)
            name += static_cast<char16_t>(*p);
        return name + u".TMP";
    };
    auto copyOut = [tempFileName](const std::u16string& name)
    {
        if (name.size() + 1 > MAX_PATH)
            return false;
        std::char_traits<char16_t>::copy(tempFileName, name.c_str(), name.size() + 1);
        return true;
    };

    if (unique != 0)
    {
        // Only the name is made; nothing is created.
        if (!copyOut(nameFor(unique)))
        {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        return unique & 0xFFFFu;
    }
    UINT seed = static_cast<UINT>(GetTickCount() ^ (static_cast<UINT>(getpid()) << 8));
    for (UINT attempt = 0; attempt < TEMP_NAME_ATTEMPTS; attempt++)
    {
        // Zero is replaced by 1 because a return value of 0 means failure.
        UINT number = ((seed + attempt) & 0xFFFFu) ? ((seed + attempt) & 0xFFFFu) : 1;
        std::u16string name = nameFor(number);
        std::string host;
        // Checked before the file is created, so that copyOut cannot fail once it exists.
        if (name.size() + 1 > MAX_PATH)
        {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        if (ResolveHostPath(name.c_str(), PLATFORM_RESOLVE_CREATE, host) != 0)
            return 0;
        // O_EXCL makes the test and the creation one step: if the name is taken, open fails with
        // EEXIST and the next number is tried.
        int descriptor = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
        {
            close(descriptor);
            copyOut(name);
            return number;
        }
        if (errno != EEXIST)
        {
            SetLastError(PlatformErrorForPath(errno, host));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

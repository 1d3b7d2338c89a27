// PlatformFiles.h - the file objects behind CreateFileW's handles, for the stand-ins that work on
// files (finds, overlapped reads, mapping).
//
// Sharing follows the platform within the process: an open is refused with
// ERROR_SHARING_VIOLATION when it asks for access that an earlier open of the same file does not
// share, or when an earlier open has access that it does not share itself. Deleting or renaming
// a file needs every open of it to share delete access.
#pragma once

#include "PlatformHandles.h"
#include "Win32Kernel.h"

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

// A host descriptor shared by several read-only opens of one file; closed with the last.
struct PLATFORM_DESCRIPTOR
{
    explicit PLATFORM_DESCRIPTOR(int descriptor) : Descriptor(descriptor) {}
    ~PLATFORM_DESCRIPTOR();
    PLATFORM_DESCRIPTOR(const PLATFORM_DESCRIPTOR&) = delete;
    PLATFORM_DESCRIPTOR& operator=(const PLATFORM_DESCRIPTOR&) = delete;
    const int Descriptor;
};

struct PLATFORM_FILE final : PLATFORM_OBJECT
{
    PLATFORM_FILE() : PLATFORM_OBJECT(PLATFORM_HANDLE_FILE) {}
    ~PLATFORM_FILE() override;

    int Descriptor = -1;
    // Added by the file layer: read-only opens of one file share one host descriptor, so the
    // library's own handle limits, not the process's descriptor limit, decide how many files can
    // be open. Every handle keeps its own position (reads and writes go through pread/pwrite).
    std::shared_ptr<PLATFORM_DESCRIPTOR> SharedDescriptor; // set for shareable (read-only) opens
    std::mutex PositionLock;
    int64_t Offset = 0; // the handle's file position
    DWORD Access = 0;   // GENERIC_READ / GENERIC_WRITE
    DWORD Share = 0;    // FILE_SHARE_*
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string DeleteOnClose; // host path to remove when the file is closed
};

// The error for a host call on `hostPath` that failed with `error`: a missing file is
// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND, as on the platform.
DWORD PlatformErrorForPath(int error, const std::string& hostPath);

// True when an open of the file at `hostPath` does not share delete access (the file may not be
// deleted or renamed now).
bool PlatformFileBlocksDelete(const std::string& hostPath);

// 100-nanosecond intervals since 1601 of a host time.
void PlatformFileTimeFromHost(int64_t seconds, long nanoseconds, FILETIME* time);

// PlatformPath.h - the one mapping between the platform's paths and the host's, used by every
// file call of the stand-ins.
//
// Platform paths are UTF-16 with "\" (or "/") separators and drive letters; host paths are UTF-8
// with "/". Drive Z: is the host's root ("Z:\work\main" is /work/main); tests can map further
// letters to host folders. Relative and drive-less paths are taken against the process's current
// directory, and "." and ".." are folded as the platform does (".." never climbs above a drive's
// root). Names with characters the platform does not allow in file names (< > : " | ? * and
// control characters) are refused with ERROR_INVALID_NAME.
#pragma once

#include "PlatformUnicode.h"
#include "Win32Types.h"

#include <string>

// Maps a drive letter to a host folder (an absolute path). A null or empty folder removes the
// mapping (drive Z: returns to the host root). Returns 0, or -1 for a bad letter or folder.
int PlatformMapDrive(char16_t letter, const char* hostFolder);

// How ResolveHostPath will use the path; the file calls say what they do with it so the
// mapping can look for the file the platform would find (where the host differs from it).
enum PLATFORM_RESOLVE_FLAGS
{
    PLATFORM_RESOLVE_ANY = 0,
    PLATFORM_RESOLVE_EXISTING = 1, // the path names something that exists (open, delete, query)
    PLATFORM_RESOLVE_CREATE = 2,   // the last part may not exist yet; its folder does (create)
    PLATFORM_RESOLVE_PATTERN = 4,  // the last part may hold the wildcards * and ? (find)
};

// The single entry point from a platform path to the host path. Returns 0, or -1 with the last
// error set (ERROR_PATH_NOT_FOUND for an empty path or an unmapped drive, ERROR_INVALID_NAME,
// ERROR_BAD_NETPATH for network paths, ERROR_FILENAME_EXCED_RANGE).
int ResolveHostPath(const char16_t* path, int flags, std::string& hostPath);

// The full platform form of a path ("Z:\dir\file"), folded but not checked against the disk.
int PlatformFullPath(const char16_t* path, int flags, std::u16string& fullPath);

// Shorthands for the other stand-ins: ResolveHostPath with no expectations, and the platform
// form of a host path (absolute paths get their drive; relative ones only their separators).
int PlatformPathToHost(const char16_t* path, std::string& hostPath);
int PlatformHostToPath(const char* hostPath, std::u16string& path);

// The process's current directory in platform form ("Z:\work\main", "Z:\" for a root).
int PlatformCurrentDirectory(std::u16string& path);
// Records the platform form that SetCurrentDirectoryW changed to, so the drive it named is kept
// when two drives map the same host folder.
void PlatformNoteCurrentDirectory(const std::u16string& path);

// Copies `text` and its terminator into a caller's buffer of `units` units, the way the
// platform's string queries answer: the length without the terminator when it fits, else the
// size needed including the terminator (and the buffer is left alone).
DWORD PlatformCopyOut(const std::u16string& text, char16_t* buffer, DWORD units);

// VuFileArchive.cpp - the archive-aware file set: a path that runs through a folder with an
// archive "<folder>.VUA" next to it is read from that archive, any other path from disk.
//
// The lookup walks the full path from its root and asks the archive table for "<directory>.VUA"
// at every level; the shallowest directory with an archive wins. The last archive found is
// remembered with the directory it stands for, so the files of one archive skip the walk.
//
// File handles are slot | 0xF0000000. One lock guards the slot table, the lookup cache and every
// use taken or given back on the archive table (open, close, find-first, find-close); reads,
// seeks and the other operations on an open file dispatch without it.

#include "VuFile.h"
#include "VuApiText.h"
#include "VuArchive.h"
#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <climits>
#include <cstring>
#include <mutex>

// Opens, reads and searches files so that callers need not know whether a path lies in an archive
// or on disk. An open or a search asks the lookup for an archive; success gives an archive index
// with one use taken on it and an inner path, and that use is held until the file or search is
// closed. Later calls turn the handle back into its slot or search record and dispatch on
// InArchive. The settings shape the archive names the lookup builds, so changing the case or
// extension setting drops the remembered archive.
ARCHIVE_FILE_STATE g_ArchiveFiles = {{}, 0, {}, {}, 0, -1, {1, 0, 0, {}}};

namespace
{
// Inner paths in the archive's code set: up to three bytes for every UTF-16 unit.
constexpr int INNER_PATH_BYTES = FILE_PATH_UNITS * 3 + 4;

// One running search; its address is the handle given to the caller. InArchive decides which of
// the two inner handles counts. The disk path never sets it and relies on the zeroed allocation.
struct ARCHIVE_FIND
{
    int InArchive;
    int ArchiveIndex;
    ARC_FIND* ArchiveFind;
    FINDHANDLE OsFind;
};

// A lower bound for the scan in ArchiveFileOpen, not a promise that this slot is free: opening
// moves it just past the new slot, and closing a lower slot pulls it back.
int g_LowestFreeSlot = 0; // no slot below it is free

// The first caller initialises the lock, and call_once makes concurrent first callers wait for it,
// so no separate start-up call has to come before the other functions.
LIB_CRITICAL_SECTION* Lock()
{
    static std::once_flag once;
    std::call_once(once, [] { CriticalSectionInit(&g_ArchiveFiles.Lock); });
    return &g_ArchiveFiles.Lock;
}

OPEN_FILE_SLOT* SlotOf(FILEHANDLE file)
{
    // Bits outside the slot mask must match the tag exactly: 0xF0000005 gives slot 5, while 0, the
    // result of a failed open, is refused.
    if ((file & ~static_cast<FILEHANDLE>(FILE_ARCHIVE_SLOT_MASK)) != FILE_ARCHIVE_HANDLE_BITS)
        return nullptr;
    const FILEHANDLE index = file & FILE_ARCHIVE_SLOT_MASK;
    if (index >= FILE_OPEN_SLOT_COUNT)
        return nullptr;
    // A closed slot gives nullptr here. Slot numbers are reused, so a handle means nothing after
    // its close.
    return g_ArchiveFiles.Slots[index];
}

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

const char16_t* Extension()
{
    const ARCHIVE_FILE_SETTINGS& settings = g_ArchiveFiles.Settings;
    if (settings.Extension[0] != 0)
        return settings.Extension;
    // The default follows the case of the names it is joined to: without KeepCase the lookup uses
    // the upper-cased path.
    return settings.KeepCase ? u"vua" : u"VUA";
}

// "<directory>.<extension>" into name; false when it does not fit.
bool BuildArchiveName(const char16_t* directory, int units, char16_t* name, int nameUnits)
{
    const char16_t* extension = Extension();
    const int extensionUnits = WideStrLength(extension);
    // The dot and the terminator count too: "C:\DATA" with "VUA" needs 7 + 1 + 3 + 1 = 12 units.
    if (units + 1 + extensionUnits + 1 > nameUnits)
        return false;
    std::memcpy(name, directory, static_cast<size_t>(units) * sizeof(char16_t));
    name[units] = u'.';
    std::memcpy(name + units + 1, extension, static_cast<size_t>(extensionUnits + 1) * sizeof(char16_t));
    return true;
}

// The inner path (UTF-16) in the archive's code set. A character the archive's set cannot hold
// cannot be in the archive either: it fails, rather than being dropped and matching another name.
bool ConvertInnerPath(const char16_t* inner, int codeSet, void* out, int outBytes)
{
    // A first pass without output measures the result, so a path that is too long is refused
    // before anything is written to out.
    const int needed = ConvertString(inner, CODESET_UTF16LE, nullptr, INT_MAX, codeSet);
    if (needed <= 0 || needed > outBytes)
        return false;
    if (ConvertString(inner, CODESET_UTF16LE, out, outBytes, codeSet) != needed)
        return false;
    // Matching lengths do not prove that each character survived, as a substitute can be just as
    // long. Converting back and comparing does.
    char16_t back[FILE_PATH_UNITS];
    const int backBytes = ConvertString(out, codeSet, back, sizeof(back), CODESET_UTF16LE);
    return backBytes > 0 && WideStrCompare(back, inner) == 0;
}

// A prefix of zero makes the lookup skip the cache. No use is given back, because the cache holds
// none: every lookup takes its own.
void ClearCache()
{
    g_ArchiveFiles.CachePrefixBytes = 0;
    g_ArchiveFiles.CacheArchiveName[0] = 0;
    g_ArchiveFiles.CacheArchiveIndex = -1;
}

// Archive step of an open: true with slot filled, or false with nothing held.
bool OpenInArchive(OPEN_FILE_SLOT* slot, const char16_t* path, int async)
{
    int index;
    char inner[INNER_PATH_BYTES];
    if (FindArchiveForPath(path, &index, inner, sizeof(inner)) != 0)
        return false;
    ARC_STATE* state = GetArchiveState(index);
    ARC_OPEN_FILE* file = static_cast<ARC_OPEN_FILE*>(VU_CALLOC(sizeof(ARC_OPEN_FILE)));
    // The lookup has already taken a use on the archive, so each failure from here on must release
    // it as well as free the file record.
    if (state == nullptr || file == nullptr || ArcOpenFile(file, state, inner, async) != 0)
    {
        VU_FREE(file);
        ArchiveReleaseUse(index);
        return false;
    }
    // From here the slot owns both the file record and the archive use; CloseSlotLocked gives them
    // back.
    slot->InArchive = 1;
    slot->ArchiveIndex = index;
    slot->ArchiveFile = file;
    return true;
}

bool OpenOnDisk(OPEN_FILE_SLOT* slot, const char16_t* path, int useCache, int async)
{
    slot->OsFile = OsFileOpen(path, useCache, 1, async);
    if (slot->OsFile == 0)
        return false;
    slot->InArchive = 0;
    slot->ArchiveIndex = -1;
    return true;
}

// The caller holds the lock and has checked that the slot is occupied.
void CloseSlotLocked(int index)
{
    OPEN_FILE_SLOT* slot = g_ArchiveFiles.Slots[index];
    if (slot->InArchive)
    {
        // The file is closed while its use on the archive is still held; the use goes back last.
        ArcCloseFile(slot->ArchiveFile);
        VU_FREE(slot->ArchiveFile);
        ArchiveReleaseUse(slot->ArchiveIndex);
    }
    else
    {
        OsFileClose(slot->OsFile);
    }
    VU_FREE(slot);
    g_ArchiveFiles.Slots[index] = nullptr;
    g_ArchiveFiles.OpenCount--;
    // Without this the scan would start above the freed slot and miss it.
    if (index < g_LowestFreeSlot)
        g_LowestFreeSlot = index;
}
} // namespace

// ---- Lookup ------------------------------------------------------------------------------------

int FindArchiveForPath(const char16_t* path, int* archiveIndex, void* innerPath, int innerPathBytes)
{
    // Returns 0 with one use taken on the archive, which the caller must release, or -1 with none
    // held.
    ARCHIVE_FILE_STATE& state = g_ArchiveFiles;
    CS_SCOPED_LOCK(Lock()); // recursive: open and find call it with the lock held
    char16_t full[FILE_PATH_UNITS];
    char16_t upper[FILE_PATH_UNITS];
    if (path == nullptr || MakeFullPath(path, full, sizeof(full), nullptr) != 0)
        return -1;
    WideStrCopy(upper, full);
    WideStrUpper(upper);
    // KeepCase affects only the archive's name; the inner path is taken from the upper-cased copy
    // in both modes.
    const char16_t* names = state.Settings.KeepCase ? full : upper;

    int index = -1;
    int prefixUnits = 0;
    if (state.CachePrefixBytes > 0)
    {
        prefixUnits = state.CachePrefixBytes / 2;
        // The separator test keeps a cached "C:\DATA" from claiming "C:\DATA2\A.PNG". Only the
        // directory part of the cached name is compared, not its extension.
        if (WideStrCompareN(names, state.CacheArchiveName, prefixUnits) == 0 &&
            IsSeparator(names[prefixUnits]))
        {
            // Opening by name again, rather than trusting the stored index, takes this lookup's
            // use and shows whether the archive can still be opened.
            index = OpenArchiveByName(state.CacheArchiveName);
            if (index < 0)
                ClearCache(); // gone since: walk again
        }
    }

    if (index < 0)
    {
        // The two leading separators of a share are skipped, since they would otherwise read as an
        // empty component and end the walk at once.
        int position = 0;
        if (IsSeparator(names[0]) && IsSeparator(names[1]))
            position = 2;
        char16_t archiveName[FILE_PATH_UNITS];
        for (;;)
        {
            const int start = position;
            while (names[position] != 0 && !IsSeparator(names[position]))
                position++;
            if (names[position] == 0 || position == start)
                return -1; // the file's own name, or an empty component: no archive holds it
            if (!BuildArchiveName(names, position, archiveName, FILE_PATH_UNITS))
                return -1;
            // For "C:\Data\Img\a.png" without KeepCase this tries "C:.VUA", then "C:\DATA.VUA". If
            // the second opens, position is 7 and the inner path starts at unit 8: "IMG\A.PNG".
            index = OpenArchiveByName(archiveName);
            if (index >= 0)
                break;
            position++;
        }
        prefixUnits = position;
        // Stored before the inner path is converted: the directory still belongs to this archive
        // even if this one name cannot be expressed in it.
        WideStrCopy(state.CacheArchiveName, archiveName);
        state.CachePrefixBytes = prefixUnits * 2;
        state.CacheArchiveIndex = index;
    }

    const int codeSet = GetArchiveNameCodeSet(index);
    if (codeSet < 0 || !ConvertInnerPath(upper + prefixUnits + 1, codeSet, innerPath, innerPathBytes))
    {
        ArchiveReleaseUse(index);
        return -1;
    }
    *archiveIndex = index;
    return 0;
}

// Open files and searches are unaffected, as they hold uses of their own.
void ArchiveFileClearLookupCache()
{
    CS_SCOPED_LOCK(Lock());
    ClearCache();
}

// ---- Files -------------------------------------------------------------------------------------

FILEHANDLE ArchiveFileOpen(const char16_t* path, int useCache, int, int async)
{
    if (path == nullptr)
        return 0;
    ARCHIVE_FILE_STATE& state = g_ArchiveFiles;
    CS_SCOPED_LOCK(Lock());
    if (state.OpenCount >= FILE_OPEN_SLOT_COUNT)
    {
        LogWrite(u"同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int index = g_LowestFreeSlot;
    while (index < FILE_OPEN_SLOT_COUNT && state.Slots[index] != nullptr)
        index++;
    if (index >= FILE_OPEN_SLOT_COUNT)
        return 0;
    // Correct even if the open below fails, because every slot the scan passed is occupied.
    g_LowestFreeSlot = index;

    OPEN_FILE_SLOT* slot = static_cast<OPEN_FILE_SLOT*>(VU_CALLOC(sizeof(OPEN_FILE_SLOT)));
    if (slot == nullptr)
    {
        LogWrite(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    bool opened;
    // The setting changes only the order; whichever place is tried first, the other is the
    // fallback.
    if (state.Settings.PreferLooseFiles)
        opened = OpenOnDisk(slot, path, useCache, async) || OpenInArchive(slot, path, async);
    else
        opened = OpenInArchive(slot, path, async) || OpenOnDisk(slot, path, useCache, async);
    if (!opened)
    {
        VU_FREE(slot);
        return 0;
    }
    // The slot is entered and counted only once the file is open, so a failed open has just the
    // record to free.
    state.Slots[index] = slot;
    state.OpenCount++;
    g_LowestFreeSlot = index + 1;
    return static_cast<FILEHANDLE>(index) | FILE_ARCHIVE_HANDLE_BITS;
}

int ArchiveFileClose(FILEHANDLE file)
{
    CS_SCOPED_LOCK(Lock());
    if (SlotOf(file) == nullptr)
        return -1;
    CloseSlotLocked(static_cast<int>(file & FILE_ARCHIVE_SLOT_MASK));
    return 0;
}

void ArchiveFileCloseAll()
{
    CS_SCOPED_LOCK(Lock());
    for (int index = 0; index < FILE_OPEN_SLOT_COUNT && g_ArchiveFiles.OpenCount > 0; index++)
        if (g_ArchiveFiles.Slots[index] != nullptr)
            CloseSlotLocked(index);
    ClearCache();
}

int64_t ArchiveFileTell(FILEHANDLE file)
{
    // The slot is fetched without the lock and closing frees it, so a caller must not close a
    // handle while another thread is still using it.
    OPEN_FILE_SLOT* slot = SlotOf(file);
    if (slot == nullptr)
        return -1;
    return slot->InArchive ? ArcTell(slot->ArchiveFile) : OsFileTell(slot->OsFile);
}

int ArchiveFileSeek(FILEHANDLE file, int64_t offset, int origin)
{
    OPEN_FILE_SLOT* slot = SlotOf(file);
    if (slot == nullptr)
        return -1;
    return slot->InArchive ? ArcSeek(slot->ArchiveFile, offset, origin)
                           : OsFileSeek(slot->OsFile, offset, origin);
}

int64_t ArchiveFileRead(void* buffer, size_t elementSize, size_t count, FILEHANDLE file)
{
    OPEN_FILE_SLOT* slot = SlotOf(file);
    if (slot == nullptr)
        return -1;
    if (!slot->InArchive)
        return OsFileRead(buffer, elementSize, count, slot->OsFile);
    return static_cast<int64_t>(ArcReadElements(slot->ArchiveFile, buffer, elementSize, count));
}

int ArchiveFileEof(FILEHANDLE file)
{
    OPEN_FILE_SLOT* slot = SlotOf(file);
    if (slot == nullptr)
        return -1;
    // The archive's answer is reduced to 1 or 0, leaving -1 to mean a bad handle; the disk's
    // answer is passed on as it is.
    if (slot->InArchive)
        return ArcEof(slot->ArchiveFile) != 0 ? 1 : 0;
    return OsFileEof(slot->OsFile);
}

int ArchiveFileIdleCheck(FILEHANDLE file)
{
    OPEN_FILE_SLOT* slot = SlotOf(file);
    if (slot == nullptr)
        return -1;
    return slot->InArchive ? ArcIdleCheck(slot->ArchiveFile) : OsFileIdleCheck(slot->OsFile);
}

// ---- Current directory -------------------------------------------------------------------------

int ArchiveFileChangeDir(const char16_t* path)
{
    // Archives have no current directory of their own. Relative paths reach them because the
    // lookup first makes each path full.
    return OsFileChangeDir(path);
}

int ArchiveFileGetDir(char16_t* buffer)
{
    return OsFileGetDir(buffer);
}

int ArchiveFileGetDirSized(char16_t* buffer, int bufferBytes)
{
    return OsFileGetDirSized(buffer, bufferBytes);
}

// ---- Find --------------------------------------------------------------------------------------

FINDHANDLE ArchiveFileFindFirst(const char16_t* pattern, FILE_FIND_INFO* info)
{
    if (pattern == nullptr)
        return -1;
    ARCHIVE_FIND* find = static_cast<ARCHIVE_FIND*>(VU_CALLOC(sizeof(ARCHIVE_FIND)));
    if (find == nullptr)
        return -1;
    CS_SCOPED_LOCK(Lock());
    int index;
    char inner[INNER_PATH_BYTES];
    if (FindArchiveForPath(pattern, &index, inner, sizeof(inner)) == 0)
    {
        ARC_STATE* state = GetArchiveState(index);
        find->ArchiveFind = state != nullptr ? ArcFindFirst(state, inner, info) : nullptr;
        // Once an archive covers the pattern, its answer is final: unlike an open, a search that
        // finds nothing there does not go on to the disk.
        if (find->ArchiveFind == nullptr)
        {
            ArchiveReleaseUse(index);
            VU_FREE(find);
            return -1;
        }
        find->InArchive = 1;
        find->ArchiveIndex = index;
        return reinterpret_cast<FINDHANDLE>(find);
    }
    find->OsFind = OsFileFindFirst(pattern, info);
    if (find->OsFind == -1)
    {
        VU_FREE(find);
        return -1;
    }
    return reinterpret_cast<FINDHANDLE>(find);
}

int ArchiveFileFindNext(FINDHANDLE handle, FILE_FIND_INFO* info)
{
    ARCHIVE_FIND* find = reinterpret_cast<ARCHIVE_FIND*>(handle);
    // Both -1, the failure value of find-first, and a null handle are refused before the record is
    // touched.
    if (handle == -1 || find == nullptr)
        return -1;
    return find->InArchive ? ArcFindNext(find->ArchiveFind, info) : OsFileFindNext(find->OsFind, info);
}

int ArchiveFileFindClose(FINDHANDLE handle)
{
    ARCHIVE_FIND* find = reinterpret_cast<ARCHIVE_FIND*>(handle);
    if (handle == -1 || find == nullptr)
        return -1;
    CS_SCOPED_LOCK(Lock());
    if (find->InArchive)
    {
        // Same order as for files: the search ends before its use on the archive is released.
        ArcFindClose(find->ArchiveFind);
        ArchiveReleaseUse(find->ArchiveIndex);
    }
    else
    {
        OsFileFindClose(find->OsFind);
    }
    VU_FREE(find);
    return 0;
}

// ---- Settings ----------------------------------------------------------------------------------

int SetArchivePreferLooseFiles(int flag)
{
    g_ArchiveFiles.Settings.PreferLooseFiles = flag ? 1 : 0;
    return 0;
}

int SetArchiveKeepCase(int flag)
{
    CS_SCOPED_LOCK(Lock());
    g_ArchiveFiles.Settings.KeepCase = flag ? 1 : 0;
    // The remembered name was built under the old case rule and could no longer match, or match
    // wrongly.
    ClearCache();
    return 0;
}

int SetArchiveExtensionW(const VU_WCHAR* apiExtension)
{
    const char16_t* extension = VuFromApi(apiExtension);
    CS_SCOPED_LOCK(Lock());
    char16_t* setting = g_ArchiveFiles.Settings.Extension;
    if (extension == nullptr || extension[0] == 0)
    {
        // An empty setting brings back the default chosen in Extension().
        setting[0] = 0;
    }
    else
    {
        // The terminator must fit as well. A refused extension leaves both the old setting and the
        // cache in place.
        if (WideStrLength(extension) + 1 > FILE_EXTENSION_UNITS)
            return -1;
        WideStrCopy(setting, extension);
    }
    ClearCache();
    return 0;
}

int SetArchiveExtension(const char* extension)
{
    API_STRING_TO_WIDE(wide, extension);
    if (wide.Failed())
        return -1;
    return SetArchiveExtensionW(VuToApi(wide.Get()));
}

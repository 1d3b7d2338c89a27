// VuarcRead.cpp - "vuarc list", "extract" and "test": walk an archive through the library's
// reader and do something with every member.

#include "Vuarc.h"
#include "VuArchive.h"
#include "VuArchiveWriter.h"
#include "VuChar.h"
#include "VuMemory.h"
#include "PlatformPath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <set>
#include <tuple>
#include <sys/stat.h>
#include <vector>

namespace
{
// 1u << 20 is 1048576 bytes, the most that ReadMember asks for in one ArcRead call.
constexpr uint64_t READ_CHUNK_BYTES = 1u << 20;

// One member met by the walk.
struct MEMBER
{
    ARC_FILE_ENTRY Entry;
    // Together with Folded this identifies a member in VuarcTest, because equal names clash only
    // inside the same folder record.
    uint64_t ParentDir;             // offset of the folder's directory record
    // Stays empty when the entry has no name or no lookup key can be made from it.
    std::string Folded;             // the name as the lookup folds it
    std::string Path;               // UTF-8, '/' separated
    // ReadMember opens the member by this path, so it keeps the archive's own bytes instead of
    // going through UTF-8 and back.
    std::vector<uint8_t> InnerPath; // in the archive's code set, '\' separated, terminated
    // False also when the name could not be read or converted. Walk does not enter such a folder,
    // and VuarcExtract writes nothing for such a member.
    bool NameUsable;                // the name can be a host file name
};

// An archive opened from a host path, closed with the object.
class OpenedArchive
{
public:
    // The zeroed block makes Opened false from the start, so the destructor can run after an Open
    // that failed early. The allocation itself can fail, which Open checks.
    OpenedArchive() : State(static_cast<ARC_STATE*>(VU_CALLOC(sizeof(ARC_STATE)))) {}
    ~OpenedArchive()
    {
        // CloseArchive runs only for a state that really was opened, and before the block that
        // holds the state is freed.
        if (State != nullptr && State->Opened)
            CloseArchive(State);
        VU_FREE(State);
    }
    // The object owns State, and a copy would close and free it a second time.
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    // 0, or an exit status with the message written.
    int Open(const std::string& hostPath, const VUARC_OPTIONS& options)
    {
        if (State == nullptr)
            return VuarcFail("out of memory");
        // realpath resolves the path to an absolute one and fails with errno set when the file
        // does not exist. It allocates the result with malloc, hence the plain free below instead
        // of VU_FREE.
        char* absolute = realpath(hostPath.c_str(), nullptr);
        if (absolute == nullptr)
            return VuarcFail("cannot open \"" + hostPath + "\": " + std::strerror(errno));
        std::u16string platformPath;
        int mapped = PlatformHostToPath(absolute, platformPath);
        std::free(absolute);
        if (mapped != 0)
            return VuarcFail("cannot open \"" + hostPath + "\"");
        // An empty key string is treated like no key at all: both pass null to the library, which
        // stands for the built-in key.
        const char* key = options.HasKey && !options.KeyString.empty() ? options.KeyString.c_str() : nullptr;
        if (OpenArchiveFromFile(State, platformPath.c_str(), key) != 0)
        {
            // The library keeps the reason for the failure and its offset, so they are fetched
            // right after the failed call.
            uint64_t where = 0;
            int problem = ArchiveGetLastProblem(&where);
            std::string message = "\"" + hostPath + "\": " + ArchiveProblemText(problem);
            // A wrong key and a file of another kind look the same here, so the message offers
            // both. The offset is added only for the remaining problems, since a file that could
            // not be opened has no position to report.
            if (problem == ARCHIVE_PROBLEM_NOT_ARCHIVE)
                message += " (or scrambled with another key: -k)";
            else if (problem != ARCHIVE_PROBLEM_OPEN_FAILED)
                message += " (at offset " + std::to_string(where) + ")";
            return VuarcFail(message);
        }
        return 0;
    }
    ARC_STATE* Get() const { return State; }

private:
    ARC_STATE* State;
};

std::string NameToUtf8(const ARC_STATE* state, const uint8_t* name)
{
    // Leaves four output bytes for each byte of the longest name, plus room for the terminator.
    std::vector<char> out(4 * ARCHIVE_NAME_MAX_BYTES + 16);
    // A failed conversion gives an empty string, which UsableHostName then refuses, so the member
    // is reported under its folder's path and not extracted.
    if (ConvertString(name, state->NameCodeSet, out.data(), static_cast<int>(out.size()), CODESET_UTF8) <= 0)
        return std::string();
    return out.data();
}

bool UsableHostName(const std::string& name)
{
    // A usable name adds exactly one component to a host path. "." and ".." would point at another
    // folder, and either kind of separator could split the name in two. The backslash is refused
    // as well because it separates the parts of InnerPath.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Walks the whole tree (directories before their contents). The visitor returns false to stop.
// Damage met on the way is counted in *damage and described on stderr.
template <typename VISIT> bool Walk(const ARC_STATE* state, VISIT visit, int* damage)
{
    // A folder still to be read. An explicit stack replaces recursion, so deeply nested folders do
    // not use up the call stack.
    struct PENDING
    {
        uint64_t Dir;
        std::string Path;
        std::vector<uint8_t> Inner; // without terminator
    };
    // The separator is encoded once in the archive's code set, where it may take more than one
    // byte: in UTF-16 little endian it is 5C 00.
    uint8_t separator[8] = {};
    int separatorBytes = EncodeChar('\\', state->NameCodeSet, separator);
    int unit = GetCodeSetUnitSize(state->NameCodeSet);

    std::vector<PENDING> pending;
    // The root's directory record is at offset 0. Its empty paths keep a leading separator off the
    // members at the top.
    pending.push_back({0, std::string(), {}});
    while (!pending.empty())
    {
        // The entry is moved out before the pop, which destroys the element on the stack.
        PENDING current = std::move(pending.back());
        pending.pop_back();
        ARC_DIR_ENTRY dir;
        // An unreadable folder costs only its own contents; the folders still on the stack are
        // walked as usual.
        if (ArcReadDirEntry(state, current.Dir, &dir) != 0)
        {
            std::fprintf(stderr, "vuarc: directory record at %llu unreadable\n",
                         static_cast<unsigned long long>(current.Dir));
            (*damage)++;
            continue;
        }
        std::vector<PENDING> below;
        for (uint64_t i = 0; i < dir.ChildCount; i++)
        {
            MEMBER member;
            // One bad entry is counted and passed over, and its neighbours are still visited.
            if (ArcReadChild(state, &dir, i, &member.Entry) != 0)
            {
                std::fprintf(stderr, "vuarc: \"%s\": entry %llu unreadable\n", current.Path.c_str(),
                             static_cast<unsigned long long>(i));
                (*damage)++;
                continue;
            }
            uint32_t nameBytes = 0;
            const uint8_t* name = ArcEntryName(state, &member.Entry, 0, &nameBytes);
            member.ParentDir = current.Dir;
            ARC_NAME_KEY key;
            // The key's folded bytes are copied into the string with their length, since in a code
            // set with wide units they can contain zero bytes.
            if (name != nullptr && ArchiveMakeNameKey(name, state->NameCodeSet, &key, nullptr) == 0)
                member.Folded.assign(reinterpret_cast<const char*>(key.UpperName), key.NameBytes);
            std::string utf8 = name != nullptr ? NameToUtf8(state, name) : std::string();
            // A member with an unusable name still goes to the visitor, which decides how to
            // report it.
            member.NameUsable = name != nullptr && UsableHostName(utf8);
            member.Path = current.Path.empty() ? utf8 : current.Path + "/" + utf8;
            member.InnerPath = current.Inner;
            if (name != nullptr)
                member.InnerPath.insert(member.InnerPath.end(), name, name + nameBytes);
            // This copy is taken before the terminator goes on, because the paths of the children
            // continue from it. With a folder "A" in UTF-16 little endian, InnerPath becomes 41 00
            // 00 00, while the children start from 41 00 5C 00.
            std::vector<uint8_t> inner = member.InnerPath;
            // The terminator is one whole unit of the code set, so a single zero byte would not
            // end a UTF-16 path.
            member.InnerPath.resize(member.InnerPath.size() + static_cast<size_t>(unit), 0);
            // The visitor runs before the folder is queued. VuarcExtract relies on this: the host
            // folder is created before anything is written into it.
            if (!visit(member))
                return false;
            // The contents of a folder with an unusable name are not visited, as no host path
            // could be formed for them.
            if (ArcEntryIsDirectory(&member.Entry) && member.NameUsable)
            {
                inner.insert(inner.end(), separator, separator + separatorBytes);
                // For a directory, EntryDataOffset is the offset of its own directory record,
                // which becomes Dir when it is popped.
                below.push_back({member.Entry.EntryDataOffset, member.Path, std::move(inner)});
            }
        }
        // Keep the listing in table order: the first folder is walked first.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    // True means only that no visitor stopped the walk. Damage shows in *damage alone, so callers
    // have to look there.
    return true;
}

uint64_t CountFiles(const ARC_STATE* state)
{
    uint64_t count = 0;
    // The damage found here is dropped because the caller walks the tree again with its own
    // counter.
    int ignored = 0;
    Walk(
        state,
        [&](const MEMBER& member)
        {
            if (!ArcEntryIsDirectory(&member.Entry))
                count++;
            return true;
        },
        &ignored);
    return count;
}

std::string FormatTime(uint64_t fileTime)
{
    // Zero means that no time was recorded. The placeholders are padded to the width of a
    // formatted date, which keeps the path column of the listing aligned.
    if (fileTime == 0)
        return "-                  ";
    int64_t seconds, nanoseconds;
    ArchiveFileTimeToUnix(fileTime, &seconds, &nanoseconds);
    time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr)
        return "?                  ";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Reads a whole member through the reader. Calls sink(bytes, count) for every piece. The bytes
// read, or -1 when the member cannot be opened.
template <typename SINK>
int64_t ReadMember(ARC_STATE* state, const MEMBER& member, ARC_OPEN_FILE* file, SINK sink)
{
    // Opening by path sends the member through the library's name lookup, so this tests more than
    // the data. The same file object serves one member after another, which is why every way out
    // after a successful open closes it.
    if (ArcOpenFile(file, state, member.InnerPath.data(), 0) != 0)
        return -1;
    std::vector<uint8_t> buffer(READ_CHUNK_BYTES);
    uint64_t total = 0;
    for (;;)
    {
        // Zero ends the loop whatever the cause. Damage in the middle of a member can therefore
        // show up just as a short total, and callers must compare the result with EntrySize.
        uint64_t got = ArcRead(file, buffer.data(), buffer.size());
        if (got == 0)
            break;
        // A sink that refuses a piece, such as a failed write in VuarcExtract, gives the same -1
        // as a failed open.
        if (!sink(buffer.data(), got))
        {
            ArcCloseFile(file);
            return -1;
        }
        total += got;
    }
    ArcCloseFile(file);
    return static_cast<int64_t>(total);
}

void SetTimes(const std::string& path, const ARC_FILE_ENTRY& entry)
{
    struct timespec times[2];
    // utimensat takes the access time first and the modification time second. These come from
    // EntryTimes[1] and EntryTimes[2]; EntryTimes[0] is not applied.
    for (int i = 0; i < 2; i++)
    {
        uint64_t fileTime = entry.EntryTimes[i + 1];
        if (fileTime == 0)
        {
            times[i].tv_sec = 0;
            // UTIME_OMIT leaves this one time of the file as it is, so a missing time does not
            // turn into 1970.
            times[i].tv_nsec = UTIME_OMIT;
            continue;
        }
        int64_t seconds, nanoseconds;
        ArchiveFileTimeToUnix(fileTime, &seconds, &nanoseconds);
        times[i].tv_sec = static_cast<time_t>(seconds);
        times[i].tv_nsec = static_cast<long>(nanoseconds);
    }
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool MakeDirectory(const std::string& path)
{
    // Creates one level only. Missing parents are an error, and the order of Walk is what makes
    // each parent come first.
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    struct stat info;
    // A folder that already exists is accepted, so an archive can be extracted over an existing
    // tree. A plain file of that name is not.
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

int VuarcList(const VUARC_OPTIONS& options, const std::string& archive)
{
    OpenedArchive opened;
    // Open has already written the message, so a nonzero status is simply passed on.
    if (int status = opened.Open(archive, options))
        return status;
    ARC_STATE* state = opened.Get();
    int damage = 0;
    Walk(
        state,
        [&](const MEMBER& member)
        {
            const ARC_FILE_ENTRY& e = member.Entry;
            bool isDir = ArcEntryIsDirectory(&e);
            // ARCHIVE_NO_OFFSET in the packed size marks a file kept uncompressed, shown as
            // "stored". For example, a compressed file of 1000 bytes that takes 400 shows "400",
            // and a folder shows "-".
            std::string stored = isDir                                    ? "-"
                                 : e.EntryPackedSize == ARCHIVE_NO_OFFSET ? "stored"
                                                                          : std::to_string(e.EntryPackedSize);
            // EntryTimes[2] is the modification time, the same one that SetTimes restores.
            std::printf("%12llu %12s %s %s%s\n", static_cast<unsigned long long>(isDir ? 0 : e.EntrySize),
                        stored.c_str(), FormatTime(e.EntryTimes[2]).c_str(), member.Path.c_str(),
                        isDir ? "/" : "");
            return true;
        },
        &damage);
    // The readable members have been listed by now; damage on the way changes only the exit
    // status.
    return damage == 0 ? VUARC_EXIT_OK : VUARC_EXIT_FAILED;
}

int VuarcExtract(const VUARC_OPTIONS& options, const std::string& archive, const std::string& directory)
{
    OpenedArchive opened;
    if (int status = opened.Open(archive, options))
        return status;
    ARC_STATE* state = opened.Get();
    // Done after the archive has opened, so a wrong path or key does not leave an empty folder
    // behind.
    if (!MakeDirectory(directory))
        return VuarcFail("cannot create \"" + directory + "\": " + std::strerror(errno));

    // A first walk over the directory records gives the file count that the percentage needs.
    const uint64_t total = CountFiles(state);
    uint64_t done = 0;
    VuarcProgress progress("extracting");
    int damage = 0;
    // Folders are remembered with their entries so that their times can be set once everything is
    // in place.
    std::vector<std::pair<std::string, ARC_FILE_ENTRY>> directories;
    // One zeroed file object is allocated for the whole run and handed to each ReadMember call.
    // FreeTagged gives the block back to the library's allocator.
    std::unique_ptr<ARC_OPEN_FILE, int (*)(void*)> file(
        static_cast<ARC_OPEN_FILE*>(VU_CALLOC(sizeof(ARC_OPEN_FILE))), FreeTagged);
    if (file == nullptr)
        return VuarcFail("out of memory");
    Walk(
        state,
        [&](const MEMBER& member)
        {
            if (!member.NameUsable)
            {
                std::fprintf(stderr, "vuarc: skipped a member whose name cannot be a file name: \"%s\"\n",
                             member.Path.c_str());
                damage++;
                // True means carry on: a member that fails is counted and the rest is still
                // extracted.
                return true;
            }
            std::string target = directory + "/" + member.Path;
            if (ArcEntryIsDirectory(&member.Entry))
            {
                if (!MakeDirectory(target))
                {
                    std::fprintf(stderr, "vuarc: cannot create \"%s\": %s\n", target.c_str(),
                                 std::strerror(errno));
                    damage++;
                }
                directories.emplace_back(target, member.Entry);
                return true;
            }
            // "wb" empties a file that already exists at the target.
            FILE* out = std::fopen(target.c_str(), "wb");
            if (out == nullptr)
            {
                std::fprintf(stderr, "vuarc: cannot create \"%s\": %s\n", target.c_str(),
                             std::strerror(errno));
                damage++;
                return true;
            }
            int64_t got = ReadMember(state, member, file.get(),
                                     [&](const uint8_t* bytes, uint64_t count)
                                     { return std::fwrite(bytes, 1, count, out) == count; });
            // Closed before the checks, so the file is closed even after a failed read, and a
            // write error that appears only when the buffer is flushed is still noticed.
            bool closed = std::fclose(out) == 0;
            // All three conditions are needed: the member opened and every piece was written, its
            // length is the recorded one, and the last bytes reached the file. What was written
            // stays on disk even if one of them fails.
            if (got < 0 || static_cast<uint64_t>(got) != member.Entry.EntrySize || !closed)
            {
                std::fprintf(stderr, "vuarc: \"%s\": cannot be read whole from the archive\n",
                             member.Path.c_str());
                damage++;
            }
            // Has to follow fclose, since flushing the remaining bytes would set a new
            // modification time.
            SetTimes(target, member.Entry);
            progress.Update(++done, total);
            return true;
        },
        &damage);
    // Folder times last: writing their contents changed them.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it)
        SetTimes(it->first, it->second);
    return damage == 0 ? VUARC_EXIT_OK : VUARC_EXIT_FAILED;
}

int VuarcTest(const VUARC_OPTIONS& options, const std::string& archive)
{
    OpenedArchive opened;
    if (int status = opened.Open(archive, options))
        return status;
    ARC_STATE* state = opened.Get();
    const uint64_t total = CountFiles(state);
    uint64_t done = 0;
    uint64_t files = 0, directories = 0;
    VuarcProgress progress("testing");
    int damage = 0;
    std::unique_ptr<ARC_OPEN_FILE, int (*)(void*)> file(
        static_cast<ARC_OPEN_FILE*>(VU_CALLOC(sizeof(ARC_OPEN_FILE))), FreeTagged);
    if (file == nullptr)
        return VuarcFail("out of memory");
    // (folder, kind, folded name) of every member: a second member the lookup would take for the
    // first cannot be reached.
    std::set<std::tuple<uint64_t, bool, std::string>> seen;
    Walk(
        state,
        [&](const MEMBER& member)
        {
            const ARC_FILE_ENTRY& e = member.Entry;
            const char* path = member.Path.c_str();
            const bool isDir = ArcEntryIsDirectory(&e);
            // Only the result 1 counts as a match; any other value is reported as damage. The test
            // goes on, so one member can add several problems.
            if (ArcCheckEntryName(state, &e) != 1)
            {
                std::fprintf(stderr, "vuarc: \"%s\": the name's lookup key does not match the name\n", path);
                damage++;
            }
            if (!member.NameUsable)
            {
                std::fprintf(stderr, "vuarc: \"%s\": the name is empty or holds a separator\n", path);
                damage++;
            }
            // insert reports false when the same folder, kind and folded name were seen before.
            // The kind is part of the key, so a file and a folder may share a name.
            if (!seen.insert({member.ParentDir, isDir, member.Folded}).second)
            {
                std::fprintf(stderr, "vuarc: \"%s\": hidden by an earlier member of the same name\n", path);
                damage++;
                // Reading this one by its path would only read the earlier member again, so it is
                // not read or counted.
                return true;
            }
            if (isDir)
            {
                directories++;
                return true;
            }
            files++;
            // The sink throws the bytes away; opening and unpacking the member is the test itself.
            int64_t got =
                ReadMember(state, member, file.get(), [](const uint8_t*, uint64_t) { return true; });
            if (got < 0)
            {
                std::fprintf(stderr, "vuarc: \"%s\": cannot be opened or unpacked\n", path);
                damage++;
            }
            else if (static_cast<uint64_t>(got) != e.EntrySize)
            {
                std::fprintf(stderr, "vuarc: \"%s\": %lld bytes read of %llu\n", path,
                             static_cast<long long>(got), static_cast<unsigned long long>(e.EntrySize));
                damage++;
            }
            progress.Update(++done, total);
            return true;
        },
        &damage);
    // Ends the progress line first, so that the result on stdout starts on a line of its own.
    progress.Finish();
    // The root folder is never passed to the visitor, hence the added 1: an archive with three
    // files and no subfolders reports "3 files in 1 folders".
    if (damage == 0)
        std::printf("%s: OK, %llu files in %llu folders\n", archive.c_str(),
                    static_cast<unsigned long long>(files), static_cast<unsigned long long>(directories + 1));
    else
        std::printf("%s: %d problems found\n", archive.c_str(), damage);
    return damage == 0 ? VUARC_EXIT_OK : VUARC_EXIT_FAILED;
}

// PlatformPathCase.cpp - case-insensitive retry of host paths, with cached directory listings.

#include "PlatformPathCase.h"

#include <ctime>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace
{
constexpr size_t MAX_CACHED_DIRECTORIES = 512;
// A listing is trusted only when the directory was last changed longer ago than this: time
// stamps move in clock ticks, so a change made in the tick of the listing would not show.
constexpr int64_t SETTLED_NANOSECONDS = 50 * 1000 * 1000;

struct DIRECTORY_LISTING
{
    dev_t Device;
    ino_t Inode;
    timespec Modified;
    // Folded name -> the spelling to use (the first in byte order among names that fold alike).
    std::unordered_map<std::string, std::string> Names;
    std::unordered_set<std::string> Exact; // every name as it is spelt
};

struct CASE_STATE
{
    std::mutex Lock;
    std::unordered_map<std::string, DIRECTORY_LISTING> Listings;
};

CASE_STATE& State()
{
    static CASE_STATE* state = new CASE_STATE; // used from static destructors too
    return *state;
}

std::string Fold(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

int64_t Nanoseconds(const timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool ReadListing(const std::string& directory, DIRECTORY_LISTING& listing)
{
    DIR* dir = opendir(directory.empty() ? "/" : directory.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto [place, added] = listing.Names.emplace(Fold(name), name);
        if (!added && name < place->second)
            place->second = name;
        listing.Exact.insert(name);
    }
    closedir(dir);
    return true;
}

std::string Lookup(const DIRECTORY_LISTING& listing, const std::string& name)
{
    if (listing.Exact.count(name) != 0)
        return name;
    auto found = listing.Names.find(Fold(name));
    return found != listing.Names.end() ? found->second : std::string();
}

// The spelling of `name` inside `directory` that exists (the exact one first), or an empty
// string. A valid cached listing answers with one stat of the folder; without one the exact
// spelling is tried before the folder is listed.
std::string FindSpelling(CASE_STATE& state, const std::string& directory, const std::string& name)
{
    const std::string where = directory.empty() ? "/" : directory;
    struct stat info;
    if (stat(where.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};

    auto cached = state.Listings.find(where);
    if (cached != state.Listings.end())
    {
        const DIRECTORY_LISTING& listing = cached->second;
        if (listing.Device == info.st_dev && listing.Inode == info.st_ino &&
            SameTime(listing.Modified, info.st_mtim))
            return Lookup(listing, name);
        state.Listings.erase(cached);
    }

    struct stat exact;
    if (lstat((directory + "/" + name).c_str(), &exact) == 0)
        return name;
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    DIRECTORY_LISTING listing{info.st_dev, info.st_ino, info.st_mtim, {}, {}};
    if (!ReadListing(where, listing))
        return {};
    std::string spelling = Lookup(listing, name);
    if (Nanoseconds(before) - Nanoseconds(info.st_mtim) > SETTLED_NANOSECONDS)
    {
        if (state.Listings.size() >= MAX_CACHED_DIRECTORIES)
            state.Listings.clear();
        state.Listings.emplace(where, std::move(listing));
    }
    return spelling;
}
} // namespace

void PlatformResolveCase(std::string& hostPath, size_t fixedBytes, bool keepLastAsPattern)
{
    struct stat info;
    if (lstat(hostPath.c_str(), &info) == 0)
        return; // the exact spelling exists
    if (fixedBytes > hostPath.size())
        return;

    CASE_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    std::string resolved = hostPath.substr(0, fixedBytes);
    size_t position = fixedBytes;
    while (position < hostPath.size())
    {
        if (hostPath[position] == '/')
        {
            position++;
            continue;
        }
        size_t end = hostPath.find('/', position);
        if (end == std::string::npos)
            end = hostPath.size();
        const std::string name = hostPath.substr(position, end - position);
        const bool last = end >= hostPath.size();
        if (last && keepLastAsPattern)
        {
            resolved += "/" + name;
            position = end;
            break;
        }
        std::string spelling = FindSpelling(state, resolved, name);
        if (spelling.empty())
        {
            // Missing under any case: the rest stays as given, with its separator.
            if (position > 0 && hostPath[position - 1] == '/')
                position--;
            break;
        }
        resolved += "/" + spelling;
        position = end;
    }
    if (position < hostPath.size())
        resolved += hostPath.substr(position);
    hostPath = std::move(resolved);
}

void PlatformPathCaseReset()
{
    CASE_STATE& state = State();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Listings.clear();
}

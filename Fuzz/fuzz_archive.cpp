// fuzz_archive - opens a copy of the input as an in-memory archive (opening descrambles it in
// place), reads every member, lists and walks its folders, and closes it. A failed open must
// leave the copy as it was, and closing must give it back byte for byte.

#include "VuArchive.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Runs once per process, from the static in the entry point, so the code tables exist before an
// archive name is encoded.
bool Start()
{
    SetLogDisabled(1);
    MemoryStart();
    BuildCodeTables();
    return true;
}

// Walks the folders depth first with an explicit stack instead of recursion. Offsets come from the
// input, so a folder can name itself or an ancestor as its child; the shared cap of 4096 members
// ends such a cycle.
void ReadMembers(ARC_STATE* state)
{
    const int unit = GetCodeSetUnitSize(state->NameCodeSet);
    uint8_t separator[8] = {};
    const int separatorBytes = EncodeChar('\\', state->NameCodeSet, separator);
    // Each item is a folder's offset and its path from the root, starting with offset 0 and an
    // empty path.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pending = {{0, {}}};
    std::vector<uint8_t> buffer(65536);
    int members = 0;
    while (!pending.empty() && members < 4096)
    {
        auto [dirOffset, prefix] = pending.back();
        pending.pop_back();
        ARC_DIR_ENTRY dir;
        if (ArcReadDirEntry(state, dirOffset, &dir) != 0)
            continue;
        for (uint64_t i = 0; i < dir.ChildCount && members < 4096; i++, members++)
        {
            ARC_FILE_ENTRY entry;
            if (ArcReadChild(state, &dir, i, &entry) != 0)
                break;
            uint32_t bytes;
            const uint8_t* name = ArcEntryName(state, &entry, 0, &bytes);
            if (name == nullptr)
                continue;
            ArcCheckEntryName(state, &entry);
            std::vector<uint8_t> path = prefix;
            path.insert(path.end(), name, name + bytes);
            if (ArcEntryIsDirectory(&entry))
            {
                path.insert(path.end(), separator, separator + separatorBytes);
                pending.push_back({entry.EntryDataOffset, path});
                // Terminates a copy, because the pending path must stay open for child names. The
                // terminator is one whole unit, up to 4 bytes.
                std::vector<uint8_t> terminated = path;
                terminated.resize(path.size() + static_cast<size_t>(unit), 0);
                if (ArcChangeDir(state, terminated.data(), 1, nullptr) == 0)
                    ArcChangeDir(state, "\\", 1, nullptr);
                continue;
            }
            path.resize(path.size() + static_cast<size_t>(unit), 0);
            ARC_OPEN_FILE file;
            if (ArcOpenFile(&file, state, path.data(), 0) != 0)
                continue;
            while (ArcRead(&file, buffer.data(), buffer.size()) > 0)
            {
            }
            ArcSeek(&file, -3, 2);
            ArcReadElements(&file, buffer.data(), 2, 3);
            ArcCloseFile(&file);
        }
    }
    // The zero fill also terminates the pattern: the asterisk takes at most 4 of the 8 bytes.
    uint8_t pattern[8] = {};
    EncodeChar('*', state->NameCodeSet, pattern);
    FILE_FIND_INFO info;
    if (ARC_FIND* find = ArcFindFirst(state, pattern, &info))
    {
        for (int n = 0; n < 4096 && ArcFindNext(find, &info) == 0; n++)
        {
        }
        ArcFindClose(find);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    // Opening writes into the image, while the fuzzer's input is const and needed for the
    // comparison below.
    std::vector<uint8_t> image(data, data + size);
    ARC_STATE state;
    if (OpenArchiveFromMemory(&state, image.data(), image.size(), nullptr) == 0)
    {
        ReadMembers(&state);
        CloseArchive(&state);
    }
    // An empty input may come with null pointers, which memcmp must not be given.
    if (size > 0 && std::memcmp(image.data(), data, size) != 0)
        std::abort(); // the caller's image must come back as it was
    return 0;
}

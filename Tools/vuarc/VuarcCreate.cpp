// VuarcCreate.cpp - "vuarc create": packs a host folder.

#include "Vuarc.h"
#include "VuArchiveWriter.h"

#include <cstdio>
#include <sys/stat.h>

namespace
{
// The archive must not be one of the files it packs (it would be read while written).
bool TreeHolds(const ARCHIVE_WRITER_NODE& node, dev_t device, ino_t inode, std::string* path)
{
    // Recurses into folders and compares files by device and inode, so the archive is recognised
    // even under another spelling of its path or through a link. The first match ends the search
    // and leaves its host path in *path.
    for (const ARCHIVE_WRITER_NODE& child : node.Children)
    {
        if (child.IsDirectory)
        {
            if (TreeHolds(child, device, inode, path))
                return true;
            continue;
        }
        struct stat info;
        // A file that stat cannot reach counts as no match, and the search goes on.
        if (stat(child.HostPath.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
        {
            *path = child.HostPath;
            return true;
        }
    }
    return false;
}
} // namespace

int VuarcCreate(const VUARC_OPTIONS& options, const std::string& archive, const std::string& directory)
{
    ARCHIVE_WRITER_NODE root;
    std::string error;
    if (ArchiveTreeFromDirectory(directory, root, error) != 0)
        return VuarcFail(error);
    struct stat existing;
    std::string inside;
    // An archive that does not exist yet cannot be among the collected files, so the tree is
    // searched only when stat finds one.
    if (stat(archive.c_str(), &existing) == 0 && TreeHolds(root, existing.st_dev, existing.st_ino, &inside))
        return VuarcFail("the archive \"" + archive + "\" is inside the folder it would pack");

    ARCHIVE_WRITE_OPTIONS write;
    write.Version = options.Version;
    write.KeyString = options.KeyString;
    write.Compress = options.Compress;
    VuarcProgress progress("packing");
    // The callback holds a reference to progress, which therefore has to outlive the write call
    // below.
    write.Progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
    ARCHIVE_WRITE_LAYOUT layout;
    if (WriteArchiveToFile(root, write, archive, error, &layout) != 0)
        return VuarcFail(error);
    return VUARC_EXIT_OK;
}

// PlatformPathCase.h - the platform's file names are case-insensitive, the host's are not: a host
// path whose exact spelling does not exist is looked up again, component by component, without
// regard to the case of the letters a-z (the library upper-cases archive names, and the data on
// disk keeps whatever case it was written with).
//
// An exact match always wins; among several names that differ only in case, the one that sorts
// first (bytewise) is taken, so the answer does not depend on directory order. Directory
// listings are cached, misses included, so that the library's probe of an archive name at every
// level of a path costs one stat per level. A cached listing is used only while its directory's
// modification time is unchanged and older than the listing by more than the file system's time
// stamp granularity; a directory changed moments ago is listed again.
#pragma once

#include <cstddef>
#include <string>

// Rewrites hostPath (absolute, '/'-separated) to the existing spelling of each component after
// the first `fixedBytes` bytes (the mapped drive folder, taken as it is). A component that has no
// match ends the search: the rest stays as given, and the caller's open reports it missing. With
// keepLastAsPattern the last component is a find pattern and stays as it is.
void PlatformResolveCase(std::string& hostPath, size_t fixedBytes, bool keepLastAsPattern);

// Forgets every cached listing (tests; the stand-ins that change directories need not call it).
void PlatformPathCaseReset();

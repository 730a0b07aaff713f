#pragma once
// The files that go into a Linux RAM disk: each an open file with the path it takes inside
// the RAM disk (narrow, UTF-8, "/" between the parts). The list owns the files.
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Builder {

struct RamdiskEntry {
    boost::shared_ptr<ro_file> file;
    std::string path;
};
typedef std::vector<RamdiskEntry> RamdiskEntryList;

// Releases every file of the list and empties it.
inline void ReleaseRamdiskEntries(RamdiskEntryList& entries)
{
    RamdiskEntryList().swap(entries);
}

}  // namespace Builder

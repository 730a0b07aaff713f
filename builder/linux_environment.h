#pragma once
// Extending a Linux RAM disk (a gzip-compressed cpio archive) without unpacking it: the
// new image is the old one's content followed, in the same gzip stream, by a further cpio
// newc archive that holds the machine's time zone and the caller's files. The kernel
// unpacks both archives in turn, so a later member replaces an earlier one of its name.
//
// The appended archive holds
//   etc/TZ          the POSIX TZ rule of the machine's zone and a line feed
//   etc/localtime   a symbolic link to the zone's file under /usr/share/zoneinfo/, left
//                   out when the machine's zone has no identifier
//   the listed files, each under its path, mode 0755; "/etc/config", the parameters
//                   document, which may hold credentials, mode 0600
// and the directories those names imply. A listed file named like one of the first two
// replaces it.
#include "common/error.h"
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>
#include <vector>

namespace LinuxEx {

// Files for the RAM disk: an open file and the path it takes inside the RAM disk.
typedef std::vector<std::pair<boost::shared_ptr<ro_file>, std::string>> RamdiskFileList;

// The path of the parameters document, whose member only root may read.
extern const char kConfigurationFileName[];  // "/etc/config"

// Writes the extended image of `image` (gzip) to `output`; `level` is the deflate level,
// -1 for zlib's default. Each listed file is read from where it stands. The archive
// starts at a multiple of 4 bytes of the uncompressed stream, as the kernel requires of
// every header: the image's content is followed by up to 3 zero bytes, which the kernel
// skips between archives.
//
// Returns no error, or the Common::Error of the failed step (a damaged image 0x4000d, the
// errors of the RAM-disk appender, a source's or the output's own error). On failure the
// output holds an incomplete gzip stream that no reader takes for an image; the caller
// discards it.
Common::Error AppendLinuxEnvironment(const boost::shared_ptr<o_file>& output, const boost::shared_ptr<i_file>& image,
                                     const RamdiskFileList& files, int level);

}  // namespace LinuxEx

#pragma once
// Where the builder keeps what it makes on the way: the agent's own folder for temporary
// files (Common::Resource::TempDirectory(), in the state directory), not the system's
// shared one, since an extended RAM disk holds the parameters document and its credentials.
// The folder is made with mode 0700, with its missing parents, when it is not there.
#include "common/tmp_file.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Builder {

// The folder (UTF-8 path without a final separator), made when missing; the file layer's
// error when it cannot be made.
std::string TempFolder();

// A new, empty, readable and writable file in that folder, deleted when the last
// reference goes; its name is a new random GUID and ".tmp". Raises the file layer's error
// when it cannot be made.
boost::shared_ptr<tmp_file> CreateTempFile();

}  // namespace Builder

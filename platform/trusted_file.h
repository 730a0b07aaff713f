#pragma once
// Files that the agent takes code or its configuration from (add-on modules and the
// configuration files that name them). Such a file is trusted when it, the folder it is
// listed in and the folder it really lies in (after links) are each owned by the agent's
// own user or by root and writable by nobody else (no group or other write bit). Anyone
// else who could change one of them could make the agent run code of their choosing.
//
// The check is made on the opened descriptor, so the file cannot be swapped between the
// check and its use: read it, or load it through DescriptorPath, from that descriptor.
#include <cstdint>
#include <string>

namespace Platform {

// Opens a trusted regular file for reading (close-on-exec). Returns the descriptor, or -1
// with the last error set: ERROR_ACCESS_DENIED when the file or a folder is not trusted
// (`detail` says which and why), ERROR_CANT_ACCESS_FILE for a FIFO, device or socket, the
// file's own error when it cannot be opened.
int OpenTrustedFile(const std::string& path, std::string* detail);

// Whether a file or folder with this owner and mode may be trusted by a process running as
// `euid`.
bool IsTrustedOwnerAndMode(uint32_t owner, uint32_t mode, uint32_t euid);

// The path through which the process reaches an open descriptor ("/proc/self/fd/N"): the
// loader maps the very file that was checked.
std::string DescriptorPath(int fd);

}  // namespace Platform

#pragma once
// The kinds of directory entries and whether an entry has subdirectories. The values and
// names are those of the wire (the file manager writes them by name).
#include <cstdint>

enum file_type : int32_t {
    FILE_REGULAR = 0,
    FILE_CHARACTER_DEVICE = 1,
    FILE_BLOCK_DEVICE = 2,
    FILE_FIFO = 3,
    FILE_SOCKET = 4,
    FILE_SYMBOLIC_LINK = 5,
    FILE_SHELL_LINK = 6,
    FILE_DIRECTORY = 128,
    FILE_FLOPPY_DRIVE = 129,
    FILE_REMOVABLE_DRIVE = 130,
    FILE_FIXED_DRIVE = 131,
    FILE_REMOTE_DRIVE = 132,
    FILE_CDROM_DRIVE = 133,
    FILE_CDRW_DRIVE = 134,
    FILE_TAPE_DRIVE = 135,
    FILE_RAMDISK_DRIVE = 136,
    FILE_UNKNOWN_DRIVE = 137,
    FILE_DRIVES_ROOT = 138,
    FILE_NET_ROOT = 139,
    FILE_NET_WORKGROUP = 140,
    FILE_NET_HOST = 141,
    FILE_NET_SHARE = 142,
    FILE_APPDATA_COMMON = 143,
    FILE_APPDATA_USER = 144,
    FILE_APPDATA_USER_LOCAL = 145,
    FILE_NET_CONTAINER = 146,
    FILE_USER_DOCUMENTS = 147,
    FILE_USER_DESKTOP = 148,
    FILE_TEMP_DIRECTORY = 149,
    FILE_JUNCTION = 150,
    FILE_DIRECTORY_SYMBOLIC_LINK = 151,
    FILE_DOMAIN_USER = 152,
    FILE_DOMAIN_GROUP = 153,
    // A reparse point of another kind: here a link that leads nowhere usable (its target is
    // missing, loops, or is neither a file nor a folder).
    FILE_OTHER_REPARSE_POINT = 154,
};

// Kinds below 128 are files, 128 and above folder-like entries.
inline bool IsDirectoryType(file_type type) { return static_cast<int32_t>(type) >= 128; }

enum subdir_existance : int32_t {
    SUBDIR_ABSENT = 0,
    SUBDIR_MAYBE = 1,
    SUBDIR_PRESENT = 2,
};

#pragma once

#include "platform/Volume.h"

#include <string>
#include <string_view>
#include <vector>

namespace velk::platform::linux_details {

/** One line of /proc/self/mountinfo. */
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    /** Where the file system is mounted, with the table's octal escapes ("\040") decoded. */
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
};

/** Reads the lines of a mountinfo text in order; malformed lines are left out. */
[[nodiscard]] std::vector<MountEntry> parseMountTable(std::string_view text);

/** The entry that holds the path (an absolute path without links): among the entries of the
    device, or of all entries when none is of it, the one with the longest mount point that
    contains the path; later lines win on equal mount points (they are mounted on top). Null
    when none does. */
[[nodiscard]] const MountEntry* findMount(const std::vector<MountEntry>& table, const std::filesystem::path& path,
                                          unsigned major, unsigned minor);

/** The drive kind of a mounted file system: network file systems are remote, optical ones CD-ROM,
    memory file systems a RAM disk, a block device marked removable removable; anything else is
    fixed. */
[[nodiscard]] DriveKind driveKindOf(const MountEntry& entry, bool removableDevice);

} // namespace velk::platform::linux_details

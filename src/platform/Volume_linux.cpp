/*
 * Collects the facts about a volume from the file system, the mount table, sysfs and the label
 * links. The path is first reduced to an existing one without links, and stat on that gives the
 * device number by which the other sources are searched. Once stat has succeeded, a source that
 * fails leaves its own fields at their defaults and the rest are still filled.
 */
#include "platform/Volume.h"

#include "platform/linux/MountTable.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <system_error>

namespace velk::platform {

namespace {

// Reads until the stream ends instead of asking for the size, since files under /proc report a
// size of 0. A file that cannot be opened gives the same empty text as an empty one.
std::string readSmallFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return {};
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

/** The nearest part of the path that exists, made absolute and free of links. */
std::optional<std::filesystem::path> nearestExisting(const std::filesystem::path& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code error;
    auto current = std::filesystem::absolute(path, error);
    if (error)
        return std::nullopt;
    // Climbs one folder per round: for "/mnt/disk/new/a.txt" with only "/mnt/disk" present, the
    // third round succeeds. The root is its own parent, so the check for a relative part is what
    // ends the loop there.
    while (true) {
        auto canonical = std::filesystem::canonical(current, error);
        if (!error)
            return canonical;
        if (!current.has_relative_path())
            return std::nullopt;
        current = current.parent_path();
    }
}

bool isRemovableDevice(unsigned major, unsigned minor)
{
    // A partition has no "removable" of its own; its disk, one folder up, has.
    const auto device = std::filesystem::path("/sys/dev/block") / (std::to_string(major) + ":" + std::to_string(minor));
    // The device's entry is a link into the device tree, and ".." must be resolved by the kernel
    // after following it. Normalizing the path as text would lead to "/sys/dev/block/removable"
    // instead.
    for (const auto& candidate : {device / "removable", device / ".." / "removable"}) {
        const auto text = readSmallFile(candidate);
        if (!text.empty())
            return text.front() == '1';
    }
    // Reached when neither file can be read, as for file systems without a block device.
    return false;
}

/** The name of the by-label link that points at the device, with the table's "\x20" escapes
    decoded; empty when there is none. */
std::string labelOf(dev_t device)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end;
         it.increment(error)) {
        struct stat info {};
        // stat follows the link to the device node. st_rdev is the number of the device the node
        // stands for, while st_dev would be that of the file system holding the node.
        if (::stat(it->path().c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device)
            continue;
        const auto name = it->path().filename().string();
        std::string label;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto hex = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            };
            if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0
                && hex(name[i + 3]) >= 0) {
                // For "My\x20Disk" the digits give 2 * 16 + 0 = 32, a space; the loop then skips
                // the three characters after the backslash.
                label.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
                i += 3;
            } else {
                label.push_back(name[i]);
            }
        }
        return label;
    }
    return {};
}

} // namespace

VolumeInfo queryVolume(const std::filesystem::path& path)
{
    VolumeInfo info;
    const auto existing = nearestExisting(path);
    if (!existing) {
        info.driveKind = DriveKind::kNoRootDirectory;
        return info;
    }

    struct stat status {};
    if (::stat(existing->c_str(), &status) != 0)
        return info;
    info.serialNumber = static_cast<std::int64_t>(status.st_dev);

    struct statvfs sizes {};
    if (::statvfs(existing->c_str(), &sizes) == 0) {
        // Block counts are in units of f_frsize, and both factors are widened before multiplying:
        // 262144 blocks of 4096 bytes give 1073741824. f_bavail leaves out the blocks reserved for
        // privileged users.
        info.totalBytes = static_cast<std::int64_t>(sizes.f_blocks) * static_cast<std::int64_t>(sizes.f_frsize);
        info.freeBytes = static_cast<std::int64_t>(sizes.f_bavail) * static_cast<std::int64_t>(sizes.f_frsize);
    }

    const auto major = ::major(status.st_dev);
    const auto minor = ::minor(status.st_dev);
    const auto table = linux_details::parseMountTable(readSmallFile("/proc/self/mountinfo"));
    // The entry points into the local table, so it is used only while the table lives. With no
    // matching entry the kind stays kUnknown.
    if (const auto* mount = linux_details::findMount(table, *existing, major, minor))
        info.driveKind = linux_details::driveKindOf(*mount, isRemovableDevice(major, minor));
    info.label = labelOf(status.st_dev);
    return info;
}

} // namespace velk::platform

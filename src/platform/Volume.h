#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velk::platform {

/** The kind of drive a volume sits on, numbered as the Windows drive types. */
enum class DriveKind : int {
    kUnknown = 0,
    kNoRootDirectory = 1,
    kRemovable = 2,
    kFixed = 3,
    kRemote = 4,
    kCdRom = 5,
    kRamDisk = 6,
};

/** Facts about the volume holding a path. */
struct VolumeInfo {
    /** The volume's label; empty when it has none or it cannot be read. */
    std::string label;
    /** A number that differs between mounted volumes (on Linux the device number); 0 when the
        volume cannot be queried. */
    std::int64_t serialNumber = 0;
    DriveKind driveKind = DriveKind::kUnknown;
    /** Size of the volume; 0 when it cannot be queried. */
    std::int64_t totalBytes = 0;
    /** Bytes the calling user may still write; 0 when it cannot be queried. */
    std::int64_t freeBytes = 0;
};

/** Queries the volume that holds the path. A path that does not exist yet is answered for its
    nearest existing parent folder (the volume it would be created on); a path of which no part
    exists (also the empty path) gives kNoRootDirectory and zeros. Linux: the device number for
    the serial, the mount table for the drive kind, statvfs for the sizes, the by-label links for
    the label. Any thread; never throws. */
[[nodiscard]] VolumeInfo queryVolume(const std::filesystem::path& path);

} // namespace velk::platform

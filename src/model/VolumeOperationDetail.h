#pragma once

#include <cstdint>
#include <string>

namespace velk::model {

/** Facts about the volume that holds a location, for one operation. The file helpers fill all but
    the last two fields; the caller sets the space the operation needs there. */
struct VolumeOperationDetail {
    /** The volume's label; empty when it cannot be read. */
    std::string label;
    /** The volume's serial number (on Linux its device number); 0 when it cannot be read. */
    std::int64_t serialNumber = 0;
    /** The path is not empty and lies on a removable, remote, optical or RAM drive. */
    bool isOnRemovableDrive = false;
    /** The path is empty, has no root, or lies on a removable or remote drive. */
    bool isOnNonFixedDrive = false;
    /** Size of the volume; 0 when the query fails. */
    std::int64_t totalBytes = 0;
    /** Bytes the user may still write there; 0 when the query fails. */
    std::int64_t freeBytes = 0;
    /** Space the operation needs on this volume. */
    std::int64_t requiredBytes = 0;
    /** Further space the operation needs on this volume. */
    std::int64_t extraRequiredBytes = 0;
};

} // namespace velk::model

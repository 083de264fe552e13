#pragma once

#include "localbackend/FaultSwitches.h"
#include "localbackend/FixtureCatalogue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velk::localbackend::detail {

/** A package archive as the server hands it out now. A plain value. */
struct ServedArchive {
    std::uint64_t size = 0;
    std::string sha256;
    /** The bytes, when held in memory; null for an archive served from a file. */
    std::shared_ptr<const PackageArchive> bytes;
    /** The file otherwise. */
    std::filesystem::path file;
};

/** Which archive each package is served with: a file registered for it, or else the catalogue's
    archive as the fault switches have grown it. Thread-safe. */
class ServedArchives {
public:
    ServedArchives(const FixtureCatalogue& catalogue, const FaultSwitches& faults);

    /** Serves the file as the package's archive from now on; it is read at every transfer, never
        held in memory. Reads the whole file once for its size and checksum. False when it cannot
        be read. */
    bool addFile(std::int64_t packageId, const std::filesystem::path& file);

    /** The package's archive; nothing for a package that has none. */
    [[nodiscard]] std::optional<ServedArchive> find(std::int64_t packageId) const;

private:
    const FixtureCatalogue& m_catalogue;
    const FaultSwitches& m_faults;
    mutable std::mutex m_mutex;
    std::unordered_map<std::int64_t, ServedArchive> m_files; // guarded by m_mutex
};

} // namespace velk::localbackend::detail

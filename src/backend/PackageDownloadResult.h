#pragma once

#include <cstdint>

namespace velk::backend {

/** The success value of a package download. A plain value. */
struct PackageDownloadResult {
    /** The package size of the last attempt's endpoint request. */
    std::uint64_t totalSize = 0;

    friend bool operator==(const PackageDownloadResult&, const PackageDownloadResult&) = default;
};

} // namespace velk::backend

#pragma once

#include "backend/PackageRecords.h"

#include <cstdint>

namespace velk::backend {

/** What the caller of a package download answers before every attempt: where the archive lies
    and where the file on disk stands. A plain value. */
struct PackageDownloadEndpointRequest {
    /** Where to download from. */
    PackageDownloadEndpoint endpoint;
    /** Bytes of the whole package; the success value of the download. */
    std::uint64_t totalSize = 0;
    /** Bytes already on disk (0 to totalSize); the transfer appends from there. */
    std::int64_t offset = 0;
    /** The file on disk already holds the whole package: nothing is transferred. */
    bool alreadyComplete = false;

    friend bool operator==(const PackageDownloadEndpointRequest&, const PackageDownloadEndpointRequest&) = default;
};

} // namespace velk::backend

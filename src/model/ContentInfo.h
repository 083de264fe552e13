#pragma once

#include "model/FileMismatch.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velk::model {

/** One file of a product version as the inspect view lists it. A plain value. */
struct ContentInfo {
    std::string path;  ///< '/' between folders, relative to the install location
    std::int64_t size = 0; ///< bytes
    /** Why the installed file does not count as present; none for a present file, for a version
        that is not the installed one, and for size differences while they are ignored. */
    std::optional<FileMismatchKind> mismatch;

    friend bool operator==(const ContentInfo&, const ContentInfo&) = default;
};

} // namespace velk::model

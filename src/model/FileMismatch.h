#pragma once

#include <cstdint>

namespace velk::model {

/** Why an expected file of a version does not count as present in a scanned folder. */
enum class FileMismatchKind : std::int64_t {
    /** No file of that name in the expected folder (or an empty file where content was expected). */
    kMissing = 0,
    /** A file of that name exists with another size. */
    kFileSizeMismatch = 1,
};

/** One finding of a folder scan: which asset of the scanned version's asset list, and how it
    differs. A plain value. */
struct FileMismatch {
    /** Index of the asset in the scanned version's ProductAssets::allAssets. */
    std::uint64_t index = 0;
    FileMismatchKind kind = FileMismatchKind::kMissing;

    friend constexpr bool operator==(const FileMismatch&, const FileMismatch&) = default;
};

} // namespace velk::model

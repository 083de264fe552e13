#pragma once

#include "model/Enumerations.h"
#include "model/FileMismatch.h"
#include "model/details/AssetTree.h"
#include "model/details/PathCache.h"

#include <string>
#include <vector>

namespace velk::model::details {

/** Grades the folder against the version's tree, walking the tree and the folder's listings (from
    the cache) side by side, breadth-first, and lists each expected file that is missing or has
    another size in mismatches (cleared first). A 0-byte file counts as missing unless the asset's
    size is 0 too; invalid assets of the tree always count as missing; names compare by hash,
    case-sensitively.

    The grade: kComplete when every expected file matched; kIncomplete when files are missing or
    of the wrong size within the criteria and at least one matched by size; kMissing when the
    folder is rejected (too many missing files, too many of the wrong size, too many unexpected
    files of the version's dominant extension, nothing found, or not one file of the right size:
    files that merely share the version's names). With early accept on, the walk stops after that
    many matches and the list may be partial; with it off, the list is complete unless the folder
    is rejected. `onlySizesDiffer`, when given, is set to whether the folder was rejected only
    because not one file had its size (the list is then complete): the caller may know the folder
    to be the product's own install all the same. Never fails: an unreadable or missing folder
    lists nothing. The caller's thread; the cache is used without a lock. */
[[nodiscard]] ProductExists scanDirectory(PathCache& cache, const AssetTree& tree,
                                          const ScanAcceptanceCriteria& criteria, const std::string& folder,
                                          std::vector<FileMismatch>& mismatches, bool* onlySizesDiffer = nullptr);

} // namespace velk::model::details

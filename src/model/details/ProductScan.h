#pragma once

#include "concurrency/CancelFlag.h"
#include "model/Enumerations.h"
#include "model/FileMismatch.h"
#include "model/Identities.h"
#include "model/details/ProductAssets.h"
#include "model/details/ScanCache.h"
#include "model/SemanticVersion.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::model::details {

/** What a product scan looks for and where. Read-only during the scan. */
struct ScanData {
    std::string productName;
    /** The variant's own name; empty when the product has none. */
    std::string variantName;
    /** The folder to search (UTF-8). */
    std::string location;
    /** The folder the markers are read from (UTF-8): the location or a folder above it; every
        marker below it is reached without following links. Empty: the location. */
    std::string root;
    /** The product's "flat" flag: switches off the dominant-extension test. */
    bool flat = false;
    ProductId productId;
    /** The versions the user has access to, newest first: tried in this order. */
    std::vector<std::pair<ProductVersionId, SemanticVersion>> versions;
    /** The asset list of a version, or nothing when it cannot be had. Called on the scan's
        thread; may block for a long time. */
    std::function<std::optional<ProductAssets>(ProductVersionId)> getAssets;
    /** The folder listings of the batch this scan belongs to. */
    ScanCache scanCache;
    /** Turns true when the scan is to stop; null means it is never cancelled. */
    std::shared_ptr<const concurrency::CancelFlag> cancel;
};

/** Where a scan found the product and how complete it is there. */
struct ScanResult {
    /** The grade of the folder found; kMissing when none was accepted. */
    ProductExists exists = ProductExists::kMissing;
    /** The version the result is about. */
    std::optional<ProductVersionId> versionId;
    /** The folder found (without long-path prefix). */
    std::optional<std::string> foundOnDirectory;
    /** Missing and wrong-sized files of that folder; indexes into scannedAssets.allAssets. */
    std::optional<std::vector<FileMismatch>> mismatchAssetIndexes;
    /** The asset list of versionId; empty without a version. */
    ProductAssets scannedAssets;
    /** The folder's marker names the product at versionId, whose asset list names so many paths
        outside the folder that it cannot grade any folder: `exists` (kComplete) is what the
        marker says, unchecked. */
    bool isMarkedOnly = false;
};

/** Why a product scan gave no result, and what the caller should do. */
enum class ScanError : std::int64_t {
    /** The location is not an existing folder: ask for another one. */
    kLocationNotFound = 0,
    /** A version's asset list could not be had (or lists an asset without a path): try later. */
    kAssetsUnavailable = 1,
    /** The scan was cancelled: drop it. */
    kCancelled = 2,
    /** No folder could be graded: the asset lists of the versions searched for name so many paths
        outside the folder that none can accept a folder. The same lists would be refused again;
        what is known of the install stays. */
    kAssetListRefused = 3,
};

/** The name the product's folder most likely has: the product name, followed by a blank and the
    variant name when there is one. Orders sub-folders in the searches. */
[[nodiscard]] std::string productFolderName(std::string_view productName, std::string_view variantName);

/** Finds the product on disk below data.location. First, folders whose ".product_version" names
    the product at one of its versions are graded in full (the first accepted one wins, versions in
    the given order); a version whose asset list names more paths outside the folder than a folder
    may miss files cannot grade one, and its first marked folder is taken as the marker says
    (`isMarkedOnly`). Otherwise each version in turn is searched for by content, breadth-first from
    the location, sub-folders named like the product first; the first folder accepted is graded in
    full and returned unless that full walk rejects it. A folder where every file of the product's
    names found is recorded by other products' install protocols, and the product has neither a
    protocol nor a marker entry, holds another product's install: it is passed over and the search
    goes on. A folder at depth d (the location is 0) has its sub-folders searched while
    d < depthLimit.

    A version whose asset list cannot grade a folder is not searched for by content; when
    nothing is found and such a version was passed over, the scan fails with kAssetListRefused.
    Otherwise nothing found gives kMissing with the last version searched (or the first version
    whose candidate failed its full walk, with that folder). The first error ends the scan. Each
    asset list naming paths outside the folder is logged as a warning with what the scan did. Cancellation
    is checked at the start, before each version, before each folder of both walks.

    Runs on the calling thread (the product service's scan queue), never on the message thread;
    blocks while getAssets does. Uses the shared listings of data.scanCache without a lock. */
[[nodiscard]] std::expected<ScanResult, ScanError> scanProduct(const ScanData& data, std::uint32_t depthLimit);

} // namespace velk::model::details

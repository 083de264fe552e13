#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records of the assets, packages and package download-endpoint answers. Plain values, owned by
// whoever holds them; texts are kept exactly as received (UTF-8). The from_json readers never fail
// as a whole and never throw on any JSON value: a required key that is absent or holds a value of
// another JSON type marks the record invalid, and list readers leave invalid entries out. They keep
// no state and run on the caller's thread.

namespace velk::backend {

/** One file of a product version. Invalid when path is empty. */
struct AssetInfo {
    std::int64_t packageId = 0;
    std::string path; ///< relative, '/' between folders
    std::int64_t size = 0;
    bool scannable = true;

    friend bool operator==(const AssetInfo&, const AssetInfo&) = default;
};

/** One downloadable archive of a product version. Invalid when id is 0. The three optional values
    start present and 0, so an absent key reads as 0. */
struct PackageInfo {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::optional<std::int64_t> extractedSize = 0;
    std::optional<std::int64_t> assetMaxPathLength = 0;
    std::optional<std::int64_t> assetDirectoryMaxPathLength = 0;

    friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

/** The page envelope of the assets and packages answers. A missing key stops the reading: the
    fields after it keep their defaults. */
template<typename T>
struct Page {
    std::vector<T> items;
    std::int64_t pageIndex = 0;
    std::int64_t totalPages = 0;
    std::int64_t totalCount = 0;
    bool hasPreviousPage = false;
    bool hasNextPage = false;
    /** How many elements "items" held as the backend sent them, before invalid entries were left
        out. */
    std::int64_t sentItemCount = 0;

    friend bool operator==(const Page&, const Page&) = default;
};

/** Where one package archive is downloaded from. */
struct PackageDownloadEndpoint {
    std::string domain;   ///< scheme and host, e.g. "https://cdn.example.org"
    std::string path;     ///< from the first '/' after the host to the end; empty when there is none
    std::int64_t size = 0; ///< bytes of the archive
    std::string checksum;  ///< as received

    friend bool operator==(const PackageDownloadEndpoint&, const PackageDownloadEndpoint&) = default;
};

/** Reads one asset; a missing key, or a file name beginning with "~$", clears the path. */
void from_json(const nlohmann::json& value, AssetInfo& asset);
/** Appends the valid assets of a JSON array, in order. */
void from_json(const nlohmann::json& value, std::vector<AssetInfo>& assets);

/** Reads one package; a missing required key sets id to 0. */
void from_json(const nlohmann::json& value, PackageInfo& package);
/** Appends the valid packages of a JSON array, in order. */
void from_json(const nlohmann::json& value, std::vector<PackageInfo>& packages);

/** Reads a page of assets or packages; "items" must be an array, any other value gives none. */
void from_json(const nlohmann::json& value, Page<AssetInfo>& page);
void from_json(const nlohmann::json& value, Page<PackageInfo>& page);

/** Reads a download endpoint: no record (the optional is reset) when "url", "size" or "checksum"
    is missing, the url has 2 characters or fewer, or it names no host (nothing between the scheme
    separator, or the start, and the first '/'). A url enclosed in double quotes loses them before
    it is split into domain and path. */
void from_json(const nlohmann::json& value, std::optional<PackageDownloadEndpoint>& endpoint);

} // namespace velk::backend

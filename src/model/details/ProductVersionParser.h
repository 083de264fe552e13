#pragma once

#include "model/Identities.h"
#include "model/SemanticVersion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::model::details {

/** How a product's version got into a folder. */
enum class InstallVersionTaskType : std::int64_t {
    /** Installed by an import. */
    kDownload = 0,
    /** Found by a scan. */
    kScan = 1,
};

/** One step of a folder's version history. */
struct ProductVersionHistoryEntry {
    ProductId productId;
    SemanticVersion version;
    InstallVersionTaskType task = InstallVersionTaskType::kDownload;
    /** 100-nanosecond ticks since 1970-01-01 00:00:00 UTC. */
    std::int64_t time = 0;

    friend bool operator==(const ProductVersionHistoryEntry&, const ProductVersionHistoryEntry&) = default;
};

/** The content of one version marker file: which version of which product lives in the folder,
    and how the versions got there (oldest first). */
struct SerializeProductVersions {
    std::unordered_map<ProductId, SemanticVersion> products;
    std::vector<ProductVersionHistoryEntry> history;

    friend bool operator==(const SerializeProductVersions&, const SerializeProductVersions&) = default;
};

/** The file keeps only this many of the newest history entries. */
inline constexpr std::size_t kMaxVersionHistoryEntries = 100;

/** "scan" gives kScan; any other text kDownload. */
[[nodiscard]] InstallVersionTaskType installVersionTaskTypeFromText(std::string_view text) noexcept;

/** "download" or "scan". */
[[nodiscard]] std::string_view installVersionTaskTypeText(InstallVersionTaskType task) noexcept;

/** The products of a marker file's text (its history is not read). Nothing when the text is not
    JSON, is not a marker of serialisation version 1 or 2, or lists no usable product. Malformed
    entries are skipped; of two entries for one product the first wins. An unknown serialisation
    version is a failed check. Any thread; never throws. */
[[nodiscard]] std::optional<std::unordered_map<ProductId, SemanticVersion>> parseVersionMarkerProducts(std::string_view text);

/** Products and history of a marker file's text (history only from version 2); nothing as for
    parseVersionMarkerProducts. Any thread; never throws. */
[[nodiscard]] std::optional<SerializeProductVersions> parseProductVersionFileText(std::string_view text);

/** The compact JSON text of the record (keys sorted, no white space, serialisation version 2,
    the newest 100 history entries, times in whole seconds). Any thread. */
[[nodiscard]] std::string productVersionFileText(const SerializeProductVersions& record);

} // namespace velk::model::details

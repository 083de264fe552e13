/*
 * Converts version marker JSON to a SerializeProductVersions record and back. Both parsing entry
 * points go through parseText, which turns the text into JSON, and then readRecord, which checks
 * the format version first and takes the entries one by one, so a malformed entry costs only
 * itself. Writing uses format version 2 even for a record that was read from version 1. No state
 * is kept between calls.
 */
#include "model/details/ProductVersionParser.h"

#include "debug/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velk::model::details {

namespace {

using Json = nlohmann::json;

constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::optional<std::int64_t> integerOf(const Json& value)
{
    // Refuses numbers with a fraction or exponent as well as non-numbers, so 3.0 gives nothing
    // while 3 is accepted.
    if (!value.is_number_integer())
        return std::nullopt;
    // The JSON parser stores non-negative integers as unsigned, so ordinary ids and times take
    // this branch and only negative ones reach the last return.
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return value.get<std::int64_t>();
}

std::optional<SemanticVersion> versionOf(const Json& value)
{
    // The type test has to come first, because get_ref throws when the value is not a string.
    if (!value.is_string())
        return std::nullopt;
    return parseSemanticVersion(value.get_ref<const std::string&>());
}

ProductId productIdOf(std::int64_t partnerId, std::int64_t productVariantId)
{
    // The partner takes the high 32 bits and the variant the low ones: partner 2 with variant 7
    // gives 2 * 4294967296 + 7 = 8589934599.
    return ProductId{(static_cast<std::uint64_t>(partnerId) << 32) | static_cast<std::uint64_t>(productVariantId)};
}

std::optional<SerializeProductVersions> readRecord(const Json& json, bool withHistory)
{
    // The keys are tested before they are used because operator[] on a const object requires the
    // key to exist. The same holds for the contains tests further down.
    if (!json.is_object() || !json.contains("serializationVersion") || !json.contains("products"))
        return std::nullopt;
    const auto& versionValue = json["serializationVersion"];
    if (!versionValue.is_number_integer())
        return std::nullopt;
    // Any unsigned version above 2 is folded to 3, which the next test refuses; 7 becomes 3, while
    // 1 and 2 pass through unchanged.
    const auto serializationVersion = versionValue.is_number_unsigned() && versionValue.get<std::uint64_t>() > 2
                                          ? std::int64_t{3}
                                          : versionValue.get<std::int64_t>();
    if (serializationVersion != 1 && serializationVersion != 2) {
        QUARN_CHECK(false);
        return std::nullopt;
    }

    SerializeProductVersions record;
    const auto& products = json["products"];
    // A "products" value that is not an array is not refused here; it leaves the map empty, and
    // the final check then gives nothing.
    if (products.is_array()) {
        for (const auto& product : products) {
            if (!product.is_object() || !product.contains("productVersion"))
                continue;
            std::optional<ProductId> id;
            if (serializationVersion == 1) {
                // Version 1 stores one id and no partner, so partner 1 is put into the high half:
                // id 5 becomes 4294967296 + 5 = 4294967301, the same key a version 2 entry with
                // partner 1 and variant 5 gets.
                if (const auto legacyId = product.contains("productId") ? integerOf(product["productId"]) : std::nullopt)
                    id = ProductId{static_cast<std::uint64_t>(*legacyId) | (std::uint64_t{1} << 32)};
            } else if (product.contains("partnerId") && product.contains("productVariantId")) {
                const auto partnerId = integerOf(product["partnerId"]);
                const auto variantId = integerOf(product["productVariantId"]);
                if (partnerId && variantId)
                    id = productIdOf(*partnerId, *variantId);
            }
            const auto version = versionOf(product["productVersion"]);
            // emplace leaves an existing key untouched, which is what makes the first of two
            // entries for a product win.
            if (id && version)
                record.products.emplace(*id, *version);
        }
    }

    if (withHistory && serializationVersion == 2 && json.contains("history") && json["history"].is_array()) {
        for (const auto& entry : json["history"]) {
            if (!entry.is_object())
                continue;
            const bool complete = entry.contains("partnerId") && entry.contains("productVariantId")
                                  && entry.contains("productVersion") && entry.contains("task") && entry.contains("time");
            // The task must be a string for get_ref below, but its text is not checked: an unknown
            // word is read as a download.
            if (!complete || !entry["task"].is_string())
                continue;
            const auto partnerId = integerOf(entry["partnerId"]);
            const auto variantId = integerOf(entry["productVariantId"]);
            const auto seconds = integerOf(entry["time"]);
            const auto version = versionOf(entry["productVersion"]);
            if (!partnerId || !variantId || !seconds || !version)
                continue;
            // A time whose ticks do not fit is damage, not a date.
            if (*seconds > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond
                || *seconds < std::numeric_limits<std::int64_t>::min() / kTicksPerSecond)
                continue;
            // Entries keep their order in the file and repeats are kept. Seconds become ticks, so
            // 3 is stored as 30000000; the range test above keeps this product from overflowing.
            record.history.push_back({productIdOf(*partnerId, *variantId), *version,
                                      installVersionTaskTypeFromText(entry["task"].get_ref<const std::string&>()),
                                      *seconds * kTicksPerSecond});
        }
    }

    // A marker without a usable product gives nothing, even when its history was read
    // successfully.
    if (record.products.empty())
        return std::nullopt;
    return record;
}

std::optional<SerializeProductVersions> parseText(std::string_view text, bool withHistory)
{
    // The last argument turns off exceptions, so a syntax error comes back as a discarded value.
    const auto json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return readRecord(json, withHistory);
}

Json idFields(ProductId id)
{
    // Undoes the packing of productIdOf by shifting the partner down from the high half.
    return Json{{"partnerId", static_cast<std::int64_t>(id.value >> 32)}, {"productVariantId", id.variantId()}};
}

} // namespace

InstallVersionTaskType installVersionTaskTypeFromText(std::string_view text) noexcept
{
    return text == "scan" ? InstallVersionTaskType::kScan : InstallVersionTaskType::kDownload;
}

std::string_view installVersionTaskTypeText(InstallVersionTaskType task) noexcept
{
    return task == InstallVersionTaskType::kScan ? "scan" : "download";
}

std::optional<std::unordered_map<ProductId, SemanticVersion>> parseVersionMarkerProducts(std::string_view text)
{
    auto record = parseText(text, false);
    if (!record)
        return std::nullopt;
    return std::move(record->products);
}

std::optional<SerializeProductVersions> parseProductVersionFileText(std::string_view text)
{
    return parseText(text, true);
}

std::string productVersionFileText(const SerializeProductVersions& record)
{
    // Sorted by id so that the same record always gives the same text.
    std::vector<std::pair<ProductId, SemanticVersion>> products(record.products.begin(), record.products.end());
    // With the partner in the high half, this orders by partner first and by variant within a
    // partner. The map's own order is unspecified.
    std::sort(products.begin(), products.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });

    auto productArray = Json::array();
    for (const auto& [id, version] : products) {
        auto product = idFields(id);
        product["productVersion"] = formatVersion(version);
        productArray.push_back(std::move(product));
    }

    auto historyArray = Json::array();
    // The newest entries are at the end, so the surplus is skipped at the front: of 130 entries,
    // indices 30 to 129 are written. The size test keeps the unsigned subtraction from wrapping.
    const auto first = record.history.size() > kMaxVersionHistoryEntries
                           ? record.history.size() - kMaxVersionHistoryEntries
                           : std::size_t{0};
    for (auto i = first; i < record.history.size(); ++i) {
        const auto& entry = record.history[i];
        auto item = idFields(entry.productId);
        item["productVersion"] = formatVersion(entry.version);
        item["task"] = std::string(installVersionTaskTypeText(entry.task));
        // Integer division drops the part below a second: 15000000 ticks are written as 1 and read
        // back as 10000000.
        item["time"] = entry.time / kTicksPerSecond;
        historyArray.push_back(std::move(item));
    }

    const Json json{{"history", std::move(historyArray)},
                    {"products", std::move(productArray)},
                    {"serializationVersion", 2}};
    // An indent of -1 puts everything on one line. The replace handler writes a replacement
    // character for invalid UTF-8, where the default would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace velk::model::details

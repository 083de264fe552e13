#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovlin::test {

/** Parses a JSON fixture (which must be JSON) and reads it into a fresh T with its from_json. */
template<typename T>
[[nodiscard]] T readJson(std::string_view text)
{
    const auto value = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "fixture is not JSON: " << text;
    T record{};
    from_json(value, record);
    return record;
}

/** Reads one JSON element as the only element of a list: the record when the list reader kept it,
    nothing when it left it out. */
template<typename Record>
[[nodiscard]] std::optional<Record> readListEntry(std::string_view element)
{
    auto list = readJson<std::vector<Record>>("[" + std::string(element) + "]");
    EXPECT_LE(list.size(), 1u);
    if (list.empty())
        return std::nullopt;
    return std::move(list.front());
}

} // namespace tovlin::test

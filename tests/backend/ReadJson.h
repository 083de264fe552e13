#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string_view>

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

} // namespace tovlin::test

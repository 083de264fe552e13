#include "backend/JsonFieldReader.h"

#include <gtest/gtest.h>

#include <limits>

using velk::backend::FieldRead;
using velk::backend::JsonFieldReader;
using velk::backend::readField;
using velk::backend::StrictInteger;

namespace {

nlohmann::json parse(std::string_view text)
{
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace

TEST(JsonFieldReaderTest, IntegersAreLenientAndStrictIntegersTakeOnlyIntegers)
{
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* json;
        std::optional<std::int64_t> integer; // none: the wrong type, the field keeps 99
        std::int64_t strict;
    };
    for (const auto& [json, integer, strict] : std::initializer_list<Case>{
             {"12", 12, 12},
             {"-5", -5, -5},
             {"12.7", 12, 0},
             {"-12.7", -12, 0},
             {"12.0", 12, 0},
             {"18446744073709551615", -1, -1}, // above 2^63 - 1: the bit pattern is kept
             {"9223372036854775808", kMin, kMin},
             {"-9223372036854775808", kMin, kMin},
             {"1e19", std::nullopt, 0}, // beyond the signed range as a number with a fraction part
             {"-9.3e18", std::nullopt, 0},
             {"18446744073709551616", std::nullopt, 0}, // too large for any integer: parsed as a float
             {"\"12\"", std::nullopt, 0},
             {"null", std::nullopt, 0},
             {"true", std::nullopt, 0},
             {"{}", std::nullopt, 0},
             {"[1]", std::nullopt, 0},
         }) {
        SCOPED_TRACE(json);
        const auto value = parse(json);
        ASSERT_FALSE(value.is_discarded());

        std::int64_t field = 99;
        const auto read = readField(value, field);
        EXPECT_EQ(read == FieldRead::kTaken, integer.has_value());
        EXPECT_EQ(field, integer.value_or(99));

        std::int64_t strictField = 99;
        EXPECT_EQ(readField(value, StrictInteger{strictField}), FieldRead::kTaken);
        EXPECT_EQ(strictField, strict);
    }
}

TEST(JsonFieldReaderTest, TextsAndBooleansTakeOnlyTheirOwnType)
{
    std::string text = "kept";
    bool boolean = true;
    for (const char* json : {"1", "null", "false", "{}", "[]"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readField(parse(json), text), FieldRead::kWrongType);
    }
    for (const char* json : {"1", "null", "\"false\"", "{}", "[]"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readField(parse(json), boolean), FieldRead::kWrongType);
    }
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(boolean);
    EXPECT_EQ(readField(parse(R"("caf\u00e9")"), text), FieldRead::kTaken);
    EXPECT_EQ(text, "caf\xc3\xa9");
    EXPECT_EQ(readField(parse("false"), boolean), FieldRead::kTaken);
    EXPECT_FALSE(boolean);
}

TEST(JsonFieldReaderTest, AMissingOrWrongTypedRequiredKeyStopsTheReadingOnce)
{
    struct Case {
        const char* json;
        int missingCalls;
        std::string first, second;
        std::optional<std::string> optional;
    };
    for (const auto& [json, missingCalls, first, second, optional] : std::initializer_list<Case>{
             {R"({"a":"1","b":"2","c":"3"})", 0, "1", "2", "3"},
             {R"({"a":"1","c":"3"})", 1, "1", "", std::nullopt},
             {R"({"a":"1","b":2,"c":"3"})", 1, "1", "", std::nullopt},
             {R"({"b":"2","c":"3"})", 1, "", "", std::nullopt},
             {R"({"a":"1","b":"2","c":3})", 0, "1", "2", std::nullopt},
             {R"(["a","b"])", 1, "", "", std::nullopt},
             {R"("a")", 1, "", "", std::nullopt},
         }) {
        SCOPED_TRACE(json);
        const auto value = parse(json);
        int calls = 0;
        std::string a, b;
        std::optional<std::string> c;
        JsonFieldReader reader(value, [&calls] { ++calls; });
        reader.readRequired("a", a);
        reader.readRequired("b", b);
        reader.readOptional("c", c);
        EXPECT_EQ(calls, missingCalls);
        EXPECT_EQ(reader.ok(), missingCalls == 0);
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, second);
        EXPECT_EQ(c, optional);

        // "d" is never there: the callback has run exactly once afterwards in every case.
        reader.readRequired("d", a);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(reader.ok());
    }
}

/*
 * Pins which type a Variant stores for each C++ type and how its value converts on the way out.
 * Get returns a value or a fallback, while GetInto reports success and writes to its argument. The
 * conversion rules to 64-bit integers, text and booleans sit in tables run by one loop each, so a
 * new rule is one more row. Conversions that cannot represent the value must fail and not return a
 * damaged number.
 */
#include "Rml/TypeConverter.h"
#include "Rml/Variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using Rml::String;
using Rml::Variant;

// Too large for 32 bits, with low bits equal to 7, so a conversion that cuts it to an int would
// give a plausible 7 and not an obvious error.
constexpr std::int64_t kPartnerSeven = (std::int64_t(4) << 32) + 7; // 17179869191

TEST(Variant, KeepsTheTypeItWasGiven)
{
    EXPECT_EQ(Variant().GetType(), Variant::NONE);
    EXPECT_EQ(Variant(true).GetType(), Variant::BOOL);
    EXPECT_EQ(Variant(3).GetType(), Variant::INT);
    EXPECT_EQ(Variant(kPartnerSeven).GetType(), Variant::INT64);
    EXPECT_EQ(Variant(std::uint64_t(1)).GetType(), Variant::UINT64);
    EXPECT_EQ(Variant(1.5f).GetType(), Variant::FLOAT);
    EXPECT_EQ(Variant(1.5).GetType(), Variant::DOUBLE);
    EXPECT_EQ(Variant("text").GetType(), Variant::STRING);
    EXPECT_EQ(Variant(Rml::Colourb(1, 2, 3)).GetType(), Variant::COLOURB);
    // Other integer widths and enumerations: INT while they fit 32 signed bits.
    EXPECT_EQ(Variant(short(-2)).GetType(), Variant::INT);
    EXPECT_EQ(Variant(std::uint8_t(200)).GetType(), Variant::INT);
    // Above 2147483647, the largest 32-bit signed value, so it needs INT64. A long long keeps
    // INT64 even for -5, which would fit.
    EXPECT_EQ(Variant(4000000000u).GetType(), Variant::INT64);
    EXPECT_EQ(Variant(-5LL).GetType(), Variant::INT64);
    enum class Kind : std::uint8_t { kA, kB };
    EXPECT_EQ(Variant(Kind::kB).GetType(), Variant::INT);
    // Stored as INT, the enumerator still reads back as its own type.
    EXPECT_EQ(Variant(Kind::kB).Get<Kind>(), Kind::kB);
}

TEST(Variant, Int64TravelsExactly)
{
    const Variant id(kPartnerSeven);
    EXPECT_EQ(id.Get<std::int64_t>(), kPartnerSeven);
    EXPECT_EQ(id.Get<String>(), "17179869191");
    EXPECT_EQ(id.Get<double>(), 17179869191.0);
    // A double holds whole numbers exactly up to 2^53, far above this value, so the detour loses
    // nothing.
    EXPECT_EQ(Variant(id.Get<double>()).Get<std::int64_t>(), kPartnerSeven);
    EXPECT_EQ(Variant("17179869191").Get<std::int64_t>(), kPartnerSeven);
    EXPECT_EQ(Variant(id.Get<String>()).Get<std::int64_t>(), kPartnerSeven);
    // Too wide for 32 bits: no silent truncation.
    EXPECT_EQ(id.Get<int>(-1), -1);
    // The extreme values would not both survive a detour through double, which rounds the maximum
    // up to 2^63.
    EXPECT_EQ(Variant(std::numeric_limits<std::int64_t>::max()).Get<String>(), "9223372036854775807");
    EXPECT_EQ(Variant(std::numeric_limits<std::int64_t>::min()).Get<std::int64_t>(),
              std::numeric_limits<std::int64_t>::min());
}

// Expected is ignored when converts is false.
struct ToInt64Case {
    Variant from;
    bool converts;
    std::int64_t expected;
};

TEST(Variant, ConvertsToInt64ByTheTable)
{
    // Both sides of 2^63, about 9.22e18, are covered: 9.2e18 fits and 9.3e18 does not. Text may
    // have spaces around it, one sign, a fraction or an exponent, but no trailing letters.
    const ToInt64Case cases[] = {
        {Variant(true), true, 1},
        {Variant(false), true, 0},
        {Variant(-7), true, -7},
        {Variant(2.9), true, 2}, // truncated toward zero
        {Variant(-2.9), true, -2},
        {Variant(9.2e18), true, 9200000000000000000},
        {Variant(9.3e18), false, 0}, // beyond 2^63
        {Variant(std::numeric_limits<double>::quiet_NaN()), false, 0},
        {Variant(std::numeric_limits<double>::infinity()), false, 0},
        {Variant(std::uint64_t(1) << 63), false, 0},
        {Variant(" 42 "), true, 42},
        {Variant("+42"), true, 42},
        {Variant("-42"), true, -42},
        {Variant("2.5"), true, 2},
        {Variant("1e3"), true, 1000},
        {Variant("+-4"), false, 0},
        {Variant("4x"), false, 0},
        {Variant(""), false, 0},
        {Variant(), false, 0},
        {Variant(Rml::Colourb()), false, 0},
    };
    for (const ToInt64Case& c : cases) {
        // The fallback labels rows that have no text form, such as the empty Variant.
        SCOPED_TRACE(c.from.Get<String>("<not text>"));
        // No row expects 99, so finding it afterwards proves that nothing was written.
        std::int64_t value = 99;
        EXPECT_EQ(c.from.GetInto(value), c.converts);
        EXPECT_EQ(value, c.converts ? c.expected : 99); // untouched on failure
    }
}

struct ToTextCase {
    Variant from;
    const char* expected;
};

TEST(Variant, ConvertsToTextByTheTable)
{
    // A float must be printed at its own precision: widened to double first, 0.1f would show as
    // 0.10000000149011612. Whole doubles lose their decimal point.
    const ToTextCase cases[] = {
        {Variant(true), "1"},
        {Variant(false), "0"},
        {Variant(-12), "-12"},
        {Variant(std::uint64_t(18446744073709551615u)), "18446744073709551615"},
        {Variant(0.1), "0.1"}, // shortest round-trip
        {Variant(0.1f), "0.1"},
        {Variant(2.0), "2"},
        {Variant(1.0 / 3.0), "0.3333333333333333"},
        {Variant("as is"), "as is"},
    };
    for (const ToTextCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.from.Get<String>(), c.expected);
    }
    // An empty Variant has no text form, so the caller's fallback comes back.
    EXPECT_EQ(Variant().Get<String>("none"), "none");
}

struct ToBoolCase {
    Variant from;
    bool converts;
    bool expected;
};

TEST(Variant, ConvertsToBoolByTheTable)
{
    // Numbers are true unless zero, and NaN does not convert. Text is looser than for integers:
    // empty text converts to false here but fails in the integer table. Words other than true and
    // false, such as "yes", are refused.
    const ToBoolCase cases[] = {
        {Variant(0), true, false},           {Variant(kPartnerSeven), true, true},
        {Variant(0.0), true, false},         {Variant(-0.5), true, true},
        {Variant("true"), true, true},       {Variant("TRUE"), true, true},
        {Variant("1"), true, true},          {Variant("false"), true, false},
        {Variant("0"), true, false},         {Variant(""), true, false},
        {Variant("2"), true, true},          {Variant("yes"), false, false},
        {Variant(std::numeric_limits<double>::quiet_NaN()), false, false},
    };
    for (const ToBoolCase& c : cases) {
        SCOPED_TRACE(c.from.Get<String>());
        bool value = false;
        EXPECT_EQ(c.from.GetInto(value), c.converts);
        // A failed conversion is checked only for its return value, not for what it leaves in
        // value.
        if (c.converts) {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(Variant, ConvertsBetweenNumbersWithRangeChecks)
{
    EXPECT_EQ(Variant("1.5").Get<double>(), 1.5);
    EXPECT_EQ(Variant(true).Get<double>(), 1.0);
    EXPECT_EQ(Variant(1e300).Get<float>(-1.f), -1.f); // out of float range
    // An unsigned target refuses negative numbers instead of wrapping them.
    EXPECT_EQ(Variant(-1).Get<std::uint64_t>(7u), 7u);
    // This is 2^64 - 1, which a double cannot hold exactly, so the text has to be read as an
    // integer.
    EXPECT_EQ(Variant("18446744073709551615").Get<std::uint64_t>(), 18446744073709551615u);
    // 300 is over the limit of 255 and gives the fallback 5; 200 fits.
    EXPECT_EQ(Variant(300).Get<std::uint8_t>(5), 5);
    EXPECT_EQ(Variant(200).Get<std::uint8_t>(5), 200);
    EXPECT_EQ(Variant(3000000000LL).Get<unsigned int>(), 3000000000u);
    std::int64_t through_converter = 0;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    EXPECT_TRUE((Rml::TypeConverter<String, std::int64_t>::Convert("17179869191", through_converter)));
    EXPECT_EQ(through_converter, kPartnerSeven);
}

TEST(Variant, ComparesTypeAndValue)
{
    EXPECT_EQ(Variant(kPartnerSeven), Variant(kPartnerSeven));
    // Equality does not convert: an INT 1 and an INT64 1 differ although both read as 1.
    EXPECT_NE(Variant(1), Variant(std::int64_t(1))); // different types
    EXPECT_NE(Variant("a"), Variant("b"));
    EXPECT_EQ(Variant(), Variant());
    EXPECT_EQ(Variant(Rml::Colourb(1, 2, 3, 4)), Variant(Rml::Colourb(1, 2, 3, 4)));
}

} // namespace

/*
 * Registers C++ types with a DataTypeRegister and then reads and writes objects through
 * DataVariable, with no context or document involved. SetUp registers scalars first, then the
 * structs and arrays built on them, and the tests reach members through chains of Child calls that
 * end in Get or Set. A variable works on the test's own object, so a write is checked on the plain
 * C++ value. The last test covers refusals, of repeated or unknown types and by a constructor that
 * has no model.
 */
#include "testing/ManualClockSystem.h"

#include "Rml/Core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Rml::DataVariable;
using Rml::Log;
using Rml::Variant;

// Shapes of the program's records: an id published as a tagged 64-bit integer (read-only), an
// enumeration written back from documents, a record with a nested record, lists of both.
struct PartnerId {
    std::uint32_t number = 0;
};
// The enumerators count up from 0, so a document that writes 2 selects kName.
enum class SortKey : std::int64_t { kReleaseDate, kSize, kName };
struct Thumbnail {
    bool hasValue = false;
    std::string value;
};
struct Partner {
    PartnerId id;
    std::string name;
    Thumbnail icon;
    bool isConnected = false;
};
// Left out of every successful registration, so that members and arrays built on it have no
// definition to find.
struct Unregistered {};
struct WithUnknownMember {
    Unregistered unknown;
};

// The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The low 32
// bits stay free for the id: 7 is published as 17179869184 + 7 = 17179869191.
constexpr std::int64_t kPartnerTag = std::int64_t(4) << 32;

class DataTypeRegisterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the first registration, so that warnings from SetUp are captured too.
        Rml::SetSystemInterface(&m_system);
        ASSERT_TRUE(m_register.RegisterScalar<PartnerId>(
            [](const PartnerId* id, Variant& variant) { variant = kPartnerTag + id->number; }));
        ASSERT_TRUE(m_register.RegisterScalar<SortKey>(
            [](const SortKey* key, Variant& variant) { variant = static_cast<std::int64_t>(*key); },
            [](SortKey* key, const Variant& variant) { *key = SortKey(variant.Get<std::int64_t>()); }));
        // Thumbnail has to come before Partner, whose icon member needs its definition; a member
        // of an unregistered type is refused. The arrays follow their element types for the same
        // reason.
        ASSERT_TRUE(m_register.RegisterStruct<Thumbnail>()
                        .RegisterMember("hasValue", &Thumbnail::hasValue)
                        .RegisterMember("value", &Thumbnail::value));
        ASSERT_TRUE(m_register.RegisterStruct<Partner>()
                        .RegisterMember("id", &Partner::id)
                        .RegisterMember("name", &Partner::name)
                        .RegisterMember("iconThumbnail", &Partner::icon)
                        .RegisterMember("isConnected", &Partner::isConnected));
        ASSERT_TRUE(m_register.RegisterArray<std::vector<Partner>>());
        ASSERT_TRUE(m_register.RegisterArray<std::vector<std::string>>());
    }
    // The interface is a member of the fixture and dies with it, so the global pointer is cleared
    // first.
    void TearDown() override { Rml::SetSystemInterface(nullptr); }

    template<typename T>
    DataVariable Variable(T& object)
    {
        // Pairs the definition of T with the address of the object, so the object must outlive the
        // variable and every child taken from it.
        return DataVariable(m_register.GetDefinition<T>(), &object);
    }

    Rml::Testing::ManualClockSystem m_system;
    Rml::DataTypeRegister m_register;
};

TEST_F(DataTypeRegisterTest, ReadsAndWritesThroughStructsAndArrays)
{
    std::vector<Partner> partners{{{1}, "First", {}, false}, {{7}, "Second", {true, "https://h/p.png"}, true}};
    const DataVariable list = Variable(partners);
    EXPECT_EQ(list.Type(), Rml::DataVariableType::Array);
    EXPECT_EQ(list.Size(), 2);

    Variant value;
    ASSERT_TRUE(list.Child(1).Child("id").Get(value));
    EXPECT_EQ(value.GetType(), Variant::INT64);
    EXPECT_EQ(value.Get<std::int64_t>(), kPartnerTag + 7); // 4 * 2^32 + 7, exactly

    ASSERT_TRUE(list.Child(1).Child("iconThumbnail").Child("value").Get(value));
    EXPECT_EQ(value.Get<std::string>(), "https://h/p.png");

    // Values are converted to the member's type: the string "true" becomes a bool here, and the
    // number 42 becomes the string "42" below.
    EXPECT_TRUE(list.Child(0).Child("isConnected").Set(Variant("true")));
    EXPECT_TRUE(partners[0].isConnected);
    EXPECT_TRUE(list.Child(0).Child("name").Set(Variant(42)));
    EXPECT_EQ(partners[0].name, "42");
}

TEST_F(DataTypeRegisterTest, RefusesWhatCannotBeReadOrWritten)
{
    std::vector<Partner> partners(1);
    const DataVariable list = Variable(partners);

    EXPECT_FALSE(list.Child(1));
    EXPECT_FALSE(list.Child(-1));
    // With one entry only index 0 is valid, so index 1 and index -1 each give one warning.
    EXPECT_EQ(m_system.CountMessages(Log::LT_WARNING, "Data array index out of bounds."), 2u);
    EXPECT_FALSE(list.Child(0).Child("missing"));
    EXPECT_FALSE(list.Child(0).Child("id").Set(Variant(std::int64_t(3)))); // no write function
    EXPECT_EQ(partners[0].id.number, 0u);
    Variant value;
    EXPECT_FALSE(list.Child(0).Get(value)); // a struct has no value of its own
    EXPECT_FALSE(DataVariable().Get(value));
}

TEST_F(DataTypeRegisterTest, RegisteredScalarsConvertBothWays)
{
    SortKey key = SortKey::kSize;
    const DataVariable variable = Variable(key);
    Variant value;
    ASSERT_TRUE(variable.Get(value));
    EXPECT_EQ(value, Variant(std::int64_t(1)));
    // The text "2" is read as a 64-bit integer by the write function and cast to the third
    // enumerator.
    EXPECT_TRUE(variable.Set(Variant("2")));
    EXPECT_EQ(key, SortKey::kName);

    // Built-in scalars need no registration and convert through Variant.
    double number = 0;
    EXPECT_TRUE(Variable(number).Set(Variant("1.5")));
    EXPECT_EQ(number, 1.5);
    std::int64_t count = 0;
    // Text that is not a number makes the conversion fail, and Set reports it.
    EXPECT_FALSE(Variable(count).Set(Variant("many")));
}

TEST_F(DataTypeRegisterTest, AFailedRegistrationIsReported)
{
    EXPECT_FALSE(m_register.RegisterStruct<WithUnknownMember>().RegisterMember("unknown", &WithUnknownMember::unknown));
    EXPECT_FALSE(m_register.RegisterStruct<Partner>()); // registered already
    EXPECT_FALSE(m_register.RegisterArray<std::vector<Unregistered>>());
    // SetUp has registered PartnerId, so this second getter, which would write nothing, is turned
    // down.
    EXPECT_FALSE(m_register.RegisterScalar<PartnerId>([](const PartnerId*, Variant&) {}));
    EXPECT_EQ(m_register.GetDefinition<Unregistered>(), nullptr);

    // An invalid constructor refuses everything.
    Rml::DataModelConstructor invalid;
    // A default-constructed constructor belongs to no model, so even calls with registrable types
    // fail.
    EXPECT_FALSE(invalid);
    EXPECT_FALSE(invalid.RegisterArray<std::vector<Partner>>());
    EXPECT_FALSE(invalid.RegisterStruct<Thumbnail>());
    std::string text;
    EXPECT_FALSE(invalid.Bind("text", &text));
    EXPECT_FALSE(invalid.GetModelHandle());
}

} // namespace

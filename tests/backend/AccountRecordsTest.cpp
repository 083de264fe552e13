/*
 * Checks how JSON answers turn into account records, above all what a record holds when keys are
 * missing or of another type. Such input is not an error here: depending on the record it ends as
 * an empty optional, a default field, a dropped list entry or an entry with id 0. The larger tests
 * pair JSON text with the complete record expected from it, so a stray value in a field fails the
 * case as well. The tests share no state and can run in any order.
 */
#include "backend/AccountRecords.h"

#include "backend/ReadJson.h"

#include <gtest/gtest.h>

using namespace velk::backend;
using tovlin::test::readJson;

// Without a text for currentVersion, downloadUrl or authBaseUrl the whole record is empty. The
// other two keys fall back on their own: mandatoryUpdate to false, changelog to nothing.
TEST(AccountRecordsTest, ClientDetailsNeedTheirThreeTexts)
{
    const ClientAppDetails full{"2.1.0", true, "https://dl", "notes", "https://auth/realms/k"};
    const ClientAppDetails bare{"2.1.0", false, "https://dl", std::nullopt, "https://auth/realms/k"};
    struct Case {
        const char* json;
        std::optional<ClientAppDetails> expected;
    };
    // The list type is spelled out because nested braces alone give the loop no type to deduce.
    for (const auto& [json, expected] : std::initializer_list<Case>{
             {R"({"currentVersion":"2.1.0","mandatoryUpdate":true,"downloadUrl":"https://dl","changelog":"notes",
                  "authBaseUrl":"https://auth/realms/k","extra":1})",
              full},
             {R"({"currentVersion":"2.1.0","downloadUrl":"https://dl","authBaseUrl":"https://auth/realms/k"})", bare},
             // Optional keys of another type count as absent.
             {R"({"currentVersion":"2.1.0","mandatoryUpdate":"yes","downloadUrl":"https://dl","changelog":null,
                  "authBaseUrl":"https://auth/realms/k"})",
              bare},
             {R"({"mandatoryUpdate":true,"downloadUrl":"https://dl","authBaseUrl":"https://auth/realms/k"})", std::nullopt},
             {R"({"currentVersion":"2.1.0","authBaseUrl":"https://auth/realms/k"})", std::nullopt},
             {R"({"currentVersion":"2.1.0","downloadUrl":"https://dl"})", std::nullopt},
             {R"({"currentVersion":2,"downloadUrl":"https://dl","authBaseUrl":"https://auth/realms/k"})", std::nullopt},
             {R"({"currentVersion":"2.1.0","downloadUrl":"https://dl","authBaseUrl":null})", std::nullopt},
             {R"(["2.1.0"])", std::nullopt},
         }) {
        SCOPED_TRACE(json);
        std::optional<ClientAppDetails> details = full; // a reading that fails leaves no record
        // Called directly on an existing optional: with a fresh one, the nullopt rows would pass
        // even if a failed reading left its target untouched.
        from_json(nlohmann::json::parse(json), details);
        EXPECT_EQ(details, expected);
    }
}

// The user id is read before the partners, so a missing or non-text authUserId leaves both fields
// empty, even with a valid partner in the list.
TEST(AccountRecordsTest, UserDataKeepsWhatWasReadBeforeAMissingKey)
{
    struct Case {
        const char* json;
        UserData expected;
    };
    // In the first row two of six partners remain: id 0, a missing email, a text id and a plain
    // string are dropped, while 10.9 is cut to 10.
    for (const auto& [json, expected] : std::initializer_list<Case>{
             {R"({"authUserId":"u1","partners":[
                   {"partnerId":7,"email":"a@b","username":"a"},
                   {"partnerId":0,"email":"z@b","username":"z"},
                   {"partnerId":8,"username":"no-email"},
                   {"partnerId":"9","email":"c@d","username":"text id"},
                   {"partnerId":10.9,"email":"e@f","username":"e"},
                   "not an object"]})",
              {"u1", {{7, "a@b", "a"}, {10, "e@f", "e"}}}},
             {R"({"partners":[{"partnerId":7,"email":"a@b","username":"a"}]})", {}},
             {R"({"authUserId":5,"partners":[{"partnerId":7,"email":"a@b","username":"a"}]})", {}},
             {R"({"authUserId":"u1"})", {"u1", {}}},
             {R"({"authUserId":"u1","partners":{"partnerId":7,"email":"a@b","username":"a"}})", {"u1", {}}},
             {R"([1,2])", {}},
         }) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readJson<UserData>(json), expected);
    }
    // A user record can also be read into a new value by the library's own conversion.
    EXPECT_EQ(nlohmann::json::parse(R"({"authUserId":"u2","partners":[]})").get<UserData>(), (UserData{"u2", {}}));
}

// Unlike the partners of a user record, each element here keeps its place in the list: seven go in
// and seven come out, and isUsable tells them apart afterwards.
TEST(AccountRecordsTest, PartnersBecomeEntriesUsableOrNot)
{
    const auto partners = readJson<std::vector<Partner>>(R"([
        {"id":1,"displayName":"Korvelando","authAlias":"korv","iconThumbnailUrl":"i1"},
        {"id":2,"displayName":"Two","authAlias":"two","iconThumbnailUrl":"i2","horizontalThumbnailUrl":"h2",
         "separateProductsByBrand":false,"redirectUrl":"r2"},
        {"id":3,"displayName":"No alias","iconThumbnailUrl":"i3","horizontalThumbnailUrl":"h3",
         "separateProductsByBrand":false},
        {"id":4,"displayName":"","authAlias":"empty","iconThumbnailUrl":"i4"},
        {"id":5,"displayName":"Typed","authAlias":"t","iconThumbnailUrl":"i5","horizontalThumbnailUrl":5,
         "separateProductsByBrand":"no","redirectUrl":null},
        {"id":"6","displayName":"Text id","authAlias":"t","iconThumbnailUrl":"i6"},
        42])");

    const std::vector<Partner> expected{
        {1, "Korvelando", "korv", "i1", std::nullopt, true, std::nullopt},
        {2, "Two", "two", "i2", "h2", false, "r2"},
        // Without "authAlias": id 0, and nothing after it is read.
        {0, "No alias", "", "", std::nullopt, true, std::nullopt},
        {4, "", "empty", "i4", std::nullopt, true, std::nullopt},
        {5, "Typed", "t", "i5", std::nullopt, true, std::nullopt},
        {0, "", "", "", std::nullopt, true, std::nullopt},
        {0, "", "", "", std::nullopt, true, std::nullopt},
    };
    EXPECT_EQ(partners, expected);

    std::vector<bool> usable;
    for (const auto& partner : partners)
        usable.push_back(isUsable(partner));
    // The fourth partner has an id, an alias and an icon; its empty displayName alone makes it
    // unusable.
    EXPECT_EQ(usable, (std::vector<bool>{true, true, false, false, true, false, false}));
    // A single object is not taken as a list of one.
    EXPECT_TRUE(readJson<std::vector<Partner>>(R"({"id":1})").empty());
}

TEST(AccountRecordsTest, ConnectStateIsEmptyWithoutAStateText)
{
    EXPECT_EQ(readJson<ConnectState>(R"({"state":"connected"})").state, "connected");
    EXPECT_EQ(readJson<ConnectState>(R"({})").state, "");
    EXPECT_EQ(readJson<ConnectState>(R"({"state":1})").state, "");
    EXPECT_EQ(readJson<ConnectState>(R"(null)").state, "");
}

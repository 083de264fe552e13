/*
 * Turns the JSON of the account and partner answers into plain records, key by key through a
 * JsonFieldReader. A failed required key is recorded in the record itself, as an id of 0, an
 * absent optional or empty fields, so callers must look at the record to learn whether it is
 * usable. The list readers pass each element on to readList with a test of which records to keep.
 */
#include "backend/AccountRecords.h"

#include "backend/JsonFieldReader.h"

namespace velk::backend {

void from_json(const nlohmann::json& value, std::optional<ClientAppDetails>& details)
{
    details.reset();
    // Filled apart from the output, so a read that fails halfway leaves no partial record behind.
    ClientAppDetails record;
    JsonFieldReader reader(value, {});
    reader.readRequired("currentVersion", record.currentVersion);
    reader.readOptional("mandatoryUpdate", record.mandatoryUpdate);
    reader.readRequired("downloadUrl", record.downloadUrl);
    reader.readOptional("changelog", record.changelog);
    reader.readRequired("authBaseUrl", record.authBaseUrl);
    if (reader.ok())
        details = std::move(record);
}

void from_json(const nlohmann::json& value, UserPartner& partner)
{
    // The callback takes the id back when a later key fails: an account with an id but no "email"
    // ends with partnerId 0, and the list reader below drops it.
    JsonFieldReader reader(value, [&partner] { partner.partnerId = 0; });
    reader.readRequired("partnerId", partner.partnerId);
    reader.readRequired("email", partner.email);
    reader.readRequired("username", partner.username);
}

void from_json(const nlohmann::json& value, std::vector<UserPartner>& partners)
{
    readList(value, partners, [](const UserPartner& partner) { return partner.partnerId != 0; });
}

void from_json(const nlohmann::json& value, UserData& user)
{
    JsonFieldReader reader(value, {});
    // Read first on purpose: without it the partners are not read either, whereas missing partners
    // still leave the user id filled.
    reader.readRequired("authUserId", user.authUserId);
    reader.readRequired("partners", user.partners);
}

void from_json(const nlohmann::json& value, Partner& partner)
{
    JsonFieldReader reader(value, [&partner] { partner.id = 0; });
    reader.readRequired("id", partner.id);
    reader.readRequired("displayName", partner.displayName);
    reader.readRequired("authAlias", partner.authAlias);
    reader.readRequired("iconThumbnailUrl", partner.iconThumbnailUrl);
    reader.readOptional("horizontalThumbnailUrl", partner.horizontalThumbnailUrl);
    reader.readOptional("separateProductsByBrand", partner.separateProductsByBrand);
    reader.readOptional("redirectUrl", partner.redirectUrl);
}

void from_json(const nlohmann::json& value, std::vector<Partner>& partners)
{
    // Keeps unusable partners too; whoever needs only usable ones must apply isUsable.
    readList(value, partners, [](const Partner&) { return true; });
}

void from_json(const nlohmann::json& value, ConnectState& connectState)
{
    JsonFieldReader reader(value, {});
    reader.readRequired("state", connectState.state);
}

bool isUsable(const Partner& partner) noexcept
{
    // An empty alias or icon address is accepted here; if either key is missing, the reader has
    // already set the id to 0.
    return partner.id != 0 && !partner.displayName.empty();
}

} // namespace velk::backend

#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records of the client-details, user, partners and partner-connect answers. Plain values, owned by
// whoever holds them; texts are kept exactly as received (UTF-8). The from_json readers never fail
// as a whole and never throw on any JSON value: a required key that is absent or holds a value of
// another JSON type marks the record as its reader says. They keep no state and run on the caller's
// thread.

namespace velk::backend {

/** The client-details answer: the newest application version and where the sign-in lives. */
struct ClientAppDetails {
    std::string currentVersion;
    bool mandatoryUpdate = false;
    std::string downloadUrl;
    std::optional<std::string> changelog;
    std::string authBaseUrl;

    friend bool operator==(const ClientAppDetails&, const ClientAppDetails&) = default;
};

/** One partner account linked to the user. Invalid when partnerId is 0. */
struct UserPartner {
    std::int64_t partnerId = 0;
    std::string email;
    std::string username;

    friend bool operator==(const UserPartner&, const UserPartner&) = default;
};

/** The user answer. Never invalid: a missing key leaves the fields from it on empty. */
struct UserData {
    std::string authUserId;
    std::vector<UserPartner> partners;

    friend bool operator==(const UserData&, const UserData&) = default;
};

/** One partner of the partners answer. Usable only when isUsable says so; the partners request
    removes the others. */
struct Partner {
    std::int64_t id = 0;
    std::string displayName;
    std::string authAlias;
    std::string iconThumbnailUrl;
    std::optional<std::string> horizontalThumbnailUrl;
    bool separateProductsByBrand = true;
    std::optional<std::string> redirectUrl;

    friend bool operator==(const Partner&, const Partner&) = default;
};

/** The partner-connect state answer. */
struct ConnectState {
    std::string state;

    friend bool operator==(const ConnectState&, const ConnectState&) = default;
};

/** Reads the client details: no record (the optional is reset) when "currentVersion",
    "downloadUrl" or "authBaseUrl" is missing. */
void from_json(const nlohmann::json& value, std::optional<ClientAppDetails>& details);

/** Reads one linked partner account; a missing key sets partnerId to 0. */
void from_json(const nlohmann::json& value, UserPartner& partner);

/** Appends the valid accounts of a JSON array, in order. */
void from_json(const nlohmann::json& value, std::vector<UserPartner>& partners);

/** Reads the user answer; a missing "authUserId" leaves both fields empty. */
void from_json(const nlohmann::json& value, UserData& user);

/** Reads one partner; a missing required key sets id to 0 and the keys after it are not read. */
void from_json(const nlohmann::json& value, Partner& partner);

/** Appends every element of a JSON array as a partner, usable or not, in order. */
void from_json(const nlohmann::json& value, std::vector<Partner>& partners);

/** Reads the connect state; a missing "state" leaves it empty. */
void from_json(const nlohmann::json& value, ConnectState& connectState);

/** Whether a partner read from the partners answer can be used: a non-zero id and a display name. */
[[nodiscard]] bool isUsable(const Partner& partner) noexcept;

} // namespace velk::backend

/*
 * Builds a token set from the identity service's JSON answer. Both lifetimes are read into
 * optionals through Lifetime, which separates a missing key, ending in no token set, from an
 * unusable value, ending in the default lifetime. A lifetime from the answer is clamped before it
 * becomes an expiry, because expiryAfter relies on a bounded input.
 */
#include "backend/TokenResponse.h"

#include "backend/JsonFieldReader.h"

#include <nlohmann/json.hpp>

namespace velk::backend {

namespace {

/** A token lifetime: present as any JSON value; usable only as an integer above 0. */
struct Lifetime {
    std::optional<std::uint64_t>& seconds;
};

FieldRead readField(const nlohmann::json& value, Lifetime field) noexcept
{
    // The unsigned case comes first so that a value above the signed range is kept whole. Texts,
    // fractions, 0 and negatives leave the field empty.
    if (const auto* seconds = value.get_ptr<const nlohmann::json::number_unsigned_t*>(); seconds && *seconds > 0)
        field.seconds = *seconds;
    else if (const auto* signedSeconds = value.get_ptr<const nlohmann::json::number_integer_t*>(); signedSeconds && *signedSeconds > 0)
        field.seconds = static_cast<std::uint64_t>(*signedSeconds);
    return FieldRead::kTaken;
}

TokenData::TimePoint expiryAfter(TokenData::TimePoint now, std::chrono::seconds lifetime) noexcept
{
    const auto ahead = lifetime - kTokenExpiryMargin;
    // The limit is computed only for a positive ahead, since subtracting a negative one would
    // overflow. A lifetime of 3 seconds gives -3, an expiry already past.
    if (ahead > std::chrono::seconds::zero() && now > TokenData::TimePoint::max() - ahead)
        return TokenData::TimePoint::max();
    return now + ahead;
}

std::chrono::seconds clampedLifetime(std::uint64_t seconds) noexcept
{
    const auto maximum = static_cast<std::uint64_t>(kMaximumTokenLifetime.count());
    // Compared while still unsigned, so a huge value becomes the maximum and not a negative count.
    return std::chrono::seconds{static_cast<std::chrono::seconds::rep>(seconds < maximum ? seconds : maximum)};
}

} // namespace

std::optional<TokenData> parseTokenResponse(std::string_view body, std::string clientId, TokenData::TimePoint now)
{
    const auto value = nlohmann::json::parse(body, nullptr, false);
    // With exceptions off, a body that is not JSON gives a discarded value, which is no object
    // either.
    if (!value.is_object())
        return std::nullopt;

    TokenData tokens;
    std::optional<std::uint64_t> accessLifetime;
    std::optional<std::uint64_t> refreshLifetime;
    JsonFieldReader reader(value, {});
    reader.readRequired("access_token", tokens.accessToken);
    reader.readRequired("expires_in", Lifetime{accessLifetime});
    reader.readRequired("refresh_expires_in", Lifetime{refreshLifetime});
    reader.readRequired("refresh_token", tokens.refreshToken);
    if (!reader.ok())
        return std::nullopt;

    // One unusable lifetime discards both: 3600 with null puts each expiry 31,556,946 seconds
    // ahead.
    if (accessLifetime && refreshLifetime) {
        tokens.accessTokenExpiry = expiryAfter(now, clampedLifetime(*accessLifetime));
        tokens.refreshTokenExpiry = expiryAfter(now, clampedLifetime(*refreshLifetime));
    } else {
        tokens.accessTokenExpiry = expiryAfter(now, kDefaultTokenLifetime);
        tokens.refreshTokenExpiry = tokens.accessTokenExpiry;
    }
    tokens.clientId = std::move(clientId);
    return tokens;
}

std::optional<TokenData> parseTokenResponse(std::string_view body, std::string clientId)
{
    return parseTokenResponse(body, std::move(clientId), std::chrono::steady_clock::now());
}

} // namespace velk::backend

/*
 * Draws the random texts of a sign-in from OpenSSL and derives the PKCE challenge from the
 * verifier. Random bytes and digest share one base64url encoder, so the results fit in a URL
 * unescaped. A failed draw yields no sign-in at all.
 */
#include "model/details/service/SignInChallenge.h"

#include "util/text/Base64.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace velk::model::details::service {
namespace {

/** Base64url of the bytes, without padding. */
std::string base64Url(const unsigned char* bytes, std::size_t size)
{
    return util::text::base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

std::optional<std::string> randomText()
{
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    return base64Url(bytes.data(), bytes.size());
}

} // namespace

std::optional<PendingSignIn> makePendingSignIn()
{
    // Two separate draws, so the state seen in the redirect tells nothing about the verifier.
    auto state = randomText();
    auto verifier = randomText();
    if (!state || !verifier)
        return std::nullopt;
    return PendingSignIn{std::move(*state), std::move(*verifier)};
}

std::string pkceChallenge(std::string_view codeVerifier)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // Hashes the verifier's characters, not the 32 bytes they encode.
    SHA256(reinterpret_cast<const unsigned char*>(codeVerifier.data()), codeVerifier.size(), digest.data());
    return base64Url(digest.data(), digest.size());
}

} // namespace velk::model::details::service

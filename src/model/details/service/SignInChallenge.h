#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::model::details::service {

/** A sign-in the application began: the random "state" the sign-in page hands back in its
    redirect and the PKCE code verifier whose challenge the page was given. Both are secrets until
    the redirect: never logged. A plain value. */
struct PendingSignIn {
    std::string state;
    std::string codeVerifier;
};

/** A new sign-in: state and verifier of 32 random bytes each, base64url without padding (43
    characters, as PKCE requires). Nothing when the random generator fails. Any thread. */
[[nodiscard]] std::optional<PendingSignIn> makePendingSignIn();

/** The S256 code challenge of a verifier: base64url without padding of its SHA-256. Any thread. */
[[nodiscard]] std::string pkceChallenge(std::string_view codeVerifier);

} // namespace velk::model::details::service

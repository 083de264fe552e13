#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::util::model {

/** A sign-in redirect as a second instance hands it over: the address without its query and the
    query's parameters in order, names and values percent-decoded ("+" read as a space). */
struct RedirectUrl {
    std::string base;
    std::vector<std::pair<std::string, std::string>> parameters;
};

/** What a redirect carries for the program; every value without its double quotes. */
struct AppCallbackInfo {
    std::optional<std::string> code;
    std::optional<std::string> partnerHint;
    std::optional<std::string> state;
};

/** What a redirect leads to. */
enum class RedirectAction {
    kNone,                ///< no service, not initialised, or no code
    kSignIn,              ///< signed out: exchange the code
    kRedirectFromPartner, ///< signed in, with a hint: a partner account was connected
};

/** The redirect in `commandLine` (up to its first NUL), or nothing when the text, without one pair
    of enclosing double quotes and compared without regard to ASCII case, does not begin with
    `authRedirectUri`. The parameters are read from the received text itself, quotes included. */
[[nodiscard]] std::optional<RedirectUrl> parseRedirectUrl(std::string_view commandLine,
                                                          std::string_view authRedirectUri);

/** "code", "kc_idp_hint" and "state" (exact names; a later one replaces an earlier one), each with
    every double-quote character removed. */
[[nodiscard]] AppCallbackInfo extractInfo(const RedirectUrl& url);

/** The step a redirect leads to, from the service's state. */
[[nodiscard]] RedirectAction decideRedirect(const AppCallbackInfo& info, bool serviceInitialized, bool signedIn);

/** "%XY" decoded (malformed escapes stay as they are) and "+" read as a space. */
[[nodiscard]] std::string decodeQueryComponent(std::string_view text);

} // namespace velk::util::model

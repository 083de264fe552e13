/*
 * Turns the command line of a sign-in redirect into a decision about the next step.
 * parseRedirectUrl checks the text against the expected address and splits its query, decoding
 * each name and value through decodeQueryComponent. extractInfo then picks the parameters the
 * program uses, and decideRedirect weighs them against the sign-in state. The functions share no
 * state; each works only on its arguments.
 */
#include "util/model/RedirectUrl.h"

#include "util/text/StringHelpers.h"

#include <algorithm>

namespace velk::util::model {
namespace {

std::string withoutQuotes(std::string_view text)
{
    std::string result;
    std::ranges::copy_if(text, std::back_inserter(result), [](char c) { return c != '"'; });
    return result;
}

} // namespace

std::string decodeQueryComponent(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
            continue;
        }
        // The bounds check keeps both digits inside the text, so a trailing "%4" is copied as it
        // stands. "%41" gives 4 * 16 + 1 = 65, the letter A.
        const int high = c == '%' && i + 2 < text.size() ? util::text::hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? util::text::hexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::optional<RedirectUrl> parseRedirectUrl(std::string_view commandLine, std::string_view authRedirectUri)
{
    commandLine = commandLine.substr(0, commandLine.find('\0'));
    std::string_view compared = commandLine;
    // Only the compared view loses the quotes; the base and the last parameter can still carry
    // one.
    if (compared.size() >= 2 && compared.front() == '"' && compared.back() == '"')
        compared = compared.substr(1, compared.size() - 2);
    if (!util::text::startsWithIgnoringCase(compared, authRedirectUri))
        return std::nullopt;

    RedirectUrl url;
    const auto queryStart = commandLine.find('?');
    url.base = std::string(commandLine.substr(0, queryStart));
    if (queryStart == std::string_view::npos)
        return url;
    std::string_view query = commandLine.substr(queryStart + 1);
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value.
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto parameter = query.substr(0, end);
        const auto equals = parameter.find('=');
        if (!parameter.empty()) {
            url.parameters.emplace_back(decodeQueryComponent(parameter.substr(0, equals)),
                                        equals == std::string_view::npos
                                            ? std::string()
                                            : decodeQueryComponent(parameter.substr(equals + 1)));
        }
        // Without this exit, end + 1 would wrap to 0 and the loop would never finish.
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return url;
}

AppCallbackInfo extractInfo(const RedirectUrl& url)
{
    AppCallbackInfo info;
    for (const auto& [name, value] : url.parameters) {
        // Values are already decoded here, so a "%22" goes as well as an enclosing quote.
        if (name == "code")
            info.code = withoutQuotes(value);
        else if (name == "kc_idp_hint")
            info.partnerHint = withoutQuotes(value);
        else if (name == "state")
            info.state = withoutQuotes(value);
    }
    return info;
}

RedirectAction decideRedirect(const AppCallbackInfo& info, bool serviceInitialized, bool signedIn)
{
    if (!serviceInitialized || !info.code)
        return RedirectAction::kNone;
    if (!signedIn)
        return RedirectAction::kSignIn;
    return info.partnerHint ? RedirectAction::kRedirectFromPartner : RedirectAction::kNone;
}

} // namespace velk::util::model

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::util::text {

/** Base64 of the bytes in the standard alphabet with "=" padding. Any thread. */
[[nodiscard]] std::string base64Encode(std::string_view bytes);

/** Base64url of the bytes: the URL alphabet ('-' and '_'), without padding. Any thread. */
[[nodiscard]] std::string base64UrlEncode(std::string_view bytes);

/** The bytes of standard Base64 text with "=" padding (as in a Basic authorisation); nothing
    when the text is not such Base64. Any thread. */
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

} // namespace velk::util::text

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::localbackend::detail {

/** Percent-decoding of an "application/x-www-form-urlencoded" part ("+" is a blank);
    nothing for a malformed escape. */
[[nodiscard]] std::optional<std::string> formDecode(std::string_view text);

/** The fields of a form body in order; nothing when an escape is malformed. */
[[nodiscard]] std::optional<std::vector<std::pair<std::string, std::string>>> parseForm(std::string_view body);

/** Percent-encoding of a query value (everything but unreserved characters). */
[[nodiscard]] std::string urlEncode(std::string_view text);

/** Lower-case hexadecimal text of the bytes. */
[[nodiscard]] std::string toHex(std::string_view bytes);

/** Lower-case hexadecimal SHA-256 of the bytes; empty when OpenSSL fails. */
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

} // namespace velk::localbackend::detail

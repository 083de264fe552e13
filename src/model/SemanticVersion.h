#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::model::details {

/** A version triple packed into one number: patch in bits 0-15, minor in bits 16-31, major from
    bit 32. Versions order by the packed number; 0 reads "0.0.0". */
struct SemanticVersion {
    std::uint64_t value = 0;

    [[nodiscard]] static constexpr SemanticVersion make(std::uint16_t major, std::uint16_t minor,
                                                        std::uint16_t patch) noexcept
    {
        return SemanticVersion{(std::uint64_t{major} << 32) | (std::uint64_t{minor} << 16) | patch};
    }

    [[nodiscard]] constexpr std::uint16_t major() const noexcept { return static_cast<std::uint16_t>(value >> 32); }
    [[nodiscard]] constexpr std::uint16_t minor() const noexcept { return static_cast<std::uint16_t>(value >> 16); }
    [[nodiscard]] constexpr std::uint16_t patch() const noexcept { return static_cast<std::uint16_t>(value); }

    friend constexpr auto operator<=>(SemanticVersion, SemanticVersion) = default;
};

/** Parses "major.minor.patch": each part is a decimal number with optional leading white space
    and sign, read up to its first non-digit ("3-beta" reads 3). A part without digits, or outside
    0..65535, gives no version. */
[[nodiscard]] std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) noexcept;

/** The text "{}.{}.{}" of the three 16-bit parts. */
[[nodiscard]] std::string formatVersion(SemanticVersion version);

} // namespace velk::model::details

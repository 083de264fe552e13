#pragma once

#include "model/Partner.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File and folder names made from the backend's partner records: auth aliases, display names and
// image addresses are outside input, so every name is made safe and every path checked to stay
// inside its folder. Pure functions; any thread.

namespace velk::model::details::service {

/** The longest file or folder name, in bytes of UTF-8. */
inline constexpr std::size_t kMaxFileNameBytes = 255;

/** The name as one file or folder name: control characters, Unicode format characters
    (category "Cf": direction overrides, zero-width characters) and the characters invalid in
    names removed, trailing blanks and dots removed. Nothing when nothing is left, which also refuses
    "." and "..", or when the result is longer than kMaxFileNameBytes. */
[[nodiscard]] std::optional<std::string> toSafeFileName(std::string_view name);

/** The folder joined with the name made safe, when that is a direct child of the folder. */
[[nodiscard]] std::optional<std::filesystem::path> safeChildPath(const std::filesystem::path& folder,
                                                                 std::string_view name);

/** The name of a partner's default content folder: its display name made safe, else
    "partner_{id}". */
[[nodiscard]] std::string defaultContentFolderName(const Partner& partner);

/** The extension of the last path component of an image address, query and fragment left out,
    formatted ".{}" and made safe; empty when the address has none. Nothing when the extension
    is refused. */
[[nodiscard]] std::optional<std::string> imageUrlExtension(std::string_view url);

/** The cache file of one partner image: "{alias}_{kind}{extension}" in the folder, the extension
    that of the address. Nothing when the alias or the extension is refused. */
[[nodiscard]] std::optional<std::filesystem::path> thumbnailCachePath(const std::filesystem::path& folder,
                                                                      std::string_view authAlias,
                                                                      std::string_view kind, std::string_view url);

} // namespace velk::model::details::service

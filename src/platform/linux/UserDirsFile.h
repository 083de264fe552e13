#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velk::platform::linux_details {

/** The folder that a user-dirs.dirs text assigns to the key (e.g. "XDG_DOCUMENTS_DIR"): a line
    `KEY="$HOME/Path"` gives home/Path (`"$HOME"` alone the home folder), `KEY="/Path"` the
    absolute path; a backslash in the quotes takes the next character as it is. Comments, other
    keys and lines of any other form are skipped; the last valid line of the key wins. Nothing
    when no line assigns it. */
[[nodiscard]] std::optional<std::filesystem::path> findUserDir(std::string_view text, std::string_view key,
                                                               const std::filesystem::path& home);

} // namespace velk::platform::linux_details

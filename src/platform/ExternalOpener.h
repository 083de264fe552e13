#pragma once

#include <filesystem>
#include <string_view>

namespace velk::platform {

/** Opens a web address in the user's default browser. Only "https" addresses are opened (the
    scheme's case does not matter); any other is refused with a warning in the log that does not
    repeat the address. Linux: xdg-open with the address as its one argument, started without a
    shell and reaped once it has ended. Returns whether the opener was started, not whether a
    browser came up; a missing xdg-open is a warning. Any thread; never throws. */
bool openUrl(std::string_view url) noexcept;

/** Opens a file or folder with the desktop's default application for it. The path must be
    absolute (so it can never read as an option); a relative one is refused with a warning.
    Linux: xdg-open with the path as its one argument, as `openUrl`. Any thread; never throws. */
bool openPath(const std::filesystem::path& path) noexcept;

} // namespace velk::platform

#pragma once

#include "platform/RootedFolder.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velk::util::files {

/** An install folder together with the folder it was made in, its root (a chosen parent, a
    partner's content folder, the folder a scan found it in), held open: every entry below the
    root is reached without following links (platform::RootedFolder), so a link on the way from
    the root to the folder or below it, planted at whatever moment, fails the operation that meets
    it and is named by it. The root's own path belongs to the user and may lead through links.

    Move-only; the object holds the root's handle. Any thread; its operations may run at the same
    time. Never throws. */
class RootedLocation {
public:
    /** Opens the root for the folder. Both are text paths (UTF-8; a long-path prefix is allowed);
        the folder must be the root or lie below it as the two are written once made absolute,
        with "." and ".." resolved as text and trailing separators ignored: otherwise
        std::errc::invalid_argument. The root's own error when it cannot be opened. Nothing on the
        disk is changed. */
    [[nodiscard]] static std::expected<RootedLocation, std::error_code> open(std::string_view root,
                                                                            std::string_view folder);

    /** The folder as its own root: links on its own path are the caller's. */
    [[nodiscard]] static std::expected<RootedLocation, std::error_code> open(std::string_view folder)
    {
        return open(folder, folder);
    }

    [[nodiscard]] const platform::RootedFolder& root() const noexcept { return m_root; }

    /** The folder relative to the root ("." when it is the root). */
    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return m_folder; }

    /** The folder's path as it was given. */
    [[nodiscard]] const std::string& folderPath() const noexcept { return m_folderPath; }

    /** The root-relative path of an entry of the folder named as asset lists, protocols and
        archives name them ("/" and "\" separate); nothing for a path that would leave the folder
        (splitRelativePath). */
    [[nodiscard]] std::optional<std::filesystem::path> entry(std::string_view relativeToFolder) const;

    /** The root-relative path of a direct entry of the folder. */
    [[nodiscard]] std::filesystem::path child(std::string_view name) const;

    /** The full path of a root-relative path, as the user knows it: the root as it was given,
        then the path (for messages and records). */
    [[nodiscard]] std::string fullPath(const std::filesystem::path& relative) const;

private:
    RootedLocation(platform::RootedFolder root, std::filesystem::path folder, std::string folderPath)
        : m_root(std::move(root)), m_folder(std::move(folder)), m_folderPath(std::move(folderPath))
    {
    }

    platform::RootedFolder m_root;
    std::filesystem::path m_folder;
    std::string m_folderPath;
};

/** The folder's path relative to the root when it is the root or lies below it as the two are
    written (see RootedLocation::open); nothing otherwise. Pure. */
[[nodiscard]] std::optional<std::filesystem::path> folderBelowRoot(std::string_view root, std::string_view folder);

} // namespace velk::util::files

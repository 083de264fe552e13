/*
 * Ties a folder to an opened root and turns names into root-relative paths. Opening first compares
 * root and folder as text, then opens the root through the platform layer. Afterwards entry and
 * child only build paths from the stored relative folder, and fullPath turns such a path back into
 * readable text.
 */
#include "util/files/RootedLocation.h"

#include "util/files/PathRules.h"

#include <vector>

namespace velk::util::files {

namespace {

namespace fs = std::filesystem;

/** The path made absolute (against the working folder) with "." and ".." resolved as text and
    no trailing separator; nothing when it cannot be made absolute. */
std::optional<fs::path> normalAbsolute(std::string_view path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code error;
    // Removing and re-adding the prefix gives both paths one spelling, so a prefixed root still
    // matches an unprefixed folder.
    auto absolute = fs::absolute(utf8ToWidePath(toLongPath(removeLongPathPrefix(path))), error);
    if (error)
        return std::nullopt;
    absolute = absolute.lexically_normal();
    // A trailing separator shows as an empty file name; a bare root has one too, but no relative
    // part, and is kept.
    if (absolute.has_relative_path() && absolute.filename().empty())
        absolute = absolute.parent_path();
    return absolute;
}

} // namespace

std::optional<fs::path> folderBelowRoot(std::string_view root, std::string_view folder)
{
    const auto rootPath = normalAbsolute(root);
    const auto folderPath = normalAbsolute(folder);
    if (!rootPath || !folderPath)
        return std::nullopt;
    const auto relative = folderPath->lexically_relative(*rootPath);
    // The result is empty when the roots differ. For root "/a/b", folder "/a/c" gives "../c" and
    // is refused, while "/a/b/c" gives "c".
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

std::expected<RootedLocation, std::error_code> RootedLocation::open(std::string_view root, std::string_view folder)
{
    auto relative = folderBelowRoot(root, folder);
    if (!relative)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto opened = platform::RootedFolder::open(utf8ToWidePath(toLongPath(removeLongPathPrefix(root))));
    if (!opened)
        return std::unexpected(opened.error());
    return RootedLocation(std::move(*opened), std::move(*relative), std::string(folder));
}

std::optional<fs::path> RootedLocation::entry(std::string_view relativeToFolder) const
{
    const auto components = relativePathComponents(relativeToFolder);
    if (!components)
        return std::nullopt;
    auto path = m_folder;
    for (const auto component : *components)
        path /= utf8ToWidePath(component);
    return path.lexically_normal();
}

fs::path RootedLocation::child(std::string_view name) const
{
    // The name is joined without the checks of entry, so it must be a single plain component.
    return (m_folder / utf8ToWidePath(name)).lexically_normal();
}

std::string RootedLocation::fullPath(const fs::path& relative) const
{
    const auto normal = relative.lexically_normal();
    // Joining "." would leave it at the end of the shown path.
    if (normal.empty() || normal == ".")
        return removeLongPathPrefix(toUtf8Path(m_root.path()));
    return removeLongPathPrefix(toUtf8Path(m_root.path() / normal));
}

} // namespace velk::util::files

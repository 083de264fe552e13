#include "model/details/service/PartnerFiles.h"

#include "util/files/PathRules.h"

#include <fmt/format.h>

namespace velk::model::details::service {

std::optional<std::string> toSafeFileName(std::string_view name)
{
    std::string printable;
    printable.reserve(name.size());
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 0x20 && code != 0x7f)
            printable.push_back(c);
    }
    auto safe = util::files::sanitizeFileName(printable);
    // The sanitiser answers "_" when nothing is left: such a name is refused, not renamed.
    if (safe == "_" && printable.find('_') == std::string::npos)
        return std::nullopt;
    // No file system takes a longer name.
    if (safe.size() > kMaxFileNameBytes)
        return std::nullopt;
    return safe;
}

std::optional<std::filesystem::path> safeChildPath(const std::filesystem::path& folder, std::string_view name)
{
    const auto safe = toSafeFileName(name);
    if (!safe)
        return std::nullopt;
    auto child = folder / util::files::utf8ToWidePath(*safe);
    // A safe name holds no separator, so this only fails for a name the system reads otherwise.
    if (child.lexically_relative(folder) != util::files::utf8ToWidePath(*safe))
        return std::nullopt;
    return child;
}

std::string defaultContentFolderName(const Partner& partner)
{
    if (auto safe = toSafeFileName(partner.displayName))
        return std::move(*safe);
    return fmt::format("partner_{}", partner.id.value);
}

std::optional<std::string> imageUrlExtension(std::string_view url)
{
    const auto scheme = url.find("://");
    auto path = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::string();
    const auto lastComponent = path.substr(path.rfind('/') + 1);
    const auto extension = util::files::getFileExtension(util::files::utf8ToWidePath(lastComponent));
    if (!extension)
        return std::string();
    const auto safe = toSafeFileName(*extension);
    if (!safe)
        return std::nullopt;
    return "." + *safe;
}

std::optional<std::filesystem::path> thumbnailCachePath(const std::filesystem::path& folder,
                                                        std::string_view authAlias, std::string_view kind,
                                                        std::string_view url)
{
    const auto alias = toSafeFileName(authAlias);
    const auto extension = imageUrlExtension(url);
    if (!alias || !extension)
        return std::nullopt;
    return safeChildPath(folder, fmt::format("{}_{}{}", *alias, kind, *extension));
}

} // namespace velk::model::details::service

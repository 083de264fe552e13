/*
 * Names the folder a product is installed in, and works back from a product's location to its
 * install root. `productFolderPath` goes forward: parent, optional brand level, product folder.
 * `installRootForLocation` and `foundInstallRoot` go back, asking `folderHolding` for a known
 * program folder first and otherwise taking the parent. The naming functions serve both
 * directions, so changing a naming rule also changes which existing folders are recognised.
 */
#include "model/details/service/ProductFolders.h"

#include "model/details/service/PartnerFiles.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"

#include <fmt/format.h>

#include <filesystem>

namespace velk::model::details::service {

std::string productFolderName(const ProductData& product)
{
    auto name = toSafeFileName(product.name);
    // A refused name falls back to the variant id alone, with no variant name added.
    if (!name)
        return fmt::format("{}", product.id.variantId());
    if (product.flat || !product.variantName || product.variantName->empty())
        return std::move(*name);
    const auto type = toSafeFileName(*product.variantName);
    if (!type)
        return std::move(*name);
    auto joined = fmt::format("{} - {}", *name, *type);
    // The parts may fit singly but not joined: 200 + 3 + 60 bytes is 263, over the limit of 255,
    // so the name stands alone.
    return joined.size() <= kMaxFileNameBytes ? joined : std::move(*name);
}

std::optional<std::string> brandFolderName(const ProductData& product)
{
    if (product.brandName.empty())
        return std::nullopt;
    return toSafeFileName(product.brandName);
}

std::string productFolderPath(std::string_view parent, const ProductData& product, bool separateByBrand)
{
    auto folder = util::files::utf8ToWidePath(parent);
    // A missing or refused brand just drops this level.
    if (separateByBrand)
        if (const auto brand = brandFolderName(product))
            folder /= util::files::utf8ToWidePath(*brand);
    folder /= util::files::utf8ToWidePath(productFolderName(product));
    return util::files::toLongPath(util::files::toUtf8Path(folder));
}

namespace {

/** The location as a folder path: long-path prefix removed, "." and ".." resolved as text, no
    trailing separator. */
std::filesystem::path normalFolder(std::string_view location)
{
    auto folder = util::files::utf8ToWidePath(util::files::removeLongPathPrefix(location)).lexically_normal();
    // "/a/b/" has an empty last component and becomes "/a/b"; a bare root such as "/" has no
    // relative part and is kept.
    if (folder.has_relative_path() && folder.filename().empty())
        folder = folder.parent_path();
    return folder;
}

} // namespace

std::optional<std::string> folderHolding(std::string_view location, std::span<const std::string> folders)
{
    std::optional<std::string> deepest;
    std::size_t deepestLength = 0;
    for (const auto& folder : folders) {
        if (folder.empty())
            continue;
        // A location equal to the folder itself does not count as held by it.
        const auto below = util::files::folderBelowRoot(folder, location);
        if (!below || below->empty() || *below == ".")
            continue;
        const auto normal = util::files::toUtf8Path(normalFolder(folder));
        // Each candidate contains the location, so they nest and the longest is the deepest: for
        // "/p/a/b/c", "/p/a/b" wins over "/p".
        if (!deepest || normal.size() > deepestLength) {
            deepestLength = normal.size();
            deepest = normal;
        }
    }
    return deepest;
}

std::string installRootForLocation(std::string_view location, const ProductData& product, bool separateByBrand,
                                   std::span<const std::string> programFolders)
{
    if (auto holder = folderHolding(location, programFolders))
        return std::move(*holder);
    auto folder = normalFolder(location);
    if (!folder.has_relative_path())
        return util::files::toUtf8Path(folder);
    const bool isProductFolder = util::files::toUtf8Path(folder.filename()) == productFolderName(product);
    auto root = folder.parent_path();
    // The brand level is skipped only if both names match exactly: "/lib/Brand/Bass" gives "/lib",
    // but with a renamed product folder it gives "/lib/Brand".
    if (isProductFolder && separateByBrand && root.has_relative_path()) {
        if (const auto brand = brandFolderName(product); brand && util::files::toUtf8Path(root.filename()) == *brand)
            root = root.parent_path();
    }
    return util::files::toUtf8Path(root);
}

// No product is known here, so no brand level is removed. The flag is false when a program folder
// holds the location, true when the root was derived from the location itself.
FoundInstallRoot foundInstallRoot(std::string_view location, std::span<const std::string> programFolders)
{
    if (auto holder = folderHolding(location, programFolders))
        return {std::move(*holder), false};
    const auto folder = normalFolder(location);
    if (!folder.has_relative_path())
        return {util::files::toUtf8Path(folder), true};
    return {util::files::toUtf8Path(folder.parent_path()), true};
}

} // namespace velk::model::details::service

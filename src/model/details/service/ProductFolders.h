#pragma once

#include "model/ProductData.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Folder names made from a product's backend texts (name, type, brand): outside input, so each
// goes through toSafeFileName and a refused text never becomes a path component. Pure functions;
// any thread.
namespace velk::model::details::service {

/** The product's own folder name: its name made safe, "{name} - {type}" when it has a type text
    that is kept and it is not flat. A refused name gives the product's variant id; a refused or
    empty type is left out, and so is a type that would make the name too long. */
[[nodiscard]] std::string productFolderName(const ProductData& product);

/** The brand level between a parent folder and the product's folder: the brand name made safe;
    nothing when it is empty or refused (the level is left out). */
[[nodiscard]] std::optional<std::string> brandFolderName(const ProductData& product);

/** The product's folder inside a parent folder, in long-path form: the brand level when the
    product's partner separates products by brand (and the brand name is kept), then the product's
    own folder name. */
[[nodiscard]] std::string productFolderPath(std::string_view parent, const ProductData& product,
                                            bool separateByBrand);

/** The deepest of `folders` that the location lies strictly below (as written, made absolute,
    "." and ".." resolved as text); nothing when it lies below none of them. */
[[nodiscard]] std::optional<std::string> folderHolding(std::string_view location, std::span<const std::string> folders);

/** The root of an install folder the program makes or made: the deepest of the folders where the
    program makes product folders (`programFolders`: content folders, a chosen parent) that holds
    the location, as every folder below them may be one it made; else the folder above the names
    the program gives the product's folder when the location ends in them (the brand level, when
    separateByBrand and the brand is kept, then the product's folder name; or the product's folder
    name alone), else the location's parent (a folder the user named). Without long-path prefix or
    trailing separator; compared as written. */
[[nodiscard]] std::string installRootForLocation(std::string_view location, const ProductData& product,
                                                 bool separateByBrand, std::span<const std::string> programFolders);

/** The root of a folder a scan found a product in: the deepest of `programFolders` that holds it;
    else the folder is the user's own, whatever its names, and its root is its parent
    (`usersFolder`). */
struct FoundInstallRoot {
    std::string root;
    bool usersFolder = false;
};
[[nodiscard]] FoundInstallRoot foundInstallRoot(std::string_view location, std::span<const std::string> programFolders);

} // namespace velk::model::details::service

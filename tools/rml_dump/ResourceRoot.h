#pragma once

#include "Rml/Types.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Rml::Tools {

/** Where a document is read from: its resource root, the folder a link beginning with "/" starts
    from (as the program's compiled-in files start from theirs), and the document's name below it,
    as the program names its documents ("gui/settings.rml"). */
struct DocumentLocation {
    std::filesystem::path root;
    String name;
};

/** Locates the document (a path relative to the current folder, or absolute; `source` is its
    markup) under `root` when one is given, which must hold it. Else the root is the nearest folder,
    from the document's own upwards, that holds the file a link of the document beginning with one
    "/" names (its `href` and `src` values in document order: the first whose file one of those
    folders holds); a document without such a link, or whose links name no file there, lies under
    the file system's root. The error says why the document cannot be located. */
std::expected<DocumentLocation, std::string> LocateDocument(const std::filesystem::path& document,
                                                            const std::optional<std::filesystem::path>& root,
                                                            std::string_view source);

} // namespace Rml::Tools

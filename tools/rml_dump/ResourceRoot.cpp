/*
 * Splits a document's path into a resource root and a name below it, so that links beginning with
 * "/" can be found on disk. A root given by the caller is only checked. Otherwise the links in the
 * markup are tried against the folders above the document, and the file system's root serves when
 * none of them fits. Paths are normalised as text, without resolving symbolic links.
 */
#include "ResourceRoot.h"

#include "Rml/SystemInterface.h"

#include <pugixml.hpp>

#include <algorithm>
#include <system_error>
#include <vector>

namespace Rml::Tools {

namespace {

/** Whether the text equals `lower` (lower case) but for the case of ASCII letters. */
bool EqualsIgnoringCase(std::string_view text, std::string_view lower)
{
    const auto toLower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Only `text` is folded, so an upper-case letter in `lower` could never match.
    return std::ranges::equal(text, lower, [&](char a, char b) { return toLower(a) == b; });
}

/** The names the engine opens for the markup's links that begin with one "/" (their `href` and
    `src` values, in document order; links with a scheme left out); none for markup it cannot read. */
std::vector<String> RootRelativeLinks(std::string_view source)
{
    struct Collector : pugi::xml_tree_walker {
        bool for_each(pugi::xml_node& node) override
        {
            for (const pugi::xml_attribute& attribute : node.attributes()) {
                const std::string_view value = attribute.value();
                if (!value.starts_with('/')
                    || !(EqualsIgnoringCase(attribute.name(), "href") || EqualsIgnoringCase(attribute.name(), "src")))
                    continue;
                String name;
                // Joining brings the link into the form the engine opens. The leading "/" has to
                // go, because appending an absolute path to a folder would discard the folder.
                SystemInterface().JoinPath(name, String(), String(value));
                if (!name.empty() && name.find("://") == String::npos)
                    links.push_back(std::move(name));
            }
            // Returning false would end the walk at this node.
            return true;
        }
        std::vector<String> links;
    } collector;
    pugi::xml_document markup;
    // The result converts to false on a parse error, and the list then stays empty.
    if (markup.load_buffer(source.data(), source.size()))
        markup.traverse(collector);
    // A member of a local object is not moved implicitly on return, so the move avoids copying the
    // list.
    return std::move(collector.links);
}

// Removes a trailing separator: "." in /work normalises to "/work/", which has no file name, and
// becomes "/work".
std::filesystem::path AbsoluteFolder(const std::filesystem::path& path)
{
    std::filesystem::path folder = std::filesystem::absolute(path).lexically_normal();
    return folder.has_filename() ? folder : folder.parent_path();
}

// For root /site and document /site/pages/a.rml the name is "pages/a.rml", with forward slashes on
// every platform.
DocumentLocation Below(const std::filesystem::path& root, const std::filesystem::path& document)
{
    return {root, document.lexically_relative(root).generic_string()};
}

} // namespace

std::expected<DocumentLocation, std::string> LocateDocument(const std::filesystem::path& document,
                                                            const std::optional<std::filesystem::path>& root,
                                                            std::string_view source)
{
    const std::filesystem::path absolute = std::filesystem::absolute(document).lexically_normal();
    // Taking an error code keeps the disk checks from throwing; a folder that cannot be read
    // counts as no match.
    std::error_code error;
    if (root) {
        const std::filesystem::path folder = AbsoluteFolder(*root);
        if (!std::filesystem::is_directory(folder, error))
            return std::unexpected("the resource root " + folder.string() + " is not a folder");
        const std::filesystem::path name = absolute.lexically_relative(folder);
        // The relative path is empty when the two share no root, and starts with ".." when the
        // document is outside: /a/x.rml seen from /a/b is "../x.rml". Comparing the whole first
        // component still admits a folder named "..x".
        if (name.empty() || *name.begin() == "..")
            return std::unexpected("the document " + absolute.string() + " lies outside the resource root "
                                   + folder.string());
        return Below(folder, absolute);
    }
    // The order of links comes before nearness: a link is tried in all folders up to the root
    // before the next one gets a turn. For /site/pages/a.rml and "css/m.css", /site/pages is tried
    // first, then /site, which becomes the root if it holds that file.
    for (const String& link : RootRelativeLinks(source)) {
        for (std::filesystem::path folder = absolute.parent_path();; folder = folder.parent_path()) {
            if (std::filesystem::is_regular_file(folder / link, error))
                return Below(folder, absolute);
            // The parent of the root is the root itself, so the climb has to be stopped here,
            // after the root has been tried too.
            if (folder == folder.root_path())
                break;
        }
    }
    return Below(absolute.root_path(), absolute);
}

} // namespace Rml::Tools

// The folder tree of a product's content list, for the inspector.

#include "model/details/service/ContentTree.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velk::model::details::service {

namespace {

/** A temporary node of the content tree: children by index into the builder's list. */
struct TreeEntry {
    std::string name;
    std::optional<ContentInfo> asset;
    std::vector<std::uint32_t> children;
};

ContentNode toContentNode(std::vector<TreeEntry>& entries, std::uint32_t index)
{
    auto& entry = entries[index];
    ContentNode node{std::move(entry.name), std::move(entry.asset), {}};
    node.children.reserve(entry.children.size());
    for (const auto child : entry.children)
        node.children.push_back(toContentNode(entries, child));
    std::vector<std::uint32_t>().swap(entry.children);
    return node;
}

} // namespace

std::vector<ContentNode> buildContentTree(std::vector<ContentInfo> assets)
{
    // Nodes first in a flat list (children by index), then moved into the tree with each child
    // list sized exactly: storage grows with the tree, not with folders times files.
    std::vector<TreeEntry> entries;
    entries.reserve(assets.size() + 1);
    entries.push_back({});
    std::unordered_map<std::string, std::uint32_t> folders;
    for (auto& asset : assets) {
        const auto slash = asset.path.rfind('/');
        std::uint32_t parent = 0;
        if (slash != std::string::npos) {
            const std::string_view folderPath = std::string_view(asset.path).substr(0, slash);
            std::size_t start = 0;
            while (start <= folderPath.size()) {
                const auto end = std::min(folderPath.find('/', start), folderPath.size());
                const std::string key(folderPath.substr(0, end));
                auto [folder, inserted] = folders.try_emplace(key, 0);
                if (inserted) {
                    folder->second = static_cast<std::uint32_t>(entries.size());
                    entries.push_back({std::string(folderPath.substr(start, end - start)), std::nullopt, {}});
                    entries[parent].children.push_back(folder->second);
                }
                parent = folder->second;
                start = end + 1;
            }
            asset.path.erase(0, slash + 1);
        }
        const auto index = static_cast<std::uint32_t>(entries.size());
        entries.push_back({std::string(), std::move(asset), {}});
        entries[parent].children.push_back(index);
    }
    return toContentNode(entries, 0).children;
}

} // namespace velk::model::details::service

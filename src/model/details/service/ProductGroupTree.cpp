/*
 * Turns a flat group list into nested nodes in two passes. The first stores each named group under
 * its id and notes it as a root or as a child of its parent's id. The second descends from the
 * roots, moving names and child lists out of the map, so a group no root leads to is never
 * visited.
 */
#include "model/details/service/ProductGroupTree.h"

#include <unordered_map>

namespace velk::model::details::service {

namespace {

struct GroupEntry {
    std::string name;
    std::vector<ProductGroupId> children;
};

using GroupEntries = std::unordered_map<ProductGroupId, GroupEntry>;

// The name is moved out, so a group reached twice (a cycle of parents) ends as a leaf.
ProductGroupNode buildNode(GroupEntries& entries, ProductGroupId id)
{
    auto& entry = entries[id];
    if (entry.name.empty())
        return {{}, id, {}};
    ProductGroupNode node{std::move(entry.name), id, {}};
    entry.name.clear();
    const auto children = std::move(entry.children);
    node.children.reserve(children.size());
    for (const auto child : children)
        node.children.push_back(buildNode(entries, child));
    return node;
}

} // namespace

std::vector<ProductGroupNode> buildProductGroupTree(const std::vector<ProductGroupData>& groups)
{
    GroupEntries entries;
    entries.reserve(groups.size());
    std::vector<ProductGroupId> roots;
    for (const auto& group : groups) {
        if (group.name.empty())
            continue;
        // Sets the name alone, as children listed earlier may have made this entry: with 5 (parent
        // 2) ahead of 2, entry 2 already holds child 5.
        entries[group.id].name = group.name;
        if (group.parentId)
            entries[*group.parentId].children.push_back(group.id);
        else
            roots.push_back(group.id);
    }

    std::vector<ProductGroupNode> tree;
    tree.reserve(roots.size());
    for (const auto id : roots)
        tree.push_back(buildNode(entries, id));
    return tree;
}

} // namespace velk::model::details::service

// A binary of its own: it counts every allocation of the process to measure the peak memory a
// tree build takes.

#include "model/details/service/ContentTree.h"
#include "model/details/service/ProductGroupTree.h"
#include "support/CountedAllocations.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace tovlin::test {
namespace {

using velk::model::ContentInfo;
using velk::model::ContentNode;
using velk::model::FileMismatchKind;
using velk::model::details::service::buildContentTree;

ContentNode file(std::string name, std::int64_t size, std::optional<FileMismatchKind> mismatch = {})
{
    return {{}, ContentInfo{std::move(name), size, mismatch}, {}};
}

ContentNode folder(std::string name, std::vector<ContentNode> children)
{
    return {std::move(name), std::nullopt, std::move(children)};
}

TEST(ContentTreeTest, ShapesOfSortedContentLists)
{
    struct Case {
        std::vector<ContentInfo> assets;
        std::vector<ContentNode> tree;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{{"a.txt", 1, {}}, {"x/c.txt", 2, FileMismatchKind::kMissing}, {"x/y/b.txt", 3, {}}},
         {file("a.txt", 1), folder("x", {file("c.txt", 2, FileMismatchKind::kMissing), folder("y", {file("b.txt", 3)})})}},
        // A folder name that begins another's is a folder of its own.
        {{{"ab/y.txt", 1, {}}, {"a/b/x.txt", 2, {}}},
         {folder("ab", {file("y.txt", 1)}), folder("a", {folder("b", {file("x.txt", 2)})})}},
        {{{"x/a.txt", 1, {}}, {"y/b.txt", 2, {}}, {"x/c.txt", 3, FileMismatchKind::kFileSizeMismatch}},
         {folder("x", {file("a.txt", 1), file("c.txt", 3, FileMismatchKind::kFileSizeMismatch)}), folder("y", {file("b.txt", 2)})}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(buildContentTree(testCase.assets), testCase.tree);
}

TEST(ContentTreeTest, ALargeProductsTreeTakesMemoryInProportionToItsSize)
{
    // 20,000 files in 2,000 folders (100 top-level folders of 20 sub-folders each).
    std::vector<ContentInfo> assets;
    assets.reserve(20'000);
    for (int top = 0; top < 100; ++top)
        for (int sub = 0; sub < 20; ++sub)
            for (int index = 0; index < 10; ++index)
                assets.push_back({"folder" + std::to_string(top) + "/sub" + std::to_string(sub) + "/file" +
                                      std::to_string(index) + ".txt",
                                  index, std::nullopt});
    const auto before = liveAllocatedBytes();
    resetPeakAllocatedBytes(before);
    const auto tree = buildContentTree(std::move(assets));
    const auto peak = peakAllocatedBytes() - before;

    ASSERT_EQ(tree.size(), 100u);
    EXPECT_EQ(tree[99].children.size(), 20u);
    EXPECT_EQ(tree[99].children[19].children.size(), 10u);
    EXPECT_EQ(tree[99].children[19].children[9].asset->path, "file9.txt");
    EXPECT_LT(peak, 50u << 20) << "peak " << peak << " bytes";
    std::cout << "content tree of 20,000 files in 2,100 folders: peak " << peak << " bytes\n";
}

TEST(ProductGroupTreeTest, ShapesOfGroupLists)
{
    using velk::model::ProductGroupId;
    using velk::model::ProductGroupNode;
    using velk::model::details::ProductGroupData;
    using velk::model::details::service::buildProductGroupTree;
    const auto group = [](std::int64_t id, std::string name, std::optional<std::int64_t> parent = {}) {
        return ProductGroupData{ProductGroupId{id}, std::move(name),
                                parent ? std::optional{ProductGroupId{*parent}} : std::nullopt, 0};
    };
    const auto node = [](std::int64_t id, std::string name, std::vector<ProductGroupNode> children = {}) {
        return ProductGroupNode{std::move(name), ProductGroupId{id}, std::move(children)};
    };
    struct Case {
        std::vector<ProductGroupData> groups;
        std::vector<ProductGroupNode> tree;
    };
    const std::vector<Case> cases{
        {{}, {}},
        // Children listed before their parent nest all the same, in list order.
        {{group(3, "C", 1), group(1, "A"), group(4, "D", 3), group(2, "B"), group(5, "E", 1)},
         {node(1, "A", {node(3, "C", {node(4, "D")}), node(5, "E")}), node(2, "B")}},
        // A group without a name, and one whose parent is never listed, go with what is below them.
        {{group(1, "A"), group(2, ""), group(3, "C", 2), group(4, "D", 9), group(5, "E", 4), group(6, "F", 1)},
         {node(1, "A", {node(6, "F")})}},
        // A cycle of parents is never reached from a root.
        {{group(1, "A", 2), group(2, "B", 1), group(3, "C")}, {node(3, "C")}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(buildProductGroupTree(testCase.groups), testCase.tree);
}

} // namespace
} // namespace tovlin::test

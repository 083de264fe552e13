#pragma once

#include "model/FileMismatch.h"
#include "model/details/ProductAssets.h"

#include "support/TemporaryDirectory.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace velk::model {

/** Shows a finding in test failures as {index, kind}. */
inline void PrintTo(const FileMismatch& mismatch, std::ostream* out)
{
    *out << "{" << mismatch.index << ", " << (mismatch.kind == FileMismatchKind::kMissing ? "missing" : "size") << "}";
}

} // namespace velk::model

namespace tovlin::test {

/** One expected file of a test version. */
struct TestAsset {
    std::string path;
    std::int64_t size = 0;
    bool scannable = true;
};

/** count assets named by the pattern (one "{}" for the number 0..count-1), each of the size. */
inline std::vector<TestAsset> numberedAssets(int count, fmt::format_string<int> pattern, std::int64_t size)
{
    std::vector<TestAsset> assets;
    for (int i = 0; i < count; ++i)
        assets.push_back({fmt::format(pattern, int{i}), size});
    return assets;
}

inline std::vector<TestAsset> operator+(std::vector<TestAsset> a, const std::vector<TestAsset>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/** A version's contents: one package holding the assets in order. */
inline velk::model::details::ProductAssets assetsOf(const std::vector<TestAsset>& assets)
{
    using namespace velk::model::details;
    ProductAssets contents;
    auto& package = contents.packages.emplace_back();
    package.id = velk::model::details::AssetPackageId{1};
    for (const auto& asset : assets) {
        package.assetIndexes.push_back(static_cast<std::int64_t>(contents.allAssets.size()));
        contents.allAssets.push_back({package.id, asset.path, asset.size, asset.scannable});
    }
    return contents;
}

/** Writes each asset below the folder of the directory as a file of its size. */
inline void writeAssets(const TemporaryDirectory& directory, const std::filesystem::path& folder,
                        const std::vector<TestAsset>& assets)
{
    for (const auto& asset : assets)
        directory.write((folder / asset.path).string(), std::string(static_cast<std::size_t>(asset.size), 'x'));
}

} // namespace tovlin::test

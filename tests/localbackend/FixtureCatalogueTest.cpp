/*
 * Builds small generated catalogues in memory and holds their parts against each other: products
 * lead to version summaries, versions to packages and assets, and packages to ZIP archives.
 * Expected values mostly come from the catalogue's own records, so a test fails when two views of
 * the same data disagree. The tests cover the archives' content, the way from ids back to records,
 * repeatability from a seed, and the filters and orders of queries. Each test makes its own
 * catalogues, so they share no state and can run in any order.
 */
#include "localbackend/FixtureCatalogue.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>

using namespace velk::localbackend;

namespace {

// The fixed default seed makes a failure repeat on the next run. The count of 30 is part of what
// the tests expect: the query test counts on 10 products for one of three partners.
CatalogueOptions smallCatalogue(std::uint64_t seed = 7)
{
    CatalogueOptions options;
    options.seed = seed;
    options.productCount = 30;
    return options;
}

// Works on its own copy, so the caller's text stays as it was. The lambda takes unsigned char
// because std::toupper is undefined for negative values, which a plain char above 127 can have.
std::string upper(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

TEST(FixtureCatalogue, ArchivesHoldExactlyTheListedAssets)
{
    const FixtureCatalogue catalogue(smallCatalogue());
    int checkedPackages = 0;
    // With 30 products the step visits 0, 3, 6 and so on up to 27, which makes ten products, each
    // with all of its versions.
    for (std::uint32_t index = 0; index < catalogue.productCount(); index += 3) {
        for (const auto& summary : catalogue.product(index).versions) {
            SCOPED_TRACE("version " + std::to_string(summary.id));
            const auto version = catalogue.findVersion(summary.id);
            ASSERT_TRUE(version.has_value());
            EXPECT_EQ(version->version, summary.version);
            ASSERT_FALSE(version->packages.empty());

            // Paths are compared in upper case, so two that differ in case alone count as a
            // repeat; on a file system that ignores case one would overwrite the other.
            std::set<std::string> paths;
            for (const auto& asset : version->assets)
                EXPECT_TRUE(paths.insert(upper(asset.path)).second) << "path repeats: " << asset.path;

            std::uint64_t totalSize = 0;
            for (const auto& package : version->packages) {
                const auto archive = catalogue.archive(package.id);
                ASSERT_NE(archive, nullptr);
                // The package's size is that of the ZIP file itself; extractedSize below is the
                // sum of its assets' unpacked sizes.
                ASSERT_EQ(archive->bytes.size(), package.size);
                totalSize += package.size;

                std::vector<FixtureAsset> expected;
                // The copy keeps the order of the version's asset list, and the comparison by
                // index below relies on it: entry i of the archive must be the i-th asset of this
                // package.
                std::ranges::copy_if(version->assets, std::back_inserter(expected),
                    [&](const auto& asset) { return asset.packageId == package.id; });
                // The start value has 64 bits because std::accumulate sums in its type; a plain 0
                // would cut the sum down to int.
                EXPECT_EQ(package.extractedSize,
                    std::accumulate(expected.begin(), expected.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const auto& asset) { return sum + asset.size; }));

                // The stream reads the archive's bytes in place (false: no copy), so the archive
                // must outlive the ZipFile, which takes ownership of the stream (true) and deletes
                // it.
                juce::ZipFile zip(
                    new juce::MemoryInputStream(archive->bytes.data(), archive->bytes.size(), false), true);
                // Must stop the test on a mismatch, since a surplus entry would index past the end
                // of the expected assets.
                ASSERT_EQ(zip.getNumEntries(), static_cast<int>(expected.size()));
                for (int i = 0; i < zip.getNumEntries(); ++i) {
                    const auto* entry = zip.getEntry(i);
                    const auto& asset = expected[static_cast<std::size_t>(i)];
                    EXPECT_EQ(entry->filename.toStdString(), asset.path);
                    EXPECT_EQ(static_cast<std::uint64_t>(entry->uncompressedSize), asset.size);
                    juce::MemoryBlock content;
                    // The caller owns the stream of an entry. Reading it to the end unpacks the
                    // data, so the real length is checked and not just the size the ZIP directory
                    // states.
                    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
                    ASSERT_NE(stream, nullptr);
                    EXPECT_EQ(static_cast<std::uint64_t>(stream->readIntoMemoryBlock(content)), asset.size);
                }
                ++checkedPackages;
            }
            EXPECT_EQ(version->totalSize, totalSize);
        }
    }
    // Ten products were visited, so more than ten packages also shows that at least one product
    // has several packages or versions.
    EXPECT_GT(checkedPackages, 10);
}

TEST(FixtureCatalogue, IdsLeadBackToTheirRecords)
{
    const FixtureCatalogue catalogue(smallCatalogue());
    const auto product = catalogue.product(4);
    EXPECT_EQ(catalogue.findProduct(product.variantId)->name, product.name);
    const auto& newest = product.versions.back();
    const auto version = catalogue.findVersion(newest.id);
    ASSERT_TRUE(version.has_value());
    for (const auto& package : version->packages)
        EXPECT_EQ(catalogue.findVersionOfPackage(package.id)->id, newest.id);

    // Besides zero, a negative id and one far beyond the newest version, the list has two numbers
    // built on multiples of 16: 16 itself and 15 past the product's variantId times 16.
    for (const std::int64_t unknown :
        {std::int64_t{0}, std::int64_t{-5}, std::int64_t{16}, newest.id + 1000000, product.variantId * 16 + 15})
        EXPECT_FALSE(catalogue.findVersion(unknown).has_value()) << unknown;
    // The number right after the newest version's last package must not run on into another
    // version's packages.
    EXPECT_FALSE(catalogue.findVersionOfPackage(version->packages.back().id + 1).has_value());
    EXPECT_FALSE(catalogue.findProduct(catalogue.productCount() + 1).has_value());
    // An unknown archive is a null pointer, where the find methods answer with an empty optional.
    EXPECT_EQ(catalogue.archive(12345678), nullptr);
}

TEST(FixtureCatalogue, SameSeedGivesSameCatalogue)
{
    const FixtureCatalogue first(smallCatalogue(3));
    const FixtureCatalogue second(smallCatalogue(3));
    const FixtureCatalogue other(smallCatalogue(4));
    // Gathered over all products, because two seeds may by chance give the same name at one index;
    // a single different name is enough.
    bool anyDifference = false;
    for (std::uint32_t index = 0; index < first.productCount(); ++index) {
        const auto a = first.product(index);
        const auto b = second.product(index);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.isOwned, b.isOwned);
        ASSERT_EQ(a.versions.size(), b.versions.size());
        anyDifference |= a.name != other.product(index).name;
    }
    EXPECT_TRUE(anyDifference);
    const auto package = first.findVersion(first.product(0).versions[0].id)->packages[0].id;
    // Equal hashes show that the archive's bytes repeat too, not just the records that describe
    // it.
    EXPECT_EQ(first.archive(package)->sha256, second.archive(package)->sha256);
}

TEST(FixtureCatalogue, QueriesFilterAndOrder)
{
    const FixtureCatalogue catalogue(smallCatalogue());
    ProductQuery everything{1, 4, false, false, std::nullopt, {}};
    const auto all = catalogue.query(everything);
    ASSERT_EQ(all->size(), 10u); // 30 products over 3 partners
    for (std::size_t i = 1; i < all->size(); ++i)
        EXPECT_LE(catalogue.product((*all)[i - 1]).name, catalogue.product((*all)[i]).name);

    ProductQuery owned = everything;
    owned.purchased = true;
    ProductQuery notOwned = everything;
    notOwned.notPurchased = true;
    // The two filters must split the unfiltered list: the sizes add up to the whole, and the loops
    // below check that each product is on the right side.
    const auto ownedList = catalogue.query(owned);
    const auto notOwnedList = catalogue.query(notOwned);
    EXPECT_EQ(ownedList->size() + notOwnedList->size(), all->size());
    EXPECT_FALSE(ownedList->empty());
    for (const auto index : *ownedList)
        EXPECT_TRUE(catalogue.product(index).isOwned);
    for (const auto index : *notOwnedList)
        EXPECT_FALSE(catalogue.product(index).isOwned);

    // A top group lists the products of its two child groups.
    ProductQuery top = everything;
    top.productGroupId = 101;
    // Comparing with the sum also means that groups 104 and 105 share no product, since one in
    // both would be counted twice here and once in the top group.
    std::size_t inChildren = 0;
    for (const std::int64_t child : {104, 105}) {
        ProductQuery leaf = everything;
        leaf.productGroupId = child;
        inChildren += catalogue.query(leaf)->size();
    }
    EXPECT_EQ(catalogue.query(top)->size(), inChildren);

    ProductQuery text = everything;
    // The filter is a brand name in upper case, so finding products spelt otherwise needs a search
    // that ignores case. A hit may come from the brand, the product or the variant name, and a
    // missing variant name counts as empty.
    text.textFilter = upper(catalogue.product((*all)[0]).brandName);
    EXPECT_FALSE(catalogue.query(text)->empty());
    for (const auto index : *catalogue.query(text))
        EXPECT_EQ(upper(catalogue.product(index).brandName).find(text.textFilter) != std::string::npos
                || upper(catalogue.product(index).name).find(text.textFilter) != std::string::npos
                || upper(catalogue.product(index).variantName.value_or("")).find(text.textFilter) != std::string::npos,
            true);

    ProductQuery bySize = everything;
    bySize.sort = 3;
    const auto sizes = catalogue.query(bySize);
    // Size here means the total of the newest version's packages, the newest being last in the
    // product's list. Sort 3 puts the largest first, and equal sizes may follow each other.
    const auto newestSize = [&](std::uint32_t index) {
        return catalogue.findVersion(catalogue.product(index).versions.back().id)->totalSize;
    };
    for (std::size_t i = 1; i < sizes->size(); ++i)
        EXPECT_GE(newestSize((*sizes)[i - 1]), newestSize((*sizes)[i]));
}

/*
 * Checks how the install state of products gets into a saved tree and back. Product::toValueTree
 * makes one record per product, the records are appended to the tree from makeSavedInfoRoot,
 * readSavedInfos turns such a root into a map by product id, and restoreSavedInfo applies one
 * record to a product with the same id. That last call has three results: true when the product
 * took the record, false when the record was in order but changed nothing, and an error when it
 * was refused. The final test covers keepRecordsMissingFrom, which carries records over from an
 * earlier root into a new one.
 */
#include "model/details/ProductsCacheTree.h"

#include "ProductTestSupport.h"
#include "debug/Log.h"
#include "model/details/ProductsCacheStream.h"
#include "support/TestLogger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tovlin::test::product;
using tovlin::test::TestLogger;
namespace key = velk::model::details::savedinfo;

namespace {

ProductManager::Init recordFor(std::uint32_t variant)
{
    auto init = record();
    init.id = ProductId::make(PartnerId{3}, variant);
    return init;
}

/** The install state a product's saved record carries: no version record, mismatch counts only. */
Product::InstallState savedView(const Product& product)
{
    // The state to compare comes from the located state itself or from the one a missing product
    // remembers; a missing product that remembers nothing is returned as it is.
    std::optional<Product::LocatedState> located;
    if (const auto* missing = std::get_if<Product::MissingState>(&product.installState()))
        located = missing->remembered;
    else
        located = std::get<Product::LocatedState>(product.installState());
    if (!located)
        return product.installState();
    auto saved = *located;
    saved.versionRecord.reset();
    // The two counts are kept and the three members before them are left empty. The new value is
    // built in full before it is assigned, so reading the old counts in the same statement works.
    if (saved.assetMismatches)
        saved.assetMismatches = Product::AssetMismatches{{}, {}, {}, saved.assetMismatches->numMissing,
                                                         saved.assetMismatches->numFileSizeMismatch};
    return saved;
}

/** The saved record of product variant `variant` of partner 3, its name set to `name`. */
juce::ValueTree namedRecord(std::uint32_t variant, const char* name)
{
    auto tree = makeProduct(recordFor(variant))->toValueTree();
    tree.setProperty(key::kName, name, nullptr);
    return tree;
}

// The valid record that other tests start from and then change: a complete product, "Exists" 2,
// with a location and no version record.
juce::ValueTree completeRecord()
{
    auto product = makeProduct();
    EXPECT_TRUE(product->setAsComplete("C:\\Content\\Forest", kTarget, std::nullopt));
    return product->toValueTree();
}

} // namespace

TEST(ProductsCacheTreeTest, SaveLoadAndRestoreReproduceTheInstallState)
{
    // One product per install state: variant 1 complete with a version record, 2 incomplete, 3
    // missing with its located state remembered, 4 missing with nothing remembered, 5 left as
    // made.
    std::vector<std::unique_ptr<Product>> products;
    for (std::uint32_t variant = 1; variant <= 5; ++variant)
        products.push_back(makeProduct(recordFor(variant)));
    ASSERT_TRUE(products[0]->setAsComplete("\\\\?\\C:\\A", kTarget, versionRecord(kTarget, 5)));
    ASSERT_TRUE(setIncomplete(*products[1], "C:\\B"));
    ASSERT_TRUE(products[2]->setAsComplete("C:\\C", kOldest, std::nullopt));
    ASSERT_TRUE(products[2]->setAsMissing(Product::MissingMode::kRememberLocated, "C:\\Moved"));
    ASSERT_TRUE(products[3]->setAsMissing(Product::MissingMode::kClearRemembered, "C:\\D"));

    auto root = makeSavedInfoRoot();
    for (const auto& product : products)
        root.appendChild(product->toValueTree(), nullptr);
    juce::MemoryOutputStream stream;
    root.writeToStream(stream);
    const auto loaded = readProductsCacheTree(
        std::span(static_cast<const std::uint8_t*>(stream.getData()), stream.getDataSize()));
    // Checked before the records are read, so a failure further down lies in reading or restoring
    // the records and not in the stream.
    ASSERT_TRUE(loaded.isEquivalentTo(root));

    const auto records = readSavedInfos(loaded);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), products.size());
    for (std::uint32_t variant = 1; variant <= 5; ++variant) {
        SCOPED_TRACE(variant);
        const auto& original = *products[variant - 1];
        // The fresh product needs the id of the original, because restoreSavedInfo refuses the
        // record of another product as malformed.
        auto restored = makeProduct(recordFor(variant));
        const auto applied = restored->restoreSavedInfo(records->at(original.id()));
        ASSERT_TRUE(applied.has_value());
        EXPECT_EQ(*applied, variant != 5); // the fresh product's record changes nothing
        EXPECT_EQ(restored->installState(), savedView(original));
        EXPECT_EQ(restored->location(), original.location());
        EXPECT_EQ(restored->existsToSave(), original.existsToSave());
        // Saving the restored product must give the same record again, so repeated loading and
        // saving does not wear the data away.
        EXPECT_TRUE(restored->toValueTree().isEquivalentTo(original.toValueTree()));
    }
    // The remembered state of a product that went missing comes back as located.
    EXPECT_EQ(std::get<Product::LocatedState>(savedView(*products[2])).versionId, kOldest);
    // This line and the one before it look at what savedView itself returns, so the comparisons in
    // the loop cannot pass merely because it lost the state on both sides.
    EXPECT_EQ(std::get<Product::LocatedState>(savedView(*products[1])).assetMismatches->numFileSizeMismatch, 2);
}

TEST(ProductsCacheTreeTest, RejectsMalformedRecordsWithoutTouchingTheProduct)
{
    using Edit = std::function<void(juce::ValueTree&)>;
    struct Case {
        const char* name;
        Edit edit;
        // Only a version of the right kind with a number not supported, 3, gives
        // kUnsupportedVersion. Version 2 stored as a 32-bit integer is kMalformed, like the other
        // cases.
        SavedInfoError error;
    };
    // The edit captures name and value by copy, since it runs later in the loop, when these
    // parameters are gone.
    const auto set = [](const juce::Identifier& name, juce::var value) {
        return Edit([=](juce::ValueTree& tree) { tree.setProperty(name, value, nullptr); });
    };
    const auto remove = [](const juce::Identifier& name) {
        return Edit([=](juce::ValueTree& tree) { tree.removeProperty(name, nullptr); });
    };
    // The kind of a value counts as much as its number: "Exists" 2 is right as a 64-bit integer
    // and refused as a 32-bit one. The variant 17 + 2^32 has 17 in its low 32 bits, so narrowing
    // it before the range check would make it pass for variant 17.
    const Case cases[] = {
        {"exists 2 without location", remove(key::kLocation), SavedInfoError::kMalformed},
        {"exists 3", set(key::kExists, juce::int64{3}), SavedInfoError::kMalformed},
        {"exists -1", set(key::kExists, juce::int64{-1}), SavedInfoError::kMalformed},
        {"exists as a 32-bit integer", set(key::kExists, 2), SavedInfoError::kMalformed},
        {"empty name", set(key::kName, ""), SavedInfoError::kMalformed},
        {"name as a number", set(key::kName, juce::int64{1}), SavedInfoError::kMalformed},
        {"no owned flag", remove(key::kIsOwned), SavedInfoError::kMalformed},
        {"location as a number", set(key::kLocation, juce::int64{1}), SavedInfoError::kMalformed},
        {"install root as a number", set(key::kInstallRoot, juce::int64{1}), SavedInfoError::kMalformed},
        {"users folder flag as a number", set(key::kUsersFolder, juce::int64{1}), SavedInfoError::kMalformed},
        {"location only a prefix", set(key::kLocation, "\\\\?\\"), SavedInfoError::kMalformed},
        {"version number as text", set(key::kProductVersion, "2.0.0"), SavedInfoError::kMalformed},
        {"negative missing count", set(key::kNumMissingAssets, juce::int64{-1}), SavedInfoError::kMalformed},
        {"another product", set(key::kProductVariantId, juce::int64{18}), SavedInfoError::kMalformed},
        {"variant beyond 32 bits", set(key::kProductVariantId, juce::int64{17} + (juce::int64{1} << 32)), SavedInfoError::kMalformed},
        {"record version 3", set(key::kVersion, juce::int64{3}), SavedInfoError::kUnsupportedVersion},
        {"record version as a 32-bit integer", set(key::kVersion, 2), SavedInfoError::kMalformed},
        {"other type",
         [](juce::ValueTree& tree) {
             // The type of a value tree is fixed when it is made, so the properties are copied to
             // a tree of another type, which then takes the place of the record.
             juce::ValueTree other("Other");
             other.copyPropertiesFrom(tree, nullptr);
             tree = other;
         },
         SavedInfoError::kMalformed},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs a record of its own; value trees share their data when copied, so edits
        // to a common one would pile up.
        auto saved = completeRecord();
        testCase.edit(saved);
        auto product = makeProduct();
        EXPECT_EQ(product->restoreSavedInfo(saved), std::unexpected(testCase.error));
        // A refused record must leave the product in the state of a fresh one, with no part of the
        // record applied.
        EXPECT_EQ(product->installState(), Product::InstallState{});
    }
}

TEST(ProductsCacheTreeTest, RestoresWhatARecordCarries)
{
    // Restores into a new product on each call, because a product that is already located would
    // not take the record. std::get throws if the product did not become located.
    const auto located = [](const juce::ValueTree& saved) {
        auto product = makeProduct();
        EXPECT_EQ(product->restoreSavedInfo(saved), true);
        return std::get<Product::LocatedState>(product->installState());
    };

    auto saved = completeRecord();
    // The long-path form of a network path loses its prefix and gets the two leading backslashes
    // back. The steps below go on editing this same tree, so their order matters.
    saved.setProperty(key::kLocation, "\\\\?\\UNC\\server\\share\\Forest", nullptr);
    EXPECT_EQ(located(saved).location, "\\\\server\\share\\Forest");

    // Without "ProductVersionId" the id comes from the listed version of that number, else the
    // target; a lone "ProductVersionId" is not used.
    saved.removeProperty(key::kProductVersionId, nullptr);
    saved.setProperty(key::kProductVersion, static_cast<juce::int64>(SemanticVersion::make(1, 0, 0).value), nullptr);
    EXPECT_EQ(located(saved).versionId, kOldest);
    saved.setProperty(key::kProductVersion, static_cast<juce::int64>(SemanticVersion::make(9, 0, 0).value), nullptr);
    EXPECT_EQ(located(saved).versionId, kTarget);
    // Version 9.0.0 is not listed, so only the id falls back to the target; the number in the
    // record is kept.
    EXPECT_EQ(located(saved).version, SemanticVersion::make(9, 0, 0));
    saved.removeProperty(key::kProductVersion, nullptr);
    saved.setProperty(key::kProductVersionId, juce::int64{10}, nullptr);
    EXPECT_EQ(located(saved).versionId, kTarget);
    // With no version number in the record, the number comes from the target as well, 2.0.0.
    EXPECT_EQ(located(saved).version, SemanticVersion::make(2, 0, 0));

    TestLogger logger;
    saved.setProperty(key::kExists, juce::int64{1}, nullptr);
    saved.setProperty(key::kNumMissingAssets, juce::int64{4}, nullptr);
    // Called once only while the logger is in place, as the check below expects exactly one
    // message. "Exists" 1 with a missing count but no size count is still accepted: the absent
    // count becomes 0 and is logged as critical.
    const auto incomplete = located(saved);
    EXPECT_EQ(incomplete.assetMismatches, (Product::AssetMismatches{{}, {}, {}, 4, 0}));
    EXPECT_EQ(logger.count(quarn::debug::kCritical, "\"numFileSizeMismatchAssetsVar != nullptr\""), 1u);

    // "Exists" 0 without a location: a missing product without location.
    auto missing = completeRecord();
    missing.setProperty(key::kExists, juce::int64{0}, nullptr);
    missing.removeProperty(key::kLocation, nullptr);
    auto product = makeProduct();
    // The false is a value and not an error: the record was accepted but describes the state a
    // fresh product already has.
    EXPECT_EQ(product->restoreSavedInfo(missing), false);
    EXPECT_EQ(product->installState(), Product::InstallState{});
}

// The folder an install folder was made in is kept with the install record and its saved record,
// only when it is the install folder or above it; a record of an older cache, without it, still
// restores (the product service derives it then).
TEST(ProductsCacheTreeTest, KeepsTheInstallRootWithTheRecord)
{
    auto product = makeProduct();
    ASSERT_TRUE(product->setAsComplete("/c/Parent/Brand/Forest", kTarget, std::nullopt, "/c/Parent/"));
    // The root is kept as it was given, with its trailing slash; the form without one is accepted
    // further down.
    EXPECT_EQ(product->installRoot(), "/c/Parent/");
    auto saved = product->toValueTree();
    EXPECT_EQ(saved.getProperty(key::kInstallRoot).toString(), "/c/Parent/");
    auto restored = makeProduct();
    ASSERT_EQ(restored->restoreSavedInfo(saved), true);
    EXPECT_EQ(restored->installRoot(), "/c/Parent/");
    EXPECT_TRUE(restored->toValueTree().isEquivalentTo(saved));

    // A missing product remembers it with its located state.
    ASSERT_TRUE(product->setAsMissing(Product::MissingMode::kRememberLocated, "/c/Elsewhere"));
    EXPECT_EQ(product->installRoot(), "/c/Parent/");
    EXPECT_EQ(product->toValueTree().getProperty(key::kInstallRoot).toString(), "/c/Parent/");

    // The same root for another install: a new location without a root forgets it.
    ASSERT_TRUE(product->setAsComplete("/c/Parent/Brand/Forest", kTarget, std::nullopt, "/c/Parent"));
    ASSERT_TRUE(product->setAsComplete("/d/Forest", kTarget, std::nullopt));
    EXPECT_EQ(product->installRoot(), std::nullopt);
    EXPECT_FALSE(product->toValueTree().hasProperty(key::kInstallRoot));

    // A root that is not above the install folder is not kept.
    for (const auto* notAbove : {"/c/Parent/Brand/Forest/Deeper", "/c/Other", "/c/Paren", ""}) {
        // "/c/Paren" is a prefix of the install folder as text but not a folder above it, so the
        // comparison has to respect folder boundaries.
        SCOPED_TRACE(notAbove);
        auto other = makeProduct();
        ASSERT_TRUE(other->setAsComplete("/c/Parent/Brand/Forest", kTarget, std::nullopt, notAbove));
        EXPECT_EQ(other->installRoot(), std::nullopt);
        // Copies of a value tree share their properties, so this edit shows in saved too. Each
        // round sets the root anew, and the step after the loop removes it.
        auto record = saved;
        record.setProperty(key::kInstallRoot, notAbove, nullptr);
        auto fromRecord = makeProduct();
        // An unsuitable root is dropped and the rest of the record restored, whereas a root that
        // is not text makes the whole record malformed.
        ASSERT_EQ(fromRecord->restoreSavedInfo(record), true);
        EXPECT_EQ(fromRecord->installRoot(), std::nullopt);
    }

    // An older record without a root.
    saved.removeProperty(key::kInstallRoot, nullptr);
    auto older = makeProduct();
    ASSERT_EQ(older->restoreSavedInfo(saved), true);
    EXPECT_EQ(older->location(), "/c/Parent/Brand/Forest");
    EXPECT_EQ(older->installRoot(), std::nullopt);
}

// Whether the root is the parent of a folder of the user's own goes with the root, in the install
// record and its saved record; without the root it is not kept, and an older record has none.
TEST(ProductsCacheTreeTest, KeepsWhetherTheRootIsAboveAUsersOwnFolder)
{
    auto product = makeProduct();
    ASSERT_TRUE(product->setAsComplete("/lib/Brand/Forest", kTarget, std::nullopt, "/lib/Brand", true));
    EXPECT_TRUE(product->isUsersFolder());
    const auto saved = product->toValueTree();
    EXPECT_TRUE(static_cast<bool>(saved.getProperty(key::kUsersFolder)));
    auto restored = makeProduct();
    ASSERT_EQ(restored->restoreSavedInfo(saved), true);
    EXPECT_TRUE(restored->isUsersFolder());
    EXPECT_EQ(restored->installRoot(), "/lib/Brand");
    EXPECT_TRUE(restored->toValueTree().isEquivalentTo(saved));

    // A missing product remembers it; a root of the program's replaces it.
    ASSERT_TRUE(product->setAsMissing(Product::MissingMode::kRememberLocated, "/c/Elsewhere"));
    EXPECT_TRUE(product->isUsersFolder());
    // The same location is set again with another root and without the flag, which shows that the
    // flag is replaced along with the root. The property is then absent from the record, not
    // written as false.
    ASSERT_TRUE(product->setAsComplete("/lib/Brand/Forest", kTarget, std::nullopt, "/lib"));
    EXPECT_FALSE(product->isUsersFolder());
    EXPECT_FALSE(product->toValueTree().hasProperty(key::kUsersFolder));

    // Without a root that is kept, nothing.
    auto rootless = makeProduct();
    // The flag is passed as true, but "/other" is not above the install folder, so root and flag
    // are dropped together.
    ASSERT_TRUE(rootless->setAsComplete("/lib/Brand/Forest", kTarget, std::nullopt, "/other", true));
    EXPECT_FALSE(rootless->isUsersFolder());
    auto record = saved;
    // The flag stays in the record while the root is gone, so the product must ignore a flag that
    // stands alone. The edit reaches saved as well, which is not read after this.
    record.removeProperty(key::kInstallRoot, nullptr);
    auto older = makeProduct();
    ASSERT_EQ(older->restoreSavedInfo(record), true);
    EXPECT_FALSE(older->isUsersFolder());
}

TEST(ProductsCacheTreeTest, OnlyOwnedProductsThatAreStillMissingTakeARecord)
{
    const auto saved = completeRecord();
    auto located = makeProduct();
    // What was found on disk wins over the cache: a located product keeps its own folder, and the
    // valid record gives false instead of an error.
    ASSERT_TRUE(located->setAsComplete("D:\\Scanned", kOldest, std::nullopt));
    EXPECT_EQ(located->restoreSavedInfo(saved), false);
    EXPECT_EQ(located->location(), "D:\\Scanned");

    auto notOwnedRecord = record();
    // Without access to this version the product no longer counts as owned, and the record that
    // other products take leaves it unlocated.
    notOwnedRecord.versions[1].hasAccess = false;
    auto notOwned = makeProduct(notOwnedRecord);
    EXPECT_EQ(notOwned->restoreSavedInfo(saved), false);
    EXPECT_FALSE(notOwned->isLocated());
}

TEST(ProductsCacheTreeTest, ReadsProductIdsOfBothRecordVersions)
{
    // A version 1 record holds a single number, read as a variant of partner 1; version 2 holds
    // partner and variant separately.
    const auto legacy = [](juce::var guid) {
        juce::ValueTree tree(key::kRecordType);
        tree.setProperty(key::kVersion, juce::int64{1}, nullptr);
        tree.setProperty(key::kGuid, guid, nullptr);
        return tree;
    };
    // The version is a parameter so that two cases below can pass an unsupported number and an
    // empty value.
    const auto current = [](juce::var partner, juce::var variant, juce::var version = juce::int64{2}) {
        juce::ValueTree tree(key::kRecordType);
        tree.setProperty(key::kVersion, version, nullptr);
        tree.setProperty(key::kPartnerId, partner, nullptr);
        tree.setProperty(key::kProductVariantId, variant, nullptr);
        return tree;
    };
    EXPECT_EQ(readSavedProductId(legacy(juce::int64{7})), ProductId::make(PartnerId{1}, 7));
    EXPECT_EQ(readSavedProductId(current(juce::int64{3}, juce::int64{17})), kId);
    // The largest variant that fits in 32 bits is accepted; 2^32, the next number, is among the
    // refused ones below.
    EXPECT_EQ(readSavedProductId(current(juce::int64{3}, juce::int64{0xffffffff})), ProductId::make(PartnerId{3}, 0xffffffff));

    // Each tree gives no id for a reason of its own: a 32-bit number, a negative one, one too
    // large, text in place of a number, a version that is unknown or empty, another type, or no
    // tree at all.
    const juce::ValueTree noId[] = {
        legacy(7),
        legacy(juce::int64{-1}),
        current(juce::int64{3}, juce::int64{1} << 32),
        current(juce::int64{-3}, juce::int64{17}),
        current(juce::int64{3}, "17"),
        current(juce::int64{3}, juce::int64{17}, juce::int64{3}),
        current(juce::int64{3}, juce::int64{17}, juce::var()),
        juce::ValueTree("Other"),
        juce::ValueTree(),
    };
    for (const auto& tree : noId)
        EXPECT_EQ(readSavedProductId(tree), std::nullopt) << tree.toXmlString();

    // A version-1 record restores the product of partner 1.
    auto init = record();
    init.id = ProductId::make(PartnerId{1}, 7);
    auto product = makeProduct(init);
    // Written by hand with little more than the properties a record needs. It has no version
    // number or id, and "Exists" 2 comes back as kComplete.
    auto saved = legacy(juce::int64{7});
    saved.setProperty(key::kName, "Forest Pack", nullptr);
    saved.setProperty(key::kIsOwned, true, nullptr);
    saved.setProperty(key::kExists, juce::int64{2}, nullptr);
    saved.setProperty(key::kLocation, "C:\\Legacy", nullptr);
    EXPECT_EQ(product->restoreSavedInfo(saved), true);
    EXPECT_EQ(product->data().install.exists, ProductExists::kComplete);
}

TEST(ProductsCacheTreeTest, TakesARootWholeOrNotAtAll)
{
    auto root = makeSavedInfoRoot();
    root.appendChild(namedRecord(1, "first"), nullptr);
    root.appendChild(namedRecord(2, "other"), nullptr);
    root.appendChild(namedRecord(1, "second"), nullptr);
    const auto records = readSavedInfos(root);
    ASSERT_TRUE(records.has_value());
    // Three children give two records: variant 1 appears twice, and the first one is kept.
    EXPECT_EQ(records->size(), 2u);
    EXPECT_EQ(records->at(ProductId::make(PartnerId{3}, 1))[key::kName].toString(), "first");

    // createCopy makes a tree with data of its own, unlike plain assignment, so each rejected root
    // has just one thing wrong with it.
    auto wrongVersion = root.createCopy();
    wrongVersion.setProperty(key::kVersion, juce::int64{2}, nullptr);
    auto narrowVersion = root.createCopy();
    narrowVersion.setProperty(key::kVersion, 1, nullptr);
    auto badChild = root.createCopy();
    // A record without a product id is enough to refuse the root, even though the three records
    // before it can be read.
    badChild.appendChild(juce::ValueTree(key::kRecordType), nullptr);
    auto wrongType = juce::ValueTree("Other");
    wrongType.setProperty(key::kVersion, juce::int64{1}, nullptr);
    for (const auto& rejected : {wrongVersion, narrowVersion, badChild, wrongType, juce::ValueTree()})
        EXPECT_EQ(readSavedInfos(rejected), std::nullopt) << rejected.toXmlString();

    // A root without records is valid and gives an empty map, which callers can tell from the
    // nullopt of a refused root.
    EXPECT_TRUE(readSavedInfos(makeSavedInfoRoot()).value().empty());
}

// A tree of the products in memory takes from the file it replaces the records of the products
// not in memory: those of its own products stay as they are, a refused file gives nothing.
TEST(ProductsCacheTreeTest, KeepsTheRecordsOfProductsTheNewTreeLacks)
{
    const auto names = [](const juce::ValueTree& root) {
        std::vector<std::string> result;
        for (const auto& record : root)
            result.push_back(record[key::kName].toString().toStdString());
        return result;
    };
    // Builds the earlier root anew on each call, as the steps below append to it or change it.
    // Variant 2 is in it twice.
    const auto previous = [&] {
        auto root = makeSavedInfoRoot();
        for (const auto& [variant, name] : {std::pair{1u, "old 1"}, {2u, "old 2"}, {3u, "old 3"}, {2u, "old 2 again"}})
            root.appendChild(namedRecord(variant, name), nullptr);
        return root;
    };

    auto root = makeSavedInfoRoot();
    root.appendChild(namedRecord(2, "new 2"), nullptr);
    // The result is the number of records added. Variants 1 and 3 are taken over; both old records
    // of variant 2 are passed over, because the new tree has that product.
    EXPECT_EQ(keepRecordsMissingFrom(root, previous(), {}), 2u);
    EXPECT_EQ(names(root), (std::vector<std::string>{"new 2", "old 1", "old 3"}));
    ASSERT_TRUE(readSavedInfos(root).has_value());

    // Of a partner whose every record the tree holds, a record it lacks names a product the
    // account no longer has; another partner's stays.
    auto ofOther = namedRecord(5, "other partner's");
    // namedRecord makes records of partner 3 only, so the partner is changed afterwards.
    ofOther.setProperty(key::kPartnerId, juce::int64{4}, nullptr);
    auto withOther = previous();
    withOther.appendChild(ofOther, nullptr);
    auto whole = makeSavedInfoRoot();
    whole.appendChild(namedRecord(2, "new 2"), nullptr);
    // Partner 3 is named as complete, so "old 1" and "old 3" are left out this time, and only the
    // record of partner 4 is added.
    EXPECT_EQ(keepRecordsMissingFrom(whole, withOther, {PartnerId{3}}), 1u);
    EXPECT_EQ(names(whole), (std::vector<std::string>{"new 2", "other partner's"}));

    auto badChild = previous();
    badChild.appendChild(juce::ValueTree(key::kRecordType), nullptr);
    auto wrongVersion = previous();
    wrongVersion.setProperty(key::kVersion, juce::int64{2}, nullptr);
    for (const auto& refused : {badChild, wrongVersion, juce::ValueTree()}) {
        auto alone = makeSavedInfoRoot();
        alone.appendChild(namedRecord(2, "new 2"), nullptr);
        // Nothing is taken from a refused root, not even its readable records, and the new tree
        // stays as it was.
        EXPECT_EQ(keepRecordsMissingFrom(alone, refused, {}), 0u);
        EXPECT_EQ(names(alone), (std::vector<std::string>{"new 2"}));
    }
}

/*
 * Drives a Product through its life: creation from a catalogue record, changes of its install
 * state, and updates of its catalogue entry and version figures. The tests start from the shared
 * record of three versions (ids 30, 20 and 10, with 20 as the target), call a setter, and check
 * its result, which is true when something changed, together with the data it leaves. Where a call
 * is refused, the failed check is also counted in the log. Later steps in a test build on the
 * state that earlier ones left, so their order matters.
 */
#include "model/details/Product.h"

#include "ProductTestSupport.h"
#include "debug/Log.h"
#include "support/TestLogger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tovlin::test::product;
using tovlin::test::TestLogger;

namespace {

// The expression has to match the text of the failed condition in the product, so rewording a
// condition there breaks the count here.
std::size_t failedChecks(const TestLogger& logger, const std::string& expression)
{
    return logger.count(quarn::debug::kCritical, fmt::format("Assertion \"{}\" failed", expression));
}

/** Counts the state-changed callbacks of a product and keeps the flags of the last one. */
struct CallbackRecorder {
    // The product gets the address of the member and the lambda captures this, so a recorder has
    // to stay where it was built. A copy's lambda would still count into the original.
    explicit CallbackRecorder(Product& product)
    {
        product.setOnStateChanged(&callback);
    }
    Product::StateChangedCallback callback = [this](Product&, bool savedRecordChanged, bool installDataChanged) {
        ++calls;
        lastSavedRecordChanged = savedRecordChanged;
        lastInstallDataChanged = installDataChanged;
    };
    int calls = 0;
    bool lastSavedRecordChanged = false;
    bool lastInstallDataChanged = false;
};

const std::string kLocation = "C:\\Content\\Forest";

} // namespace

TEST(ProductTest, CreationRejectsUnusableRecords)
{
    auto noName = record();
    noName.name.clear();
    auto emptyPurchase = record();
    // A missing purchase link and an empty one are different cases: the record is refused with an
    // empty string but accepted with no value at all.
    emptyPurchase.purchaseUrl = "";
    auto unlistedTarget = record();
    unlistedTarget.targetVersionId = ProductVersionId{99};
    for (const auto& rejected : {noName, emptyPurchase, unlistedTarget})
        EXPECT_EQ(Product::create(rejected, false), nullptr) << rejected.name;

    auto noPurchase = record();
    noPurchase.purchaseUrl.reset();
    EXPECT_NE(Product::create(noPurchase, false), nullptr);

    const auto product = makeProduct();
    const auto& data = product->data();
    EXPECT_EQ(data.id, kId);
    EXPECT_EQ(data.targetVersion, SemanticVersion::make(2, 0, 0));
    EXPECT_TRUE(data.isOwned);
    EXPECT_TRUE(data.separateProductsByBrand);
    EXPECT_EQ(data.thumbnailUrl, "https://img/forest.png");
    EXPECT_EQ(data.install, ProductInstallData{});
    EXPECT_FALSE(data.hasUpdate);
    EXPECT_EQ(data.totalSize, std::nullopt);
    EXPECT_EQ(product->oldestVersionId(), kOldest);
    // With nothing installed, the current version falls back to the target.
    EXPECT_EQ(product->currentVersionId(), kTarget);
    EXPECT_EQ(product->location(), std::nullopt);
}

TEST(ProductTest, SettingCompleteTwiceChangesOnceWithOneCallback)
{
    TestLogger logger;
    auto product = makeProduct();
    CallbackRecorder recorder(*product);

    EXPECT_FALSE(product->setAsComplete("", kTarget, std::nullopt));
    EXPECT_EQ(failedChecks(logger, "!location.empty()"), 1u);
    EXPECT_FALSE(product->setAsComplete(kLocation, ProductVersionId{99}, std::nullopt));
    EXPECT_EQ(failedChecks(logger, "versionDesc != m_versionDescriptions.end()"), 1u);
    EXPECT_FALSE(product->isLocated());
    EXPECT_EQ(recorder.calls, 0);

    // The long-path prefix is removed before the location is stored: \\?\C:\Content\Forest becomes
    // C:\Content\Forest, as the install data below shows.
    EXPECT_TRUE(product->setAsComplete("\\\\?\\" + kLocation, kTarget, versionRecord(kTarget, 500)));
    // Equal location, version and figures make no change, so the callback count stays at 1.
    EXPECT_FALSE(product->setAsComplete("\\\\?\\" + kLocation, kTarget, versionRecord(kTarget, 500)));
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_TRUE(recorder.lastSavedRecordChanged);
    EXPECT_TRUE(recorder.lastInstallDataChanged);
    EXPECT_EQ(product->data().install,
              (ProductInstallData{ProductExists::kComplete, kLocation, SemanticVersion::make(2, 0, 0), std::nullopt}));
    EXPECT_EQ(product->data().totalSize, 500); // figures of the installed version's record

    // Another folder alone: the saved record changes, the shown install state does not.
    EXPECT_TRUE(product->setAsComplete("D:\\Forest", kTarget, versionRecord(kTarget, 500)));
    EXPECT_EQ(recorder.calls, 2);
    EXPECT_TRUE(recorder.lastSavedRecordChanged);
    EXPECT_FALSE(recorder.lastInstallDataChanged);
}

TEST(ProductTest, IgnoringSizeDifferencesFlipsCompleteAndIncomplete)
{
    auto product = makeProduct();
    // Two files differ in size and none is missing. The first package list (missing files) is
    // empty and the second (wrong sizes) holds package 202.
    ASSERT_TRUE(product->setAsIncomplete(kLocation, kTarget, std::nullopt, {}, {kPackages[1]},
                                         {{3, FileMismatchKind::kFileSizeMismatch},
                                          {1, FileMismatchKind::kFileSizeMismatch}},
                                         kPackages));
    const ProductInstallData incomplete{ProductExists::kIncomplete, kLocation, SemanticVersion::make(2, 0, 0), 2};
    const ProductInstallData complete{ProductExists::kComplete, kLocation, SemanticVersion::make(2, 0, 0), std::nullopt};
    EXPECT_EQ(product->data().install, incomplete);

    // Setting the flag works the shown state out anew from the recorded findings: 2 problems less
    // 2 size differences leaves none, so the product shows as complete without a count.
    EXPECT_TRUE(product->setIgnoreFileSizeMismatch(true));
    EXPECT_FALSE(product->setIgnoreFileSizeMismatch(true));
    EXPECT_EQ(product->data().install, complete);
    EXPECT_EQ(product->getMissingAssetPackages(), std::unordered_set<AssetPackageId>{});

    // A scan that ignores size differences reports the product complete: they stay recorded, so
    // nothing changes.
    EXPECT_FALSE(product->setAsComplete(kLocation, kTarget, std::nullopt));
    EXPECT_EQ(product->data().install, complete);
    ASSERT_NE(product->mismatches(), nullptr);
    EXPECT_EQ(product->mismatches()->size(), 2u);

    EXPECT_TRUE(product->setIgnoreFileSizeMismatch(false));
    EXPECT_EQ(product->data().install, incomplete);
    EXPECT_EQ(product->getMissingAssetPackages(), std::unordered_set<AssetPackageId>{kPackages[1]});

    // Complete in another version: the old version's findings do not carry over.
    product->setIgnoreFileSizeMismatch(true);
    EXPECT_TRUE(product->setAsComplete(kLocation, kOldest, std::nullopt));
    EXPECT_EQ(product->mismatches(), nullptr);
    // Had the findings for 2.0.0 survived the move to 1.0.0, clearing the flag would turn the
    // product incomplete again.
    product->setIgnoreFileSizeMismatch(false);
    EXPECT_EQ(product->data().install.exists, ProductExists::kComplete);
}

TEST(ProductTest, IncompleteStateSortsFindingsAndChecksPackages)
{
    TestLogger logger;
    auto product = makeProduct();
    // The helper passes the findings in the order 7, 4, 1; they are stored sorted by asset number.
    ASSERT_TRUE(setIncomplete(*product));
    // This refers into the product's own state, which the next setter may replace, so it is
    // fetched anew after the call below.
    const auto& located = std::get<Product::LocatedState>(product->installState());
    ASSERT_TRUE(located.assetMismatches);
    EXPECT_EQ(located.assetMismatches->mismatches,
              (std::vector<FileMismatch>{{1, FileMismatchKind::kFileSizeMismatch},
                                         {4, FileMismatchKind::kMissing},
                                         {7, FileMismatchKind::kFileSizeMismatch}}));
    EXPECT_EQ(located.assetMismatches->numMissing, 1);
    EXPECT_EQ(located.assetMismatches->numFileSizeMismatch, 2);
    EXPECT_EQ(product->data().install.problemCount, 3);
    EXPECT_EQ(product->getMissingAssetPackages(), (std::unordered_set<AssetPackageId>{kPackages[0], kPackages[1]}));

    // A missing package the version does not list: every package of the version counts.
    ASSERT_TRUE(product->setAsIncomplete(kLocation, kTarget, std::nullopt, {AssetPackageId{999}}, {},
                                         {{0, FileMismatchKind::kMissing}}, kPackages));
    // Package 999 is not one of 201 and 202, so the given list is dropped and the version's whole
    // list stands in for it.
    const auto& replaced = std::get<Product::LocatedState>(product->installState());
    EXPECT_EQ(replaced.assetMismatches->missingPackages,
              (std::unordered_set<AssetPackageId>{kPackages[0], kPackages[1]}));
    EXPECT_TRUE(replaced.assetMismatches->fileSizeMismatchPackages.empty());

    // A copy, not a reference, so the comparison at the end is against the state before the
    // refused calls.
    const auto before = product->installState();
    // Each call breaks one rule: no package named, no finding given, and a version that is not
    // listed. Each fails one check, and the state stays untouched.
    EXPECT_FALSE(product->setAsIncomplete(kLocation, kTarget, std::nullopt, {}, {}, {{0, FileMismatchKind::kMissing}}, kPackages));
    EXPECT_FALSE(product->setAsIncomplete(kLocation, kTarget, std::nullopt, {kPackages[0]}, {}, {}, kPackages));
    EXPECT_FALSE(product->setAsIncomplete(kLocation, ProductVersionId{99}, std::nullopt, {kPackages[0]}, {},
                                          {{0, FileMismatchKind::kMissing}}, kPackages));
    EXPECT_EQ(failedChecks(logger, "!missingPackages.empty() || !fileSizeMismatchPackages.empty()"), 1u);
    EXPECT_EQ(failedChecks(logger, "!mismatches.empty()"), 1u);
    EXPECT_EQ(failedChecks(logger, "versionDesc != m_versionDescriptions.end()"), 1u);
    EXPECT_EQ(product->installState(), before);
}

TEST(ProductTest, MissingRemembersTheLocatedStateUnlessCleared)
{
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case locations[] = {
        {"\\\\?\\UNC\\server\\share\\Forest", "\\\\server\\share\\Forest"},
        {"\\\\?\\C:\\Content\\Forest", "C:\\Content\\Forest"},
        {"C:\\Content\\Forest", "C:\\Content\\Forest"},
    };
    for (const auto& location : locations) {
        SCOPED_TRACE(location.given);
        auto product = makeProduct();
        ASSERT_TRUE(setIncomplete(*product, "E:\\Old"));

        // The install data shows the place that was found missing, with no version and no problem
        // count, while location() and the version id still answer from the remembered state.
        EXPECT_TRUE(product->setAsMissing(Product::MissingMode::kRememberLocated, location.given));
        EXPECT_EQ(product->data().install,
                  (ProductInstallData{ProductExists::kMissing, location.stored, std::nullopt, std::nullopt}));
        // The saved record still carries the remembered location and version.
        EXPECT_EQ(product->location(), "E:\\Old");
        EXPECT_EQ(product->installedVersionId(), kTarget);
        EXPECT_EQ(product->existsToSave(), ProductExists::kIncomplete);
        const auto saved = product->toValueTree();
        EXPECT_EQ(saved[savedinfo::kLocation].toString(), "E:\\Old");
        EXPECT_EQ(static_cast<juce::int64>(saved[savedinfo::kProductVersionId]), 20);

        // Missing again keeps what it remembers; clearing forgets it.
        EXPECT_TRUE(product->setAsMissing(Product::MissingMode::kRememberLocated, "F:\\Elsewhere"));
        EXPECT_EQ(product->installedVersionId(), kTarget);
        EXPECT_TRUE(product->setAsMissing(Product::MissingMode::kClearRemembered, location.given));
        EXPECT_EQ(product->location(), location.stored);
        EXPECT_EQ(product->installedVersionId(), std::nullopt);
        EXPECT_EQ(product->existsToSave(), ProductExists::kMissing);
    }
}

TEST(ProductTest, OnlyAProductOnDiskInAnotherVersionHasAnUpdate)
{
    auto record30 = record();
    record30.targetVersionId = kNewest;
    record30.versions[0].hasAccess = true;
    auto product = makeProduct(record30);

    // The argument is true throughout, yet the flag needs more: the product has to be located, in
    // a version other than the target. The result tells whether the flag changed.
    EXPECT_FALSE(product->updateHasUpdate(true)); // not on disk
    EXPECT_FALSE(product->data().hasUpdate);
    ASSERT_TRUE(product->setAsComplete(kLocation, kNewest, std::nullopt));
    EXPECT_FALSE(product->updateHasUpdate(true)); // installed is the target
    ASSERT_TRUE(product->setAsComplete(kLocation, kTarget, std::nullopt));
    EXPECT_TRUE(product->updateHasUpdate(true));
    EXPECT_TRUE(product->data().hasUpdate);

    // A catalogue update whose target is the installed version ends the update.
    auto retargeted = record30;
    // The target moves back from 30 to 20, the installed version, so no further updateHasUpdate
    // call is needed to clear the flag.
    retargeted.targetVersionId = kTarget;
    EXPECT_TRUE(product->update(retargeted, false));
    EXPECT_FALSE(product->data().hasUpdate);

    ASSERT_TRUE(product->setAsComplete(kLocation, kOldest, std::nullopt));
    EXPECT_TRUE(product->updateHasUpdate(true));
    EXPECT_TRUE(product->setAsMissing(Product::MissingMode::kRememberLocated, kLocation));
    EXPECT_FALSE(product->data().hasUpdate);
}

TEST(ProductTest, UpdatesTakeCatalogueChangesButNotAThumbnailAlone)
{
    auto product = makeProduct();
    const auto target = versionRecord(kTarget, 500);
    ASSERT_TRUE(product->setVersionRecord(target));
    EXPECT_EQ(product->data().totalSize, 500);
    EXPECT_FALSE(product->update(record(), false));

    auto otherId = record();
    otherId.id = ProductId::make(PartnerId{3}, 18);
    auto unlistedTarget = record();
    unlistedTarget.targetVersionId = ProductVersionId{99};
    EXPECT_FALSE(product->update(otherId, false));
    EXPECT_FALSE(product->update(unlistedTarget, false));

    auto newThumbnail = record();
    newThumbnail.thumbnailUrl = "https://img/other.png";
    // A changed image address does not count as a change by itself, so the old one stays until
    // some other field brings it along, as the new name does below.
    EXPECT_FALSE(product->update(newThumbnail, false));
    EXPECT_EQ(product->data().thumbnailUrl, "https://img/forest.png");

    EXPECT_TRUE(product->update(record(), true)); // the ignore flag alone
    EXPECT_TRUE(product->ignoresFileSizeMismatch());

    auto renamed = newThumbnail;
    renamed.name = "Forest Pack II";
    renamed.brandName = "Other Brand";
    renamed.separateProductsByBrand = false;
    EXPECT_TRUE(product->update(renamed, true));
    EXPECT_EQ(product->data().name, "Forest Pack II");
    EXPECT_EQ(product->data().thumbnailUrl, "https://img/other.png");
    // The brand name and the brand separation keep the values the product was created with,
    // although the record carries others.
    EXPECT_EQ(product->data().brandName, "Korvelando");
    EXPECT_TRUE(product->data().separateProductsByBrand);
    // The target record is dropped with the catalogue fields.
    EXPECT_EQ(product->targetVersionRecord(), nullptr);
    EXPECT_EQ(product->data().totalSize, std::nullopt);

    auto fewerVersions = renamed;
    fewerVersions.versions.pop_back();
    EXPECT_TRUE(product->update(fewerVersions, true));
    EXPECT_EQ(product->oldestVersionId(), kTarget);
}

TEST(ProductTest, VersionFiguresFollowTheVersionThatApplies)
{
    auto product = makeProduct();
    const auto unlisted = versionRecord(ProductVersionId{99}, 1);
    const auto oldest = versionRecord(kOldest, 100);
    const auto target = versionRecord(kTarget, 200);
    // Id 99 is unknown to the product, and id 10 is listed but plays no part yet: with nothing
    // installed, the target's figures apply.
    EXPECT_FALSE(product->setVersionRecord(unlisted));
    EXPECT_FALSE(product->setVersionRecord(oldest)); // neither target nor installed
    EXPECT_EQ(product->data().totalSize, std::nullopt);
    EXPECT_TRUE(product->setVersionRecord(target));
    // The helper sets the extracted size to twice the total size: 2 x 200 = 400.
    EXPECT_EQ(product->data().totalExtractedSize, 400);
    EXPECT_EQ(product->data().totalAssets, 12);

    // Located in the oldest version whose record is unknown: no figures until it arrives.
    ASSERT_TRUE(product->setAsComplete(kLocation, kOldest, std::nullopt));
    // The installed version takes precedence over the target, so the known 200 of the target is
    // not shown in its place.
    EXPECT_EQ(product->data().totalSize, std::nullopt);
    EXPECT_TRUE(product->setVersionRecord(oldest));
    EXPECT_EQ(product->data().totalSize, 100);
    EXPECT_FALSE(product->setVersionRecord(oldest));
}

/*
 * Runs scanProduct on real files in a temporary directory and checks which version and folder it
 * reports, how complete the install is and which error ends a scan. Each scan test arranges files,
 * markers or install protocols first, then passes a ScanData built by the fixture's data() to the
 * scan. The scan asks for asset lists through a callback that reads the fixture's maps, so a test
 * controls what each version should contain apart from what lies on disk. Two routes are told
 * apart throughout: folders whose marker names the product, and a content search that matches file
 * names and sizes.
 */
#include "model/details/ProductScan.h"

#include "model/details/ProductVersionFile.h"
#include "model/details/ScanTestSupport.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace velk::model;
using namespace velk::model::details;
using tovlin::test::assetsOf;
using tovlin::test::numberedAssets;
using tovlin::test::TemporaryDirectory;
using tovlin::test::TestAsset;

namespace {

// The variant number also names the product's protocol file below .product_install_protocols,
// which the tests build from kProduct.variantId().
const auto kProduct = ProductId::make(PartnerId{3}, 42);
constexpr ProductVersionId kNew{20};
constexpr ProductVersionId kOld{10};
const auto kNewVersion = SemanticVersion::make(2, 0, 0);
const auto kOldVersion = SemanticVersion::make(1, 0, 0);

// Gives nullopt for a successful scan, so one comparison covers both outcomes: a scan that
// succeeds unexpectedly fails the check instead of having its absent error read.
std::optional<ScanError> errorOf(const std::expected<ScanResult, ScanError>& result)
{
    return result ? std::nullopt : std::optional(result.error());
}

// GoogleTest builds a new fixture for each test, so changed asset lists, recorded requests and a
// cancelled flag do not carry over to the next test. Within one test they do persist from scan to
// scan.
class ProductScanTest : public ::testing::Test {
protected:
    ProductScanTest()
    {
        // The two versions share neither folder nor file names, so an install of one can't be
        // taken for the other. With 20 files in each list, one missing file is 5 percent of the
        // version.
        m_assets[kNew.value] = numberedAssets(20, "Presets/new{}.preset", 6);
        m_assets[kOld.value] = numberedAssets(20, "Samples/old{}.wav", 8);
    }

    [[nodiscard]] std::string path(std::string_view relative = {}) const
    {
        // The empty case is handled apart because joining a path with an empty one appends a
        // separator, and the result would then differ as a string from the folder the scan
        // reports.
        return relative.empty() ? m_directory.path().string() : (m_directory.path() / relative).string();
    }

    void install(ProductVersionId id, std::string_view relative) const
    {
        // Writes the files of the list as it stands now; a later change to m_assets alters what
        // the scan expects but not the disk. at() throws for an id without a list instead of
        // quietly installing nothing.
        tovlin::test::writeAssets(m_directory, relative, m_assets.at(id.value));
    }

    /** Scan data for the product "Synth" "Pro" at the location, newest version first, with a fresh
        cache (listings of earlier scans would hide later changes). */
    ScanData data(std::string location)
    {
        ScanData scan;
        scan.productName = "Synth";
        scan.variantName = "Pro";
        scan.location = std::move(location);
        scan.productId = kProduct;
        // The order matters: the content search works through the versions as listed, so the
        // newest has to come first to win.
        scan.versions = {{kNew, kNewVersion}, {kOld, kOldVersion}};
        // The callback captures the fixture and looks the list up when it is called, so the
        // fixture must outlive the scan. The request is recorded first, then the hook runs, then
        // the list is looked up; requests that yield nothing are therefore recorded too, and a
        // hook can act while the scan is waiting for its list.
        scan.getAssets = [this](ProductVersionId id) -> std::optional<ProductAssets> {
            m_requested.push_back(id.value);
            if (m_onGetAssets)
                m_onGetAssets(id);
            if (m_unavailable.contains(id.value))
                return std::nullopt;
            return assetsOf(m_assets.at(id.value));
        };
        // Copies the shared pointer, so cancelling m_cancel reaches a scan that is already running
        // as well as those started later in the same test.
        scan.cancel = m_cancel;
        return scan;
    }

    TemporaryDirectory m_directory;
    // Asset lists by version id value. They are both the source for install() and the answer to
    // the scan's requests.
    std::map<std::int64_t, std::vector<TestAsset>> m_assets;
    // Versions for which the callback returns nullopt, though m_assets still holds their lists.
    std::set<std::int64_t> m_unavailable;
    // Ids in the order requested, added up over all scans of a test. Check it before a second scan
    // if only the first one counts.
    std::vector<std::int64_t> m_requested;
    // Optional hook run inside each asset request; left empty, it is skipped.
    std::function<void(ProductVersionId)> m_onGetAssets;
    std::shared_ptr<velk::concurrency::CancelFlag> m_cancel = std::make_shared<velk::concurrency::CancelFlag>();
};

TEST(ProductFolderNameTest, JoinsNameAndVariant)
{
    EXPECT_EQ(productFolderName("Synth", "Pro"), "Synth Pro");
    // An empty variant must leave no trailing space, since the folder name is compared with names
    // on disk.
    EXPECT_EQ(productFolderName("Synth", ""), "Synth");
}

TEST_F(ProductScanTest, NeedsAnExistingFolderAndStopsWhenCancelled)
{
    const auto file = m_directory.write("file.txt", "x");
    // Three ways a location is no folder: it does not exist, it is a regular file, or it is an
    // empty string.
    for (const auto& location : {path("missing"), file.string(), std::string()}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(errorOf(scanProduct(data(location), 3)), ScanError::kLocationNotFound);
    }
    m_cancel->cancel();
    // The flag is already set here, yet the missing location is still what gets reported: the
    // location is checked before the cancellation.
    EXPECT_EQ(errorOf(scanProduct(data(path("missing")), 3)), ScanError::kLocationNotFound);
    EXPECT_EQ(errorOf(scanProduct(data(path()), 3)), ScanError::kCancelled);
    // None of the five scans got as far as asking for an asset list.
    EXPECT_TRUE(m_requested.empty());
}

TEST_F(ProductScanTest, MarkedFoldersAreGradedInFull)
{
    // The install lies two levels down, within the depth limit of 3, and only the older version is
    // present.
    install(kOld, "Library/Synth Pro");
    ASSERT_FALSE(markProductVersionFile(path("Library/Synth Pro"), kProduct, kOldVersion, InstallVersionTaskType::kDownload));

    auto result = scanProduct(data(path()), 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kComplete);
    EXPECT_EQ(result->versionId, kOld);
    EXPECT_EQ(result->foundOnDirectory, path("Library/Synth Pro"));
    ASSERT_TRUE(result->mismatchAssetIndexes.has_value()) << "present even when empty";
    EXPECT_TRUE(result->mismatchAssetIndexes->empty());
    EXPECT_EQ(result->scannedAssets, assetsOf(m_assets[kOld.value]));
    // The newer version comes first in the scan data but has no marker, so its list is not
    // fetched. This has to be checked before the next scan, which adds its own requests.
    EXPECT_EQ(m_requested, (std::vector<std::int64_t>{kOld.value})) << "only marked versions need assets";

    // A marked folder is graded with every file looked at.
    fs::remove(m_directory.path() / "Library/Synth Pro/Samples/old7.wav");
    result = scanProduct(data(path()), 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kIncomplete);
    // The index is the position in the version's asset list: old7.wav is entry 7 counted from
    // zero. One file missing out of 20 makes the install incomplete, not missing.
    EXPECT_EQ(result->mismatchAssetIndexes, (std::vector<FileMismatch>{{7, FileMismatchKind::kMissing}}));
}

// Files named like the version's of which not one has its size are no install of the product,
// unless the folder holds the product's own install protocol (only its installs write one) or a
// marker that names it (its installs and scans write one): then they are its own files that
// changed, in a marked folder as in the content search. An install whose records sit in the
// folder's older protocol file, or whose recording failed, has its marker alone. A marker is no
// claim on files every one of which another product's protocol there records.
TEST_F(ProductScanTest, AnInstallWhoseFilesAllChangedSizeIsItsOwnWithItsMarkerOrItsOwnProtocol)
{
    const auto& files = m_assets[kOld.value];
    const std::string ownProtocol = ".product_install_protocols/" + std::to_string(kProduct.variantId());
    // Protocol text with one line per file, the path and the size joined by a colon. It holds the
    // sizes from the asset list, not those written to disk below.
    std::string records;
    for (const auto& file : files)
        records += "\r\n" + file.path + ":" + std::to_string(file.size);
    struct Case {
        const char* name;
        // Whether the folder gets a marker naming kProduct at the old version; without it only the
        // content search can find the folder.
        bool marked;
        /** Protocol files written in the folder, by name below it, with their text. */
        std::vector<std::pair<std::string, std::string>> protocols;
        // Whether the scan should take the changed files for the product's own install. If not,
        // the folder counts as missing.
        bool isOwn;
    };
    const std::vector<Case> cases{
        {"marked, its own protocol", true, {{ownProtocol, ""}}, true},
        {"found by the content search, its own protocol", false, {{ownProtocol, ""}}, true},
        {"marked, its records in the older protocol file", true, {{".product_install_protocol", records}}, true},
        {"marked, no protocol (its recording failed)", true, {}, true},
        {"found by the content search, no protocol of its own", false, {}, false},
        {"found by the content search, the older protocol file alone", false, {{".product_install_protocol", records}},
         false},
        {"marked, every file recorded by another product's protocol", true,
         {{".product_install_protocols/77", records}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case has its own numbered folder and is searched from there, so installs left by
        // earlier cases can't be found.
        const auto location = m_directory.path() / std::to_string(i);
        const auto folder = location / "Synth Pro";
        tovlin::test::writeAssets(m_directory, folder, files);
        // Overwrites every file with one byte more than its list entry, so all names match and not
        // one size does.
        for (const auto& file : files)
            m_directory.write((folder / file.path).string(), std::string(static_cast<std::size_t>(file.size) + 1, 'x'));
        if (c.marked) {
            ASSERT_FALSE(markProductVersionFile(folder.string(), kProduct, kOldVersion, InstallVersionTaskType::kDownload));
        }
        for (const auto& [name, text] : c.protocols)
            m_directory.write((folder / name).string(), text);
        // The start's re-check of the recorded folder looks at that folder alone.
        for (const auto& [searched, depth] : {std::pair{location, 2u}, std::pair{folder, 0u}}) {
            SCOPED_TRACE("searched from " + searched.string());
            // Both searches reach the same folder: it lies one level below the location, within
            // depth 2, and is itself the start of the search at depth 0. The verdict must not
            // depend on the way in.
            const auto result = scanProduct(data(searched.string()), depth);
            ASSERT_TRUE(result.has_value());
            if (!c.isOwn) {
                EXPECT_EQ(result->exists, ProductExists::kMissing);
                continue;
            }
            EXPECT_EQ(result->exists, ProductExists::kIncomplete);
            EXPECT_EQ(result->foundOnDirectory, folder.string());
            EXPECT_EQ(result->versionId, kOld);
            ASSERT_TRUE(result->mismatchAssetIndexes.has_value());
            // All 20 files are reported, each for its size. The list is present for folders found
            // by the content search as well as for marked ones.
            EXPECT_EQ(result->mismatchAssetIndexes->size(), files.size());
            for (const auto& mismatch : *result->mismatchAssetIndexes)
                EXPECT_EQ(mismatch.kind, FileMismatchKind::kFileSizeMismatch);
        }
    }
}

TEST_F(ProductScanTest, AMarkerOfAnUnknownVersionLeavesItToTheContentSearch)
{
    install(kOld, "Synth Pro");
    // Version 9.9.9 is not among the scan's versions, so the marker names the product but gives no
    // asset list to grade the folder against.
    ASSERT_FALSE(markProductVersionFile(path("Synth Pro"), kProduct, SemanticVersion::make(9, 9, 9),
                                        InstallVersionTaskType::kScan));
    const auto result = scanProduct(data(path()), 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kComplete);
    EXPECT_EQ(result->versionId, kOld);
    EXPECT_EQ(result->foundOnDirectory, path("Synth Pro"));
    // The absent list shows that the content search found the folder: a marked folder graded
    // complete would carry an empty list instead.
    EXPECT_FALSE(result->mismatchAssetIndexes.has_value());
}

TEST_F(ProductScanTest, TheNewerVersionWinsEvenWhenDeeper)
{
    // The old version lies at depth 1 and the new one at depth 2. A search going level by level
    // over all versions would stop at the old one; each version is searched to the full depth
    // before the next.
    install(kOld, "Old");
    install(kNew, "New/Deeper");
    const auto result = scanProduct(data(path()), 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kComplete);
    EXPECT_EQ(result->versionId, kNew);
    EXPECT_EQ(result->foundOnDirectory, path("New/Deeper"));
    EXPECT_EQ(result->scannedAssets, assetsOf(m_assets[kNew.value]));
}

TEST_F(ProductScanTest, AmongSiblingsTheFolderNamedLikeTheProductIsTaken)
{
    // All four folders hold the same complete install, so only the name can decide. In
    // alphabetical order "Backup of Synth" would come first, and "Synth Pro (2)" only begins like
    // the product's name.
    for (const auto* name : {"Backup of Synth", "Synth Pro", "Synth Pro (2)", "Other"})
        install(kOld, name);
    const auto result = scanProduct(data(path()), 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->foundOnDirectory, path("Synth Pro"));
}

TEST_F(ProductScanTest, ADepthLimitOfZeroLooksAtTheLocationAlone)
{
    install(kOld, "Sub");
    // The marker is there to show that the limit holds for the search for markers too, not just
    // for the content search.
    ASSERT_FALSE(markProductVersionFile(path("Sub"), kProduct, kOldVersion, InstallVersionTaskType::kScan));
    auto result = scanProduct(data(path()), 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kMissing);
    EXPECT_FALSE(result->foundOnDirectory.has_value());

    result = scanProduct(data(path("Sub")), 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kComplete);
    EXPECT_EQ(result->foundOnDirectory, path("Sub"));
}

TEST_F(ProductScanTest, NothingFoundReportsTheLastVersionSearched)
{
    m_directory.write("Unrelated/readme.txt", "hello");
    const auto result = scanProduct(data(path()), 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kMissing);
    EXPECT_FALSE(result->foundOnDirectory.has_value());
    // The new version is searched first and the old one last, so the old one's id and assets are
    // what remains in the result.
    EXPECT_EQ(result->versionId, kOld);
    EXPECT_EQ(result->scannedAssets, assetsOf(m_assets[kOld.value]));
}

TEST_F(ProductScanTest, ACandidateRejectedByItsFullWalkIsReportedWithItsFolder)
{
    // 150 of 300 files present: the early stop accepts after 128 matches, the full walk rejects.
    m_assets[kOld.value] = numberedAssets(150, "Synth Pro/a{}.wav", 2) + numberedAssets(150, "Synth Pro/More/b{}.wav", 2);
    // Only the first half of the list is written. Its paths already begin with "Synth Pro/", so
    // the folder they match against is the location itself, which is why path() is expected below.
    tovlin::test::writeAssets(m_directory, "", numberedAssets(150, "Synth Pro/a{}.wav", 2));
    const auto result = scanProduct(data(path()), 2);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exists, ProductExists::kMissing);
    EXPECT_EQ(result->versionId, kOld);
    // Unlike a search that finds nothing, a rejected candidate keeps its folder in the result
    // although the product counts as missing.
    EXPECT_EQ(result->foundOnDirectory, path());
    EXPECT_EQ(result->scannedAssets.allAssets.size(), 300u);
}

// The content search passes over a folder whose files of the product's names are another
// product's install: every one found is recorded by another product's protocol there, and the
// product has neither a protocol nor a marker entry of its own in it. Such a folder is never
// recorded for the product (its repair would replace the other's files); the search goes on.
TEST_F(ProductScanTest, AFolderHoldingAnotherProductsInstallIsPassedOver)
{
    const auto& files = m_assets[kOld.value];
    /** The protocol text of another product recording the files. */
    const auto protocolOf = [](const std::vector<TestAsset>& recorded) {
        std::string text;
        for (const auto& file : recorded)
            text += "\r\n" + file.path + ":" + std::to_string(file.size);
        return text;
    };
    // The first count files of the old version; count must not exceed the 20 there are. With 12 of
    // them recorded by the other product, 8 remain that it does not claim, and the folder is
    // taken.
    const auto firstOf = [&](std::size_t count) {
        return std::vector<TestAsset>(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
    };
    const std::string otherProtocol = ".product_install_protocols/77";
    const std::string ownProtocol = ".product_install_protocols/" + std::to_string(kProduct.variantId());

    struct Case {
        const char* name;
        /** Fills "Other" (or more) below the case's folder. */
        std::function<void(const fs::path&)> arrange;
        ProductExists exists;
        /** Where the product is found, below the case's folder. */
        std::optional<std::string> found;
    };
    const std::vector<Case> cases{
        {"another product's protocol records every file found",
         [&](const fs::path& folder) { m_directory.write((folder / otherProtocol).string(), protocolOf(files)); },
         ProductExists::kMissing, std::nullopt},
        {"... with letters of another case and \\ separators",
         [&](const fs::path& folder) {
             // Turns "Samples/old0.wav" into "SAMPLES\old0.wav" and records size 1 for every file.
             // The folder must still be passed over, so recorded paths are matched regardless of
             // letter case and separator, and the recorded size does not matter.
             std::string text;
             for (const auto& file : files)
                 text += "\r\nSAMPLES\\" + file.path.substr(std::string("Samples/").size()) + ":1";
             m_directory.write((folder / otherProtocol).string(), text);
         },
         ProductExists::kMissing, std::nullopt},
        {"another product's protocol records some of the files found",
         [&](const fs::path& folder) { m_directory.write((folder / otherProtocol).string(), protocolOf(firstOf(12))); },
         ProductExists::kComplete, "Other"},
        {"the product's own protocol is there too",
         [&](const fs::path& folder) {
             m_directory.write((folder / otherProtocol).string(), protocolOf(files));
             // The file is empty: its presence under the product's number is enough, whatever it
             // records.
             m_directory.write((folder / ownProtocol).string(), "");
         },
         ProductExists::kComplete, "Other"},
        {"the folder's marker names the product",
         [&](const fs::path& folder) {
             m_directory.write((folder / otherProtocol).string(), protocolOf(files));
             // A version the scan does not know keeps the marker from grading the folder, so this
             // tests only its claim in the content search: naming the product outweighs the other
             // product's records.
             ASSERT_FALSE(markProductVersionFile(folder.string(), kProduct, SemanticVersion::make(9, 9, 9),
                                                 InstallVersionTaskType::kScan));
         },
         ProductExists::kComplete, "Other"},
        {"the location's legacy protocol belongs to no known product",
         [&](const fs::path& folder) {
             // The older protocol file carries no product number in its name, so it can't show
             // that the files belong to somebody else.
             m_directory.write((folder / ".product_install_protocol").string(), protocolOf(files));
         },
         ProductExists::kComplete, "Other"},
        {"a file of the protocol folder not named by a product is no protocol",
         [&](const fs::path& folder) {
             // Neither a temporary file's name nor a number with a leading zero counts as a
             // product number, although both contain 77 and record every file.
             m_directory.write((folder / ".product_install_protocols/.77.tmp-0123456789abcdef").string(),
                               protocolOf(files));
             m_directory.write((folder / ".product_install_protocols/077").string(), protocolOf(files));
         },
         ProductExists::kComplete, "Other"},
        {"the product's own copy lies deeper",
         [&](const fs::path& folder) {
             m_directory.write((folder / otherProtocol).string(), protocolOf(files));
             // Passing over "Other" must not end the search. The copy lies two levels below the
             // location, just within the depth limit of 2 used for these cases.
             tovlin::test::writeAssets(m_directory, folder.parent_path() / "Archive/Synth Pro", files);
         },
         ProductExists::kComplete, "Archive/Synth Pro"},
        {"an incomplete install of its own with files of another size",
         [&](const fs::path& folder) {
             m_directory.write((folder / otherProtocol).string(), protocolOf(files));
             m_directory.write((folder / ownProtocol).string(), protocolOf(files));
             // Two files are removed and a third changes its size, which leaves 17 of 20 intact:
             // enough to recognise the version, but incomplete.
             fs::remove(folder / files[0].path);
             fs::remove(folder / files[1].path);
             m_directory.write((folder / files[2].path).string(), "longer than it was");
         },
         ProductExists::kIncomplete, "Other"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto location = m_directory.path() / std::to_string(i);
        const auto other = location / "Other";
        tovlin::test::writeAssets(m_directory, other, files);
        // Runs after the files are written, since one case removes and overwrites some of them.
        c.arrange(other);
        const auto result = scanProduct(data(location.string()), 2);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exists, c.exists);
        // A folder passed over is not reported at all, in contrast to a candidate rejected by its
        // full walk.
        EXPECT_EQ(result->foundOnDirectory, c.found ? std::optional((location / *c.found).string()) : std::nullopt);
        // Holds for every case: where something is found it is the old version, and where nothing
        // is, the old version was the last one searched.
        EXPECT_EQ(result->versionId, kOld);
    }
}

TEST_F(ProductScanTest, AVersionWithoutAssetListEndsTheContentSearch)
{
    install(kOld, "Synth Pro");
    m_unavailable.insert(kNew.value);
    // The old version is installed in full, but the newer one comes first and has no list. The
    // scan fails there instead of going on to the older version.
    EXPECT_EQ(errorOf(scanProduct(data(path()), 3)), ScanError::kAssetsUnavailable);

    // Without this the second scan would fail for the first reason again and prove nothing about
    // the empty path.
    m_unavailable.clear();
    m_assets[kNew.value].push_back({"", 1});
    EXPECT_EQ(errorOf(scanProduct(data(path()), 3)), ScanError::kAssetsUnavailable) << "an asset without a path";
}

// An asset list naming more paths outside the folder than a folder may miss cannot grade one: a
// folder whose marker names the product at that version is taken as the marker says, unchecked; a
// search by the list's files is not made, and when nothing else is found the scan says the list
// was refused. A list with fewer such paths still grades, those files missing.
TEST_F(ProductScanTest, AnAssetListNamingPathsOutsideTheFolderLeavesTheMarkersWord)
{
    // Puts "../" before the first count paths, so they point beside the install folder. The list
    // is taken by value, which leaves the caller's copy unchanged.
    const auto outside = [](std::vector<TestAsset> assets, std::size_t count) {
        for (std::size_t i = 0; i < count && i < assets.size(); ++i)
            assets[i].path = "../" + assets[i].path;
        return assets;
    };
    const auto whole = m_assets;
    struct Case {
        const char* name;
        // How many of the old version's 20 paths point outside. The cases place the limit between
        // 2, which is still graded, and 7, which is refused.
        std::size_t outsideOld;
        bool marked;
        std::optional<ScanError> error;
        // Not compared when an error is expected, as the loop moves on before reading the result.
        ProductExists exists;
        // True when the marker's word was taken without checking the files.
        bool isMarkedOnly;
    };
    const Case cases[] = {
        {"every path outside, marked", 20, true, std::nullopt, ProductExists::kComplete, true},
        {"every path outside, not marked", 20, false, ScanError::kAssetListRefused, ProductExists::kMissing, false},
        {"too many outside, marked", 7, true, std::nullopt, ProductExists::kComplete, true},
        {"a few outside, marked", 2, true, std::nullopt, ProductExists::kIncomplete, false},
        {"a few outside, not marked", 2, false, std::nullopt, ProductExists::kIncomplete, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Restores the lists that the previous case altered.
        m_assets = whole;
        const auto location = m_directory.path() / std::to_string(i);
        // Writes from the unaltered list, so the disk holds a complete install in every case and
        // only the list given to the scan differs. With 2 paths outside, 18 files match and 2
        // count as missing.
        tovlin::test::writeAssets(m_directory, location / "Synth Pro", whole.at(kOld.value));
        if (c.marked) {
            ASSERT_FALSE(markProductVersionFile((location / "Synth Pro").string(), kProduct, kOldVersion,
                                                InstallVersionTaskType::kDownload));
        }
        m_assets[kOld.value] = outside(whole.at(kOld.value), c.outsideOld);
        const auto result = scanProduct(data(location.string()), 3);
        EXPECT_EQ(errorOf(result), c.error);
        if (!result)
            continue;
        EXPECT_EQ(result->exists, c.exists);
        EXPECT_EQ(result->isMarkedOnly, c.isMarkedOnly);
        EXPECT_EQ(result->versionId, kOld);
        EXPECT_EQ(result->foundOnDirectory, (location / "Synth Pro").string());
    }
}

TEST_F(ProductScanTest, CancellingDuringTheScanStopsIt)
{
    // Three levels down, within the limit of 3, so the install would be found if the scan were not
    // cancelled.
    install(kOld, "A/B/Synth Pro");
    // Cancels while the old version's list is being fetched. The callback still returns that list,
    // so the scan has to look at the flag again afterwards.
    m_onGetAssets = [this](ProductVersionId id) {
        if (id == kOld)
            m_cancel->cancel();
    };
    EXPECT_EQ(errorOf(scanProduct(data(path()), 3)), ScanError::kCancelled);
    // The new version was searched without success before the old one was requested, so the
    // cancellation falls in the middle of the scan and not at its start.
    EXPECT_EQ(m_requested, (std::vector<std::int64_t>{kNew.value, kOld.value}));
}

} // namespace

/*
 * Grades how completely a version's files are present in a folder. buildAssetTree sorts the asset
 * list into a tree of folders, makeAcceptanceCriteria derives limits from its counts, and
 * scanDirectory walks the tree against the listings of a PathCache, returning a grade and filling
 * a list of mismatches that refer to assets by index. Names are compared through nameHash. The
 * first tests check these parts alone; the fixture then runs the whole chain on real files in a
 * temporary directory.
 */
#include "model/details/FolderScan.h"

#include "model/details/AssetTree.h"
#include "model/details/PathCache.h"
#include "model/details/ScanTestSupport.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace velk::model;
using namespace velk::model::details;
using tovlin::test::assetsOf;
using tovlin::test::numberedAssets;
using tovlin::test::TemporaryDirectory;
using tovlin::test::TestAsset;

namespace {

TEST(NameHashTest, IsFnv1aOverSignExtendedBytes)
{
    // The hash of an empty name is the starting value of 32-bit FNV-1a.
    EXPECT_EQ(nameHash(""), 0x811c9dc5u);
    EXPECT_EQ(nameHash("a"), 0xe40c292cu);
    EXPECT_EQ(nameHash("foobar"), 0xbf9cf968u);
    // "Ü": both bytes are 128 or more and set the upper 24 bits of the operand.
    EXPECT_EQ(nameHash("\xc3\x9c"), 0x4ffa86aau);
    EXPECT_NE(nameHash("File.txt"), nameHash("file.txt"));

    // Only the part after the last dot counts, and a leading dot is enough. A name ending in a dot
    // has an empty extension, which differs from having none.
    EXPECT_EQ(extensionHash("a.tar.png"), nameHash("png"));
    EXPECT_EQ(extensionHash(".hidden"), nameHash("hidden"));
    EXPECT_EQ(extensionHash("name."), nameHash(""));
    EXPECT_FALSE(extensionHash("README").has_value());
}

TEST(ExtensionCountsTest, RaisesTheDominantOnlyWhenStrictlyAhead)
{
    ExtensionCounts counts;
    EXPECT_EQ(counts.dominant(), 0u);
    counts.add(1);
    counts.add(2);
    EXPECT_EQ(counts.dominant(), 1u); // equal counts: the earlier stays
    counts.add(2);
    EXPECT_EQ(counts.dominant(), 2u);
    EXPECT_EQ(counts.count(2), 2u);
    EXPECT_EQ(counts.count(3), 0u);
}

TEST(AssetTreeTest, PlacesScannableAssetsAndSetsAsideInvalidPaths)
{
    // Positions in this list are the asset indexes used below, from 0 for Kick.wav to 10 for ".".
    auto contents = assetsOf({{"Samples/Kick.wav", 10},
                              {"Samples/Snare.wav", 20},
                              {"Samples//Deep/./Hat.wav", 5},
                              {"Readme.txt", 3},
                              {"Hidden.bin", 7, false},
                              {"Samples/../Escape.wav", 4},
                              {"/Samples/Absolute.wav", 4},
                              {"Win\\..\\Escape.txt", 4},
                              {"//", 1},
                              {"C:/Drive.txt", 4},
                              {".", 1}});
    // A second package listing Readme.txt again places it twice.
    contents.packages.push_back({AssetPackageId{2}, {3}});

    const auto tree = buildAssetTree(contents);
    // Index 4 is marked as not scannable and index 10 names no file; both are skipped without
    // being called invalid. The repeated slash and the "." inside index 2 are merely dropped from
    // its path.
    EXPECT_EQ(tree.invalidAssetIndexes, (std::vector<std::uint64_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(tree.assetCount, 10u); // 5 placed (one twice) + 5 invalid
    // Readme.txt adds its 3 bytes twice; the sizes of invalid paths are not added.
    EXPECT_EQ(tree.totalSize, 10 + 20 + 5 + 3 + 3);
    EXPECT_EQ(tree.extensionCounts.dominant(), nameHash("wav"));
    EXPECT_EQ(tree.extensionCounts.count(nameHash("wav")), 3u);

    // The invalid paths count for the tree as a whole but belong to no folder, so the root has 5
    // and not 10.
    EXPECT_EQ(tree.root.assetCount, 5u);
    ASSERT_EQ(tree.root.files.size(), 2u);
    EXPECT_EQ(tree.root.files[0].nameHash, nameHash("Readme.txt"));
    EXPECT_EQ(tree.root.files[0].assetIndex, 3u);
    ASSERT_EQ(tree.root.children.size(), 1u);
    const auto& samples = *tree.root.children.at("Samples");
    EXPECT_EQ(samples.nameHash, nameHash("Samples"));
    // This count includes the sub-folder: two files here and one in Deep. Size and extension
    // counts cover the folder's own files only, 10 + 20 bytes and two wav files, so Hat.wav is
    // absent from them.
    EXPECT_EQ(samples.assetCount, 3u);
    EXPECT_EQ(samples.totalSize, 30);
    EXPECT_EQ(samples.extensionCounts.count(nameHash("wav")), 2u);
    EXPECT_EQ(samples.children.at("Deep")->files.at(0).size, 5);
}

TEST(AssetTreeTest, AcceptanceCriteriaFollowTheVersionSize)
{
    struct Case {
        int count;
        bool flat;
        ScanAcceptanceCriteria expected;
    };
    // The first number is half the file count, at most 128: 100 gives 50, 3 gives 1, 1000 gives
    // 128. The second is three tenths rounded down, so 3 files give 0. A flat product differs only
    // in the last number, which becomes 0.
    const Case cases[] = {
        {100, false, {50, 30, 100, 30}},
        {100, true, {50, 30, 100, 0}},
        {1000, false, {128, 300, 1000, 300}},
        {3, false, {1, 0, 3, 0}},
        {1, false, {0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.flat ? " flat" : ""));
        const auto tree = buildAssetTree(assetsOf(numberedAssets(c.count, "f{}.png", 1)));
        EXPECT_EQ(makeAcceptanceCriteria(tree, c.flat), c.expected);
    }
    // m is the count of the dominant extension only: 10 png of 13 files.
    const auto mixed = buildAssetTree(assetsOf(numberedAssets(10, "i{}.png", 1) + numberedAssets(3, "t{}.txt", 1)));
    EXPECT_EQ(makeAcceptanceCriteria(mixed, false).maxExtraDominantExtensionFiles, 3u);
}

class FolderScanTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string folder(std::string_view relative = {}) const
    {
        // Appending an empty path would add a trailing separator, so the root is returned as it
        // is.
        return relative.empty() ? m_directory.path().string() : (m_directory.path() / relative).string();
    }

    void write(const std::vector<TestAsset>& assets, std::string_view relative = {}) const
    {
        tovlin::test::writeAssets(m_directory, relative, assets);
    }

    /** Grades the folder with a fresh cache; earlyStop false walks every expected file. */
    ProductExists scan(const std::vector<TestAsset>& assets, bool earlyStop = false, bool flat = false,
                       std::string_view relative = {})
    {
        // A PathCache keeps a listing as first read. The tests add and remove files between scans,
        // and a shared cache would not see that.
        PathCache cache;
        const auto tree = buildAssetTree(assetsOf(assets));
        auto criteria = makeAcceptanceCriteria(tree, flat);
        // A minimum of 0 switches the early acceptance off.
        if (!earlyStop)
            criteria.minMatchedForEarlyAccept = 0;
        // Each scan starts the mismatch list afresh, so tests may compare it after several scans
        // in a row.
        return scanDirectory(cache, tree, criteria, folder(relative), m_mismatches);
    }

    TemporaryDirectory m_directory;
    std::vector<FileMismatch> m_mismatches;
};

TEST_F(FolderScanTest, GradesByTheShareOfMissingFiles)
{
    const auto assets = numberedAssets(100, "Pack/f{:03}.dat", 10);
    write(assets);
    EXPECT_EQ(scan(assets, true), ProductExists::kComplete);
    EXPECT_EQ(scan(assets), ProductExists::kComplete);
    EXPECT_TRUE(m_mismatches.empty());

    fs::remove(m_directory.path() / "Pack/f042.dat");
    EXPECT_EQ(scan(assets), ProductExists::kIncomplete);
    // 42 is the position of f042.dat in the asset list.
    EXPECT_EQ(m_mismatches, (std::vector<FileMismatch>{{42, FileMismatchKind::kMissing}}));

    // Together with f042 these 29 make 30 missing files, exactly the limit of floor(3 * 100 / 10).
    for (int i = 0; i < 29; ++i)
        fs::remove(m_directory.path() / fmt::format("Pack/f{:03}.dat", i));
    EXPECT_EQ(scan(assets), ProductExists::kIncomplete) << "30 of 100 missing is still accepted";
    EXPECT_EQ(m_mismatches.size(), 30u);

    fs::remove(m_directory.path() / "Pack/f099.dat");
    EXPECT_EQ(scan(assets), ProductExists::kMissing) << "31 of 100 missing";
}

// Files of another size are listed and never reject a folder by their number; but a folder where
// not one of the files found has its size holds files that merely share the version's names.
TEST_F(FolderScanTest, WrongSizesAreListedAndAFolderWithoutOneRightSizeIsRejected)
{
    struct Case {
        const char* name;
        int count;     ///< files of the version, f0 ... of 10 bytes
        int rightSize; ///< the first ones on disk with their size
        int wrongSize; ///< the next ones on disk with 11 bytes; the rest missing
        ProductExists expected;
    };
    // The case with five of seven names misses 2 files, within its limit of floor(3 * 7 / 10) = 2,
    // so only the lack of a right size can reject it.
    const Case cases[] = {
        {"one of its size, nine of another", 10, 1, 9, ProductExists::kIncomplete},
        {"an incomplete install: seven of its size, one of another, two missing", 10, 7, 1, ProductExists::kIncomplete},
        {"every file of another size", 10, 0, 10, ProductExists::kMissing},
        {"five of seven names, all of another size", 7, 0, 5, ProductExists::kMissing},
        {"a single file of another size", 1, 0, 1, ProductExists::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string relative = c.name;
        const auto assets = numberedAssets(c.count, "f{}.dat", 10);
        for (int i = 0; i < c.rightSize + c.wrongSize; ++i)
            write({{assets[static_cast<std::size_t>(i)].path, i < c.rightSize ? 10 : 11}}, relative);
        // The full walk has to run last, because the list compared below is the one it leaves
        // behind.
        for (const bool earlyStop : {true, false}) {
            SCOPED_TRACE(earlyStop ? "early stop" : "full walk");
            EXPECT_EQ(scan(assets, earlyStop, false, relative), c.expected);
        }
        if (c.expected == ProductExists::kMissing)
            continue;
        // The full walk lists every file of another size and every missing one.
        std::vector<FileMismatch> expected;
        // Files are written in index order, so those from rightSize on have the wrong size and
        // those after them are missing.
        for (int i = c.rightSize; i < c.count; ++i)
            expected.push_back({static_cast<std::uint64_t>(i), i < c.rightSize + c.wrongSize
                                                                   ? FileMismatchKind::kFileSizeMismatch
                                                                   : FileMismatchKind::kMissing});
        EXPECT_EQ(m_mismatches, expected);
    }
}

TEST_F(FolderScanTest, AMissingSubFolderCountsAllItsFiles)
{
    const auto present = numberedAssets(8, "Keep/f{}.dat", 5);
    const auto absent = numberedAssets(2, "Gone/Deeper/g{}.dat", 5) + numberedAssets(1, "Gone/h{}.dat", 5);
    write(present);
    // Three of 11 files are missing, which just meets the limit of floor(3 * 11 / 10) = 3.
    EXPECT_EQ(scan(present + absent), ProductExists::kIncomplete);
    // The folder's own file first, then the folder below it.
    EXPECT_EQ(m_mismatches, (std::vector<FileMismatch>{{10, FileMismatchKind::kMissing},
                                                       {8, FileMismatchKind::kMissing},
                                                       {9, FileMismatchKind::kMissing}}));
}

TEST_F(FolderScanTest, UnexpectedFilesOfTheDominantExtensionReject)
{
    const auto assets = numberedAssets(10, "Images/i{}.png", 4);
    write(assets);
    write(numberedAssets(3, "Images/extra{}.png", 4));
    EXPECT_EQ(scan(assets), ProductExists::kComplete) << "3 extra of m = 10 are allowed";

    // With the three from before this makes 20 extra files. Nothing is missing, so the extra files
    // alone cause the rejection.
    write(numberedAssets(17, "Images/more{}.png", 4));
    EXPECT_EQ(scan(assets), ProductExists::kMissing) << "20 extra exceed floor(3 * 10 / 10)";
    EXPECT_EQ(scan(assets, false, true), ProductExists::kComplete) << "flat products skip the test";
}

TEST_F(FolderScanTest, EmptyFilesMatchOnlyEmptyAssetsAndNeverCountAsExtraFiles)
{
    const auto assets = numberedAssets(9, "Images/i{}.png", 4) + std::vector<TestAsset>{{"Images/empty.png", 0}};
    write(assets);
    // Empty files of the dominant extension say nothing about the folder.
    write(numberedAssets(20, "Images/zero{}.png", 0));
    // Were they counted, the 20 empty files would go far beyond the 3 extra files allowed at most.
    // The expected empty.png is matched by a file of 0 bytes.
    EXPECT_EQ(scan(assets), ProductExists::kComplete);
    EXPECT_TRUE(m_mismatches.empty());

    // An interrupted install leaves empty files: they are missing, not of the wrong size.
    write({{"Images/i3.png", 0}});
    EXPECT_EQ(scan(assets), ProductExists::kIncomplete);
    EXPECT_EQ(m_mismatches, (std::vector<FileMismatch>{{3, FileMismatchKind::kMissing}}));
}

TEST_F(FolderScanTest, NamesDifferingOnlyInCaseAreMissing)
{
    const auto assets = numberedAssets(8, "Data/f{}.dat", 3) + std::vector<TestAsset>{{"Data/File.txt", 3}}
                        + std::vector<TestAsset>{{"Docs/Manual.pdf", 3}};
    write(numberedAssets(8, "Data/f{}.dat", 3));
    write({{"Data/file.txt", 3}, {"docs/Manual.pdf", 3}});
    // Two of 10 files are missing, within the limit of 3. The hash depends on case, so "file.txt"
    // never matches "File.txt", and "docs" does not stand in for "Docs".
    EXPECT_EQ(scan(assets), ProductExists::kIncomplete);
    // The missing folder is seen at the top, before the walk enters Data.
    EXPECT_EQ(m_mismatches, (std::vector<FileMismatch>{{9, FileMismatchKind::kMissing}, {8, FileMismatchKind::kMissing}}));
}

TEST_F(FolderScanTest, InvalidAssetPathsAreMissingWithoutLookingOutside)
{
    // The file the "../" path would reach exists next to the scanned folder; the one an absolute
    // path would name if its root were dropped exists inside it.
    m_directory.write("outside.dat", "xxx");
    // The scanned folder is one level below the temporary directory, so "../outside.dat" would
    // reach a file of exactly the expected 3 bytes.
    write(numberedAssets(9, "f{}.dat", 3) + std::vector<TestAsset>{{"Abs/in.dat", 3}}, "Product");
    for (const std::string path : {"../outside.dat", "/Abs/in.dat", "Sub\\..\\..\\outside.dat"}) {
        SCOPED_TRACE(path);
        const auto assets = numberedAssets(9, "f{}.dat", 3) + std::vector<TestAsset>{{path, 3}};
        // A grade of kComplete would mean that the path had been followed after all; a single
        // missing file out of 10 is otherwise acceptable.
        EXPECT_EQ(scan(assets, false, false, "Product"), ProductExists::kIncomplete);
        EXPECT_EQ(m_mismatches, (std::vector<FileMismatch>{{9, FileMismatchKind::kMissing}}));
    }
}

TEST_F(FolderScanTest, SmallVersionsRejectASingleMissingFile)
{
    const auto assets = numberedAssets(3, "f{}.dat", 3);
    write(numberedAssets(2, "f{}.dat", 3));
    // The limit is floor(3 * 3 / 10) = 0 missing files.
    EXPECT_EQ(scan(assets), ProductExists::kMissing);
}

TEST_F(FolderScanTest, EarlyStopGradesAfterEnoughMatches)
{
    // 300 files: 100 in A, 100 in B, 100 in B/C. After A 100 matched, after B 200 >= 128, so the
    // walk stops before it sees that B/C is missing.
    const auto assets = numberedAssets(100, "A/f{}.dat", 1) + numberedAssets(100, "B/f{}.dat", 1)
                        + numberedAssets(100, "B/C/f{}.dat", 1);
    write(numberedAssets(100, "A/f{}.dat", 1) + numberedAssets(100, "B/f{}.dat", 1));
    // Half of 300 is 150, so the cap of 128 applies. With 200 of 300 matched the grade is
    // kIncomplete although nothing is listed: after an early stop an empty list does not mean that
    // the folder is complete.
    EXPECT_EQ(scan(assets, true), ProductExists::kIncomplete);
    EXPECT_TRUE(m_mismatches.empty());
    EXPECT_EQ(scan(assets), ProductExists::kMissing) << "100 of 300 missing in the full walk";
}

TEST_F(FolderScanTest, ListingsAreMadeOnceAndOrderSubFoldersByName)
{
    m_directory.write("Zeta/a.txt", "1");
    m_directory.write("My Produce/a.txt", "1");
    m_directory.write("My Product/a.txt", "1");
    m_directory.write("file.bin", "12345");
    m_directory.write("empty.bin", "");
    // The link is the fourth sub-folder, beside Zeta and the two "My ..." folders.
    fs::create_directory_symlink(m_directory.path() / "Zeta", m_directory.path() / "Link");

    PathCache cache;
    const auto& listing = cache.getListing(folder());
    EXPECT_EQ(listing.subdirectories.size(), 4u);
    EXPECT_TRUE(listing.hasSubdirectory(nameHash("Link"))) << "a link to a folder is a folder";
    EXPECT_EQ(listing.fileSize(nameHash("file.bin")), 5u);
    EXPECT_EQ(listing.fileSize(nameHash("empty.bin")), 0u);
    // A folder's name has no file size, whereas the empty file above has one, of 0.
    EXPECT_FALSE(listing.fileSize(nameHash("Zeta")).has_value());
    EXPECT_EQ(listing.extensionCounts.count(nameHash("bin")), 1u) << "the empty file is not counted";

    m_directory.write("later.bin", "1");
    // The second call returns the stored listing itself, so a file written after the first read
    // stays unseen for the life of the cache.
    EXPECT_EQ(&cache.getListing(folder()), &listing);
    EXPECT_FALSE(cache.getListing(folder()).fileSize(nameHash("later.bin")).has_value());

    // A folder that does not exist, a path that names a file and an empty path all give an empty
    // listing instead of an error.
    EXPECT_TRUE(cache.getListing(folder("missing")).subdirectories.empty());
    EXPECT_FALSE(cache.getListing(folder("file.bin")).fileSize(nameHash("file.bin")).has_value());
    EXPECT_TRUE(cache.getListing("").subdirectories.empty());

    SearchQueue queue;
    // Sub-folders are queued by how close their names are to the wanted one: "My Product" needs 0
    // edits, "My Produce" 1. Each is one level deeper than the folder given, so depth 2 becomes 3.
    cache.enqueueSubdirectories({folder(), 2}, queue, "My Product");
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(folderName(queue[0].path), "My Product");
    EXPECT_EQ(folderName(queue[1].path), "My Produce");
    EXPECT_EQ(queue[0].depth, 3u);
    EXPECT_EQ(queue[0].path, joinFolderPath(folder(), "My Product"));
}

TEST(EditDistanceTest, CountsByteEdits)
{
    EXPECT_EQ(editDistance("", ""), 0u);
    EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
    // A change of case costs one edit like any other byte.
    EXPECT_EQ(editDistance("Product", "product"), 1u);
    // Against an empty text the distance is the length of the other one.
    EXPECT_EQ(editDistance("abc", ""), 3u);
    EXPECT_EQ(editDistance("", "abcd"), 4u);
}

} // namespace

/*
 * Exercises the marker file .product_version, which lists the products in an install folder with
 * their versions and a history of marking steps. Marking changes the record and replaces the file
 * as a whole; unmarking takes a product out and deletes the file with the last one. Both return an
 * empty optional on success, so EXPECT_FALSE on them means that no error came. Besides the
 * results, the tests look at the file's text, the folder contents and the logged warnings, because
 * a refused call must leave what it found as it was.
 */
#include "model/details/ProductVersionFile.h"

#include "debug/Log.h"
#include "support/FileSizeLimit.h"
#include "support/FolderSnapshot.h"
#include "support/FileContent.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "support/UnreadableFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <tuple>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using tovlin::test::readText;
using tovlin::test::TemporaryDirectory;
using tovlin::test::TestLogger;
using namespace velk::model;
using namespace velk::model::details;

namespace {

const auto kProduct = ProductId::make(PartnerId{7}, 17);
const auto kOther = ProductId::make(PartnerId{1}, 99);
// Times in the record count steps of 100 nanoseconds, while the file holds whole seconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

/** The file's inode number: a marker replaced by a write (a new file renamed into place) has a
    new one. 0 when there is no file. */
ino_t inodeOf(const fs::path& path)
{
    // lstat looks at a link itself and does not follow it, so a link in the marker's place is not
    // mistaken for the file it leads to. The word struct is needed because a function has the same
    // name.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class ProductVersionFileTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string location() const { return m_directory.path().string(); }
    [[nodiscard]] fs::path marker() const { return m_directory.path() / ".product_version"; }

    SerializeProductVersions readBack() const
    {
        // The result has two layers: the outer one holds an error when the place could not be
        // read, the inner one is empty when there is no marker. Callers of this helper expect a
        // marker with usable products.
        auto read = readProductVersionFile(marker());
        EXPECT_TRUE(read.has_value());
        EXPECT_TRUE(read->has_value());
        return read->value_or(SerializeProductVersions{});
    }

    TemporaryDirectory m_directory;
};

TEST_F(ProductVersionFileTest, MarksNewAndChangedVersionsWithHistory)
{
    const auto v123 = SemanticVersion::make(1, 2, 3);
    EXPECT_FALSE(markProductVersionFile(location(), kProduct, v123, InstallVersionTaskType::kDownload));
    const auto text = readText(marker());
    // These checks pin the written text itself: history is the first key, the serialisation
    // version the last, and there is no white space between them.
    EXPECT_TRUE(text.starts_with("{\"history\":[")) << text;
    EXPECT_EQ(text.find_first_of(" \n\r\t"), std::string::npos);
    EXPECT_NE(text.find("{\"partnerId\":7,\"productVariantId\":17,\"productVersion\":\"1.2.3\"}"), std::string::npos);
    EXPECT_NE(text.find("\"serializationVersion\":2}"), std::string::npos);

    auto record = readBack();
    EXPECT_EQ(record.products, (std::unordered_map<ProductId, SemanticVersion>{{kProduct, v123}}));
    ASSERT_EQ(record.history.size(), 1u);
    EXPECT_EQ(record.history[0].task, InstallVersionTaskType::kDownload);
    // Dividing by the ticks per second turns the stored time into seconds since the epoch of the
    // system clock. The margin of 5 seconds covers the time between marking and checking.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_NEAR(static_cast<double>(record.history[0].time / kTicksPerSecond),
                static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now).count()), 5.0);

    // The same version again: nothing new, and the file is left as it is (not written again).
    const auto inode = inodeOf(marker());
    EXPECT_FALSE(markProductVersionFile(location(), kProduct, v123, InstallVersionTaskType::kScan));
    EXPECT_EQ(readBack(), record);
    // Equal content alone would not show that no write took place. A replacement is created while
    // the old file still exists, so it cannot have the same inode number.
    EXPECT_EQ(inodeOf(marker()), inode);

    // A new version replaces the entry and adds one history step with its task.
    const auto v200 = SemanticVersion::make(2, 0, 0);
    EXPECT_FALSE(markProductVersionFile(location(), kProduct, v200, InstallVersionTaskType::kScan));
    EXPECT_FALSE(markProductVersionFile(location(), kOther, v123, InstallVersionTaskType::kDownload));
    record = readBack();
    EXPECT_EQ(record.products, (std::unordered_map<ProductId, SemanticVersion>{{kProduct, v200}, {kOther, v123}}));
    ASSERT_EQ(record.history.size(), 3u);
    EXPECT_EQ(record.history[1].version, v200);
    EXPECT_EQ(record.history[1].task, InstallVersionTaskType::kScan);
    EXPECT_EQ(record.history[2].productId, kOther);
}

TEST_F(ProductVersionFileTest, KeepsTheNewestHundredHistoryEntriesInWholeSeconds)
{
    SerializeProductVersions record;
    record.products[kProduct] = SemanticVersion::make(1, 0, 0);
    // Entry i gets version 1.0.i and a time one tick short of second i + 1, so rounding up instead
    // of cutting off would show.
    for (int i = 0; i < 150; ++i)
        record.history.push_back({kProduct, SemanticVersion::make(1, 0, static_cast<std::uint16_t>(i)),
                                  InstallVersionTaskType::kDownload, i * kTicksPerSecond + 9'999'999});
    EXPECT_FALSE(writeProductVersionFile(marker(), record));
    // The limit applies to what is written; the caller's record keeps its 150 entries.
    EXPECT_EQ(record.history.size(), 150u);

    const auto back = readBack();
    ASSERT_EQ(back.history.size(), 100u);
    // 150 entries less the oldest 50 leaves 1.0.50 to 1.0.149. Entry 50 was given 509,999,999
    // ticks and comes back as 500,000,000, the fraction of a second being lost.
    EXPECT_EQ(back.history.front().version, SemanticVersion::make(1, 0, 50));
    EXPECT_EQ(back.history.front().time, 50 * kTicksPerSecond);
    EXPECT_EQ(back.history.back().version, SemanticVersion::make(1, 0, 149));

    record.history = {{kProduct, SemanticVersion::make(1, 0, 0), InstallVersionTaskType::kScan, 19'999'999}};
    // 19,999,999 ticks are just under 2 seconds: the file gets 1, and reading it back gives
    // 10,000,000 ticks.
    EXPECT_FALSE(writeProductVersionFile(marker(), record));
    EXPECT_NE(readText(marker()).find("\"task\":\"scan\",\"time\":1}"), std::string::npos);
    EXPECT_EQ(readBack().history.front().time, kTicksPerSecond);
}

TEST(ProductVersionParserTest, ReadsBothSerialisationVersionsLeniently)
{
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::unordered_map<ProductId, SemanticVersion>> products;
        std::size_t history;
    };
    // Serialisation version 1 has a single productId and no partner; 42 is read as variant 42 of
    // partner 1.
    const auto legacy42 = ProductId::make(PartnerId{1}, 42);
    const std::string entry = R"({"partnerId":7,"productVariantId":17,"productVersion":"1.2.3"})";
    const std::string step = R"({"partnerId":7,"productVariantId":17,"productVersion":"1.2.3","task":"scan","time":1})";
    // Bad parts are skipped where the rest is still usable: a version with one dot, a history
    // entry that is not an object or whose task is a number, a second entry for the same product.
    // The text as a whole is refused when no product is left, even if it has history, or when the
    // serialisation version is 2.0 rather than the integer 2. The history of a version 1 text is
    // not taken over, so its step gives a count of 0.
    for (const auto& [name, text, products, history] : std::vector<Case>{
             {"version 1",
              R"({"serializationVersion":1,"products":[{"productId":42,"productVersion":"1.2.3"}],"history":[)" + step + "]}",
              {{{legacy42, SemanticVersion::make(1, 2, 3)}}}, 0},
             {"version 2", R"({"serializationVersion":2,"products":[)" + entry + "],\"history\":[" + step + "]}",
              {{{kProduct, SemanticVersion::make(1, 2, 3)}}}, 1},
             {"first duplicate wins",
              R"({"serializationVersion":2,"products":[)" + entry
                  + R"(,{"partnerId":7,"productVariantId":17,"productVersion":"9.9.9"}]})",
              {{{kProduct, SemanticVersion::make(1, 2, 3)}}}, 0},
             {"one-dot version skipped",
              R"({"serializationVersion":2,"products":[{"partnerId":1,"productVariantId":99,"productVersion":"1.2"},)"
                  + entry + "]}",
              {{{kProduct, SemanticVersion::make(1, 2, 3)}}}, 0},
             {"malformed history skipped",
              R"({"serializationVersion":2,"products":[)" + entry
                  + R"(],"history":[1,{"partnerId":7},{"partnerId":7,"productVariantId":17,"productVersion":"1.2.3","task":5,"time":1},)"
                  + step + "]}",
              {{{kProduct, SemanticVersion::make(1, 2, 3)}}}, 1},
             {"fractional serialisation version", R"({"serializationVersion":2.0,"products":[)" + entry + "]}", std::nullopt, 0},
             {"products not a list", R"({"serializationVersion":2,"products":{}})", std::nullopt, 0},
             {"only history", R"({"serializationVersion":2,"products":[],"history":[)" + step + "]}", std::nullopt, 0},
             {"no products key", R"({"serializationVersion":2})", std::nullopt, 0},
             {"not JSON", "{\"serializationVersion\":", std::nullopt, 0},
             {"not an object", "[1,2]", std::nullopt, 0},
         }) {
        SCOPED_TRACE(name);
        TestLogger logger;
        const auto record = parseProductVersionFileText(text);
        EXPECT_EQ(record.has_value(), products.has_value());
        if (record) {
            EXPECT_EQ(record->products, *products);
            EXPECT_EQ(record->history.size(), history);
        }
        // The second parser returns just the products and has to agree with the full one on each
        // text, refusals included.
        EXPECT_EQ(parseVersionMarkerProducts(text), products);
        // Level 5 is where the failed assertion below is logged. Malformed text is expected input
        // and must not cause one.
        EXPECT_EQ(logger.count(5), 0u);
    }

    TestLogger logger;
    // Serialisation version 3 is well formed but unknown, and is refused with a failed assertion,
    // unlike the texts above.
    EXPECT_FALSE(parseProductVersionFileText(R"({"serializationVersion":3,"products":[)" + entry + "]}"));
    EXPECT_EQ(logger.count(5, "Assertion \"false\" failed in"), 1u);
    EXPECT_EQ(installVersionTaskTypeFromText("scan"), InstallVersionTaskType::kScan);
    // The names are compared with case, and this unmatched one counts as a download.
    EXPECT_EQ(installVersionTaskTypeFromText("Scan"), InstallVersionTaskType::kDownload);
    EXPECT_EQ(installVersionTaskTypeText(InstallVersionTaskType::kDownload), "download");
}

TEST_F(ProductVersionFileTest, UnmarksProductsAndDeletesTheFileWithTheLast)
{
    // Without a marker there is nothing to take out: that is a success, and no file is made.
    EXPECT_FALSE(unmarkProductVersionFile(location(), kProduct));
    EXPECT_FALSE(fs::exists(marker()));

    EXPECT_FALSE(markProductVersionFile(location(), kProduct, SemanticVersion::make(1, 0, 0), InstallVersionTaskType::kDownload));
    EXPECT_FALSE(markProductVersionFile(location(), kOther, SemanticVersion::make(2, 0, 0), InstallVersionTaskType::kDownload));
    const auto before = readText(marker());
    const auto time = fs::last_write_time(marker());
    // A product that is not listed leaves the file unwritten, which the unchanged write time shows
    // in addition to the text.
    EXPECT_FALSE(unmarkProductVersionFile(location(), ProductId::make(PartnerId{5}, 5)));
    EXPECT_EQ(readText(marker()), before);
    EXPECT_EQ(fs::last_write_time(marker()), time);

    EXPECT_FALSE(unmarkProductVersionFile(location(), kProduct));
    const auto record = readBack();
    EXPECT_EQ(record.products.size(), 1u);
    // Taking out a product neither adds a history step nor removes its old ones, so both marking
    // steps remain.
    EXPECT_EQ(record.history.size(), 2u);
    EXPECT_FALSE(unmarkProductVersionFile(location(), kOther));
    EXPECT_FALSE(fs::exists(marker()));

    // A marker without usable products is not ours to delete.
    std::ofstream(marker()) << R"({"serializationVersion":2,"products":[]})";
    EXPECT_EQ(unmarkProductVersionFile(location(), kOther), ProductVersionFileError::kFailedToRead);
    EXPECT_TRUE(fs::exists(marker()));
}

// A write the process did not live to finish leaves its temporary file beside the marker: each
// marking and unmarking removes such leftovers first, whether it then writes or not. Only names
// the writer makes are removed (not a folder, nor a name of another length).
TEST_F(ProductVersionFileTest, LeftoverTemporaryFilesOfTheMarkerGoBeforeEachMarking)
{
    const auto v100 = SemanticVersion::make(1, 0, 0);
    // The writer's names end in 16 hexadecimal digits. The next two names differ from that in one
    // point each: 4 digits instead of 16, and the right length but a folder.
    const auto leftover = m_directory.path() / ".product_version.tmp-0123456789abcdef";
    const auto otherName = m_directory.path() / ".product_version.tmp-0123";
    const auto folder = m_directory.path() / ".product_version.tmp-fedcba9876543210";
    fs::create_directory(folder);
    std::ofstream(otherName) << "kept";
    struct Case {
        const char* name;
        std::function<std::optional<ProductVersionFileError>()> operation;
    };
    // The order of the rows matters, as they work on one folder: the first creates the marker, the
    // second finds it unchanged, the third adds a product, and the last two take both out, so that
    // no marker is left at the end.
    for (const auto& [name, operation] : std::vector<Case>{
             {"a new product", [&] { return markProductVersionFile(location(), kProduct, v100, InstallVersionTaskType::kDownload); }},
             {"an unchanged product", [&] { return markProductVersionFile(location(), kProduct, v100, InstallVersionTaskType::kScan); }},
             {"another product", [&] { return markProductVersionFile(location(), kOther, v100, InstallVersionTaskType::kScan); }},
             {"an unmarked product", [&] { return unmarkProductVersionFile(location(), kOther); }},
             {"the last product", [&] { return unmarkProductVersionFile(location(), kProduct); }},
         }) {
        SCOPED_TRACE(name);
        // The text is cut off in the middle of a key, as an interrupted write could leave it. It
        // is planted anew each round, because the round before removed it.
        std::ofstream(leftover) << "{\"serializa";
        EXPECT_FALSE(operation());
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::exists(otherName));
    }
    EXPECT_FALSE(fs::exists(marker()));
}

// Nothing but the marker belongs at its place: an empty folder there is deleted by the next read,
// and marking goes on. A folder that holds anything (a file of the user's, a folder) holds the
// user's files: reading, marking and unmarking leave it as it is, name it in a warning and say
// that what stands there is no marker.
TEST_F(ProductVersionFileTest, AnEmptyFolderInPlaceOfTheMarkerIsDeletedOneHoldingAnythingStays)
{
    fs::create_directories(marker());
    const auto read = readProductVersionFile(marker());
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->has_value());
    EXPECT_FALSE(fs::exists(marker()));

    fs::create_directories(marker());
    EXPECT_FALSE(markProductVersionFile(location(), kProduct, SemanticVersion::make(1, 0, 0), InstallVersionTaskType::kDownload));
    EXPECT_TRUE(fs::is_regular_file(marker()));

    // A write alone never replaces a folder: its rename fails, even onto an empty one.
    const auto record = readBack();
    fs::remove(marker());
    fs::create_directories(marker());
    EXPECT_EQ(writeProductVersionFile(marker(), record), ProductVersionFileError::kFailedToWrite);
    EXPECT_TRUE(fs::is_directory(marker()));

    // A name ending in a slash stands for a folder, the other for a file. An empty folder inside
    // is content too and keeps the outer one from being deleted.
    for (const auto* held : {"keep.txt", "folder/"}) {
        SCOPED_TRACE(held);
        fs::remove_all(marker());
        const std::string name(held);
        if (name.ends_with('/'))
            fs::create_directories(marker() / name);
        else
            m_directory.write((marker() / name).string(), "x");
        const auto before = tovlin::test::snapshotFolder(m_directory.path());
        TestLogger log;
        const auto readAgain = readProductVersionFile(marker());
        ASSERT_FALSE(readAgain.has_value());
        EXPECT_EQ(readAgain.error(), ProductVersionFileError::kNotAMarkerFile);
        EXPECT_EQ(markProductVersionFile(location(), kProduct, SemanticVersion::make(2, 0, 0), InstallVersionTaskType::kScan),
                  ProductVersionFileError::kNotAMarkerFile);
        EXPECT_EQ(unmarkProductVersionFile(location(), kProduct), ProductVersionFileError::kNotAMarkerFile);
        EXPECT_FALSE(readMarkedVersion(location(), kProduct).has_value());
        EXPECT_EQ(tovlin::test::snapshotFolder(m_directory.path()), before);
        // One warning each comes from reading, marking and unmarking; readMarkedVersion answers
        // without one.
        EXPECT_EQ(log.count(quarn::debug::kWarn, marker().string() + " is a folder that holds files"), 3u);
    }
}

TEST_F(ProductVersionFileTest, NeverLeavesAPartlyWrittenMarker)
{
    EXPECT_FALSE(markProductVersionFile(location(), kProduct, SemanticVersion::make(1, 0, 0), InstallVersionTaskType::kDownload));
    const auto before = readText(marker());
    {
        // Sixteen bytes are fewer than a single product entry takes, so the write breaks off part
        // way. The old marker has to survive, and the listing below shows that no temporary file
        // stays behind either.
        const tovlin::test::FileSizeLimit limit(16);
        EXPECT_EQ(markProductVersionFile(location(), kOther, SemanticVersion::make(2, 0, 0), InstallVersionTaskType::kScan),
                  ProductVersionFileError::kFailedToWrite);
    }
    EXPECT_EQ(readText(marker()), before);
    const std::vector<fs::path> entries{fs::directory_iterator(m_directory.path()), fs::directory_iterator()};
    EXPECT_EQ(entries, std::vector<fs::path>{marker()});

    // An unreadable marker (a pipe: reading it would wait for ever) stops marking before
    // anything is written; so does a link in the marker's place, which is named.
    fs::remove(marker());
    ASSERT_EQ(::mkfifo(marker().c_str(), 0600), 0);
    EXPECT_EQ(markProductVersionFile(location(), kProduct, SemanticVersion::make(3, 0, 0), InstallVersionTaskType::kScan),
              ProductVersionFileError::kNotAMarkerFile);
    EXPECT_TRUE(fs::is_fifo(marker()));
    fs::remove(marker());
    fs::create_symlink(m_directory.path() / "nowhere", marker());
    // Started after the pipe was tried, so the count of 1 belongs to the link alone.
    tovlin::test::TestLogger log;
    EXPECT_EQ(markProductVersionFile(location(), kProduct, SemanticVersion::make(3, 0, 0), InstallVersionTaskType::kScan),
              ProductVersionFileError::kLinkOnTheWay);
    EXPECT_EQ(log.count(quarn::debug::kWarn, marker().string() + " is a link"), 1u);
    EXPECT_TRUE(fs::is_symlink(marker()));
    // The link leads nowhere, so a write through it would have created this file.
    EXPECT_FALSE(fs::exists(m_directory.path() / "nowhere"));
}

// What stands in the marker's place may be no marker: a pipe (whose read would wait for a writer
// for ever), a link to /dev/zero (bytes without end), a sparse 8 GiB file (more memory than the
// program may take). Every read ends at once without reading it: the version asked for is not
// there, a read names why (a warning; a mere look for the version names no link), and marking or
// unmarking leaves it as it is. A marker that is just not too large is read.
TEST(ProductVersionFileEntriesTest, NoReadWaitsForOrReadsWholeWhatIsNoMarker)
{
    using tovlin::test::UnreadableFile;
    for (const auto planted : tovlin::test::kUnreadableFiles) {
        SCOPED_TRACE(tovlin::test::nameOf(planted));
        TemporaryDirectory directory;
        const auto root = directory.path() / "Parent";
        const auto location = root / "Product";
        fs::create_directories(location);
        const auto marker = location / ".product_version";
        ASSERT_TRUE(tovlin::test::plantUnreadable(planted, marker));
        const auto rooted = velk::util::files::RootedLocation::open(root.string(), location.string());
        ASSERT_TRUE(rooted.has_value());
        // The link is reported as a link, whatever it leads to; the pipe and the large file are
        // refused as no marker for their kind and their size.
        const auto expected = planted == UnreadableFile::kLinkToZeros ? ProductVersionFileError::kLinkOnTheWay
                                                                      : ProductVersionFileError::kNotAMarkerFile;
        const auto warning = planted == UnreadableFile::kLinkToZeros ? marker.string() + " is a link"
                             : planted == UnreadableFile::kPipe     ? "it is not a regular file"
                                                                    : "it is larger than 1048576 bytes";

        // The five calls below give five warnings for the pipe and for the large file. For the
        // link the two readMarkedVersion calls stay silent, which leaves 3.
        TestLogger log;
        // An empty result stands for calls that did not come back in time, so a read that waits
        // shows up as a failure of the test.
        const auto read = tovlin::test::readWithinBound(marker, [&] {
            return std::tuple{readMarkedVersion(location.string(), kProduct),
                              readMarkedVersion(root.string(), location.string(), kProduct),
                              readProductVersionFile(*rooted),
                              markProductVersionFile(*rooted, kProduct, SemanticVersion::make(1, 0, 0),
                                                     InstallVersionTaskType::kScan),
                              unmarkProductVersionFile(*rooted, kProduct)};
        });
        ASSERT_TRUE(read.has_value()) << "a read waited";
        const auto& [marked, markedBelowRoot, record, markError, unmarkError] = *read;
        EXPECT_FALSE(marked.has_value());
        EXPECT_FALSE(markedBelowRoot.has_value());
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error(), expected);
        EXPECT_EQ(markError, expected);
        EXPECT_EQ(unmarkError, expected);
        // Only what would write through a link names it.
        EXPECT_EQ(log.count(quarn::debug::kWarn, warning), planted == UnreadableFile::kLinkToZeros ? 3u : 5u);
        EXPECT_TRUE(tovlin::test::isStillAsPlanted(planted, marker));
    }

    TemporaryDirectory directory;
    const auto text = R"({"serializationVersion":2,"products":[{"partnerId":7,"productVariantId":17,"productVersion":"1.2.3"}]})";
    // White space after the JSON is allowed, so the padding changes the size alone: the text fills
    // the limit exactly and is read, and one more space makes it too large.
    const std::string padded = std::string(text) + std::string(kMaxVersionMarkerBytes - std::strlen(text), ' ');
    directory.write(".product_version", padded);
    EXPECT_EQ(readMarkedVersion(directory.path().string(), kProduct), SemanticVersion::make(1, 2, 3));
    directory.write(".product_version", padded + " ");
    EXPECT_FALSE(readMarkedVersion(directory.path().string(), kProduct).has_value());
}

// A link at the brand folder (between the root and the install folder) or at the install folder
// itself, leading to a folder with a marker of its own: marking, unmarking and reading stop naming
// the link, and that marker is neither read nor changed.
TEST(ProductVersionFileLinksTest, ALinkOnTheWayIsNeverWrittenThrough)
{
    for (const auto* linked : {"Brand", "Brand/Product"}) {
        SCOPED_TRACE(linked);
        TemporaryDirectory directory;
        const auto root = directory.path() / "Parent";
        const auto location = root / "Brand" / "Product";
        fs::create_directories(location);
        const auto elsewhere = directory.path() / "elsewhere";
        // The marker elsewhere lists the same product that the calls below ask for, at 1.0.0, so a
        // read through the link would find it and a marking with 2.0.0 would change it.
        directory.write("elsewhere/Product/.product_version",
                        R"({"serializationVersion":2,"products":[{"partnerId":1,"productVariantId":7,"productVersion":"1.0.0"}]})");
        // Either link makes Parent/Brand/Product lead to the same folder: through Brand to
        // elsewhere and on to its Product, or straight to elsewhere/Product.
        const auto target = std::string(linked) == "Brand" ? elsewhere : elsewhere / "Product";
        // The real folder is moved aside first, since a link cannot be created where something
        // already stands.
        fs::rename(root / linked, directory.path() / "moved");
        fs::create_directory_symlink(target, root / linked);
        const auto before = tovlin::test::snapshotFolder(elsewhere);

        tovlin::test::TestLogger log;
        const auto product = ProductId::make(PartnerId{1}, 7);
        EXPECT_EQ(markProductVersionFile(root.string(), location.string(), product, SemanticVersion::make(2, 0, 0),
                                         InstallVersionTaskType::kScan),
                  ProductVersionFileError::kLinkOnTheWay);
        const auto rooted = velk::util::files::RootedLocation::open(root.string(), location.string());
        // Opening succeeds in spite of the link; the refusal comes from the calls that use the
        // location.
        ASSERT_TRUE(rooted.has_value());
        EXPECT_EQ(unmarkProductVersionFile(*rooted, product), ProductVersionFileError::kLinkOnTheWay);
        EXPECT_EQ(readProductVersionFile(*rooted).error(), ProductVersionFileError::kLinkOnTheWay);
        // Marking, unmarking and reading warn once each, and the warning names the linked folder
        // rather than the marker below it.
        EXPECT_EQ(log.count(quarn::debug::kWarn, (root / linked).string() + " is a link"), 3u);
        EXPECT_EQ(tovlin::test::snapshotFolder(elsewhere), before);
    }
}

} // namespace

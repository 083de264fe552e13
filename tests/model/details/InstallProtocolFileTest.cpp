/*
 * Checks how install protocols are parsed, stored, merged and removed, and what happens when
 * something else occupies the place of a protocol. The tests plant entries in a temporary
 * directory, run the protocol's operations on them and then compare the records in memory with the
 * exact bytes on disk. Where an entry must stay untouched, a snapshot taken beforehand is compared
 * with one taken afterwards. Log counters tell an expected warning about outside input from a
 * failed internal check.
 */
#include "model/details/InstallProtocolFile.h"

#include "debug/Log.h"
#include "support/FileContent.h"
#include "support/FolderSnapshot.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "support/UnreadableFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

namespace fs = std::filesystem;
using tovlin::test::readText;
using tovlin::test::TemporaryDirectory;
using tovlin::test::TestLogger;
using namespace velk::model::details;
using velk::util::files::WrittenFiles;

namespace {

// Sets out the layout on disk: a protocol folder inside the install folder with one file per
// product, named by its variant id (17 here), and beside it the single legacy file that names no
// product. The path helpers only build paths and create nothing, so a test decides itself what
// exists.
class InstallProtocolFileTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string location() const { return m_directory.path().string(); }
    [[nodiscard]] fs::path folder() const { return m_directory.path() / ".product_install_protocols"; }
    [[nodiscard]] fs::path productFile() const { return folder() / "17"; }
    [[nodiscard]] fs::path legacyFile() const { return m_directory.path() / ".product_install_protocol"; }

    // Every call uses the same location and id, so a second object made in a test works on the
    // file that the first one left behind.
    std::unique_ptr<InstallProtocolFile> make(bool adopt = true) const
    {
        auto protocol = InstallProtocolFile::create(location(), 17, adopt);
        EXPECT_NE(protocol, nullptr);
        return protocol;
    }

    TemporaryDirectory m_directory;
};

TEST(InstallProtocolParserTest, ReadsTheRecordsThatParseAndSkipsTheRest)
{
    // A record is a path, a colon and a size on a line ended by CRLF or a bare LF. "broken" has no
    // colon, "y:+4" has a plus sign, the size of "z" exceeds 64 bits and "-only:-" has no digits,
    // so these four are skipped without affecting their neighbours. An empty path, a negative size
    // and the smallest 64-bit value are accepted.
    const auto text = "\r\nPacks/a.wav:1024\r\nPacks/a.wav:2048\r\nbroken\r\n:5\r\nx:-3\r\ny:+4\r\nz:"
                      + std::string("12345678901234567890") + "\nunix:7\n\n-only:-\nmax:-9223372036854775808";
    const auto records = parseInstallProtocolRecords(text);
    // Records with the same path are collected under one key, so the two sizes of Packs/a.wav are
    // both kept.
    EXPECT_EQ(records, (InstallProtocolRecords{{"Packs/a.wav", {1024, 2048}},
                                               {"", {5}},
                                               {"x", {-3}},
                                               {"unix", {7}},
                                               {"max", {std::numeric_limits<std::int64_t>::min()}}}));
}

TEST_F(InstallProtocolFileTest, CreateNeedsAnExistingFolder)
{
    const auto file = m_directory.write("file", "x");
    EXPECT_EQ(InstallProtocolFile::create(file.string(), 1, true), nullptr);
    EXPECT_EQ(InstallProtocolFile::create((m_directory.path() / "missing").string(), 1, true), nullptr);
    EXPECT_NE(InstallProtocolFile::create(location(), 1, true), nullptr);
    // Creating the object writes nothing; the protocol folder appears only once the protocol is
    // used.
    EXPECT_FALSE(fs::exists(m_directory.path() / ".product_install_protocols"));
}

TEST_F(InstallProtocolFileTest, AppendsEachRecordOnceAcrossCloseAndLoad)
{
    auto protocol = make();
    // Appending nothing counts as success, and so does appending a record that is already there;
    // the file then holds the record just once.
    EXPECT_TRUE(protocol->appendRecords({}));
    EXPECT_TRUE(protocol->appendRecords({{"a", 5}}));
    EXPECT_TRUE(protocol->appendRecords({{"a", 5}}));
    EXPECT_TRUE(fs::is_directory(folder()));
    // The line break stands before each record, not after it. A further record can thus be added
    // at the end without looking at how the file ends.
    EXPECT_EQ(readText(productFile()), "\r\na:5");

    const auto closed = protocol->close();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->path, productFile());
    EXPECT_EQ(closed->records, (InstallProtocolRecords{{"a", {5}}}));
    // The first close hands over the path and the records; with nothing open any more, a second
    // one has nothing to give.
    EXPECT_FALSE(protocol->close().has_value());

    // Loading brings the records back from disk, so the repeated a:5 is still recognised after the
    // close and the file does not grow.
    protocol->load();
    EXPECT_TRUE(protocol->appendRecords({{"a", 5}}));
    EXPECT_EQ(readText(productFile()), "\r\na:5");
    // The same path with another size is a new record: a then has the sizes 5 and 6.
    EXPECT_TRUE(protocol->appendRecords({{"a", 6}, {"dir/b", 1}}));
    protocol.reset();

    // load() is not called on this object, yet records() gives what is on disk.
    auto again = make();
    EXPECT_EQ(again->records(), (InstallProtocolRecords{{"a", {5, 6}}, {"dir/b", {1}}}));
}

TEST_F(InstallProtocolFileTest, AdoptsOrDeletesTheLegacyProtocol)
{
    // existingProductFile is empty when the product has no protocol file yet. expectedProductFile
    // is the exact content after loading, and legacyRemains tells whether the legacy file is still
    // there then.
    struct Case {
        std::string name;
        bool adopt;
        std::optional<std::string> existingProductFile;
        std::string legacy;
        std::string expectedProductFile;
        bool legacyRemains;
    };
    // Adoption adds the legacy text unchanged behind the product's own. This works because each
    // record brings its own leading line break: "\r\nmine:2" and "\r\nold:1" join into two proper
    // records. Without adoption the legacy records are dropped together with their file.
    for (const auto& [name, adopt, existing, legacy, expected, legacyRemains] : std::vector<Case>{
             {"adopted into a new file", true, std::nullopt, "\r\nold:1", "\r\nold:1", false},
             {"deleted without adoption", false, std::nullopt, "\r\nold:1", "", false},
             {"appended to an existing file", true, "\r\nmine:2", "\r\nold:1", "\r\nmine:2\r\nold:1", false},
             {"empty legacy file left alone", true, "\r\nmine:2", "", "\r\nmine:2", true},
             {"deleted next to an existing file", false, "\r\nmine:2", "\r\nold:1", "\r\nmine:2", false},
         }) {
        SCOPED_TRACE(name);
        // All cases share one directory, so the protocol folder of the previous case has to go
        // first.
        fs::remove_all(folder());
        if (existing)
            m_directory.write(".product_install_protocols/17", *existing);
        m_directory.write(".product_install_protocol", legacy);
        auto protocol = make(adopt);
        protocol->load();
        EXPECT_EQ(readText(productFile()), expected);
        EXPECT_EQ(fs::exists(legacyFile()), legacyRemains);
        EXPECT_EQ(protocol->records(), parseInstallProtocolRecords(expected));
        // Needed after the case that leaves the empty legacy file in place; in the others it is
        // already gone and nothing happens.
        fs::remove(legacyFile());
    }
}

TEST_F(InstallProtocolFileTest, ReplacesAPlainFileWhereTheFolderBelongs)
{
    m_directory.write(".product_install_protocols", "not a folder");
    auto protocol = make();
    // Nothing is appended in this test: after reading the records alone, the plain file has given
    // way to a folder with an empty protocol file in it.
    EXPECT_TRUE(protocol->records().empty());
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(fs::is_regular_file(productFile()));
    EXPECT_EQ(fs::file_size(productFile()), 0u);
}

// A folder at the place of the product's protocol file or of the legacy file: an empty one is
// removed and the protocol goes on as without it. One that holds anything holds the user's files:
// it stays as it is, named in a warning, and for the product's file the protocol says what stands
// in its way; nothing is read or recorded there, and the removal of the protocol leaves it.
TEST_F(InstallProtocolFileTest, AnEmptyFolderInPlaceOfAProtocolIsRemovedOneHoldingAnythingStays)
{
    for (const bool atProductFile : {true, false}) {
        for (const bool holdsFile : {false, true}) {
            SCOPED_TRACE(std::string(atProductFile ? "at the product's file" : "at the legacy file")
                         + (holdsFile ? ", holding a file" : ", empty"));
            fs::remove_all(folder());
            // remove_all is needed because the previous round may have left a folder with a file
            // in it here, which a plain remove refuses to delete.
            fs::remove_all(legacyFile());
            const auto place = atProductFile ? productFile() : legacyFile();
            fs::create_directories(place);
            if (holdsFile)
                m_directory.write((place / "keep.txt").string(), "x");
            const auto before = tovlin::test::snapshotFolder(place);
            // Created after the set-up and directly before the protocol, so the counts below cover
            // only what the protocol logs.
            TestLogger log;
            auto protocol = make();
            protocol->load();
            EXPECT_TRUE(protocol->records().empty());
            // The outcome is the same for both places: the empty folder is gone, the product has a
            // regular protocol file, and no warning is given since nothing of the user's was
            // affected.
            if (!holdsFile) {
                EXPECT_FALSE(fs::exists(legacyFile()));
                EXPECT_TRUE(fs::is_regular_file(productFile()));
                EXPECT_EQ(protocol->entryInTheWay(), std::nullopt);
                EXPECT_EQ(log.count(quarn::debug::kWarn), 0u);
                continue;
            }
            EXPECT_EQ(log.count(quarn::debug::kWarn, place.string() + " is a folder that holds files"), 1u);
            EXPECT_EQ(tovlin::test::snapshotFolder(place), before);
            // A blocked legacy file only means that there is nothing to adopt. The product's own
            // file is still created and nothing is reported as standing in its way.
            if (!atProductFile) {
                EXPECT_TRUE(fs::is_regular_file(productFile()));
                EXPECT_EQ(protocol->entryInTheWay(), std::nullopt);
                continue;
            }
            // With its own place taken, the protocol reports that path and refuses both the append
            // and the removal, and the snapshot afterwards shows that neither attempt touched the
            // folder.
            EXPECT_EQ(protocol->entryInTheWay(), productFile().string());
            EXPECT_FALSE(protocol->appendRecords({{"a", 1}}));
            EXPECT_FALSE(protocol->removeProtocolFile());
            EXPECT_EQ(tovlin::test::snapshotFolder(place), before);
        }
    }
}

TEST_F(InstallProtocolFileTest, RemoveRecordsKeepsTheOthersAndRewritesWhole)
{
    auto protocol = make();
    EXPECT_TRUE(protocol->appendRecords({{"a", 1}, {"b", 3}, {"c", 4}}));
    EXPECT_TRUE(protocol->appendRecords({{"a", 2}}));
    // The result tells whether any given path had a record: "x" alone matches nothing, while "a"
    // with "x" succeeds because of "a". A path is removed with all its sizes, here both 1 and 2.
    EXPECT_FALSE(protocol->removeRecords({"x"}));
    EXPECT_TRUE(protocol->removeRecords({"a", "x"}));
    EXPECT_EQ(protocol->records(), (InstallProtocolRecords{{"b", {3}}, {"c", {4}}}));
    EXPECT_EQ(readText(productFile()), "\r\nb:3\r\nc:4");
    // The protocol file has to be the only entry in the folder, so the rewrite must not leave a
    // temporary file behind.
    const std::vector<fs::path> entries{fs::directory_iterator(folder()), fs::directory_iterator()};
    EXPECT_EQ(entries, std::vector<fs::path>{productFile()});

    // Appending goes on into the rewritten file.
    EXPECT_TRUE(protocol->appendRecords({{"d", 5}}));
    EXPECT_EQ(parseInstallProtocolRecords(readText(productFile())),
              (InstallProtocolRecords{{"b", {3}}, {"c", {4}}, {"d", {5}}}));

    // A rewrite that cannot happen keeps every record, on disk and in memory.
    fs::remove(productFile());
    // The folder is given content on purpose: an empty one in this place would be removed and the
    // rewrite could go on.
    fs::create_directories(productFile() / "blocker");
    EXPECT_FALSE(protocol->removeRecords({"b"}));
    EXPECT_EQ(protocol->records(), (InstallProtocolRecords{{"b", {3}}, {"c", {4}}, {"d", {5}}}));
}

TEST_F(InstallProtocolFileTest, AFileThatCannotBeOpenedKeepsItsRecords)
{
    m_directory.write(".product_install_protocols/17", "\r\nkept:1");
    auto protocol = make();
    // Reads the records while the file is still in place, so that the object holds them in memory
    // before the file is swapped for a folder.
    EXPECT_EQ(protocol->records().size(), 1u);
    // Something that is no file now stands where the protocol was found.
    fs::rename(productFile(), m_directory.path() / "moved");
    fs::create_directories(productFile() / "blocker");

    TestLogger logger;
    EXPECT_FALSE(protocol->appendRecords({{"new", 2}}));
    // Unlike the links and foreign entries in the later tests, a protocol that was already found
    // and then cannot be opened counts as a failed check as well as a logged failure.
    EXPECT_EQ(logger.count(5, "Assertion \"false\" failed in"), 1u);
    EXPECT_EQ(logger.count(4, "Failed to open file stream at " + productFile().string()), 1u);
    EXPECT_TRUE(fs::exists(productFile() / "blocker"));
    // The new record never reached the disk, so it must not show up in memory either.
    EXPECT_EQ(protocol->records(), (InstallProtocolRecords{{"kept", {1}}}));
}

TEST_F(InstallProtocolFileTest, RemovesTheProtocolFileAndAnEmptyFolder)
{
    // A second product shares the protocol folder. Removing the protocol of 17 must leave the
    // folder because 18 is still in it; removing 18 empties the folder and takes it along. The
    // install folder itself stays, with nothing left in it.
    auto other = InstallProtocolFile::create(location(), 18, true);
    auto protocol = make();
    EXPECT_TRUE(protocol->appendRecords({{"a", 1}}));
    EXPECT_TRUE(other->appendRecords({{"b", 1}}));
    EXPECT_TRUE(protocol->removeProtocolFile());
    EXPECT_FALSE(fs::exists(productFile()));
    EXPECT_TRUE(fs::exists(folder() / "18"));
    EXPECT_TRUE(other->removeProtocolFile());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(isDirectoryEmpty(m_directory.path()));
}

// A link planted after the protocol was found, at the install folder, at its protocol folder or at
// the protocol file: the append stops with a warning naming the link (no failed check: the link
// is outside input), and neither it nor the rewrite and removal that follow make or change
// anything where the link leads.
TEST(InstallProtocolFileLinksTest, ALinkPlantedOnTheWayIsNeverWrittenThrough)
{
    // The paths are relative to Parent and go one level deeper each time: the install folder, its
    // protocol folder, the protocol file.
    for (const auto* linked : {"Product", "Product/.product_install_protocols", "Product/.product_install_protocols/17"}) {
        SCOPED_TRACE(linked);
        TemporaryDirectory directory;
        const auto root = directory.path() / "Parent";
        const auto location = root / "Product";
        directory.write("Parent/Product/.product_install_protocols/17", "\r\na:1");
        // Mirrors the layout of the product folder, so whichever level is linked, a write through
        // the link would meet a matching file and show up in the snapshot.
        directory.write("elsewhere/.product_install_protocols/17", "\r\nuser:1");
        // The location is opened together with its parent as the root, so the install folder
        // itself lies below the root and can be swapped for a link like the other two.
        auto rooted = velk::util::files::RootedLocation::open(root.string(), location.string());
        ASSERT_TRUE(rooted.has_value());
        auto protocol = InstallProtocolFile::create(std::move(*rooted), 17, true);
        ASSERT_NE(protocol, nullptr);
        // Makes the protocol find and read its file before the link is planted.
        EXPECT_EQ(protocol->records(), (InstallProtocolRecords{{"a", {1}}}));

        // Picks the counterpart of the swapped entry: for the protocol file it is
        // elsewhere/.product_install_protocols/17, for the install folder elsewhere itself. It has
        // to be worked out before the link exists, because fs::relative resolves links.
        const auto elsewhere = directory.path() / "elsewhere" / fs::relative(root / linked, location);
        fs::rename(root / linked, directory.path() / "moved");
        // Some platforms, Windows among them, distinguish links to folders from links to files, so
        // the call has to match the target.
        if (fs::is_directory(elsewhere))
            fs::create_directory_symlink(elsewhere, root / linked);
        else
            fs::create_symlink(elsewhere, root / linked);
        const auto before = tovlin::test::snapshotFolder(directory.path() / "elsewhere");

        TestLogger log;
        EXPECT_FALSE(protocol->appendRecords({{"b", 2}}));
        EXPECT_EQ(log.count(quarn::debug::kWarn, (root / linked).string() + " is a link"), 1u);
        // Found again, a link in the place of the protocol's folder or file is replaced itself.
        (void)protocol->removeRecords({"a"});
        (void)protocol->removeProtocolFile();
        EXPECT_EQ(log.count(5, "Assertion"), 0u);
        // Compared only after the append, the rewrite and the removal, so it covers all three.
        EXPECT_EQ(tovlin::test::snapshotFolder(directory.path() / "elsewhere"), before);
    }
}

// What the protocols of a folder say of its files is read without changing anything there: only
// files named by a product variant id are protocols, the legacy file is nobody's, a link is
// never followed.
TEST_F(InstallProtocolFileTest, TheOwnersOfAFoldersFilesAreReadWithoutChangingIt)
{
    TemporaryDirectory outside;
    const auto linkedTo = outside.write("31", "\r\nlinked.wav:1");
    m_directory.write(".product_install_protocol", "\r\nlegacy.wav:1");
    m_directory.write(".product_install_protocols/17", "\r\nown.wav:1");
    // The four records give two keys: Packs\A.WAV becomes packs/a.wav, ./b.wav and b.wav are the
    // same file, and ../up.wav is dropped because it leaves the folder.
    m_directory.write(".product_install_protocols/23", "\r\nPacks\\A.WAV:1\r\n./b.wav:2\r\nb.wav:3\r\n../up.wav:4");
    // This entry and the next three must not count as protocols: an id with a leading zero, a
    // temporary file name, a folder named like an id, and a link named like an id.
    m_directory.write(".product_install_protocols/042", "\r\nleading-zero.wav:1");
    m_directory.write(".product_install_protocols/.23.tmp-0123456789abcdef", "\r\ntemporary.wav:1");
    m_directory.write(".product_install_protocols/99/inside.wav", "x");
    fs::create_symlink(linkedTo, folder() / "31");
    const auto before = tovlin::test::snapshotFolder(m_directory.path());

    const auto rooted = velk::util::files::RootedLocation::open(location());
    ASSERT_TRUE(rooted.has_value());
    // For product 17 its own file only sets hasOwnProtocol, so own.wav is not among the paths of
    // others. Product 5 has no file, and for it the records of 17 belong to another product, which
    // adds own.wav below.
    auto owners = readInstallProtocolOwners(*rooted, 17);
    EXPECT_TRUE(owners.hasOwnProtocol);
    EXPECT_EQ(owners.otherProductsPaths, (std::unordered_set<std::string>{"packs/a.wav", "b.wav"}));
    owners = readInstallProtocolOwners(*rooted, 5);
    EXPECT_FALSE(owners.hasOwnProtocol);
    EXPECT_EQ(owners.otherProductsPaths, (std::unordered_set<std::string>{"packs/a.wav", "b.wav", "own.wav"}));
    EXPECT_EQ(tovlin::test::snapshotFolder(m_directory.path()), before);

    TemporaryDirectory empty;
    // A folder without any protocol gives an empty answer, and asking does not create the protocol
    // folder.
    owners = readInstallProtocolOwners(*velk::util::files::RootedLocation::open(empty.path().string()), 17);
    EXPECT_FALSE(owners.hasOwnProtocol);
    EXPECT_TRUE(owners.otherProductsPaths.empty());
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(InstallProtocolPathKeyTest, ComparesPathsAsOneFileOnWindows)
{
    // The key is lower case with forward slashes, and doubled slashes and "." parts are dropped,
    // so different spellings of one path compare equal.
    EXPECT_EQ(installProtocolPathKey("Packs/A.wav"), "packs/a.wav");
    EXPECT_EQ(installProtocolPathKey("Packs\\Sub//./A.WAV"), "packs/sub/a.wav");
    // Paths that name no file inside the folder get no key. In "a/../../b.wav" the first ".." only
    // undoes "a", but the second one leaves the folder.
    for (const auto* refused : {"", ".", "../a.wav", "/abs.wav", "C:/drive.wav", "a/../../b.wav"})
        EXPECT_EQ(installProtocolPathKey(refused), std::nullopt) << refused;
}

// What stands in the place of the product's protocol file, of the legacy protocol to adopt, or of
// another product's protocol may be no protocol: a pipe (whose read would wait for a writer for
// ever), a link to /dev/zero (bytes without end), a sparse 8 GiB file (more memory than the
// program may take). Finding and reading the protocols ends at once without reading it, with a
// warning naming why and no failed check (it is outside input): its records stay unknown. A
// legacy entry that is no file is removed, as before; a legacy file too large to read stays.
// Appending never waits either.
TEST(InstallProtocolFileEntriesTest, NoReadWaitsForOrReadsWholeWhatIsNoProtocol)
{
    using tovlin::test::UnreadableFile;
    enum class Place { kOwn, kLegacy, kAnothers };
    for (const auto place : {Place::kOwn, Place::kLegacy, Place::kAnothers}) {
        for (const auto planted : tovlin::test::kUnreadableFiles) {
            SCOPED_TRACE(std::string(tovlin::test::nameOf(planted))
                         + (place == Place::kOwn      ? " as the product's protocol"
                            : place == Place::kLegacy ? " as the legacy protocol"
                                                      : " as another product's protocol"));
            TemporaryDirectory directory;
            fs::create_directories(directory.path() / ".product_install_protocols");
            // 17 is the product under test and 18 the other one, so the same entry is met once as
            // the protocol to use and once as a neighbour that is only looked at for its owners.
            const auto path = place == Place::kOwn      ? directory.path() / ".product_install_protocols" / "17"
                              : place == Place::kLegacy ? directory.path() / ".product_install_protocol"
                                                        : directory.path() / ".product_install_protocols" / "18";
            ASSERT_TRUE(tovlin::test::plantUnreadable(planted, path));

            TestLogger log;
            auto rooted = velk::util::files::RootedLocation::open(directory.path().string());
            ASSERT_TRUE(rooted.has_value());
            auto protocol = InstallProtocolFile::create(directory.path().string(), 17, true);
            ASSERT_NE(protocol, nullptr);
            // Whatever might block runs inside the bounded call, so a read that waits gives an
            // empty result and a failed test instead of a hanging one. The records are copied
            // before the append, which is why they are expected to be empty even where the append
            // succeeds.
            const auto read = tovlin::test::readWithinBound(path, [&] {
                const auto owners = readInstallProtocolOwners(*rooted, 17);
                const auto records = protocol->records();
                return std::tuple{owners.otherProductsPaths, records, protocol->appendRecords({{"a", 1}})};
            });
            ASSERT_TRUE(read.has_value()) << "a read or the append waited";
            const auto& [otherPaths, records, appended] = *read;
            EXPECT_TRUE(otherPaths.empty());
            EXPECT_TRUE(records.empty());
            const auto tooLarge = path.string() + " is not read: it is larger than";
            switch (place) {
            case Place::kOwn:
                // The pipe and the link stop the append as well. The sparse file is a regular
                // file, so a record can be added at its end although its content is too large to
                // read.
                switch (planted) {
                case UnreadableFile::kPipe:
                    EXPECT_FALSE(appended);
                    EXPECT_EQ(log.count(quarn::debug::kWarn, path.string() + " is not read: it is not a regular file"), 1u);
                    EXPECT_EQ(log.count(quarn::debug::kWarn, path.string() + " is left alone: it is not a regular file"), 1u);
                    break;
                case UnreadableFile::kLinkToZeros:
                    EXPECT_FALSE(appended);
                    EXPECT_EQ(log.count(quarn::debug::kWarn, path.string() + " is a link"), 2u);
                    break;
                case UnreadableFile::kSparseFile:
                    EXPECT_TRUE(appended) << "appended to, never read";
                    EXPECT_EQ(log.count(quarn::debug::kWarn, tooLarge), 1u);
                    // The appended record "\r\na:1" is five bytes long: CR, LF, the letter, the
                    // colon and the digit.
                    EXPECT_EQ(fs::file_size(path), tovlin::test::kSparseFileBytes + 5);
                    break;
                }
                // The sparse file is left out because the append has just made it longer.
                if (planted != UnreadableFile::kSparseFile) {
                    EXPECT_TRUE(tovlin::test::isStillAsPlanted(planted, path));
                }
                break;
            case Place::kLegacy:
                EXPECT_TRUE(appended);
                // Holds only the appended record, so nothing was adopted from the unreadable
                // legacy entry.
                EXPECT_EQ(readText(directory.path() / ".product_install_protocols" / "17"), "\r\na:1");
                if (planted == UnreadableFile::kSparseFile) {
                    EXPECT_TRUE(tovlin::test::isStillAsPlanted(planted, path));
                    EXPECT_EQ(log.count(quarn::debug::kWarn, tooLarge), 1u);
                } else {
                    // symlink_status looks at the entry itself. A plain exists(path) would follow
                    // a link and tell about its target instead of showing whether the link is
                    // gone.
                    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
                }
                break;
            // An unreadable protocol of another product does not hinder the product's own append,
            // and the entry stays as it was planted. Only the oversized file has to give the size
            // warning.
            case Place::kAnothers:
                EXPECT_TRUE(appended);
                EXPECT_TRUE(tovlin::test::isStillAsPlanted(planted, path));
                EXPECT_EQ(log.count(quarn::debug::kWarn, tooLarge), planted == UnreadableFile::kSparseFile ? 1u : 0u);
                break;
            }
            EXPECT_EQ(log.count(5, "Assertion"), 0u);
        }
    }
}

TEST(InstallProtocolRecordsTest, MergesWrittenFiles)
{
    InstallProtocolRecords records{{"a", {1}}};
    // Sizes gather under their path: a has 1 and gains 2, while b is new and starts with 3.
    // Merging a:2 once more changes nothing, so a repeated install of the same file adds no
    // record.
    mergeRecords(WrittenFiles{{"a", 2}, {"b", 3}}, records);
    mergeRecords(WrittenFiles{{"a", 2}}, records);
    EXPECT_EQ(records, (InstallProtocolRecords{{"a", {1, 2}}, {"b", {3}}}));
}

} // namespace

/*
 * Builds small install folders on disk, runs removeInstalledFiles on them and checks the returned
 * counts or error, what is left on disk and, in some cases, the logged warnings. A recorded entry
 * pairs a path relative to the install folder with a size, so the trees are set up to match or
 * miss those records on purpose. The fixture shares one temporary directory, logger and cancel
 * flag per test, while the link test builds its own trees and goes through a RootedLocation. The
 * last two tests check the helpers pathDepth and folderContents on their own.
 */
#include "model/details/InstalledFilesRemoval.h"

#include "debug/Log.h"
#include "platform/DirectoryEntries.h"

#include "support/EnforcedPermissions.h"
#include "support/FolderSnapshot.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace velk::model::details;
using tovlin::test::TemporaryDirectory;
using tovlin::test::TestLogger;

namespace {

using Result = std::expected<RemovedCounts, RemoveInstalledFilesFailure>;

// Gives an empty optional for a success, so comparing against an expected error fails the check
// instead of reading error() from a result that holds a value.
std::optional<RemoveInstalledFilesError> errorOf(const Result& result)
{
    return result ? std::nullopt : std::optional(result.error().error);
}

class InstalledFilesRemovalTest : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so m_directory is ready here. The folder
    // has to exist even for tests that install nothing, because a missing location is an error of
    // its own.
    InstalledFilesRemovalTest() { fs::create_directories(location()); }

    /** The install folder: Content/Brand/Product inside the temporary directory. */
    [[nodiscard]] fs::path location() const { return m_directory.path() / "Content" / "Brand" / "Product"; }

    /** Writes a file of the size below the install folder. */
    void install(const std::string& relative, std::size_t size) const
    {
        // Only the length of the content matters: the removal compares the size on disk with the
        // recorded one.
        m_directory.write((fs::path("Content/Brand/Product") / relative).string(), std::string(size, 'x'));
    }

    [[nodiscard]] bool exists(const std::string& relative) const
    {
        // symlink_status does not follow links, so a link counts as existing whatever it leads to.
        // With the error code overload a path that cannot be examined yields false instead of an
        // exception.
        std::error_code error;
        return fs::exists(fs::symlink_status(location() / relative, error));
    }

    Result remove(const std::vector<PackageAsset>& entries, const std::optional<std::string>& brand = std::nullopt)
    {
        return removeInstalledFiles(location().string(), entries, brand, m_cancel);
    }

    TemporaryDirectory m_directory;
    TestLogger m_log;
    // Not cancelled unless a test calls cancel() on it; remove() passes it to every removal it
    // starts.
    velk::concurrency::CancelFlag m_cancel;
};

TEST_F(InstalledFilesRemovalTest, RemovesFilesThenTheFoldersTheyEmptiedDeepestFirst)
{
    install("top.txt", 2);
    install("A/x.txt", 3);
    install("A/B/y.txt", 4);
    // Marker entries do not keep a folder.
    install("A/B/.product_version", 10);
    install("A/B/.product_install_protocols/17", 10);
    install(".product_version", 10);

    // The sizes match what was installed, and the last path uses backslashes to show that they
    // work as separators too. A/B has to go before A, since A is empty only once A/B is gone.
    const auto result = remove({{"top.txt", 2}, {"A/x.txt", 3}, {"A\\B\\y.txt", 4}});
    ASSERT_TRUE(result.has_value());
    // The folders are A/B and A. The marker files deleted along with them are not part of
    // filesRemoved.
    EXPECT_EQ(*result, (RemovedCounts{.filesRemoved = 3, .foldersRemoved = 2}));
    EXPECT_FALSE(exists("A"));
    EXPECT_TRUE(exists(".product_version")) << "the install folder itself is not a candidate";
}

// Each entry but Added/b.txt is a special case: a file whose size changed, one that is already
// gone, one recorded twice with different sizes, and a folder standing where a file was recorded.
// None of them makes the removal fail.
TEST_F(InstalledFilesRemovalTest, KeepsWhatTheUserChangedOrAdded)
{
    install("Changed/a.txt", 5);
    install("Added/b.txt", 1);
    install("Added/mine.txt", 1);
    // Recorded below with 6 and with 7. One matching record is enough, so the 7 byte file is
    // deleted despite the other record.
    install("Twice/c.txt", 7);
    install("Folder/d.txt/inner.txt", 1);

    const auto result = remove({{"Changed/a.txt", 4},
                                {"Added/b.txt", 1},
                                {"Gone/never.txt", 1},
                                {"Twice/c.txt", 6},
                                {"Twice/c.txt", 7},
                                {"Folder/d.txt", 0}});
    ASSERT_TRUE(result.has_value());
    // The two files are Added/b.txt and Twice/c.txt. Only Twice ends up empty, as mine.txt keeps
    // Added.
    EXPECT_EQ(*result, (RemovedCounts{.filesRemoved = 2, .foldersRemoved = 1}));
    EXPECT_TRUE(exists("Changed/a.txt"));
    EXPECT_TRUE(exists("Added/mine.txt"));
    EXPECT_FALSE(exists("Added/b.txt"));
    EXPECT_FALSE(exists("Twice"));
    EXPECT_TRUE(exists("Folder/d.txt/inner.txt"));
}

TEST_F(InstalledFilesRemovalTest, NeverDeletesOutsideTheInstallFolder)
{
    // Both outside files hold 5 bytes and the entries aimed at them record 5, so a size mismatch
    // cannot be the reason they survive.
    const auto outside = m_directory.write("Content/Brand/outside.txt", "12345");
    m_directory.write("Elsewhere/secret.txt", "12345");
    fs::create_directory_symlink(m_directory.path() / "Elsewhere", location() / "Link");
    fs::create_symlink(outside, location() / "file-link.txt");
    install("inside.txt", 5);

    // The entries try a parent step with either separator, a path that climbs out after entering a
    // subfolder, an absolute path, a link to a file and the install folder itself.
    // Sub/../../outside.txt resolves to ../outside.txt although it does not start with a parent
    // step. The last entry is valid and shows that the skipped ones do not stop the run.
    const auto result = remove({{"../outside.txt", 5},
                                {"..\\outside.txt", 5},
                                {"Sub/../../outside.txt", 5},
                                {outside.string(), 5},
                                {"file-link.txt", 5},
                                {".", 0},
                                {"inside.txt", 5}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->filesRemoved, 1u);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(m_directory.path() / "Elsewhere/secret.txt"));
    EXPECT_TRUE(exists("file-link.txt")) << "a link is not what an install wrote";
    EXPECT_TRUE(exists("Link"));
    EXPECT_FALSE(exists("inside.txt"));
    EXPECT_EQ(m_log.count(quarn::debug::kWarn, "Removal skips"), 5u);

    // A recorded file behind a link is never reached: the removal stops naming the link.
    const auto behind = remove({{"Link/secret.txt", 5}});
    ASSERT_FALSE(behind.has_value());
    EXPECT_EQ(behind.error(), (RemoveInstalledFilesFailure{RemoveInstalledFilesError::kLinkOnTheWay,
                                                            (location() / "Link").string()}));
    EXPECT_TRUE(fs::exists(m_directory.path() / "Elsewhere/secret.txt"));
}

TEST_F(InstalledFilesRemovalTest, RefusesWithoutEntriesOrLocation)
{
    install("a.txt", 1);
    EXPECT_EQ(errorOf(remove({})), RemoveInstalledFilesError::kNothingToRemove);
    // One entry with an empty path refuses the whole list: a.txt matches its record and still
    // stays.
    EXPECT_EQ(errorOf(remove({{"a.txt", 1}, {"", 0}})), RemoveInstalledFilesError::kNothingToRemove);
    EXPECT_TRUE(exists("a.txt"));

    const velk::concurrency::CancelFlag notCancelled;
    const auto missing = (m_directory.path() / "missing").string();
    EXPECT_EQ(errorOf(removeInstalledFiles(missing, {{"a.txt", 1}}, std::nullopt, notCancelled)),
              RemoveInstalledFilesError::kLocationNotFound);
    // A location that exists but is a file gets the same error as a missing one.
    const auto file = (location() / "a.txt").string();
    EXPECT_EQ(errorOf(removeInstalledFiles(file, {{"a.txt", 1}}, std::nullopt, notCancelled)),
              RemoveInstalledFilesError::kLocationNotFound);

    // The flag is set before the call, so the removal ends with kCancelled before it deletes
    // anything. Keep this last in the test, as every later remove() would be cancelled too.
    m_cancel.cancel();
    EXPECT_EQ(errorOf(remove({{"a.txt", 1}})), RemoveInstalledFilesError::kCancelled);
    EXPECT_TRUE(exists("a.txt"));
}

TEST_F(InstalledFilesRemovalTest, RemovesABrandFolderLeftWithMarkersOnly)
{
    // The brand folder is the install folder's parent's parent: only a removed folder's parent
    // named like the brand goes, so here the install folder stays.
    install("Pack/a.txt", 1);
    // Pack is the only folder emptied. Its parent is named Product, not Brand, so the brand rule
    // does not apply.
    auto result = remove({{"Pack/a.txt", 1}}, "Brand");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->foldersRemoved, 1u);
    EXPECT_TRUE(fs::exists(location()));

    // Install folder named like the brand, holding only marker entries: removed, not counted.
    const auto brand = m_directory.path() / "Other" / "Vendor";
    m_directory.write("Other/Vendor/Pack/b.txt", "1");
    m_directory.write("Other/Vendor/.product_install_protocols/42", "\r\nPack/b.txt:1");
    m_directory.write("Other/Vendor/.product_version", "{}");
    result = removeInstalledFiles(brand.string(), {{"Pack/b.txt", 1}}, "Vendor", m_cancel);
    ASSERT_TRUE(result.has_value());
    // The one counted folder is Pack. Its parent Vendor matches the brand and holds only markers
    // by then, so it goes as well without raising the count.
    EXPECT_EQ(*result, (RemovedCounts{.filesRemoved = 1, .foldersRemoved = 1}));
    EXPECT_FALSE(fs::exists(brand));
    EXPECT_TRUE(fs::exists(brand.parent_path()));

    // A brand folder holding anything else stays.
    m_directory.write("Third/Vendor/Pack/c.txt", "1");
    // The extra file is neither recorded nor a marker, which is enough to keep Vendor after Pack
    // is gone.
    m_directory.write("Third/Vendor/notes.txt", "1");
    result = removeInstalledFiles((m_directory.path() / "Third/Vendor").string(), {{"Pack/c.txt", 1}}, "Vendor",
                                  m_cancel);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(fs::exists(m_directory.path() / "Third/Vendor/notes.txt"));
}

// A folder emptied by the removal that holds only marker entries, one of them a folder: the
// marker's place and a protocol's place within the protocol folder. An empty such folder goes with
// the rest; one that holds anything holds the user's files and keeps the emptied folder, named in
// a warning, and the removal succeeds.
TEST_F(InstalledFilesRemovalTest, AFolderAtAMarkersPlaceGoesWhileEmptyAndKeepsItsFolderWhenNot)
{
    for (const char* place : {".product_version", ".product_install_protocols/42"}) {
        for (const bool holdsFile : {false, true}) {
            SCOPED_TRACE(std::string(place) + (holdsFile ? ", holding a file" : ", empty"));
            // Clears what the previous round left behind; install() creates the folders again.
            fs::remove_all(location());
            install("Pack/a.txt", 1);
            fs::create_directories(location() / "Pack" / place);
            if (holdsFile)
                install("Pack/" + std::string(place) + "/keep.txt", 3);
            // A logger for each round, so the expected count of one covers this round only.
            TestLogger log;
            const auto result = remove({{"Pack/a.txt", 1}});
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->filesRemoved, 1u);
            EXPECT_EQ(result->foldersRemoved, holdsFile ? 0u : 1u);
            EXPECT_EQ(exists("Pack"), holdsFile);
            if (!holdsFile)
                continue;
            EXPECT_TRUE(exists("Pack/" + std::string(place) + "/keep.txt"));
            // The searched text contains the full path of the place, so the warning has to name
            // the folder at the marker's place and not just Pack.
            EXPECT_EQ(log.count(quarn::debug::kWarn, (location() / "Pack" / place).string() + "\" is a folder that holds files"),
                      1u);
        }
    }
}

TEST_F(InstalledFilesRemovalTest, KeepsAFolderThatCannotBeListedAndSucceeds)
{
    install("A/Locked/x.txt", 3);
    install("A/Locked/user.txt", 9);
    install("A/Empty/y.txt", 4);
    // Write and search permission only: files can be deleted by name, the folder cannot be listed.
    for (const auto* folder : {"A/Locked", "A/Empty"})
        fs::permissions(location() / folder, fs::perms::owner_write | fs::perms::owner_exec);

    // Optional because it is assigned inside the lambda and stays empty if that never runs.
    std::optional<Result> result;
    std::error_code listing;
    const bool enforced = tovlin::test::runWithPermissionsEnforced([&] {
        // Lists the folder under the same conditions as the removal, to prove that the permissions
        // really block listing. Without this check the test could pass on a folder that was
        // readable all along.
        listing = velk::platform::forEachDirectoryEntry(location() / "A/Locked",
                                                        velk::platform::EntryDetail::kNamesOnly, [](const auto&) {});
        result = remove({{"A/Locked/x.txt", 3}, {"A/Empty/y.txt", 4}});
    });
    if (!enforced)
        GTEST_SKIP() << "file permissions cannot be enforced for this process";
    ASSERT_EQ(listing, std::errc::permission_denied) << "the folder must really be unreadable";

    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << "a folder that cannot be emptied does not fail the removal";
    // A/Empty is the counted folder: deleting an empty folder needs write permission on its parent
    // A, not read permission on itself. A/Locked still holds user.txt, so it stays and keeps A.
    EXPECT_EQ(**result, (RemovedCounts{.filesRemoved = 2, .foldersRemoved = 1}));
    EXPECT_TRUE(exists("A/Locked/user.txt"));
    EXPECT_FALSE(exists("A/Locked/x.txt"));
    EXPECT_FALSE(exists("A/Empty")) << "an unreadable folder that is empty once its markers are gone goes";
    EXPECT_TRUE(exists("A"));
    EXPECT_EQ(m_log.count(quarn::debug::kWarn, "keeps the folder"), 1u);
}

TEST_F(InstalledFilesRemovalTest, ReportsFilesAndFoldersThatCannotBeDeleted)
{
    // A file in a folder without write permission, and a folder in one.
    install("ReadOnly/a.txt", 1);
    // Parent loses its write permission below but Child keeps it. So b.txt and the marker can be
    // deleted, while Child, being an entry of Parent, cannot.
    install("Parent/Child/b.txt", 1);
    install("Parent/Child/.product_version", 1);
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(location() / "ReadOnly", readOnly);
    fs::permissions(location() / "Parent", readOnly);

    std::optional<Result> file;
    std::optional<Result> folder;
    if (!tovlin::test::runWithPermissionsEnforced([&] {
            // Two separate calls, since a result carries a single error and each failure has to be
            // seen by itself.
            file = remove({{"ReadOnly/a.txt", 1}});
            folder = remove({{"Parent/Child/b.txt", 1}});
        }))
        GTEST_SKIP() << "file permissions cannot be enforced for this process";
    EXPECT_EQ(errorOf(*file), RemoveInstalledFilesError::kFileNotDeleted);
    EXPECT_EQ(errorOf(*folder), RemoveInstalledFilesError::kFolderNotDeleted);
    EXPECT_FALSE(exists("Parent/Child/b.txt")) << "deleted files stay deleted";
}

// A link at the brand folder (between the root and the install folder), at the install folder or
// at a folder below it, leading to a copy of the product: the removal stops naming the link, and
// nothing where it leads is deleted or changed. What it deleted before meeting a link below the
// install folder stays deleted.
TEST(InstalledFilesRemovalLinksTest, ALinkOnTheWayStopsTheRemovalAndNothingWhereItLeadsGoes)
{
    // The sizes fit the files in the copy as well, so following the link would find matching files
    // to delete.
    const std::vector<PackageAsset> entries{{"a.txt", 1}, {"Sub/b.txt", 2}};
    for (const auto* linked : {"Brand", "Brand/Product", "Brand/Product/Sub"}) {
        SCOPED_TRACE(linked);
        TemporaryDirectory directory;
        const auto root = directory.path() / "Parent";
        const auto location = root / "Brand" / "Product";
        // Writes the same tree twice, once at the install location and once below copy, where the
        // link will lead.
        for (const auto& folder : {location, directory.path() / "copy" / "Brand" / "Product"}) {
            const auto relative = fs::relative(folder, directory.path()).string();
            directory.write(relative + "/a.txt", "1");
            directory.write(relative + "/Sub/b.txt", "22");
            directory.write(relative + "/.product_version", "{}");
            directory.write(relative + "/.product_install_protocols/7", "\r\na.txt:1\r\nSub/b.txt:2");
        }
        // Finds the matching folder in the copy: for Brand/Product the link leads to
        // copy/Brand/Product. The real folder is moved aside first, because the link needs its
        // name.
        const auto copy = directory.path() / "copy" / fs::relative(root / linked, root);
        fs::rename(root / linked, directory.path() / "moved");
        fs::create_directory_symlink(copy, root / linked);
        const auto before = tovlin::test::snapshotFolder(directory.path() / "copy");

        // Opening succeeds even with a link on the way; it is the removal that reports it.
        const auto rooted = velk::util::files::RootedLocation::open(root.string(), location.string());
        ASSERT_TRUE(rooted.has_value());
        const velk::concurrency::CancelFlag notCancelled;
        TestLogger log;
        const auto result = removeInstalledFiles(*rooted, entries, "Brand", notCancelled);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  (RemoveInstalledFilesFailure{RemoveInstalledFilesError::kLinkOnTheWay, (root / linked).string()}));
        EXPECT_EQ(log.count(quarn::debug::kWarn, (root / linked).string() + " is a link"), 1u);
        // Compares the whole copy with its state before the call, so a deleted marker would show
        // up as well as a deleted product file.
        EXPECT_EQ(tovlin::test::snapshotFolder(directory.path() / "copy"), before);
        EXPECT_TRUE(fs::is_symlink(root / linked));
    }
}

// A trailing separator counts as one more level, so paths whose depths are compared must agree on
// having one.
TEST(PathDepthTest, CountsSeparators)
{
    EXPECT_EQ(pathDepth(""), 0u);
    EXPECT_EQ(pathDepth("/a/b"), 2u);
    EXPECT_EQ(pathDepth("/a/b/"), 3u);
}

// An empty folder is reported as holding only markers, and a missing one as unreadable. Marker
// names are case-sensitive: .Product_version counts as another entry.
TEST(FolderContentsTest, TellsMarkersFromOtherEntries)
{
    TemporaryDirectory directory;
    EXPECT_EQ(folderContents(directory.path()), FolderContents::kOnlyMarkerFiles);
    directory.write(".product_version", "{}");
    directory.write(".product_install_protocols/1", "");
    EXPECT_EQ(folderContents(directory.path()), FolderContents::kOnlyMarkerFiles);
    directory.write(".Product_version", "");
    EXPECT_EQ(folderContents(directory.path()), FolderContents::kOtherEntries);
    EXPECT_EQ(folderContents(directory.path() / "missing"), FolderContents::kUnreadable);
}

} // namespace

/*
 * Checks the file helpers against a real temporary folder: status queries, trees, whole-file reads
 * and writes, atomic replacement, hidden files and volume details. A large part is about symbolic
 * links: the check that names the first link on the way to a folder, and writes below an opened
 * root that must refuse to pass one. Tables of cases plant a layout, ask, and clear it for the
 * next case. Tests that need a failure get it from the system itself, by permissions, a file size
 * limit or a circle of links, and then look at what is left on disk.
 */
#include "util/files/FileSystem.h"

#include "util/files/RootedLocation.h"

#include "support/EnforcedPermissions.h"
#include "support/FileSizeLimit.h"
#include "support/FileContent.h"
#include "support/FolderSnapshot.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using tovlin::test::readText;
using tovlin::test::snapshotFolder;
using tovlin::test::TemporaryDirectory;
using namespace velk::util::files;

namespace {

juce::File fileOf(const fs::path& path)
{
    return juce::File(path.string());
}

/** The answer of the link check, which must be able to look. */
std::optional<fs::path> linkOf(const fs::path& root, const fs::path& folder)
{
    // There are two layers: the outer one fails when the check could not look, the inner one is
    // empty when there is no link.
    const auto link = firstLinkBelow(root, folder);
    EXPECT_TRUE(link.has_value()) << link.error().message();
    // A failed check also comes back as "no link" here, so only the expectation above keeps it
    // from passing for one.
    return link.value_or(std::nullopt);
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets callers compare with a plain list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileSystemTest, AnswersStatusQueries)
{
    TemporaryDirectory directory;
    const auto file = directory.write("dir/file.bin", "12345");
    const auto folder = (directory.path() / "dir").string();
    EXPECT_TRUE(pathExists(folder));
    EXPECT_TRUE(isDirectory(folder));
    EXPECT_TRUE(pathExistsWide(file));
    EXPECT_FALSE(isDirectoryWide(file));
    EXPECT_FALSE(pathExists(folder + "/missing"));
    EXPECT_FALSE(isDirectory(folder + "/missing"));
    EXPECT_EQ(getFileSize(file), 5u);
    // A missing file and an empty one both give 0, so the size alone does not tell whether a file
    // exists.
    EXPECT_EQ(getFileSize(directory.path() / "missing"), 0u);
    EXPECT_EQ(getFileSize(directory.write("empty", "")), 0u);
    EXPECT_EQ(getLastWriteTime(file), fs::last_write_time(file));
    EXPECT_FALSE(getLastWriteTime(directory.path() / "missing").has_value());
    EXPECT_EQ(joinPath(folder, "name"), fs::path(folder) / "name");
    // A trailing separator must not be doubled.
    EXPECT_EQ(joinPath(fs::path(folder + "/"), "name"), fs::path(folder) / "name");
}

TEST(FileSystemTest, CreatesAndRemovesTrees)
{
    TemporaryDirectory directory;
    const auto deep = directory.path() / "a" / "b" / "c";
    EXPECT_TRUE(createDirectories(deep));
    // The folders exist by now, and that counts as success too.
    EXPECT_TRUE(createDirectories(deep.string()));
    const auto file = directory.write("plain", "x");
    // A regular file stands where a parent folder would be needed.
    EXPECT_FALSE(createDirectories(file / "below"));
    directory.write("a/b/c/f1", "1");
    directory.write("a/f2", "2");
    // The count takes in folders and files: a, a/b, a/b/c, f1 and f2.
    EXPECT_EQ(removeAll(directory.path() / "a"), 5u);
    EXPECT_FALSE(fs::exists(directory.path() / "a"));
    // Removing what is not there is no error, just a count of 0.
    EXPECT_EQ(removeAll(directory.path() / "a"), 0u);
}

// The folders an install writes into below the content folder are looked at without following
// links: the first link on the way is named; the content folder itself may be one.
TEST(FileSystemTest, NamesTheFirstLinkOnTheWayToAFolder)
{
    TemporaryDirectory directory;
    const auto elsewhere = directory.path() / "elsewhere";
    fs::create_directories(elsewhere / "Product");
    const auto root = directory.path() / "content";
    const auto product = root / "Brand" / "Product";
    struct Case {
        const char* name;
        // Run once the previous case's layout is cleared, not when the table is built.
        std::function<void()> plant;
        fs::path folder;
        std::optional<fs::path> expected;
    };
    for (const auto& [name, plant, folder, expected] : std::vector<Case>{
             {"no folder yet", [] {}, product, std::nullopt},
             {"real folders", [&] { fs::create_directories(product); }, product, std::nullopt},
             {"the folder is a link", [&] {
                  fs::create_directories(root / "Brand");
                  // The link leads to a real folder, so a check that followed it would see nothing
                  // unusual.
                  fs::create_directory_symlink(elsewhere / "Product", product);
              }, product, product},
             {"a folder between is a link", [&] {
                  fs::create_directories(root);
                  // Product exists behind the link, but the answer is the link itself, the first
                  // one met from the root down.
                  fs::create_directory_symlink(elsewhere, root / "Brand");
              }, product, root / "Brand"},
             {"a link to a file", [&] {
                  fs::create_directories(root / "Brand");
                  fs::create_symlink(directory.write("file", "x"), product);
              }, product, product},
             {"a dangling link", [&] {
                  fs::create_directories(root / "Brand");
                  // Nothing exists at the target, so asking whether the path exists would say no;
                  // the entry itself has to be looked at.
                  fs::create_directory_symlink(directory.path() / "gone", product);
              }, product, product},
             {"the content folder is a link", [&] {
                  fs::create_directory_symlink(elsewhere, root);
              }, root / "Product", std::nullopt},
             {"a folder outside the content folder is looked at alone", [&] {
                  // This folder is not below the root, so no way leads to it from there and only
                  // its own entry is examined.
                  fs::create_directory_symlink(elsewhere / "Product", directory.path() / "custom");
              }, directory.path() / "custom", directory.path() / "custom"},
             {"the content folder itself", [&] {
                  // The same link that the case above passes over is named here, because now it is
                  // the folder asked about.
                  fs::create_directory_symlink(elsewhere, root);
              }, root, root},
         }) {
        SCOPED_TRACE(name);
        // Given a link, remove_all removes the link and not what it leads to, so elsewhere stays
        // intact for the next case.
        fs::remove_all(root);
        fs::remove(directory.path() / "custom");
        plant();
        EXPECT_EQ(linkOf(root, folder), expected);
    }
}

// Whether a folder lies below the content folder is decided where the paths lead, not by how
// they are spelled: a root or a folder reached through a link of the user's, ".." and trailing
// separators all find the link planted on the way, named where it is.
TEST(FileSystemTest, FindsTheLinkOnTheWayHoweverThePathsAreSpelled)
{
    TemporaryDirectory directory;
    // The temporary folder may itself be reached through a link; the expected paths are compared
    // as resolved ones, so they are built on the resolved base.
    const auto base = fs::canonical(directory.path());
    const auto elsewhere = base / "elsewhere";
    fs::create_directories(elsewhere / "Product");
    const auto root = base / "content";
    const auto alias = base / "alias"; // the user's link to the content folder
    const auto brand = root / "Brand";
    fs::create_directories(root / "Other");
    fs::create_directory_symlink(root, alias);
    struct Case {
        const char* name;
        bool brandIsLink;
        fs::path root;
        fs::path folder;
        std::optional<fs::path> expected;
    };
    // The table is built before the first pass makes Brand. That matters for the relative case,
    // since fs::relative resolves links and would otherwise lose Brand from the path. In the case
    // that steps back out of a link, Brand leads to elsewhere, so ".." ends in base and not in
    // root; folding ".." by spelling alone would give root/Product and miss the link.
    for (const auto& [name, brandIsLink, caseRoot, folder, expected] : std::vector<Case>{
             {"as written", true, root, brand / "Product", brand},
             {"the root through a link", true, alias, brand / "Product", brand},
             {"the folder through a link to the root", true, root, alias / "Brand" / "Product", brand},
             {"both through the link", true, alias, alias / "Brand" / "Product", brand},
             {"with a step back", true, root, root / "Other" / ".." / "Brand" / "Product", brand},
             {"a step back out of a link", true, root, brand / ".." / "Product", brand},
             {"trailing separators", true, root / "", brand / "Product" / "", brand},
             {"a relative spelling", true, root, fs::relative(brand / "Product"), brand},
             {"no link, through the user's link", false, alias, alias / "Brand" / "Product", std::nullopt},
             {"no link, with a step back", false, root, root / "Other" / ".." / "Brand" / "Product", std::nullopt},
         }) {
        SCOPED_TRACE(name);
        fs::remove_all(brand);
        // Both kinds of Brand have a Product below it, so only the link makes the answers differ.
        if (brandIsLink)
            fs::create_directory_symlink(elsewhere, brand);
        else
            fs::create_directories(brand / "Product");
        EXPECT_EQ(linkOf(caseRoot, folder), expected);
    }
}

// When the way cannot be looked at, the check does not answer "no link": an empty root, a folder
// on the way that cannot be searched, a circle of links.
TEST(FileSystemTest, TheLinkCheckFailsWhenItCannotLook)
{
    TemporaryDirectory directory;
    const auto root = directory.path() / "content";
    fs::create_directories(root / "Brand" / "Product");
    // An empty path names no place to look, whether it is the root or the folder.
    EXPECT_FALSE(firstLinkBelow("", root / "Brand").has_value());
    EXPECT_FALSE(firstLinkBelow(root, "").has_value());

    // This link dangles until the next line closes the circle.
    fs::create_directory_symlink(directory.path() / "circle2", directory.path() / "circle1");
    fs::create_directory_symlink(directory.path() / "circle1", directory.path() / "circle2");
    const auto circle = firstLinkBelow(root, directory.path() / "circle1" / "x");
    ASSERT_FALSE(circle.has_value());
    EXPECT_EQ(circle.error(), std::errc::too_many_symbolic_link_levels);

    // Without the execute bit the folder's names can be read, but nothing inside it can be
    // reached.
    fs::permissions(root / "Brand", fs::perms::owner_read | fs::perms::owner_write);
    std::expected<std::optional<fs::path>, std::error_code> unsearchable;
    bool enforced = false;
    // The permissions guard lives and dies with this thread. The results are written through
    // references, so they may be read only after the join.
    std::thread([&] {
        const tovlin::test::ScopedPermissionsEnforced permissions;
        enforced = permissions.isEnforced();
        unsearchable = firstLinkBelow(root, root / "Brand" / "Product");
    }).join();
    // Restored before the skip and the assertions below, which may leave the test: otherwise the
    // temporary folder could not be cleared.
    fs::permissions(root / "Brand", fs::perms::owner_all);
    // A process that is exempt from permission checks would reach Product anyway, and the answer
    // would prove nothing.
    if (!enforced)
        GTEST_SKIP() << "file permissions cannot be enforced here";
    ASSERT_FALSE(unsearchable.has_value());
    EXPECT_EQ(unsearchable.error(), std::errc::permission_denied);
}

// The folder a rooted location names is told by how the two paths are written, made absolute.
TEST(FileSystemTest, AFolderBelowItsRootIsToldByItsSpelling)
{
    struct Case {
        const char* root;
        const char* folder;
        std::optional<fs::path> expected;
    };
    // No such folders need exist. ParentX shares the root's leading characters but not its last
    // component, so a comparison by string prefix would be wrong; /c/Parent/../Other becomes
    // /c/Other, which is outside. The root itself gives "." and not an empty path, which keeps it
    // apart from "not below".
    for (const auto& [root, folder, expected] : std::vector<Case>{
             {"/c/Parent", "/c/Parent/Brand/Product", fs::path("Brand/Product")},
             {"/c/Parent/", "/c/Parent/Brand/Product/", fs::path("Brand/Product")},
             {"/c/x/../Parent", "/c/Parent/./Brand", fs::path("Brand")},
             {"/c/Parent", "/c/Parent", fs::path(".")},
             {"/c/Parent", "/c/ParentX/Brand", std::nullopt},
             {"/c/Parent", "/c/Parent/../Other", std::nullopt},
             {"/c/Parent", "/c", std::nullopt},
             {"", "/c", std::nullopt},
         }) {
        SCOPED_TRACE(std::string(root) + " / " + folder);
        EXPECT_EQ(folderBelowRoot(root, folder), expected);
    }
}

// A file replaced, written hidden or probed below an open root never goes through a link on the
// way, planted after the root was opened: the write fails naming the link, and nothing in the
// folder the link leads to is made or changed.
TEST(FileSystemTest, RootedWritesNeverGoThroughALink)
{
    TemporaryDirectory directory;
    const auto root = directory.path() / "root";
    fs::create_directories(root / "Brand" / "Product");
    const auto elsewhere = directory.path() / "elsewhere";
    directory.write("elsewhere/Product/.marker", "the user's");
    // Opened while Brand is still a real folder; the same location is used again after Brand has
    // been swapped for a link.
    auto location = RootedLocation::open(root.string(), (root / "Brand" / "Product").string());
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->folder(), fs::path("Brand/Product"));
    EXPECT_EQ(location->fullPath(location->child(".marker")), (root / "Brand" / "Product" / ".marker").string());
    // A backslash separates components just as a slash does.
    EXPECT_EQ(location->entry("a\\b/c"), fs::path("Brand/Product/a/b/c"));
    // An entry that would climb out of the folder is refused, not shortened.
    EXPECT_EQ(location->entry("../x"), std::nullopt);

    const auto& rooted = location->root();
    ASSERT_TRUE(replaceFileContent(rooted, location->child(".marker"), "one").has_value());
    ASSERT_TRUE(writeHiddenTextFile(rooted, location->child("notes"), "a\nb").has_value());
    EXPECT_EQ(readText(root / "Brand" / "Product" / ".marker"), "one");
    // The file name gains a leading dot and the bare line feed becomes a carriage return and line
    // feed.
    EXPECT_EQ(readText(root / "Brand" / "Product" / ".notes"), "a\r\nb");
    EXPECT_TRUE(canWriteInFolder(rooted, location->folder()));
    // The exact list also shows that the write probe and the replacement left no files of their
    // own behind.
    EXPECT_EQ(namesIn(root / "Brand" / "Product"), (std::vector<std::string>{".marker", ".notes"}));
    // Leftover temporary files of the marker are listed and removed from the root; a folder of
    // that name stays.
    const std::string leftover = ".marker.tmp-0123456789abcdef";
    directory.write("root/Brand/Product/" + leftover, "cut");
    fs::create_directory(root / "Brand" / "Product" / ".marker.tmp-fedcba9876543210");
    // Only the regular file counts; the folder with a matching name is neither removed nor
    // counted.
    EXPECT_EQ(removeLeftoverTemporaryFiles(rooted, location->child(".marker")), 1u);
    EXPECT_EQ(namesIn(root / "Brand" / "Product"),
              (std::vector<std::string>{".marker", ".marker.tmp-fedcba9876543210", ".notes"}));

    // The real folder moves away and a link takes its name while the root stays open, as if
    // someone changed the tree between two writes.
    fs::rename(root / "Brand", directory.path() / "moved");
    fs::create_directory_symlink(elsewhere, root / "Brand");
    // A leftover of the same name waits behind the link, so a removal that followed the link would
    // have something to delete.
    directory.write("elsewhere/Product/" + leftover, "the user's");
    // Taken after the last file is planted and before the calls under test, so that any difference
    // comes from them.
    const auto before = snapshotFolder(elsewhere);
    EXPECT_EQ(removeLeftoverTemporaryFiles(rooted, location->child(".marker")), 0u);
    const auto replaced = replaceFileContent(rooted, location->child(".marker"), "two");
    ASSERT_FALSE(replaced.has_value());
    // The link is named relative to the open root, not by its full path.
    EXPECT_EQ(replaced.error().link, fs::path("Brand"));
    EXPECT_EQ(writeHiddenTextFile(rooted, location->child("notes"), "c").error().link, fs::path("Brand"));
    EXPECT_FALSE(canWriteInFolder(rooted, location->folder()));
    EXPECT_EQ(snapshotFolder(elsewhere), before);
    // The folder opened earlier is not written to at its new place either: the way is walked anew
    // from the root for each write.
    EXPECT_EQ(readText(directory.path() / "moved" / "Product" / ".marker"), "one");
}

TEST(FileSystemTest, ReadsAndWritesWholeFiles)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / "data";
    EXPECT_EQ(readFile(path).error(), ReadFileError::kOpenFailed);
    // A folder cannot be read as a file and fails with the same error as a missing path.
    EXPECT_EQ(readFile(directory.path()).error(), ReadFileError::kOpenFailed);

    // The length is given because the bytes hold a NUL, at which a plain C string would end. The
    // bytes must come back unchanged, line ends included.
    const std::string bytes("a\r\nb\0c", 6);
    // Writing and appending return an error or nothing, so no value means success, the opposite of
    // readFile.
    EXPECT_FALSE(writeFile(path, bytes).has_value());
    EXPECT_EQ(readFile(path).value(), bytes);
    EXPECT_FALSE(appendFile(path, "tail").has_value());
    EXPECT_EQ(readFile(path).value(), bytes + "tail");
    // Empty data is refused without touching the file, so neither call can be used to truncate
    // one; the content read below is still whole.
    EXPECT_EQ(writeFile(path, {}), WriteFileError::kEmptyData);
    EXPECT_EQ(appendFile(path, {}), WriteFileError::kEmptyData);
    EXPECT_EQ(readFile(path).value(), bytes + "tail");
    EXPECT_FALSE(writeFile(path, "new").has_value());
    EXPECT_EQ(readFile(path).value(), "new");
    EXPECT_EQ(writeFile(directory.path() / "missing" / "x", "x"), WriteFileError::kOpenFailed);
    // Appending creates a file that is missing, but not a missing folder.
    EXPECT_FALSE(appendFile(directory.path() / "fresh", "made").has_value());
    EXPECT_EQ(readText(directory.path() / "fresh"), "made");
}

TEST(FileSystemTest, ReplacesContentAsAWhole)
{
    TemporaryDirectory directory;
    const auto path = directory.write("target", "old content");
    EXPECT_TRUE(replaceFileContent(path, "new"));
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"target"});

    // A write that fails half-way (here: the size limit) leaves the old content, and no temporary file.
    {
        // The limit lasts for this block only. 100000 bytes run past 64, so the write fails after
        // it has begun.
        const tovlin::test::FileSizeLimit limit(64);
        EXPECT_FALSE(replaceFileContent(path, std::string(100000, 'x')));
    }
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"target"});

    directory.write("folder/inside", "x");
    // A file cannot take the place of a folder, and the failed attempt must clear away its
    // temporary file as well.
    EXPECT_FALSE(replaceFileContent(directory.path() / "folder", "x"));
    EXPECT_EQ(namesIn(directory.path()), (std::vector<std::string>{"folder", "target"}));
    EXPECT_FALSE(replaceFileContent(directory.path() / "missing" / "x", "x"));
}

// Each step is told as it ends: the temporary file is private before its first byte, the target
// holds the old content until the rename, and the rename is followed by the folder's flush. So
// for a file below an open root (a version marker, an install protocol) as for one by its path
// (the settings).
TEST(FileSystemTest, TellsEachStepOfAReplace)
{
    using Replace = std::function<bool(const fs::path& folder, const std::function<void(ReplaceStep)>& afterStep)>;
    // Both ways of replacing are wrapped to one signature, so the same expectations on steps,
    // content and modes run for each.
    const std::vector<std::pair<const char*, Replace>> replaces = {
        {"by its path",
         [](const fs::path& folder, const std::function<void(ReplaceStep)>& afterStep) {
             return replaceFileContent(folder / "target", "new", velk::platform::FileAccess::kOwnerOnly, afterStep);
         }},
        {"below an open root",
         [](const fs::path& folder, const std::function<void(ReplaceStep)>& afterStep) {
             // The root is the folder's parent, so the target lies one folder below it and the
             // path walked from the root has two components.
             const auto root = velk::platform::RootedFolder::open(folder.parent_path());
             return root
                    && replaceFileContent(*root, folder.filename() / "target", "new",
                                          velk::platform::FileAccess::kOwnerOnly, afterStep)
                           .has_value();
         }},
    };
    for (const auto& [name, replace] : replaces) {
        SCOPED_TRACE(name);
        TemporaryDirectory directory;
        const auto path = directory.write("folder/target", "old");
        // The old file starts out readable by others, so a final mode of 0600 can only come from
        // the replacement.
        fs::permissions(path, fs::perms(0644));
        std::vector<ReplaceStep> steps;
        std::vector<std::string> targetAtStep;
        std::vector<std::vector<unsigned>> modesAtStep;
        // The callback runs between the steps and records what another process would see on disk
        // at that moment.
        const bool replaced = replace(path.parent_path(), [&](ReplaceStep step) {
            steps.push_back(step);
            targetAtStep.push_back(readText(path));
            std::vector<unsigned> modes;
            for (const auto& entry : fs::directory_iterator(path.parent_path()))
                modes.push_back(static_cast<unsigned>(entry.status().permissions() & fs::perms::mask));
            modesAtStep.push_back(modes);
        });
        ASSERT_TRUE(replaced);
        EXPECT_EQ(steps, (std::vector<ReplaceStep>{ReplaceStep::kCreated, ReplaceStep::kWritten, ReplaceStep::kSynced,
                                                  ReplaceStep::kRenamed, ReplaceStep::kFolderSynced}));
        // The change falls between the third and the fourth entry, at the rename; no step shows an
        // empty, missing or partly written target.
        EXPECT_EQ(targetAtStep, (std::vector<std::string>{"old", "old", "old", "new", "new"}));
        // An assertion, since the lines below index into the list.
        ASSERT_EQ(modesAtStep.size(), 5u);
        EXPECT_EQ(modesAtStep[0].size(), 2u) << "the target and the temporary file";
        // The modes come in no fixed order, so they are counted: the target still has 0644 and
        // only the temporary file has 0600.
        EXPECT_EQ(std::count(modesAtStep[0].begin(), modesAtStep[0].end(), 0600u), 1) << "the temporary file";
        // One file is left after the rename, with the temporary file's mode and not the old
        // target's.
        EXPECT_EQ(modesAtStep[3], std::vector<unsigned>{0600u});
    }
}

TEST(FileSystemTest, WritesHiddenTextFilesAndFolders)
{
    TemporaryDirectory directory;
    // The 22 characters reach past the NUL to the end of "ignored", so it is the function that
    // stops at the NUL. A line feed alone gets a carriage return, while the existing pair is not
    // doubled.
    const auto written = writeHiddenTextFile(fileOf(directory.path() / "marker"),
                                             std::string_view("one\ntwo\r\nthree\0ignored", 22));
    EXPECT_TRUE(written.ok);
    // The result names the file really written, with the dot that the caller left out.
    EXPECT_EQ(written.file, fileOf(directory.path() / ".marker"));
    EXPECT_EQ(readText(directory.path() / ".marker"), "one\r\ntwo\r\nthree");
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{".marker"});

    // The missing parent is made too, and a name that already starts with a dot gets no second
    // one.
    const auto folder = createHiddenDirectory(fileOf(directory.path() / "a" / ".protocols"));
    EXPECT_TRUE(folder.ok);
    EXPECT_TRUE(fs::is_directory(directory.path() / "a" / ".protocols"));
    EXPECT_TRUE(createHiddenDirectory(fileOf(directory.path() / "a" / ".protocols")).ok);
    directory.write(".plain", "x");
    // A file of that name is in the way, unlike the existing folder above, which is accepted.
    EXPECT_FALSE(createHiddenDirectory(fileOf(directory.path() / ".plain")).ok);

    // Marking a missing file as hidden must not create it.
    setHiddenAttribute(fileOf(directory.path() / "missing"));
    EXPECT_FALSE(fs::exists(directory.path() / "missing"));
    EXPECT_EQ(getShortPath(fileOf(directory.path())), fileOf(directory.path()));
}

TEST(FileSystemTest, DescribesVolumes)
{
    TemporaryDirectory directory;
    struct stat status {};
    ASSERT_EQ(::stat(directory.path().c_str(), &status), 0);
    const auto detail = getVolumeDetail(fileOf(directory.path()));
    // The serial number is the device number that stat reports for the folder.
    EXPECT_EQ(detail.serialNumber, static_cast<std::int64_t>(status.st_dev));
    EXPECT_GT(detail.freeBytes, 0);
    EXPECT_GE(detail.totalBytes, detail.freeBytes);
    // The space an install needs is not known from the volume, so both amounts stay at 0.
    EXPECT_EQ(detail.requiredBytes, 0);
    EXPECT_EQ(detail.extraRequiredBytes, 0);

    fs::create_directories(directory.path() / "a");
    // The second path does not exist yet, as with an install target before the install, and must
    // still be placed on a volume.
    EXPECT_TRUE(isSameVolume(fileOf(directory.path() / "a"), fileOf(directory.path() / "b-not-yet")));
    // On Linux /proc is a file system of its own, with its own device number.
    EXPECT_FALSE(isSameVolume(fileOf(directory.path()), juce::File("/proc")));
    EXPECT_TRUE(hasFreeSpace(fileOf(directory.path()), 0));
    // The volume already holds something, so its whole size can never be free.
    EXPECT_FALSE(hasFreeSpace(fileOf(directory.path()), detail.totalBytes));
    // An empty file lies on no known volume: it counts as not on a fixed drive, yet not as on a
    // removable one.
    EXPECT_TRUE(getVolumeDetail(juce::File()).isOnNonFixedDrive);
    EXPECT_FALSE(getVolumeDetail(juce::File()).isOnRemovableDrive);
}

} // namespace

/*
 * Lists temporary folders through forEachDirectoryEntry and compares what its callback receives
 * with the files, folders and links put there. The helper copies the entries into a map and hands
 * on the returned error code, which the second test checks for a missing folder, a plain file and
 * a folder without read permission.
 */
#include "platform/DirectoryEntries.h"

#include "support/EnforcedPermissions.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace velk::platform;
using tovlin::test::TemporaryDirectory;

namespace {

// Holds what is compared per name; the defaulted equality lets whole maps be compared at once.
struct Seen {
    EntryKind kind;
    std::uint64_t size;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Returns the entries keyed by name, so the order in which the system lists them does not matter.
// A caller that passes no error pointer does not learn of a failure and sees just the entries
// gathered so far.
std::map<std::string, Seen> list(const fs::path& folder, EntryDetail detail, std::error_code* error = nullptr)
{
    std::map<std::string, Seen> seen;
    const auto result = forEachDirectoryEntry(folder, detail, [&seen](const DirectoryEntry& entry) {
        // The name is copied into a string of its own, so the map does not depend on the entry
        // after the callback returns.
        seen[std::string(entry.name)] = {entry.kind, entry.size};
    });
    // Overwritten on success as well, so one variable can serve several calls in a row.
    if (error != nullptr)
        *error = result;
    return seen;
}

TEST(DirectoryEntriesTest, ListsKindsAndSizesWithLinksFollowed)
{
    TemporaryDirectory directory;
    directory.write("file.bin", "12345");
    directory.write(".hidden", "");
    directory.write("Folder/inner.txt", "1");
    fs::create_directory_symlink(directory.path() / "Folder", directory.path() / "folder-link");
    fs::create_symlink(directory.path() / "file.bin", directory.path() / "file-link");
    fs::create_symlink(directory.path() / "nowhere", directory.path() / "broken-link");

    std::error_code error;
    const auto seen = list(directory.path(), EntryDetail::kKindsAndSizes, &error);
    EXPECT_FALSE(error);
    // Links report their target: file-link has the 5 bytes of file.bin, and folder-link is a
    // directory. Directories have size 0 whatever the file system says, and a link to nothing is
    // still listed, as kOther. The entries for the folder itself and its parent are left out.
    EXPECT_EQ(seen, (std::map<std::string, Seen>{{".hidden", {EntryKind::kFile, 0}},
                                                 {"Folder", {EntryKind::kDirectory, 0}},
                                                 {"broken-link", {EntryKind::kOther, 0}},
                                                 {"file-link", {EntryKind::kFile, 5}},
                                                 {"file.bin", {EntryKind::kFile, 5}},
                                                 {"folder-link", {EntryKind::kDirectory, 0}}}));

    const auto names = list(directory.path(), EntryDetail::kNamesOnly);
    EXPECT_EQ(names.size(), 6u);
    // Without details even a regular file of 5 bytes comes back as kOther with size 0, so callers
    // must not read either field in this mode.
    EXPECT_EQ(names.at("file.bin"), (Seen{EntryKind::kOther, 0}));
}

TEST(DirectoryEntriesTest, ReportsWhatCannotBeListed)
{
    TemporaryDirectory directory;
    const auto file = directory.write("file.bin", "1");
    std::error_code error;
    list(directory.path() / "missing", EntryDetail::kNamesOnly, &error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    list(file, EntryDetail::kNamesOnly, &error);
    EXPECT_EQ(error, std::errc::not_a_directory);

    directory.write("Locked/secret.txt", "1");
    // Listing a folder needs its read permission; write and execute alone do not allow it.
    fs::permissions(directory.path() / "Locked", fs::perms::owner_write | fs::perms::owner_exec);
    // A privileged process such as root passes permission checks, so the listing runs through a
    // helper, and the test is skipped where that cannot enforce them.
    if (!tovlin::test::runWithPermissionsEnforced(
            [&] { list(directory.path() / "Locked", EntryDetail::kKindsAndSizes, &error); }))
        GTEST_SKIP() << "file permissions cannot be enforced for this process";
    EXPECT_EQ(error, std::errc::permission_denied);
}

} // namespace

/*
 * Checks that private folders end up with mode 0700 and private files with 0600, whether they are
 * new or already there with wider modes. The umask is changed in an inner scope around the
 * creating calls, so the modes can be seen not to depend on it.
 */
#include "platform/PrivateFiles.h"

#include "support/FileContent.h"
#include "support/FileMode.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tovlin::test::fileMode;
using tovlin::test::readText;
using tovlin::test::ScopedUmask;
using tovlin::test::TemporaryDirectory;

namespace {

TEST(PlatformPrivateFilesTest, FoldersAreMadeOrRestrictedToTheUser)
{
    TemporaryDirectory directory;
    const auto folder = directory.path() / "a" / "b" / "logs";
    {
        // Whatever the umask, a new folder ends up exactly 0700.
        const ScopedUmask mask(0277);
        // Asking for 0700 at creation is not enough under this umask: 0700 without the bits of
        // 0277 is 0500, which lacks write.
        EXPECT_TRUE(velk::platform::makePrivateDirectory(folder));
    }
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_TRUE(fs::is_directory(directory.path() / "a" / "b"));

    // An existing folder open to others is narrowed, not just accepted.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_TRUE(velk::platform::makePrivateDirectory(folder));
    EXPECT_EQ(fileMode(folder), 0700u);

    // A file in the folder's place is a failure, and it is neither replaced nor changed.
    const auto file = directory.write("file", "x");
    EXPECT_FALSE(velk::platform::makePrivateDirectory(file));
    EXPECT_EQ(readText(file), "x");
}

TEST(PlatformPrivateFilesTest, FilesAreMadeOrRestrictedToTheUserAndKeepTheirContent)
{
    TemporaryDirectory directory;
    const auto created = directory.path() / "main.jsonl";
    {
        // A umask of 0 takes nothing away, so the 0600 below has to come from the call itself.
        const ScopedUmask mask(0);
        EXPECT_TRUE(velk::platform::makePrivateFile(created));
    }
    EXPECT_EQ(fileMode(created), 0600u);
    EXPECT_EQ(fs::file_size(created), 0u);

    const auto existing = directory.write("old.jsonl", "line\r\n");
    fs::permissions(existing, fs::perms(0644));
    EXPECT_TRUE(velk::platform::makePrivateFile(existing));
    EXPECT_EQ(fileMode(existing), 0600u);
    // The same bytes, line ending included, show that the file was not truncated or rewritten as
    // text.
    EXPECT_EQ(readText(existing), "line\r\n");

    // Unlike makePrivateDirectory, this does not create missing parents.
    EXPECT_FALSE(velk::platform::makePrivateFile(directory.path() / "missing" / "main.jsonl"));
}

} // namespace

/*
 * Exercises the writing of new files and the syncing of folders. A file goes through creation,
 * writes, time stamp, sync and close, in that order, and is then read back from disk. The calls
 * return error codes, so EXPECT_FALSE stands for success and EXPECT_TRUE for some error.
 */
#include "platform/OutputFile.h"

#include "support/FileContent.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>


namespace fs = std::filesystem;
using tovlin::test::readText;
using tovlin::test::TemporaryDirectory;
using velk::platform::OutputFile;

namespace {

TEST(OutputFileTest, WritesANewFileWithItsTime)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / "new";
    auto file = OutputFile::createNew(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->write("hello "));
    EXPECT_FALSE(file->write(std::string(100000, 'x')));
    // A whole number of seconds, so that the comparison below does not hang on how finely the file
    // system stores times.
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000));
    // Set after the writes, since a later write would move the modification time to the present.
    EXPECT_FALSE(file->setLastWriteTime(time));
    EXPECT_FALSE(file->sync());
    EXPECT_FALSE(file->close());
    EXPECT_TRUE(file->close()); // already closed
    // Writing after the close is an error, and the read below shows that "late" did not reach the
    // file.
    EXPECT_TRUE(file->write("late"));
    EXPECT_EQ(readText(path), "hello " + std::string(100000, 'x'));
    EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(path)), time);
}

TEST(OutputFileTest, NeverOpensOrFollowsWhatIsAlreadyThere)
{
    TemporaryDirectory directory;
    const auto existing = directory.write("existing", "old");
    const auto target = directory.write("target", "target");
    fs::create_symlink(target, directory.path() / "link");
    fs::create_symlink(directory.path() / "nowhere", directory.path() / "dangling");
    fs::create_directory(directory.path() / "folder");

    // Whatever holds the name counts as existing, including a link whose target is missing. Links
    // are not followed: neither the target's content changes nor does "nowhere" come into being.
    for (const auto* name : {"existing", "link", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        const auto file = OutputFile::createNew(directory.path() / name);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error(), std::errc::file_exists);
    }
    EXPECT_EQ(readText(existing), "old");
    EXPECT_EQ(readText(target), "target");
    EXPECT_FALSE(fs::exists(directory.path() / "nowhere"));

    // Parent folders are not created on the way.
    const auto missingFolder = OutputFile::createNew(directory.path() / "missing" / "file");
    ASSERT_FALSE(missingFolder.has_value());
    EXPECT_EQ(missingFolder.error(), std::errc::no_such_file_or_directory);
}

TEST(OutputFileTest, SyncsAFolderButNothingElse)
{
    TemporaryDirectory directory;
    fs::create_directory(directory.path() / "folder");
    fs::create_directory_symlink(directory.path() / "folder", directory.path() / "link");
    const auto file = directory.write("file", "x");
    EXPECT_FALSE(velk::platform::syncFolder(directory.path() / "folder"));
    EXPECT_EQ(velk::platform::syncFolder(directory.path() / "missing"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(velk::platform::syncFolder(file), std::errc::not_a_directory);
    // A link is refused even though it leads to a folder that can be synced; which error it gives
    // is left open.
    EXPECT_TRUE(velk::platform::syncFolder(directory.path() / "link"));
}

} // namespace

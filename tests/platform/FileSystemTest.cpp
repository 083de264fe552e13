/*
 * Checks the Linux behaviour of the small file helpers: path style, short names, the hidden mark
 * and copying without overwriting. Each test that touches files works in a temporary directory of
 * its own and looks at the disk afterwards, so a refused call is also shown to have left nothing
 * behind.
 */
#include "platform/FileSystem.h"

#include "support/FileContent.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>


namespace fs = std::filesystem;
using tovlin::test::readText;
using tovlin::test::TemporaryDirectory;

namespace {

TEST(PlatformFileSystemTest, LinuxWritesPosixPathsAndHasNoShortNames)
{
    EXPECT_EQ(velk::platform::nativePathStyle(), velk::platform::PathStyle::kPosix);
    TemporaryDirectory directory;
    // The directory exists, so the empty result means there is no short name rather than no such
    // path.
    EXPECT_FALSE(velk::platform::shortPath(directory.path()).has_value());
}

TEST(PlatformFileSystemTest, TheDotNameIsTheHiddenMark)
{
    // The last name in the path decides. A trailing slash is passed over, so "/content/.hidden/"
    // is hidden, while "." and ".." are folder references and not hidden although they start with
    // a dot.
    for (const auto& [path, hidden] : std::initializer_list<std::pair<const char*, bool>>{
             {".product_version", true},
             {"/content/.product_install_protocols", true},
             {"/content/.hidden/", true},
             {"/content/visible", false},
             {"/content/.", false},
             {"..", false},
             {"", false},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(velk::platform::isHidden(path), hidden);
    }
    TemporaryDirectory directory;
    const auto file = directory.write(".marker", "x");
    // The name already carries the mark, so the call succeeds and leaves the content as it was.
    EXPECT_TRUE(velk::platform::setHidden(file));
    EXPECT_EQ(readText(file), "x");
    // A name with a dot is not enough: the file has to exist, and the call does not create it.
    EXPECT_FALSE(velk::platform::setHidden(directory.path() / ".missing"));
    EXPECT_FALSE(fs::exists(directory.path() / ".missing"));
}

TEST(PlatformFileSystemTest, CopiesOnlyWhenNothingIsAtTheDestination)
{
    TemporaryDirectory directory;
    const auto source = directory.write("source", "new content");
    EXPECT_TRUE(velk::platform::copyFileWithoutOverwrite(source, directory.path() / "copy"));
    EXPECT_EQ(readText(directory.path() / "copy"), "new content");

    const auto existing = directory.write("existing", "old");
    // An occupied destination is reported as false, and its old content stays whole.
    EXPECT_FALSE(velk::platform::copyFileWithoutOverwrite(source, existing));
    EXPECT_EQ(readText(existing), "old");

    // A dangling link is something too: the copy must not create the file it points at.
    fs::create_symlink(directory.path() / "pointed-at", directory.path() / "dangling");
    EXPECT_FALSE(velk::platform::copyFileWithoutOverwrite(source, directory.path() / "dangling"));
    EXPECT_FALSE(fs::exists(directory.path() / "pointed-at"));

    // A copy that fails for want of a source must not leave an empty destination.
    EXPECT_FALSE(velk::platform::copyFileWithoutOverwrite(directory.path() / "missing", directory.path() / "other"));
    EXPECT_FALSE(fs::exists(directory.path() / "other"));
}

} // namespace

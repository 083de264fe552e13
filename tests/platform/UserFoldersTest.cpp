/*
 * Checks how userFolder finds the home, data, config, runtime and documents folders from
 * environment variables, the passwd entry and a user-dirs file. The fixture starts from a known
 * state, with HOME naming a temporary folder and the XDG variables unset, and each fixture test
 * then changes just what it examines. Several tests call userFolder again after such a change and
 * expect the new state, so a result kept from an earlier call would fail them. The last test
 * bypasses the environment and the disk and hands text straight to the parser findUserDir.
 */
#include "platform/UserFolders.h"
#include "platform/linux/UserDirsFile.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tovlin::test::ScopedEnvironment;
using tovlin::test::TemporaryDirectory;
using velk::platform::UserFolder;
using velk::platform::userFolder;

namespace {

// Values that the session running the tests has for these would otherwise decide the results. A
// further variable that userFolder comes to depend on belongs in this list too.
constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};

/** A clean environment with only HOME set to a temporary folder. */
class PlatformUserFoldersTest : public ::testing::Test {
protected:
    PlatformUserFoldersTest()
    {
        for (const char* name : kVariables)
            m_environment.unset(name);
        // This has to follow the loop: HOME is in the list as well and would be unset again.
        m_environment.set("HOME", m_home.path().string());
    }

    ScopedEnvironment m_environment;
    TemporaryDirectory m_home;
};

TEST_F(PlatformUserFoldersTest, WithOnlyHomeSetTheFoldersLieBelowIt)
{
    const auto& home = m_home.path();
    EXPECT_EQ(userFolder(UserFolder::kHome), home);
    EXPECT_EQ(userFolder(UserFolder::kData), home / ".local/share");
    EXPECT_EQ(userFolder(UserFolder::kConfig), home / ".config");
    // The runtime folder has no fallback below the home, so without its variable the result is an
    // empty path.
    EXPECT_EQ(userFolder(UserFolder::kRuntime), fs::path());
    EXPECT_EQ(userFolder(UserFolder::kDocuments), home / "Documents");
}

TEST_F(PlatformUserFoldersTest, AbsoluteVariablesWinAndRelativeOnesCountAsUnset)
{
    m_environment.set("XDG_DATA_HOME", "/srv/data");
    m_environment.set("XDG_CONFIG_HOME", "/srv/config");
    m_environment.set("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(userFolder(UserFolder::kData), "/srv/data");
    EXPECT_EQ(userFolder(UserFolder::kConfig), "/srv/config");
    EXPECT_EQ(userFolder(UserFolder::kRuntime), "/run/user/4242");

    // A relative value is dropped, not resolved against the working directory: "data" leads back
    // to .local/share below the home, and "run" leaves no runtime folder at all.
    m_environment.set("XDG_DATA_HOME", "data");
    m_environment.set("XDG_CONFIG_HOME", "");
    m_environment.set("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(userFolder(UserFolder::kData), m_home.path() / ".local/share");
    EXPECT_EQ(userFolder(UserFolder::kConfig), m_home.path() / ".config");
    EXPECT_EQ(userFolder(UserFolder::kRuntime), fs::path());
}

TEST_F(PlatformUserFoldersTest, WithoutAUsableHomeThePasswdEntryIsTheHome)
{
    const passwd* entry = ::getpwuid(::getuid());
    // The user running the test needs a passwd entry. Without one the test stops here, before
    // pw_dir is read through a null pointer.
    ASSERT_NE(entry, nullptr);
    for (const bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "HOME unset" : "HOME relative");
        if (unset)
            m_environment.unset("HOME");
        else
            m_environment.set("HOME", "relative/home");
        EXPECT_EQ(userFolder(UserFolder::kHome), fs::path(entry->pw_dir));
        // Folders derived from the home follow the passwd entry as well, not just kHome itself.
        EXPECT_EQ(userFolder(UserFolder::kData), fs::path(entry->pw_dir) / ".local/share");
    }
}

TEST_F(PlatformUserFoldersTest, DocumentsComeFromTheUserDirsFileOfTheConfigFolder)
{
    // XDG_CONFIG_HOME is unset here, so the file goes to the default .config below the home. The
    // comment and the desktop line come first to show that the line is picked by its key, and
    // $HOME in the value becomes the fixture's home.
    m_home.write(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(userFolder(UserFolder::kDocuments), m_home.path() / "Dokumente");

    // The file is read from the config folder the variable names.
    TemporaryDirectory config;
    // The file in the home still says Dokumente, so /srv/documents can only come from this second
    // one.
    config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/documents\"\n");
    m_environment.set("XDG_CONFIG_HOME", config.path().string());
    EXPECT_EQ(userFolder(UserFolder::kDocuments), "/srv/documents");

    // An unusable value gives the built-in default, Documents below the home. It does not fall
    // back to the Dokumente entry of the file in the home's own .config.
    config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Documents elsewhere\"\n");
    EXPECT_EQ(userFolder(UserFolder::kDocuments), m_home.path() / "Documents");
}

TEST(PlatformUserDirsFileTest, ReadsTheKeysLineInItsTwoForms)
{
    using velk::platform::linux_details::findUserDir;
    const fs::path home = "/home/user";
    struct Case {
        const char* text;
        std::optional<fs::path> folder;
    };
    // The last usable line wins: "/later" replaces an earlier $HOME/Doku, but a later "relative"
    // does not displace "/valid". $HOME counts only as a whole name, so $HOMEX is refused, and a
    // doubled slash or a trailing carriage return leaves no trace in the result.
    for (const auto& [text, folder] : std::initializer_list<Case>{
             {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", home / "Documents"},
             {"  XDG_DOCUMENTS_DIR = \"$HOME\"", home},
             {"XDG_DOCUMENTS_DIR=\"$HOME//Docs\"\r", home / "Docs"},
             {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", fs::path("/srv/docs")},
             {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\\\ 1\"", home / "My \"Docs\" \\ 1"},
             {"XDG_DOCUMENTS_DIR=\"$HOME/Doku\"\nXDG_DOCUMENTS_DIR=\"/later\"", fs::path("/later")},
             {"XDG_DOCUMENTS_DIR=\"/valid\"\nXDG_DOCUMENTS_DIR=\"relative\"", fs::path("/valid")},
             {"# XDG_DOCUMENTS_DIR=\"/commented\"", std::nullopt},
             {"XDG_DOCUMENTS_DIR=\"Documents\"", std::nullopt},
             {"XDG_DOCUMENTS_DIR=\"$HOMEX/Docs\"", std::nullopt},
             {"XDG_DOCUMENTS_DIRX=\"/x\"", std::nullopt},
             {"XDG_DOCUMENTS_DIR=\"/unterminated", std::nullopt},
             {"XDG_DOCUMENTS_DIR=/unquoted", std::nullopt},
             {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(findUserDir(text, "XDG_DOCUMENTS_DIR", home), folder);
    }
    // With no home to put in place of $HOME the answer is nothing, rather than a wrong path such
    // as /Docs at the root.
    EXPECT_EQ(findUserDir("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "XDG_DOCUMENTS_DIR", fs::path()), std::nullopt);
}

} // namespace

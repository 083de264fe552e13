/*
 * Checks the settings record that GenerateSettings builds on Linux: its fixed values, the folders
 * it derives from the environment, and the service settings that view its texts. The fixture
 * points HOME into a temporary directory and clears the XDG variables before each of its tests, so
 * a test that changes the environment has to do so before it generates the record. Folders are
 * compared as UTF-8 text, and the helpers behind the record are also called directly with empty or
 * unusual input.
 */
#include "application/GenerateSettings.h"
#include "application/ServiceSettings.h"
#include "platform/linux/KernelRelease.h"
#include "util/gui/DefaultLookAndFeel.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <regex>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tovlin::test::ScopedEnvironment;
using tovlin::test::TemporaryDirectory;
using velk::application::GenerateSettings;
using velk::application::Settings;

namespace {

// In C++20 u8string() returns a std::u8string, which does not convert to std::string, so the bytes
// are copied across through iterators.
std::string utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// JUCE works the path out from the options alone, so no settings file has to exist.
std::string settingsFilePath(const juce::PropertiesFile::Options& options)
{
    return options.getDefaultFile().getFullPathName().toStdString();
}

/** A home folder with a non-ASCII name and none of the XDG variables set. */
class GenerateSettingsTest : public ::testing::Test {
protected:
    GenerateSettingsTest()
    {
        // Left set, these variables of whoever runs the tests would take the place of the folders
        // expected below the temporary home.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            m_environment.unset(name);
        fs::create_directories(m_home);
        m_environment.set("HOME", m_home.string());
    }

    ScopedEnvironment m_environment;
    TemporaryDirectory m_directory;
    // Declared after m_directory because members are initialised in declaration order and this one
    // needs its path. The non-ASCII letter makes a folder text that is not UTF-8 fail the
    // comparisons.
    fs::path m_home = m_directory.path() / fs::path(u8"Zo\u00eb");
};

TEST_F(GenerateSettingsTest, TheRecordsValues)
{
    const auto settings = GenerateSettings{}();
    EXPECT_EQ(settings.name, "Tovlin");
    EXPECT_EQ(settings.version, "1.2.2");
    // The build takes its hash from the git checkout it is built from.
    EXPECT_TRUE(std::regex_match(settings.hash, std::regex("[0-9a-f]{8}"))) << '"' << settings.hash << '"';
    EXPECT_EQ(settings.platform, "Linux");
    // regex_match has to cover the whole text, so "6.1_0" passes while a raw release such as
    // "6.1.0-13-amd64" fails.
    EXPECT_TRUE(std::regex_match(settings.platformVersion, std::regex("[0-9]+\\.[0-9]+_[0-9]+")))
        << settings.platformVersion;
    EXPECT_EQ(settings.contentHost, TOVLIN_EXPECTED_CONTENT_HOST);
    EXPECT_EQ(settings.authClientId, "client-app");
    EXPECT_EQ(settings.authRedirectUri, "Korvelando-Tovlin://authentication");
    EXPECT_EQ(settings.defaultPartnerId, 1);
    // The cast gives null both for a missing look and feel and for one of another class, so one
    // check covers both.
    EXPECT_NE(dynamic_cast<velk::util::gui::DefaultLookAndFeel*>(settings.lookAndFeel.get()), nullptr);
    // Only the presence of the three functions is checked here; none of them is called.
    EXPECT_TRUE(settings.computeAuthRedirectUri && settings.computeSignInUrl && settings.computePartnerConnectUrl);

    const auto& options = settings.propertiesFileOptions;
    EXPECT_EQ(options.applicationName, "Tovlin");
    EXPECT_EQ(options.filenameSuffix, "settings");
    EXPECT_EQ(options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE(options.commonToAllUsers);
    EXPECT_FALSE(options.ignoreCaseOfKeyNames);
    EXPECT_FALSE(options.doNotSave);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.processLock, nullptr);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsBinary);
}

TEST_F(GenerateSettingsTest, FoldersLieBelowTheUsersXdgFolders)
{
    {
        // With no XDG variable and no user-dirs.dirs file, each folder falls back to its usual
        // place below HOME.
        const auto settings = GenerateSettings{}();
        EXPECT_EQ(settings.saveDirectory, utf8(m_home / ".local/share/Korvelando/Tovlin"));
        EXPECT_EQ(settings.defaultLocations.contentLocationParentPath, utf8(m_home / "Documents/Korvelando"));
        EXPECT_EQ(settings.defaultLocations.downloadLocationParentPath, utf8(m_home / "Documents/Korvelando/temp"));
        const auto settingsFile = settingsFilePath(settings.propertiesFileOptions);
        EXPECT_EQ(settingsFile, utf8(m_home / ".config/Korvelando/Tovlin/Tovlin.settings"));
        // On Linux a backslash is an ordinary character in a file name, so one used as a separator
        // would give a single oddly named folder instead of nested ones.
        EXPECT_EQ(settingsFile.find('\\'), std::string::npos);
    }

    const auto data = m_directory.path() / "data";
    const auto config = m_directory.path() / "config";
    m_environment.set("XDG_DATA_HOME", data.string());
    m_environment.set("XDG_CONFIG_HOME", config.string());
    // The documents folder comes from this file in the configuration folder, not from a variable
    // of its own. "$HOME/Dokumente" is expanded with the HOME set by the fixture.
    m_directory.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The second record in one test shows that the environment is read again at each call and not
    // remembered from the first.
    const auto settings = GenerateSettings{}();
    EXPECT_EQ(settings.saveDirectory, utf8(data / "Korvelando/Tovlin"));
    EXPECT_EQ(settings.defaultLocations.contentLocationParentPath, utf8(m_home / "Dokumente/Korvelando"));
    EXPECT_EQ(settings.defaultLocations.downloadLocationParentPath, utf8(m_home / "Dokumente/Korvelando/temp"));
    EXPECT_EQ(settingsFilePath(settings.propertiesFileOptions), utf8(config / "Korvelando/Tovlin/Tovlin.settings"));
}

TEST_F(GenerateSettingsTest, AnUnknownFolderLeavesOnlyTheProgramsOwnParts)
{
    // Joining onto an empty path must give a relative path without a leading separator;
    // "/Korvelando" would point at the root of the file system.
    EXPECT_EQ(velk::application::makeSaveDirectory({}, "Tovlin"), "Korvelando/Tovlin");
    const auto locations = velk::application::makeDefaultLocations(fs::path());
    EXPECT_EQ(locations.contentLocationParentPath, "Korvelando");
    EXPECT_EQ(locations.downloadLocationParentPath, "Korvelando/temp");
    // JUCE takes a relative settings folder below the home folder.
    Settings settings;
    settings.name = "Tovlin";
    const auto options = velk::application::makePropertiesFileOptions(settings, fs::path());
    EXPECT_EQ(options.folderName, "Korvelando/Tovlin");
    EXPECT_EQ(settingsFilePath(options), utf8(m_home / "Korvelando/Tovlin/Tovlin.settings"));
}

TEST(GenerateSettingsOsVersionTest, KernelReleaseAsVersionText)
{
    using velk::platform::linux_details::parseKernelRelease;
    for (const auto& [release, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"6.1.0-13-amd64", "6.1_0"},
             {"5.15.153.1-microsoft-standard-WSL2", "5.15_153"},
             {"6.1", "6.1_0"},
             {"6", "6.0_0"},
             {"Linux", "Unknown version"},
             {"", "Unknown version"},
         }) {
        SCOPED_TRACE(release);
        EXPECT_EQ(velk::application::formatOsVersion(parseKernelRelease(release)), text);
    }
}

TEST(SettingsRecordTest, ADefaultRecordHoldsNothing)
{
    const Settings settings;
    EXPECT_TRUE(settings.name.empty() && settings.saveDirectory.empty() && settings.contentHost.empty());
    EXPECT_FALSE(settings.computeSignInUrl);
    EXPECT_EQ(settings.defaultPartnerId, 0);
    EXPECT_EQ(settings.lookAndFeel, nullptr);
    // XML is the default of JUCE's options, so the binary format seen in a generated record is set
    // by the generator; the delay of 3000 is the same in both.
    EXPECT_EQ(settings.propertiesFileOptions.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(settings.propertiesFileOptions.millisecondsBeforeSaving, 3000);
}

TEST_F(GenerateSettingsTest, TheServiceSettingsViewTheRecord)
{
    const auto settings = GenerateSettings{}();
    const auto service = velk::application::makeProductsServiceSettings(settings);
    // Comparing addresses tells a view of the record from a view of an equal copy. The text is
    // taken by reference because a copy would have a buffer of its own. The record therefore has
    // to outlive the service settings made from it.
    const auto viewsInto = [](std::string_view view, const std::string& text) {
        return view.data() == text.data() && view.size() == text.size();
    };
    EXPECT_TRUE(viewsInto(service.authClientId, settings.authClientId));
    EXPECT_TRUE(viewsInto(service.version, settings.version));
    EXPECT_TRUE(viewsInto(service.hash, settings.hash));
    EXPECT_TRUE(viewsInto(service.platform, settings.platform));
    EXPECT_TRUE(viewsInto(service.platformVersion, settings.platformVersion));
    EXPECT_TRUE(viewsInto(service.contentHost, settings.contentHost));
    EXPECT_TRUE(viewsInto(service.saveDirectory, settings.saveDirectory));
    EXPECT_TRUE(viewsInto(service.contentLocationParentPath, settings.defaultLocations.contentLocationParentPath));
    EXPECT_TRUE(viewsInto(service.downloadLocationParentPath, settings.defaultLocations.downloadLocationParentPath));
    EXPECT_EQ(service.propertiesFileOptions.getDefaultFile(), settings.propertiesFileOptions.getDefaultFile());
    EXPECT_EQ(service.propertiesFileOptions.storageFormat, juce::PropertiesFile::storeAsBinary);
    EXPECT_EQ(service.defaultPartnerId, velk::model::PartnerId{1});
    EXPECT_TRUE(service.trust.extraCaFile.empty());
}

} // namespace

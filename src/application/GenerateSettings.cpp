/*
 * Fills the settings record from build-time values, the system's version and the user's folders.
 * The folder helpers come in pairs: one takes the folder as an argument and only computes paths,
 * the other looks the folder up and passes it on. Paths are joined as filesystem paths and leave
 * as UTF-8 text. The sign-in callbacks and the record share one redirect URI, computed once.
 */
#include "application/GenerateSettings.h"

#include "application/BuildInfo.h"
#include "application/SignInUrls.h"
#include "platform/UserFolders.h"
#include "util/gui/DefaultLookAndFeel.h"

#include <fmt/format.h>

namespace velk::application {

namespace {

namespace fs = std::filesystem;

// u8string gives UTF-8 on every platform, while string() would use the native narrow encoding. The
// copy only changes the element type from char8_t to char.
std::string toUtf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The char8_t string makes the path constructor read the bytes as UTF-8; plain char would be read
// in the native narrow encoding.
fs::path fromUtf8(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

} // namespace

Settings GenerateSettings::operator()() const
{
    Settings settings;
    settings.name = "Tovlin";
    settings.version = "1.2.2";
    settings.hash = buildHash();
    settings.platform = juce::SystemStats::getOperatingSystemName().toStdString();
    settings.platformVersion = osVersionText();
    // Needs the name set above: it becomes both the folder and the file name of the settings file.
    settings.propertiesFileOptions = makePropertiesFileOptions(settings);
    settings.saveDirectory = makeSaveDirectory(platform::userFolder(platform::UserFolder::kData), settings.name);
    settings.defaultLocations = makeDefaultLocations();
    settings.defaultPartnerId = 1;
    const auto redirectUri = makeAuthRedirectUri();
    settings.contentHost = configuredContentHost();
    // The callbacks capture the URI by value, so they stay valid after this function returns and
    // when the record is moved.
    settings.computeAuthRedirectUri = [redirectUri](std::string_view hint,
                                                    const std::optional<std::string_view>& appCallback) {
        return buildAuthRedirectUri(redirectUri, hint, appCallback);
    };
    settings.computeSignInUrl = [redirectUri](std::string_view authUrl, std::string_view hint,
                                              const std::optional<std::string_view>& appCallback,
                                              std::string_view state, std::string_view codeChallenge) {
        return buildSignInUrl(redirectUri, authUrl, hint, appCallback, state, codeChallenge);
    };
    settings.computePartnerConnectUrl = [redirectUri](std::string_view authUrl, std::string_view hint,
                                                      std::string_view state,
                                                      const std::optional<std::string_view>& appCallback) {
        return buildPartnerConnectUrl(redirectUri, authUrl, hint, state, appCallback);
    };
    settings.authClientId = kAuthClientId;
    settings.authRedirectUri = redirectUri;
    settings.lookAndFeel = std::make_unique<util::gui::DefaultLookAndFeel>();
    return settings;
}

std::string formatOsVersion(const std::optional<platform::OsVersion>& version)
{
    if (!version)
        return "Unknown version";
    return fmt::format("{}.{}_{}", version->major, version->minor, version->build);
}

std::string osVersionText()
{
    return formatOsVersion(platform::queryOsVersion());
}

juce::PropertiesFile::Options makePropertiesFileOptions(const Settings& settings, const fs::path& configFolder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = juce::String::fromUTF8(settings.name.c_str());
    // JUCE adds the dot itself, so the name "Tovlin" gives "Tovlin.settings".
    options.filenameSuffix = "settings";
    // JUCE takes the folder below the home folder on Linux, or as it is when absolute.
    options.folderName = juce::String::fromUTF8(toUtf8(configFolder / kMakerFolderName / fromUtf8(settings.name)).c_str());
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    // Without a lock here, JUCE does not guard the file against another process reading or saving
    // it at the same time.
    options.processLock = nullptr;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    return options;
}

juce::PropertiesFile::Options makePropertiesFileOptions(const Settings& settings)
{
    return makePropertiesFileOptions(settings, platform::userFolder(platform::UserFolder::kConfig));
}

// The name must be a relative path, since joining an absolute one would discard the folders before
// it. For example, "/data" and "Tovlin" give "/data/Korvelando/Tovlin".
std::string makeSaveDirectory(const fs::path& dataFolder, std::string_view name)
{
    return toUtf8(dataFolder / kMakerFolderName / fromUtf8(name));
}

DefaultLocations makeDefaultLocations(const fs::path& documentsFolder)
{
    // An empty Documents folder leaves this relative, so both locations would then depend on the
    // process's working directory.
    const auto contentParent = documentsFolder / kMakerFolderName;
    return {.contentLocationParentPath = toUtf8(contentParent),
            .downloadLocationParentPath = toUtf8(contentParent / "temp")};
}

DefaultLocations makeDefaultLocations()
{
    return makeDefaultLocations(platform::userFolder(platform::UserFolder::kDocuments));
}

} // namespace velk::application

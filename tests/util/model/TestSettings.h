#pragma once

#include "application/SignInUrls.h"
#include "application/Settings.h"
#include "localbackend/LocalBackend.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tovlin::test {

/** A settings record for the controller context: the program's sign-in addresses, the save and
    settings folders below `folder`, the backend at `contentHost`. */
inline velk::application::Settings makeControllerSettings(const std::filesystem::path& folder,
                                                          const std::string& contentHost,
                                                          const std::string& clientId = "client-app")
{
    velk::application::Settings settings;
    settings.name = "Tovlin";
    settings.version = "1.0.0";
    settings.platform = "Linux";
    settings.platformVersion = "test";
    settings.propertiesFileOptions.applicationName = "Tovlin";
    settings.propertiesFileOptions.filenameSuffix = ".settings";
    settings.propertiesFileOptions.folderName = juce::String((folder / "settings").string());
    settings.propertiesFileOptions.storageFormat = juce::PropertiesFile::storeAsBinary;
    settings.saveDirectory = (folder / "save").string();
    settings.defaultLocations = {(folder / "content").string(), (folder / "downloads").string()};
    settings.authRedirectUri = velk::application::makeAuthRedirectUri();
    settings.computeAuthRedirectUri = [uri = settings.authRedirectUri](std::string_view hint,
                                                                        const std::optional<std::string_view>& callback) {
        return velk::application::buildAuthRedirectUri(uri, hint, callback);
    };
    settings.contentHost = contentHost;
    settings.authClientId = clientId;
    settings.defaultPartnerId = 1;
    return settings;
}

/** The program's sign-in redirect as the sign-in page sends it back (no partner hint). */
inline std::string signInRedirectUri()
{
    return velk::application::buildAuthRedirectUri(velk::application::makeAuthRedirectUri(), "", std::nullopt);
}

/** A local backend whose identity service accepts `signInRedirectUri()`. */
inline auto startSignInBackend()
{
    velk::localbackend::LocalBackendOptions options;
    options.serverThreads = 8;
    options.identity.redirectUri = signInRedirectUri();
    return velk::localbackend::LocalBackend::start(options);
}

} // namespace tovlin::test

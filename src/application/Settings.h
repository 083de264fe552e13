#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::application {

/** The folders offered when the user has chosen none (UTF-8 paths). */
struct DefaultLocations {
    /** The parent of the partners' default content folders. */
    std::string contentLocationParentPath;
    /** The default download folder. */
    std::string downloadLocationParentPath;
};

/** The compiled-in configuration of the program, made once at start-up by `GenerateSettings` and
    kept by the application object for its whole life; the controller context, the log and the user
    interface read it through a pointer. Move-only: it owns the look and feel. Header-only, in the
    library `tovlin_settings`, so that the user interface, which links before the shell, can use it.

    A default-constructed record has empty texts and functions, JUCE's default settings-file
    options, partner 0 and no look and feel. The look and feel is the last field, so it is deleted
    first. */
struct Settings {
    /** (identity-provider hint, optional application callback) -> the OAuth redirect URI. */
    using ComputeAuthRedirectUri =
        std::function<std::string(std::string_view hint, const std::optional<std::string_view>& appCallback)>;
    /** (authorisation URL, hint, optional application callback, the sign-in's state, its PKCE
        challenge) -> the address of the sign-in page. */
    using ComputeSignInUrl = std::function<std::string(std::string_view authUrl, std::string_view hint,
                                                       const std::optional<std::string_view>& appCallback,
                                                       std::string_view state, std::string_view codeChallenge)>;
    /** (authorisation URL, hint, the backend's state, optional application callback) -> the
        address of the partner-connection page. */
    using ComputePartnerConnectUrl =
        std::function<std::string(std::string_view authUrl, std::string_view hint, std::string_view state,
                                  const std::optional<std::string_view>& appCallback)>;

    std::string name;            ///< the product's name, also the application name and window title
    std::string version;         ///< the program's version, "major.minor.patch"
    std::string hash;            ///< the build's hash, 8 lower-case hexadecimal digits (may be empty)
    std::string platform;        ///< the operating system's name
    std::string platformVersion; ///< the operating system's version text
    juce::PropertiesFile::Options propertiesFileOptions; ///< where and how the settings file is kept
    std::string saveDirectory;   ///< the program's data folder (UTF-8 path)
    DefaultLocations defaultLocations;
    ComputeAuthRedirectUri computeAuthRedirectUri;
    ComputeSignInUrl computeSignInUrl;
    ComputePartnerConnectUrl computePartnerConnectUrl;
    std::string contentHost;     ///< the backend's "https://" origin
    std::string authClientId;    ///< the OAuth client id
    std::string authRedirectUri; ///< the OAuth redirect URI, "Korvelando-Tovlin://authentication"
    int defaultPartnerId = 0;    ///< the partner used while none is selected
    std::unique_ptr<juce::LookAndFeel> lookAndFeel; ///< the native widgets' look and feel
};

} // namespace velk::application

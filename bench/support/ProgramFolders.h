// The user's folders a benchmark's program runs in, and the sign-in stored there for it.

#pragma once

#include "application/GenerateSettings.h"
#include "localbackend/LocalBackend.h"
#include "model/details/service/SettingsKeys.h"

#include <juce_data_structures/juce_data_structures.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tovlin::bench {

/** Makes a folder from `pattern` (mkdtemp's, ending in XXXXXX) holding the user's folders (home,
    a private runtime folder, data, config, cache) and points the environment the program will
    get at them, at the X display, at the backend and at the layout probe's socket "probe.sock"
    in the folder. Returns the folder; empty when it could not be made. */
inline std::filesystem::path prepareProgramFolders(std::string pattern, const std::string& display,
                                                   const velk::localbackend::LocalBackend& backend)
{
    namespace fs = std::filesystem;
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    const fs::path work = pattern;
    for (const char* folder : {"home", "runtime", "data", "config", "cache"})
        fs::create_directories(work / folder);
    fs::permissions(work / "runtime", fs::perms::owner_all);
    const std::vector<std::pair<const char*, std::string>> variables{
        {"DISPLAY", display},
        {"HOME", (work / "home").string()},
        {"XDG_RUNTIME_DIR", (work / "runtime").string()},
        {"XDG_DATA_HOME", (work / "data").string()},
        {"XDG_CONFIG_HOME", (work / "config").string()},
        {"XDG_CACHE_HOME", (work / "cache").string()},
        {"TOVLIN_E2E_CONTENT_HOST", backend.baseUrl()},
        {"TOVLIN_E2E_CA_FILE", backend.caFile().string()},
        {"TOVLIN_E2E_PROBE", (work / "probe.sock").string()},
    };
    for (const auto& [name, value] : variables)
        ::setenv(name, value.c_str(), 1);
    return work;
}

/** Stores a sign-in of the backend's (a refresh token of its own) in the settings file of the
    folders `work` holds; whether it was written. */
inline bool storeSignIn(const std::filesystem::path& work, velk::localbackend::LocalBackend& backend)
{
    velk::application::Settings settings;
    settings.name = "Tovlin";
    juce::PropertiesFile file(velk::application::makePropertiesFileOptions(settings, work / "config"));
    const auto tokens = backend.identity().issueTokens();
    file.setValue(velk::model::details::service::kSettingRefreshToken, juce::String(tokens.refreshToken));
    file.setValue(velk::model::details::service::kSettingClientId, juce::String(tokens.clientId));
    return file.save();
}

} // namespace tovlin::bench

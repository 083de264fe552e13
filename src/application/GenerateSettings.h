#pragma once

#include "application/Settings.h"
#include "platform/OsVersion.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::application {

/** The folder of the maker below the user's data, settings and Documents folders. */
inline constexpr std::string_view kMakerFolderName = "Korvelando";

/** The contact page of the maker's web site, opened by Help > Contact Support. */
inline constexpr std::string_view kContactPageUrl = "https://www.korvelando.com/tovlin#contact";

/** Makes the program's settings record (the template argument of the application class). Reads
    the user's folders and the system's version; creates no folder. Message thread. */
struct GenerateSettings {
    [[nodiscard]] Settings operator()() const;
};

/** The operating system's version as "major.minor_build" ("6.1_0"), or "Unknown version" when
    the system does not say. */
[[nodiscard]] std::string formatOsVersion(const std::optional<platform::OsVersion>& version);

/** `formatOsVersion` of the running system. */
[[nodiscard]] std::string osVersionText();

/** The settings-file options for the record's `name`, the file kept as
    "<config folder>/Korvelando/<name>/<name>.settings" in JUCE's binary format, saved 3000 ms after
    a change. With an empty config folder (the system did not say) the folder is
    "Korvelando/<name>", which JUCE places below the home folder. */
[[nodiscard]] juce::PropertiesFile::Options makePropertiesFileOptions(const Settings& settings,
                                                                      const std::filesystem::path& configFolder);
/** The same below the user's config folder. */
[[nodiscard]] juce::PropertiesFile::Options makePropertiesFileOptions(const Settings& settings);

/** "<data folder>/Korvelando/<name>" as a UTF-8 path; "Korvelando/<name>" for an empty data
    folder. */
[[nodiscard]] std::string makeSaveDirectory(const std::filesystem::path& dataFolder, std::string_view name);

/** The content parent "<Documents>/Korvelando" and the download folder "<Documents>/Korvelando/temp"
    as UTF-8 paths, relative to nothing for an empty Documents folder. */
[[nodiscard]] DefaultLocations makeDefaultLocations(const std::filesystem::path& documentsFolder);
/** The same below the user's Documents folder. */
[[nodiscard]] DefaultLocations makeDefaultLocations();

} // namespace velk::application

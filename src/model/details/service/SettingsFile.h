#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The settings file on the disk: it holds the refresh token, so it is the user's alone at every
// moment, and a save replaces it whole, never leaving a part of it or a copy readable by others.
// The values are stored in the framework's format (juce::PropertiesFile's), so the framework reads
// what is written here, and files it wrote are read as they are.

namespace velk::util::files {
enum class ReplaceStep; // util/files/FileSystem.h
}

namespace velk::model::details::service {

/** Where the options put the settings file. Any thread. */
[[nodiscard]] std::filesystem::path settingsFilePath(const juce::PropertiesFile::Options& options);

/** Makes the settings folder (open to the user only), narrows a settings file already there to
    its owner, removes the temporary files a save cut short left beside it (this service's and
    those of the framework's own save), and opens the file for reading and changing its values.
    The object never writes: `writeSettingsFile` does. Call while no save runs. Any thread. */
[[nodiscard]] std::unique_ptr<juce::PropertiesFile> openSettingsFile(juce::PropertiesFile::Options options);

/** The file's bytes for the properties, as the framework stores them in the format. Any thread. */
[[nodiscard]] std::string settingsFileContent(const juce::StringPairArray& properties,
                                              juce::PropertiesFile::StorageFormat format);

/** Replaces the settings file at the options' place with the properties (its folder made, open
    to the user only, when it has gone): through a temporary file that is the user's alone before
    its first byte, forced to the disk, renamed over the file, the folder forced to the disk
    (`util::files::replaceFileContent`, whose steps `afterStep` hears). Whether it was written;
    on failure the file on the disk is unchanged. Any thread. */
bool writeSettingsFile(const juce::PropertiesFile::Options& options, const juce::StringPairArray& properties,
                       const std::function<void(util::files::ReplaceStep)>& afterStep = {});

/** Removes the temporary files the framework's own save left beside the file when it was cut
    short: "<name>_temp<hexadecimal digits><extension>". A link of that name is removed itself;
    a folder is left alone. How many were removed. Any thread. */
std::size_t removeFrameworkTemporaryFiles(const std::filesystem::path& file);

} // namespace velk::model::details::service

// Saves a settings file as the service does, and is killed (SIGKILL, by itself) right after the
// given step of the save, as a crash or a kill -9 would end the program there:
//   service_settings_save_helper FOLDER STEP KEY=VALUE...
// FOLDER holds the settings file "Tovlin.settings"; STEP is the number of a
// util::files::ReplaceStep (0 the temporary file made, ... 4 the folder forced to the disk), or
// "none" for a save to its end. Exit status: 0 saved, 1 the save failed, 2 bad arguments.
#include "model/details/service/SettingsFile.h"
#include "util/files/FileSystem.h"

#include <signal.h>

#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: service_settings_save_helper FOLDER STEP KEY=VALUE...\n";
        return 2;
    }
    juce::PropertiesFile::Options options;
    options.applicationName = "Tovlin";
    options.filenameSuffix = ".settings";
    options.folderName = juce::String::fromUTF8(argv[1]);
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    const std::string step = argv[2];
    std::optional<int> killAt;
    if (step != "none")
        killAt = std::stoi(step);
    juce::StringPairArray properties;
    for (int i = 3; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto equals = pair.find('=');
        if (equals == std::string::npos)
            return 2;
        properties.set(juce::String::fromUTF8(pair.substr(0, equals).c_str()),
                       juce::String::fromUTF8(pair.substr(equals + 1).c_str()));
    }
    const bool saved = velk::model::details::service::writeSettingsFile(
        options, properties, [killAt](velk::util::files::ReplaceStep done) {
            if (killAt && static_cast<int>(done) == *killAt)
                ::raise(SIGKILL);
        });
    return saved ? 0 : 1;
}

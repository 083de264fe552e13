#pragma once

#include "util/model/FolderChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovlin::test {

/** A folder chooser launcher that records each launch instead of showing a dialog, keeping the
    seam's promise: a result reaches only the chooser the holder still holds. */
class RecordingLauncher {
public:
    struct Launch {
        std::unique_ptr<juce::FileChooser>* holder;
        std::string title;
        std::string folder;
        std::function<void(const juce::File&)> onResult;
    };

    RecordingLauncher() : m_saved(velk::util::model::folderChooserLauncher())
    {
        velk::util::model::folderChooserLauncher() = [this](std::unique_ptr<juce::FileChooser>& holder,
                                                           const juce::String& title, const juce::File& folder,
                                                           juce::Component*, std::function<void(const juce::File&)> onResult) {
            holder.reset();
            holder = std::make_unique<juce::FileChooser>(title, folder, juce::String(), true, false, nullptr);
            m_current[&holder] = launches.size();
            launches.push_back({&holder, title.toStdString(), folder.getFullPathName().toStdString(),
                                std::move(onResult)});
        };
    }
    ~RecordingLauncher() { velk::util::model::folderChooserLauncher() = m_saved; }
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    /** Hands `chosen` to launch `index`; false when its chooser has been replaced. */
    bool deliver(std::size_t index, const juce::File& chosen)
    {
        const Launch& launch = launches.at(index);
        if (m_current[launch.holder] != index || *launch.holder == nullptr)
            return false;
        launch.onResult(chosen);
        return true;
    }

    std::vector<Launch> launches;

private:
    velk::util::model::FolderChooserLauncher m_saved;
    std::map<const void*, std::size_t> m_current;
};

} // namespace tovlin::test

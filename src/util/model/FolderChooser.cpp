#include "util/model/FolderChooser.h"

namespace velk::util::model {

FolderChooserLauncher& folderChooserLauncher()
{
    static FolderChooserLauncher launcher = launchNativeFolderChooser;
    return launcher;
}

void launchNativeFolderChooser(std::unique_ptr<juce::FileChooser>& holder,
                               const juce::String& title,
                               const juce::File& initialFolder,
                               juce::Component* parent,
                               std::function<void(const juce::File&)> onResult)
{
    holder.reset();
    holder = std::make_unique<juce::FileChooser>(title, initialFolder, juce::String{}, true, false, parent);
    // The chooser keeps the callback; destroying the chooser drops it, so a replaced chooser reports nothing.
    holder->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                        [onResult = std::move(onResult)](const juce::FileChooser& chooser) {
                            if (onResult)
                                onResult(chooser.getResult());
                        });
}

} // namespace velk::util::model

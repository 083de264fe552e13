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
    // Without a system dialog JUCE shows its own, and given a parent it becomes a modal child of that
    // window, under the OpenGL surface that covers the window: unseen, it would block every input.
    // On its own it is a top-level window.
    if (!juce::FileChooser::isPlatformDialogAvailable())
        parent = nullptr;
    holder = std::make_unique<juce::FileChooser>(title, initialFolder, juce::String{}, true, false, parent);
    // The chooser keeps the callback; destroying the chooser drops it, so a replaced chooser reports nothing.
    holder->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                        [onResult = std::move(onResult)](const juce::FileChooser& chooser) {
                            if (onResult)
                                onResult(chooser.getResult());
                        });
}

} // namespace velk::util::model

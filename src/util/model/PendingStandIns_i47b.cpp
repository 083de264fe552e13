// Temporary definitions of functions another branch builds; removed at merge.
#include "util/model/FolderChooser.h"

namespace velk::util::model {

FolderChooserLauncher& folderChooserLauncher()
{
    static FolderChooserLauncher launcher = launchNativeFolderChooser;
    return launcher;
}

void launchNativeFolderChooser(std::unique_ptr<juce::FileChooser>&, const juce::String&, const juce::File&,
                               juce::Component*, std::function<void(const juce::File&)>)
{
}

} // namespace velk::util::model

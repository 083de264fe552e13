#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::util::model {

/** Opens a folder chooser asynchronously.

    Builds a `juce::FileChooser` (the given title and initial folder, an empty folder meaning the
    system's default; no file pattern; the system's own dialog; packages not treated as folders; the
    given parent, or none) into `holder`, destroying a chooser that was there first, and launches it
    for opening with folders selectable. `onResult` receives the chosen folder, or an empty
    `juce::File` when the chooser was cancelled; it is never called once `holder` no longer holds that
    chooser (a newer chooser replaced it, or its owner went away).

    Message thread only. The launcher is a seam: tests put a recording one in its place. */
using FolderChooserLauncher = std::function<void(std::unique_ptr<juce::FileChooser>& holder,
                                                 const juce::String& title,
                                                 const juce::File& initialFolder,
                                                 juce::Component* parent,
                                                 std::function<void(const juce::File&)> onResult)>;

/** The launcher every folder chooser of the program goes through; starts as `launchNativeFolderChooser`.
    Tests replace it and restore it afterwards. Message thread only. */
FolderChooserLauncher& folderChooserLauncher();

/** The real launcher: a `juce::FileChooser` launched with `openMode | canSelectDirectories`. */
void launchNativeFolderChooser(std::unique_ptr<juce::FileChooser>& holder,
                               const juce::String& title,
                               const juce::File& initialFolder,
                               juce::Component* parent,
                               std::function<void(const juce::File&)> onResult);

} // namespace velk::util::model

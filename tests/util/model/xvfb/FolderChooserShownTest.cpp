// The binder's "Find product" chooser as a real JUCE dialog on an X server (run under xvfb-run by
// ctest, with neither zenity nor kdialog on PATH, so JUCE shows its own dialog, as a window of its
// own even with a program window open); the kept screenshot shows it. Cancelled, it searches nothing.

#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"
#include "support/ScopedEnvironment.h"
#include "util/model/SignedInBinderFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

namespace tovlin::test {
namespace {

namespace events = velk::model::events;

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

/** The dialog of the chooser, once it is on the desktop. */
juce::Component* shownDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)); dialog && dialog->isShowing())
            return dialog;
    return nullptr;
}

/** The button with that text inside `parent`, or null. */
juce::Button* findButton(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren()) {
        if (auto* button = dynamic_cast<juce::Button*>(child); button && button->getButtonText() == text)
            return button;
        if (auto* found = findButton(*child, text))
            return found;
    }
    return nullptr;
}

class FolderChooserShownTest : public SignedInBinderFixture {};

TEST_F(FolderChooserShownTest, FindProductShowsJucesOwnDialogAndACancelSearchesNothing)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    XSetErrorHandler(ignoreXError);
    // An empty PATH: neither zenity nor kdialog can be found.
    TemporaryDirectory tools;
    ScopedEnvironment path;
    path.set("PATH", tools.path().string());
    ASSERT_FALSE(juce::FileChooser::isPlatformDialogAvailable());

    // A program window on the desktop, which the binder offers as the chooser's parent: JUCE's own
    // dialog must still be a window of its own, not a child hidden under the window's content.
    juce::DocumentWindow window("Program window", juce::Colours::black, 0);
    window.setBounds(0, 0, 400, 300);
    window.setVisible(true);
    ASSERT_EQ(juce::TopLevelWindow::getTopLevelWindow(0), &window);

    auto& service = *controller->productsService;
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getVisibleProducts().empty(); }, kBackendWait));
    const auto product = service.getVisibleProducts().front()->id;
    // A search of the product or of the search result queues products for finding.
    int searches = 0;
    events::EventSubscriber listener(controller->getEventBroadcaster());
    listener.subscribe<events::ProductAddedToFindQueue>([&](auto) { ++searches; });

    controller->getEventBroadcaster()->broadcast(events::ProductFindBrowseForDirectory{product});
    ASSERT_TRUE(pumpMessagesUntil([] { return shownDialog() != nullptr; }, kBackendWait));
    juce::Component* dialog = shownDialog();
    EXPECT_EQ(dialog->getName(), "Find product");
    ASSERT_TRUE(runQueuedMessages());

    const std::filesystem::path kept = std::filesystem::path(TOVLIN_SCREENSHOT_DIR) / "find-product-chooser.png";
    std::filesystem::create_directories(kept.parent_path());
    {
        juce::File file(kept.string());
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk()) << kept;
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(dialog->createComponentSnapshot(dialog->getLocalBounds()),
                                                               stream));
    }

    // A second chooser replaces the first: one dialog is left, the newer one.
    controller->getEventBroadcaster()->broadcast(events::SearchScanAllFindBrowseForDirectory{});
    ASSERT_TRUE(pumpMessagesUntil([] { return shownDialog() != nullptr && shownDialog()->getName() == "Find multiple products"; },
                                  kBackendWait));
    dialog = shownDialog();
    int dialogs = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        dialogs += dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i)) != nullptr;
    EXPECT_EQ(dialogs, 1);

    // Cancelled with its Cancel button, the button Escape stands for (key events sent with xdotool
    // did not reach JUCE's window on a bare Xvfb without a window manager).
    juce::Button* cancel = findButton(*dialog, "Cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([] { return shownDialog() == nullptr; }, kBackendWait));
    ASSERT_TRUE(runQueuedMessages());
    controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    EXPECT_EQ(searches, 0);
}

} // namespace
} // namespace tovlin::test

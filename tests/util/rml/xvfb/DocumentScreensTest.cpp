// The documents around the product list, shown in a window over a service on the local backend (run
// under xvfb-run by ctest, one entry per suite) at the window's smallest size and at 1600 x 1000,
// each compared with its reference picture once its animations have ended: the open screen, the
// settings' four tabs (the version tab with its release notes), the alerts' four layouts, a toast
// and a partner's connect request. The product list under the overlays is hidden but for its
// background, so their pictures show the overlays alone.

#include "model/events/Events.h"
#include "util/model/AlertDetails.h"
#include "util/model/NotificationDetails.h"
#include "util/rml/xvfb/SignedInWindow.h"
#include "support/EnforcedPermissions.h"
#include "support/TemporaryDirectory.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tovlin::test {
namespace {

using namespace std::chrono_literals;
namespace events = velk::model::events;
using velk::util::model::AlertDetails;
using velk::util::model::AlertDiskUsage;

/** The window's smallest user interface and a large one. */
struct WindowSize {
    int width;
    int height;
};
constexpr WindowSize kSizes[] = {{1130, 730}, {1600, 1000}};

std::string pictureName(const std::string& screen, WindowSize size)
{
    return "screen-" + screen + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

/** Pumps until no animation or transition is left in the window's documents (the engine asks for
    no update within the next frames: a running one asks for the next frame, a focused field's caret
    for its next blink), then draws a few frames. */
bool settleAnimations(SignedInWindow& window)
{
    Rml::Context& context = *window.component->rmlContext();
    return pumpMessagesUntil([&] { return context.GetNextUpdateDelay() > 0.1; }, 30s) && drawFrames(*window.component, window.capture);
}

/** The border boxes of the elements with the class in the document, in window pixels. */
std::vector<juce::Rectangle<int>> boxesOf(const SignedInWindow& window, const char* bodyId, const char* className)
{
    std::vector<juce::Rectangle<int>> boxes;
    for (Rml::Element* element : window.documentElements(bodyId, className)) {
        const auto offset = element->GetAbsoluteOffset(Rml::BoxArea::Border);
        const auto size = element->GetBox().GetSize(Rml::BoxArea::Border);
        boxes.push_back(juce::Rectangle<float>(offset.x, offset.y, size.x, size.y).getSmallestIntegerContainer());
    }
    return boxes;
}

/** Release notes in Markdown with each kind of block the notes use. */
constexpr const char* kReleaseNotes = "## 1.0.0\n\n"
                                      "Faster downloads and a clearer status page.\n\n"
                                      "### Changes\n\n"
                                      "- Downloads resume where they stopped\n"
                                      "- The status page shows **each product's** progress\n"
                                      "- Folders are checked with `Scan` before a repair\n\n"
                                      "> Products installed with 0.9 keep their folders.\n";

/** The window over a service with two partners (an account with the first only), signed in, its
    release notes given in Markdown; the product list stays below the settings. */
class ScreensWindow : public SignedInWindow {
public:
    explicit ScreensWindow(WindowSize size) : SignedInWindow(12, size.width, size.height, 2)
    {
        nlohmann::json details{{"currentVersion", "1.0.0"},
                               {"mandatoryUpdate", false},
                               {"downloadUrl", backend().baseUrl() + "/downloads/tovlin-setup-1.0.0.exe"},
                               {"changelog", kReleaseNotes},
                               {"authBaseUrl", backend().baseUrl() + "/identity"}};
        backend().faults().setRouteResponse({"/client/api/v3/clientdetails", "GET", {}},
                                            {200, details.dump(), "application/json", {}});
    }

    /** Hides the product list but for its background, so an overlay's picture shows the overlay
        alone over the window's background. */
    void hideProductList()
    {
        Rml::ElementDocument* list = document("root");
        for (int i = 0; i < list->GetNumChildren(); ++i)
            list->GetChild(i)->SetProperty("display", "none");
    }
};

/** Calls `check` with a window of each size, signed in and settled, until a fatal failure; skips
    the test without an X display. */
void forEachSignedInWindow(const std::function<void(ScreensWindow&, WindowSize)>& check)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    for (const WindowSize size : kSizes) {
        SCOPED_TRACE(size.width);
        ScreensWindow window(size);
        ASSERT_TRUE(window.signIn());
        ASSERT_TRUE(window.settle());
        check(window, size);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// With more partners than fit above the window's bottom, the partners' column scrolls in its place:
// the last partner is reached by scrolling, and no row reaches past the column.
TEST(OpenScreenShownTest, TheOpenScreenReadyWithItsPartnersMatchesItsPicture)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const std::pair<std::uint32_t, const char*> cases[] = {{2, "screen-open-screen-900x500"},
                                                           {8, "screen-open-screen-8-partners-900x500"}};
    for (const auto& [partners, picture] : cases) {
        SCOPED_TRACE(picture);
        // The open screen takes a fixed window of 900 x 500 whatever the window's size was.
        SignedInWindow window(12, 900, 500, partners);
        ASSERT_TRUE(window.component->isRmlActive());
        window.service().initialize();
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return window.documentElements("open-screen", "partner-login-row").size() == partners; }, 30s));
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return window.document("open-screen")->GetElementById("open-screen-view")->IsClassSet("ready"); },
            30s));
        ASSERT_TRUE(settleAnimations(window));
        EXPECT_TRUE(matchesPicture(window.capture.image(), picture));

        const auto column = boxesOf(window, "open-screen", "partner-login-table-container");
        ASSERT_EQ(column.size(), 1u);
        EXPECT_LE(column[0].getBottom(), 500);
        Rml::Element* scroller = window.documentElements("open-screen", "partner-login-table-container").front();
        scroller->SetScrollTop(scroller->GetScrollHeight());
        ASSERT_TRUE(drawFrames(*window.component, window.capture));
        const auto rows = boxesOf(window, "open-screen", "partner-login-row");
        EXPECT_TRUE(column[0].contains(rows.back())) << "the last partner cannot be scrolled into view";
        for (const auto& row : rows)
            EXPECT_LE(row.getRight(), column[0].getRight());
    }
}

TEST(SettingsScreensShownTest, TheFourTabsMatchTheirPictures)
{
    forEachSignedInWindow([](ScreensWindow& window, WindowSize size) {
        const std::pair<std::function<void()>, const char*> tabs[] = {
            {[&] { window.publish(events::OpenSettingsPage{}); }, "settings-main"},
            {[&] { window.publish(events::OpenTovlinVersionPage{}); }, "settings-version"},
            {[&] { window.publish(events::OpenStatusPage{}); }, "settings-status"},
            {[&] { window.publish(events::OpenAccountPage{}); }, "settings-account"}};
        for (const auto& [openTab, screen] : tabs) {
            openTab();
            ASSERT_TRUE(settleAnimations(window)) << screen;
            ASSERT_EQ(window.documentElements("settings-doc", "settings-view").size(), 1u);
            EXPECT_EQ(window.documentElements("settings-doc", "settings-view").front()->GetAbsoluteOffset(Rml::BoxArea::Border).x,
                      0.0f);
            // The folders lie in temporary folders: their texts are left out, their fields compared.
            EXPECT_TRUE(matchesPicture(window.capture.image(), pictureName(screen, size),
                                       boxesOf(window, "settings-doc", "path-text")))
                << screen;
        }
    });
}

/** A confirmation's disk row: a 252 GB volume 80 % full, with the space the request needs. */
AlertDiskUsage diskRow(const char* label, const char* volume)
{
    AlertDiskUsage disk(label, velk::model::VolumeOperationDetail{});
    disk.volumeLabel = volume;
    disk.occupied = 0.8;
    disk.spaceLabel = "212.3 GB / 252.0 GB";
    disk.freeSpaceLabel = "39.7 GB free space";
    disk.requiredSpaceLabel = "1.2 GB required space";
    disk.hasRequiredSpace = true;
    return disk;
}

/** The four layouts of a confirmation: plain, large, one disk row, two disk rows (the second
    lacking the space). */
std::vector<std::pair<AlertDetails, const char*>> alertLayouts()
{
    const auto answer = [](auto, auto) {};
    AlertDetails plain;
    plain.title = "Remove Products";
    plain.description = "Remove 3 products and their files from this computer? This cannot be undone.";
    plain.yesText = "Remove";
    plain.noText = "Cancel";
    plain.isDangerous = true;
    plain.yesCallback = answer;

    // The large layout holds mark-up, as the first sign-in's content location question does.
    AlertDetails large;
    large.title = "Setup Content Location";
    large.description = "Would you like to customize the location of your products?<br></br><br></br>The default "
                        "location is:<br></br><span class=\"no-word-wrap\">/home/user/Documents/Tovlin/Content "
                        "Library/Sample Instruments/Partners/Korvelando</span>";
    large.isDescriptionHtml = true;
    large.isLargeAlert = true;
    large.yesCallback = answer;

    AlertDetails single;
    single.title = "Download Products";
    single.description = "You are about to download and install 2 products.";
    single.yesText = "Continue";
    single.noText = "Cancel";
    single.yesCallback = answer;
    single.diskUsage.chooserLabel = "Choose location for install:";
    single.diskUsage.chooserValue = "/home/user/Documents/Content Library/Sample Instruments";
    single.diskUsage.chooserOptions = {single.diskUsage.chooserValue};
    single.diskUsage.canBrowse = true;
    single.diskUsage.primary = diskRow("Location", "Data");

    return {{plain, "alert-plain"}, {large, "alert-large"}, {single, "alert-single-disk"},
            {installDiskTooSmallAlert(), "alert-multiple-disks"}};
}

TEST(AlertScreensShownTest, TheFourLayoutsMatchTheirPictures)
{
    forEachSignedInWindow([](ScreensWindow& window, WindowSize size) {
        window.hideProductList();
        for (const auto& [alert, screen] : alertLayouts()) {
            window.binder().requestConfirmation(alert);
            ASSERT_TRUE(pumpMessagesUntil([&] { return window.documentElements("alert", "alert").size() == 1; }, 30s));
            ASSERT_TRUE(settleAnimations(window)) << screen;
            EXPECT_TRUE(matchesPicture(window.capture.image(), pictureName(screen, size))) << screen;
            // Answered, the alert slides out and leaves.
            window.controller().declineConfirmation();
            ASSERT_TRUE(pumpMessagesUntil([&] { return window.documentElements("alert", "alert").empty(); }, 30s));
            ASSERT_TRUE(settleAnimations(window));
        }
    });
}

TEST(OverlayScreensShownTest, AToastAndAConnectRequestMatchTheirPictures)
{
    forEachSignedInWindow([](ScreensWindow& window, WindowSize size) {
        // The second partner's tab in the header, without an account there, asks to connect.
        const Rml::ElementList tabs = window.documentElements("root", "header-partner-tab");
        ASSERT_EQ(tabs.size(), 2u);
        ASSERT_TRUE(click(*window.component->rmlContext(), *tabs[1]));
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return window.documentElements("connect-overlay", "connect-request-panel").size() == 1; }, 30s));
        window.hideProductList();
        ASSERT_TRUE(settleAnimations(window));
        EXPECT_TRUE(matchesPicture(window.capture.image(), pictureName("connect-request", size)));
        // Closed with its close button, the request slides out and leaves.
        const Rml::ElementList closers = window.documentElements("connect-overlay", "connect-close-icon");
        ASSERT_EQ(closers.size(), 1u);
        ASSERT_TRUE(click(*window.component->rmlContext(), *closers.front()));
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return window.documentElements("connect-overlay", "connect-request-panel").empty(); }, 30s));

        window.controller().displayNotification(
            7, {"Download failed", "Silver Choir could not be downloaded: the disk is full. Free some space and retry."});
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return window.documentElements("notifications-overlay", "notification").size() == 1; }, 30s));
        ASSERT_TRUE(settleAnimations(window));
        EXPECT_TRUE(matchesPicture(window.capture.image(), pictureName("toast", size)));

        // A dialog over the toast: the toast lies under its dimming layer, which takes the pointer.
        window.binder().requestConfirmation(installDiskTooSmallAlert());
        ASSERT_TRUE(pumpMessagesUntil([&] { return window.documentElements("alert", "alert").size() == 1; }, 30s));
        ASSERT_TRUE(settleAnimations(window));
        EXPECT_TRUE(matchesPicture(window.capture.image(), pictureName("toast-under-alert", size)));
        const Rml::ElementList toasts = window.documentElements("notifications-overlay", "notification");
        ASSERT_EQ(toasts.size(), 1u);
        const Rml::Vector2f centre = toasts.front()->GetAbsoluteOffset(Rml::BoxArea::Border)
                                     + toasts.front()->GetBox().GetSize(Rml::BoxArea::Border) * 0.5f;
        Rml::Context& context = *window.component->rmlContext();
        context.ProcessMouseMove(static_cast<int>(centre.x), static_cast<int>(centre.y), 0);
        ASSERT_NE(context.GetHoverElement(), nullptr);
        EXPECT_EQ(context.GetHoverElement()->GetOwnerDocument()->GetId(), "alert");
        window.controller().declineConfirmation();
        ASSERT_TRUE(pumpMessagesUntil([&] { return window.documentElements("alert", "alert").empty(); }, 30s));
    });
}

// A folder whose path is too long for a toast's line is named cut in the middle: the path's root
// and first folder, then its last folder, on one line inside the toast.
TEST(OverlayScreensShownTest, AToastCutsALongPathInTheMiddle)
{
    namespace fs = std::filesystem;
    forEachSignedInWindow([](ScreensWindow& window, WindowSize size) {
        const TemporaryDirectory folder;
        const fs::path readOnly = folder.path() / "a folder whose name is rather long" / "Downloads for Tovlin";
        fs::create_directories(readOnly);
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        {
            ScopedPermissionsEnforced enforced;
            ASSERT_TRUE(enforced.isEnforced());
            window.service().setDownloadLocation(readOnly.string());
            window.controller().getEventBroadcaster()->handleUpdateNowIfNeeded();
        }
        fs::permissions(readOnly, fs::perms::owner_all);
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return window.documentElements("notifications-overlay", "notification").size() == 1; }, 30s));
        window.hideProductList();
        ASSERT_TRUE(settleAnimations(window));
        EXPECT_TRUE(matchesPicture(window.capture.image(), pictureName("toast-long-path", size)));
    });
}

} // namespace
} // namespace tovlin::test

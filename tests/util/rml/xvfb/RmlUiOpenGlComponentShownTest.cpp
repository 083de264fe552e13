// The host component shown in a window on an X server (run under xvfb-run by ctest): frames go
// through the OpenGL path, and the kept screenshot shows the documents.

#include "util/rml/RmlUiOpenGlComponent.h"

#include "support/JuceEnvironment.h"
#include "util/rml/HostFixture.h"
#include "util/rml/xvfb/FrameCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

namespace tovlin::test {
namespace {

/** Xlib's default handler ends the process on any error; JUCE installs its own only in a
    standalone application. Bare Xvfb answers some of JUCE's window properties with BadAtom. */
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

using ::testing::ElementsAre;
using velk::util::rml::RmlUiOpenGlComponent;

TEST(RmlUiOpenGlComponentShownTest, FramesRenderThroughOpenGlAndTheScreenshotShowsTheDocuments)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    XSetErrorHandler(ignoreXError);

    HostFixture fixture;
    FrameCapture capture;
    RmlUiOpenGlComponent::Options options;
    options.frameRendered = [&capture](int width, int height) { capture.read(width, height); };
    auto component = std::make_unique<RmlUiOpenGlComponent>(fixture.context.get(), options);
    ASSERT_TRUE(component->isRmlActive());

    // The seven documents stay empty until the products data model fills them: a small document
    // with a panel and text gives the frame something to draw.
    auto* sample = component->rmlContext()->LoadDocumentFromMemory(
        "<rml><body style=\"z-index: 8;\">"
        "<div style=\"display: block; margin: 20px; width: 200px; height: 60px; background-color: #e0a030; color: #ffffff;\">"
        "Tovlin</div></body></rml>");
    ASSERT_NE(sample, nullptr);
    sample->Show();

    component->setBounds(0, 0, 480, 320);
    component->addToDesktop(juce::ComponentPeer::windowHasDropShadow);
    component->setVisible(true);

    // The OpenGL thread replays what the vertical blank recorded; the documents need a few frames.
    ASSERT_TRUE(pumpMessagesUntil([&capture] { return capture.lastFrameHasDetail(); }, std::chrono::seconds(30)))
        << capture.frames.load() << " frames, all one colour";

    const std::filesystem::path kept = std::filesystem::path(TOVLIN_SCREENSHOT_DIR) / "host-component.png";
    std::filesystem::create_directories(kept.parent_path());
    const auto image = capture.image();
    EXPECT_EQ(image.getWidth(), 480);
    EXPECT_EQ(image.getHeight(), 320);
    {
        juce::File file(kept.string());
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk()) << kept;
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream)) << kept;
    }
    // The kept file, read back, is not one flat colour either.
    const auto reread = juce::ImageFileFormat::loadFrom(juce::File(kept.string()));
    ASSERT_TRUE(reread.isValid());
    const auto first = reread.getPixelAt(0, 0);
    bool varies = false;
    for (int y = 0; y < reread.getHeight() && !varies; ++y)
        for (int x = 0; x < reread.getWidth() && !varies; ++x)
            varies = reread.getPixelAt(x, y) != first;
    EXPECT_TRUE(varies) << kept;

    // Closing the OpenGL context tears down in the same order as for an unshown component.
    component.reset();
    EXPECT_THAT(fixture.steps, ElementsAre("binder", "documents", "Rml::Shutdown", "closing listener (service set)",
                                           "service", "render context", "render interface", "file interface"));
}

TEST(RmlUiOpenGlComponentShownTest, TheMessageThreadRunsWhileAFrameIsReplayed)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    XSetErrorHandler(ignoreXError);

    // A replay slower than a vertical blank (a software renderer on a large window) must not hold
    // the message thread: the window would read no input or close until the queue ran empty,
    // which never happens while something animates and frames take that long.
    std::atomic<bool> probe = false;
    std::promise<bool> ranDuringTheReplay;
    HostFixture fixture;
    RmlUiOpenGlComponent::Options options;
    options.frameRendered = [&](int, int) {
        if (!probe.exchange(false))
            return;
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        juce::MessageManager::callAsync([ran] { ran->set_value(); });
        ranDuringTheReplay.set_value(done.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    };
    auto component = std::make_unique<RmlUiOpenGlComponent>(fixture.context.get(), options);
    ASSERT_TRUE(component->isRmlActive());
    component->setBounds(0, 0, 480, 320);
    component->addToDesktop(juce::ComponentPeer::windowHasDropShadow);
    component->setVisible(true);

    auto result = ranDuringTheReplay.get_future();
    probe = true;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            component->rmlContext()->RequestNextUpdate(0);
            component->rmlContext()->RequestRender(); // a frame is recorded only for a changed picture
            return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(60)))
        << "no frame was replayed";
    EXPECT_TRUE(result.get()) << "a message posted during the replay waited for its end";
    component.reset();
}

} // namespace
} // namespace tovlin::test

#include "util/rml/xvfb/WindowedRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <X11/Xlib.h>

namespace tovlin::test {
namespace {

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

void ignoreXErrors()
{
    XSetErrorHandler(ignoreXError);
}

::testing::AssertionResult matchesPicture(const juce::Image& actual, const std::string& name,
                                          const std::vector<juce::Rectangle<int>>& ignored)
{
    constexpr int kChannelTolerance = 3;
    constexpr double kDifferingShare = 0.005;
    const juce::File reference(std::string(TOVLIN_UI_REFERENCE_DIR) + "/" + name + ".png");
    const auto write = [&actual](const juce::File& file) {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream(file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(actual, stream);
    };
    if (const char* update = std::getenv("RML_UPDATE_GOLDENS"); update && std::string_view(update) == "1")
        return write(reference) ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << "cannot write " << reference.getFullPathName();
    const auto expected = juce::ImageFileFormat::loadFrom(reference);
    if (!expected.isValid() || expected.getBounds() != actual.getBounds())
        return ::testing::AssertionFailure() << "no reference of the size at " << reference.getFullPathName();
    int differing = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x) {
            if (std::ranges::any_of(ignored, [x, y](const auto& area) { return area.contains(x, y); }))
                continue;
            const auto a = actual.getPixelAt(x, y);
            const auto e = expected.getPixelAt(x, y);
            const auto far = [](std::uint8_t p, std::uint8_t q) { return std::abs(int{p} - int{q}) > kChannelTolerance; };
            differing += far(a.getRed(), e.getRed()) || far(a.getGreen(), e.getGreen()) || far(a.getBlue(), e.getBlue())
                                 || far(a.getAlpha(), e.getAlpha())
                             ? 1
                             : 0;
        }
    const int pixels = actual.getWidth() * actual.getHeight();
    if (differing <= kDifferingShare * pixels)
        return ::testing::AssertionSuccess();
    const juce::File kept(std::string(TOVLIN_UI_ACTUAL_DIR) + "/" + name + "-actual.png");
    (void)write(kept);
    return ::testing::AssertionFailure() << differing << " of " << pixels << " pixels differ; see "
                                         << kept.getFullPathName();
}

} // namespace tovlin::test

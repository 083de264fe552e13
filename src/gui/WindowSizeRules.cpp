#include "gui/WindowSizeRules.h"

#include <algorithm>
#include <limits>

namespace velk::gui {

std::optional<WindowBorders> measuredBorders(const std::optional<WindowBorders>& reportedFrame,
                                             bool windowManagerRunning)
{
    if (!windowManagerRunning)
        return WindowBorders{};
    if (reportedFrame && (reportedFrame->left > 0 || reportedFrame->right > 0 || reportedFrame->bottom > 0 ||
                          reportedFrame->top > 0))
        return reportedFrame;
    return std::nullopt;
}

WindowSizePlan planWindowSize(bool resizable, int width, int height, int menuBarHeight, bool fullScreen,
                              const std::optional<WindowBorders>& borders)
{
    const int clientHeight = height + menuBarHeight;
    WindowSizePlan plan;
    if (!resizable)
        plan.fixedSize = FixedSize{width, clientHeight};
    if (fullScreen)
        return plan;
    plan.clientSize = juce::Point<int>(width, clientHeight);
    plan.limits = resizeLimits(borders.value_or(WindowBorders{}), plan.fixedSize, menuBarHeight);
    return plan;
}

ResizeLimits resizeLimits(const WindowBorders& borders, const std::optional<FixedSize>& fixedSize, int menuBarHeight)
{
    const int frameWidth = borders.left + borders.right;
    const int frameHeight = borders.top + borders.bottom;
    if (fixedSize) {
        const int width = frameWidth + fixedSize->first;
        const int height = frameHeight + fixedSize->second;
        return {width, height, width, height};
    }
    constexpr int unlimited = std::numeric_limits<int>::max();
    return {frameWidth + kMinimumContentWidth, frameHeight + menuBarHeight + kMinimumContentHeight, unlimited,
            unlimited};
}

ChildBounds layoutChildren(int width, int height, std::optional<int> menuBarHeight,
                           const std::optional<FixedSize>& fixedSize)
{
    ChildBounds bounds;
    int barHeight = 0;
    if (menuBarHeight) {
        barHeight = std::min(height, *menuBarHeight);
        bounds.menuBar = {0, 0, width, barHeight};
        height -= barHeight;
    }
    if (fixedSize) {
        const auto [fixedWidth, fixedHeight] = *fixedSize;
        const int contentHeight = fixedHeight - barHeight;
        bounds.content = {(width - fixedWidth) / 2, barHeight + (height - contentHeight) / 2, fixedWidth,
                          contentHeight};
    } else {
        bounds.content = {0, barHeight, width, height};
    }
    return bounds;
}

} // namespace velk::gui

/*
 * Turns a size request, the native frame and the work area into plain numbers: where the client
 * area goes, which resize limits the window gets and where its children sit. WindowSizing::plan
 * remembers the request and hands it to planWindowSize, which settles the fixed size first and
 * derives client bounds and limits from it. Client bounds leave the frame out while limits count
 * it in, so the two must not be mixed. The remembered request and its frame flag are the only
 * state kept.
 */
#include "gui/WindowSizeRules.h"

#include <algorithm>
#include <limits>

namespace velk::gui {

std::optional<WindowBorders> measuredBorders(const std::optional<WindowBorders>& reportedFrame,
                                             bool windowManagerRunning)
{
    if (!windowManagerRunning)
        return WindowBorders{};
    // A report of zero on all four sides counts as not known yet, so it falls through to nothing.
    if (reportedFrame && (reportedFrame->left > 0 || reportedFrame->right > 0 || reportedFrame->bottom > 0 ||
                          reportedFrame->top > 0))
        return reportedFrame;
    return std::nullopt;
}

namespace {

/** A size no larger than the room (at least 1); an empty work area (no display known) leaves it. */
int fitInto(int size, int room)
{
    return room > 0 ? std::max(1, std::min(size, room)) : size;
}

} // namespace

WindowSizePlan planWindowSize(bool resizable, int width, int height, int menuBarHeight, bool fullScreen,
                              const std::optional<WindowBorders>& borders, const WorkArea& workArea)
{
    const int clientHeight = height + menuBarHeight;
    WindowSizePlan plan;
    if (!resizable)
        plan.fixedSize = FixedSize{width, clientHeight};
    // Leaving both optionals empty tells the caller to keep the window's place and limits as they
    // are.
    if (fullScreen)
        return plan;
    const auto frame = borders.value_or(WindowBorders{});
    plan.clientBounds = placeClientArea({width, clientHeight}, frame, workArea);
    // The fixed size already holds the menu bar, so the bar's height passed here counts only for a
    // resizable window.
    plan.limits = resizeLimits(frame, plan.fixedSize, menuBarHeight, workArea);
    return plan;
}

WindowSizePlan WindowSizing::plan(const SizeRequest& request, int menuBarHeight, bool fullScreen,
                                  const std::optional<WindowBorders>& borders, const WorkArea& workArea)
{
    m_request = request;
    m_withFrame = borders.has_value();
    return planWindowSize(request.resizable, request.width, request.height, menuBarHeight, fullScreen, borders,
                          workArea);
}

std::optional<WindowSizePlan> WindowSizing::planWithFrame(const WindowBorders& borders, int menuBarHeight,
                                                          bool fullScreen, const WorkArea& workArea)
{
    if (!plannedWithoutFrame())
        return std::nullopt;
    // Planning with the frame sets m_withFrame, so a second call returns nothing until a new
    // request is planned without one.
    return plan(*m_request, menuBarHeight, fullScreen, borders, workArea);
}

juce::Rectangle<int> placeClientArea(juce::Point<int> clientSize, const WindowBorders& borders,
                                     const WorkArea& workArea)
{
    const int frameWidth = borders.left + borders.right;
    const int frameHeight = borders.top + borders.bottom;
    // The frame is added for the fit and taken off again: a client width of 1000 with borders of 1
    // + 1 in a work area 800 wide gives 800 - 2 = 798.
    const int width = fitInto(frameWidth + clientSize.x, workArea.getWidth()) - frameWidth;
    const int height = fitInto(frameHeight + clientSize.y, workArea.getHeight()) - frameHeight;
    // The frame's top-left corner (and with it the title bar) never lies outside the work area.
    const int left = workArea.getX() + std::max(0, (workArea.getWidth() - frameWidth - width) / 2);
    // With a work area at y 30 and 770 high, borders 28 and 2 and a client height of 524, the
    // spare 216 is halved: the frame starts at 138 and the client area at 166.
    const int top = workArea.getY() + std::max(0, (workArea.getHeight() - frameHeight - height) / 2);
    return {left + borders.left, top + borders.top, std::max(1, width), std::max(1, height)};
}

ResizeLimits resizeLimits(const WindowBorders& borders, const std::optional<FixedSize>& fixedSize, int menuBarHeight,
                          const WorkArea& workArea)
{
    const int frameWidth = borders.left + borders.right;
    const int frameHeight = borders.top + borders.bottom;
    if (fixedSize) {
        const int width = fitInto(frameWidth + fixedSize->first, workArea.getWidth());
        const int height = fitInto(frameHeight + fixedSize->second, workArea.getHeight());
        return {width, height, width, height};
    }
    constexpr int unlimited = std::numeric_limits<int>::max();
    return {fitInto(frameWidth + kMinimumContentWidth, workArea.getWidth()),
            fitInto(frameHeight + menuBarHeight + kMinimumContentHeight, workArea.getHeight()), unlimited, unlimited};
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
        // A window kept smaller than the fixed size (a small screen) shows as much as it has room for.
        const int contentWidth = std::min(fixedWidth, width);
        // The fixed height includes the bar, so it comes off here. A 900 x 524 fixed size with a
        // bar of 24 in a 1920 x 1080 area gives 900 x 500 of content at (510, 302).
        const int contentHeight = std::max(0, std::min(fixedHeight - barHeight, height));
        bounds.content = {(width - contentWidth) / 2, barHeight + (height - contentHeight) / 2, contentWidth,
                          contentHeight};
    } else {
        bounds.content = {0, barHeight, width, height};
    }
    return bounds;
}

} // namespace velk::gui

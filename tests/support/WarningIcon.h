// Where a message box's warning icon lies in a picture of the box.

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace tovlin::test {

/** The bounds of the reddish pixels of `picture`: in a message box, its warning icon alone. */
inline juce::Rectangle<int> warningIconBounds(const juce::Image& picture)
{
    juce::Rectangle<int> icon;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (const auto pixel = picture.getPixelAt(x, y);
                pixel.getRed() > std::max(pixel.getGreen(), pixel.getBlue()) + 40)
                icon = icon.getUnion({x, y, 1, 1});
    return icon;
}

} // namespace tovlin::test

#pragma once

#include <optional>
#include <vector>

namespace quarn::gfx::detail {

/** Places rectangles into an atlas that may grow, keeping what it placed: a skyline of
    segments (the lowest free row over each run of columns), filled bottom-left first. */
class SkylinePacker {
public:
    struct Position {
        int x = 0;
        int y = 0;
    };

    SkylinePacker(int width, int height) { reset(width, height); }

    /** Empty again, at the size. */
    void reset(int width, int height);

    /** Grows to the size (never shrinks): the placed rectangles stay where they are, the new
        columns are free from the top and the new rows lie under the old ones. */
    void expand(int width, int height);

    /** Where a rectangle of the size goes, or nothing when it fits nowhere (then nothing
        changes). Of all places, the one whose bottom is highest, then the narrowest segment. */
    [[nodiscard]] std::optional<Position> add(int width, int height);

    [[nodiscard]] int width() const noexcept { return m_width; }
    [[nodiscard]] int height() const noexcept { return m_height; }
    /** The lowest row in use: everything placed lies above it. */
    [[nodiscard]] int usedHeight() const noexcept;

private:
    struct Segment {
        int x = 0;
        int y = 0;
        int width = 0;
    };

    /** The row a rectangle dropped onto segment `index` would rest on, or -1 when it does not fit
        there. */
    [[nodiscard]] int restingRow(std::size_t index, int width, int height) const;
    void raise(std::size_t index, int x, int y, int width, int height);

    int m_width = 0;
    int m_height = 0;
    std::vector<Segment> m_segments;
};

} // namespace quarn::gfx::detail

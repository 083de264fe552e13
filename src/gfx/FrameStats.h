#pragma once

#include <cstdint>

namespace quarn::gfx {

/** Statistics of the last recorded frame. The counts are taken when the frame ends. */
struct FrameStats {
    std::int64_t frameStartNanoseconds = 0; ///< steady clock, 0 before the first frame
    double frameDelta = 0.0;                ///< seconds between the last two frame starts
    std::uint32_t filtersToCreate = 0;
    std::uint32_t filtersToDestroy = 0;
    std::uint32_t texturesToUpload = 0;
    std::uint32_t texturesToDestroy = 0;
    std::uint32_t commandCount = 0;
};

} // namespace quarn::gfx

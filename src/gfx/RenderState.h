#pragma once

#include "gfx/Color.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"
#include "gfx/RenderContext.h"

#include <cstdint>
#include <vector>

namespace quarn::gfx {

/** The render state that `pushState` saves and `popState` restores. A default-constructed state
    draws nothing visible (zero tint and transform); `resetState` gives the usual start: blend,
    white tint, identity, no clip mask, scissor and viewport off, default font at 12, white text
    aligned left on the baseline. */
struct RenderState {
    BlendMode blendMode = BlendMode::kBlend;
    Color tint; ///< premultiplied by its alpha
    Mat4 transform;
    /** Indices into the frame's command list of the stencil commands that built the current clip
        mask, in order. */
    std::vector<std::uint32_t> activeClipCommands;
    RectI scissor; ///< logical pixels
    bool isScissorEnabled = false;
    RectI viewport; ///< logical pixels
    bool isViewportEnabled = false;
    FontIndex font = 0; ///< 0: the default font
    float fontSize = 12.0f;
    Color32 textColor{255, 255, 255, 255}; ///< premultiplied
    std::uint8_t textAlignHorizontal = 0;
    std::uint8_t textAlignVertical = 2;
};

} // namespace quarn::gfx

#pragma once

#include "gfx/Color.h"

#include <cstdint>

namespace quarn::gfx::gl {

enum class LoadAction : std::uint8_t {
    kClear,    ///< start from the clear value
    kLoad,     ///< keep what the attachment holds
    kDontCare, ///< whatever it holds
};

enum class StoreAction : std::uint8_t {
    kStore,
    kDontCare,
};

/** How a pass begins and ends on each attachment. The defaults clear colour to (0.5, 0.5, 0.5, 1),
    depth to 1 and stencil to 0, and keep only the colour. */
struct PassAction {
    struct ColorAction {
        LoadAction load = LoadAction::kClear;
        StoreAction store = StoreAction::kStore;
        Color clearValue{0.5f, 0.5f, 0.5f, 1.0f};
    };
    struct DepthAction {
        LoadAction load = LoadAction::kClear;
        StoreAction store = StoreAction::kDontCare;
        float clearValue = 1.0f;
    };
    struct StencilAction {
        LoadAction load = LoadAction::kClear;
        StoreAction store = StoreAction::kDontCare;
        std::uint8_t clearValue = 0;
    };

    ColorAction color;
    DepthAction depth;
    StencilAction stencil;
};

} // namespace quarn::gfx::gl

#pragma once

#include <cstdint>

namespace quarn::gfx {

/** A texture of the render context's pool, 1 to `kTexturePoolSize`; 0 is none. */
using TextureHandle = std::uint32_t;
/** A filter of the render context's table, 1 to `kFilterPoolSize`; `drawLayer` takes 0 as the
    default filter. */
using FilterHandle = std::uint32_t;
/** A layer, 1 to `kLayerCount`; layer 1 is the base layer, whose contents reach the screen. */
using LayerHandle = std::uint32_t;
/** An index into the render context's font table; 0 means the default font where a font is
    chosen and no font where one is returned. */
using FontIndex = std::uint32_t;

inline constexpr std::uint32_t kTexturePoolSize = 8128;
inline constexpr std::uint32_t kFilterPoolSize = 32;
inline constexpr std::uint32_t kLayerCount = 8;
inline constexpr LayerHandle kBaseLayer = 1;

} // namespace quarn::gfx

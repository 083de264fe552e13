/*
 * Names the failures that several parts of the graphics library return, so that callers meet one
 * text for one kind of failure. Each constant converts straight into a failed Result, as where
 * GpuRenderContext returns one from a method. Being inline constexpr, they need no source file and
 * cost nothing at start-up.
 */
#pragma once

#include "gfx/Result.h"

/** The graphics library's shared failure texts. Other failures carry literal texts named where
    they happen. */
namespace quarn::gfx::errors {

inline constexpr Error kUnknownError = Error::fromStatic("Unknown error");
inline constexpr Error kVertexBufferExhausted = Error::fromStatic("Vertex buffer exhausted");
inline constexpr Error kIndexBufferExhausted = Error::fromStatic("Index buffer exhausted");
inline constexpr Error kTexturePoolExhausted = Error::fromStatic("Texture pool exhausted");
// Returned by GpuRenderContext::render before initialize has succeeded and after shutdown.
inline constexpr Error kRenderContextNotInitialized = Error::fromStatic("Render context not initialized");
inline constexpr Error kGraphicsContextNotInitialized = Error::fromStatic("Graphics context not initialized");
inline constexpr Error kFailedToCreateTexture = Error::fromStatic("Failed to create texture");
inline constexpr Error kFailedToUpdateTexture = Error::fromStatic("Failed to update texture");
inline constexpr Error kFailedToPrepareLayerStack = Error::fromStatic("Failed to prepare layer stack");
// Recording calls return this outside beginFrame and endFrame; nothing is recorded then.
inline constexpr Error kNotInFrame = Error::fromStatic("Not in frame");
inline constexpr Error kInvalidTexture = Error::fromStatic("Invalid texture");
inline constexpr Error kNotAMutableTexture = Error::fromStatic("Not a mutable texture");
// GpuRenderContext::addFont returns this when the glyph cache, its texture or the font's bytes
// could not be used.
inline constexpr Error kFailedToCreateFont = Error::fromStatic("Failed to create font");
inline constexpr Error kFontNotFound = Error::fromStatic("Font not found");
inline constexpr Error kMaxLayersExceeded = Error::fromStatic("Max layers exceeded");
inline constexpr Error kLayerStackIsEmpty = Error::fromStatic("Layer stack is empty");
inline constexpr Error kFilterPoolExhausted = Error::fromStatic("Filter pool exhausted");
inline constexpr Error kFailedToCreateFilter = Error::fromStatic("Failed to create filter");
inline constexpr Error kInvalidFilter = Error::fromStatic("Invalid filter");
// Layers count from 1, so GpuRenderContext::setLayer returns this for 0 as well as for handles
// above kLayerCount.
inline constexpr Error kInvalidLayer = Error::fromStatic("Invalid layer");

} // namespace quarn::gfx::errors

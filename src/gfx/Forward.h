/*
 * Lets a header mention these types by pointer or reference without including their definitions,
 * which keeps includes few and breaks cycles between headers.
 */
#pragma once

#include <cstdint>

/** Declarations of the graphics library's public types, for headers that only name them. */
namespace quarn {
struct Nothing;
class Error;
// Must keep the same template parameters as the definition.
template<typename T>
class Result;
} // namespace quarn

namespace quarn::gfx {
struct Color;
struct Color32;
struct Vec2;
struct SizeI;
struct RectI;
struct RectF;
struct Mat4;
struct Vertex;
struct GeometryView;
struct Geometry;
enum class PixelFormat : std::uint8_t;
struct ImageView;
class Image;
struct FontSource;
struct FontMetrics;
struct GlyphQuad;
struct TextBounds;
class FontAtlas;
class GlyphIterator;
class SvgDocument;
struct RoundedRect;
class VectorCanvas;
struct FrameStats;
// The underlying type has to match the definition; because it is fixed here, the enum can be
// passed and stored by value although its enumerators are not known.
enum class BlendMode : std::uint8_t;
struct ScissorState;
class RenderContext;
class StateScope;
class FilterContext;
class PipelineSlot;
class Path;
struct GeometryView3D;
struct Scene;
struct Vertex3D;
class Mesh;
struct SceneNode;
struct Camera;
struct RenderState;
struct FrameParameters;
struct BufferRange;
class DynamicBuffer;
class GpuResources;
class GpuRenderContext;
namespace gl {
struct Swapchain;
class Device;
} // namespace gl
namespace gui {
struct CaretRect;
enum class WordBoundary : std::uint8_t;
class TextLayout;
class TextEditor;
} // namespace gui
} // namespace quarn::gfx

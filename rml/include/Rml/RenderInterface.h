#pragma once

#include "Rml/Colour.h"
#include "Rml/Matrix4.h"
#include "Rml/Rectangle.h"
#include "Rml/Types.h"
#include "Rml/Variant.h"
#include "Rml/Vector2.h"

namespace Rml {

/** One vertex of compiled geometry: position, premultiplied colour, texture coordinate (20 bytes). */
struct Vertex {
    Vector2f position;
    ColourbPremultiplied colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20, "the render interface relies on 20-byte vertices");

enum class ClipMaskOperation { Set, SetInverse, Intersect };
enum class BlendMode { Blend, Replace };

/** How the engine draws: the only path from the engine to the screen. Installed with
    SetRenderInterface (or passed to CreateContext); owned by the caller, who keeps it alive until
    after Shutdown. Called on the engine's thread, inside Context::Update and Context::Render.
    The engine calls the geometry, texture, scissor and transform operations only; the others keep
    their defaults, which do nothing (or return 0). */
class RenderInterface {
public:
    virtual ~RenderInterface();

    /** Takes a copy of the vertices and indices (triangles); returns a handle or 0. */
    virtual CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices, Span<const int> indices) = 0;
    /** Draws compiled geometry moved by `translation`, with a texture or untextured (0). */
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;

    /** Loads the texture named by `source` (a joined path); sets `texture_dimensions` and returns a
        handle, or returns 0. One handle may serve several sources. */
    virtual TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) = 0;
    /** Makes a texture from premultiplied RGBA8 bytes; returns a handle or 0. */
    virtual TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) = 0;
    /** Called once for each successful LoadTexture or GenerateTexture, and for each new handle
        UpdateTexture returns. */
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    /** Gives a texture made by GenerateTexture (or returned here) new pixels, `source` being all of
        them: only the rows [first_row, first_row + row_count) differ from those it holds. Returns
        the handle that holds them now: the given one, or a new one after the given one was
        released (0 when none could be made). Not an RmlUi virtual: the engine's glyph atlas
        changes its pages through it. The default releases the texture and generates a new one. */
    virtual TextureHandle UpdateTexture(TextureHandle texture, Span<const byte> source, Vector2i source_dimensions,
                                        int first_row, int row_count);

    virtual void EnableScissorRegion(bool enable) = 0;
    /** The scissor rectangle in window pixels, given as its corners. */
    virtual void SetScissorRegion(Rectanglei region) = 0;

    virtual void EnableClipMask(bool enable);
    virtual void RenderToClipMask(ClipMaskOperation operation, CompiledGeometryHandle geometry, Vector2f translation);

    /** The transform of what follows (column-major), or null for none. */
    virtual void SetTransform(const Matrix4f* transform);

    virtual LayerHandle PushLayer();
    virtual void CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
                                 Span<const CompiledFilterHandle> filters);
    virtual void PopLayer();
    virtual TextureHandle SaveLayerAsTexture();
    virtual CompiledFilterHandle SaveLayerAsMaskImage();

    virtual CompiledFilterHandle CompileFilter(const String& name, const Dictionary& parameters);
    virtual void ReleaseFilter(CompiledFilterHandle filter);

    virtual CompiledShaderHandle CompileShader(const String& name, const Dictionary& parameters);
    virtual void RenderShader(CompiledShaderHandle shader, CompiledGeometryHandle geometry, Vector2f translation,
                              TextureHandle texture);
    virtual void ReleaseShader(CompiledShaderHandle shader);
};

} // namespace Rml

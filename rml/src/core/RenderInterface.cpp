#include "Rml/RenderInterface.h"

// The operations the engine never calls do nothing by default (the program's render interface may
// still implement them).

namespace Rml {

RenderInterface::~RenderInterface() = default;

TextureHandle RenderInterface::UpdateTexture(TextureHandle texture, Span<const byte> source, Vector2i source_dimensions,
                                             int /*first_row*/, int /*row_count*/)
{
    ReleaseTexture(texture);
    return GenerateTexture(source, source_dimensions);
}

void RenderInterface::EnableClipMask(bool /*enable*/) {}

void RenderInterface::RenderToClipMask(ClipMaskOperation /*operation*/, CompiledGeometryHandle /*geometry*/,
                                       Vector2f /*translation*/)
{}

void RenderInterface::SetTransform(const Matrix4f* /*transform*/) {}

LayerHandle RenderInterface::PushLayer()
{
    return 0;
}

void RenderInterface::CompositeLayers(LayerHandle /*source*/, LayerHandle /*destination*/, BlendMode /*blend_mode*/,
                                      Span<const CompiledFilterHandle> /*filters*/)
{}

void RenderInterface::PopLayer() {}

TextureHandle RenderInterface::SaveLayerAsTexture()
{
    return 0;
}

CompiledFilterHandle RenderInterface::SaveLayerAsMaskImage()
{
    return 0;
}

CompiledFilterHandle RenderInterface::CompileFilter(const String& /*name*/, const Dictionary& /*parameters*/)
{
    return 0;
}

void RenderInterface::ReleaseFilter(CompiledFilterHandle /*filter*/) {}

CompiledShaderHandle RenderInterface::CompileShader(const String& /*name*/, const Dictionary& /*parameters*/)
{
    return 0;
}

void RenderInterface::RenderShader(CompiledShaderHandle /*shader*/, CompiledGeometryHandle /*geometry*/,
                                   Vector2f /*translation*/, TextureHandle /*texture*/)
{}

void RenderInterface::ReleaseShader(CompiledShaderHandle /*shader*/) {}

} // namespace Rml

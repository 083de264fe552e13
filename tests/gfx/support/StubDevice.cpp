/*
 * Answers device calls with bookkeeping alone: a request is checked, then counted, and a made
 * object takes the next id from one counter shared by all kinds. Refused requests return an error
 * before any count or id changes, so the counts describe successful calls only. Tests set the
 * public switches and limits beforehand and read the counts afterwards.
 */
#include "gfx/support/StubDevice.h"

namespace tovlin::test {

using namespace quarn::gfx;

quarn::Result<gl::Texture> StubDevice::makeTexture(const ImageView& image, gl::Usage usage)
{
    // The limit itself is allowed: with maxTextureSize at 4096, a width of 4096 passes and 4097
    // fails.
    if (image.size.width <= 0 || image.size.height <= 0 || image.size.width > maxTextureSize ||
        image.size.height > maxTextureSize)
        return quarn::Error("Texture size outside the stub's limits");
    ++texturesMade;
    // Keeps the pointer, not a copy, so it may be compared later but read only while the caller's
    // pixels live.
    lastMadePixels = image.data;
    return gl::Texture{m_nextId++, image.size, image.format, usage};
}

quarn::Result<quarn::Nothing> StubDevice::updateTexture(const gl::Texture& texture, const ImageView& image)
{
    if (texture.id == 0 || image.size != texture.size || image.format != texture.format)
        return quarn::Error("Texture update does not match the texture");
    ++texturesUpdated;
    return {};
}

quarn::Result<quarn::Nothing> StubDevice::updateTextureRows(const gl::Texture& texture, const ImageView& image,
                                                            int firstRow, int rowCount)
{
    // The image must have the size of the whole texture, even though only some of its rows are
    // updated.
    if (texture.id == 0 || image.size != texture.size || image.format != texture.format)
        return quarn::Error("Texture update does not match the texture");
    ++texturesUpdated;
    lastRowsUpdated = {firstRow, rowCount};
    return {};
}

void StubDevice::destroyTexture(const gl::Texture& texture)
{
    // Ids start at 1, so 0 marks an object that was never made. Skipping it keeps made minus
    // destroyed equal to the number alive.
    if (texture.id != 0)
        ++texturesDestroyed;
}

quarn::Result<gl::Sampler> StubDevice::makeSampler(gl::SamplerFilter)
{
    ++samplersMade;
    return gl::Sampler{m_nextId++};
}

quarn::Result<gl::Program> StubDevice::makeProgram(const gl::ShaderDesc&)
{
    if (failPrograms)
        return quarn::Error("Failed to create shader");
    ++programsMade;
    return gl::Program{m_nextId++, 0, 1, 2};
}

void StubDevice::destroyProgram(const gl::Program& program)
{
    if (program.id != 0)
        ++programsDestroyed;
}

quarn::Result<gl::Pipeline> StubDevice::makePipeline(const gl::PipelineDesc& desc)
{
    if (desc.program.id == 0)
        return quarn::Error("Pipeline without a program");
    ++pipelinesMade;
    return gl::Pipeline{m_nextId++};
}

void StubDevice::destroyPipeline(gl::Pipeline pipeline)
{
    if (pipeline.id != 0)
        ++pipelinesDestroyed;
}

quarn::Result<gl::Buffer> StubDevice::makeBuffer(gl::BufferType type, std::uint32_t size, gl::Usage,
                                                 std::span<const std::uint8_t>)
{
    ++buffersMade;
    return gl::Buffer{m_nextId++, size, type};
}

quarn::Result<gl::RenderTarget> StubDevice::makeRenderTarget(SizeI size, int samples)
{
    // Made minus destroyed is the number alive: with a limit of 8, the ninth is refused until one
    // is destroyed.
    if (size.width <= 0 || size.height <= 0 || size.width > maxTextureSize || size.height > maxTextureSize ||
        renderTargetsMade - renderTargetsDestroyed >= maxRenderTargets)
        return quarn::Error("Render target outside the stub's limits");
    ++renderTargetsMade;
    gl::RenderTarget target;
    target.msaaFramebuffer = m_nextId++;
    target.size = size;
    target.samples = samples;
    return target;
}

void StubDevice::applyUniforms(gl::ShaderStage stage, std::span<const float> vec4s)
{
    // Slot 0 holds the vertex stage and slot 1 any other. Each upload replaces the previous one of
    // its slot.
    uniforms[stage == gl::ShaderStage::kVertex ? 0 : 1].assign(vec4s.begin(), vec4s.end());
}

quarn::Result<Image> StubDevice::readPixels(const gl::RenderTarget&)
{
    return quarn::Error("The stub device has no pixels");
}

} // namespace tovlin::test

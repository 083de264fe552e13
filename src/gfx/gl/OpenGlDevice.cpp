/*
 * Implements the Device interface on desktop OpenGL, from making textures, buffers, programs and
 * render targets to drawing indexed triangles in passes. The factory at the end checks the current
 * context and creates the device, which mirrors the state it sets in a cache and skips calls that
 * would change nothing. Code that changes the same context behind its back must therefore be
 * followed by resetStateCache. A frame runs beginPass, applyPipeline, applyBindings and
 * applyUniforms, draw, then endPass, which resolves a render target into its texture. Starting a
 * pass or resetting the cache forgets the current pipeline, so it has to be applied again before
 * drawing. Textures, buffers and render targets are checked for OpenGL errors as they are made,
 * and deleted again if one occurs.
 */
#include "gfx/gl/OpenGlDevice.h"

#include "debug/Log.h"
#include "gfx/Errors.h"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quarn::gfx::gl {

namespace {

// In this and the following overloads one case breaks out to the final return, so every path
// returns a valid enum, even for a value outside the enumeration.
GLenum toGl(CompareFunc func)
{
    switch (func) {
    case CompareFunc::kNever: return GL_NEVER;
    case CompareFunc::kLess: return GL_LESS;
    case CompareFunc::kEqual: return GL_EQUAL;
    case CompareFunc::kLessEqual: return GL_LEQUAL;
    case CompareFunc::kGreater: return GL_GREATER;
    case CompareFunc::kNotEqual: return GL_NOTEQUAL;
    case CompareFunc::kGreaterEqual: return GL_GEQUAL;
    case CompareFunc::kAlways: break;
    }
    return GL_ALWAYS;
}

GLenum toGl(StencilOp op)
{
    switch (op) {
    case StencilOp::kKeep: break;
    case StencilOp::kZero: return GL_ZERO;
    case StencilOp::kReplace: return GL_REPLACE;
    // GL_INCR and GL_DECR stop at the ends of the stencil range, while the _WRAP forms go round:
    // in 8 bits, 255 plus one stays 255 with the first and becomes 0 with the second.
    case StencilOp::kIncrementClamp: return GL_INCR;
    case StencilOp::kDecrementClamp: return GL_DECR;
    case StencilOp::kInvert: return GL_INVERT;
    case StencilOp::kIncrementWrap: return GL_INCR_WRAP;
    case StencilOp::kDecrementWrap: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

GLenum toGl(BlendFactor factor)
{
    switch (factor) {
    case BlendFactor::kZero: return GL_ZERO;
    case BlendFactor::kOne: break;
    case BlendFactor::kSrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::kOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::kDstAlpha: return GL_DST_ALPHA;
    case BlendFactor::kOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    }
    return GL_ONE;
}

GLenum toGl(BlendOp op)
{
    switch (op) {
    case BlendOp::kAdd: break;
    case BlendOp::kSubtract: return GL_FUNC_SUBTRACT;
    case BlendOp::kReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    }
    return GL_FUNC_ADD;
}

// The size, type and normalized arguments of glVertexAttribPointer for one vertex format.
struct AttributeFormat {
    GLint components;
    GLenum type;
    GLboolean normalized;
};

AttributeFormat toGl(VertexFormat format)
{
    switch (format) {
    case VertexFormat::kFloat2: break;
    case VertexFormat::kFloat3: return {3, GL_FLOAT, GL_FALSE};
    case VertexFormat::kFloat4: return {4, GL_FLOAT, GL_FALSE};
    // Normalised bytes reach the shader as floats from 0 to 1: 255 arrives as 1.0 and 51 as 0.2.
    case VertexFormat::kUbyte4n: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    }
    return {2, GL_FLOAT, GL_FALSE};
}

/** Internal and upload formats of the two texture formats; nothing for others. */
std::optional<std::pair<GLenum, GLenum>> textureFormats(PixelFormat format)
{
    switch (format) {
    case PixelFormat::kR8: return std::pair<GLenum, GLenum>{GL_R8, GL_RED};
    case PixelFormat::kRgba8: return std::pair<GLenum, GLenum>{GL_RGBA8, GL_RGBA};
    case PixelFormat::kNone: break;
    }
    return std::nullopt;
}

/** Forgets errors raised before, so the next check reports only what follows. */
void drainErrors()
{
    // OpenGL may hold several error flags, and each call takes one away. The bound of 32 ends the
    // loop even where glGetError keeps reporting an error, as it can without a current context.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

/** The first error since `drainErrors`, as text, or nothing. */
std::optional<std::string> takeError(std::string_view what)
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return std::nullopt;
    // Later flags are dropped along with the reported one, so they are not blamed on the next
    // operation.
    drainErrors();
    return fmt::format("OpenGL error 0x{:04X} while {}", error, what);
}

// Logs the text and wraps it as an Error, for failures that should show up in the log even if the
// caller drops the result.
Error loggedError(std::string text)
{
    debug::logError("{}", text);
    return Error(std::move(text));
}

/** The compiler's or linker's messages about a shader or program. */
template<typename GetParameter, typename GetLog>
std::string infoLog(GLuint object, GetParameter getParameter, GetLog getLog)
{
    // The reported length counts the terminating zero and is 0 when there is no log. At least one
    // byte is reserved, so the string stays terminated in that case too, and the resize then cuts
    // it at the first zero.
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    getLog(object, length, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Returns the compiled shader, which the caller has to delete, or 0 after logging the compiler's
// messages. A failed glCreateShader also ends in 0, because the compile status then stays
// GL_FALSE.
GLuint compileStage(GLenum stage, std::string_view source, std::string_view label)
{
    const GLuint shader = glCreateShader(stage);
    const char* text = source.data();
    // The length is passed explicitly because a string_view need not end in a zero.
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return shader;
    debug::logError("Shader \"{}\": the {} stage failed to compile: {}", label,
                    stage == GL_VERTEX_SHADER ? "vertex" : "fragment",
                    infoLog(shader, glGetShaderiv, glGetShaderInfoLog));
    glDeleteShader(shader);
    return 0;
}

// With a buffer bound, OpenGL reads the pointer arguments of glVertexAttribPointer and the indexed
// draw calls as byte offsets into that buffer.
const void* byteOffset(std::uint32_t offset)
{
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset));
}

/** The OpenGL state the device sets, as it last set it. */
struct GlState {
    // The defaults must match what resetStateCache sets, because it assigns a fresh GlState after
    // its calls. If the two differed, a setter would find its value already cached and skip a call
    // that is needed.
    GLuint program = 0;
    bool depthTest = false;
    GLenum depthFunc = GL_LESS;
    bool depthWrite = true;
    bool stencilTest = false;
    GLenum stencilFunc = GL_ALWAYS;
    GLint stencilReference = 0;
    GLuint stencilReadMask = ~0u;
    GLuint stencilWriteMask = ~0u;
    GLenum stencilFail = GL_KEEP;
    GLenum stencilDepthFail = GL_KEEP;
    GLenum stencilPass = GL_KEEP;
    bool blend = false;
    GLenum blendSrcColor = GL_ONE;
    GLenum blendDstColor = GL_ZERO;
    GLenum blendSrcAlpha = GL_ONE;
    GLenum blendDstAlpha = GL_ZERO;
    GLenum blendColorOp = GL_FUNC_ADD;
    GLenum blendAlphaOp = GL_FUNC_ADD;
    std::uint8_t colorMask = kColorMaskRgba;
    bool scissorTest = false;
    GLuint texture = 0;
    GLuint sampler = 0;
    GLint unpackAlignment = 4;
    bool isVertexArrayBound = false;
    // The vertex input of the device's vertex array, valid while isVertexInputKnown.
    bool isVertexInputKnown = false;
    // Both buffers count as bound only while isVertexInputKnown holds; destroyBuffer clears that
    // flag instead of these names.
    GLuint arrayBuffer = 0;
    GLuint elementBuffer = 0;
    VertexLayout layout;
    // The part of the vertex byte offset, below one stride, that is built into the attribute
    // pointers.
    std::uint32_t offsetRemainder = 0;
    // Which attribute arrays of the vertex array are enabled, valid while areArraysKnown (the
    // vertex array keeps them while it is unbound).
    bool areArraysKnown = false;
    // Bit n stands for attribute location n, so locations 0, 1 and 2 give 7.
    std::uint32_t enabledAttributes = 0;
};

// Needs its OpenGL context current for construction, destruction and nearly every call between.
// Resources are handed out as plain values holding OpenGL names; the destructor deletes just the
// vertex array, so whoever made the others has to destroy them.
class OpenGlDevice final : public Device {
public:
    // The attribute limit is held to 32 because enabled attributes are kept as bits of a 32-bit
    // mask. makePipeline checks locations against this limit, which keeps the later shifts by a
    // location in range.
    OpenGlDevice(Limits limits, GLint maxVertexAttributes)
        : m_limits(limits), m_maxVertexAttributes(std::clamp<GLint>(maxVertexAttributes, 1, 32))
    {
        glGenVertexArrays(1, &m_vertexArray);
        // Brings the context to the state that the cache's defaults describe; without this the
        // first comparisons would be against guesses.
        resetStateCache();
    }

    ~OpenGlDevice() override
    {
        // Unbinds the vertex array and the other objects before deletion and leaves the context in
        // the default state for whatever uses it next.
        resetStateCache();
        glDeleteVertexArrays(1, &m_vertexArray);
    }

    Backend backend() const override { return Backend::kOpenGlCore; }
    Limits limits() const override { return m_limits; }

    // Checks the format, size and usage first, so a refused request creates no OpenGL object. The
    // new texture stays bound, and the cache records it.
    Result<Texture> makeTexture(const ImageView& image, Usage usage) override
    {
        const auto formats = textureFormats(image.format);
        if (!formats)
            return Error("Texture without a pixel format");
        if (!isWithinLimits(image.size))
            return Error(fmt::format("Texture size {} x {} is outside 1 to {}", image.size.width, image.size.height,
                                     m_limits.maxTextureSize));
        if (usage == Usage::kImmutable && image.empty())
            return Error("Immutable texture without pixels");
        drainErrors();
        Texture texture{0, image.size, image.format, usage};
        glGenTextures(1, &texture.id);
        bindTexture(texture.id);
        // Level 0 is the one level there is. OpenGL's default range expects a full mipmap chain,
        // and a texture without it is incomplete under a mipmapping filter. This range belongs to
        // the texture, so a bound sampler object does not override it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // OpenGL's default alignment of 4 would misread narrow one-byte formats: a kR8 image 5
        // pixels wide has rows of 5 bytes, but OpenGL would step 8 bytes from row to row.
        setTightUnpacking();
        // A null pointer allocates the storage and leaves its contents undefined until an update.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(formats->first), image.size.width, image.size.height, 0,
                     formats->second, GL_UNSIGNED_BYTE, image.empty() ? nullptr : image.data);
        if (auto error = takeError(fmt::format("making a {} x {} {} texture", image.size.width, image.size.height,
                                               pixelFormatName(image.format)))) {
            // Goes through destroyTexture rather than deleting directly, because the texture was
            // just bound and the cache must forget its name.
            destroyTexture(texture);
            return loggedError(std::move(*error));
        }
        return texture;
    }

    // Replaces the whole image in place. The size and format must equal the texture's, since
    // glTexSubImage2D writes into existing storage and cannot change either.
    Result<Nothing> updateTexture(const Texture& texture, const ImageView& image) override
    {
        if (texture.id == 0 || image.empty() || image.size != texture.size || image.format != texture.format)
            return Error("Texture update does not match the texture's size and format");
        drainErrors();
        bindTexture(texture.id);
        setTightUnpacking();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.size.width, image.size.height,
                        textureFormats(image.format)->second, GL_UNSIGNED_BYTE, image.data);
        if (auto error = takeError("updating a texture"))
            return loggedError(std::move(*error));
        return {};
    }

    // The image is the full picture, of which just the given rows are uploaded; the pointer is
    // moved to the first of them and the other rows of the texture keep their contents.
    Result<Nothing> updateTextureRows(const Texture& texture, const ImageView& image, int firstRow,
                                      int rowCount) override
    {
        // The range is tested by subtraction, since firstRow + rowCount could overflow; rowCount
        // is known not to be negative by then. With a height of 100, rows 90 with a count of 10
        // pass, and 91 with 10 do not.
        if (texture.id == 0 || image.empty() || image.size != texture.size || image.format != texture.format ||
            firstRow < 0 || rowCount < 0 || firstRow > image.size.height - rowCount)
            return Error("Texture update does not match the texture's size and format");
        if (rowCount == 0)
            return {};
        drainErrors();
        bindTexture(texture.id);
        setTightUnpacking();
        // The row offset is computed in 64 bits, so a large image cannot overflow int. With a row
        // pitch of 1024 bytes, row 20 starts at byte 20480.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, firstRow, image.size.width, rowCount,
                        textureFormats(image.format)->second, GL_UNSIGNED_BYTE,
                        image.data + std::int64_t{firstRow} * image.rowPitch());
        if (auto error = takeError("updating a texture's rows"))
            return loggedError(std::move(*error));
        return {};
    }

    void destroyTexture(const Texture& texture) override
    {
        if (texture.id == 0)
            return;
        // Deleting a bound texture makes OpenGL bind 0 in its place, and the name may be given to
        // a later texture. With the old name still cached, bindTexture would take that new texture
        // for bound and skip it.
        if (m_state.texture == texture.id)
            m_state.texture = 0;
        glDeleteTextures(1, &texture.id);
    }

    // While bound to the texture unit, a sampler object replaces the texture's own filter and wrap
    // parameters, so one texture can be drawn both nearest and linear.
    Result<Sampler> makeSampler(SamplerFilter filter) override
    {
        const GLint mode = filter == SamplerFilter::kNearest ? GL_NEAREST : GL_LINEAR;
        Sampler sampler;
        glGenSamplers(1, &sampler.id);
        glSamplerParameteri(sampler.id, GL_TEXTURE_MIN_FILTER, mode);
        glSamplerParameteri(sampler.id, GL_TEXTURE_MAG_FILTER, mode);
        glSamplerParameteri(sampler.id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(sampler.id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return sampler;
    }

    void destroySampler(const Sampler& sampler) override
    {
        if (sampler.id == 0)
            return;
        // As with textures, the name may be reused, so the cache must not go on naming the deleted
        // sampler.
        if (m_state.sampler == sampler.id)
            m_state.sampler = 0;
        glDeleteSamplers(1, &sampler.id);
    }

    // Compiles both stages and links them. Details of a failure go to the log under the label, and
    // the caller gets one general error. The vertex stage is compiled first, and the fragment
    // stage is skipped if it fails.
    Result<Program> makeProgram(const ShaderDesc& desc) override
    {
        const GLuint vertex = compileStage(GL_VERTEX_SHADER, desc.vertexSource, desc.label);
        const GLuint fragment = vertex == 0 ? 0 : compileStage(GL_FRAGMENT_SHADER, desc.fragmentSource, desc.label);
        if (fragment == 0) {
            // Covers both failures: if the vertex stage failed, this is glDeleteShader(0), which
            // OpenGL ignores.
            glDeleteShader(vertex);
            return Error("Failed to create shader");
        }
        Program program;
        program.id = glCreateProgram();
        glAttachShader(program.id, vertex);
        glAttachShader(program.id, fragment);
        glLinkProgram(program.id);
        // A linked program keeps its own executable, so the shaders can go whatever the outcome. A
        // shader that is still attached would live on until the program is deleted, hence the
        // detaching first.
        glDetachShader(program.id, vertex);
        glDetachShader(program.id, fragment);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = GL_FALSE;
        glGetProgramiv(program.id, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            debug::logError("Shader \"{}\" failed to link: {}", desc.label,
                            infoLog(program.id, glGetProgramiv, glGetProgramInfoLog));
            glDeleteProgram(program.id);
            return Error("Failed to create shader");
        }
        // A location is -1 if the program has no such active uniform, for instance because the
        // shader does not use it. That is not an error: applyUniforms skips negative locations.
        program.vsParams = glGetUniformLocation(program.id, "vs_params");
        program.fsParams = glGetUniformLocation(program.id, "fs_params");
        program.texSmp = glGetUniformLocation(program.id, "tex_smp");
        // "tex_smp" reads texture unit 0, the default of every sampler uniform.
        return program;
    }

    void destroyProgram(const Program& program) override
    {
        if (program.id == 0)
            return;
        // OpenGL puts off deleting a program while it is in use. Taking it out of use first frees
        // it at once and keeps the cache from naming it.
        if (m_state.program == program.id) {
            glUseProgram(0);
            m_state.program = 0;
        }
        glDeleteProgram(program.id);
    }

    // Creates no OpenGL object: the description is stored, and applyPipeline later turns it into
    // state calls. The program must outlive the pipeline's use, as only its value is kept here.
    Result<Pipeline> makePipeline(const PipelineDesc& desc) override
    {
        if (desc.program.id == 0)
            return Error("Pipeline without a program");
        const auto& layout = desc.layout;
        // The checks run in this order for a reason: the count is tested before it is used to form
        // the end of the range. A stride above 0 is needed because applyBindings divides by it.
        const bool isLayoutValid =
            layout.attributeCount <= layout.attributes.size() && layout.stride > 0 &&
            std::all_of(layout.attributes.begin(), layout.attributes.begin() + layout.attributeCount,
                        [&](const VertexAttribute& attribute) { return attribute.location < m_maxVertexAttributes; });
        if (!isLayoutValid)
            return Error("Pipeline with an invalid vertex layout");
        std::uint32_t index = 0;
        // Slots of destroyed pipelines are reused, the last freed first, so the table grows only
        // when none is free.
        if (m_freePipelines.empty()) {
            index = static_cast<std::uint32_t>(m_pipelines.size());
            m_pipelines.emplace_back(desc);
        } else {
            index = m_freePipelines.back();
            m_freePipelines.pop_back();
            m_pipelines[index] = desc;
        }
        // Ids are one above the index, which leaves 0 to mean no pipeline: the first one made gets
        // id 1.
        return Pipeline{index + 1};
    }

    void destroyPipeline(Pipeline pipeline) override
    {
        // An unknown or already destroyed id stops here; otherwise its slot would enter the free
        // list twice and be handed to two pipelines.
        if (findPipeline(pipeline) == nullptr)
            return;
        m_pipelines[pipeline.id - 1].reset();
        m_freePipelines.push_back(pipeline.id - 1);
        // The id may soon name another pipeline. If it stayed current, applyPipeline would take
        // the new one for already applied and set nothing.
        if (m_currentPipeline == pipeline.id)
            m_currentPipeline = 0;
    }

    // Usage::kImmutable becomes GL_STATIC_DRAW and everything else GL_STREAM_DRAW; to OpenGL both
    // are hints about how often the contents change, not limits on what may be done.
    Result<Buffer> makeBuffer(BufferType type, std::uint32_t size, Usage usage,
                              std::span<const std::uint8_t> initialData) override
    {
        if (size == 0)
            return Error("Buffer of size 0");
        if (usage == Usage::kImmutable && initialData.size() != size)
            return Error("Immutable buffer without its data");
        drainErrors();
        Buffer buffer{0, size, type};
        glGenBuffers(1, &buffer.id);
        // The copy-write target leaves the vertex input's bindings alone.
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.id);
        glBufferData(GL_COPY_WRITE_BUFFER, size, initialData.empty() ? nullptr : initialData.data(),
                     usage == Usage::kImmutable ? GL_STATIC_DRAW : GL_STREAM_DRAW);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        if (auto error = takeError(fmt::format("making a buffer of {} bytes", size))) {
            destroyBuffer(buffer);
            return loggedError(std::move(*error));
        }
        return buffer;
    }

    // Replaces the whole contents, not a part: after an update of 100 bytes, just those 100 exist,
    // whatever the buffer held before. The size given at creation remains the upper bound for
    // later updates. The buffer keeps its name, so attribute pointers already set up for it stay
    // valid.
    Result<Nothing> updateBuffer(const Buffer& buffer, std::span<const std::uint8_t> data) override
    {
        if (buffer.id == 0 || data.size() > buffer.size)
            return Error("Buffer update larger than the buffer");
        if (data.empty())
            return {};
        drainErrors();
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.id);
        // New storage of just the data's size: a draw still reading the old storage does not
        // stall the upload, and no more is allocated than a frame uses.
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(data.size()), data.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        if (auto error = takeError("updating a buffer"))
            return loggedError(std::move(*error));
        return {};
    }

    void destroyBuffer(const Buffer& buffer) override
    {
        if (buffer.id == 0)
            return;
        // Deleting a buffer undoes its bindings, and its name may come back for a new one.
        // Clearing the flag makes the next applyBindings set up vertex and index buffers afresh.
        if (m_state.arrayBuffer == buffer.id || m_state.elementBuffer == buffer.id)
            m_state.isVertexInputKnown = false;
        glDeleteBuffers(1, &buffer.id);
    }

    // Builds three framebuffers over shared storage: one with colour and depth-stencil, one with
    // the same colour alone for passes that need no depth or stencil, and one around the texture
    // that the samples are resolved into.
    Result<RenderTarget> makeRenderTarget(SizeI size, int samples) override
    {
        if (!isWithinLimits(size))
            return Error(fmt::format("Render target size {} x {} is outside 1 to {}", size.width, size.height,
                                     m_limits.maxTextureSize));
        // A driver limit of 0 still allows one sample, which is an ordinary target.
        if (samples < 1 || samples > std::max(m_limits.maxSamples, 1))
            return Error(fmt::format("Render target sample count {} is outside 1 to {}", samples, m_limits.maxSamples));
        drainErrors();
        // Making a target binds framebuffers, so the bindings are saved and put back; a pass that
        // is under way then goes on drawing where it was.
        const FramebufferBindings previous = framebufferBindings();
        // A sample count of 0 asks for an ordinary renderbuffer.
        const GLsizei storageSamples = samples > 1 ? samples : 0;
        RenderTarget target;
        target.size = size;
        target.samples = samples;
        glGenRenderbuffers(1, &target.msaaColorRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, target.msaaColorRenderbuffer);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, storageSamples, GL_RGBA8, size.width, size.height);
        glGenRenderbuffers(1, &target.depthStencilRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, target.depthStencilRenderbuffer);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, storageSamples, GL_DEPTH24_STENCIL8, size.width, size.height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenTextures(1, &target.resolveTexture);
        // Binds through the cache, so the next applyBindings notices that its own texture has been
        // replaced.
        bindTexture(target.resolveTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

        glGenFramebuffers(1, &target.msaaFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target.msaaFramebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.msaaColorRenderbuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  target.depthStencilRenderbuffer);
        GLenum drawStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glGenFramebuffers(1, &target.colorFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target.colorFramebuffer);
        // Attaches the same renderbuffer as the first framebuffer. This is what lets
        // attachDepthStencil switch between the two in the middle of a pass without losing the
        // colour drawn so far.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.msaaColorRenderbuffer);
        // Keeps the first failing status, so a later complete framebuffer does not hide it.
        if (drawStatus == GL_FRAMEBUFFER_COMPLETE)
            drawStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glGenFramebuffers(1, &target.resolveFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target.resolveFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.resolveTexture, 0);
        const GLenum resolveStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        restoreFramebufferBindings(previous);

        auto error = takeError(fmt::format("making a {} x {} render target with {} samples", size.width, size.height,
                                           samples));
        // An incomplete framebuffer raises no OpenGL error by itself, so the statuses have to be
        // tested separately.
        if (!error && (drawStatus != GL_FRAMEBUFFER_COMPLETE || resolveStatus != GL_FRAMEBUFFER_COMPLETE))
            error = fmt::format("Render target {} x {} with {} samples is incomplete (0x{:04X}, 0x{:04X})", size.width,
                                size.height, samples, drawStatus, resolveStatus);
        if (error) {
            // Works on a partly made target too, since OpenGL ignores the name 0 when deleting.
            destroyRenderTarget(target);
            return loggedError(std::move(*error));
        }
        return target;
    }

    // The names are deleted without tests for 0. The texture goes through destroyTexture, so the
    // cached binding is dropped with it.
    void destroyRenderTarget(const RenderTarget& target) override
    {
        const GLuint framebuffers[] = {target.msaaFramebuffer, target.colorFramebuffer, target.resolveFramebuffer};
        glDeleteFramebuffers(3, framebuffers);
        const GLuint renderbuffers[] = {target.msaaColorRenderbuffer, target.depthStencilRenderbuffer};
        glDeleteRenderbuffers(2, renderbuffers);
        destroyTexture(target.colorTexture());
    }

    // Starts a pass on a render target. If neither depth nor stencil has to keep old contents, the
    // pass begins on the colour-only framebuffer, and applyPipeline attaches the rest when a
    // pipeline needs it.
    void beginPass(const RenderTarget& target, const PassAction& action) override
    {
        // A pass that starts its depth and stencil afresh draws on the colour alone until a pipeline
        // needs them: clearing and testing a multisampled depth-stencil buffer costs as much as the
        // colour, and most passes draw no clip mask.
        const bool defersDepthStencil = target.colorFramebuffer != 0 && action.depth.load != LoadAction::kLoad &&
                                        action.stencil.load != LoadAction::kLoad;
        if (defersDepthStencil) {
            // Depth and stencil are set to kDontCare because this framebuffer has neither to
            // clear. The unchanged action is stored in the pass below, for attachDepthStencil to
            // carry out later.
            PassAction colorOnly = action;
            colorOnly.depth.load = LoadAction::kDontCare;
            colorOnly.stencil.load = LoadAction::kDontCare;
            startPass(target.colorFramebuffer, target.size, colorOnly);
        } else {
            startPass(target.msaaFramebuffer, target.size, action);
        }
        // Must come after startPass, which replaces m_pass with a fresh value and would wipe these
        // fields.
        m_pass.target = target;
        m_pass.isRenderTarget = true;
        m_pass.isDepthStencilDeferred = defersDepthStencil;
        m_pass.action = action;
    }

    // Leaves isRenderTarget false, so endPass has nothing to resolve, and draws straight into the
    // window's framebuffer with no deferral.
    void beginPass(const Swapchain& swapchain, const PassAction& action) override
    {
        startPass(swapchain.framebuffer, {swapchain.width, swapchain.height}, action);
    }

    void endPass() override
    {
        QUARN_CHECK(m_pass.isActive);
        const bool isRenderTarget = m_pass.isRenderTarget;
        // The target is copied before the pass is cleared, and the pass is cleared before
        // resolving, because resolve refuses to run while a pass is active.
        const RenderTarget target = m_pass.target;
        m_pass = {};
        if (isRenderTarget)
            resolve(target);
    }

    // Leaves the samples as they are, for a later resolve or resolveToSwapchain; until one runs,
    // the target's texture does not show this pass.
    void endPassUnresolved() override
    {
        QUARN_CHECK(m_pass.isActive);
        m_pass = {};
    }

    // Averages the samples into the resolve texture; with one sample per pixel the blit is a plain
    // copy. It leaves the target's framebuffers bound, which does no harm to the next pass, as
    // that binds its own.
    void resolve(const RenderTarget& target) override
    {
        QUARN_CHECK(!m_pass.isActive);
        if (m_pass.isActive || target.resolveFramebuffer == 0)
            return;
        // The blit obeys the scissor test.
        setEnabled(GL_SCISSOR_TEST, m_state.scissorTest, false);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.msaaFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.resolveFramebuffer);
        glBlitFramebuffer(0, 0, target.size.width, target.size.height, 0, 0, target.size.width, target.size.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    // Resolves the samples directly into the window, without the detour through the texture. A
    // result of false means nothing was copied and the caller has to take another way, such as
    // resolve followed by copyToSwapchain.
    bool resolveToSwapchain(const RenderTarget& target, const Swapchain& swapchain) override
    {
        QUARN_CHECK(!m_pass.isActive);
        const SizeI swapchainSize{swapchain.width, swapchain.height};
        // Sizes must be equal because a blit that resolves samples cannot scale.
        if (m_pass.isActive || target.msaaFramebuffer == 0 || target.size != swapchainSize)
            return false;
        glBindFramebuffer(GL_FRAMEBUFFER, swapchain.framebuffer);
        // The average of the samples rounds to 8 bits as the resolve texture's would, and the copy
        // of those moves them unchanged, only into 8-bit linear channels.
        if (!hasOneSampleOfEightBits())
            return false;
        blitIntoBoundSwapchain(target.msaaFramebuffer, target.size, swapchain);
        return true;
    }

    // Copies the already resolved pixels, so resolve must have run since the last drawing for them
    // to be current. As with resolveToSwapchain, false means nothing was copied.
    bool copyToSwapchain(const RenderTarget& target, const Swapchain& swapchain) override
    {
        QUARN_CHECK(!m_pass.isActive);
        const SizeI swapchainSize{swapchain.width, swapchain.height};
        if (m_pass.isActive || target.resolveFramebuffer == 0 || target.size != swapchainSize)
            return false;
        glBindFramebuffer(GL_FRAMEBUFFER, swapchain.framebuffer);
        // A blit cannot write a multisampled framebuffer (a window may have one).
        GLint sampleBuffers = 0;
        glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
        if (sampleBuffers != 0)
            return false;
        blitIntoBoundSwapchain(target.resolveFramebuffer, target.size, swapchain);
        return true;
    }

    // Turns a stored description into OpenGL state, calling just for what differs from the cache.
    // It must come before applyBindings, applyUniforms and draw, which return without doing
    // anything while no pipeline is current.
    void applyPipeline(Pipeline pipeline) override
    {
        const PipelineDesc* desc = findPipeline(pipeline);
        QUARN_CHECK(desc != nullptr);
        if (desc == nullptr) {
            m_currentPipeline = 0;
            return;
        }
        // Relies on everything that disturbs the pipeline's state setting m_currentPipeline to 0,
        // as startPass, the swapchain blit and resetStateCache do.
        if (m_currentPipeline == pipeline.id)
            return;
        // Has to come before the pipeline's own state: attaching opens the depth and stencil write
        // masks for its clear, and applyDepth and applyStencil then set them as the pipeline asks.
        if (m_pass.isDepthStencilDeferred &&
            needsDepthStencil(desc->depth, desc->stencil, m_pass.action.stencil.clearValue))
            attachDepthStencil();
        m_currentPipeline = pipeline.id;
        m_currentProgram = desc->program;
        m_currentLayout = desc->layout;
        if (m_state.program != desc->program.id) {
            glUseProgram(desc->program.id);
            m_state.program = desc->program.id;
        }
        applyDepth(desc->depth);
        applyStencil(desc->stencil);
        applyBlend(desc->blend);
        setColorMask(desc->colorWriteMask);
    }

    // Binds buffers, texture and sampler for the next draws, and splits the vertex offset in two.
    // With a stride of 20, an offset of 108 gives base vertex 5 and a remainder of 8. Offsets that
    // differ by whole vertices share a remainder, so moving through one buffer does not set up the
    // attributes again.
    void applyBindings(const Bindings& bindings) override
    {
        QUARN_CHECK(m_currentPipeline != 0);
        if (m_currentPipeline == 0)
            return;
        // The vertex array comes first, since the attribute pointers and the element buffer
        // binding are stored in it. It then stays bound until resetStateCache.
        if (!m_state.isVertexArrayBound) {
            glBindVertexArray(m_vertexArray);
            m_state.isVertexArrayBound = true;
        }
        const std::uint32_t stride = m_currentLayout.stride;
        const std::uint32_t remainder = bindings.vertexByteOffset % stride;
        if (!m_state.isVertexInputKnown || m_state.arrayBuffer != bindings.vertexBuffer.id ||
            m_state.layout != m_currentLayout || m_state.offsetRemainder != remainder)
            specifyVertexInput(bindings.vertexBuffer.id, remainder);
        if (!m_state.isVertexInputKnown || m_state.elementBuffer != bindings.indexBuffer.id) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bindings.indexBuffer.id);
            m_state.elementBuffer = bindings.indexBuffer.id;
        }
        // Set last, because both tests above must see the old value: when the state is unknown,
        // the vertex and the index buffer are both renewed.
        m_state.isVertexInputKnown = true;
        bindTexture(bindings.texture.id);
        if (m_state.sampler != bindings.sampler.id) {
            glBindSampler(0, bindings.sampler.id);
            m_state.sampler = bindings.sampler.id;
        }
        m_baseVertex = static_cast<GLint>(bindings.vertexByteOffset / stride);
        m_indexByteOffset = bindings.indexByteOffset;
    }

    // Uploads the stage's parameters as an array of vec4: 16 floats make 4 elements. The values go
    // to the program in use, so applyPipeline has to come first, and they stay with that program
    // until they are overwritten.
    void applyUniforms(ShaderStage stage, std::span<const float> vec4s) override
    {
        const GLint location = stage == ShaderStage::kVertex ? m_currentProgram.vsParams : m_currentProgram.fsParams;
        QUARN_CHECK(vec4s.size() % 4 == 0);
        if (m_currentPipeline == 0 || location < 0 || vec4s.empty())
            return;
        glUniform4fv(location, static_cast<GLsizei>(vec4s.size() / 4), vec4s.data());
    }

    // Stays in force until the next pass starts or a resolve or swapchain copy turns the scissor
    // test off.
    void applyScissor(const RectI& rect) override
    {
        setEnabled(GL_SCISSOR_TEST, m_state.scissorTest, true);
        const RectI flipped = bottomUp(rect);
        glScissor(flipped.x, flipped.y, flipped.width, flipped.height);
    }

    void applyViewport(const RectI& rect) override
    {
        const RectI flipped = bottomUp(rect);
        glViewport(flipped.x, flipped.y, flipped.width, flipped.height);
    }

    // Draws count 32-bit indices from index base on, relative to the offsets of the last
    // applyBindings. The flush counters live in the pass, so many small draws add up to a flush
    // just as one long draw does.
    void draw(std::uint32_t base, std::uint32_t count) override
    {
        QUARN_CHECK(m_pass.isActive && m_currentPipeline != 0);
        if (!m_pass.isActive || m_currentPipeline == 0 || count == 0)
            return;
        // Long runs of triangles go in parts with a flush after each, so the GPU starts on the
        // first while the rest is submitted (a software rasteriser works only on what was flushed).
        for (std::uint32_t done = 0; done < count;) {
            // Above 0 whenever the loop gets here, because the counter is reset on reaching its
            // threshold; both flush constants must be above 0 for this to hold. With a threshold
            // of 1000 triangles and 400 unflushed, there is room for 1800 indices, so a draw of
            // 3000 is first cut at 1800. Being a multiple of 3, the cut does not split a triangle.
            const std::uint32_t room = (m_pass.trianglesToFlush - m_pass.trianglesUnflushed) * 3;
            const std::uint32_t part = std::min(room, count - done);
            // Each index takes 4 bytes: with an index offset of 100, base 6 starts at byte 124.
            // The base vertex is added to every index, which accounts for the whole vertices in
            // the vertex offset.
            glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(part), GL_UNSIGNED_INT,
                                     byteOffset(m_indexByteOffset + (base + done) * 4), m_baseVertex);
            done += part;
            m_pass.trianglesUnflushed += part / 3;
            if (m_pass.trianglesUnflushed >= m_pass.trianglesToFlush) {
                glFlush();
                m_pass.trianglesUnflushed = 0;
                m_pass.trianglesToFlush = kTrianglesBetweenFlushes;
            }
        }
    }

    // Sets the state outright instead of comparing, as the cache cannot be relied on here.
    // Framebuffer bindings, the viewport and the pass record are left as they are.
    void resetStateCache() override
    {
        glBindVertexArray(0);
        glUseProgram(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        // bindTexture does not choose a unit itself, so it depends on unit 0 staying active.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(0, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glDisable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 0, ~0u);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glStencilMask(~0u);
        glDisable(GL_BLEND);
        glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_SCISSOR_TEST);
        // Culling, alpha to coverage, polygon offset, multisampling and the row length and skip
        // settings have no place in the cache; they are set here once and the device does not
        // change them afterwards.
        glDisable(GL_CULL_FACE);
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_MULTISAMPLE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        m_state = GlState{};
        // The next applyPipeline then runs in full, even for the pipeline that was current before.
        m_currentPipeline = 0;
        m_currentProgram = {};
    }

    // Reads the resolved colour, so drawing that was not resolved does not appear in it. The image
    // comes back with its top row first.
    Result<Image> readPixels(const RenderTarget& target) override
    {
        if (target.resolveFramebuffer == 0)
            return Error("Render target without pixels");
        drainErrors();
        const FramebufferBindings previous = framebufferBindings();
        Image image(target.size, PixelFormat::kRgba8);
        std::vector<std::uint8_t> bottomUpRows(image.bytes().size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.resolveFramebuffer);
        // The pack alignment of 4 adds no padding, since RGBA rows are a multiple of 4 bytes long
        // at any width.
        glReadPixels(0, 0, target.size.width, target.size.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUpRows.data());
        restoreFramebufferBindings(previous);
        if (auto error = takeError("reading pixels"))
            return loggedError(std::move(*error));
        const auto rowBytes = static_cast<std::size_t>(target.size.width) * 4;
        // OpenGL returns the bottom row first, so rows are copied in reverse: with a height of 3,
        // row 0 is taken from row 2.
        for (int row = 0; row < target.size.height; ++row) {
            const auto from = static_cast<std::size_t>(target.size.height - 1 - row) * rowBytes;
            std::copy_n(bottomUpRows.data() + from, rowBytes,
                        image.bytes().data() + static_cast<std::size_t>(row) * rowBytes);
        }
        return image;
    }

private:
    // Drawing and reading have separate bindings that may differ, so both are saved.
    struct FramebufferBindings {
        GLint draw = 0;
        GLint read = 0;
    };

    // A default value means no pass is active; ending a pass assigns one, which also resets the
    // flush counters.
    struct Pass {
        bool isActive = false;
        bool isRenderTarget = false;
        // Height of the framebuffer drawn to, needed by bottomUp to turn rectangles over.
        int height = 0;
        RenderTarget target;
        // Drawing on the target's colour alone; the pass action says how the depth-stencil buffer
        // starts once attached.
        bool isDepthStencilDeferred = false;
        PassAction action;
        // Triangles drawn since the pass began or since the last flush, and how many make a flush.
        std::uint32_t trianglesUnflushed = 0;
        std::uint32_t trianglesToFlush = kTrianglesBeforeFirstFlush;
    };

    /** Whether both sides are 1 to the largest texture size. */
    bool isWithinLimits(SizeI size) const
    {
        return size.width > 0 && size.height > 0 && size.width <= m_limits.maxTextureSize &&
               size.height <= m_limits.maxTextureSize;
    }

    static FramebufferBindings framebufferBindings()
    {
        FramebufferBindings bindings;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bindings.draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bindings.read);
        return bindings;
    }

    static void restoreFramebufferBindings(FramebufferBindings bindings)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(bindings.draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bindings.read));
    }

    /** Copies `size` pixels of the framebuffer into the swapchain's, which is bound for drawing,
        and leaves the swapchain's bound for reading too. */
    void blitIntoBoundSwapchain(GLuint framebuffer, SizeI size, const Swapchain& swapchain)
    {
        // The blit obeys the scissor test; the colour mask is opened as a pass would.
        setEnabled(GL_SCISSOR_TEST, m_state.scissorTest, false);
        setColorMask(kColorMaskRgba);
        // The opened colour mask may no longer be the current pipeline's, so the pipeline has to
        // be applied again in full.
        m_currentPipeline = 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBlitFramebuffer(0, 0, size.width, size.height, 0, 0, size.width, size.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, swapchain.framebuffer);
    }

    /** Whether the bound draw framebuffer has one sample per pixel and its colour buffer 8-bit
        linear normalised red, green and blue, and alpha of 8 bits or none. */
    static bool hasOneSampleOfEightBits()
    {
        GLint sampleBuffers = 0;
        glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
        GLint drawBuffer = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
        if (sampleBuffers != 0 || drawBuffer == GL_NONE)
            return false;
        // The default framebuffer names its colour buffers by side.
        GLenum attachment = static_cast<GLenum>(drawBuffer);
        if (attachment == GL_BACK)
            attachment = GL_BACK_LEFT;
        else if (attachment == GL_FRONT)
            attachment = GL_FRONT_LEFT;
        const auto parameter = [attachment](GLenum name) {
            GLint value = 0;
            glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, name, &value);
            return value;
        };
        // Clears older errors, since the result below depends on whether these queries raised one.
        drainErrors();
        const bool isEightBit = parameter(GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE) == 8 &&
                                parameter(GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE) == 8 &&
                                parameter(GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE) == 8 &&
                                (parameter(GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE) & ~8) == 0 &&
                                parameter(GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE) == GL_UNSIGNED_NORMALIZED &&
                                parameter(GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING) == GL_LINEAR;
        return glGetError() == GL_NO_ERROR && isEightBit;
    }

    // The cached flag must be the one in m_state for the same capability; passing another would
    // put the cache and OpenGL out of step.
    static void setEnabled(GLenum capability, bool& cached, bool wanted)
    {
        if (cached == wanted)
            return;
        if (wanted)
            glEnable(capability);
        else
            glDisable(capability);
        cached = wanted;
    }

    // The pointer leads into m_pipelines, so it holds only until a pipeline is made or that one is
    // destroyed. applyPipeline copies the program and layout for this reason.
    const PipelineDesc* findPipeline(Pipeline pipeline) const
    {
        if (pipeline.id == 0 || pipeline.id > m_pipelines.size() || !m_pipelines[pipeline.id - 1])
            return nullptr;
        return &*m_pipelines[pipeline.id - 1];
    }

    // Common start of all passes: binds the framebuffer, resets the pass record, and sets the
    // viewport to the full size with no scissor. Clears come last, once nothing can restrict them.
    void startPass(GLuint framebuffer, SizeI size, const PassAction& action)
    {
        QUARN_CHECK(!m_pass.isActive);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        m_pass = Pass{};
        m_pass.isActive = true;
        m_pass.height = size.height;
        // The clears below open the write masks: the next draw applies its pipeline in full.
        m_currentPipeline = 0;
        glViewport(0, 0, size.width, size.height);
        setEnabled(GL_SCISSOR_TEST, m_state.scissorTest, false);
        // Clears obey the write masks: open them all first.
        setColorMask(kColorMaskRgba);
        if (action.color.load == LoadAction::kClear) {
            const auto& c = action.color.clearValue;
            const GLfloat value[] = {c.r, c.g, c.b, c.a};
            glClearBufferfv(GL_COLOR, 0, value);
        }
        clearDepthStencil(action);
    }

    /** Brings the target's depth-stencil buffer into a pass that drew on the colour alone, started
        as the pass action says; the viewport and scissor stay. */
    void attachDepthStencil()
    {
        m_pass.isDepthStencilDeferred = false;
        glBindFramebuffer(GL_FRAMEBUFFER, m_pass.target.msaaFramebuffer);
        // The clear covers the whole target, whatever the scissor.
        const bool wasScissored = m_state.scissorTest;
        setEnabled(GL_SCISSOR_TEST, m_state.scissorTest, false);
        m_currentPipeline = 0;
        clearDepthStencil(m_pass.action);
        setEnabled(GL_SCISSOR_TEST, m_state.scissorTest, wasScissored);
    }

    /** Clears depth and stencil as the action says, with their write masks opened. */
    void clearDepthStencil(const PassAction& action)
    {
        // Masks limit clears too: with depth writes left off by an earlier pipeline, the clear
        // would do nothing. Both callers have set m_currentPipeline to 0, so the next
        // applyPipeline restores its own masks.
        if (!m_state.depthWrite) {
            glDepthMask(GL_TRUE);
            m_state.depthWrite = true;
        }
        if (m_state.stencilWriteMask != ~0u) {
            glStencilMask(~0u);
            m_state.stencilWriteMask = ~0u;
        }
        const bool clearDepth = action.depth.load == LoadAction::kClear;
        const bool clearStencil = action.stencil.load == LoadAction::kClear;
        // Depth and stencil share one packed buffer, so clearing them in one call spares the
        // driver from preserving either half. A load action other than kClear clears nothing.
        if (clearDepth && clearStencil) {
            glClearBufferfi(GL_DEPTH_STENCIL, 0, action.depth.clearValue, action.stencil.clearValue);
        } else if (clearDepth) {
            glClearBufferfv(GL_DEPTH, 0, &action.depth.clearValue);
        } else if (clearStencil) {
            const GLint value = action.stencil.clearValue;
            glClearBufferiv(GL_STENCIL, 0, &value);
        }
    }

    /** A top-left rectangle in the pass's target as OpenGL's bottom-up one; negative sides are 0. */
    RectI bottomUp(const RectI& rect) const
    {
        // glScissor and glViewport reject negative sizes, hence the clamp. In a pass 600 high, a
        // rectangle at y 50 with height 100 gets y 450, the distance from the bottom edge to its
        // lower side.
        const int width = std::max(rect.width, 0);
        const int height = std::max(rect.height, 0);
        return {rect.x, m_pass.height - rect.y - height, width, height};
    }

    void bindTexture(GLuint texture)
    {
        if (m_state.texture == texture)
            return;
        glBindTexture(GL_TEXTURE_2D, texture);
        m_state.texture = texture;
    }

    // Not set back after an upload: an alignment of 1 suits both formats, and the cache spares
    // later uploads the call.
    void setTightUnpacking()
    {
        if (m_state.unpackAlignment == 1)
            return;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        m_state.unpackAlignment = 1;
    }

    void setColorMask(std::uint8_t mask)
    {
        if (m_state.colorMask == mask)
            return;
        glColorMask((mask & kColorMaskR) != 0, (mask & kColorMaskG) != 0, (mask & kColorMaskB) != 0,
                    (mask & kColorMaskA) != 0);
        m_state.colorMask = mask;
    }

    void applyDepth(const DepthState& depth)
    {
        // Compare-always without writes is the same as no depth test.
        const bool isEnabled = depth.compare != CompareFunc::kAlways || depth.writeEnabled;
        setEnabled(GL_DEPTH_TEST, m_state.depthTest, isEnabled);
        // With the test off, function and write mask have no effect on drawing, so they keep their
        // old values. The cache still tells the truth about them, and a later pipeline that uses
        // the test compares against it.
        if (!isEnabled)
            return;
        const GLenum func = toGl(depth.compare);
        if (m_state.depthFunc != func) {
            glDepthFunc(func);
            m_state.depthFunc = func;
        }
        if (m_state.depthWrite != depth.writeEnabled) {
            glDepthMask(depth.writeEnabled ? GL_TRUE : GL_FALSE);
            m_state.depthWrite = depth.writeEnabled;
        }
    }

    void applyStencil(const StencilState& stencil)
    {
        setEnabled(GL_STENCIL_TEST, m_state.stencilTest, stencil.enabled);
        if (!stencil.enabled)
            return;
        const GLenum func = toGl(stencil.compare);
        // Function, reference and read mask are set by one OpenGL call, so a change in any of them
        // sends all three.
        if (m_state.stencilFunc != func || m_state.stencilReference != stencil.reference ||
            m_state.stencilReadMask != stencil.readMask) {
            glStencilFunc(func, stencil.reference, stencil.readMask);
            m_state.stencilFunc = func;
            m_state.stencilReference = stencil.reference;
            m_state.stencilReadMask = stencil.readMask;
        }
        const GLenum fail = toGl(stencil.failOp);
        const GLenum depthFail = toGl(stencil.depthFailOp);
        const GLenum pass = toGl(stencil.passOp);
        if (m_state.stencilFail != fail || m_state.stencilDepthFail != depthFail || m_state.stencilPass != pass) {
            glStencilOp(fail, depthFail, pass);
            m_state.stencilFail = fail;
            m_state.stencilDepthFail = depthFail;
            m_state.stencilPass = pass;
        }
        if (m_state.stencilWriteMask != stencil.writeMask) {
            glStencilMask(stencil.writeMask);
            m_state.stencilWriteMask = stencil.writeMask;
        }
    }

    void applyBlend(const BlendState& blend)
    {
        // Factors and equations are left alone while blending is off, as they have no effect then.
        setEnabled(GL_BLEND, m_state.blend, blend.enabled);
        if (!blend.enabled)
            return;
        const GLenum srcColor = toGl(blend.srcColor);
        const GLenum dstColor = toGl(blend.dstColor);
        const GLenum srcAlpha = toGl(blend.srcAlpha);
        const GLenum dstAlpha = toGl(blend.dstAlpha);
        if (m_state.blendSrcColor != srcColor || m_state.blendDstColor != dstColor ||
            m_state.blendSrcAlpha != srcAlpha || m_state.blendDstAlpha != dstAlpha) {
            glBlendFuncSeparate(srcColor, dstColor, srcAlpha, dstAlpha);
            m_state.blendSrcColor = srcColor;
            m_state.blendDstColor = dstColor;
            m_state.blendSrcAlpha = srcAlpha;
            m_state.blendDstAlpha = dstAlpha;
        }
        const GLenum colorOp = toGl(blend.colorOp);
        const GLenum alphaOp = toGl(blend.alphaOp);
        if (m_state.blendColorOp != colorOp || m_state.blendAlphaOp != alphaOp) {
            glBlendEquationSeparate(colorOp, alphaOp);
            m_state.blendColorOp = colorOp;
            m_state.blendAlphaOp = alphaOp;
        }
    }

    /** Points the attributes of the current layout at the buffer. An offset that is not a whole
        number of vertices moves the attributes by the remainder; the whole vertices become the
        draw's base vertex. */
    void specifyVertexInput(GLuint buffer, std::uint32_t remainder)
    {
        // Must precede the loop: glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER
        // at the time of the call. The vertex array must be bound as well, which applyBindings
        // sees to.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        std::uint32_t enabled = 0;
        for (std::size_t i = 0; i < m_currentLayout.attributeCount; ++i) {
            const auto& attribute = m_currentLayout.attributes[i];
            const auto format = toGl(attribute.format);
            // An attribute at offset 8 with a remainder of 4 reads from byte 12 of each vertex.
            glVertexAttribPointer(attribute.location, format.components, format.type, format.normalized,
                                  m_currentLayout.stride, byteOffset(attribute.offset + remainder));
            enabled |= 1u << attribute.location;
        }
        // Goes through all locations, not just those of the layout, to switch off arrays left from
        // an earlier one; these would otherwise keep reading through old pointers, perhaps into a
        // deleted buffer.
        for (GLint location = 0; location < m_maxVertexAttributes; ++location) {
            const std::uint32_t bit = 1u << location;
            const bool isWanted = (enabled & bit) != 0;
            if (m_state.areArraysKnown && isWanted == ((m_state.enabledAttributes & bit) != 0))
                continue;
            if (isWanted)
                glEnableVertexAttribArray(static_cast<GLuint>(location));
            else
                glDisableVertexAttribArray(static_cast<GLuint>(location));
        }
        // isVertexInputKnown is left to applyBindings, which still has the index buffer to settle.
        m_state.areArraysKnown = true;
        m_state.arrayBuffer = buffer;
        m_state.layout = m_currentLayout;
        m_state.offsetRemainder = remainder;
        m_state.enabledAttributes = enabled;
    }

    Limits m_limits;
    GLint m_maxVertexAttributes;
    // The core profile cannot draw without a vertex array bound, so this single one serves every
    // layout.
    GLuint m_vertexArray = 0;
    GlState m_state;
    Pass m_pass;
    std::vector<std::optional<PipelineDesc>> m_pipelines; // id = index + 1
    // Indices of the empty slots in m_pipelines.
    std::vector<std::uint32_t> m_freePipelines;
    // Id of the pipeline whose state is in force, or 0 if the next one must be applied in full.
    std::uint32_t m_currentPipeline = 0;
    Program m_currentProgram;
    VertexLayout m_currentLayout;
    // This and the index offset are set by applyBindings and used by draw.
    GLint m_baseVertex = 0;
    std::uint32_t m_indexByteOffset = 0;
};

} // namespace

// Needs a current context, without which glGetString returns null. The limits are read once, here,
// and stay fixed for the device's life.
Result<std::unique_ptr<Device>> makeOpenGlDevice()
{
    const auto* version = glGetString(GL_VERSION);
    if (version == nullptr)
        return errors::kGraphicsContextNotInitialized;
    // Every shader is GLSL 4.10. A desktop version string starts with the number, an ES one
    // with "OpenGL ES".
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 41) {
        const std::string offered = reinterpret_cast<const char*>(version);
        return loggedError(fmt::format("OpenGL 4.1 core or newer is needed; this system offers {}{}",
                                       epoxy_is_desktop_gl() ? "OpenGL " : "", offered));
    }
    Limits limits;
    GLint maxRenderbufferSize = 0;
    GLint maxVertexAttributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxVertexAttributes);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbufferSize);
    glGetIntegerv(GL_MAX_SAMPLES, &limits.maxSamples);
    // A render target uses renderbuffers and a texture of the same size, so the smaller limit
    // applies to both: with 16384 for textures and 8192 for renderbuffers, the limit is 8192.
    limits.maxTextureSize = std::min(limits.maxTextureSize, maxRenderbufferSize);
    return std::unique_ptr<Device>(std::make_unique<OpenGlDevice>(limits, maxVertexAttributes));
}

} // namespace quarn::gfx::gl

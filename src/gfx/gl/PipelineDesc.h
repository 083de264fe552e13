#pragma once

#include "gfx/gl/Resources.h"

#include <array>
#include <cstdint>

namespace quarn::gfx::gl {

enum class VertexFormat : std::uint8_t {
    kFloat2,
    kFloat3,
    kFloat4,
    kUbyte4n, ///< four unsigned bytes read as 0..1
};

struct VertexAttribute {
    std::uint8_t location = 0;
    VertexFormat format = VertexFormat::kFloat2;
    std::uint16_t offset = 0;

    friend constexpr bool operator==(VertexAttribute, VertexAttribute) noexcept = default;
};

/** Where the attributes of a vertex lie in the vertex buffer. */
struct VertexLayout {
    std::array<VertexAttribute, 4> attributes{};
    std::uint8_t attributeCount = 0;
    std::uint16_t stride = 0;

    friend constexpr bool operator==(const VertexLayout&, const VertexLayout&) noexcept = default;
};

enum class CompareFunc : std::uint8_t {
    kNever,
    kLess,
    kEqual,
    kLessEqual,
    kGreater,
    kNotEqual,
    kGreaterEqual,
    kAlways,
};

enum class StencilOp : std::uint8_t {
    kKeep,
    kZero,
    kReplace,
    kIncrementClamp,
    kDecrementClamp,
    kInvert,
    kIncrementWrap,
    kDecrementWrap,
};

/** The stencil test, the same for both faces. */
struct StencilState {
    bool enabled = false;
    CompareFunc compare = CompareFunc::kAlways;
    StencilOp failOp = StencilOp::kKeep;
    StencilOp depthFailOp = StencilOp::kKeep;
    StencilOp passOp = StencilOp::kKeep;
    std::uint8_t readMask = 0xFF;
    std::uint8_t writeMask = 0xFF;
    std::uint8_t reference = 0;

    friend constexpr bool operator==(StencilState, StencilState) noexcept = default;
};

/** The depth test; compare `kAlways` without writes turns it off. */
struct DepthState {
    CompareFunc compare = CompareFunc::kAlways;
    bool writeEnabled = false;

    friend constexpr bool operator==(DepthState, DepthState) noexcept = default;
};

enum class BlendFactor : std::uint8_t {
    kZero,
    kOne,
    kSrcAlpha,
    kOneMinusSrcAlpha,
    kDstAlpha,
    kOneMinusDstAlpha,
};

enum class BlendOp : std::uint8_t {
    kAdd,
    kSubtract,
    kReverseSubtract,
};

struct BlendState {
    bool enabled = false;
    BlendFactor srcColor = BlendFactor::kOne;
    BlendFactor dstColor = BlendFactor::kZero;
    BlendOp colorOp = BlendOp::kAdd;
    BlendFactor srcAlpha = BlendFactor::kOne;
    BlendFactor dstAlpha = BlendFactor::kZero;
    BlendOp alphaOp = BlendOp::kAdd;

    friend constexpr bool operator==(BlendState, BlendState) noexcept = default;
};

/** Bits of the colour write mask. */
enum ColorMaskBits : std::uint8_t {
    kColorMaskNone = 0,
    kColorMaskR = 1,
    kColorMaskG = 2,
    kColorMaskB = 4,
    kColorMaskA = 8,
    kColorMaskRgba = 15,
};

/** Whether `compare` passes for the masked reference against the masked stencil value. */
[[nodiscard]] constexpr bool stencilTestPasses(CompareFunc compare, std::uint8_t reference, std::uint8_t value) noexcept
{
    switch (compare) {
    case CompareFunc::kNever: return false;
    case CompareFunc::kLess: return reference < value;
    case CompareFunc::kEqual: return reference == value;
    case CompareFunc::kLessEqual: return reference <= value;
    case CompareFunc::kGreater: return reference > value;
    case CompareFunc::kNotEqual: return reference != value;
    case CompareFunc::kGreaterEqual: return reference >= value;
    case CompareFunc::kAlways: break;
    }
    return true;
}

/** Whether a draw with the depth and stencil tests needs the depth-stencil buffer of a pass that
    cleared its stencil to `stencilClearValue`: false when it draws exactly what it would without
    one (no depth test or depth writes, and a stencil test, if any, that passes on the cleared
    value and writes nothing). */
[[nodiscard]] constexpr bool needsDepthStencil(const DepthState& depth, const StencilState& stencil,
                                               std::uint8_t stencilClearValue) noexcept
{
    if (depth.compare != CompareFunc::kAlways || depth.writeEnabled)
        return true;
    if (!stencil.enabled)
        return false;
    const bool writes = stencil.writeMask != 0 &&
                        (stencil.failOp != StencilOp::kKeep || stencil.depthFailOp != StencilOp::kKeep ||
                         stencil.passOp != StencilOp::kKeep);
    const auto reference = static_cast<std::uint8_t>(stencil.reference & stencil.readMask);
    const auto cleared = static_cast<std::uint8_t>(stencilClearValue & stencil.readMask);
    return writes || !stencilTestPasses(stencil.compare, reference, cleared);
}

/** Everything a draw needs besides its bindings and uniforms. Pipelines always draw triangles
    from 32-bit indices without face culling; they are not tied to a target format or sample
    count. */
struct PipelineDesc {
    Program program;
    VertexLayout layout;
    DepthState depth;
    StencilState stencil;
    BlendState blend;
    std::uint8_t colorWriteMask = kColorMaskRgba;
};

} // namespace quarn::gfx::gl

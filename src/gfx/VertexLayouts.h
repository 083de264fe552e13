#pragma once

#include "gfx/Geometry.h"
#include "gfx/gl/PipelineDesc.h"

#include <cstddef>

namespace quarn::gfx {

/** `Vertex` read as "pos" (location 0), "uv0" (1) and "col0" (2): textured filter programs. */
inline constexpr gl::VertexLayout kTexturedVertexLayout{
    {{{0, gl::VertexFormat::kFloat2, offsetof(Vertex, x)},
      {1, gl::VertexFormat::kFloat2, offsetof(Vertex, u)},
      {2, gl::VertexFormat::kUbyte4n, offsetof(Vertex, color)}}},
    3,
    sizeof(Vertex)};

/** `Vertex` read as "pos" (location 0) and "col0" (1): the untextured filter program. */
inline constexpr gl::VertexLayout kUntexturedVertexLayout{
    {{{0, gl::VertexFormat::kFloat2, offsetof(Vertex, x)}, {1, gl::VertexFormat::kUbyte4n, offsetof(Vertex, color)}}},
    2,
    sizeof(Vertex)};

} // namespace quarn::gfx

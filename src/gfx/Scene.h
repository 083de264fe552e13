#pragma once

#include "gfx/Color.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quarn::gfx {

/** One vertex of 3D geometry, 24 bytes (the stride of the 3D vertex buffer): position, colour,
    texture coordinates. The render context copies it unchanged; the filter that draws a mesh
    decides how it reads it. */
struct Vertex3D {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    Color32 color;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(Vertex3D) == 24, "the 3D vertex buffer's stride is 24 bytes");

/** 3D geometry someone else owns: vertices and triangles as index triples, relative to the first
    vertex. The library copies what the view points at during the call. */
struct GeometryView3D {
    std::span<const Vertex3D> vertices;
    std::span<const std::uint32_t> indices;
};

/** Something a scene node draws: its geometry, the filter that draws it (0: it is not drawn) and
    its texture (0: untextured). `drawScene` asks during the call, on the message thread. */
class Mesh {
public:
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    virtual ~Mesh() = default;

    [[nodiscard]] virtual GeometryView3D geometry() const = 0;
    [[nodiscard]] virtual FilterHandle filter() const = 0;
    [[nodiscard]] virtual TextureHandle texture() const = 0;
};

/** A node of a scene: its transform relative to its parent, an optional mesh (one mesh may hang
    in several nodes) and its children, drawn in order after it. */
struct SceneNode {
    Mat4 transform = Mat4::identity();
    std::shared_ptr<const Mesh> mesh;
    std::vector<SceneNode> children;
};

/** A perspective camera looking along +z. */
struct Camera {
    float fieldOfView = 1.0f; ///< vertical, in radians
    float nearDistance = 0.1f;
    float farDistance = 100.0f;
};

/** What `RenderContext::drawScene` draws: the node tree through the camera, after the view
    matrix, over the background (not filled when its alpha is 0). */
struct Scene {
    Camera camera;
    Mat4 view = Mat4::identity();
    SceneNode root;
    Color background;
};

/** The camera's projection at the aspect ratio (width / height), column-major: x and y divided
    by z, depth mapping the near distance to 0 and the far distance to 1. */
[[nodiscard]] Mat4 perspectiveProjection(const Camera& camera, float aspect) noexcept;

} // namespace quarn::gfx

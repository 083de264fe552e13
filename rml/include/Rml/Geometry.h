#pragma once

#include "Rml/Texture.h"
#include "Rml/Types.h"
#include "Rml/Vector2.h"

namespace Rml {

/** Geometry compiled through the render interface; released when destroyed or replaced. Movable,
    not copyable; an empty Geometry draws nothing. */
class Geometry {
public:
    Geometry() = default;
    ~Geometry();
    Geometry(Geometry&& other) noexcept;
    Geometry& operator=(Geometry&& other) noexcept;
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;

    /** Draws the geometry moved by `translation`, with `texture` or untextured (no texture given);
        draws nothing when the texture given could not be loaded. */
    void Render(Vector2f translation, Texture texture = {}) const;
    explicit operator bool() const { return m_renderManager != nullptr; }

private:
    friend class RenderManager;
    Geometry(RenderManager* render_manager, int index) : m_renderManager(render_manager), m_index(index) {}
    void Release();

    RenderManager* m_renderManager = nullptr;
    int m_index = -1;
};

} // namespace Rml

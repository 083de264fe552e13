#pragma once

#include "Rml/Types.h"
#include "Rml/Vector2.h"

namespace Rml {

namespace Detail {
struct RenderManagerAccess;
}

/** A texture of a context's render manager, named by its joined source; loaded through the render
    interface on first use. A plain value; an empty Texture draws untextured. */
class Texture {
public:
    Texture() = default;

    /** The texture's size in pixels, loading it first when needed ((0, 0) when it cannot be loaded). */
    Vector2i GetDimensions() const;
    explicit operator bool() const { return m_renderManager != nullptr; }
    bool operator==(const Texture&) const = default;

private:
    friend class RenderManager;
    friend struct Detail::RenderManagerAccess;
    Texture(RenderManager* render_manager, int index) : m_renderManager(render_manager), m_index(index) {}

    RenderManager* m_renderManager = nullptr;
    int m_index = -1;
};

} // namespace Rml

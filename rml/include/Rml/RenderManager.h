#pragma once

#include "Rml/Geometry.h"
#include "Rml/Mesh.h"
#include "Rml/Texture.h"
#include "Rml/Types.h"

namespace Rml {

namespace Detail {
struct RenderManagerData;
struct RenderManagerAccess;
} // namespace Detail

/** A context's link to its render interface: compiled geometry and the textures by joined source.
    Owned by the context. */
class RenderManager {
public:
    explicit RenderManager(RenderInterface* render_interface);
    ~RenderManager();
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;

    /** Compiles a mesh (taken over) into geometry; an empty mesh gives an empty Geometry. */
    Geometry MakeGeometry(Mesh&& mesh);
    /** The texture of `source` joined with `document_path` through the system interface's JoinPath;
        one texture per joined source, loaded on first use. An empty Texture when the join refuses
        the source. */
    Texture LoadTexture(const String& source, const String& document_path = String());

private:
    friend class Texture;
    friend class Geometry;
    friend struct Detail::RenderManagerAccess;

    RenderInterface* m_renderInterface;
    UniquePtr<Detail::RenderManagerData> m_data;
};

} // namespace Rml

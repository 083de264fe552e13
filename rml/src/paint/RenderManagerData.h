#pragma once

#include "Rml/RenderInterface.h"
#include "Rml/RenderManager.h"

// The render manager's tables: compiled geometry by slot, textures by joined source (one entry per
// source, loaded on first use; several sources may share a handle, so nothing is keyed by handle)
// and the glyph-atlas pages generated from the font engine's CPU pages.

namespace Rml {

class FontEngineInterface;

namespace Detail {

struct RenderManagerData {
    struct TextureEntry {
        enum class State { kUnloaded, kLoaded, kFailed };
        /** The joined source; empty for generated textures (atlas pages). */
        String source;
        State state = State::kUnloaded;
        TextureHandle handle = 0;
        Vector2i dimensions;
        /** Grows whenever the texture is released, so users notice a reload. */
        int generation = 0;
    };
    struct AtlasPage {
        int version = -1;
        int texture = -1;
        /** The page's open row at the last upload: the rows above it were uploaded for good. */
        int open_row = 0;
    };

    Vector<TextureEntry> textures;
    UnorderedMap<String, int> by_source;
    /** Compiled geometry per slot (0: free). */
    Vector<CompiledGeometryHandle> geometry;
    Vector<int> free_geometry;
    Vector<AtlasPage> atlas;
};

/** The engine's way into a render manager and its textures. */
struct RenderManagerAccess {
    static RenderManagerData& Data(RenderManager& manager) { return *manager.m_data; }
    static RenderInterface* Interface(RenderManager& manager) { return manager.m_renderInterface; }
    static RenderManager* Manager(const Texture& texture) { return texture.m_renderManager; }
    static int Index(const Texture& texture) { return texture.m_index; }
    static Texture MakeTexture(RenderManager& manager, int index) { return Texture(&manager, index); }
};

/** Loads the entry when it has not been tried since its last release. */
RenderManagerData::TextureEntry& EnsureLoaded(RenderManager& manager, int texture);
/** The render interface handle of a texture (loading it first); 0 for none. */
TextureHandle GetTextureHandle(const Texture& texture);
/** How often the texture was released (Rml::ReleaseTexture); -1 for no texture. */
int GetTextureGeneration(const Texture& texture);
/** Uploads the atlas pages that changed since their last upload: a page's first upload generates
    its texture, later ones update it with the rows that changed. */
void UploadAtlas(RenderManager& manager, const FontEngineInterface& fonts);
/** The generated texture of an atlas page; empty before UploadAtlas made it. */
Texture GetAtlasTexture(RenderManager& manager, int page);
RenderInterface* GetRenderInterface(RenderManager& manager);
/** Releases the texture loaded for `source`; false when the manager has none loaded. */
bool ReleaseSource(RenderManager& manager, const String& source);

} // namespace Detail
} // namespace Rml

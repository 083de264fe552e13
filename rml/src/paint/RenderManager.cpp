/*
 * Owns the textures and compiled geometry of a render interface and hands out small index-based
 * handles to them. Textures are registered by path and loaded when first needed, through
 * EnsureLoaded; glyph atlas pages share the same list but are filled by UploadAtlas. Geometry
 * objects own a slot each and give it back for reuse when they go. Each context gets its manager
 * on demand from FindRenderManager, and ReleaseTexture walks all contexts to unload one source.
 */
#include "core/Globals.h"
#include "dom/ContextData.h"
#include "paint/RenderManagerData.h"
#include "text/FontEngineInterface.h"

#include "Rml/Context.h"
#include "Rml/Core.h"
#include "Rml/Debug.h"
#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/RenderManager.h"
#include "Rml/SystemInterface.h"

#include <algorithm>

namespace Rml {

namespace Detail {

namespace {

/** The paint module's part of a context: its render manager. */
struct PaintContextState final : ContextModuleState {
    // Empty until FindRenderManager is first called for the context; destroying this state
    // destroys the manager with its textures and geometry.
    UniquePtr<RenderManager> manager;
};

} // namespace

// Loads on first use and remembers the outcome. A failure is recorded as well, so it is logged
// once and not tried again each frame; ReleaseSource puts the entry back to unloaded.
RenderManagerData::TextureEntry& EnsureLoaded(RenderManager& manager, int texture)
{
    using State = RenderManagerData::TextureEntry::State;
    RenderInterface* render = RenderManagerAccess::Interface(manager);
    RenderManagerData::TextureEntry& entry = RenderManagerAccess::Data(manager).textures[std::size_t(texture)];
    // Atlas pages have no source, so they do not go through LoadTexture here.
    if (entry.state == State::kUnloaded && !entry.source.empty()) {
        Vector2i dimensions;
        const TextureHandle handle = render ? render->LoadTexture(dimensions, entry.source) : 0;
        entry.state = handle ? State::kLoaded : State::kFailed;
        entry.handle = handle;
        entry.dimensions = handle ? dimensions : Vector2i{};
        if (!handle)
            Log::Message(Log::LT_WARNING, "The texture '%s' could not be loaded.", entry.source.c_str());
    }
    return entry;
}

TextureHandle GetTextureHandle(const Texture& texture)
{
    RenderManager* manager = RenderManagerAccess::Manager(texture);
    if (!manager)
        return 0;
    const auto& entry = EnsureLoaded(*manager, RenderManagerAccess::Index(texture));
    return entry.state == RenderManagerData::TextureEntry::State::kLoaded ? entry.handle : 0;
}

// ReleaseSource raises this number, so a holder that kept the old one can tell that its texture
// was unloaded and the dimensions may differ. Without a manager it is -1.
int GetTextureGeneration(const Texture& texture)
{
    RenderManager* manager = RenderManagerAccess::Manager(texture);
    if (!manager)
        return -1;
    return RenderManagerAccess::Data(*manager).textures[std::size_t(RenderManagerAccess::Index(texture))].generation;
}

RenderInterface* GetRenderInterface(RenderManager& manager)
{
    return RenderManagerAccess::Interface(manager);
}

void UploadAtlas(RenderManager& manager, const FontEngineInterface& fonts)
{
    RenderManagerData& data = RenderManagerAccess::Data(manager);
    RenderInterface* render = RenderManagerAccess::Interface(manager);
    const int pages = fonts.GetAtlasPageCount();
    if (int(data.atlas.size()) < pages)
        data.atlas.resize(std::size_t(pages));
    for (int page = 0; page < pages; ++page) {
        const GlyphAtlasPage* source = fonts.GetAtlasPage(page);
        RenderManagerData::AtlasPage& uploaded = data.atlas[std::size_t(page)];
        // A page whose version was already uploaded costs nothing.
        if (!source || !render || uploaded.version == source->version)
            continue;
        if (uploaded.texture < 0) {
            // The page keeps this index for good, so later uploads only swap the handle in the
            // entry.
            uploaded.texture = int(data.textures.size());
            data.textures.emplace_back();
        }
        auto& entry = data.textures[std::size_t(uploaded.texture)];
        // Updating in place needs a texture of the same size and a page that moved forward.
        // Otherwise the old texture is released and the whole page is sent again.
        if (entry.handle && entry.dimensions == source->dimensions && uploaded.version < source->version) {
            // Only the rows from the row that was open at the last upload down to the last glyph changed.
            const int first = std::min(uploaded.open_row, source->open_row);
            // If row 40 was open at the last upload, row 52 is open now and 70 rows are used, the
            // first row is 40 and 30 rows are sent.
            entry.handle = render->UpdateTexture(entry.handle, source->pixels, source->dimensions, first,
                                                 std::max(source->used_rows - first, 0));
        } else {
            if (entry.handle)
                render->ReleaseTexture(entry.handle);
            entry.handle = render->GenerateTexture(source->pixels, source->dimensions);
        }
        entry.state = entry.handle ? RenderManagerData::TextureEntry::State::kLoaded
                                   : RenderManagerData::TextureEntry::State::kFailed;
        entry.dimensions = source->dimensions;
        // Recorded after a failure too, so the upload is tried again only when the page changes.
        uploaded.version = source->version;
        uploaded.open_row = source->open_row;
    }
}

Texture GetAtlasTexture(RenderManager& manager, int page)
{
    const RenderManagerData& data = RenderManagerAccess::Data(manager);
    // A page that was not uploaded yet gives an empty texture instead of an index out of range.
    if (page < 0 || std::size_t(page) >= data.atlas.size() || data.atlas[std::size_t(page)].texture < 0)
        return {};
    return RenderManagerAccess::MakeTexture(manager, data.atlas[std::size_t(page)].texture);
}

// Unloads the texture but keeps its entry, so Texture objects that refer to it stay valid and load
// it again on next use. An entry that had failed gets another try as well, though the result is
// true only if something was loaded.
bool ReleaseSource(RenderManager& manager, const String& source)
{
    RenderManagerData& data = RenderManagerAccess::Data(manager);
    const auto found = data.by_source.find(source);
    if (found == data.by_source.end())
        return false;
    auto& entry = data.textures[std::size_t(found->second)];
    const bool loaded = entry.state == RenderManagerData::TextureEntry::State::kLoaded;
    ++ChangeCount(); // the next frame loads the source again
    if (loaded && RenderManagerAccess::Interface(manager))
        RenderManagerAccess::Interface(manager)->ReleaseTexture(entry.handle);
    entry.state = RenderManagerData::TextureEntry::State::kUnloaded;
    entry.handle = 0;
    ++entry.generation;
    return loaded;
}

RenderManager* FindRenderManager(Context& context)
{
    auto& state = GetContextModuleState<PaintContextState>(context, ModuleId::kPaint);
    if (!state.manager) {
        // The context's own interface comes first, then the global one. The choice is made once,
        // when the manager is created.
        RenderInterface* render = ContextAccess::GetRenderInterface(context);
        state.manager = std::make_unique<RenderManager>(render ? render : Rml::GetRenderInterface());
    }
    return state.manager.get();
}

} // namespace Detail

RenderManager::RenderManager(RenderInterface* render_interface)
    : m_renderInterface(render_interface), m_data(std::make_unique<Detail::RenderManagerData>())
{}

RenderManager::~RenderManager()
{
    // Geometry still compiled here belongs to objects that outlive their context; it is released
    // now, and such objects must not draw again.
    if (!m_renderInterface)
        return;
    for (const CompiledGeometryHandle handle : m_data->geometry) {
        if (handle)
            m_renderInterface->ReleaseGeometry(handle);
    }
    // Atlas textures are in this list too, so they need no separate release.
    for (const auto& entry : m_data->textures) {
        if (entry.state == Detail::RenderManagerData::TextureEntry::State::kLoaded)
            m_renderInterface->ReleaseTexture(entry.handle);
    }
}

// An empty result is a valid Geometry whose Render does nothing, so callers need not check for an
// empty mesh or a failed compile.
Geometry RenderManager::MakeGeometry(Mesh&& mesh)
{
    if (!mesh || !m_renderInterface)
        return {};
    const CompiledGeometryHandle handle = m_renderInterface->CompileGeometry(mesh.vertices, mesh.indices);
    ++Detail::MutableStats().geometry_compiled;
    if (!handle)
        return {};
    int slot = 0;
    // Freed slots are used first, which keeps the list from growing when geometry is remade often;
    // the other indices do not shift.
    if (!m_data->free_geometry.empty()) {
        slot = m_data->free_geometry.back();
        m_data->free_geometry.pop_back();
        m_data->geometry[std::size_t(slot)] = handle;
    } else {
        slot = int(m_data->geometry.size());
        m_data->geometry.push_back(handle);
    }
    return Geometry(this, slot);
}

// Only registers the source; the file is read when dimensions or a handle are first asked for.
// Equal joined paths share one entry.
Texture RenderManager::LoadTexture(const String& source, const String& document_path)
{
    String joined;
    GetSystemInterface()->JoinPath(joined, document_path, source);
    if (joined.empty())
        return {};
    // The size is read before the entry is appended, so it is the new entry's index: with four
    // textures present, the fifth gets 4.
    const auto [found, added] = m_data->by_source.try_emplace(joined, int(m_data->textures.size()));
    if (added) {
        m_data->textures.emplace_back();
        m_data->textures.back().source = joined;
    }
    return Texture(this, found->second);
}

// May load the texture to learn its size. A source that failed to load reports zero.
Vector2i Texture::GetDimensions() const
{
    if (!m_renderManager)
        return {};
    return Detail::EnsureLoaded(*m_renderManager, m_index).dimensions;
}

Geometry::~Geometry()
{
    Release();
}

// The source is left without a manager, so its destructor does not release the slot that moved
// here.
Geometry::Geometry(Geometry&& other) noexcept
    : m_renderManager(std::exchange(other.m_renderManager, nullptr)), m_index(std::exchange(other.m_index, -1))
{}

Geometry& Geometry::operator=(Geometry&& other) noexcept
{
    if (this != &other) {
        // Gives back the geometry held so far before taking over the other; the self-check above
        // keeps an object from releasing its own.
        Release();
        m_renderManager = std::exchange(other.m_renderManager, nullptr);
        m_index = std::exchange(other.m_index, -1);
    }
    return *this;
}

void Geometry::Render(Vector2f translation, Texture texture) const
{
    if (!m_renderManager)
        return;
    const CompiledGeometryHandle handle = m_renderManager->m_data->geometry[std::size_t(m_index)];
    if (!handle || !m_renderManager->m_renderInterface)
        return;
    // Geometry meant for a texture that did not load is not drawn: untextured it would be a plain
    // rectangle of its vertex colour.
    const TextureHandle texture_handle = Detail::GetTextureHandle(texture);
    if (texture && !texture_handle)
        return;
    m_renderManager->m_renderInterface->RenderGeometry(handle, translation, texture_handle);
}

void Geometry::Release()
{
    if (!m_renderManager)
        return;
    Detail::RenderManagerData& data = *m_renderManager->m_data;
    CompiledGeometryHandle& handle = data.geometry[std::size_t(m_index)];
    if (handle && m_renderManager->m_renderInterface)
        m_renderManager->m_renderInterface->ReleaseGeometry(handle);
    // The handle is cleared before the slot is offered for reuse, so the manager's destructor does
    // not release it a second time. Clearing the manager makes another Release do nothing.
    handle = 0;
    data.free_geometry.push_back(m_index);
    m_renderManager = nullptr;
    m_index = -1;
}

RenderManager& Context::GetRenderManager()
{
    return *Detail::FindRenderManager(*this);
}

RenderManager* Element::GetRenderManager() const
{
    Context* context = GetContext();
    return context ? Detail::FindRenderManager(*context) : nullptr;
}

bool ReleaseTexture(const String& source, RenderInterface* render_interface)
{
    if (!Detail::IsInitialised())
        return false;
    bool released = false;
    for (Context* context : Detail::GetContexts()) {
        RenderManager& manager = context->GetRenderManager();
        // Without a given interface all contexts are covered. ReleaseSource stands before the `||`
        // so that it still runs for later contexts once one has released something. The source has
        // to be the joined path, as that is the key LoadTexture stores.
        if (!render_interface || Detail::GetRenderInterface(manager) == render_interface)
            released = Detail::ReleaseSource(manager, source) || released;
    }
    return released;
}

} // namespace Rml

#pragma once

#include "core/Modules.h"
#include "dom/ElementData.h"

#include "Rml/Context.h"

#include <array>

// The state of a context beyond its name and render interface (Context::m_data): documents,
// dimensions and the per-context state of the modules above dom.

namespace Rml::Detail {

/** Per-context state of one module above dom (the parser's template cache, the input state). */
struct ContextModuleState {
    virtual ~ContextModuleState() = default;
};

struct ContextData {
    /** Open and closing documents, in load order. */
    Vector<ElementPtr> documents;
    Vector2i dimensions;
    float dp_ratio = 1.f;
    /** ChangeCount() when the last Render began; 0 before the first. */
    std::uint64_t rendered_change_count = 0;
    std::array<UniquePtr<ContextModuleState>, std::size_t(ModuleId::kCount)> module_states;
};

struct ContextAccess {
    static ContextData& Data(Context& context) { return *context.m_data; }
    static RenderInterface* GetRenderInterface(const Context& context) { return context.m_renderInterface; }
};

/** A new, hidden document of the context (owned by it, last in load order), to be filled by the
    caller; it belongs to the context before any child is added. */
ElementDocument* CreateDocument(Context& context, const String& source_url);
/** The context's documents in load order, closing ones included. */
Vector<ElementDocument*> GetDocuments(Context& context);
/** Every context made by CreateContext and not yet destroyed. */
Vector<Context*> GetContexts();

/** The state of a module in a context, made on first use. */
template<typename State>
State& GetContextModuleState(Context& context, ModuleId module)
{
    UniquePtr<ContextModuleState>& slot = ContextAccess::Data(context).module_states[std::size_t(module)];
    if (!slot)
        slot = std::make_unique<State>();
    return static_cast<State&>(*slot);
}

} // namespace Rml::Detail

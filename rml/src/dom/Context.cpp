/*
 * Keeps the process-wide list of contexts and implements their lifetime, their update and their
 * display settings. CreateContext appends to that list and DestroyContexts empties it from the
 * back. A context's data owns its documents: CreateDocument appends one, Update drops those
 * flagged as closing before it runs the steps, and the destructor releases the rest. Update finds
 * its steps through a table of functions, so modules plug in without being named here. The setters
 * store a value and record that something changed, leaving the resulting work to later.
 */
#include "core/Globals.h"
#include "dom/ContextData.h"
#include "dom/Graveyard.h"
#include "dom/Hooks.h"
#include "dom/UpdateLoop.h"

#include "Rml/Context.h"
#include "Rml/Core.h"
#include "Rml/ElementDocument.h"

#include <algorithm>
#include <cmath>

namespace Rml {

namespace Detail {

namespace {

// The list is built on the first call, so it does not depend on the initialisation order of
// statics in other source files.
Vector<UniquePtr<Context>>& Contexts()
{
    static Vector<UniquePtr<Context>> contexts;
    return contexts;
}

/** Destroys the documents closed since the last Update. */
void DestroyClosedDocuments(Context& context)
{
    Vector<ElementPtr>& documents = ContextAccess::Data(context).documents;
    // Closing documents are moved out first and destroyed last, so a destructor that reaches the
    // context finds a list without them or null entries. With A, B (closing) and C, the list
    // becomes A, null, C and then A, C before B is destroyed.
    Vector<ElementPtr> closed;
    for (ElementPtr& document : documents) {
        if (GetDocumentData(*document)->closing)
            closed.push_back(std::move(document));
    }
    std::erase(documents, nullptr);
    closed.clear();
}

} // namespace

ElementDocument* CreateDocument(Context& context, const String& source_url)
{
    auto document = std::make_unique<ElementDocument>("body");
    DocumentData& data = *GetDocumentData(*document);
    data.context = &context;
    data.source_url = source_url;
    // The pointer stays valid after the release, since only ownership moves into the list, not the
    // object.
    ElementDocument* raw = document.get();
    ContextAccess::Data(context).documents.push_back(ElementPtr(document.release()));
    return raw;
}

Vector<ElementDocument*> GetDocuments(Context& context)
{
    Vector<ElementDocument*> documents;
    for (const ElementPtr& document : ContextAccess::Data(context).documents)
        documents.push_back(static_cast<ElementDocument*>(document.get()));
    return documents;
}

Vector<Context*> GetContexts()
{
    Vector<Context*> contexts;
    for (const UniquePtr<Context>& context : Contexts())
        contexts.push_back(context.get());
    return contexts;
}

void DestroyContexts()
{
    Vector<UniquePtr<Context>>& contexts = Contexts();
    while (!contexts.empty()) {
        // The context leaves the list before its destructor runs, so code called from there cannot
        // find it through GetContexts. The newest context goes first.
        UniquePtr<Context> last = std::move(contexts.back());
        contexts.pop_back();
        last.reset();
    }
}

} // namespace Detail

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface)
{
    if (!Detail::IsInitialised()) {
        Log::Message(Log::LT_ERROR, "CreateContext('%s'): the engine is not initialised.", name.c_str());
        return nullptr;
    }
    auto& contexts = Detail::Contexts();
    // Names are unique among living contexts; a duplicate gives null, not the existing context.
    if (std::ranges::any_of(contexts, [&](const UniquePtr<Context>& context) { return context->GetName() == name; })) {
        Log::Message(Log::LT_ERROR, "CreateContext: a context named '%s' exists already.", name.c_str());
        return nullptr;
    }
    // A null render interface selects the global one.
    auto context = std::make_unique<Context>(name, render_interface ? render_interface : GetRenderInterface());
    Detail::ContextAccess::Data(*context).dimensions = dimensions;
    contexts.push_back(std::move(context));
    // The list holds pointers to contexts, so the returned address survives later growth of the
    // list.
    return contexts.back().get();
}

Context::Context(const String& name, RenderInterface* render_interface)
    : m_name(name), m_renderInterface(render_interface), m_data(std::make_unique<Detail::ContextData>())
{}

Context::~Context()
{
    // The documents go first (last loaded first), while the rest of the context still exists.
    Detail::FlushGraveyard();
    // Emptying the member first means lookups made while documents are destroyed find none of
    // them.
    Vector<ElementPtr> documents = std::move(m_data->documents);
    m_data->documents.clear();
    while (!documents.empty())
        documents.pop_back();
    // Runs in the destructor body, while m_data still exists; members are destroyed only after it.
    Detail::FlushGraveyard();
}

const String& Context::GetName() const
{
    return m_name;
}

bool Context::Update()
{
    {
        // An empty scope runs what waits for the end of a dispatch: the graveyard and queued blur events.
        const Detail::DispatchScope flush;
    }
    Detail::DestroyClosedDocuments(*this);
    {
        // Nothing the steps release is destroyed before they are all done.
        const Detail::DispatchScope scope;
        Detail::BeginUpdate(*this);
        // Steps run in enum order, and a step without a registered function is skipped.
        for (int step = 0; step < int(Detail::UpdateStep::kCount); ++step) {
            if (const Detail::UpdateStepFunction function = Detail::GetUpdateStep(Detail::UpdateStep(step)))
                function(*this);
            // End-event handlers may dirty variables: their views are written before the style step
            // (the data step does nothing when no variable is dirty).
            if (Detail::UpdateStep(step) == Detail::UpdateStep::kAnimation) {
                if (const Detail::UpdateStepFunction data = Detail::GetUpdateStep(Detail::UpdateStep::kData))
                    data(*this);
            }
        }
    }
    return true;
}

void Context::SetDimensions(Vector2i dimensions)
{
    // Unchanged dimensions return early, so calling this every frame does not dirty the layout.
    Vector2i& current = m_data->dimensions;
    if (dimensions.x == current.x && dimensions.y == current.y)
        return;
    current = dimensions;
    for (const ElementPtr& document : m_data->documents)
        Detail::MarkDirty(*document, Detail::kDirtyLayout);
}

Vector2i Context::GetDimensions() const
{
    return m_data->dimensions;
}

void Context::SetDensityIndependentPixelRatio(float dp_ratio)
{
    // Rejects NaN, infinities, zero and negatives: 1.5 passes, while 0 or -1 is logged and the old
    // ratio stays.
    if (!std::isfinite(dp_ratio) || dp_ratio <= 0.f) {
        Log::Message(Log::LT_WARNING, "Context '%s': ignoring the dp ratio %g.", m_name.c_str(), double(dp_ratio));
        return;
    }
    if (dp_ratio == m_data->dp_ratio)
        return;
    // The documents are restyled at the next Update, when the ratio still differs then.
    m_data->dp_ratio = dp_ratio;
    Detail::NoteDpRatioChange(*this);
}

float Context::GetDensityIndependentPixelRatio() const
{
    return m_data->dp_ratio;
}

ElementDocument* Context::GetDocument(const String& id)
{
    // If several documents share an id, the first loaded one that is not closing wins.
    for (const ElementPtr& document : m_data->documents) {
        if (!Detail::GetDocumentData(*document)->closing && document->GetId() == id)
            return static_cast<ElementDocument*>(document.get());
    }
    return nullptr;
}

void Context::RequestNextUpdate(double delay)
{
    Detail::RequestUpdate(*this, delay);
}

double Context::GetNextUpdateDelay() const
{
    return Detail::NextUpdateDelay(*this);
}

} // namespace Rml

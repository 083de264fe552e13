/*
 * Tells how long a context can wait for its next update, and calls OnUpdate on attached elements
 * made by custom instancers. RequestUpdate and NoteDpRatioChange record work in the context's
 * UpdateLoopState; BeginUpdate later clears what is due, and NextUpdateDelay turns what is still
 * pending into a waiting time. The registry of custom elements is shared by all contexts, so
 * RunOnUpdate filters it for the one being updated. InstallOnUpdate has to come before elements
 * are attached, because the registry learns of them only through OnAttach.
 */
#include "core/Globals.h"
#include "dom/ContextData.h"
#include "dom/ElementData.h"
#include "dom/Hooks.h"
#include "dom/UpdateLoop.h"

#include "Rml/Core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Rml::Detail {

namespace {

struct UpdateLoopState final : ContextModuleState {
    double update_time = 0.0;
    /** Clock times by which an update was asked for. */
    Vector<double> requests;
    /** The dp ratio the documents were last styled for (a context starts at 1). */
    float applied_dp_ratio = 1.f;
    /** The documents open when the ratio last changed from the applied one. */
    Vector<ObserverPtr<Element>> dp_documents;
};

UpdateLoopState& StateOf(Context& context)
{
    return GetContextModuleState<UpdateLoopState>(context, ModuleId::kDom);
}

// Reads the module slot directly, so the result is null while the slot is empty; NextUpdateDelay
// checks for that.
const UpdateLoopState* FindState(const Context& context)
{
    const auto& slot = ContextAccess::Data(const_cast<Context&>(context)).module_states[std::size_t(ModuleId::kDom)];
    return static_cast<const UpdateLoopState*>(slot.get());
}

double Now()
{
    return GetSystemInterface()->GetElapsedTime();
}

/** Every element of a subtree in document order, text nodes left out. */
void CollectElements(Element& root, Vector<ObserverPtr<Element>>& elements)
{
    if (IsTextNode(root))
        return;
    // Observer pointers, because the OnDpRatioChange handlers called later may destroy elements
    // already collected.
    elements.push_back(root.GetObserverPtr());
    for (const ElementPtr& child : ElementAccess::Data(root).children)
        CollectElements(*child, elements);
}

/** The elements made by an instancer other than the default one and attached to a document:
    those get OnUpdate, without a walk of the trees. */
class CustomElements final : public DomObserver {
public:
    void OnAttach(Element& root) override
    {
        // A subtree put under a detached parent is skipped here; it is registered when an ancestor
        // enters a document, since the walk covers all descendants.
        if (root.GetOwnerDocument())
            Walk(root, [this](Element& element) { Add(element); });
    }
    void OnDetach(Element& root) override
    {
        Walk(root, [this](Element& element) { Remove(element); });
    }
    void OnDestroy(Element& element) override { Remove(element); }

    /** The registered elements of shown documents of the context, in a stable order. */
    Vector<ObserverPtr<Element>> Shown(Context& context) const
    {
        // A snapshot, so an OnUpdate handler that attaches or removes elements changes m_elements
        // without disturbing the caller's loop.
        Vector<ObserverPtr<Element>> shown;
        for (Element* element : m_elements) {
            ElementDocument* document = element->GetOwnerDocument();
            const DocumentData* data = document ? GetDocumentData(*document) : nullptr;
            if (data && data->context == &context && data->shown && !data->closing)
                shown.push_back(element->GetObserverPtr());
        }
        return shown;
    }

    void Clear()
    {
        m_elements.clear();
        m_index.clear();
    }

private:
    template<typename Call>
    static void Walk(Element& root, Call&& call)
    {
        const ElementInstancer* instancer = ElementAccess::Instancer(root);
        if (instancer && instancer != DefaultElementInstancer())
            call(root);
        for (const ElementPtr& child : ElementAccess::Data(root).children)
            Walk(*child, call);
    }

    void Add(Element& element)
    {
        // The index stored is the slot the element is about to fill; an element already registered
        // keeps its entry and is not pushed twice.
        if (m_index.try_emplace(&element, m_elements.size()).second)
            m_elements.push_back(&element);
    }

    void Remove(Element& element)
    {
        const auto found = m_index.find(&element);
        if (found == m_index.end())
            return;
        // Removal in constant time: the last element fills the gap and its index is corrected.
        // Removing A from [A, B, C] puts C in slot 0, sets its index to 0 and leaves [C, B].
        const std::size_t index = found->second;
        m_index.erase(found);
        if (index + 1 != m_elements.size()) {
            m_elements[index] = m_elements.back();
            m_index[m_elements[index]] = index;
        }
        m_elements.pop_back();
    }

    Vector<Element*> m_elements;
    std::unordered_map<const Element*, std::size_t> m_index;
};

UpdateDelayQuery& DelayQuery()
{
    static UpdateDelayQuery query = nullptr;
    return query;
}

CustomElements& Registry()
{
    static CustomElements registry;
    return registry;
}

void RunOnUpdate(Context& context)
{
    for (const ObserverPtr<Element>& element : Registry().Shown(context)) {
        if (Element* alive = element.get()) {
            ++MutableStats().on_update_calls;
            ElementAccess::CallOnUpdate(*alive);
        }
    }
}

} // namespace

void BeginUpdate(Context& context)
{
    UpdateLoopState& state = StateOf(context);
    state.update_time = Now();
    // At clock time 10.0, requests due at 9.5 and 10.0 go and one due at 10.2 stays.
    std::erase_if(state.requests, [&](double due) { return due <= state.update_time; });

    ContextData& data = ContextAccess::Data(context);
    // Taken out before any handler runs, so a ratio change made inside OnDpRatioChange starts a
    // new list for the next update.
    const Vector<ObserverPtr<Element>> documents = std::move(state.dp_documents);
    state.dp_documents.clear();
    // A ratio changed and set back between two updates, such as 1 to 2 to 1, ends here: nothing is
    // restyled and the list is dropped.
    if (data.dp_ratio == state.applied_dp_ratio)
        return;
    state.applied_dp_ratio = data.dp_ratio;
    for (const ElementPtr& document : data.documents)
        MarkDirty(*document, kDirtyStructure);
    // Documents loaded since the change are styled at the new ratio for the first time: they
    // have not changed ratio.
    Vector<ObserverPtr<Element>> elements;
    for (const ObserverPtr<Element>& document : documents) {
        if (Element* alive = document.get())
            CollectElements(*alive, elements);
    }
    // Handlers run only after all the trees have been walked, so they may alter the children
    // lists; elements that died meanwhile are skipped.
    for (const ObserverPtr<Element>& element : elements) {
        if (Element* alive = element.get())
            ElementAccess::CallOnDpRatioChange(*alive);
    }
}

void NoteDpRatioChange(Context& context)
{
    UpdateLoopState& state = StateOf(context);
    // A list already made is kept until the next BeginUpdate, so going from 1 to 1.5 to 2 in
    // between still gives each element one call.
    if (!state.dp_documents.empty())
        return;
    for (const ElementPtr& document : ContextAccess::Data(context).documents)
        state.dp_documents.push_back(document->GetObserverPtr());
}

double GetUpdateTime(Context& context)
{
    return StateOf(context).update_time;
}

void RequestUpdate(Context& context, double delay)
{
    if (!(delay >= 0.0)) // NaN and negative delays ask for an update at once
        delay = 0.0;
    StateOf(context).requests.push_back(Now() + delay);
}

double NextUpdateDelay(const Context& context)
{
    ContextData& data = ContextAccess::Data(const_cast<Context&>(context));
    const UpdateLoopState* state = FindState(context);
    if (state && data.dp_ratio != state->applied_dp_ratio)
        return 0.0;
    constexpr std::uint32_t kNeedsUpdate = kDirtyStyleFlags | kDirtyDescendant | kDirtyLayout | kDirtyLayoutDescendant;
    for (const ElementPtr& document : data.documents) {
        if (GetDocumentData(*document)->closing || (ElementAccess::Data(*document).dirty & kNeedsUpdate))
            return 0.0;
    }
    // Infinity is the answer when nothing is pending; each source below can only shorten it.
    double delay = std::numeric_limits<double>::infinity();
    if (state && !state->requests.empty()) {
        const double now = Now();
        // An overdue request counts as zero, not as a negative delay: at time 10.0, requests due
        // at 9.8 and 10.5 give 0 and 0.5, so the result is 0.
        for (const double due : state->requests)
            delay = std::min(delay, std::max(0.0, due - now));
    }
    if (const UpdateDelayQuery query = DelayQuery())
        delay = std::min(delay, query(const_cast<Context&>(context)));
    return delay;
}

void SetUpdateDelayQuery(UpdateDelayQuery query)
{
    DelayQuery() = query;
}

void InstallOnUpdate()
{
    AddDomObserver(ModuleId::kDom, &Registry());
    SetUpdateStep(UpdateStep::kOnUpdate, &RunOnUpdate);
}

void UninstallOnUpdate()
{
    SetUpdateStep(UpdateStep::kOnUpdate, nullptr);
    RemoveDomObserver(&Registry());
    // Comes after the observer is removed: from then on OnDestroy no longer reaches the registry,
    // and the raw pointers left in it could dangle.
    Registry().Clear();
}

} // namespace Rml::Detail

/*
 * Connects events on an element to a data model. The base class registers itself as the element's
 * listener and passes an event to the virtual Handle while the binding, the element and the model
 * are all still there. One subclass runs a compiled script of callback calls, the other writes a
 * checkbox state through a path. Element and model are held by observer pointers, so either may go
 * away first, and every use starts by fetching them again. The two factory functions at the end
 * create the subclasses, which stay private to this source.
 */
#include "data/DataControllers.h"

#include "data/DataModel.h"

#include "Rml/Element.h"
#include "Rml/Event.h"
#include "Rml/Log.h"

namespace Rml::Detail {

// DataController

DataController::DataController(Element& element, DataModel& model, String event)
    : m_element(element.GetObserverPtr()), m_model(model.GetObserverPtr()), m_event(std::move(event))
{}

// The element keeps a plain pointer to its listener, so the listener has to be taken off before
// this object is gone.
DataController::~DataController()
{
    Unbind();
}

void DataController::Listen()
{
    // The m_listening test keeps a repeated call from registering the same listener twice.
    if (Element* element = m_element.get(); element && m_bound && !m_listening)
        element->AddEventListener(m_event, this);
}

void DataController::Unbind()
{
    // Cleared even when the element is gone, so ProcessEvent and a script in progress both see
    // that the binding has ended.
    m_bound = false;
    if (Element* element = m_element.get(); element && m_listening)
        element->RemoveEventListener(m_event, this);
}

// The flag follows the attach and detach notifications rather than Listen and Unbind, so it also
// drops when the element itself lets go of its listeners.
void DataController::OnAttach(Element* /*element*/)
{
    m_listening = true;
}

void DataController::OnDetach(Element* /*element*/)
{
    m_listening = false;
}

// A model can be marked removed while the object still exists; both that and a destroyed model
// give null here.
DataModel* DataController::LiveModel() const
{
    DataModel* model = m_model.get();
    return model && !model->IsRemoved() ? model : nullptr;
}

void DataController::ProcessEvent(Event& event)
{
    Element* element = m_element.get();
    DataModel* model = LiveModel();
    if (m_bound && element && model)
        Handle(event, *element, *model);
}

namespace {

class EventController final : public DataController {
public:
    EventController(Element& element, DataModel& model, const String& event, DataScript script)
        : DataController(element, model, event), m_script(std::move(script)), m_warned(m_script.GetCalls().size(), false)
    {}

private:
    void Handle(Event& event, Element& element, DataModel& first_model) override
    {
        DataModel* model = &first_model;
        const auto& calls = m_script.GetCalls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const DataCall& call = calls[i];
            const DataEventFunc* callback = model->FindEventCallback(call.name);
            if (!callback) {
                // One flag for each call in the script, at the same index, so a missing callback
                // does not fill the log on every event. The calls after it still run.
                if (!m_warned[i])
                    Log::Message(Log::LT_WARNING, "data-event on '%s': no event callback '%s' is bound to data model '%s'.",
                                 element.GetAddress().c_str(), call.name.c_str(), model->GetName().c_str());
                m_warned[i] = true;
                continue;
            }
            VariantList arguments;
            arguments.reserve(call.arguments.size());
            for (const DataExpression& argument : call.arguments)
                arguments.push_back(argument.Evaluate(*model));
            // A copy: the callback may remove the model, and with it the bound function.
            const DataEventFunc function = *callback;
            function(DataModelHandle(model->GetObserverPtr()), event, arguments);
            // The callback may have removed the model or unbound this controller.
            model = LiveModel();
            if (!model || !IsBound())
                return;
        }
    }

    // Must stay declared before m_warned, whose size is computed from this script in the
    // constructor.
    DataScript m_script;
    Vector<bool> m_warned;
};

class CheckedController final : public DataController {
public:
    CheckedController(Element& element, DataModel& model, DataPath path, ObserverPtr<DataView> view)
        : DataController(element, model, "change"), m_path(std::move(path)), m_view(std::move(view))
    {}

private:
    void Handle(Event& event, Element& element, DataModel& model) override
    {
        // Change events bubble, so one from a nested control would otherwise be written as this
        // element's state.
        if (event.GetTargetElement() != &element)
            return;
        const Variant* value = nullptr;
        if (const auto found = event.GetParameters().find("value"); found != event.GetParameters().end())
            value = &found->second;
        // The event's value wins when present, by the rules of IsTruthy: "" and "0" count as
        // unchecked, "on" as checked. Without one, the presence of the attribute decides.
        const bool checked = value ? IsTruthy(*value) : element.HasAttribute("checked");
        const DataVariable variable = model.Find(m_path);
        if (variable && variable.Type() == DataVariableType::Scalar && variable.Set(Variant(checked))) {
            model.DirtyVariable(m_path.variable);
            return;
        }
        Log::Message(Log::LT_WARNING, "data-checked on '%s': '%s' cannot be written; the change is refused.",
                     element.GetAddress().c_str(), m_path.ToString().c_str());
        // Nothing in the model changed, so no dirty variable would refresh the view; it is queued
        // explicitly to undo what the user sees.
        if (DataView* view = m_view.get())
            model.MarkPending(*view);
    }

    DataPath m_path;
    ObserverPtr<DataView> m_view;
};

} // namespace

UniquePtr<DataController> MakeEventController(Element& element, DataModel& model, const String& event, DataScript script)
{
    return std::make_unique<EventController>(element, model, event, std::move(script));
}

UniquePtr<DataController> MakeCheckedController(Element& element, DataModel& model, DataPath path,
                                                ObserverPtr<DataView> view)
{
    return std::make_unique<CheckedController>(element, model, std::move(path), std::move(view));
}

} // namespace Rml::Detail

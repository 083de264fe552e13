#pragma once

#include "data/DataAddress.h"
#include "dom/ElementData.h"

#include "Rml/EventListener.h"
#include "Rml/ObserverPtr.h"

// Views (an element's state follows an expression) and controllers (an element's events call the
// model) of bound documents. Both belong to the element they act on (its DataBindings slot) and
// are registered with their model, which evaluates views and detaches both. Nothing is destroyed
// while an event is being dispatched or an Update runs: unbound views and controllers wait until
// the outermost dispatch has returned, so a callback may remove the model, or the items of a
// data-for, whose controller is running it.

namespace Rml::Detail {

class DataView : public EnableObserverPtr<DataView> {
public:
    DataView(Element& element, DataModel& model, StringList dependencies);
    virtual ~DataView();
    DataView(const DataView&) = delete;
    DataView& operator=(const DataView&) = delete;

    /** Brings the element up to date with the model. An element outside any document is skipped
        and brought up to date when it is attached again. */
    void Run();
    /** A data-for view (evaluated before the others). */
    virtual bool IsLoop() const { return false; }
    /** The top-level variables the view reads. */
    const StringList& GetDependencies() const { return m_dependencies; }
    Element* GetElement() const { return m_element.get(); }
    DataModel* GetModel() const { return m_model.get(); }
    bool IsBound() const { return m_bound; }
    bool IsStale() const { return m_stale; }
    /** The view does nothing from now on. */
    void Unbind() { m_bound = false; }

protected:
    virtual void Evaluate(Element& element, DataModel& model) = 0;

private:
    ObserverPtr<Element> m_element;
    ObserverPtr<DataModel> m_model;
    StringList m_dependencies;
    bool m_bound = true;
    /** Skipped while outside a document. */
    bool m_stale = false;
};

/** A listener of one event on one element, calling into its model. */
class DataController : public EventListener, public EnableObserverPtr<DataController> {
public:
    DataController(Element& element, DataModel& model, String event);
    ~DataController() override;
    DataController(const DataController&) = delete;
    DataController& operator=(const DataController&) = delete;

    /** Starts listening (bubble phase, so events of descendants arrive too). */
    void Listen();
    /** Stops listening; the controller does nothing from now on. */
    void Unbind();
    Element* GetElement() const { return m_element.get(); }

    void ProcessEvent(Event& event) final;
    void OnAttach(Element* element) override;
    void OnDetach(Element* element) override;

protected:
    virtual void Handle(Event& event, Element& element, DataModel& model) = 0;
    /** The model while it is live (not removed), else null. */
    DataModel* LiveModel() const;
    bool IsBound() const { return m_bound; }

private:
    ObserverPtr<Element> m_element;
    ObserverPtr<DataModel> m_model;
    String m_event;
    bool m_bound = true;
    bool m_listening = false;
};

/** The views and controllers of one element (its data module slot). */
struct DataBindings final : ModuleState {
    Vector<UniquePtr<DataView>> views;
    Vector<UniquePtr<DataController>> controllers;
    ~DataBindings() override;
};

/** Binds a loaded document: every element inside a `data-model` element gets the views and
    controllers of its data attributes; they are evaluated at the next Update. */
void BindDocument(ElementDocument& document);
/** Removes every view and controller in the subtree (a data-for item leaving). */
void UnbindSubtree(Element& root);
/** Takes a view or controller off its element (RemoveDataModel); the element keeps its state. */
void DetachView(DataView& view);
void DetachController(DataController& controller);
/** Views skipped while their element was outside a document are evaluated again. */
void OnSubtreeAttached(Element& root);
/** Destroys the views, controllers and models unbound during the last dispatch. */
void FlushRetired();
/** Destroys the model now, or after the running dispatch. */
void RetireModel(UniquePtr<DataModel> model);

/** "Data binding 'name="value"' on 'address': problem." as a warning. */
void WarnBinding(const Element& element, const String& attribute, const String& value, const String& problem);

} // namespace Rml::Detail

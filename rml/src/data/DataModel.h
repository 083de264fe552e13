#pragma once

#include "data/DataAddress.h"
#include "dom/ContextData.h"

#include "Rml/DataModelConstructor.h"
#include "Rml/ObserverPtr.h"

// A data model: the program's variables and event callbacks under one name, and the views and
// controllers that documents bound to it. Owned by its context (DataContextState); handles and
// constructors reach it through ObserverPtrs, so they go inert once it is removed.

namespace Rml {

namespace Detail {
class DataView;
class DataController;
} // namespace Detail

class DataModel : public EnableObserverPtr<DataModel> {
public:
    /** Types go to `type_register` when given (the caller's, which outlives the model), else to the
        model's own register. */
    DataModel(String name, Context& context, DataTypeRegister* type_register);
    ~DataModel();
    DataModel(const DataModel&) = delete;
    DataModel& operator=(const DataModel&) = delete;

    const String& GetName() const { return m_name; }
    Context& GetContext() const { return m_context; }
    DataTypeRegister& GetTypeRegister() { return *m_typeRegister; }

    /** False (with a message) when the name is not a plain name, is taken, or the variable empty. */
    bool BindVariable(const String& name, DataVariable variable);
    bool BindEventCallback(const String& name, DataEventFunc function);
    /** The variable bound under the name; empty when there is none. */
    DataVariable GetVariable(const String& name) const;
    /** The callback bound under the name; null when there is none. */
    const DataEventFunc* FindEventCallback(const String& name) const;

    /** The variable at a path; empty when it leads nowhere (the type definitions say why). */
    DataVariable Find(const Detail::DataPath& path) const;
    /** The value at a path: a scalar's value, an array's `size`, else NONE. */
    Variant Read(const Detail::DataPath& path) const;

    void DirtyVariable(const String& name);
    void DirtyAllVariables();
    bool IsVariableDirty(const String& name) const;

    /** Registers a view made for an element of a bound document; it is evaluated at the next data
        step (or at once, from inside one, by the caller). */
    void AddView(Detail::DataView& view, bool evaluate_later);
    void AddController(Detail::DataController& controller);
    /** Evaluates the view at the next data step although no variable it reads is dirty. */
    void MarkPending(Detail::DataView& view);

    /** The data step of Context::Update: evaluates the new views and those that read a dirty
        variable, data-for views first (outer loops before the loops inside their items), each
        group in document order. Variables dirtied meanwhile
        are evaluated in further passes (three at most; the rest waits for the next Update). */
    void Update();

    /** RemoveDataModel: detaches every view and controller from its element (the elements keep
        their state); from now on handles and constructors do nothing. */
    void Remove();
    bool IsRemoved() const { return m_removed; }

private:
    String m_name;
    Context& m_context;
    UniquePtr<DataTypeRegister> m_ownRegister;
    DataTypeRegister* m_typeRegister;

    UnorderedMap<String, DataVariable> m_variables;
    UnorderedMap<String, DataEventFunc> m_callbacks;

    Vector<String> m_dirty;
    bool m_allDirty = false;

    Vector<ObserverPtr<Detail::DataView>> m_views;
    Vector<ObserverPtr<Detail::DataView>> m_pending;
    Vector<ObserverPtr<Detail::DataController>> m_controllers;
    bool m_removed = false;
};

namespace Detail {

/** The data models of a context, in creation order. */
struct DataContextState final : ContextModuleState {
    Vector<UniquePtr<DataModel>> models;
};

/** The context's model of that name, or null. */
DataModel* FindDataModel(Context& context, const String& name);
/** The model behind a handle or constructor, or null once it is removed. */
DataModel* LiveDataModel(const ObserverPtr<DataModel>& model);
/** The data step of Context::Update: updates every model of the context. */
void UpdateDataModels(Context& context);

} // namespace Detail
} // namespace Rml

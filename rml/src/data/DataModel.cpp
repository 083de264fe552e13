/*
 * Keeps a model's variables and callbacks by name, notes which names were dirtied, and turns those
 * notes into runs of the views that read them. Dirty names, the all-dirty flag and pending views
 * gather between data steps; Update takes them, orders the chosen views by their place in the
 * documents and runs them, repeating a few times when views dirty more. The Context functions
 * create, find and remove models, while constructors and handles forward to a model through
 * LiveDataModel and turn inert once it is removed. A variable has to be bound before it can be
 * dirtied.
 */
#include "data/DataModel.h"

#include "data/DataViews.h"
#include "dom/ElementData.h"

#include "Rml/Context.h"
#include "Rml/ElementDocument.h"
#include "Rml/Log.h"

#include <algorithm>

namespace Rml {

namespace Detail {

namespace {

DataContextState& ModelsOf(Context& context)
{
    return GetContextModuleState<DataContextState>(context, ModuleId::kData);
}

/** The place of an element in its context's documents, for sorting views in document order: the
    document's load position, then the child index at every level. */
Vector<std::size_t> DocumentPosition(Element& element, const Vector<ElementDocument*>& documents)
{
    // The indexes are gathered from the element upwards and reversed at the end. The third child
    // of the first child of the second document collects 2, 0, 1 and returns {1, 0, 2}. Compared
    // entry by entry, a parent sorts before its descendants, since its position is a prefix of
    // theirs.
    Vector<std::size_t> position;
    Element* node = &element;
    for (Element* parent = node->GetParentNode(); parent; node = parent, parent = parent->GetParentNode()) {
        const auto& children = ElementAccess::Data(*parent).children;
        const auto found = std::ranges::find_if(children, [&](const ElementPtr& child) { return child.get() == node; });
        position.push_back(std::size_t(found - children.begin()));
    }
    // After the walk, node is the topmost ancestor. If it is not one of the documents, the search
    // ends at the list's end and the position sorts after those of every listed document.
    const auto document = std::ranges::find(documents, node);
    position.push_back(std::size_t(document - documents.begin()));
    std::ranges::reverse(position);
    return position;
}

} // namespace

DataModel* FindDataModel(Context& context, const String& name)
{
    for (const UniquePtr<DataModel>& model : ModelsOf(context).models) {
        if (model->GetName() == name)
            return model.get();
    }
    return nullptr;
}

// Two tests are needed because a removed model can exist for a while in the retired list: the
// observer pointer still finds it then, but it must no longer be used.
DataModel* LiveDataModel(const ObserverPtr<DataModel>& model)
{
    DataModel* alive = model.get();
    return alive && !alive->IsRemoved() ? alive : nullptr;
}

void UpdateDataModels(Context& context)
{
    // A view or callback may remove a model meanwhile.
    Vector<ObserverPtr<DataModel>> models;
    // Removing a model erases it from the context's list, which would upset a loop running over
    // that list. A model created during the loop is not in the copy and gets its first update with
    // the next call.
    for (const UniquePtr<DataModel>& model : ModelsOf(context).models)
        models.push_back(model->GetObserverPtr());
    for (const ObserverPtr<DataModel>& model : models) {
        if (DataModel* alive = LiveDataModel(model))
            alive->Update();
    }
}

} // namespace Detail

// DataModel

DataModel::DataModel(String name, Context& context, DataTypeRegister* type_register)
    : m_name(std::move(name)), m_context(context),
      m_ownRegister(type_register ? nullptr : std::make_unique<DataTypeRegister>()),
      m_typeRegister(type_register ? type_register : m_ownRegister.get())
{}

// Covers a model destroyed without RemoveDataModel. After an earlier Remove the lists are empty,
// so the second call finds nothing to detach.
DataModel::~DataModel()
{
    Remove();
}

bool DataModel::BindVariable(const String& name, DataVariable variable)
{
    // When both the name and the variable are bad, the message reports the missing variable.
    if (!Detail::IsDataName(name) || !variable) {
        Log::Message(Log::LT_ERROR, "Data model '%s': cannot bind '%s'%s.", m_name.c_str(), name.c_str(),
                     variable ? ": it is not a plain name" : " without a variable");
        return false;
    }
    // emplace does not overwrite, so the first binding of a name stays in force and the second
    // attempt returns false.
    if (!m_variables.emplace(name, variable).second) {
        Log::Message(Log::LT_ERROR, "Data model '%s': a variable '%s' is bound already.", m_name.c_str(), name.c_str());
        return false;
    }
    return true;
}

bool DataModel::BindEventCallback(const String& name, DataEventFunc function)
{
    if (!Detail::IsDataName(name) || !function) {
        Log::Message(Log::LT_ERROR, "Data model '%s': cannot bind the event callback '%s'%s.", m_name.c_str(),
                     name.c_str(), function ? ": it is not a plain name" : " without a function");
        return false;
    }
    if (!m_callbacks.emplace(name, std::move(function)).second) {
        Log::Message(Log::LT_ERROR, "Data model '%s': an event callback '%s' is bound already.", m_name.c_str(),
                     name.c_str());
        return false;
    }
    return true;
}

DataVariable DataModel::GetVariable(const String& name) const
{
    const auto found = m_variables.find(name);
    return found == m_variables.end() ? DataVariable() : found->second;
}

// The pointer leads into the model's own map, so it must not be kept beyond the life of the model.
const DataEventFunc* DataModel::FindEventCallback(const String& name) const
{
    const auto found = m_callbacks.find(name);
    return found == m_callbacks.end() ? nullptr : &found->second;
}

// Walks one step at a time: items[2].name looks up items, then asks it for child 2, then asks that
// for the child name. The walk stops at the first empty variable, which is also the result.
DataVariable DataModel::Find(const Detail::DataPath& path) const
{
    DataVariable variable = GetVariable(path.variable);
    for (const DataAddressEntry& step : path.steps) {
        if (!variable)
            break;
        variable = variable.Child(step);
    }
    return variable;
}

Variant DataModel::Read(const Detail::DataPath& path) const
{
    // `size` of an array is its item count, unless the address goes on below it.
    const bool asks_size = !path.steps.empty() && path.steps.back().index < 0 && path.steps.back().name == "size";
    if (asks_size) {
        // For items.size the last step is dropped and items is looked up; an array of three
        // entries gives the integer 3. If the parent is not an array, the full path is read below,
        // so a struct member that happens to be called size can still be reached.
        Detail::DataPath array = path;
        array.steps.pop_back();
        const DataVariable variable = Find(array);
        if (variable && variable.Type() == DataVariableType::Array)
            return Variant(std::int64_t(variable.Size()));
    }
    Variant value;
    const DataVariable variable = Find(path);
    // Clearing after a failed Get makes the result NONE whatever Get may have written.
    if (variable && !variable.Get(value))
        value.Clear();
    return value;
}

void DataModel::DirtyVariable(const String& name)
{
    if (m_removed)
        return;
    // A name that was not bound is refused with a warning, since no view could be found by it.
    // Only top-level names count here, not paths such as items[2].
    if (!m_variables.contains(name)) {
        Log::Message(Log::LT_WARNING, "Data model '%s': DirtyVariable('%s') names no bound variable.", m_name.c_str(),
                     name.c_str());
        return;
    }
    // A name is listed once however often it is dirtied before the next step. Nothing is evaluated
    // here; that waits for Update.
    if (std::ranges::find(m_dirty, name) == m_dirty.end())
        m_dirty.push_back(name);
}

void DataModel::DirtyAllVariables()
{
    if (!m_removed)
        m_allDirty = true;
}

// Update clears the marks before it runs the views of a pass, so code called by a view sees just
// what was dirtied since that pass began.
bool DataModel::IsVariableDirty(const String& name) const
{
    if (m_removed || !m_variables.contains(name))
        return false;
    return m_allDirty || std::ranges::find(m_dirty, name) != m_dirty.end();
}

// The model merely observes the view; the element's DataBindings own it. With evaluate_later false
// the caller has to run the view itself, as BindPass::RunMade does.
void DataModel::AddView(Detail::DataView& view, bool evaluate_later)
{
    m_views.push_back(view.GetObserverPtr());
    if (evaluate_later)
        m_pending.push_back(view.GetObserverPtr());
}

// Controllers are listed so that Remove can detach them; Update does not run them, it just drops
// the dead ones.
void DataModel::AddController(Detail::DataController& controller)
{
    m_controllers.push_back(controller.GetObserverPtr());
}

void DataModel::MarkPending(Detail::DataView& view)
{
    if (!m_removed)
        m_pending.push_back(view.GetObserverPtr());
}

void DataModel::Update()
{
    constexpr int kMaxPasses = 3;
    // Running a view can end in the destruction of this model, so its own life is observed from a
    // local variable that survives it.
    const ObserverPtr<DataModel> alive = GetObserverPtr();
    for (int pass = 0; pass < kMaxPasses && (m_allDirty || !m_dirty.empty() || !m_pending.empty()); ++pass) {
        struct Entry {
            bool later = false; // data-for views come first
            Vector<std::size_t> position;
            ObserverPtr<Detail::DataView> view;
        };
        Vector<Entry> selected;
        const auto select = [&](const ObserverPtr<Detail::DataView>& pointer) {
            // Views that were unbound, or whose element is gone, may still be in the lists and are
            // passed over. The position stays empty here and is filled in once the selection is
            // complete.
            Detail::DataView* view = pointer.get();
            Element* element = view ? view->GetElement() : nullptr;
            if (view && view->IsBound() && element)
                selected.push_back({!view->IsLoop(), {}, pointer});
        };
        for (const ObserverPtr<Detail::DataView>& view : m_pending)
            select(view);
        // Emptied before any view runs, so a view marked pending during the pass is kept for the
        // next pass instead of being wiped.
        m_pending.clear();
        for (const ObserverPtr<Detail::DataView>& view : m_views) {
            if (!view)
                continue;
            const StringList& reads = view->GetDependencies();
            if (m_allDirty || std::ranges::any_of(reads, [&](const String& name) {
                    return std::ranges::find(m_dirty, name) != m_dirty.end();
                }))
                select(view);
        }
        // The marks have served their purpose once the views are selected. Clearing them now, not
        // after the runs, keeps what the views themselves dirty.
        m_dirty.clear();
        m_allDirty = false;

        const Vector<ElementDocument*> documents = Detail::GetDocuments(m_context);
        for (Entry& entry : selected)
            entry.position = Detail::DocumentPosition(*entry.view->GetElement(), documents);
        // A data-for whose array shrank must drop its surplus items before the loops inside them
        // read their entries, which are gone: loops run outermost first (an item's loops lie
        // deeper than the anchor of the loop that made it), each depth in document order.
        std::ranges::stable_sort(selected, [](const Entry& a, const Entry& b) {
            // Depth counts for loops alone. A loop at {0, 1} runs before one at {0, 0, 3},
            // although the latter comes first in the document; two other views at these places run
            // in plain document order, {0, 0, 3} first.
            const std::size_t depth_a = a.later ? 0 : a.position.size();
            const std::size_t depth_b = b.later ? 0 : b.position.size();
            return std::tie(a.later, depth_a, a.position) < std::tie(b.later, depth_b, b.position);
        });
        const auto duplicates = std::ranges::unique(selected, {}, [](const Entry& e) { return e.view.get(); });
        selected.erase(duplicates.begin(), duplicates.end());

        for (const Entry& entry : selected) {
            // The observer is tested first because m_removed is a member and may not be read once
            // the model is gone.
            if (!alive || m_removed)
                return;
            // An earlier view of this pass may have destroyed this one, for example a loop that
            // dropped the item it belonged to. One that is merely unbound is turned away by Run.
            if (Detail::DataView* view = entry.view.get())
                view->Run();
        }
    }
    // A dying view does not tell the model, so dead entries stay in the lists until they are swept
    // out here.
    std::erase_if(m_views, [](const ObserverPtr<Detail::DataView>& v) { return !v || !v->IsBound(); });
    std::erase_if(m_controllers, [](const ObserverPtr<Detail::DataController>& c) { return !c; });
}

void DataModel::Remove()
{
    // Set before anything is detached, so that dirtying a variable or marking a view from now on
    // has no effect.
    m_removed = true;
    m_pending.clear();
    m_dirty.clear();
    m_allDirty = false;
    // Detaching changes the element's bindings, not the lists of this model, so these loops can
    // run over them directly. Controllers go before views, as in UnbindSubtree.
    for (const ObserverPtr<Detail::DataController>& controller : m_controllers) {
        if (Detail::DataController* alive = controller.get())
            Detail::DetachController(*alive);
    }
    for (const ObserverPtr<Detail::DataView>& view : m_views) {
        if (Detail::DataView* alive = view.get())
            Detail::DetachView(*alive);
    }
    m_controllers.clear();
    m_views.clear();
}

// Context

DataModelConstructor Context::CreateDataModel(const String& name, DataTypeRegister* data_type_register)
{
    if (!Detail::IsDataName(name)) {
        Log::Message(Log::LT_ERROR, "CreateDataModel: '%s' is not a plain name.", name.c_str());
        return {};
    }
    // Names are unique within a context; FindDataModel relies on this when it returns the first
    // match.
    if (Detail::FindDataModel(*this, name)) {
        Log::Message(Log::LT_ERROR, "CreateDataModel: context '%s' has a data model '%s' already.", m_name.c_str(),
                     name.c_str());
        return {};
    }
    auto& models = Detail::ModelsOf(*this).models;
    models.push_back(std::make_unique<DataModel>(name, *this, data_type_register));
    return DataModelConstructor(models.back()->GetObserverPtr());
}

DataModelConstructor Context::GetDataModel(const String& name)
{
    DataModel* model = Detail::FindDataModel(*this, name);
    return model ? DataModelConstructor(model->GetObserverPtr()) : DataModelConstructor();
}

bool Context::RemoveDataModel(const String& name)
{
    auto& models = Detail::ModelsOf(*this).models;
    const auto found = std::ranges::find_if(models, [&](const UniquePtr<DataModel>& m) { return m->GetName() == name; });
    if (found == models.end())
        return false;
    // Taken out of the list before it is detached, so that a search by name no longer finds it and
    // the name is free again.
    UniquePtr<DataModel> model = std::move(*found);
    models.erase(found);
    model->Remove();
    // A callback of this model may be running it: then it dies once the dispatch has returned.
    Detail::RetireModel(std::move(model));
    return true;
}

// Constructor and handle

DataTypeRegister* DataModelConstructor::GetDataTypeRegister() const
{
    DataModel* model = Detail::LiveDataModel(m_model);
    return model ? &model->GetTypeRegister() : nullptr;
}

bool DataModelConstructor::BindVariable(const String& name, DataVariable variable)
{
    // False means either that the model is gone or that it refused the binding; just the second
    // case logs a message.
    DataModel* model = Detail::LiveDataModel(m_model);
    return model && model->BindVariable(name, variable);
}

bool DataModelConstructor::BindEventCallback(const String& name, DataEventFunc event_func)
{
    DataModel* model = Detail::LiveDataModel(m_model);
    return model && model->BindEventCallback(name, std::move(event_func));
}

bool DataModelHandle::IsVariableDirty(const String& variable_name) const
{
    // A removed model reports every variable as not dirty.
    const DataModel* model = Detail::LiveDataModel(m_model);
    return model && model->IsVariableDirty(variable_name);
}

void DataModelHandle::DirtyVariable(const String& variable_name)
{
    if (DataModel* model = Detail::LiveDataModel(m_model))
        model->DirtyVariable(variable_name);
}

void DataModelHandle::DirtyAllVariables()
{
    if (DataModel* model = Detail::LiveDataModel(m_model))
        model->DirtyAllVariables();
}

} // namespace Rml

#include "core/Modules.h"
#include "data/DataModel.h"
#include "data/DataViews.h"
#include "dom/Hooks.h"

// The data module: binds documents as they load, evaluates the views of dirty variables in the
// data step of Context::Update, and destroys what was unbound once no dispatch is running.

namespace Rml::Detail {

namespace {

class DataObserver final : public DomObserver {
public:
    void OnAttach(Element& root) override { OnSubtreeAttached(root); }
    void OnDocumentLoad(ElementDocument& document) override { BindDocument(document); }
    void OnDispatchEnd() override { FlushRetired(); }
};

DataObserver& Observer()
{
    static DataObserver observer;
    return observer;
}

bool InitialiseData()
{
    AddDomObserver(ModuleId::kData, &Observer());
    SetUpdateStep(UpdateStep::kData, &UpdateDataModels);
    return true;
}

void ShutdownData()
{
    SetUpdateStep(UpdateStep::kData, nullptr);
    RemoveDomObserver(&Observer());
    FlushRetired();
}

const bool kRegistered = RegisterModule({ModuleId::kData, &InitialiseData, &ShutdownData, ShutdownOrder::kRegistries});

} // namespace
} // namespace Rml::Detail

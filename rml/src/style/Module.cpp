#include "core/Modules.h"
#include "dom/ElementData.h"
#include "dom/Hooks.h"
#include "style/CompiledStyleSheet.h"
#include "style/ElementStyle.h"
#include "style/PropertySpecification.h"

#include "Rml/ElementDocument.h"

// The style module: the property registry (built-in properties at Initialise, the program's
// after it, forgotten at Shutdown), the sheets of each loaded document and the style step.

namespace Rml::Detail {

namespace {

class StyleObserver final : public DomObserver {
public:
    void OnDocumentLoad(ElementDocument& document) override
    {
        Context* context = document.GetContext();
        if (!context)
            return;
        GetElementStyle(document).EditExtras().style_sheet =
            StyleSheetAccess::Make(LoadStyleSheets(*context, GetDocumentData(document)->style_sheet_sources));
        MarkDirty(document, kDirtyStructure);

        // Every element hears that its document's sheets are in place (elements that look up
        // resources of the sheet react to it).
        Vector<ObserverPtr<Element>> elements;
        Collect(document, elements);
        for (const ObserverPtr<Element>& element : elements) {
            if (Element* alive = element.get())
                ElementAccess::CallOnStyleSheetChange(*alive);
        }
    }

private:
    static void Collect(Element& element, Vector<ObserverPtr<Element>>& elements)
    {
        if (IsTextNode(element))
            return;
        elements.push_back(element.GetObserverPtr());
        for (const ElementPtr& child : ElementAccess::Data(element).children)
            Collect(*child, elements);
    }
};

StyleObserver& Observer()
{
    static StyleObserver observer;
    return observer;
}

bool InitialiseStyle()
{
    StyleSpecification();
    AddDomObserver(ModuleId::kStyle, &Observer());
    SetUpdateStep(UpdateStep::kStyle, &UpdateStyle);
    return true;
}

void ShutdownStyle()
{
    SetUpdateStep(UpdateStep::kStyle, nullptr);
    RemoveDomObserver(&Observer());
    ResetStyleSpecification();
}

const bool kRegistered = RegisterModule({ModuleId::kStyle, &InitialiseStyle, &ShutdownStyle, ShutdownOrder::kRegistries});

} // namespace
} // namespace Rml::Detail

#include "controls/Controls.h"
#include "core/Modules.h"
#include "dom/Hooks.h"
#include "dom/UpdateLoop.h"

#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"

// The controls module: instancers of `input` and `progress` (unless the program registered its own
// for those tags), and the scrollbar thumbs' dragging.

namespace Rml::Detail {

namespace {

ElementInstancerGeneric<ElementInput> g_input;
ElementInstancerGeneric<ElementProgress> g_progress;

bool InitialiseControls()
{
    for (const auto& [tag, instancer] : {std::pair<const char*, ElementInstancer*>{"input", &g_input}, {"progress", &g_progress}}) {
        if (Factory::GetElementInstancer(tag) == DefaultElementInstancer())
            Factory::RegisterElementInstancer(tag, instancer);
    }
    SetDefaultAction(ModuleId::kControls, &DragSliderbar);
    return true;
}

void ShutdownControls()
{
    SetDefaultAction(ModuleId::kControls, nullptr);
}

const bool kRegistered = RegisterModule({ModuleId::kControls, &InitialiseControls, &ShutdownControls, ShutdownOrder::kRegistries});

} // namespace
} // namespace Rml::Detail

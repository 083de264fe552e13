/*
 * Static initialisation registers a pair of functions that install the layout and post-layout
 * update steps and clear them at shutdown.
 */
#include "core/Modules.h"
#include "dom/Hooks.h"
#include "layout/LayoutEngine.h"
#include "layout/LayoutState.h"

// The layout module: its steps of Context::Update.

namespace Rml::Detail {

namespace {

bool InitialiseLayout()
{
    ResetLayoutCacheSwitch();
    SetUpdateStep(UpdateStep::kLayout, &UpdateLayout);
    SetUpdateStep(UpdateStep::kPostLayout, &PostLayout);
    return true;
}

void ShutdownLayout()
{
    SetUpdateStep(UpdateStep::kPostLayout, nullptr);
    SetUpdateStep(UpdateStep::kLayout, nullptr);
}

// Nothing reads this constant: it exists so that its initialiser makes the call.
const bool kRegistered = RegisterModule({ModuleId::kLayout, &InitialiseLayout, &ShutdownLayout, ShutdownOrder::kRegistries});

} // namespace
} // namespace Rml::Detail

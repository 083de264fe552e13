#include "core/Modules.h"
#include "dom/Graveyard.h"
#include "dom/UpdateLoop.h"

#include "Rml/Element.h"
#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"

// The dom module: the default element instancer, the OnUpdate step, and the contexts (destroyed
// first at Shutdown).

namespace Rml::Detail {

void DestroyContexts();

namespace {

ElementInstancerGeneric<Element>& DefaultInstancer()
{
    static ElementInstancerGeneric<Element> instancer;
    return instancer;
}

bool InitialiseDom()
{
    // Every tag without an instancer of its own is a plain element.
    if (!Factory::GetElementInstancer("*"))
        Factory::RegisterElementInstancer("*", &DefaultInstancer());
    InstallOnUpdate();
    return true;
}

void ShutdownDom()
{
    FlushGraveyard();
    DestroyContexts();
    FlushGraveyard();
    UninstallOnUpdate();
}

} // namespace

ElementInstancer* DefaultElementInstancer()
{
    return &DefaultInstancer();
}

namespace {

const bool kRegistered = RegisterModule({ModuleId::kDom, &InitialiseDom, &ShutdownDom, ShutdownOrder::kContexts});

} // namespace
} // namespace Rml::Detail

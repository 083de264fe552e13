#include "core/Modules.h"
#include "text/FontEngineInterface.h"

// The text module: the font engine in use lets go of its faces at Shutdown.

namespace Rml::Detail {

namespace {

void ShutdownText()
{
    GetFontEngine().ReleaseFontResources();
}

const bool kRegistered = RegisterModule({ModuleId::kText, nullptr, &ShutdownText, ShutdownOrder::kFonts});

} // namespace
} // namespace Rml::Detail

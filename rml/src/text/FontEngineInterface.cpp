#include "core/Stub.h"
#include "text/FontEngineInterface.h"

#include "Rml/Core.h"

namespace Rml {

FontEngineInterface::~FontEngineInterface() = default;

bool LoadFontFace(const String& /*file_path*/, bool /*fallback_face*/, Style::FontWeight /*weight*/)
{
    RML_STUB();
    return false;
}

} // namespace Rml

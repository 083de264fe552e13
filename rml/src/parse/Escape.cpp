#include "core/Stub.h"

#include "Rml/Markup.h"

namespace Rml {

String EscapeRml(std::string_view /*text*/)
{
    RML_STUB();
    return {};
}

String SanitizeRml(std::string_view /*xhtml*/)
{
    RML_STUB();
    return {};
}

} // namespace Rml

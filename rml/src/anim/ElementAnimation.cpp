#include "core/Stub.h"

#include "Rml/Element.h"

namespace Rml {

bool Element::Animate(const String& /*property_name*/, const Property& /*target_value*/, float /*duration*/,
                      Tween /*tween*/, int /*num_iterations*/, bool /*alternate_direction*/, float /*delay*/,
                      const Property* /*start_value*/)
{
    RML_STUB();
    return false;
}

} // namespace Rml

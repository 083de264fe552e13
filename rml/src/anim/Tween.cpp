#include "core/Stub.h"

#include "Rml/Tween.h"

namespace Rml {

float Tween::operator()(float t) const
{
    RML_STUB();
    return t;
}

String Tween::ToString() const
{
    RML_STUB();
    return {};
}

} // namespace Rml

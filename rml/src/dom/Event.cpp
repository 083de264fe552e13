#include "Rml/Event.h"

namespace Rml {

Event::~Event() = default;

} // namespace Rml

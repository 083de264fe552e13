#pragma once

#include "Rml/PropertyDefinition.h"

// A set of property and shorthand definitions: the global style sheet specification's, and each
// decorator instancer's own.

namespace Rml::Detail {

struct PropertySpecification {};

/** What property registrations return until properties can be registered. */
PropertyDefinition& UnregisteredDefinition();

} // namespace Rml::Detail

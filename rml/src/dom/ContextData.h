#pragma once

#include "Rml/Context.h"

// The state of a context beyond its name and render interface (Context::m_data): documents,
// graveyard, update requests, dimensions. Filled by the modules that own each part.

namespace Rml::Detail {

struct ContextData {};

} // namespace Rml::Detail

#pragma once

#include "Rml/Types.h"

namespace Rml::Detail {

/** Context::Render: draws the context's shown documents through its render manager. */
bool PaintContext(Context& context);

} // namespace Rml::Detail

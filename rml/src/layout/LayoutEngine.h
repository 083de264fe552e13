#pragma once

#include "Rml/Types.h"

namespace Rml::Detail {

/** The layout step of Context::Update: lays out the documents that need it, then calls
    OnResize and OnLayout. */
void UpdateLayout(Context& context);
/** The post-layout step: `resize` to documents laid out at a new context size, then style and
    layout again for what the handlers changed (twice at most). */
void PostLayout(Context& context);

} // namespace Rml::Detail

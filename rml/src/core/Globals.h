#pragma once

#include "Rml/Debug.h"

// Engine-wide state the modules share, owned by the core.

namespace Rml::Detail {

/** Whether Initialise succeeded and Shutdown has not run since. */
bool IsInitialised();
/** The counters behind Debug::GetStats, for the modules to count their work. */
Debug::Stats& MutableStats();
/** Counts every change that dirties an element (style, layout, structure, paint, scroll), and
    documents shown, hidden or closed and textures released: what was derived from the trees at
    one count holds while it stays the same, and a frame drawn at it is still the picture. */
std::uint64_t& ChangeCount();
/** Forgets every registered element and decorator instancer (at Shutdown; the engine's own are
    registered again by the next Initialise). */
void ClearFactories();

} // namespace Rml::Detail

#pragma once

#include "Rml/Types.h"

// Elements the engine releases while code may still be running on them (the old children of
// SetInnerRML and SetInnerText, and later surplus data-for items) wait in the graveyard until no
// event is being dispatched: it is emptied when the outermost dispatch (or input call) returns, at
// the start and end of Context::Update, and at Shutdown. An ElementPtr the program drops dies at once.

namespace Rml::Detail {

/** Keeps a released element until the graveyard is next emptied. */
void Bury(ElementPtr element);
/** Destroys every buried element (and those buried meanwhile). */
void FlushGraveyard();
std::size_t GraveyardSize();

/** Marks the time an event (or an input call, or an Update) is running. When the outermost scope
    ends, the graveyard is emptied and the observers' OnDispatchEnd runs. */
class DispatchScope {
public:
    DispatchScope();
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

    static bool IsDispatching();
};

} // namespace Rml::Detail

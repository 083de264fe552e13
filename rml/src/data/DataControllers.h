#pragma once

#include "data/DataExpression.h"
#include "data/DataViews.h"

// The controllers of bound documents: data-event-X (a script of callback calls) and the change
// half of data-checked (writes a bool through its address).

namespace Rml::Detail {

/** data-event-X="script": on each X event at the element or below it, calls the script's callbacks
    in order with their arguments evaluated then. An unbound callback name is warned about once. */
UniquePtr<DataController> MakeEventController(Element& element, DataModel& model, const String& event, DataScript script);

/** data-checked: on a "change" of the element itself, writes whether it is checked through `path`
    and dirties the variable; a value that cannot be written is refused with a warning, and the
    view shows the model's value again. */
UniquePtr<DataController> MakeCheckedController(Element& element, DataModel& model, DataPath path,
                                                ObserverPtr<DataView> view);

} // namespace Rml::Detail

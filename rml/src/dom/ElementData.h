#pragma once

#include "core/Modules.h"

#include "Rml/Element.h"

#include <array>

// The state of an element beyond its tag and instancer, owned by the element (Element::m_data).
// Modules above dom keep their per-element state here through type-erased slots, so dom never
// links against them: a module derives its state from ModuleState and stores it in its slot.

namespace Rml::Detail {

/** Per-element state of one module above dom; destroyed with the element. */
struct ModuleState {
    virtual ~ModuleState() = default;
};

struct ElementData {
    /** One slot per module (indexed by ModuleId), empty until the module needs state here. */
    std::array<UniquePtr<ModuleState>, std::size_t(ModuleId::kCount)> module_states;
};

/** The engine's way to an element's private state. */
struct ElementAccess {
    static ElementData* Data(Element& element) { return element.m_data.get(); }
};

} // namespace Rml::Detail

#pragma once

#include "Rml/Types.h"
#include "Rml/Variant.h"

namespace Rml {

/** The registries of element and decorator instancers. Registration replaces an earlier instancer
    of the same name; instancers are not owned and must outlive Shutdown. */
class Factory {
public:
    /** Registers the instancer of a tag (lower-case; "*" for every tag without one of its own). */
    static void RegisterElementInstancer(const String& name, ElementInstancer* instancer);
    /** The instancer for a tag, else the one for "*", else null. */
    static ElementInstancer* GetElementInstancer(const String& tag);
    /** A new element for `tag` from its instancer, remembered as its releaser. */
    static ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes);

    /** Registers the instancer called for `name(...)` in a decorator declaration. */
    static void RegisterDecoratorInstancer(const String& name, DecoratorInstancer* instancer);
    /** Null for an unknown name. */
    static DecoratorInstancer* GetDecoratorInstancer(const String& name);
};

} // namespace Rml

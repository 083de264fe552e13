#pragma once

#include "Rml/Types.h"
#include "Rml/Variant.h"

namespace Rml {

/** Makes and releases the elements of one tag. Registered with Factory::RegisterElementInstancer;
    owned by the caller, who keeps it alive until after Shutdown. */
class ElementInstancer {
public:
    virtual ~ElementInstancer();

    /** A new element for `tag` (lower-cased), to be inserted under `parent` (may be null). */
    virtual ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) = 0;
    /** Destroys an element this instancer made. */
    virtual void ReleaseElement(Element* element) = 0;
};

/** The instancer of an element class T constructible from its tag. */
template<typename T>
class ElementInstancerGeneric : public ElementInstancer {
public:
    ElementPtr InstanceElement(Element* /*parent*/, const String& tag, const XMLAttributes& /*attributes*/) override
    {
        return ElementPtr(new T(tag));
    }
    void ReleaseElement(Element* element) override { delete static_cast<T*>(element); }
};

} // namespace Rml

#pragma once

#include <Rml/Element.h>

namespace velk::util::rml {

/** Whether `name` is among the attributes (for an element's `OnAttributeChange`). */
inline bool containsAttribute(const Rml::ElementAttributes& attributes, const char* name)
{
    return attributes.find(name) != attributes.end();
}

} // namespace velk::util::rml

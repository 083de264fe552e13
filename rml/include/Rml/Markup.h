#pragma once

#include "Rml/Types.h"

#include <string_view>

namespace Rml {

/** Escapes text for inclusion in RML: & < > " ' and both braces become character references, so
    SetInnerRML(EscapeRml(s)) shows exactly s as one text node (invalid UTF-8 and NUL characters
    become U+FFFD). */
String EscapeRml(std::string_view text);

/** Reduces XHTML (the release notes) to a whitelist of plain formatting tags without attributes:
    p br h1 h2 h3 ul ol li em strong b i code pre blockquote hr are kept, a becomes span, script,
    style, template, head, link, img, svg, input, texteditor and iframe are dropped with their
    content, other tags are unwrapped, comments and declarations dropped, text re-escaped. Input that
    is not well-formed becomes one escaped <p>; input over 256 KiB or 4,096 elements becomes one
    escaped <p> of its text without tags (cut at 256 KiB, ending in " …") and a warning. The result
    always fits one SetInnerRML or data-rml (256 KiB): where escaping would pass that, the text is
    cut at a whole character before it is escaped, " …" marks the cut, what follows is left out,
    the open elements are closed, and a warning says so. */
String SanitizeRml(std::string_view xhtml);

} // namespace Rml

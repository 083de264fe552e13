#pragma once

#include "Rml/Types.h"

#include <string_view>

// The structure of an RCSS style sheet: rules (selector text and declarations) and @keyframes,
// before any selector or value is interpreted. Comments are dropped; what cannot be read is
// skipped with a warning naming the sheet and the line, and reading goes on after it, so a broken
// rule never takes the rest of the sheet with it.

namespace Rml::Detail {

struct RcssDeclaration {
    /** Lower-cased. */
    String name;
    String value;
    int line = 0;
};

struct RcssRule {
    String selectors;
    Vector<RcssDeclaration> declarations;
    int line = 0;
};

struct RcssKeyframes {
    String name;
    /** The blocks; their selectors are keyframe times ("from", "to", "50%", comma-separated). */
    Vector<RcssRule> keyframes;
    int line = 0;
};

struct RcssSheet {
    Vector<RcssRule> rules;
    Vector<RcssKeyframes> keyframes;
};

/** A piece of a sheet as a warning quotes it: trimmed, and cut to about 60 characters. */
String ShortenForMessage(std::string_view text);

/** Reads a style sheet; `source` names it in warnings. */
RcssSheet ParseRcss(std::string_view text, const String& source);
/** Reads the declarations of an inline "style" attribute; `source` names the element in warnings. */
Vector<RcssDeclaration> ParseRcssDeclarations(std::string_view text, const String& source);

} // namespace Rml::Detail

#pragma once

#include "Rml/Types.h"

#include <expected>
#include <optional>
#include <string_view>

// RCSS selectors: type, `*`, `.class`, `#id`, `[attr]`, `[attr=value]` and any `:pseudo-class`,
// combined into compounds joined by descendant and child (`>`) combinators. Specificity follows
// CSS (ids, then classes, attributes and pseudo-classes, then types).

namespace Rml::Detail {

struct AttributeSelector {
    /** Lower-cased, as RML attribute names are. */
    String name;
    /** Nothing for `[name]`. */
    std::optional<String> value;

    bool operator==(const AttributeSelector&) const = default;
};

struct CompoundSelector {
    /** Lower-cased; empty for `*` or no type. */
    String tag;
    String id;
    StringList classes;
    Vector<AttributeSelector> attributes;
    StringList pseudo_classes;
};

enum class Combinator { kDescendant, kChild };

struct ComplexSelector {
    /** Left to right; `combinators[i]` joins `compounds[i]` and `compounds[i + 1]`. */
    Vector<CompoundSelector> compounds;
    Vector<Combinator> combinators;
    /** ids × 10^6 + (classes, attributes, pseudo-classes) × 10^3 + types. */
    int specificity = 0;

    const CompoundSelector& Subject() const { return compounds.back(); }
};

/** Reads a comma-separated selector list; an error (naming what is unsupported or malformed)
    when any selector of the list cannot be read, as CSS drops the whole rule then. */
std::expected<Vector<ComplexSelector>, String> ParseSelectorList(std::string_view text);

/** Whether `element` (never a text node) matches the selector. */
bool MatchesSelector(const ComplexSelector& selector, const Element& element);

} // namespace Rml::Detail

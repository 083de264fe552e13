/*
 * Writes an element tree as indented text by recursion, comparing each element's computed values
 * with the default style and merging its layers again to name where a declaration came from. It
 * runs no style step: the computed line shows the last computed state, while local and animated
 * changes made since then already appear in the local line.
 */
#include "dom/ElementData.h"
#include "style/ElementStyle.h"
#include "style/PropertySpecification.h"
#include "style/StyleParsers.h"

#include "Rml/Debug.h"
#include "Rml/Element.h"

#include <cmath>
#include <ostream>

// Debug::DumpStyle: per element, the computed values that differ from the defaults and the
// properties declared for the element itself (what GetLocalProperty returns) with their layer:
//
//   # rml-style 1
//   body#doc
//       computed: display=block color=#ff0000ff
//       local: color: #ff0000ff [rule]; left: 10px [local]
//     div.card
//       ...

namespace Rml {

namespace {

using Detail::ComputedStyle;
using Detail::ElementStyle;

/** The keyword of a built-in property's keyword parser at `index`. */
String Keyword(PropertyId id, int index)
{
    const PropertyDefinition* definition = Detail::StyleSpecification().GetProperty(id);
    if (!definition)
        return std::to_string(index);
    // A property can have several parsers, and ToString needs the index of the one that knows the
    // keywords. A temporary property is therefore built with that parser's index. Without a
    // keyword parser the bare number is returned.
    for (std::size_t i = 0; i < Detail::PropertyDefinitionAccess::NumParsers(*definition); ++i) {
        if (Detail::PropertyDefinitionAccess::ParserName(*definition, i) == "keyword") {
            Property property(index, Unit::KEYWORD);
            property.definition = definition;
            property.parser_index = int(i);
            return property.ToString();
        }
    }
    return std::to_string(index);
}

// The value strings are built even for values that don't differ, because arguments are evaluated
// before `add` tests the flag. Each expression must therefore also work for a default value, as
// the check on the empty caret colour does.
String ComputedLine(const ComputedValues& values)
{
    const ComputedValues& defaults = Detail::DefaultComputedStyle().values;
    String line;
    const auto add = [&](const char* name, bool differs, const String& value) {
        if (differs)
            line += String(" ") + name + "=" + value;
    };
    // Undoes the cast of ToKeyword: the enumerator's number is again the keyword's index.
    const auto keyword = [](PropertyId id, auto value) { return Keyword(id, int(value)); };
    add("display", values.display() != defaults.display(), keyword(PropertyId::Display, values.display()));
    add("visibility", values.visibility() != defaults.visibility(), keyword(PropertyId::Visibility, values.visibility()));
    add("overflow-x", values.overflow_x() != defaults.overflow_x(), keyword(PropertyId::OverflowX, values.overflow_x()));
    add("overflow-y", values.overflow_y() != defaults.overflow_y(), keyword(PropertyId::OverflowY, values.overflow_y()));
    add("z-index", values.z_index() != defaults.z_index(),
        values.z_index().type == Style::ZIndex::Auto ? String("auto") : Detail::FormatDumpNumber(values.z_index().value));
    add("pointer-events", values.pointer_events() != defaults.pointer_events(),
        keyword(PropertyId::PointerEvents, values.pointer_events()));
    add("color", values.color() != defaults.color(), Detail::FormatColour(values.color()));
    add("opacity", values.opacity() != defaults.opacity(), Detail::FormatDumpNumber(values.opacity()));
    add("image-color", values.image_color() != defaults.image_color(), Detail::FormatColour(values.image_color()));
    add("border-top-color", values.border_top_color() != defaults.border_top_color(),
        Detail::FormatColour(values.border_top_color()));
    add("caret-color", values.caret_color() != defaults.caret_color(),
        values.caret_color() ? Detail::FormatColour(*values.caret_color()) : String("auto"));
    add("font-size", values.font_size() != defaults.font_size(), Detail::FormatDumpNumber(values.font_size()));
    // Prints the pixel height only; whether children inherit it as a factor or as a length isn't
    // shown.
    add("line-height", values.line_height() != defaults.line_height(), Detail::FormatDumpNumber(values.line_height().value));
    add("text-align", values.text_align() != defaults.text_align(), keyword(PropertyId::TextAlign, values.text_align()));
    add("white-space", values.white_space() != defaults.white_space(), keyword(PropertyId::WhiteSpace, values.white_space()));
    add("word-break", values.word_break() != defaults.word_break(), keyword(PropertyId::WordBreak, values.word_break()));
    return line.empty() ? String(" (defaults)") : line;
}

/** The element's own declarations, each with the layer it comes from. */
String LocalLine(const ElementStyle& style)
{
    // Merges a copy of the layers from lowest to highest, so that a later overlay replaces an
    // earlier value. The order has to agree with FindLocalValue, or the dump would show another
    // value than GetLocalProperty returns.
    Detail::PropertyVector all;
    if (style.definition)
        all = style.definition->properties;
    all.Overlay(style.InlineProperties());
    all.Overlay(style.Local());
    all.Overlay(style.Animated());
    String line;
    for (const auto& [id, property] : all) {
        // Tests the layers from the top down, the reverse of the merge, so the label names the
        // layer whose value was kept: a `left` set both by a rule and locally is marked local.
        const char* layer = style.Animated().Contains(id)          ? "animated"
                            : style.Local().Contains(id)           ? "local"
                            : style.InlineProperties().Contains(id) ? "inline"
                                                                     : "rule";
        line += (line.empty() ? " " : "; ") + Detail::StyleSpecification().GetPropertyName(id) + ": " + property.ToString()
                + " [" + layer + "]";
    }
    return line;
}

void DumpElement(const Element& element, std::ostream& out, std::size_t depth)
{
    // Text nodes get no lines, so a dump started at one holds just the header.
    if (Detail::IsTextNode(element))
        return;
    // Two spaces for each level, with four more for the detail lines: at depth 2 the label starts
    // after 4 spaces and its details after 8.
    const String indent(depth * 2, ' ');
    out << indent << Detail::DumpLabel(element) << '\n';
    out << indent << "    computed:" << ComputedLine(element.GetComputedValues()) << '\n';
    if (const ElementStyle* style = Detail::FindElementStyle(element)) {
        // An element without declarations has no local line, whereas the computed line is written
        // even when it only says "(defaults)".
        if (const String local = LocalLine(*style); !local.empty())
            out << indent << "    local:" << local << '\n';
    }
    for (const ElementPtr& child : Detail::ElementAccess::Data(element).children)
        DumpElement(*child, out, depth + 1);
}

} // namespace

void Debug::DumpStyle(const Element& root, std::ostream& out)
{
    out << "# rml-style 1\n";
    DumpElement(root, out, 0);
}

} // namespace Rml

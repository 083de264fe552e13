/*
 * Writes an element tree as indented text, one line per element, for debugging. The walk starts at
 * the root, recurses through the children in list order and builds a label for each element. Text
 * nodes appear as their quoted text; other elements as tag, id, classes and pseudo-classes, then
 * the remaining attributes. The quoting and the short label are shared helpers that other dumps
 * can call on their own.
 */
#include "dom/ElementData.h"
#include "dom/ElementText.h"

#include "Rml/Debug.h"
#include "Rml/Element.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace Rml {

namespace {

/** `tag#id.class:pseudo name="value"...`, the other attributes sorted by name. */
String Label(const Element& element)
{
    const Detail::ElementData& data = Detail::ElementAccess::Data(element);
    if (Detail::IsTextNode(element))
        return Detail::QuoteForDump(Detail::TextOf(element));
    String label = Detail::DumpLabel(element);
    Vector<std::pair<String, String>> attributes;
    for (const auto& [name, value] : data.Attributes()) {
        // DumpLabel has already written these two as `#id` and `.class`.
        if (name != "id" && name != "class")
            attributes.emplace_back(name, value.Get<String>());
    }
    // Sorting makes the line independent of the order in which the attributes were set.
    std::ranges::sort(attributes);
    for (const auto& [name, value] : attributes)
        label += " " + name + "=" + Detail::QuoteForDump(value);
    return label;
}

void DumpElement(const Element& element, std::ostream& out, int depth, bool dom)
{
    // Depth 2 indents by four spaces. A `~` marks a child outside the DOM range, such as a
    // scrollbar; the root is passed as a DOM element.
    out << String(std::size_t(depth) * 2, ' ') << (dom ? "" : "~") << Label(element) << '\n';
    const Detail::ElementData& data = Detail::ElementAccess::Data(element);
    for (std::size_t i = 0; i < data.children.size(); ++i)
        DumpElement(*data.children[i], out, depth + 1, int(i) < data.num_dom_children);
}

} // namespace

String Detail::QuoteForDump(std::string_view text)
{
    String quoted = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // UTF-8 spells the no-break space with two bytes, so the second is skipped here. At the
        // last byte substr returns a single character, which cannot match.
        if (text.substr(i, 2) == "\xC2\xA0") {
            quoted += "\\u00a0";
            ++i;
            continue;
        }
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be escaped too. As it is, other UTF-8 sequences pass through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\x%02x", unsigned(static_cast<unsigned char>(c)));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

String Detail::DumpLabel(const Element& element)
{
    const ElementData& data = ElementAccess::Data(element);
    String label = element.GetTagName();
    if (!data.Id().empty())
        label += "#" + data.Id();
    for (const String& class_name : data.Classes())
        label += "." + class_name;
    for (const String& pseudo_class : data.PseudoClasses())
        label += ":" + pseudo_class;
    return label;
}

void Debug::DumpTree(const Element& root, std::ostream& out)
{
    DumpElement(root, out, 0, true);
}

} // namespace Rml

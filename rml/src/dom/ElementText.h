#pragma once

#include "Rml/Element.h"

#include <string_view>

namespace Rml::Detail {

/** A text node (tag "#text"): literal UTF-8 text, never parsed as markup. */
class ElementText : public Element {
public:
    explicit ElementText(std::string_view text);
    ~ElementText() override;

    const String& GetText() const;
    /** Replaces the text (invalid UTF-8 becomes U+FFFD); an equal text changes nothing. */
    void SetText(std::string_view text);

private:
    String m_text;
};

/** The text of a text node (IsTextNode). */
inline const String& TextOf(const Element& text_node)
{
    return static_cast<const ElementText&>(text_node).GetText();
}

/** A new text node holding `text` (invalid UTF-8 becomes U+FFFD). */
ElementPtr MakeTextNode(std::string_view text);

} // namespace Rml::Detail

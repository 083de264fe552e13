/*
 * Stores the text of text nodes and builds an element's inner text from them. Text is cleaned of
 * invalid UTF-8 before it is stored or compared, so setting an equal text leaves the node or the
 * tree as it was.
 */
#include "dom/ElementText.h"

#include "core/Utf8.h"
#include "dom/ElementData.h"

namespace Rml {

namespace Detail {

ElementText::ElementText(std::string_view text) : Element("#text"), m_text(SanitizeUtf8(text)) {}

ElementText::~ElementText() = default;

const String& ElementText::GetText() const
{
    return m_text;
}

void ElementText::SetText(std::string_view text)
{
    String clean = SanitizeUtf8(text);
    if (clean == m_text)
        return;
    m_text = std::move(clean);
    MarkDirty(*this, kDirtyLayout);
}

ElementPtr MakeTextNode(std::string_view text)
{
    return ElementPtr(new ElementText(text));
}

} // namespace Detail

void Element::SetInnerText(std::string_view text)
{
    if (Detail::IsTextNode(*this)) {
        static_cast<Detail::ElementText*>(this)->SetText(text);
        return;
    }
    const String clean = Detail::SanitizeUtf8(text);
    const int count = GetNumChildren();
    if (count == 0 && clean.empty())
        return;
    // A lone text child that already holds this text is kept, so the node itself survives.
    if (count == 1) {
        const Element* only = GetChild(0);
        if (Detail::IsTextNode(*only) && Detail::TextOf(*only) == clean)
            return;
    }
    // An empty text ends here, with no children rather than an empty text node.
    Detail::ReleaseChildren(*this);
    if (!clean.empty())
        AppendChild(Detail::MakeTextNode(clean));
}

} // namespace Rml

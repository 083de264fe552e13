#pragma once

#include "parse/PropertyParsers.h"
#include "style/ElementStyle.h"
#include "style/PropertySpecification.h"
#include "support/EngineFixture.h"

#include "Rml/Context.h"
#include "Rml/ElementDocument.h"

namespace Rml::Testing {

/** The style module's tests: documents with one sheet from memory, styled by Context::Update. */
class StyleFixture : public EngineFixture {
protected:
    /** Loads and shows a document linking a sheet holding `rcss`, whose body (with `body_attributes`)
        holds `body_rml`, then runs one Update. */
    ElementDocument* LoadStyled(const String& rcss, const String& body_rml, const String& body_attributes = R"(id="doc")")
    {
        const String sheet = "sheet" + std::to_string(++m_sheets) + ".rcss";
        files.Add(sheet, rcss);
        document = context->LoadDocumentFromMemory(
            "<rml><head><link type=\"text/rcss\" href=\"" + sheet + "\"/></head><body " + body_attributes + ">" + body_rml
                + "</body></rml>",
            "doc.rml");
        if (document) {
            document->Show();
            context->Update();
        }
        return document;
    }

    Element* ById(const String& id) const { return document->GetElementById(id); }

    /** The element's own value of a property as a sheet writes it, or "-" when it has none. */
    static String Local(Element* element, const String& property)
    {
        const Property* value = element->GetLocalProperty(property);
        return value ? value->ToString() : String("-");
    }
    /** The element's value of a property (own, inherited or default) as a sheet writes it. */
    static String Value(Element* element, const String& property)
    {
        const Property* value = element->GetProperty(property);
        return value ? value->ToString() : String("-");
    }

    static const Detail::ComputedStyle& Computed(const Element* element) { return Detail::GetComputedStyle(*element); }

    ElementDocument* document = nullptr;

private:
    int m_sheets = 0;
};

} // namespace Rml::Testing

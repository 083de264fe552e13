#pragma once

#include "Rml/Element.h"

namespace Rml {

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

/** The root element of a loaded document (its <body>), owned by its context. */
class ElementDocument : public Element {
public:
    explicit ElementDocument(const String& tag);
    ~ElementDocument() override;

    /** Shows the document; with FocusFlag::Auto the document takes the focus. Modal documents are
        not supported: ModalFlag::Modal shows the document like None, with a warning. */
    void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto);
    void Hide();
    /** Hides the document from GetDocument, painting and hit-testing at once; it is destroyed at
        the start of the next Context::Update, and pointers to it stay valid until then. */
    void Close();

    /** A new element of this document's kind, made by the instancer registered for its tag. */
    ElementPtr CreateElement(const String& name);
    /** A new text node holding `text` literally. */
    ElementPtr CreateTextNode(const String& text);

    /** The path or URL the document was loaded from. */
    const String& GetSourceURL() const;
    /** The text of the document's <title>. */
    const String& GetTitle() const;
    /** The document's combined style sheet; never null. */
    const StyleSheet* GetStyleSheet() const;
};

} // namespace Rml

/*
 * Keeps a document's shown and closing state in the DocumentData of its element data, and turns
 * changes of that state into a raised change count, observer calls and events. Show and Hide flip
 * the shown flag before anyone is told. Close sets a closing flag that nothing here clears, after
 * which Show does nothing. The other methods create nodes and read the stored title and source
 * URL.
 */
#include "core/Globals.h"
#include "dom/ElementData.h"
#include "dom/ElementText.h"
#include "dom/Hooks.h"

#include "Rml/ElementDocument.h"
#include "Rml/Factory.h"
#include "Rml/Log.h"

#include <algorithm>
#include <cctype>

namespace Rml {

namespace {

Detail::DocumentData& DocumentOf(const ElementDocument& document)
{
    return *Detail::GetDocumentData(document);
}

} // namespace

ElementDocument::ElementDocument(const String& tag) : Element(tag)
{
    // DocumentOf dereferences this record without a check, so it has to be made before any other
    // method runs. A document is its own owner.
    Detail::ElementData& data = Detail::ElementAccess::Data(*this);
    data.EditRare().document = std::make_unique<Detail::DocumentData>();
    data.owner_document = this;
}

ElementDocument::~ElementDocument() = default;

void ElementDocument::Show(ModalFlag modal_flag, FocusFlag focus_flag)
{
    Detail::DocumentData& document = DocumentOf(*this);
    if (document.closing)
        return;
    if (modal_flag == ModalFlag::Modal)
        Log::Message(Log::LT_WARNING, "Modal documents are not supported; '%s' is shown as a normal document.",
                     document.source_url.c_str());
    // Set before the calls out, so a listener that calls Show again finds it shown and raises no
    // second show event. A repeated Show still reaches the observers with its focus flag.
    const bool was_shown = std::exchange(document.shown, true);
    if (!was_shown)
        ++Detail::ChangeCount();
    Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnDocumentShow(*this, focus_flag); });
    if (!was_shown)
        DispatchEvent(EventId::Show, Dictionary());
}

void ElementDocument::Hide()
{
    Detail::DocumentData& document = DocumentOf(*this);
    if (!std::exchange(document.shown, false))
        return;
    ++Detail::ChangeCount();
    Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnDocumentHide(*this); });
    DispatchEvent(EventId::Hide, Dictionary());
}

void ElementDocument::Close()
{
    Detail::DocumentData& document = DocumentOf(*this);
    // Only the first Close gets past here. Observers hear of a hide only if the document was
    // shown, and no hide event is dispatched.
    if (std::exchange(document.closing, true))
        return;
    ++Detail::ChangeCount();
    if (std::exchange(document.shown, false))
        Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnDocumentHide(*this); });
}

ElementPtr ElementDocument::CreateElement(const String& name)
{
    String tag = name;
    // tolower needs a value in unsigned char range, and a plain char can be negative. "DIV" is
    // looked up as "div".
    std::ranges::transform(tag, tag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return Factory::InstanceElement(this, tag, XMLAttributes());
}

ElementPtr ElementDocument::CreateTextNode(const String& text)
{
    return Detail::MakeTextNode(text);
}

const String& ElementDocument::GetSourceURL() const
{
    return DocumentOf(*this).source_url;
}

const String& ElementDocument::GetTitle() const
{
    return DocumentOf(*this).title;
}

} // namespace Rml

#include "dom/ContextData.h"
#include "dom/ElementData.h"
#include "dom/ElementText.h"
#include "dom/Hooks.h"
#include "parse/Markup.h"
#include "parse/TemplateCache.h"

#include "Rml/Context.h"
#include "Rml/Core.h"
#include "Rml/ElementDocument.h"
#include "Rml/Factory.h"
#include "Rml/FileInterface.h"
#include "Rml/Log.h"

// Elements from markup: documents (Context::LoadDocument*) and inner RML (Element::SetInnerRML).
// Both are parsed, their <template src> tags expanded, and then built top-down, each element with
// its attributes before it is inserted, so OnChildAdd sees them (and the document's context).
// Inner RML is inert: nothing in it is bound to data (only documents are, once loaded), so its
// data attributes are plain attributes and {{ }} is literal text.

namespace Rml {

namespace {

using Detail::MarkupNode;

/** Builds `nodes` as the last children of `parent`. */
void Build(Element& parent, const Vector<MarkupNode>& nodes)
{
    const ObserverPtr<Element> alive = parent.GetObserverPtr();
    for (const MarkupNode& node : nodes) {
        if (!alive) // a hook of the program's elements removed the parent
            return;
        if (node.IsText()) {
            parent.AppendChild(Detail::MakeTextNode(node.text));
            continue;
        }
        // Held here: the node's record may be replaced while hooks run, the element keeps it.
        const SharedPtr<const Detail::PreparedAttributes> prepared = Detail::PreparedOf(node);
        ElementPtr element = Factory::InstanceElement(&parent, node.tag, prepared->given);
        if (!element)
            continue;
        Detail::SetAttributes(*element, *prepared);
        if (Element* added = parent.AppendChild(std::move(element))) {
            // Room for the children at once, not by doubling: one allocation, no spare slots.
            Detail::ElementAccess::Data(*added).children.reserve(node.children.size());
            Build(*added, node.children);
        }
    }
}

void WarnAboutOmissions(const char* what, const String& name, const Detail::ParsedMarkup& parsed,
                        const Detail::MarkupExpander& expander)
{
    String problems = expander.Problems();
    const auto add = [&](const String& problem) {
        problems += (problems.empty() ? "" : "; ") + problem;
    };
    if (parsed.nesting_cut)
        add("elements nested deeper than " + std::to_string(Detail::kMaxMarkupNesting) + " levels were left out");
    if (parsed.dropped_handlers > 0)
        add(std::to_string(parsed.dropped_handlers) + " inline event handler attribute(s) were ignored");
    if (!problems.empty())
        Log::Message(Log::LT_WARNING, "%s '%s': %s.", what, name.c_str(), problems.c_str());
}

/** The text of the node's descendants. */
String TextOf(const MarkupNode& node)
{
    String text = node.text;
    for (const MarkupNode& child : node.children)
        text += TextOf(child);
    return text;
}

const MarkupNode* FindChild(const Vector<MarkupNode>& nodes, std::string_view tag)
{
    for (const MarkupNode& node : nodes) {
        if (node.tag == tag)
            return &node;
    }
    return nullptr;
}

/** Takes in the head's title and links: style sheets are recorded for the style module,
    templates are loaded into the context's cache. */
void ReadHead(const MarkupNode& head, ElementDocument& document, Context& context)
{
    Detail::DocumentData& data = *Detail::GetDocumentData(document);
    auto& templates = Detail::GetContextModuleState<Detail::TemplateCache>(context, Detail::ModuleId::kParse);
    for (const MarkupNode& node : head.children) {
        if (node.tag == "title") {
            data.title = TextOf(node);
            continue;
        }
        if (node.tag != "link")
            continue;
        const String* type = node.FindAttribute("type");
        const String* href = node.FindAttribute("href");
        if (!type || !href)
            continue;
        String path;
        GetSystemInterface()->JoinPath(path, data.source_url, *href);
        if (path.empty()) {
            Log::Message(Log::LT_WARNING, "Document '%s': the link '%s' names no loadable resource.",
                         data.source_url.c_str(), href->c_str());
            continue;
        }
        const String link_type = Detail::ToLowerAscii(*type);
        if (link_type == "text/rcss")
            data.style_sheet_sources.push_back(path);
        else if (link_type == "text/template")
            templates.LoadFile(path);
    }
}

} // namespace

ElementDocument* Context::LoadDocument(const String& document_path)
{
    String markup;
    FileInterface* files = GetFileInterface();
    if (!files || !files->LoadFile(document_path, markup)) {
        Log::Message(Log::LT_ERROR, "Could not load the document '%s'.", document_path.c_str());
        return nullptr;
    }
    return LoadDocumentFromMemory(markup, document_path);
}

ElementDocument* Context::LoadDocumentFromMemory(const String& document_rml, const String& source_url)
{
    const auto parsed = Detail::ParseMarkup(document_rml, Detail::MarkupForm::kDocument);
    if (!parsed) {
        Log::Message(Log::LT_ERROR, "Document '%s': %s", source_url.c_str(), parsed.error().message.c_str());
        return nullptr;
    }
    const MarkupNode* root = FindChild(parsed->nodes, "rml");
    const MarkupNode* body = root ? FindChild(root->children, "body") : nullptr;
    if (!body) {
        Log::Message(Log::LT_ERROR, "Document '%s' is not of the form <rml><head/><body/></rml>.", source_url.c_str());
        return nullptr;
    }
    if (parsed->nodes.size() > 1)
        Log::Message(Log::LT_WARNING, "Document '%s': what follows its <rml> element was ignored.", source_url.c_str());

    // The document belongs to the context before any of its elements exists.
    ElementDocument* document = Detail::CreateDocument(*this, source_url);
    if (const MarkupNode* head = FindChild(root->children, "head"))
        ReadHead(*head, *document, *this);
    XMLAttributes attributes;
    for (const auto& [name, value] : body->attributes)
        attributes.emplace(name, Variant(value));
    Detail::SetAttributes(*document, attributes);

    Detail::MarkupExpander expander(Detail::FindTemplateCache(*document), std::size_t(-1));
    Vector<MarkupNode> nodes;
    expander.Expand(body->children, nodes);
    Build(*document, nodes);
    WarnAboutOmissions("Document", source_url, *parsed, expander);

    Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnDocumentLoad(*document); });
    return document;
}

void Element::SetInnerRML(const String& rml)
{
    if (Detail::IsTextNode(*this)) {
        Log::Message(Log::LT_WARNING, "SetInnerRML on a text node ('%s') does nothing.", GetAddress().c_str());
        return;
    }
    // Markup over the limits replaces the children by its text: the element never keeps what it
    // showed before, and the text is whole or visibly cut.
    const auto as_plain_text = [&](const String& reason) {
        bool cut = false;
        const String text = Detail::MarkupPlainText(rml, Detail::kMaxFragmentBytes, cut);
        Log::Message(Log::LT_WARNING, "SetInnerRML on '%s': %s; its text is shown without markup%s.", GetAddress().c_str(),
                     reason.c_str(), cut ? ", cut at the limit" : "");
        SetInnerText(text);
    };
    if (rml.size() > Detail::kMaxFragmentBytes) {
        return as_plain_text(std::to_string(rml.size()) + " bytes of markup exceed the limit of " +
                             std::to_string(Detail::kMaxFragmentBytes));
    }
    const auto too_many = [] {
        return "the markup makes more than " + std::to_string(Detail::kMaxFragmentElements) + " elements";
    };
    const auto parsed = Detail::ParseMarkup(rml, Detail::MarkupForm::kFragment, Detail::kMaxFragmentElements);
    if (!parsed && parsed.error().kind == Detail::MarkupError::Kind::kTooManyElements)
        return as_plain_text(too_many());
    if (!parsed) {
        // Markup that is not well-formed is shown as it was written, never half-interpreted.
        Log::Message(Log::LT_WARNING, "SetInnerRML on '%s': %s; the markup is shown as text.", GetAddress().c_str(),
                     parsed.error().message.c_str());
        SetInnerText(rml);
        return;
    }

    Detail::MarkupExpander expander(Detail::FindTemplateCache(*this), Detail::kMaxFragmentElements);
    Vector<MarkupNode> nodes;
    if (!expander.Expand(parsed->nodes, nodes))
        return as_plain_text(too_many());
    Detail::ReleaseChildren(*this);
    Build(*this, nodes);
    WarnAboutOmissions("SetInnerRML on", GetAddress(), *parsed, expander);
}

} // namespace Rml

/*
 * Loads template files into a cache by name and expands markup that uses them. LoadFile keeps a
 * template's body as parsed; MarkupExpander copies document nodes to an output list and, at each
 * template tag, expands the named body in its place, then puts the tag's children into the content
 * element. Expand and Instantiate call each other, sharing the element count, the stack of active
 * templates and the problem text. Template files must be loaded before markup that uses them is
 * expanded, or the name is reported as unknown.
 */
#include "parse/TemplateCache.h"

#include "dom/ElementData.h"

#include "Rml/Core.h"
#include "Rml/FileInterface.h"
#include "Rml/Log.h"

#include <algorithm>

namespace Rml::Detail {

namespace {

// Looks only at the given level, not at descendants. The pointer refers into `nodes` and holds
// while that vector is unchanged.
const MarkupNode* FindChildElement(const Vector<MarkupNode>& nodes, std::string_view tag)
{
    const auto found = std::ranges::find_if(nodes, [&](const MarkupNode& node) { return node.tag == tag; });
    return found == nodes.end() ? nullptr : &*found;
}

/** The element of the expanded subtrees whose id is `id` (not empty; depth first), or null. */
MarkupNode* FindById(Vector<MarkupNode>& nodes, const String& id)
{
    for (MarkupNode& node : nodes) {
        if (node.IsText())
            continue;
        // Expanded copies carry prepared attributes and no attribute text, so FindAttribute would
        // find nothing on them. A node is tested before its children, so the first match in
        // document order wins.
        if (node.prepared && node.prepared->data && node.prepared->data->id == id)
            return &node;
        if (MarkupNode* found = FindById(node.children, id))
            return found;
    }
    return nullptr;
}

} // namespace

void TemplateCache::LoadFile(const String& path)
{
    // The path is recorded before reading, so a file that fails is neither tried nor warned about
    // again.
    if (!m_loadedPaths.insert(path).second)
        return;
    String markup;
    FileInterface* files = GetFileInterface();
    if (!files || !files->LoadFile(path, markup)) {
        Log::Message(Log::LT_WARNING, "Could not load the template file '%s'.", path.c_str());
        return;
    }
    auto parsed = ParseMarkup(markup, MarkupForm::kDocument);
    if (!parsed) {
        Log::Message(Log::LT_WARNING, "Template file '%s': %s", path.c_str(), parsed.error().message.c_str());
        return;
    }
    const MarkupNode* root = FindChildElement(parsed->nodes, "template");
    // Points into `parsed`, which has to outlive every use of the name below.
    const String* name = root ? root->FindAttribute("name") : nullptr;
    if (!name || name->empty()) {
        Log::Message(Log::LT_WARNING, "Template file '%s' holds no <template name=\"...\">.", path.c_str());
        return;
    }
    if (m_templates.contains(*name)) {
        Log::Message(Log::LT_WARNING, "Template file '%s': the template '%s' exists already; the first one is kept.",
                     path.c_str(), name->c_str());
        return;
    }
    Template loaded;
    loaded.name = *name;
    if (const String* content = root->FindAttribute("content"))
        loaded.content_id = *content;
    // A template without a body is still stored and expands to nothing.
    if (const MarkupNode* body = FindChildElement(root->children, "body"))
        loaded.body = body->children;
    if (parsed->nesting_cut)
        Log::Message(Log::LT_WARNING, "Template '%s': elements nested deeper than %d levels were left out.",
                     name->c_str(), kMaxMarkupNesting);
    m_templates.emplace(*name, std::move(loaded));
}

const Template* TemplateCache::Find(const String& name) const
{
    const auto found = m_templates.find(name);
    return found == m_templates.end() ? nullptr : &found->second;
}

const TemplateCache* FindTemplateCache(const Element& element)
{
    Context* context = element.GetContext();
    if (!context)
        return nullptr;
    // The cast relies on the kParse slot holding nothing but a TemplateCache. An empty slot gives
    // null, which MarkupExpander accepts.
    return static_cast<const TemplateCache*>(ContextAccess::Data(*context).module_states[std::size_t(ModuleId::kParse)].get());
}

// The cache is borrowed, not owned. The element count is never reset, so repeated Expand calls on
// one expander share a single limit.
MarkupExpander::MarkupExpander(const TemplateCache* templates, std::size_t max_elements)
    : m_templates(templates), m_maxElements(max_elements)
{}

bool MarkupExpander::Expand(const Vector<MarkupNode>& nodes, Vector<MarkupNode>& out)
{
    return Expand(nodes, out, 0);
}

bool MarkupExpander::Expand(const Vector<MarkupNode>& nodes, Vector<MarkupNode>& out, int depth)
{
    for (const MarkupNode& node : nodes) {
        if (node.IsText()) {
            out.push_back(node);
            continue;
        }
        // The children take the tag's place at the same depth; the tag itself is not counted and
        // its attributes are lost.
        if (node.tag == "rml" || node.tag == "body") {
            if (!Expand(node.children, out, depth))
                return false;
            continue;
        }
        if (node.tag == "head" || node.tag == "link" || node.tag == "style")
            continue;
        if (node.tag == "template") {
            if (!Instantiate(node, out, depth))
                return false;
            continue;
        }
        // Template instances can nest what their own markup could not; the cut holds here too.
        if (depth >= kMaxMarkupNesting) {
            Report("elements nested deeper than " + std::to_string(kMaxMarkupNesting) + " levels were left out");
            continue;
        }
        // Counts output elements, including those of every instance: a body of 10 plain elements
        // used 5 times costs 50.
        if (++m_elements > m_maxElements)
            return false;
        MarkupNode& copy = out.emplace_back();
        copy.tag = node.tag;
        // The copy carries the attributes prepared (every instance of a template shares the
        // template's), not their text.
        copy.prepared = PreparedOf(node);
        copy.children.reserve(node.children.size());
        if (!Expand(node.children, copy.children, depth + 1))
            return false;
    }
    return true;
}

bool MarkupExpander::Instantiate(const MarkupNode& use, Vector<MarkupNode>& out, int depth)
{
    const String* source = use.FindAttribute("src");
    if (!source) {
        // A tag with a name is a definition and is dropped silently; one with neither attribute is
        // reported.
        if (!use.FindAttribute("name"))
            Report("a <template> without src was left out");
        return true; // template definitions belong in template files
    }
    const Template* found = m_templates ? m_templates->Find(*source) : nullptr;
    if (!found) {
        Report("unknown template '" + *source + "'");
        return true;
    }
    // Catches indirect cycles as well: if a uses b and b uses a, the inner a is found on the
    // stack. Using a template twice side by side is fine, as the first use has been popped.
    if (std::ranges::find(m_active, found) != m_active.end()) {
        Report("the template '" + *source + "' contains itself");
        return true;
    }

    m_active.push_back(found);
    // Built apart from `out`, so the search for the content id cannot hit an element of the
    // surrounding markup.
    Vector<MarkupNode> instance;
    bool within_limit = Expand(found->body, instance, depth);
    // Popped before the tag's own children are expanded, so these may use the same template again.
    m_active.pop_back();
    if (!within_limit)
        return false;

    if (!use.children.empty()) {
        MarkupNode* content = found->content_id.empty() ? nullptr : FindById(instance, found->content_id);
        if (content) {
            // Appends behind whatever the template already has in its content element.
            if (!Expand(use.children, content->children, depth + 1))
                return false;
        } else {
            Report("the template '" + *source + "' has no content element for the children of its <template src>");
        }
    }
    // Moved only now, because `content` points into `instance`.
    std::ranges::move(instance, std::back_inserter(out));
    return true;
}

void MarkupExpander::Report(const String& problem)
{
    // A problem that comes up again, as with an unknown template used many times, is listed once.
    if (m_problems.find(problem) != String::npos)
        return;
    if (!m_problems.empty())
        m_problems += "; ";
    m_problems += problem;
}

} // namespace Rml::Detail

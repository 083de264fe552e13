#pragma once

#include "dom/ContextData.h"
#include "parse/Markup.h"

#include <set>

// The templates of a context: files of the form
//   <template name="n" content="id"><head>...</head><body>...</body></template>
// loaded through documents' <link type="text/template" href>, kept by name. `<template src="n">`
// in a document or in inner RML stands for the children of template n's body.

namespace Rml::Detail {

struct Template {
    String name;
    /** The id of the element that receives the children of a <template src> tag. */
    String content_id;
    /** The body's children, as parsed. */
    Vector<MarkupNode> body;
};

class TemplateCache : public ContextModuleState {
public:
    /** Loads a template file (a joined path) through the file interface, once per path. A file
        that cannot be read or parsed, or that repeats a known name, is left out with a warning. */
    void LoadFile(const String& path);
    /** Null for an unknown name. */
    const Template* Find(const String& name) const;

private:
    UnorderedMap<String, Template> m_templates;
    std::set<String> m_loadedPaths;
};

/** The template cache of the element's context, or null outside a context. */
const TemplateCache* FindTemplateCache(const Element& element);

/** Replaces <template src> tags by template instances and applies the rules of inserted markup:
    `rml` and `body` tags are unwrapped, `head`, `link`, `style` and template definitions dropped. */
class MarkupExpander {
public:
    MarkupExpander(const TemplateCache* templates, std::size_t max_elements);

    /** Appends the expansion of `nodes` to `out`; false when it would hold more than
        `max_elements` elements (then `out` is incomplete and must not be used). */
    bool Expand(const Vector<MarkupNode>& nodes, Vector<MarkupNode>& out);

    /** What was left out, for the caller's warning ("" when nothing). */
    const String& Problems() const { return m_problems; }

private:
    bool Expand(const Vector<MarkupNode>& nodes, Vector<MarkupNode>& out, int depth);
    bool Instantiate(const MarkupNode& use, Vector<MarkupNode>& out, int depth);
    void Report(const String& problem);

    const TemplateCache* m_templates;
    std::size_t m_maxElements;
    std::size_t m_elements = 0;
    /** The templates being expanded, to refuse one that contains itself. */
    Vector<const Template*> m_active;
    String m_problems;
};

} // namespace Rml::Detail

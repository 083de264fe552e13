#include "core/ChunkedVector.h"
#include "core/Globals.h"
#include "dom/ContextData.h"
#include "dom/ElementData.h"
#include "style/ElementStyle.h"
#include "style/PropertySpecification.h"

#include "Rml/Context.h"
#include "Rml/ElementDocument.h"
#include "Rml/Transform.h"

#include <unordered_map>

// The style step of Context::Update. Only elements whose id, classes, attributes or pseudo-classes
// changed (in a way some selector tests), that were inserted, or whose inline, local or animated
// values changed are matched or computed again; their descendants follow only when a selector
// left of a subject tests the change, or when inherited values changed. Styles are computed under
// display: none too, so the value an element had while hidden is there when it shows.

namespace Rml::Detail {

namespace {

/** OnPropertyChange may dirty the style again; so many passes run in one update at most. */
constexpr int kMaxPasses = 3;

StyleChangeHook& Hook()
{
    static StyleChangeHook hook = nullptr;
    return hook;
}

bool HasTransform(const ComputedStyle& style)
{
    return style.transform && !style.transform->GetPrimitives().empty();
}

/** Calls `changed(feature)` for each feature in one list and not the other; an attribute
    ("[name=value") is reported by its name ("[name"). */
template<typename Call>
void ForEachFeatureChange(const FeatureList& before, const FeatureList& after, Call&& changed)
{
    const auto report = [&](std::string_view feature) {
        const std::size_t equals = feature.front() == '[' ? feature.find('=') : std::string_view::npos;
        changed(feature.substr(0, equals));
    };
    FeatureList::Reader i(before);
    FeatureList::Reader j(after);
    while (!i.Done() || !j.Done()) {
        if (j.Done() || (!i.Done() && i.Current() < j.Current())) {
            report(i.Current());
            i.Advance();
        } else if (i.Done() || j.Current() < i.Current()) {
            report(j.Current());
            j.Advance();
        } else {
            i.Advance();
            j.Advance();
        }
    }
}

class StyleWalker {
public:
    explicit StyleWalker(float dp_ratio) : m_specification(StyleSpecification()), m_dpRatio(dp_ratio)
    {
        m_passDownIds = m_specification.InheritedIds();
        m_passDownIds.Insert(PropertyId::Opacity); // multiplied by the parent's
    }

    void StyleDocument(ElementDocument& document, SharedPtr<const CompiledStyleSheet> sheet)
    {
        m_sheet = std::move(sheet);
        m_sheetSerial = m_sheet ? m_sheet->Serial() : 0;
        Visit(document, nullptr, PropertyIdSet(), false);
    }

    /** The elements whose values changed, in document order, with what changed. */
    struct Change {
        ObserverPtr<Element> element;
        PropertyIdSet changed;
    };
    ChunkedVector<Change, 512>& Changes() { return m_changes; }

private:
    void Visit(Element& element, const SharedPtr<const ComputedStyle>& parent, const PropertyIdSet& pass_down, bool rematch)
    {
        ++MutableStats().style_visits;
        ElementData& data = ElementAccess::Data(element);
        ElementStyle& style = GetElementStyle(element);
        const std::uint32_t flags = data.dirty;
        // Cleared first: what the style change hook marks is styled in the next pass.
        data.dirty &= ~(kDirtyStyleFlags | kDirtyDescendant);
        const bool text = IsTextNode(element);
        const bool first = !style.computed;
        const bool new_place = first || rematch || (flags & kDirtyStructure) || style.sheet_serial != m_sheetSerial;

        bool match = new_place;
        bool rematch_children = new_place;
        if (!text && !match && (flags & kDirtySelectors)) {
            FeatureList features = m_sheet->SelectorFeatures(element);
            ForEachFeatureChange(style.features, features, [&](std::string_view feature) {
                match = match || m_sheet->TestsFeature(feature);
                rematch_children = rematch_children || m_sheet->TestsAncestorFeature(feature);
            });
            style.features = std::move(features);
        }
        bool rules_changed = false;
        if (match && !text) {
            if (new_place)
                style.features = m_sheet->SelectorFeatures(element);
            SharedPtr<const StyleDefinition> definition = m_sheet->Match(element);
            rules_changed = definition != style.definition;
            style.definition = std::move(definition);
        }
        style.sheet_serial = m_sheetSerial;

        bool inline_changed = false;
        if (!text && (first || (flags & kDirtyInlineStyle))) {
            PropertyVector parsed;
            if (const Variant* attribute = element.GetAttribute("style"))
                parsed = ParseInlineStyle(attribute->Get<String>(), element.GetAddress());
            inline_changed = !(parsed == style.InlineProperties());
            if (inline_changed)
                style.EditExtras().inline_properties = std::move(parsed);
        }

        PropertyIdSet child_pass_down;
        const bool recompute = first || rules_changed || inline_changed || (flags & kDirtyValues) || !pass_down.Empty()
                               || style.dp_ratio != m_dpRatio;
        if ((match && !text) || recompute)
            ++MutableStats().elements_restyled;
        if (recompute)
            child_pass_down = Compute(element, style, parent, pass_down, first, rules_changed);

        if (rematch_children || !child_pass_down.Empty()) {
            // The walk changes nothing in the tree (hooks run after it), so indexes stay valid.
            for (const ElementPtr& child : data.children)
                Visit(*child, style.computed, child_pass_down, rematch_children);
            PruneDirtyChildren(element);
        } else if (flags & kDirtyDescendant) {
            // Only the children that changed, or hold a change: a clean one keeps its style.
            Vector<Element*> dirty;
            CollectDirtyChildren(element, kDirtyStyleFlags | kDirtyDescendant, dirty);
            for (Element* child : dirty)
                Visit(*child, style.computed, child_pass_down, false);
            PruneDirtyChildren(element);
        }
    }

    /** Merges the layers and computes the values; returns what the children must take over. */
    PropertyIdSet Compute(Element& element, ElementStyle& style, const SharedPtr<const ComputedStyle>& parent,
                          const PropertyIdSet& pass_down, bool first, bool rules_changed)
    {
        SharedPtr<const PropertyVector> declared = Merge(style);
        SharedPtr<const ComputedStyle> computed = ComputeShared(declared, parent);

        const PropertyIdSet changed = first ? m_specification.RegisteredIds()
                                            : Changed(style, *declared, *computed, pass_down);
        // New rules may change a value an animation masks, so the hook hears of them anyway.
        if (const StyleChangeHook hook = Hook(); hook && (!changed.Empty() || rules_changed)) {
            const PropertyVector& old_declared = style.declared ? *style.declared : EmptyProperties();
            const ComputedStyle& old_computed = style.computed ? *style.computed : DefaultComputedStyle();
            hook(element, StyleChange{changed, first, rules_changed, old_declared, *declared, old_computed});
        }
        if (!changed.Empty()) {
            // Transforms never move boxes, but what a parent's subtree may draw where (its reach,
            // which paint and hit testing cull by) depends on whether a child is transformed.
            const bool reach_changed = !first && changed.Contains(PropertyId::Transform) && style.computed
                                       && HasTransform(*style.computed) != HasTransform(*computed);
            MarkDirty(element, (changed & m_specification.LayoutIds()).Empty() && !reach_changed
                                   ? kDirtyPaint
                                   : kDirtyLayout | kDirtyOwnLayoutStyle);
            if (!IsTextNode(element)) // text nodes have no OnPropertyChange of their own
                m_changes.push_back({element.GetObserverPtr(), changed});
        }
        style.declared = std::move(declared);
        if (style.extras && style.extras->values)
            style.extras->values = computed->values;
        style.computed = std::move(computed);
        style.dp_ratio = m_dpRatio;
        return changed & m_passDownIds;
    }

    static const PropertyVector& EmptyProperties()
    {
        static const PropertyVector empty;
        return empty;
    }

    /** The layers merged: the definition's own vector (or one shared empty vector) when nothing
        lies above it, else a vector of the element's own. */
    static SharedPtr<const PropertyVector> Merge(const ElementStyle& style)
    {
        static const SharedPtr<const PropertyVector> empty = std::make_shared<const PropertyVector>();
        if (!style.HasOwnLayers())
            return style.definition ? SharedPtr<const PropertyVector>(style.definition, &style.definition->properties) : empty;
        auto merged = std::make_shared<PropertyVector>();
        if (style.definition)
            *merged = style.definition->properties;
        merged->Overlay(style.extras->inline_properties);
        merged->Overlay(style.extras->local);
        merged->Overlay(style.extras->animated);
        return merged;
    }

    /** The computed style of these declared values under this parent style. Values shared by many
        elements (a definition's) under one parent style are computed once per walk; the entry
        keeps both keys alive, so no address is reused for another style while the walk lasts. */
    SharedPtr<const ComputedStyle> ComputeShared(const SharedPtr<const PropertyVector>& declared,
                                                 const SharedPtr<const ComputedStyle>& parent)
    {
        const bool shared = declared.use_count() > 1; // a definition's (or the empty vector), not the element's own
        const ComputedKey key{declared.get(), parent.get()};
        if (shared) {
            if (const auto found = m_computed.find(key); found != m_computed.end())
                return found->second.computed;
        }
        auto computed = std::make_shared<ComputedStyle>();
        ComputeStyle(*declared, parent.get(), m_dpRatio, *computed);
        if (shared)
            m_computed.emplace(key, ComputedEntry{declared, parent, computed});
        return computed;
    }

    /** The properties whose values differ from the last computation. */
    PropertyIdSet Changed(const ElementStyle& style, const PropertyVector& declared, const ComputedStyle& computed,
                          const PropertyIdSet& pass_down) const
    {
        PropertyIdSet changed;
        if (style.declared.get() != &declared)
            ForEachDifference(style.declared ? *style.declared : EmptyProperties(), declared,
                              [&](PropertyId id) { changed.Insert(id); });
        // Inherited values the element does not declare itself follow its parent's.
        for (const PropertyId id : pass_down) {
            if (!declared.Contains(id))
                changed.Insert(id);
        }
        const ComputedValues& before = style.computed->values;
        const ComputedValues& after = computed.values;
        const bool font_size_changed = before.font_size() != after.font_size();
        const bool dp_ratio_changed = style.dp_ratio != m_dpRatio;
        if (font_size_changed || dp_ratio_changed) {
            for (const auto& [id, property] : declared) {
                const bool relative = property.unit == Unit::EM || property.unit == Unit::DP || id == PropertyId::Transform;
                if (dp_ratio_changed || relative)
                    changed.Insert(id);
            }
        }
        if (font_size_changed)
            changed.Insert(PropertyId::FontSize);
        if (before.line_height() != after.line_height())
            changed.Insert(PropertyId::LineHeight);
        if (before.opacity() != after.opacity())
            changed.Insert(PropertyId::Opacity);
        return changed;
    }

    struct ComputedKey {
        const PropertyVector* declared;
        const ComputedStyle* parent;
        bool operator==(const ComputedKey&) const = default;
    };
    struct ComputedKeyHash {
        std::size_t operator()(const ComputedKey& key) const
        {
            return std::hash<const void*>()(key.declared) * 31 + std::hash<const void*>()(key.parent);
        }
    };
    struct ComputedEntry {
        SharedPtr<const PropertyVector> declared;
        SharedPtr<const ComputedStyle> parent;
        SharedPtr<const ComputedStyle> computed;
    };

    const PropertySpecification& m_specification;
    float m_dpRatio;
    PropertyIdSet m_passDownIds;
    SharedPtr<const CompiledStyleSheet> m_sheet;
    std::uint32_t m_sheetSerial = 0;
    ChunkedVector<Change, 512> m_changes;
    std::unordered_map<ComputedKey, ComputedEntry, ComputedKeyHash> m_computed;
};

bool NeedsStyle(const Element& element)
{
    return (ElementAccess::Data(element).dirty & (kDirtyStyleFlags | kDirtyDescendant)) != 0;
}

} // namespace

void SetStyleChangeHook(StyleChangeHook hook)
{
    Hook() = hook;
}

void UpdateStyle(Context& context)
{
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        StyleWalker walker(ContextAccess::Data(context).dp_ratio);
        bool any = false;
        for (ElementDocument* document : GetDocuments(context)) {
            DocumentData& document_data = *GetDocumentData(*document);
            ElementStyle& document_style = GetElementStyle(*document);
            if (document_data.closing || (document_style.computed && !NeedsStyle(*document)))
                continue;
            UniquePtr<StyleSheet>& style_sheet = document_style.EditExtras().style_sheet;
            if (!style_sheet)
                style_sheet = StyleSheetAccess::Make(LoadStyleSheets(context, document_data.style_sheet_sources));
            walker.StyleDocument(*document, StyleSheetAccess::Compiled(*style_sheet));
            any = true;
        }
        if (!any)
            return;
        // The hooks run once the tree is styled; what they change is styled in the next pass.
        walker.Changes().ForEach([](const StyleWalker::Change& change) {
            if (Element* alive = change.element.get())
                ElementAccess::CallOnPropertyChange(*alive, change.changed);
        });
    }
}

} // namespace Rml::Detail

#pragma once

#include "dom/ElementData.h"
#include "style/CompiledStyleSheet.h"
#include "style/ComputedStyle.h"
#include "style/PropertyVector.h"

#include "Rml/PropertyIdSet.h"
#include "Rml/StyleSheet.h"

#include <optional>

// The style of one element: its layers (lowest first: the matched rules of the built-in sheet and
// the document's sheets, the inline "style", local properties, animated values), the values they
// merge into and what was computed from them. Rules and inline style are read in the style step of
// Context::Update; local and animated values are read at once.

namespace Rml::Detail {

/** What few elements have beyond their matched rules: the inline, local and animated layers, a
    document's style sheet object and the copy of the computed values GetComputedValues hands out. */
struct StyleExtras {
    PropertyVector inline_properties;
    PropertyVector local;
    /** Written by animations and transitions, above every other layer. */
    PropertyVector animated;
    /** Documents only: the style sheet object GetStyleSheet hands out. */
    UniquePtr<StyleSheet> style_sheet;
    /** The element's own copy of the public part of its computed style, made by the first
        GetComputedValues after the element was styled and kept up to date from then on, so what
        GetComputedValues returns stays in place for the element's lifetime. */
    std::optional<ComputedValues> values;
};

/** Every element that is styled has one (text nodes included), so it holds only what each needs:
    what it was matched against and the results, shared with the elements styled alike. */
struct ElementStyle final : ModuleState {
    /** The matched rules, merged; null until the element is first styled. */
    SharedPtr<const StyleDefinition> definition;
    /** Every layer merged, as at the last computation; the definition's own properties (shared)
        when the element has no inline, local or animated values, as most elements have none. */
    SharedPtr<const PropertyVector> declared;
    /** Null until the element is styled. Elements with the same declared values under the same
        parent style share one (the rows of a list share theirs). */
    SharedPtr<const ComputedStyle> computed;
    /** The selector features of the element at the last match that the sheets test
        (CompiledStyleSheet::SelectorFeatures). */
    FeatureList features;
    float dp_ratio = 1.f;
    /** The serial of the sheets the rules were matched against (CompiledStyleSheet::Serial); 0
        before the first match. */
    std::uint32_t sheet_serial = 0;
    /** Null while the element has none of what StyleExtras holds. */
    UniquePtr<StyleExtras> extras;

    const PropertyVector& InlineProperties() const { return extras ? extras->inline_properties : NoProperties(); }
    const PropertyVector& Local() const { return extras ? extras->local : NoProperties(); }
    const PropertyVector& Animated() const { return extras ? extras->animated : NoProperties(); }
    /** Whether a layer above the matched rules holds a value. */
    bool HasOwnLayers() const
    {
        return extras && !(extras->inline_properties.Empty() && extras->local.Empty() && extras->animated.Empty());
    }
    /** The extras, made when missing. */
    StyleExtras& EditExtras();

    /** A clone starts with the same local properties; its animations start again on their own. */
    UniquePtr<ModuleState> CloneFor(Element& clone) const override;

    static const PropertyVector& NoProperties();
};
// Every styled element has one: it stays within 96 bytes of heap (a malloc chunk of 16-byte steps).
static_assert(sizeof(void*) != 8 || sizeof(ElementStyle) <= 88, "ElementStyle grew: keep what few elements need in StyleExtras");

/** The element's style, or null before it needs one. */
ElementStyle* FindElementStyle(const Element& element);
/** The element's style, made on first use. */
ElementStyle& GetElementStyle(Element& element);

/** The computed style of the last style step (the defaults for an element not styled yet). */
const ComputedStyle& GetComputedStyle(const Element& element);
/** The @keyframes of that name in the sheets of the element's document, or null (also for an
    element outside a document). */
const KeyframesRule* FindKeyframes(const Element& element, const String& name);

/** The value declared for the element itself by its highest layer, or null. */
const Property* FindLocalValue(const Element& element, PropertyId id);

/** Sets or removes a value of the animated layer (for animations and transitions); a change is
    computed in the next style step. */
void SetAnimatedProperty(Element& element, PropertyId id, const Property& property);
void RemoveAnimatedProperty(Element& element, PropertyId id);

/** What a style computation changed on one element, for the animation module (transitions start
    from the old values when the matched rules changed). */
struct StyleChange {
    /** The properties whose values changed, as OnPropertyChange receives them. */
    const PropertyIdSet& changed;
    /** The element's first style (nothing changed from an earlier one). */
    bool first = false;
    /** The element's matched rules changed (a class, attribute, pseudo-class, id or its place). */
    bool rules_changed = false;
    const PropertyVector& old_declared;
    const PropertyVector& new_declared;
    const ComputedStyle& old_computed;
};
using StyleChangeHook = void (*)(Element& element, const StyleChange& change);
/** Installs (or, with null, removes) the function called for each element whose style changed
    or whose matched rules changed, during the style step, before any OnPropertyChange of that step. */
void SetStyleChangeHook(StyleChangeHook hook);

/** Runs the style step of Context::Update for every document of the context. */
void UpdateStyle(Context& context);

} // namespace Rml::Detail

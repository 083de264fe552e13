#include "anim/ElementAnimation.h"
#include "anim/Interpolate.h"
#include "style/PropertySpecification.h"

#include "Rml/Animation.h"
#include "Rml/Element.h"
#include "Rml/Log.h"

#include <algorithm>

// What a style change starts: keyframe animations when the element's `animation` value changes
// (its first style included), transitions when its matched rules changed a value its `transition`
// names. Local values, inline style and the element's first style start no transition.

namespace Rml::Detail {

namespace {

/** The value the element's rules, inline style and local properties give it (the animated layer
    left out), else its parent's value for an inherited property, else the default. */
Property CascadedValue(Element& element, PropertyId id)
{
    if (const ElementStyle* style = FindElementStyle(element)) {
        for (const PropertyVector* layer : {&style->Local(), &style->InlineProperties()}) {
            if (const Property* value = layer->Get(id))
                return *value;
        }
        if (style->definition) {
            if (const Property* value = style->definition->properties.Get(id))
                return *value;
        }
    }
    const PropertyDefinition* definition = StyleSpecification().GetProperty(id);
    if (definition->IsInherited()) {
        if (Element* parent = element.GetParentNode())
            return *parent->GetProperty(id);
    }
    return *definition->GetDefaultValue();
}

/** The value the element showed before this change (its animated layer included). */
Property ShownValue(Element& element, const PropertyVector& declared, PropertyId id)
{
    if (const Property* value = declared.Get(id))
        return *value;
    return CascadedValue(element, id); // not declared: inherited or default, unchanged by the element's rules
}

void RestartKeyframes(Element& element, const PropertyVector& declared)
{
    StopAnimations(element, AnimationOrigin::kKeyframes);
    const Property* value = declared.Get(PropertyId::Animation);
    if (!value)
        return;
    for (const Animation& declaration : value->Get<AnimationList>()) {
        const KeyframesRule* keyframes = FindKeyframes(element, declaration.name);
        if (!keyframes) {
            Log::Message(Log::LT_WARNING, "Element '%s': there are no @keyframes named '%s'.", element.GetAddress().c_str(),
                         declaration.name.c_str());
            continue;
        }
        if (!(declaration.duration > 0.f))
            continue;
        for (const PropertyId id : keyframes->properties) {
            ActiveAnimation animation;
            animation.id = id;
            animation.origin = AnimationOrigin::kKeyframes;
            for (const Keyframe& keyframe : keyframes->keyframes) {
                if (const Property* key = keyframe.properties.Get(id))
                    animation.keys.push_back({keyframe.time, *key});
            }
            // A rule without a 0% or 100% block starts or ends on the cascaded value (CSS).
            if (animation.keys.front().time > 0.f)
                animation.keys.insert(animation.keys.begin(), {0.f, CascadedValue(element, id)});
            if (animation.keys.back().time < 1.f)
                animation.keys.push_back({1.f, CascadedValue(element, id)});
            animation.tween = declaration.tween;
            animation.duration = declaration.duration;
            animation.delay = declaration.delay;
            animation.iterations = declaration.num_iterations;
            animation.alternate = declaration.alternate;
            animation.paused = declaration.paused;
            StartAnimation(element, std::move(animation));
        }
    }
}

/** The timing the list gives a property (its own entry, the last one naming it, else `all`'s). */
const Transition* FindTransition(const TransitionList& list, PropertyId id)
{
    const Transition* own = nullptr;
    const Transition* all = nullptr;
    for (const Transition& transition : list.transitions) {
        if (transition.id == id)
            own = &transition;
        else if (transition.id == PropertyId::Invalid)
            all = &transition;
    }
    return own ? own : all;
}

void StartTransitions(Element& element, const StyleChange& change)
{
    const Property* value = change.new_declared.Get(PropertyId::Transition);
    if (!value)
        return;
    const TransitionList list = value->Get<TransitionList>();
    if (list.none)
        return;

    PropertyIdSet candidates;
    for (const Transition& transition : list.transitions) {
        if (transition.id != PropertyId::Invalid)
            candidates.Insert(transition.id);
    }
    if (list.all) {
        for (const PropertyVector* declared : {&change.old_declared, &change.new_declared}) {
            for (const auto& [id, property] : *declared)
                candidates.Insert(id);
        }
        candidates.Erase(PropertyId::Transition);
        candidates.Erase(PropertyId::Animation);
    }

    for (const PropertyId id : candidates) {
        const Transition* timing = FindTransition(list, id);
        ActiveAnimation* running = FindAnimation(element, id);
        if (!timing || !(timing->duration > 0.f) || (running && running->origin != AnimationOrigin::kTransition))
            continue; // an animation of the property is in charge
        const Property target = CascadedValue(element, id);
        const Property old_target = running ? running->target : ShownValue(element, change.old_declared, id);
        if (target == old_target)
            continue;
        // From the value shown now, so a reversal mid-way starts where the last one stood.
        const Property from = ShownValue(element, change.old_declared, id);
        if (from == target) { // back where it stands: nothing to animate
            if (running)
                StopAnimation(element, id);
            continue;
        }
        ActiveAnimation transition;
        transition.id = id;
        transition.origin = AnimationOrigin::kTransition;
        transition.keys = {{0.f, from}, {1.f, target}};
        transition.tween = timing->tween;
        transition.duration = timing->duration;
        transition.delay = timing->delay;
        transition.target = target;
        StartAnimation(element, std::move(transition));
    }
}

} // namespace

void OnStyleChange(Element& element, const StyleChange& change)
{
    if (IsTextNode(element))
        return;
    if (change.first || change.changed.Contains(PropertyId::Animation))
        RestartKeyframes(element, change.new_declared);
    if (!change.first && change.rules_changed)
        StartTransitions(element, change);
}

} // namespace Rml::Detail

/*
 * Computes the value between two style properties for an eased position t. Interpolate tries
 * Mixed, which handles pairs of transforms, of colours and of numeric values, and steps from one
 * value to the other when the pair cannot be blended. Numbers in different units are first
 * resolved to pixels or degrees against the element, so a result can depend on its font size,
 * context and parent box. Interpolates runs the same attempt only to learn whether it succeeds.
 */
#include "anim/Interpolate.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/Transform.h"

#include <algorithm>
#include <iterator>
#include <numbers>
#include <optional>

namespace Rml::Detail {

namespace {

constexpr Unit kNumeric = Unit::NUMBER | Unit::LENGTH_PERCENT | Unit::ANGLE;

bool IsNumeric(const Property& property)
{
    return Any(property.unit & kNumeric);
}

float Lerp(float a, float b, float t)
{
    // Deliberately unclamped: a tween that overshoots to 1.2 takes 10 to 20 on to 22.
    return a + (b - a) * t;
}

/** Whether a percentage of this property is one of the containing block's height. */
bool IsVertical(PropertyId id)
{
    // Every other property takes its percentages from the width.
    switch (id) {
    case PropertyId::Top:
    case PropertyId::Bottom:
    case PropertyId::Height:
    case PropertyId::MinHeight:
    case PropertyId::MaxHeight:
        return true;
    default:
        return false;
    }
}

/** A length (or angle) in pixels (or degrees); nothing for a percentage before any layout. */
std::optional<float> Resolve(const Element& element, PropertyId id, NumericValue value)
{
    switch (value.unit) {
    case Unit::PX:
    case Unit::NUMBER:
    case Unit::DEG:
        return value.number;
    case Unit::RAD:
        // Degrees are the common unit for angles, so pi radians become 180.
        return value.number * 180.f / std::numbers::pi_v<float>;
    case Unit::EM:
        // At a font size of 16 pixels, 2em gives 32.
        return value.number * GetComputedStyle(element).values.font_size();
    case Unit::DP: {
        const Context* context = element.GetContext();
        // Outside a context there is no ratio to ask for, so 1 is used.
        return value.number * (context ? context->GetDensityIndependentPixelRatio() : 1.f);
    }
    case Unit::PERCENT: {
        Element* parent = element.GetParentNode();
        // Without a parent a percentage has no base; the empty result makes the caller fall back
        // to a step.
        if (!parent)
            return std::nullopt;
        const Vector2f size = parent->GetBox().GetSize(BoxArea::Content);
        // 25 percent of a content width of 400 gives 100 pixels.
        return value.number / 100.f * (IsVertical(id) ? size.y : size.x);
    }
    default:
        return std::nullopt;
    }
}

/** Two numbers of one kind interpolated: in their own unit, else through pixels (degrees). */
std::optional<NumericValue> Mix(const Element& element, PropertyId id, NumericValue a, NumericValue b, float t)
{
    // Keeping the unit needs no layout, and the result still follows it: 0% to 50% gives 25%
    // halfway, not a fixed pixel count.
    if (a.unit == b.unit)
        return NumericValue{Lerp(a.number, b.number, t), a.unit};
    const bool angles = Any(a.unit & Unit::ANGLE) && Any(b.unit & Unit::ANGLE);
    // A plain number counts as a length, so 0 blends with 10px. An angle and a length share no
    // common unit and are refused below.
    const bool lengths = Any(a.unit & (Unit::LENGTH_PERCENT | Unit::NUMBER)) && Any(b.unit & (Unit::LENGTH_PERCENT | Unit::NUMBER));
    if (!angles && !lengths)
        return std::nullopt;
    const auto from = Resolve(element, id, a);
    const auto to = Resolve(element, id, b);
    if (!from || !to)
        return std::nullopt;
    // From 1em at a 16 pixel font to 48px, halfway is 32px.
    return NumericValue{Lerp(*from, *to, t), angles ? Unit::DEG : Unit::PX};
}

Colourb MixColours(Colourb a, Colourb b, float t)
{
    // Premultiplied, so a fade from transparent does not pass through the transparent colour's black.
    const float alpha_a = float(a.alpha) / 255.f;
    const float alpha_b = float(b.alpha) / 255.f;
    const float alpha = Lerp(alpha_a, alpha_b, t);
    const auto channel = [&](byte ca, byte cb) {
        // Full transparency leaves no colour to recover and would divide by zero; an overshooting
        // t can even take alpha below 0.
        if (alpha <= 0.f)
            return byte(0);
        const float premultiplied = Lerp(float(ca) * alpha_a, float(cb) * alpha_b, t);
        // Divides alpha out again and rounds to nearest. Fading (0, 0, 0, 0) to opaque red,
        // halfway has alpha 0.5 and premultiplied red 127.5, which gives red 255 rather than a
        // darkened 128. The clamp also catches overshoot.
        return byte(std::clamp(premultiplied / alpha + 0.5f, 0.f, 255.f));
    };
    return Colourb(channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue),
                   byte(std::clamp(alpha * 255.f + 0.5f, 0.f, 255.f)));
}

/** The identity primitive of the same kind as `primitive` (units kept). */
TransformPrimitive Identity(const TransformPrimitive& primitive)
{
    using namespace Transforms;
    return std::visit(
        [](const auto& p) -> TransformPrimitive {
            using P = std::decay_t<decltype(p)>;
            // A zero that keeps the unit lets Mix take its same-unit path, so `none` to a
            // translation of 50% blends as percentages.
            if constexpr (std::is_same_v<P, TranslateX>)
                return TranslateX(0.f, p.x.unit);
            else if constexpr (std::is_same_v<P, TranslateY>)
                return TranslateY(0.f, p.y.unit);
            else if constexpr (std::is_same_v<P, Translate2D>)
                return Translate2D(NumericValue{0.f, p.x.unit}, NumericValue{0.f, p.y.unit});
            else if constexpr (std::is_same_v<P, Rotate2D>)
                return Rotate2D(0.f, p.angle.unit);
            else if constexpr (std::is_same_v<P, Scale2D>)
                return Scale2D(1.f, 1.f);
            else
                return P(1.f);
        },
        primitive);
}

Transform::PrimitiveList PrimitivesOf(const Property& property)
{
    // A null transform stands for `none` and gives an empty list.
    const TransformPtr transform = property.value.Get<TransformPtr>();
    return transform ? transform->GetPrimitives() : Transform::PrimitiveList();
}

/** Both lists with `none` (empty) promoted to the identity of the other side's primitives;
    nothing when they differ in kinds or order. */
std::optional<std::pair<Transform::PrimitiveList, Transform::PrimitiveList>> MatchTransforms(const Property& from,
                                                                                           const Property& to)
{
    Transform::PrimitiveList a = PrimitivesOf(from);
    Transform::PrimitiveList b = PrimitivesOf(to);
    // When both sides are empty, both stay empty and count as a match.
    if (a.empty())
        std::ranges::transform(b, std::back_inserter(a), Identity);
    if (b.empty())
        std::ranges::transform(a, std::back_inserter(b), Identity);
    // Lists are paired by position, and the variant index is the primitive's kind, so the same
    // primitives in another order do not match.
    if (a.size() != b.size())
        return std::nullopt;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].index() != b[i].index())
            return std::nullopt;
    }
    return std::pair(std::move(a), std::move(b));
}

std::optional<TransformPrimitive> MixPrimitive(const Element& element, const TransformPrimitive& a,
                                               const TransformPrimitive& b, float t)
{
    using namespace Transforms;
    const auto mix = [&](NumericValue x, NumericValue y) { return Mix(element, PropertyId::Transform, x, y, t); };
    return std::visit(
        [&](const auto& p) -> std::optional<TransformPrimitive> {
            using P = std::decay_t<decltype(p)>;
            // std::get throws when the kinds differ, so callers must pass pairs that
            // MatchTransforms has accepted.
            const P& q = std::get<P>(b);
            if constexpr (std::is_same_v<P, TranslateX>) {
                const auto x = mix(p.x, q.x);
                return x ? std::optional<TransformPrimitive>(TranslateX(x->number, x->unit)) : std::nullopt;
            } else if constexpr (std::is_same_v<P, TranslateY>) {
                const auto y = mix(p.y, q.y);
                return y ? std::optional<TransformPrimitive>(TranslateY(y->number, y->unit)) : std::nullopt;
            } else if constexpr (std::is_same_v<P, Translate2D>) {
                const auto x = mix(p.x, q.x);
                const auto y = mix(p.y, q.y);
                return x && y ? std::optional<TransformPrimitive>(Translate2D(*x, *y)) : std::nullopt;
            } else if constexpr (std::is_same_v<P, Rotate2D>) {
                const auto angle = mix(p.angle, q.angle);
                return angle ? std::optional<TransformPrimitive>(Rotate2D(angle->number, angle->unit)) : std::nullopt;
            } else if constexpr (std::is_same_v<P, ScaleX>) {
                return ScaleX(Lerp(p.x, q.x, t));
            } else if constexpr (std::is_same_v<P, ScaleY>) {
                return ScaleY(Lerp(p.y, q.y, t));
            } else {
                // Reached by Scale2D, the one kind the branches above leave over. Scale factors
                // have no unit, so unlike the other primitives they cannot fail to mix.
                return Scale2D(Lerp(p.x, q.x, t), Lerp(p.y, q.y, t));
            }
        },
        a);
}

std::optional<Property> MixTransforms(const Element& element, const Property& from, const Property& to, float t)
{
    const auto lists = MatchTransforms(from, to);
    if (!lists)
        return std::nullopt;
    Transform::PrimitiveList mixed;
    for (std::size_t i = 0; i < lists->first.size(); ++i) {
        const auto primitive = MixPrimitive(element, lists->first[i], lists->second[i], t);
        // One primitive that cannot be mixed fails the whole transform, so the value steps as a
        // unit rather than in parts.
        if (!primitive)
            return std::nullopt;
        mixed.push_back(*primitive);
    }
    // An empty result becomes a null transform, the form PrimitivesOf reads as `none`.
    return Property(mixed.empty() ? TransformPtr() : std::make_shared<Transform>(std::move(mixed)), Unit::TRANSFORM);
}

std::optional<Property> Mixed(const Element& element, PropertyId id, const Property& from, const Property& to, float t)
{
    // Both sides must be of the same kind; a keyword against a length, for example, falls through
    // to the empty result.
    if (from.unit == Unit::TRANSFORM && to.unit == Unit::TRANSFORM)
        return MixTransforms(element, from, to, t);
    if (from.unit == Unit::COLOUR && to.unit == Unit::COLOUR)
        return Property(MixColours(from.value.Get<Colourb>(), to.value.Get<Colourb>(), t), Unit::COLOUR);
    if (IsNumeric(from) && IsNumeric(to)) {
        const auto value = Mix(element, id, from.GetNumericValue(), to.GetNumericValue(), t);
        if (value)
            return Property(value->number, value->unit);
    }
    return std::nullopt;
}

} // namespace

Property Interpolate(const Element& element, PropertyId id, const Property& from, const Property& to, float t)
{
    std::optional<Property> mixed = Mixed(element, id, from, to, t);
    // The position is the eased one, so the switch comes where the tween crosses 0.5, which need
    // not be half the time.
    if (!mixed)
        return t < 0.5f ? from : to;
    // Keeps the definition, so the value prints and compares as a parsed one.
    mixed->definition = to.definition ? to.definition : from.definition;
    // Chosen by the same test as the definition, so the index and the definition come from the
    // same property.
    mixed->parser_index = to.definition ? to.parser_index : from.parser_index;
    return *mixed;
}

bool Interpolates(const Element& element, PropertyId id, const Property& from, const Property& to)
{
    // Any t would do, since success depends on the units, the primitives and the element, not on
    // the position.
    return Mixed(element, id, from, to, 0.5f).has_value();
}

} // namespace Rml::Detail

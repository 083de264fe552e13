/*
 * Reads `transition`, `animation` and `decorator` values into properties, and writes property
 * values back as RCSS text. The three parsers share one signature and sit in a table that
 * FindStyleValueParser searches by name. Each splits its value at commas, builds a local list and
 * assigns the property only on success, so a false result leaves the property untouched.
 * Property::ToString goes the other way, choosing a formatter by the unit the property carries.
 */
#include "style/StyleParsers.h"

#include "parse/Markup.h"
#include "parse/RcssTokenizer.h"
#include "style/PropertySpecification.h"

#include "Rml/Animation.h"
#include "Rml/Decorator.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/Factory.h"
#include "Rml/Log.h"
#include "Rml/Transform.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace Rml {

namespace Detail {

namespace {

// Only `text` is trimmed and lower-cased, so `keyword` must be given in lower case.
bool IsKeyword(std::string_view text, std::string_view keyword)
{
    return ToLowerAscii(TrimRcss(text)) == keyword;
}

// Nothing when the text is not a time, which lets the callers go on to the next possible reading
// of the word.
std::optional<float> ParseSeconds(std::string_view text)
{
    const auto value = ParseNumericValue(text, Unit::S, Unit::UNKNOWN);
    return value ? std::optional<float>(value->number) : std::nullopt;
}

/** transition: none | <properties|all> <duration> [<delay>] [<tween>] [, ...] */
bool ParseTransitions(std::string_view value, std::string_view /*parameters*/, Property& property)
{
    TransitionList list;
    if (IsKeyword(value, "none")) {
        property = Property(list, Unit::TRANSITION);
        return true;
    }
    // The untouched list is what `none` stores above, so a real list has to clear the flag;
    // FormatTransitions tests it.
    list.none = false;
    for (const std::string_view group : SplitRcssList(value, ',')) {
        Vector<PropertyId> ids;
        bool all = false;
        Vector<float> times;
        std::optional<Tween> tween;
        for (const std::string_view word : SplitRcssWords(group)) {
            // Words may come in any order, and the first reading that fits wins: time, tween,
            // `all`, then property name. Only the times depend on order among themselves, the
            // first being the duration and the second the delay.
            if (const auto seconds = ParseSeconds(word)) {
                // A second tween in the same group is not taken here and ends up in the property
                // name lookup.
                times.push_back(*seconds);
            } else if (const auto parsed_tween = ParseTween(word); parsed_tween && !tween) {
                tween = parsed_tween;
            } else if (IsKeyword(word, "all")) {
                all = true;
            } else {
                // One name may yield several ids. An unknown name rejects the whole value, not
                // just its group.
                const Vector<PropertyId> named = StyleSpecification().ExpandName(word);
                if (named.empty())
                    return false;
                ids.insert(ids.end(), named.begin(), named.end());
            }
        }
        // The last test is true when `all` and property names are both present or both missing, so
        // `all opacity 1s` and a bare `1s` are refused. A negative duration is refused too, but a
        // negative delay is allowed.
        if (times.empty() || times.size() > 2 || times[0] < 0.f || all == !ids.empty())
            return false;
        // PropertyId::Invalid stays in the entry only for `all`, and FormatTransitions writes it
        // back as that word. For `opacity 0.5s 1s` the duration is 0.5, the delay 1 and the tween
        // the default one.
        const Transition timing{PropertyId::Invalid, tween.value_or(Tween()), times[0], times.size() > 1 ? times[1] : 0.f};
        if (all) {
            list.all = true;
            list.transitions.push_back(timing);
        }
        // Named properties each get an entry with the same timing: `width height 2s` makes two
        // entries of 2 seconds.
        for (const PropertyId id : ids) {
            Transition transition = timing;
            transition.id = id;
            list.transitions.push_back(transition);
        }
    }
    if (list.transitions.empty())
        return false;
    property = Property(list, Unit::TRANSITION);
    return true;
}

/** animation: none | <duration> [<delay>] [<tween>] [<count>|infinite] [alternate] [paused] <name> [, ...] */
bool ParseAnimations(std::string_view value, std::string_view /*parameters*/, Property& property)
{
    AnimationList list;
    if (IsKeyword(value, "none")) {
        property = Property(list, Unit::ANIMATION);
        return true;
    }
    for (const std::string_view group : SplitRcssList(value, ',')) {
        Animation animation;
        Vector<float> times;
        bool has_tween = false;
        bool has_count = false;
        for (const std::string_view word : SplitRcssWords(group)) {
            const String lower = ToLowerAscii(word);
            // The name is tried last, so a word with a special meaning is taken as a name only
            // once that meaning is used up. In `2s infinite infinite` the first `infinite` sets
            // the count and the second becomes the name.
            if (const auto seconds = ParseSeconds(word)) {
                times.push_back(*seconds);
            } else if (const auto tween = ParseTween(word); tween && !has_tween) {
                animation.tween = *tween;
                has_tween = true;
            } else if (lower == "infinite" && !has_count) {
                // A negative count means endless; FormatAnimations turns it back into `infinite`.
                animation.num_iterations = -1;
                has_count = true;
            } else if (const auto count = ParseNumericValue(word, Unit::NUMBER, Unit::NUMBER); count && !has_count) {
                // Only whole counts from 1 up are valid: 2.5 becomes 2 as an int and no longer
                // compares equal, and 0 fails the first test.
                if (count->number < 1.f || count->number != float(int(count->number)))
                    return false;
                animation.num_iterations = int(count->number);
                has_count = true;
            } else if (lower == "alternate") {
                animation.alternate = true;
            } else if (lower == "paused") {
                // The word is stored as written, not lower-cased, so animation names keep their
                // case.
                animation.paused = true;
            } else if (animation.name.empty() && std::ranges::all_of(word, IsRcssNameChar)) {
                animation.name = String(word);
            } else {
                return false;
            }
        }
        // Duration and name are the two required parts; the rest keeps its defaults.
        if (times.empty() || times.size() > 2 || times[0] < 0.f || animation.name.empty())
            return false;
        animation.duration = times[0];
        animation.delay = times.size() > 1 ? times[1] : 0.f;
        list.push_back(std::move(animation));
    }
    if (list.empty())
        return false;
    property = Property(list, Unit::ANIMATION);
    return true;
}

/** decorator: none | <name>(<arguments>) [, ...], each name a registered decorator instancer; the
    arguments go through that instancer's "decorator" shorthand into its own properties. */
bool ParseDecorators(std::string_view value, std::string_view /*parameters*/, Property& property)
{
    // Trimmed before use because this text is also stored in the list and returned unchanged by
    // Property::ToString.
    value = TrimRcss(value);
    if (IsKeyword(value, "none")) {
        // A null pointer stands for `none`, so readers of the property must test for it.
        property = Property(DecoratorsPtr(), Unit::DECORATOR);
        return true;
    }
    auto list = std::make_shared<DecoratorDeclarationList>();
    list->value = String(value);
    for (const std::string_view item : SplitRcssList(value, ',')) {
        // A bare name without brackets is accepted and treated as a call with no arguments.
        const auto function = ParseRcssFunction(item);
        const std::string_view name = function ? function->name : item;
        const std::string_view arguments = function ? function->arguments : std::string_view();
        if (name.empty() || !std::ranges::all_of(name, IsRcssNameChar))
            return false;
        DecoratorDeclaration declaration;
        declaration.type = ToLowerAscii(name);
        declaration.instancer = Factory::GetDecoratorInstancer(declaration.type);
        if (!declaration.instancer) {
            // Logged here because the plain false result cannot tell an unknown decorator from a
            // malformed value.
            Log::Message(Log::LT_WARNING, "There is no decorator named '%s'.", declaration.type.c_str());
            return false;
        }
        PropertyVector properties;
        if (const PropertySpecification* specification = declaration.instancer->GetPropertySpecification()) {
            // Defaults go in before the arguments are parsed, so properties the arguments do not
            // mention still have a value.
            specification->AddDefaults(properties);
            if (!arguments.empty() && !specification->ParseDeclaration("decorator", arguments, properties))
                return false;
        } else if (!arguments.empty()) {
            // An instancer without a specification has no properties to put arguments into, so
            // only its bare name or empty brackets are valid.
            return false;
        }
        for (const auto& [id, parsed] : properties)
            declaration.properties.SetProperty(id, parsed);
        list->list.push_back(std::move(declaration));
    }
    if (list->list.empty())
        return false;
    property = Property(DecoratorsPtr(std::move(list)), Unit::DECORATOR);
    return true;
}

// Each entry ties a parser name to its function and to the unit its properties carry, which is the
// unit Property::ToString switches on.
constexpr std::array kStyleValueParsers{
    ValueParser{"transition", &ParseTransitions, Unit::TRANSITION},
    ValueParser{"animation", &ParseAnimations, Unit::ANIMATION},
    ValueParser{"decorator", &ParseDecorators, Unit::DECORATOR},
};

// Serves lengths and angles inside transforms as well as plain numeric properties in
// Property::ToString.
String FormatNumeric(const NumericValue& value)
{
    return FormatRcssNumber(value.number) + String(UnitSuffix(value.unit));
}

String FormatSeconds(float seconds)
{
    return FormatRcssNumber(seconds) + "s";
}

} // namespace

// Alpha is written even when the colour is opaque: red 255, green 0, blue 128 and alpha 255 give
// `#ff0080ff`.
String FormatColour(Colourb colour)
{
    // Room for `#`, eight hex digits and the terminating zero.
    std::array<char, 10> text{};
    std::snprintf(text.data(), text.size(), "#%02x%02x%02x%02x", colour.red, colour.green, colour.blue, colour.alpha);
    return String(text.data());
}

// The comparison is exact, so the name must be in lower case. The result points into a constant
// table and stays valid for the whole run.
const ValueParser* FindStyleValueParser(std::string_view name)
{
    for (const ValueParser& parser : kStyleValueParsers) {
        if (parser.name == name)
            return &parser;
    }
    return nullptr;
}

// A null transform and one without primitives both read as `none`.
String FormatTransform(const Transform* transform)
{
    if (!transform || transform->GetPrimitives().empty())
        return "none";
    String text;
    for (const TransformPrimitive& primitive : transform->GetPrimitives()) {
        if (!text.empty())
            text += ' ';
        // The type of each primitive is picked at compile time. The last branch takes any type not
        // listed above it, so a new primitive needs its own branch: without an `angle` member it
        // would not compile, and with one it would be written as a rotation.
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, Transforms::TranslateX>)
                    text += "translateX(" + FormatNumeric(p.x) + ")";
                else if constexpr (std::is_same_v<T, Transforms::TranslateY>)
                    text += "translateY(" + FormatNumeric(p.y) + ")";
                else if constexpr (std::is_same_v<T, Transforms::Translate2D>)
                    text += "translate(" + FormatNumeric(p.x) + ", " + FormatNumeric(p.y) + ")";
                else if constexpr (std::is_same_v<T, Transforms::ScaleX>)
                    text += "scaleX(" + FormatRcssNumber(p.x) + ")";
                else if constexpr (std::is_same_v<T, Transforms::ScaleY>)
                    text += "scaleY(" + FormatRcssNumber(p.y) + ")";
                else if constexpr (std::is_same_v<T, Transforms::Scale2D>)
                    text += "scale(" + FormatRcssNumber(p.x) + ", " + FormatRcssNumber(p.y) + ")";
                else
                    text += "rotate(" + FormatNumeric(p.angle) + ")";
            },
            primitive);
    }
    return text;
}

String FormatTransitions(const TransitionList& transitions)
{
    if (transitions.none || transitions.transitions.empty())
        return "none";
    String text;
    for (const Transition& transition : transitions.transitions) {
        if (!text.empty())
            text += ", ";
        // Delay and tween are written even when they have their default values, so `opacity 1s`
        // comes back as `opacity 1s 0s` followed by the tween.
        text += transition.id == PropertyId::Invalid ? String("all") : StyleSpecification().GetPropertyName(transition.id);
        text += " " + FormatSeconds(transition.duration) + " " + FormatSeconds(transition.delay) + " "
                + transition.tween.ToString();
    }
    return text;
}

String FormatAnimations(const AnimationList& animations)
{
    if (animations.empty())
        return "none";
    String text;
    for (const Animation& animation : animations) {
        if (!text.empty())
            text += ", ";
        // The parts follow the order of the syntax given at ParseAnimations, with the name last.
        // The count is written even when it is 1.
        text += FormatSeconds(animation.duration) + " " + FormatSeconds(animation.delay) + " " + animation.tween.ToString()
                + " " + (animation.num_iterations < 0 ? String("infinite") : std::to_string(animation.num_iterations));
        if (animation.alternate)
            text += " alternate";
        if (animation.paused)
            text += " paused";
        text += " " + animation.name;
    }
    return text;
}

} // namespace Detail

// The unit says which type the value holds, so each case must ask for the type that the parser of
// that unit stored.
String Property::ToString() const
{
    using namespace Detail;
    switch (unit) {
    case Unit::KEYWORD: {
        // A keyword is stored as its index, and the word itself is looked up in the parameters of
        // the parser that accepted it. Without a definition, a valid parser index or a word at
        // that index, the bare number is returned.
        const int index = value.Get<int>(-1);
        if (definition && parser_index >= 0
            && std::size_t(parser_index) < PropertyDefinitionAccess::NumParsers(*definition)) {
            const std::string_view keyword =
                KeywordAt(PropertyDefinitionAccess::ParserParameters(*definition, std::size_t(parser_index)), index);
            if (!keyword.empty())
                return String(keyword);
        }
        return std::to_string(index);
    }
    case Unit::STRING:
        return value.Get<String>();
    case Unit::COLOUR:
        return FormatColour(value.Get<Colourb>());
    case Unit::TRANSFORM:
        return FormatTransform(value.Get<TransformPtr>().get());
    case Unit::TRANSITION:
        return FormatTransitions(value.Get<TransitionList>());
    case Unit::ANIMATION:
        return FormatAnimations(value.Get<AnimationList>());
    case Unit::DECORATOR: {
        const DecoratorsPtr decorators = value.Get<DecoratorsPtr>();
        // Gives back the declaration text as it was parsed rather than rebuilding it from the
        // instancers' properties.
        return decorators ? decorators->value : String("none");
    }
    case Unit::UNKNOWN:
        return value.Get<String>();
    // The remaining units hold a float, written with the suffix of the unit.
    default:
        return FormatNumeric({value.Get<float>(), unit});
    }
}

} // namespace Rml

/*
 * Turns property and shorthand registrations into lookup tables and reads declarations such as
 * `name: value` through them. Registration resolves names to ids, and those ids index the
 * definition vectors. Parsing then goes from name to id to definition, and a property's text is
 * offered to its parsers in the order they were added. A shorthand splits or repeats its value
 * over its items, which may be shorthands themselves, so parsing recurses with a depth count.
 * Items must be registered before the shorthand that names them, and parsers must be attached
 * before a property can accept text or have a usable default.
 */
#include "style/PropertySpecification.h"

#include "parse/Markup.h"
#include "parse/RcssTokenizer.h"
#include "style/StyleParsers.h"

#include "Rml/Animation.h"
#include "Rml/Log.h"
#include "Rml/Transform.h"

#include <array>
#include <bit>
#include <cmath>

namespace Rml {

// The default is kept as text at first, because no parser is attached yet that could read it.
// Until AddParser finds one that accepts it, m_defaultValue has no definition, and SetDefault
// takes that to mean there is no default to apply.
PropertyDefinition::PropertyDefinition(PropertyId id, const String& default_value, bool inherited,
                                       bool forces_layout)
    : m_id(id), m_defaultText(default_value), m_inherited(inherited), m_forcesLayout(forces_layout)
{}

PropertyDefinition& PropertyDefinition::AddParser(const String& parser_name, const String& parser_parameters)
{
    // The name is stored in lower case and looked up again at each parse, so the stored form has
    // to be the one FindParser was asked about here.
    const String name = Detail::ToLowerAscii(parser_name);
    if (!Detail::FindParser(name)) {
        Log::Message(Log::LT_WARNING, "AddParser: there is no property parser named '%s'; it was ignored.",
                     parser_name.c_str());
        // Returning the definition unchanged keeps a chain of AddParser calls going after an
        // unknown name.
        return *this;
    }
    m_parsers.push_back({name, parser_parameters});
    // The default value is read once a parser accepts it.
    if (!m_defaultValue.definition) {
        // All parsers attached so far are tried, so the default may stay unread for several calls.
        // With the default "auto", a first parser that takes numbers leaves it unset and a later
        // keyword parser that lists "auto" fills it in. Once set, further parsers do not change
        // it.
        Property parsed;
        if (Detail::ParsePropertyValue(*this, m_defaultText, parsed))
            m_defaultValue = parsed;
    }
    return *this;
}

namespace Detail {

const ValueParser* FindParser(std::string_view name)
{
    // Parsers of the style module are asked first, so one of them hides a general value parser of
    // the same name.
    if (const ValueParser* parser = FindStyleValueParser(name))
        return parser;
    return FindValueParser(name);
}

bool ParsePropertyValue(const PropertyDefinition& definition, std::string_view value, Property& property)
{
    for (std::size_t i = 0; i < PropertyDefinitionAccess::NumParsers(definition); ++i) {
        const ValueParser* parser = FindParser(PropertyDefinitionAccess::ParserName(definition, i));
        // A fresh property for each attempt keeps what a refusing parser may have written out of
        // the result; the caller's property is assigned on success alone.
        Property parsed;
        if (parser && parser->parse(value, PropertyDefinitionAccess::ParserParameters(definition, i), parsed)) {
            // The property keeps a plain pointer to the definition, so the definition must outlive
            // it. The index says which parser, and so which parameters, made the value.
            parsed.definition = &definition;
            parsed.parser_index = int(i);
            property = std::move(parsed);
            return true;
        }
    }
    return false;
}

namespace {

/** The value in the form the parsers make for `unit`, or NONE when it does not fit. */
Variant NormaliseValue(const Variant& value, Unit unit, std::string_view parameters)
{
    switch (unit) {
    case Unit::KEYWORD: {
        int index = -1;
        // For keywords the parameters are the comma-separated list and the value is a position in
        // it. With "none, block, inline" the count is 3, so 0 to 2 fit while -1 and 3 do not.
        const std::size_t count = SplitRcssList(parameters, ',').size();
        if (!value.GetInto(index) || index < 0 || std::size_t(index) >= count)
            return {};
        return Variant(index);
    }
    case Unit::STRING:
        return value.GetType() == Variant::STRING ? value : Variant();
    case Unit::COLOUR:
        return value.GetType() == Variant::COLOURB ? value : Variant();
    case Unit::TRANSFORM: {
        if (value.GetType() != Variant::TRANSFORMPTR)
            return {};
        const TransformPtr transform = value.Get<TransformPtr>();
        // An empty transform is no transform.
        return transform && transform->GetPrimitives().empty() ? Variant(TransformPtr()) : value;
    }
    case Unit::TRANSITION:
        return value.GetType() == Variant::TRANSITIONLIST ? value : Variant();
    case Unit::ANIMATION:
        return value.GetType() == Variant::ANIMATIONLIST ? value : Variant();
    case Unit::DECORATOR:
        return value.GetType() == Variant::DECORATORSPTR ? value : Variant();
    default: {
        float number = 0.f;
        // Strings are turned away before a conversion to a number is tried. Infinities and NaN are
        // refused too, as is a number outside the range the parser's parameters allow.
        if (value.GetType() == Variant::STRING || !value.GetInto(number) || !std::isfinite(number) ||
            !NumberFitsRange(number, parameters))
            return {};
        return Variant(number);
    }
    }
}

} // namespace

std::optional<Property> NormaliseProperty(const PropertyDefinition& definition, const Property& property)
{
    // Units are bit flags, and a parser's `units` is a mask of those it can make. A property value
    // has to carry exactly one, since no bit or several bits would leave the form of the value
    // undecided.
    if (!std::has_single_bit(unsigned(property.unit)))
        return std::nullopt;
    for (std::size_t i = 0; i < PropertyDefinitionAccess::NumParsers(definition); ++i) {
        const ValueParser* parser = FindParser(PropertyDefinitionAccess::ParserName(definition, i));
        if (!parser || !Any(parser->units & property.unit))
            continue;
        Variant value = NormaliseValue(property.value, property.unit,
                                       PropertyDefinitionAccess::ParserParameters(definition, i));
        // A parser can make the right unit and still refuse the value, for instance because of a
        // narrower range, so the search goes on to the next parser.
        if (value.GetType() == Variant::NONE)
            continue;
        Property normalised(std::move(value), property.unit);
        normalised.definition = &definition;
        normalised.parser_index = int(i);
        return normalised;
    }
    return std::nullopt;
}

PropertyDefinition& UnregisteredDefinition()
{
    // A static object keeps the returned reference valid, so AddParser calls chained onto a failed
    // registration have something to act on outside any specification.
    static PropertyDefinition definition(PropertyId::Invalid, String(), false, false);
    return definition;
}

// The starting ids leave room below them for ids that are passed in explicitly; the counters move
// up only when a new name arrives without one.
PropertySpecification::PropertySpecification(PropertyId first_property_id, ShorthandId first_shorthand_id)
    : m_nextPropertyId(int(first_property_id)), m_nextShorthandId(int(first_shorthand_id))
{}

PropertyDefinition& PropertySpecification::RegisterProperty(const String& name, const String& default_value,
                                                           bool inherited, bool forces_layout, PropertyId id)
{
    const String key = ToLowerAscii(name);
    // Properties and shorthands share one set of names. ParseDeclaration looks for a property
    // first, so a shorthand with the same name could not be reached.
    if (key.empty() || m_shorthandIds.contains(key)) {
        Log::Message(Log::LT_ERROR, "RegisterProperty: '%s' cannot name a property.", name.c_str());
        return UnregisteredDefinition();
    }
    // A known name keeps its id even when the caller passes another one. Otherwise an explicit id
    // is used as given, and the counter supplies one below MaxNumIds when none was passed.
    if (const auto found = m_propertyIds.find(key); found != m_propertyIds.end())
        id = found->second;
    else if (id == PropertyId::Invalid)
        id = m_nextPropertyId < int(PropertyId::MaxNumIds) ? PropertyId(m_nextPropertyId++) : PropertyId::Invalid;
    if (id == PropertyId::Invalid) {
        Log::Message(Log::LT_ERROR, "RegisterProperty: no property id is left for '%s'.", name.c_str());
        return UnregisteredDefinition();
    }

    const auto index = std::size_t(id);
    // The id is the index, so gaps between ids become null definitions and empty names.
    // Definitions are held by pointer, so growing the vector does not move them and references
    // handed out earlier stay good.
    if (m_properties.size() <= index) {
        m_properties.resize(index + 1);
        m_propertyNames.resize(index + 1);
    }
    // A property registered again keeps its definition object, so parsed values stay valid.
    if (m_properties[index])
        *m_properties[index] = PropertyDefinition(id, default_value, inherited, forces_layout);
    else
        m_properties[index] = std::make_unique<PropertyDefinition>(id, default_value, inherited, forces_layout);
    m_propertyNames[index] = key;
    m_propertyIds[key] = id;
    m_registered.Insert(id);
    // The Erase branches matter when a property is redefined: without them a flag from the earlier
    // registration would remain in the set.
    inherited ? m_inherited.Insert(id) : m_inherited.Erase(id);
    forces_layout ? m_layout.Insert(id) : m_layout.Erase(id);
    return *m_properties[index];
}

ShorthandId PropertySpecification::RegisterShorthand(const String& name, const String& property_names,
                                                     ShorthandType type, ShorthandId id)
{
    const String key = ToLowerAscii(name);
    if (key.empty() || m_propertyIds.contains(key)) {
        Log::Message(Log::LT_ERROR, "RegisterShorthand: '%s' cannot name a shorthand.", name.c_str());
        return ShorthandId::Invalid;
    }
    // The definition is built aside and stored at the end, so a failed registration uses up no id
    // and leaves an existing shorthand of that name as it was.
    auto shorthand = std::make_unique<ShorthandDefinition>();
    shorthand->name = key;
    shorthand->type = type;
    for (const std::string_view item_name : SplitRcssList(property_names, ',')) {
        // Names are resolved to ids now, not at parse time. As the two kinds share their names, at
        // most one of the two ids is valid, and the parsing code relies on that to tell them
        // apart.
        ShorthandItem item{GetPropertyId(item_name), GetShorthandId(item_name)};
        if (item.property == PropertyId::Invalid && item.shorthand == ShorthandId::Invalid) {
            Log::Message(Log::LT_ERROR, "RegisterShorthand '%s': '%s' is neither a property nor a shorthand.",
                         name.c_str(), String(item_name).c_str());
            return ShorthandId::Invalid;
        }
        shorthand->items.push_back(item);
    }
    if (shorthand->items.empty()) {
        Log::Message(Log::LT_ERROR, "RegisterShorthand '%s': no properties given.", name.c_str());
        return ShorthandId::Invalid;
    }

    if (const auto found = m_shorthandIds.find(key); found != m_shorthandIds.end())
        id = found->second;
    else if (id == ShorthandId::Invalid)
        id = m_nextShorthandId < int(ShorthandId::MaxNumIds) ? ShorthandId(m_nextShorthandId++) : ShorthandId::Invalid;
    if (id == ShorthandId::Invalid) {
        Log::Message(Log::LT_ERROR, "RegisterShorthand: no shorthand id is left for '%s'.", name.c_str());
        return ShorthandId::Invalid;
    }
    shorthand->id = id;
    const auto index = std::size_t(id);
    if (m_shorthands.size() <= index)
        m_shorthands.resize(index + 1);
    // Registering a known name again replaces and frees the old definition, so pointers from
    // GetShorthand do not survive it. The new one starts without flex_rules, so SetFlexRules has
    // to be called after registration, and again after each repeat.
    m_shorthands[index] = std::move(shorthand);
    m_shorthandIds[key] = id;
    return id;
}

void PropertySpecification::SetFlexRules(ShorthandId id)
{
    // An id without a shorthand is ignored.
    if (std::size_t(id) < m_shorthands.size() && m_shorthands[std::size_t(id)])
        m_shorthands[std::size_t(id)]->flex_rules = true;
}

PropertyId PropertySpecification::GetPropertyId(std::string_view name) const
{
    // Keys are stored in lower case, so lowering the name here makes the lookup ignore ASCII case.
    const auto found = m_propertyIds.find(ToLowerAscii(name));
    return found == m_propertyIds.end() ? PropertyId::Invalid : found->second;
}

ShorthandId PropertySpecification::GetShorthandId(std::string_view name) const
{
    const auto found = m_shorthandIds.find(ToLowerAscii(name));
    return found == m_shorthandIds.end() ? ShorthandId::Invalid : found->second;
}

const String& PropertySpecification::GetPropertyName(PropertyId id) const
{
    // Static, because the function returns a reference that has to outlive the call.
    static const String empty;
    return std::size_t(id) < m_propertyNames.size() ? m_propertyNames[std::size_t(id)] : empty;
}

const PropertyDefinition* PropertySpecification::GetProperty(PropertyId id) const
{
    // PropertyId::Invalid yields null, since RegisterProperty refuses to store anything under it.
    // ParseDeclaration and ParseItem rely on this to move on to the shorthand.
    return std::size_t(id) < m_properties.size() ? m_properties[std::size_t(id)].get() : nullptr;
}

const ShorthandDefinition* PropertySpecification::GetShorthand(ShorthandId id) const
{
    return std::size_t(id) < m_shorthands.size() ? m_shorthands[std::size_t(id)].get() : nullptr;
}

bool PropertySpecification::ParseDeclaration(std::string_view name, std::string_view value, PropertyVector& out) const
{
    if (const PropertyDefinition* definition = GetProperty(GetPropertyId(name))) {
        Property property;
        if (!ParsePropertyValue(*definition, value, property))
            return false;
        out.Set(definition->GetId(), property);
        return true;
    }
    const ShorthandDefinition* shorthand = GetShorthand(GetShorthandId(name));
    // Shorthand parsing writes as it goes and may fail halfway, so it works on a temporary that is
    // merged only on success. This is what keeps `out` untouched on failure.
    PropertyVector parsed;
    if (!shorthand || !ParseShorthand(*shorthand, value, parsed, 0))
        return false;
    out.Overlay(parsed);
    return true;
}

Vector<PropertyId> PropertySpecification::ExpandName(std::string_view name) const
{
    Vector<PropertyId> ids;
    if (const PropertyId id = GetPropertyId(name); id != PropertyId::Invalid)
        ids.push_back(id);
    else if (const ShorthandDefinition* shorthand = GetShorthand(GetShorthandId(name)))
        ExpandShorthand(*shorthand, ids, 0);
    return ids;
}

void PropertySpecification::ExpandShorthand(const ShorthandDefinition& shorthand, Vector<PropertyId>& ids, int depth) const
{
    // Ids come out in item order, nested shorthands in place, and a property covered twice is
    // listed twice.
    for (const ShorthandItem& item : shorthand.items) {
        if (item.property != PropertyId::Invalid)
            ids.push_back(item.property);
        else if (const ShorthandDefinition* inner = GetShorthand(item.shorthand); inner && depth < 8)
            ExpandShorthand(*inner, ids, depth + 1);
    }
}

void PropertySpecification::AddDefaults(PropertyVector& out) const
{
    for (const PropertyId id : m_registered)
        SetDefault(id, out);
}

void PropertySpecification::SetDefault(PropertyId id, PropertyVector& out) const
{
    const PropertyDefinition* definition = GetProperty(id);
    // A default that no parser has accepted carries no definition and is skipped, so the property
    // stays absent from `out`.
    if (definition && definition->GetDefaultValue()->definition)
        out.Set(id, *definition->GetDefaultValue());
}

bool PropertySpecification::ParseItem(const ShorthandItem& item, std::string_view value, PropertyVector& out,
                                      int depth) const
{
    if (const PropertyDefinition* definition = GetProperty(item.property)) {
        Property property;
        if (!ParsePropertyValue(*definition, value, property))
            return false;
        out.Set(item.property, property);
        return true;
    }
    const ShorthandDefinition* shorthand = GetShorthand(item.shorthand);
    // A nested shorthand writes straight into `out` and may leave part of its properties there
    // when it fails. The depth grows here, once per level of nesting.
    return shorthand && ParseShorthand(*shorthand, value, out, depth + 1);
}

bool PropertySpecification::ParseShorthand(const ShorthandDefinition& shorthand, std::string_view value,
                                           PropertyVector& out, int depth) const
{
    // Shorthands over shorthands are registered by name, so a cycle cannot form; the bound is a guard.
    if (depth > 8)
        return false;
    if (shorthand.flex_rules)
        return ParseFlex(shorthand, value, out);

    const Vector<ShorthandItem>& items = shorthand.items;
    // Applies the defaults of the items from index `from` on, looking through nested shorthands.
    // It runs before the values are parsed, so parsed values overwrite the defaults.
    const auto set_defaults = [&](std::size_t from) {
        Vector<PropertyId> ids;
        for (std::size_t i = from; i < items.size(); ++i) {
            if (items[i].property != PropertyId::Invalid)
                ids.push_back(items[i].property);
            else if (const ShorthandDefinition* inner = GetShorthand(items[i].shorthand))
                ExpandShorthand(*inner, ids, depth + 1);
        }
        for (const PropertyId id : ids)
            SetDefault(id, out);
    };

    switch (shorthand.type) {
    case ShorthandType::FallThrough: {
        // Each value goes to the next item that accepts it; the items it skips keep their defaults.
        set_defaults(0);
        // The position only moves forward and an item takes at most one word. With items A, B and
        // C, if the first word is refused by A and taken by B, A keeps its default and the second
        // word is offered to C alone; if C refuses it, the whole value fails.
        std::size_t next = 0;
        for (const std::string_view word : SplitRcssWords(value)) {
            while (next < items.size() && !ParseItem(items[next], word, out, depth))
                ++next;
            if (next == items.size())
                return false;
            ++next;
        }
        return true;
    }
    case ShorthandType::Replicate:
    case ShorthandType::Box: {
        const Vector<std::string_view> words = SplitRcssWords(value);
        // This check also protects the table lookup below, which subtracts one from the word
        // count.
        if (words.empty())
            return false;
        // The row is the word count minus one, the column is the item, and the entry is the word
        // to use. "1px 2px 3px" picks row {0, 1, 2, 1}, giving the four items 1px, 2px, 3px and
        // 2px.
        static constexpr std::array<std::array<std::size_t, 4>, 4> kBoxOrder{
            {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}}};
        // A Box without exactly four items follows the Replicate rule: one word for all items, or
        // one word per item.
        const bool box = shorthand.type == ShorthandType::Box && items.size() == 4;
        if (box ? words.size() > 4 : (words.size() != 1 && words.size() != items.size()))
            return false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::size_t word = box ? kBoxOrder[words.size() - 1][i] : (words.size() == 1 ? 0 : i);
            if (!ParseItem(items[i], words[word], out, depth))
                return false;
        }
        return true;
    }
    case ShorthandType::FallBack:
        for (const ShorthandItem& item : items) {
            // The whole value is offered to one item after another. A separate vector for each
            // attempt drops what a refused nested shorthand has already written.
            PropertyVector parsed;
            if (ParseItem(item, value, parsed, depth)) {
                out.Overlay(parsed);
                return true;
            }
        }
        return false;
    case ShorthandType::RecursiveRepeat:
        for (const ShorthandItem& item : items) {
            // Each item reads the whole value, and a single refusal fails the shorthand.
            if (!ParseItem(item, value, out, depth))
                return false;
        }
        return true;
    case ShorthandType::RecursiveCommaSeparated: {
        const Vector<std::string_view> parts = SplitRcssList(value, ',');
        if (parts.empty() || parts.size() > items.size())
            return false;
        // Parts belong to items by position. With three items and two parts, the third item gets
        // its defaults and the first two are parsed.
        set_defaults(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (!ParseItem(items[i], parts[i], out, depth))
                return false;
        }
        return true;
    }
    }
    return false;
}

bool PropertySpecification::ParseFlex(const ShorthandDefinition& shorthand, std::string_view value,
                                      PropertyVector& out) const
{
    // flex: none | auto | <grow> [<shrink>] [<basis>] | <basis>; a value it leaves out takes CSS's
    // default for the shorthand: grow 1, shrink 1, basis 0%.
    if (shorthand.items.size() != 3)
        return false;
    const PropertyId grow = shorthand.items[0].property;
    const PropertyId shrink = shorthand.items[1].property;
    const PropertyId basis = shorthand.items[2].property;
    // Sets one of the three properties from text through its own parsers, so their ranges apply
    // here too. Nothing is written when the text is refused.
    const auto parse = [&](PropertyId id, std::string_view text) {
        const PropertyDefinition* definition = GetProperty(id);
        Property property;
        if (!definition || !ParsePropertyValue(*definition, text, property))
            return false;
        out.Set(id, property);
        return true;
    };
    // Lowered and trimmed for the keyword comparison only; the words below are split from the
    // value as it was given.
    const String keyword = ToLowerAscii(TrimRcss(value));
    if (keyword == "none")
        return parse(grow, "0") && parse(shrink, "0") && parse(basis, "auto");
    if (keyword == "auto")
        return parse(grow, "1") && parse(shrink, "1") && parse(basis, "auto");

    const Vector<std::string_view> words = SplitRcssWords(value);
    if (words.empty() || words.size() > 3)
        return false;
    bool has_grow = false;
    bool has_shrink = false;
    bool has_basis = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Whether a word is a plain number decides its role: the first number is grow and the
        // second shrink, as long as no basis has come before. A third number falls through to the
        // basis parser.
        const bool number = ParseNumericValue(words[i], Unit::NUMBER, Unit::NUMBER).has_value();
        // A factor the property refuses (a negative one) refuses the whole value.
        if (number && !has_grow && !has_basis) {
            if (!parse(grow, words[i]))
                return false;
            has_grow = true;
        } else if (number && has_grow && !has_shrink && !has_basis) {
            if (!parse(shrink, words[i]))
                return false;
            // For "2 3" the loop ends with grow 2 and shrink 3, and the last line adds the basis
            // 0%.
            has_shrink = true;
        } else if (!has_basis && parse(basis, words[i])) {
            has_basis = true;
        } else {
            // Reached by a second basis, by a number after the basis, and by a word the basis
            // property refuses.
            return false;
        }
    }
    // Each parse call runs only when its part was left out, so given values are not overwritten. A
    // lone "2" ends as grow 2, shrink 1, basis 0%.
    return (has_grow || parse(grow, "1")) && (has_shrink || parse(shrink, "1")) && (has_basis || parse(basis, "0%"));
}

} // namespace Detail
} // namespace Rml

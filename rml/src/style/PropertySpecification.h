#pragma once

#include "parse/PropertyParsers.h"
#include "style/PropertyVector.h"

#include "Rml/PropertyDefinition.h"
#include "Rml/PropertyIdSet.h"

#include <optional>
#include <string_view>

// A set of property and shorthand definitions with the parsing of declarations through them: the
// style sheet specification's (the built-in properties and the ones the program registers), and
// one per decorator instancer (the properties its decorators take).

namespace Rml::Detail {

/** The engine's way to a definition's private parts. */
struct PropertyDefinitionAccess {
    static std::size_t NumParsers(const PropertyDefinition& definition) { return definition.m_parsers.size(); }
    static const String& ParserName(const PropertyDefinition& definition, std::size_t index)
    {
        return definition.m_parsers[index].name;
    }
    static const String& ParserParameters(const PropertyDefinition& definition, std::size_t index)
    {
        return definition.m_parsers[index].parameters;
    }
};

/** One property or shorthand that a shorthand sets. */
struct ShorthandItem {
    PropertyId property = PropertyId::Invalid;
    ShorthandId shorthand = ShorthandId::Invalid;
};

struct ShorthandDefinition {
    ShorthandId id = ShorthandId::Invalid;
    String name;
    ShorthandType type = ShorthandType::FallThrough;
    Vector<ShorthandItem> items;
    /** `flex`, whose one- and two-value forms have defaults of their own (CSS's). */
    bool flex_rules = false;
};

/** The parser of that name: the value parsers, plus "transition", "animation" and "decorator". */
const ValueParser* FindParser(std::string_view name);

/** Reads `value` with the definition's parsers in order; the first that accepts it wins and is
    recorded in the property (with the definition). False when none accepts it. */
bool ParsePropertyValue(const PropertyDefinition& definition, std::string_view value, Property& property);
/** A value given as a Property (SetProperty, Animate) in the form a parser of the definition would
    have made it (numbers as float, keywords as int, an empty transform as none); nothing when no
    parser of the definition makes that unit or the value does not fit it. */
std::optional<Property> NormaliseProperty(const PropertyDefinition& definition, const Property& property);

class PropertySpecification {
public:
    /** Properties and shorthands registered without an id of their own get ids from these up. */
    explicit PropertySpecification(PropertyId first_property_id = PropertyId(1),
                                   ShorthandId first_shorthand_id = ShorthandId(1));

    /** Registers (or, for a known name, redefines in place, keeping the id) a property; `id` gives a
        built-in property its fixed id. On failure (no name, no id left, a shorthand's name) logs an
        error and returns a definition that belongs to nothing. */
    PropertyDefinition& RegisterProperty(const String& name, const String& default_value, bool inherited,
                                         bool forces_layout, PropertyId id = PropertyId::Invalid);
    /** Registers a shorthand over comma-separated property (and, for the recursive types,
        shorthand) names; Invalid, logged, when a name is unknown. */
    ShorthandId RegisterShorthand(const String& name, const String& property_names, ShorthandType type,
                                  ShorthandId id = ShorthandId::Invalid);
    /** Marks a shorthand as `flex`. */
    void SetFlexRules(ShorthandId id);

    PropertyId GetPropertyId(std::string_view name) const;
    ShorthandId GetShorthandId(std::string_view name) const;
    /** "" for an unknown id. */
    const String& GetPropertyName(PropertyId id) const;
    const PropertyDefinition* GetProperty(PropertyId id) const;
    const ShorthandDefinition* GetShorthand(ShorthandId id) const;

    /** Reads the declaration `name: value` of a property or shorthand into `out` (a shorthand sets
        every property it covers, the ones its value leaves out to their defaults). False, with
        `out` untouched, when the name is unknown or the value does not parse. */
    bool ParseDeclaration(std::string_view name, std::string_view value, PropertyVector& out) const;
    /** Sets every registered property to its default value in `out`. */
    void AddDefaults(PropertyVector& out) const;
    /** The properties a name stands for: the property itself, or every property a shorthand
        covers; empty for an unknown name. */
    Vector<PropertyId> ExpandName(std::string_view name) const;

    const PropertyIdSet& RegisteredIds() const { return m_registered; }
    const PropertyIdSet& InheritedIds() const { return m_inherited; }
    const PropertyIdSet& LayoutIds() const { return m_layout; }

private:
    bool ParseShorthand(const ShorthandDefinition& shorthand, std::string_view value, PropertyVector& out,
                        int depth) const;
    bool ParseItem(const ShorthandItem& item, std::string_view value, PropertyVector& out, int depth) const;
    void SetDefault(PropertyId id, PropertyVector& out) const;
    bool ParseFlex(const ShorthandDefinition& shorthand, std::string_view value, PropertyVector& out) const;
    void ExpandShorthand(const ShorthandDefinition& shorthand, Vector<PropertyId>& ids, int depth) const;

    UnorderedMap<String, PropertyId> m_propertyIds;
    UnorderedMap<String, ShorthandId> m_shorthandIds;
    /** Indexed by id; null where no property has that id. */
    Vector<UniquePtr<PropertyDefinition>> m_properties;
    Vector<String> m_propertyNames;
    Vector<UniquePtr<ShorthandDefinition>> m_shorthands;
    int m_nextPropertyId;
    int m_nextShorthandId;
    PropertyIdSet m_registered;
    PropertyIdSet m_inherited;
    PropertyIdSet m_layout;
};

/** The style sheet specification: the built-in properties and shorthands, then the program's.
    Made on first use; ResetStyleSpecification forgets it (Shutdown), so the next use starts again
    from the built-in ones. */
PropertySpecification& StyleSpecification();
void ResetStyleSpecification();

/** What property registrations return when they fail. */
PropertyDefinition& UnregisteredDefinition();

} // namespace Rml::Detail

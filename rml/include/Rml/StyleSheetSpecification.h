#pragma once

#include "Rml/PropertyDefinition.h"
#include "Rml/PropertyIds.h"
#include "Rml/Types.h"

namespace Rml {

/** The registry of style properties and shorthands: the built-in ones, and the ones the program
    registers after Initialise (its image element registers "object-fit"). */
class StyleSheetSpecification {
public:
    /** Registers a property; returns its definition, to which parsers are added. Registering a
        name again replaces the earlier definition (keeping its id). */
    static PropertyDefinition& RegisterProperty(const String& property_name, const String& default_value,
                                                bool inherited, bool forces_layout = false);
    /** Registers a shorthand over comma-separated property (or shorthand) names. */
    static ShorthandId RegisterShorthand(const String& shorthand_name, const String& property_names,
                                         ShorthandType type);

    /** PropertyId::Invalid for an unknown name. */
    static PropertyId GetPropertyId(const String& property_name);
    static ShorthandId GetShorthandId(const String& shorthand_name);
    /** "" for an unknown id. */
    static const String& GetPropertyName(PropertyId id);
    /** Null for an unknown id. */
    static const PropertyDefinition* GetProperty(PropertyId id);
};

} // namespace Rml

#pragma once

#include "Rml/Property.h"
#include "Rml/PropertyIds.h"
#include "Rml/Types.h"

namespace Rml {

namespace Detail {
struct PropertyDefinitionAccess;
}

/** How a shorthand distributes its values over its properties. */
enum class ShorthandType {
    /** Each value goes to the first property (in order) whose parsers accept it. */
    FallThrough,
    /** One value for all properties, or one value each. */
    Replicate,
    /** One to four values in CSS box order (top, right, bottom, left). */
    Box,
    /** The first property that accepts the whole value takes it. */
    FallBack,
    /** The value goes to each listed property or shorthand in turn. */
    RecursiveRepeat,
    /** Comma-separated values go to the listed properties or shorthands in order. */
    RecursiveCommaSeparated,
};

/** A registered style property: its id, default value, inheritance and layout flags and the
    parsers that read its values. Made by StyleSheetSpecification::RegisterProperty (or a decorator
    instancer's RegisterProperty) and owned by the engine. */
class PropertyDefinition {
public:
    PropertyDefinition(PropertyId id, const String& default_value, bool inherited, bool forces_layout);

    /** Adds a parser by name ("keyword", "string", "number", "length", "colour", ...) with its
        parameters (for "keyword": the keywords, comma-separated, in index order). An unknown
        parser name is logged and ignored. Returns this definition for chaining. */
    PropertyDefinition& AddParser(const String& parser_name, const String& parser_parameters = "");

    PropertyId GetId() const { return m_id; }
    bool IsInherited() const { return m_inherited; }
    bool IsLayoutForced() const { return m_forcesLayout; }
    /** The default value, parsed once the first parser is added. */
    const Property* GetDefaultValue() const { return &m_defaultValue; }
    const String& GetDefaultText() const { return m_defaultText; }

private:
    friend struct Detail::PropertyDefinitionAccess;

    struct ParserRef {
        String name;
        String parameters;
    };

    PropertyId m_id;
    String m_defaultText;
    Property m_defaultValue;
    bool m_inherited;
    bool m_forcesLayout;
    Vector<ParserRef> m_parsers;
};

} // namespace Rml

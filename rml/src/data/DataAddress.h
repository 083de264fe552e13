#pragma once

#include "Rml/DataVariable.h"
#include "Rml/Types.h"
#include "Rml/Variant.h"

#include <expected>
#include <string_view>

// Addresses into a data model: `name`, `a.b.c`, `a[3]`, `list.size`. A name is first looked up
// among the aliases in scope (data-alias-X and the data-for iterators, innermost first), else it
// is a top-level variable of the model. Resolution happens once, when a view is bound.

namespace Rml {
class DataModel;
}

namespace Rml::Detail {

/** A place in a model's data: a top-level variable and the members and indexes below it. */
struct DataPath {
    String variable;
    DataAddress steps;

    /** "a.b[3]", for messages. */
    String ToString() const;
};

/** Whether `c` may start a name in an address or script. */
bool IsDataNameStart(char c);
bool IsDataNameChar(char c);
/** Whether the whole text is one name (letters, digits and '_', not starting with a digit). */
bool IsDataName(std::string_view text);

/** Parses an address written as `name{.name|[index]}`; a message on failure. */
std::expected<DataAddress, String> ParseDataAddress(std::string_view text);

/** A name that stands for something else below an element: an address (data-alias-X, the data-for
    iterator) or a fixed value (the data-for index). */
struct DataAlias {
    String name;
    DataPath path;
    bool is_constant = false;
    Variant constant;
};

/** What an address resolved to: a path into the model, or a fixed value. */
struct ResolvedAddress {
    DataPath path;
    bool is_constant = false;
    Variant constant;
};

/** The model and the aliases that apply at one element while a document is bound. */
struct DataScope {
    DataModel* model = nullptr;
    /** Innermost last. */
    Vector<DataAlias> aliases;

    /** Resolves an address through the aliases to a bound variable; a message when its first name
        is neither an alias nor a variable of the model. */
    std::expected<ResolvedAddress, String> Resolve(const DataAddress& address) const;
};

} // namespace Rml::Detail

/*
 * Parses addresses such as items[3].name and resolves them against the aliases and data model of a
 * scope. An address is a name followed by member and item steps; resolving replaces the first name
 * with a variable or an alias's path and keeps the other steps. Failures come back as readable
 * text in the unexpected value.
 */
#include "data/DataAddress.h"

#include "data/DataModel.h"

#include <algorithm>
#include <charconv>

namespace Rml::Detail {

String DataPath::ToString() const
{
    String text = variable;
    for (const DataAddressEntry& step : steps) {
        // An index from 0 marks an item step; a negative one means the step is a member name.
        // Variable "items" with steps 3 and "name" gives "items[3].name".
        if (step.index >= 0)
            text += "[" + std::to_string(step.index) + "]";
        else
            text += "." + step.name;
    }
    return text;
}

bool IsDataNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsDataNameChar(char c)
{
    return IsDataNameStart(c) || (c >= '0' && c <= '9');
}

bool IsDataName(std::string_view text)
{
    return !text.empty() && IsDataNameStart(text.front()) && std::ranges::all_of(text, IsDataNameChar);
}

std::expected<DataAddress, String> ParseDataAddress(std::string_view text)
{
    const auto fail = [&](const String& why) {
        return std::unexpected("'" + String(text) + "' is not an address: " + why);
    };
    DataAddress address;
    std::size_t i = 0;
    // Advances i past a name, or returns an empty view and leaves i in place when none starts
    // here; callers turn that into their own error.
    const auto read_name = [&]() -> std::string_view {
        const std::size_t start = i;
        if (i < text.size() && IsDataNameStart(text[i])) {
            while (i < text.size() && IsDataNameChar(text[i]))
                ++i;
        }
        return text.substr(start, i - start);
    };
    const std::string_view first = read_name();
    if (first.empty())
        return fail("it must start with a name");
    address.emplace_back(String(first));
    while (i < text.size()) {
        if (text[i] == '.') {
            ++i;
            const std::string_view name = read_name();
            if (name.empty())
                return fail("a name must follow '.'");
            address.emplace_back(String(name));
        } else if (text[i] == '[') {
            const std::size_t close = text.find(']', i);
            if (close == std::string_view::npos)
                return fail("'[' is not closed");
            const std::string_view digits = text.substr(i + 1, close - i - 1);
            int index = -1;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            // Each test catches something different: "[]" is empty, "[99999999999]" overflows a
            // 32-bit int, "[2x]" has text left over, and "[-1]" parses but is negative.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || index < 0)
                return fail("an index must be a whole number from 0");
            address.emplace_back(index);
            i = close + 1;
        } else {
            return fail("unexpected '" + String(1, text[i]) + "'");
        }
    }
    return address;
}

std::expected<ResolvedAddress, String> DataScope::Resolve(const DataAddress& address) const
{
    if (address.empty() || address.front().index >= 0)
        return std::unexpected(String("an address must start with a name"));
    const String& name = address.front().name;
    ResolvedAddress resolved;
    // Searches from the back, so the alias added last hides earlier ones of the same name, and any
    // alias hides a model variable.
    const auto alias = std::ranges::find(aliases.rbegin(), aliases.rend(), name, &DataAlias::name);
    if (alias != aliases.rend()) {
        if (alias->is_constant) {
            if (address.size() > 1)
                return std::unexpected("'" + name + "' is a number and has no members or items");
            resolved.is_constant = true;
            resolved.constant = alias->constant;
            return resolved;
        }
        // The alias's own steps stay in front: if "it" stands for items[2], then "it.name" becomes
        // items[2].name.
        resolved.path = alias->path;
    } else {
        // Only the variable's existence is checked here; the steps after it are passed on
        // unverified.
        if (!model || !model->GetVariable(name))
            return std::unexpected("no variable '" + name + "' in data model '" + (model ? model->GetName() : String())
                                   + "'");
        resolved.path.variable = name;
    }
    // Skips the first entry, whose name has already been replaced by the resolved path.
    resolved.path.steps.insert(resolved.path.steps.end(), address.begin() + 1, address.end());
    return resolved;
}

} // namespace Rml::Detail

#pragma once

#include "Rml/Types.h"

#include <optional>
#include <string_view>

// The small lexical pieces of RCSS that the sheet parser, the selector parser and the value
// parsers share: whitespace, top-level splitting (never inside parentheses, brackets or quotes),
// function calls and quoted strings.

namespace Rml::Detail {

bool IsRcssSpace(char c);
/** Letters, digits, '-', '_' and every byte of a multi-byte UTF-8 character. */
bool IsRcssNameChar(char c);
std::string_view TrimRcss(std::string_view text);

/** The parts of `text` between top-level `separator`s, each trimmed. An empty (or blank) text has
    no parts; an empty part between two separators is kept (as ""), so callers can refuse it. */
Vector<std::string_view> SplitRcssList(std::string_view text, char separator);
/** The whitespace-separated words of `text` at top level ("translate(1px, 2px) scale(2)" has two). */
Vector<std::string_view> SplitRcssWords(std::string_view text);

struct RcssFunction {
    std::string_view name;
    std::string_view arguments;
};
/** `name(arguments)` spanning the whole (trimmed) text, else nothing. */
std::optional<RcssFunction> ParseRcssFunction(std::string_view text);

/** The inside of a text quoted with ' or " (no escapes), else the text itself. */
std::string_view UnquoteRcss(std::string_view text);

/** Where the top-level `wanted` character is at or after `from` (skipping quotes and, unless
    `wanted` closes one, nested brackets); npos when there is none. */
std::size_t FindRcssTopLevel(std::string_view text, char wanted, std::size_t from = 0);

} // namespace Rml::Detail

#pragma once

#include "Rml/Types.h"

#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>

// RML markup as the parser reads it, before any element exists: tag and attribute names in lower
// case, entities decoded, no whitespace-only text, no comments or processing instructions.

namespace Rml::Detail {

struct PreparedAttributes;

/** Elements nested deeper than this are cut (with a warning). */
inline constexpr int kMaxMarkupNesting = 256;
/** The most one SetInnerRML call takes: bytes of markup and elements made (templates included). */
inline constexpr std::size_t kMaxFragmentBytes = 256 * 1024;
inline constexpr std::size_t kMaxFragmentElements = 4096;

/** An element (tag set) or a run of text (tag empty). */
struct MarkupNode {
    String tag;
    /** In the order written; names lower-case, values decoded. Empty in MarkupExpander's output,
        whose elements carry `prepared` instead. */
    Vector<std::pair<String, String>> attributes;
    String text;
    Vector<MarkupNode> children;
    /** The attributes as elements take them: made by the first PreparedOf, shared by the node's
        copies (a template's instances) and every element built from them. */
    mutable SharedPtr<const PreparedAttributes> prepared;

    bool IsText() const { return tag.empty(); }
    /** The attribute's value, or null. */
    const String* FindAttribute(std::string_view name) const;
};

/** What one parse read, and what it had to leave out. */
struct ParsedMarkup {
    Vector<MarkupNode> nodes;
    std::size_t elements = 0;
    /** Elements nested deeper than kMaxMarkupNesting were left out. */
    bool nesting_cut = false;
    /** Inline event handler attributes (on*) left out: there is no scripting. */
    std::size_t dropped_handlers = 0;
};

struct MarkupError {
    enum class Kind {
        kSyntax,       // not well-formed; `message` says where
        kTooManyElements,
    };
    Kind kind = Kind::kSyntax;
    String message;
};

enum class MarkupForm {
    kDocument, // one root element (a document or template file)
    kFragment, // any sequence of text and elements (inner RML)
};

/** The node's attributes prepared for the elements built from it (made on first use). */
const SharedPtr<const PreparedAttributes>& PreparedOf(const MarkupNode& node);

/** Parses markup. Invalid UTF-8 and NUL characters become U+FFFD first (CleanMarkupText). Fails on markup that is
    not well-formed, and when it holds more than `max_elements` elements. */
std::expected<ParsedMarkup, MarkupError> ParseMarkup(std::string_view markup, MarkupForm form,
                                                     std::size_t max_elements = std::size_t(-1));

/** Decodes the five XML entities, numeric character references and &nbsp;; anything else (an
    unknown entity, a reference to an invalid code point) stays as written. */
String DecodeEntities(std::string_view text);

/** The text with invalid UTF-8 and NUL characters (which end text in markup) replaced by U+FFFD. */
String CleanMarkupText(std::string_view text);

/** The text of markup without its tags, comments and processing instructions, entities decoded, a
    line feed where a block element (p, br, li, ...) starts or ends; for markup the parser refuses or
    that is over the limits. Reads at most 4 × `max_bytes` of markup; a text longer than `max_bytes`
    is cut at a character boundary and ends in " …" (then `cut` is set). */
String MarkupPlainText(std::string_view markup, std::size_t max_bytes, bool& cut);

/** `text` lower-cased (ASCII letters only). */
String ToLowerAscii(std::string_view text);

} // namespace Rml::Detail

/*
 * Turns selector text into compounds and combinators, and tests elements against the result.
 * ParseSelectorList splits the text at commas and gives each part to a new SelectorReader, which
 * walks forward once and returns a whole selector or an error message. MatchesSelector starts at
 * the rightmost compound and climbs through the parents, with MatchFrom calling itself for each
 * compound further left. The two halves share the rule that a selector has one combinator fewer
 * than it has compounds.
 */
#include "style/Selector.h"

#include "dom/ElementData.h"
#include "parse/Markup.h"
#include "parse/RcssParser.h"
#include "parse/RcssTokenizer.h"

#include "Rml/Element.h"

#include <algorithm>
#include <array>

namespace Rml::Detail {

namespace {

/** A selector longer than this is refused. */
constexpr std::size_t kMaxCompounds = 32;

// Kept in lower case, because ReadCompound looks names up here after lower-casing them.
constexpr std::array<std::string_view, 8> kStructuralPseudoClasses{
    "first-child", "last-child", "only-child", "first-of-type", "last-of-type", "only-of-type", "empty", "root"};

// Reads one complex selector from a view it does not copy, so the text must outlive the reader.
// The position is not reset, so a reader serves for one Read.
class SelectorReader {
public:
    explicit SelectorReader(std::string_view text) : m_text(text) {}

    // Takes a compound and a combinator in turn and leaves the loop only after a compound. That
    // keeps `combinators` one shorter than `compounds`, which MatchFrom relies on when it reads
    // `combinators[index - 1]`.
    std::expected<ComplexSelector, String> Read()
    {
        ComplexSelector selector;
        SkipSpace();
        while (true) {
            auto compound = ReadCompound();
            if (!compound)
                return std::unexpected(compound.error());
            selector.compounds.push_back(std::move(*compound));
            // Space is itself the descendant combinator unless a `>` follows, so it has to be
            // remembered: `a b` is descendant, while `a > b` and `a>b` are both child.
            const bool spaced = SkipSpace();
            if (AtEnd())
                break;
            if (Peek() == '>') {
                ++m_pos;
                SkipSpace();
                selector.combinators.push_back(Combinator::kChild);
            } else if (Peek() == '+' || Peek() == '~') {
                return std::unexpected(String("the combinator '") + Peek() + "' is not supported");
            } else if (spaced) {
                selector.combinators.push_back(Combinator::kDescendant);
            } else {
                // Reached when a compound stops at a character it cannot take with no space before
                // it, as in `a*`.
                return std::unexpected(String("unexpected '") + Peek() + "'");
            }
            // Only a trailing `>` gets here, since trailing space already left the loop above.
            if (AtEnd())
                return std::unexpected(String("a combinator without a selector after it"));
            // Tested only when another compound is due, so 32 compounds pass and a 33rd is
            // refused. This also bounds the recursion depth of MatchFrom.
            if (selector.compounds.size() >= kMaxCompounds)
                return std::unexpected(String("the selector is too long"));
        }
        int ids = 0;
        int others = 0;
        int types = 0;
        for (const CompoundSelector& compound : selector.compounds) {
            ids += compound.id.empty() ? 0 : 1;
            others += int(compound.classes.size() + compound.attributes.size() + compound.pseudo_classes.size());
            types += compound.tag.empty() ? 0 : 1;
        }
        // The caps keep each count within its own three digits, so 1000 classes cannot outrank one
        // id, and the largest sum, 999999999, fits a 32-bit int. `#a .b.c p` gives 1000000 + 2000
        // + 1 = 1002001.
        selector.specificity = std::min(ids, 999) * 1000000 + std::min(others, 999) * 1000 + std::min(types, 999);
        return selector;
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Needs a character at the position, so callers test AtEnd first.
    char Peek() const { return m_text[m_pos]; }

    bool SkipSpace()
    {
        const std::size_t start = m_pos;
        while (!AtEnd() && IsRcssSpace(Peek()))
            ++m_pos;
        return m_pos > start;
    }

    // Returns an empty view and stays in place when no name character follows; callers read that
    // as a missing name.
    std::string_view ReadName()
    {
        const std::size_t start = m_pos;
        while (!AtEnd() && IsRcssNameChar(Peek()))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    // A type or `*` can only come first; ids, classes, pseudo-classes and attributes may then
    // follow in any order.
    std::expected<CompoundSelector, String> ReadCompound()
    {
        CompoundSelector compound;
        // Tells `*` from nothing at all, since both leave the compound empty.
        bool any = false;
        if (!AtEnd() && Peek() == '*') {
            ++m_pos;
            any = true;
        } else if (const std::string_view tag = ReadName(); !tag.empty()) {
            compound.tag = ToLowerAscii(tag);
            any = true;
        }
        while (!AtEnd()) {
            const char c = Peek();
            if (c == '#' || c == '.') {
                ++m_pos;
                const std::string_view name = ReadName();
                if (name.empty())
                    return std::unexpected(String("'") + c + "' without a name");
                // `#a#a` is accepted and counts as one id, `#a#b` is an error. Classes are simply
                // appended, so `.a.a` counts twice in the specificity.
                if (c == '.')
                    compound.classes.emplace_back(name);
                else if (!compound.id.empty() && compound.id != name)
                    return std::unexpected(String("two ids in one compound"));
                else
                    compound.id = String(name);
            } else if (c == ':') {
                ++m_pos;
                if (!AtEnd() && Peek() == ':')
                    return std::unexpected(String("pseudo-elements are not supported"));
                const std::string_view name = ReadName();
                if (name.empty())
                    return std::unexpected(String("':' without a name"));
                if (!AtEnd() && Peek() == '(')
                    return std::unexpected("the pseudo-class ':" + String(name) + "()' is not supported");
                String pseudo_class = ToLowerAscii(name);
                // Any other name is a state the program may set; these would silently never match.
                if (std::ranges::find(kStructuralPseudoClasses, pseudo_class) != kStructuralPseudoClasses.end())
                    return std::unexpected("the structural pseudo-class ':" + pseudo_class + "' is not supported");
                compound.pseudo_classes.push_back(std::move(pseudo_class));
            } else if (c == '[') {
                auto attribute = ReadAttribute();
                if (!attribute)
                    return std::unexpected(attribute.error());
                compound.attributes.push_back(std::move(*attribute));
            } else {
                // Space, `>` or a stray character ends the compound without being consumed; Read
                // decides what it means.
                break;
            }
            any = true;
        }
        if (!any)
            return std::unexpected(AtEnd() ? String("a selector is missing") : String("unexpected '") + Peek() + "'");
        return compound;
    }

    // Expects the position to be on the `[` and leaves it just after the `]`.
    std::expected<AttributeSelector, String> ReadAttribute()
    {
        ++m_pos; // '['
        SkipSpace();
        AttributeSelector attribute;
        attribute.name = ToLowerAscii(ReadName());
        if (attribute.name.empty())
            return std::unexpected(String("an attribute selector without a name"));
        SkipSpace();
        // `[name=]` stores an empty string, which matches only an empty attribute value, while
        // `[name]` stores no value and matches any.
        if (!AtEnd() && Peek() == '=') {
            ++m_pos;
            SkipSpace();
            if (!AtEnd() && (Peek() == '"' || Peek() == '\'')) {
                const char quote = Peek();
                // There are no escapes: the next quote of the same kind ends the value, and the
                // other kind may stand inside it.
                const std::size_t close = m_text.find(quote, m_pos + 1);
                if (close == std::string_view::npos)
                    return std::unexpected(String("an unclosed quote in an attribute selector"));
                attribute.value = String(m_text.substr(m_pos + 1, close - m_pos - 1));
                m_pos = close + 1;
            } else {
                attribute.value = String(ReadName());
            }
            SkipSpace();
        } else if (!AtEnd() && Peek() != ']') {
            // The character found is taken as the start of a two-character operator, so `[a~=b]`
            // is reported as '~='.
            return std::unexpected(String("the attribute operator '") + Peek() + "=' is not supported");
        }
        if (AtEnd() || Peek() != ']')
            return std::unexpected(String("an attribute selector is not closed"));
        ++m_pos;
        return attribute;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool Contains(const StringList& list, const String& value)
{
    return std::ranges::find(list, value) != list.end();
}

// Each part the compound names must hold; a part left empty tests nothing, so `*` matches every
// element.
bool MatchesCompound(const CompoundSelector& compound, const Element& element)
{
    const ElementData& data = ElementAccess::Data(element);
    if (!compound.tag.empty() && compound.tag != element.GetTagName())
        return false;
    if (!compound.id.empty() && compound.id != data.Id())
        return false;
    for (const String& class_name : compound.classes) {
        if (!Contains(data.Classes(), class_name))
            return false;
    }
    for (const String& pseudo_class : compound.pseudo_classes) {
        if (!Contains(data.PseudoClasses(), pseudo_class))
            return false;
    }
    for (const AttributeSelector& attribute : compound.attributes) {
        // An element may have no attribute data at all; then any attribute selector fails, even a
        // bare `[name]`.
        const Variant* found = data.attribute_data ? std::as_const(*data.attribute_data).Find(attribute.name) : nullptr;
        if (!found)
            return false;
        if (attribute.value && found->Get<String>() != *attribute.value)
            return false;
    }
    return true;
}

enum class Match {
    kYes,
    /** Not here; an element further up may still do. */
    kNotHere,
    /** No element further up can do either: the searches to the right stop too. */
    kNever,
};

/** Whether compounds [0, index] match `element` and its ancestors (right to left). A descendant
    search that runs out of ancestors fails for good: any search further right would only try a
    subset of the same ancestors, so the work stays linear in depth times compounds. */
Match MatchFrom(const ComplexSelector& selector, std::size_t index, const Element& element)
{
    if (!MatchesCompound(selector.compounds[index], element))
        return Match::kNotHere;
    if (index == 0)
        return Match::kYes;
    const Element* parent = element.GetParentNode();
    // A mismatch at the parent is passed on as kNotHere, so a descendant search further right can
    // go on: in `a > b c`, a `b` outside `a` does not rule out a higher `b`. Without a parent this
    // element is the topmost, so nothing further up is left to try.
    if (selector.combinators[index - 1] == Combinator::kChild)
        return parent ? MatchFrom(selector, index - 1, *parent) : Match::kNever;
    for (const Element* ancestor = parent; ancestor; ancestor = ancestor->GetParentNode()) {
        // Both kYes and kNever end the climb. In `a b c`, if the nearest `b` has no `a` above it,
        // a higher `b` cannot have one either.
        if (const Match match = MatchFrom(selector, index - 1, *ancestor); match != Match::kNotHere)
            return match;
    }
    return Match::kNever;
}

} // namespace

std::expected<Vector<ComplexSelector>, String> ParseSelectorList(std::string_view text)
{
    Vector<ComplexSelector> selectors;
    for (const std::string_view part : SplitRcssList(text, ',')) {
        if (part.empty())
            return std::unexpected(String("an empty selector in a list"));
        auto selector = SelectorReader(part).Read();
        if (!selector)
            return std::unexpected("'" + ShortenForMessage(part) + "': " + selector.error());
        selectors.push_back(std::move(*selector));
    }
    if (selectors.empty())
        return std::unexpected(String("no selector"));
    return selectors;
}

// The empty check comes first because `size() - 1` would wrap around for a selector without
// compounds.
bool MatchesSelector(const ComplexSelector& selector, const Element& element)
{
    return !selector.compounds.empty() && MatchFrom(selector, selector.compounds.size() - 1, element) == Match::kYes;
}

} // namespace Rml::Detail

/*
 * Turns RCSS text into compiled style sheets and works out which properties they give an element.
 * LoadStyleSheets joins the built-in sheet and the linked files, keeping parsed files and finished
 * combinations in the context's module state. The CompiledStyleSheet constructor numbers the
 * rules, files them in the rule index and records which features the selectors test. Match then
 * narrows the rules to candidates, tests them, sorts the matches from weakest to strongest and
 * merges their properties. Faulty rules, declarations and keyframe blocks are logged and skipped,
 * so the rest of a sheet still applies.
 */
#include "core/Modules.h"
#include "dom/ContextData.h"
#include "dom/ElementData.h"
#include "parse/Markup.h"
#include "parse/RcssTokenizer.h"
#include "style/CompiledStyleSheet.h"
#include "style/ElementStyle.h"
#include "style/PropertySpecification.h"

#include "Rml/Core.h"
#include "Rml/ElementDocument.h"
#include "Rml/FileInterface.h"
#include "Rml/Log.h"
#include "Rml/StyleSheet.h"

#include <algorithm>
#include <map>

namespace Rml {

StyleSheet::StyleSheet() = default;

// Defined here, where StyleSheetData is a complete type, as destroying `m_data` requires.
StyleSheet::~StyleSheet() = default;

const Sprite* StyleSheet::GetSprite(const String& /*name*/) const
{
    return nullptr;
}

// Never returns null: a document without a sheet of its own gets one shared, empty sheet. The
// caller does not own the result.
const StyleSheet* ElementDocument::GetStyleSheet() const
{
    if (const Detail::ElementStyle* style = Detail::FindElementStyle(*this); style && style->extras && style->extras->style_sheet)
        return style->extras->style_sheet.get();
    static const StyleSheet empty;
    return &empty;
}

namespace Detail {

namespace {

/** The built-in sheet: every element is inline unless a sheet says otherwise; the document element,
    the controls and the parts the engine makes itself get what layout needs of them. */
constexpr const char* kBuiltInSheet = R"(
body { display: block; }
input, progress { display: inline-block; }
fill { display: block; height: 100%; }
scrollbarvertical, scrollbarhorizontal, slidertrack, sliderbar { display: block; }
sliderbar { drag: drag; }
)";

// Keeps the valid declarations and logs the others. `kind` and `source` are used only in the
// messages.
PropertyVector ParseDeclarationList(const Vector<RcssDeclaration>& declarations, const char* kind, const String& source)
{
    PropertyVector properties;
    const PropertySpecification& specification = StyleSpecification();
    for (const RcssDeclaration& declaration : declarations) {
        if (specification.ParseDeclaration(declaration.name, declaration.value, properties))
            continue;
        // Looked up only after a failure, to tell a bad value from an unknown name; shorthands
        // count as known.
        const bool known = specification.GetPropertyId(declaration.name) != PropertyId::Invalid
                           || specification.GetShorthandId(declaration.name) != ShorthandId::Invalid;
        if (known)
            Log::Message(Log::LT_WARNING, "%s '%s', line %d: '%s' is not a valid value of '%s'; the declaration was ignored.",
                         kind, source.c_str(), declaration.line, ShortenForMessage(declaration.value).c_str(),
                         declaration.name.c_str());
        else
            Log::Message(Log::LT_WARNING, "%s '%s', line %d: there is no property '%s'; the declaration was ignored.", kind,
                         source.c_str(), declaration.line, declaration.name.c_str());
    }
    return properties;
}

/** The times of a keyframe block's selectors ("from", "to", "N%"); nothing when one is not a time. */
std::optional<Vector<float>> KeyframeTimes(std::string_view selectors)
{
    Vector<float> times;
    for (const std::string_view selector : SplitRcssList(selectors, ',')) {
        const String lower = ToLowerAscii(selector);
        if (lower == "from") {
            times.push_back(0.f);
        } else if (lower == "to") {
            times.push_back(1.f);
        } else {
            // `50%` becomes 0.5. One bad entry discards the whole list, so `0%, 120%` gives no
            // times and the caller drops the block.
            const auto percent = ParseNumericValue(selector, Unit::PERCENT, Unit::UNKNOWN);
            if (!percent || percent->number < 0.f || percent->number > 100.f)
                return std::nullopt;
            times.push_back(percent->number / 100.f);
        }
    }
    if (times.empty())
        return std::nullopt;
    return times;
}

/** The style sheets a context has read: files by joined path, and their combinations by link list. */
struct ContextStyleSheets final : ContextModuleState {
    // Made on the first load in the context and reused by later combinations.
    SharedPtr<const ParsedStyleSheet> built_in;
    UnorderedMap<String, SharedPtr<const ParsedStyleSheet>> files;
    // The order of the links is part of the key, because a later sheet wins over an earlier one of
    // equal specificity: `a, b` and `b, a` are separate entries.
    std::map<StringList, SharedPtr<const CompiledStyleSheet>> combined;
};

// Returns null when the file cannot be read. The failure is not stored, so another link list
// naming the same path tries the file again.
SharedPtr<const ParsedStyleSheet> LoadFile(ContextStyleSheets& sheets, const String& path)
{
    if (const auto found = sheets.files.find(path); found != sheets.files.end())
        return found->second;
    String text;
    FileInterface* files = GetFileInterface();
    if (!files || !files->LoadFile(path, text)) {
        Log::Message(Log::LT_WARNING, "Could not load the style sheet '%s'.", path.c_str());
        return nullptr;
    }
    // Layer 1 puts file rules above the built-in sheet, which is compiled with layer 0, whatever
    // their specificity.
    auto parsed = std::make_shared<const ParsedStyleSheet>(CompileStyleSheet(ParseRcss(text, path), path, 1));
    sheets.files.emplace(path, parsed);
    return parsed;
}

} // namespace

const char* BuiltInStyleSheet()
{
    return kBuiltInSheet;
}

ParsedStyleSheet CompileStyleSheet(const RcssSheet& sheet, const String& source, int layer)
{
    ParsedStyleSheet compiled;
    for (const RcssRule& rule : sheet.rules) {
        auto selectors = ParseSelectorList(rule.selectors);
        if (!selectors) {
            Log::Message(Log::LT_WARNING, "Style sheet '%s', line %d: %s; the rule was ignored.", source.c_str(), rule.line,
                         selectors.error().c_str());
            continue;
        }
        auto properties =
            std::make_shared<const PropertyVector>(ParseDeclarationList(rule.declarations, "Style sheet", source));
        // A rule left with no valid declaration is dropped, so it costs no matching and adds no
        // features.
        if (properties->Empty())
            continue;
        // Each selector of the list becomes a rule of its own, because specificity differs: `p,
        // .a` gives rules of 1 and 1000 that share one property set. The last member is the
        // position within this sheet, which the CompiledStyleSheet constructor replaces.
        for (ComplexSelector& selector : *selectors)
            compiled.rules.push_back({std::move(selector), properties, layer, std::uint32_t(compiled.rules.size())});
    }
    for (const RcssKeyframes& keyframes : sheet.keyframes) {
        KeyframesRule rule{keyframes.name, {}, {}};
        for (const RcssRule& block : keyframes.keyframes) {
            const auto times = KeyframeTimes(block.selectors);
            if (!times) {
                Log::Message(Log::LT_WARNING, "Style sheet '%s', line %d: '%s' is not a keyframe time; the block was ignored.",
                             source.c_str(), block.line, ShortenForMessage(block.selectors).c_str());
                continue;
            }
            const PropertyVector properties = ParseDeclarationList(block.declarations, "Style sheet", source);
            // Collects the ids set by any block, so the rule knows all the properties it animates.
            for (const auto& entry : properties)
                rule.properties.Insert(entry.first);
            // A block for `0%, 100%` becomes two keyframes with the same properties.
            for (const float time : *times)
                rule.keyframes.push_back({time, properties});
        }
        // Blocks may be written in any order. The sort is stable, so keyframes with equal times
        // keep their source order.
        std::ranges::stable_sort(rule.keyframes, {}, &Keyframe::time);
        compiled.keyframes.push_back(std::move(rule));
    }
    return compiled;
}

// Goes through the same checks as a sheet's declarations; the element address only tells the log
// where they came from.
PropertyVector ParseInlineStyle(std::string_view style, const String& element_address)
{
    return ParseDeclarationList(ParseRcssDeclarations(style, element_address), "Inline style of", element_address);
}

// The order of `sheets` matters: at equal layer and specificity, rules of later sheets win. Null
// entries, left by files that failed to load, are skipped.
CompiledStyleSheet::CompiledStyleSheet(const Vector<SharedPtr<const ParsedStyleSheet>>& sheets)
{
    // Gives each compiled sheet its own number, starting at 1.
    static std::uint32_t serials = 0;
    m_serial = ++serials;
    for (const SharedPtr<const ParsedStyleSheet>& sheet : sheets) {
        if (!sheet)
            continue;
        for (const StyleRule& rule : sheet->rules) {
            const auto index = std::uint32_t(m_rules.size());
            // The copied rule still has its position within its own sheet, which would repeat
            // across sheets. It is replaced by the position in `m_rules`, the same number the
            // index stores, so Match can use candidates directly as subscripts.
            m_rules.push_back(rule);
            m_rules.back().order = index;
            m_index.Add(index, rule.selector.Subject());
            const Vector<CompoundSelector>& compounds = rule.selector.compounds;
            for (std::size_t i = 0; i < compounds.size(); ++i) {
                // Every compound but the last is matched against an ancestor. In `.a > #b`, `.a`
                // goes into both sets and `#b` only into `m_features`.
                const bool ancestor = i + 1 < compounds.size();
                const auto add = [&](String feature) {
                    // The copy has to come before the move below, which leaves `feature` without
                    // its text.
                    if (ancestor)
                        m_ancestorFeatures.insert(feature);
                    m_features.insert(std::move(feature));
                };
                if (!compounds[i].id.empty())
                    add("#" + compounds[i].id);
                for (const String& class_name : compounds[i].classes)
                    add("." + class_name);
                for (const String& pseudo_class : compounds[i].pseudo_classes)
                    add(":" + pseudo_class);
                for (const AttributeSelector& attribute : compounds[i].attributes) {
                    // Only the name is recorded, so `[type=text]` adds `[type`, whatever value it
                    // asks for.
                    add("[" + attribute.name);
                    m_attributeNames.insert(attribute.name);
                }
            }
        }
        // A later block of the same name replaces the earlier one entirely; their keyframes are
        // not merged.
        for (const KeyframesRule& keyframes : sheet->keyframes)
            m_keyframes[keyframes.name] = keyframes;
    }
}

// Mixes in the rule numbers one by one, so their order affects the hash as well as their values.
std::size_t CompiledStyleSheet::KeyHash::operator()(const Vector<std::uint32_t>& key) const
{
    std::size_t hash = 14695981039346656037ull;
    for (const std::uint32_t rule : key)
        hash = (hash ^ rule) * 1099511628211ull;
    return hash;
}

// Elements that match the same rules share one definition, and the result is never null, even when
// nothing matches. Though const, the method writes to `m_matched` and `m_definitions`, so one call
// on a sheet must end before the next begins.
SharedPtr<const StyleDefinition> CompiledStyleSheet::Match(const Element& element) const
{
    const ElementData& data = ElementAccess::Data(element);
    Vector<std::uint32_t>& matched = m_matched;
    matched.clear();
    // The index only looks at one part of the subject, so candidates still need the full test,
    // ancestors included.
    m_index.ForEachCandidate(element.GetTagName(), data.Id(), data.Classes(), [&](std::uint32_t rule) {
        if (MatchesSelector(m_rules[rule].selector, element))
            matched.push_back(rule);
    });
    // Sorts from weakest to strongest: layer first, then specificity, then position. A file rule
    // `p` with specificity 1 beats any built-in rule, and `.a` with 1000 beats `p`. Positions are
    // unique, so the same set of rules always gives the same key.
    std::ranges::sort(matched, [&](std::uint32_t a, std::uint32_t b) {
        const StyleRule& x = m_rules[a];
        const StyleRule& y = m_rules[b];
        if (x.layer != y.layer)
            return x.layer < y.layer;
        if (x.selector.specificity != y.selector.specificity)
            return x.selector.specificity < y.selector.specificity;
        return x.order < y.order;
    });

    // A missing key is inserted with a null pointer, and the reference lets the new definition be
    // stored without a second lookup.
    SharedPtr<const StyleDefinition>& definition = m_definitions[matched];
    if (!definition) {
        auto merged = std::make_shared<StyleDefinition>();
        // Goes from the weakest rule to the strongest, so the strongest is laid on top.
        for (const std::uint32_t rule : matched)
            merged->properties.Overlay(*m_rules[rule].properties);
        definition = std::move(merged);
    }
    return definition;
}

// Null when no sheet defines the name. The result points into this sheet and must not outlive it.
const KeyframesRule* CompiledStyleSheet::FindKeyframes(const String& name) const
{
    const auto found = m_keyframes.find(name);
    return found == m_keyframes.end() ? nullptr : &found->second;
}

// Lists the element's own features that some selector tests, so two elements differing only in
// untested classes get equal lists.
FeatureList CompiledStyleSheet::SelectorFeatures(const Element& element) const
{
    // Features no selector tests cannot change what the element matches, so they are left out.
    const ElementData& data = ElementAccess::Data(element);
    StringList& found = m_foundFeatures;
    found.clear();
    const auto add = [&](String feature) {
        if (m_features.contains(feature))
            found.push_back(std::move(feature));
    };
    if (!data.Id().empty())
        add("#" + data.Id());
    for (const String& class_name : data.Classes())
        add("." + class_name);
    for (const String& pseudo_class : data.PseudoClasses())
        add(":" + pseudo_class);
    // Here the value is included, unlike in `m_features`: a tested `type` attribute gives
    // `[type=text`, so a change of value changes the list.
    for (const auto& [name, value] : data.Attributes()) {
        if (m_attributeNames.contains(name))
            found.push_back("[" + name + "=" + value.Get<String>());
    }
    // Sorted so that the order of classes or attributes on the element makes no difference.
    std::ranges::sort(found);
    return FeatureList(found);
}

// The feature must carry its prefix as the constructor stores it: `#id`, `.class`, `:hover` or
// `[type`.
bool CompiledStyleSheet::TestsFeature(std::string_view feature) const
{
    return m_features.contains(String(feature));
}

// True only for features tested left of the subject, where a change on one element can alter what
// its descendants match. For `.a .b` alone, `.a` gives true and `.b` false.
bool CompiledStyleSheet::TestsAncestorFeature(std::string_view feature) const
{
    return m_ancestorFeatures.contains(String(feature));
}

UniquePtr<StyleSheet> StyleSheetAccess::Make(SharedPtr<const CompiledStyleSheet> compiled)
{
    auto sheet = std::make_unique<StyleSheet>();
    sheet->m_data = std::make_unique<StyleSheetData>(StyleSheetData{std::move(compiled)});
    return sheet;
}

SharedPtr<const CompiledStyleSheet> LoadStyleSheets(Context& context, const StringList& sources)
{
    auto& sheets = GetContextModuleState<ContextStyleSheets>(context, ModuleId::kStyle);
    // Equal link lists get the same object, and with it the definitions Match has already merged.
    if (const auto found = sheets.combined.find(sources); found != sheets.combined.end())
        return found->second;
    if (!sheets.built_in)
        sheets.built_in = std::make_shared<const ParsedStyleSheet>(
            CompileStyleSheet(ParseRcss(kBuiltInSheet, "built-in"), "built-in", 0));
    // The built-in sheet comes first and so gets the lowest rule numbers; the files follow in link
    // order.
    Vector<SharedPtr<const ParsedStyleSheet>> parts{sheets.built_in};
    for (const String& path : sources)
        parts.push_back(LoadFile(sheets, path));
    auto compiled = std::make_shared<const CompiledStyleSheet>(parts);
    sheets.combined.emplace(sources, compiled);
    return compiled;
}

} // namespace Detail
} // namespace Rml

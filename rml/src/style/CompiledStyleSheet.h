#pragma once

#include "parse/RcssParser.h"
#include "style/PropertyVector.h"
#include "style/RuleIndex.h"
#include "style/Selector.h"

#include "Rml/PropertyIdSet.h"
#include "Rml/StyleSheet.h"
#include "Rml/Types.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

// The style sheets of a document, ready to match: the built-in sheet's rules and those of the
// document's linked sheets in link order, indexed by their subjects, with the @keyframes rules and
// the selector features that decide how far a change of an element's classes, attributes,
// pseudo-classes or id reaches.

namespace Rml::Detail {

struct StyleRule {
    ComplexSelector selector;
    /** The block's declarations, shared by the selectors of one list. */
    SharedPtr<const PropertyVector> properties;
    /** 0 for the built-in sheet, 1 for the document's sheets (which always win over it). */
    int layer = 1;
    /** Source order across the combined sheets. */
    std::uint32_t order = 0;
};

struct Keyframe {
    /** 0 to 1. */
    float time = 0.f;
    PropertyVector properties;
};

/** A @keyframes rule: its blocks by time, and every property they set. */
struct KeyframesRule {
    String name;
    Vector<Keyframe> keyframes;
    PropertyIdSet properties;
};

/** One style sheet file, read and compiled (rules in source order). */
struct ParsedStyleSheet {
    Vector<StyleRule> rules;
    Vector<KeyframesRule> keyframes;
};

/** The merged declarations of one list of matched rules, shared by the elements matching exactly
    those rules. */
struct StyleDefinition {
    PropertyVector properties;
};

/** An element's selector features ("#id", ".class", ":pseudo-class", "[attribute=value"), sorted,
    in one string: each is its length (seven bits a byte, low bits first, the top bit set on every
    byte but the last) followed by its text. Every styled element has one, so it takes 16 bytes:
    up to 15 bytes of features (most elements have one or two short ones) are kept in place, no
    allocation; more go into one allocation that starts with their length. */
class FeatureList {
public:
    FeatureList() = default;
    /** From features already sorted. */
    explicit FeatureList(const StringList& sorted)
    {
        String encoded;
        for (const String& feature : sorted) {
            for (std::size_t length = feature.size(); ; length >>= 7) {
                const auto low = static_cast<unsigned char>(length & 0x7F);
                encoded.push_back(static_cast<char>(length >> 7 ? low | 0x80 : low));
                if (!(length >> 7))
                    break;
            }
            encoded += feature;
        }
        Assign(encoded);
    }
    FeatureList(const FeatureList& other) { Assign(other.Encoded()); }
    FeatureList(FeatureList&& other) noexcept : m_room(other.m_room) { other.m_room = {}; }
    FeatureList& operator=(const FeatureList& other)
    {
        if (this != &other) {
            FeatureList copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    FeatureList& operator=(FeatureList&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_room = other.m_room;
            other.m_room = {};
        }
        return *this;
    }
    ~FeatureList() { Release(); }

    /** Reads the features in order. */
    class Reader {
    public:
        explicit Reader(const FeatureList& list) : m_rest(list.Encoded()) { Advance(); }
        bool Done() const { return m_done; }
        std::string_view Current() const { return m_current; }
        void Advance()
        {
            m_done = m_rest.empty();
            if (m_done)
                return;
            std::size_t length = 0;
            for (int shift = 0; !m_rest.empty(); shift += 7) {
                const auto byte = static_cast<unsigned char>(m_rest.front());
                m_rest.remove_prefix(1);
                length |= std::size_t(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    break;
            }
            m_current = m_rest.substr(0, length);
            m_rest.remove_prefix(m_current.size());
        }

    private:
        std::string_view m_rest;
        std::string_view m_current;
        bool m_done = false;
    };

    bool operator==(const FeatureList& other) const { return Encoded() == other.Encoded(); }

private:
    /** The bytes kept in place; the room's last byte holds their count, or kOnHeap. */
    static constexpr std::size_t kInPlace = 15;
    static constexpr unsigned char kOnHeap = 0xFF;

    bool OnHeap() const { return static_cast<unsigned char>(m_room[kInPlace]) == kOnHeap; }
    /** On the heap: the allocation (its length, then the bytes), whose address the room holds. */
    char* Heap() const
    {
        char* heap = nullptr;
        std::memcpy(&heap, m_room.data(), sizeof heap);
        return heap;
    }
    std::string_view Encoded() const
    {
        if (!OnHeap())
            return {m_room.data(), static_cast<unsigned char>(m_room[kInPlace])};
        const char* heap = Heap();
        std::size_t length = 0;
        std::memcpy(&length, heap, sizeof length);
        return {heap + sizeof length, length};
    }
    /** Takes the bytes of `encoded`; the list must be empty. */
    void Assign(std::string_view encoded)
    {
        if (encoded.size() <= kInPlace) {
            std::memcpy(m_room.data(), encoded.data(), encoded.size());
            m_room[kInPlace] = static_cast<char>(encoded.size());
            return;
        }
        const std::size_t length = encoded.size();
        char* heap = new char[sizeof length + length];
        std::memcpy(heap, &length, sizeof length);
        std::memcpy(heap + sizeof length, encoded.data(), length);
        std::memcpy(m_room.data(), &heap, sizeof heap);
        m_room[kInPlace] = static_cast<char>(kOnHeap);
    }
    void Release()
    {
        if (OnHeap())
            delete[] Heap();
        m_room = {};
    }

    alignas(char*) std::array<char, kInPlace + 1> m_room{};
};
static_assert(sizeof(void*) != 8 || sizeof(FeatureList) == 16);

/** Compiles a sheet read by ParseRcss: selectors and declarations through the style sheet
    specification; what does not compile is skipped with a warning naming `source` and the line. */
ParsedStyleSheet CompileStyleSheet(const RcssSheet& sheet, const String& source, int layer);
/** The declarations of an inline style, as a layer. */
PropertyVector ParseInlineStyle(std::string_view style, const String& element_address);
/** The rules of the built-in sheet (display, and the basics of body, the controls and the scrollbar parts). */
const char* BuiltInStyleSheet();

class CompiledStyleSheet {
public:
    /** Combines sheets (the built-in one first) in order. */
    explicit CompiledStyleSheet(const Vector<SharedPtr<const ParsedStyleSheet>>& sheets);

    /** Tells this combination apart from every other one made in the process (never 0). */
    std::uint32_t Serial() const { return m_serial; }

    /** The element's matched rules merged in cascade order (layer, specificity, source order). */
    SharedPtr<const StyleDefinition> Match(const Element& element) const;
    /** Null when no sheet defines @keyframes of that name (the last one defined wins). */
    const KeyframesRule* FindKeyframes(const String& name) const;

    /** The features of an element that selectors of this sheet test, sorted: "#id", ".class",
        ":pseudo-class" and "[attribute=value" for the attributes that selectors name. */
    FeatureList SelectorFeatures(const Element& element) const;
    /** Whether some selector tests the feature ("#id", ".class", ":pseudo", "[attribute") in its
        subject or anywhere (subject only: a change affects only the element itself). */
    bool TestsFeature(std::string_view feature) const;
    /** Whether some selector tests the feature left of its subject (a change can affect descendants). */
    bool TestsAncestorFeature(std::string_view feature) const;

private:
    struct KeyHash {
        std::size_t operator()(const Vector<std::uint32_t>& key) const;
    };

    std::uint32_t m_serial;
    Vector<StyleRule> m_rules;
    RuleIndex m_index;
    UnorderedMap<String, KeyframesRule> m_keyframes;
    std::unordered_set<String> m_features;
    std::unordered_set<String> m_ancestorFeatures;
    std::unordered_set<String> m_attributeNames;
    /** Definitions by matched rule list; the sheet is immutable otherwise. */
    mutable std::unordered_map<Vector<std::uint32_t>, SharedPtr<const StyleDefinition>, KeyHash> m_definitions;
    /** The rules one element matches, reused from match to match. */
    mutable Vector<std::uint32_t> m_matched;
    /** The features of one element, reused from call to call. */
    mutable StringList m_foundFeatures;
};

/** What a StyleSheet object holds: the document's compiled sheets. */
struct StyleSheetData {
    SharedPtr<const CompiledStyleSheet> compiled;
};

struct StyleSheetAccess {
    static UniquePtr<StyleSheet> Make(SharedPtr<const CompiledStyleSheet> compiled);
    /** Null for a sheet made without compiled sheets. */
    static SharedPtr<const CompiledStyleSheet> Compiled(const StyleSheet& sheet)
    {
        return sheet.m_data ? sheet.m_data->compiled : nullptr;
    }
};

/** The compiled sheets for a document linking `sources` (joined paths), read through the file
    interface and kept per context, so documents linking the same sheets share them. */
SharedPtr<const CompiledStyleSheet> LoadStyleSheets(Context& context, const StringList& sources);

} // namespace Rml::Detail

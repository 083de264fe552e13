#pragma once

#include "core/Modules.h"

#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/EventIds.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

// The state of an element beyond its tag and instancer, owned by the element (Element::m_data).
// Modules above dom keep their per-element state here through type-erased slots, so dom never
// links against them: a module derives its state from ModuleState and stores it in its slot.

namespace Rml::Detail {

/** Per-element state of one module above dom; destroyed with the element. */
struct ModuleState {
    virtual ~ModuleState() = default;
    /** The state a clone of the element starts with (Element::Clone); null for none. The style
        module copies local properties here, animations restart at 0. */
    virtual UniquePtr<ModuleState> CloneFor(Element& /*clone*/) const { return nullptr; }
};

/** What changed on an element since the modules above dom last looked. DOM setters raise these
    only when a value really changes; the style step clears the style flags, layout and paint
    clear theirs. */
enum DirtyFlag : std::uint32_t {
    kDirtyNone = 0,
    /** The id, a class, an attribute or a pseudo-class changed: rules are matched again. */
    kDirtySelectors = 1u << 0,
    /** The "style" attribute changed: the inline declarations are parsed again. */
    kDirtyInlineStyle = 1u << 1,
    /** The element was inserted under a new parent (or its children changed): it and its subtree
        are styled again, and its parent's layout is stale. */
    kDirtyStructure = 1u << 2,
    /** Its text or its box changed: its document is laid out again. */
    kDirtyLayout = 1u << 3,
    /** A descendant carries one of the style flags (so the style step can skip clean subtrees). */
    kDirtyDescendant = 1u << 4,
    /** A local or animated property changed: its values are computed again (rules stay matched). */
    kDirtyValues = 1u << 5,
    /** A computed value that does not affect layout changed: the element is painted again. */
    kDirtyPaint = 1u << 6,
    /** A descendant carries kDirtyLayout. */
    kDirtyLayoutDescendant = 1u << 7,
    /** A descendant carries kDirtyPaint (it needs painting again, not laying out). */
    kDirtyPaintDescendant = 1u << 8,
    /** With kDirtyLayout: a value of the element's own style that layout reads changed (not only
        what it holds), so its parent may place or size it otherwise. */
    kDirtyOwnLayoutStyle = 1u << 9,
};

/** The flags the style step consumes; kDirtyDescendant climbs for these. */
inline constexpr std::uint32_t kDirtyStyleFlags = kDirtySelectors | kDirtyInlineStyle | kDirtyStructure | kDirtyValues;
/** The flags layout and paint consume; kDirtyLayoutDescendant and kDirtyPaintDescendant climb for them. */
inline constexpr std::uint32_t kDirtyRenderFlags = kDirtyLayout | kDirtyPaint;

/** A listener of an element, in the order it was added. */
struct ListenerEntry {
    EventId id = EventId::Invalid;
    EventListener* listener = nullptr;
    bool in_capture_phase = false;
    /** Unique per addition, so a dispatch can tell whether this very entry is still present. */
    std::uint64_t serial = 0;
};

/** What a document has beyond an element. */
struct DocumentData {
    Context* context = nullptr;
    String source_url;
    String title;
    /** The hrefs of the head's `<link type="text/rcss">`s, in order, joined to the document path. */
    StringList style_sheet_sources;
    bool shown = false;
    /** Close() was called: the document is out of sight and dies at the next Update. */
    bool closing = false;
};

/** The modules whose per-element state every styled, laid-out and painted element has; their
    slots sit in ElementData itself, the other modules' slots in its RareData. */
constexpr int HotSlot(ModuleId module)
{
    switch (module) {
    case ModuleId::kStyle: return 0;
    case ModuleId::kLayout: return 1;
    case ModuleId::kPaint: return 2;
    default: return -1;
    }
}
inline constexpr std::size_t kHotSlots = 3;
/** The index of a module that is not hot among the slots of RareData. */
constexpr std::size_t RareSlot(ModuleId module)
{
    std::size_t hot_before = 0;
    for (int id = 0; id < int(module); ++id)
        hot_before += HotSlot(ModuleId(id)) >= 0 ? 1 : 0;
    return std::size_t(module) - hot_before;
}

/** An element's attributes, in the order they were first set: a handful per element, so a list. */
using AttributeList = Vector<std::pair<String, Variant>>;

/** An element's id, classes and attributes; made with the first attribute. Elements built from
    the same markup node share one (SharedAttributeData) until one of them changes it. */
struct AttributeData {
    AttributeData() = default;
    /** A copy of the values, held by no one yet. */
    AttributeData(const AttributeData& other) : id(other.id), classes(other.classes), attributes(other.attributes) {}
    AttributeData& operator=(const AttributeData&) = delete;

    String id;
    /** Classes in the order they were set; the "class" attribute mirrors them. */
    StringList classes;
    AttributeList attributes;
    /** How many SharedAttributeData hold this record. */
    int holders = 0;

    /** The attribute's value, or null. */
    const Variant* Find(std::string_view name) const;
    Variant* Find(std::string_view name);
    /** Replaces the attribute's value, or appends it. */
    void Set(const String& name, Variant value);
};

/** Holds an AttributeData that other elements may hold too: reading is shared, Edit gives this
    holder a record of its own first, so a change never reaches another element. */
class SharedAttributeData {
public:
    SharedAttributeData() noexcept = default;
    SharedAttributeData(const SharedAttributeData& other) noexcept : m_data(other.m_data) { Retain(); }
    SharedAttributeData& operator=(const SharedAttributeData& other) noexcept
    {
        SharedAttributeData copy(other);
        std::swap(m_data, copy.m_data);
        return *this;
    }
    ~SharedAttributeData() { Release(); }

    explicit operator bool() const noexcept { return m_data != nullptr; }
    const AttributeData& operator*() const noexcept { return *m_data; }
    const AttributeData* operator->() const noexcept { return m_data; }

    /** The record to change: made when missing, copied when shared. */
    AttributeData& Edit()
    {
        if (!m_data || m_data->holders > 1) {
            AttributeData* own = m_data ? new AttributeData(*m_data) : new AttributeData;
            Release();
            m_data = own;
            m_data->holders = 1;
        }
        return *m_data;
    }

private:
    void Retain() noexcept
    {
        if (m_data)
            ++m_data->holders;
    }
    void Release() noexcept
    {
        if (m_data && --m_data->holders == 0)
            delete m_data;
        m_data = nullptr;
    }

    AttributeData* m_data = nullptr;
};

/** The attributes of one markup node as the elements built from it take them (Build): worked out
    once, then shared by each such element until it changes one. */
struct PreparedAttributes {
    /** What the instancer is given. */
    XMLAttributes given;
    /** What OnAttributeChange hears (every attribute, in its stored form). */
    ElementAttributes changed;
    /** The record a new element takes: the same SetAttributes would make. */
    SharedAttributeData data;
    /** The dirty flags the attributes raise, and how many attributes raise them. */
    std::uint32_t dirty = 0;
    std::size_t count = 0;
};

/** What few elements have: made when first needed, kept until the element dies. */
struct RareData {
    StringList pseudo_classes;
    /** The attributes as Element::GetAttributes hands them out: made by its first call, filled
        again by each. */
    UniquePtr<ElementAttributes> attribute_map;
    Vector<ListenerEntry> listeners;
    /** Only for documents. */
    UniquePtr<DocumentData> document;
    /** The slots of the modules that are not hot (indexed by RareSlot). */
    std::array<UniquePtr<ModuleState>, std::size_t(ModuleId::kCount) - kHotSlots> module_states;
    /** An element with many children keeps the children that carry flags the style or layout
        step consumes (in any order, maybe more than once, maybe some since cleaned), so those
        steps visit them without looking at every child. Complete while `tracks_dirty_children`. */
    Vector<ObserverPtr<Element>> dirty_children;
    bool tracks_dirty_children = false;
};

/** An element's state beyond its tag. Every element has one, so it holds only what most elements
    use; the rest waits behind two pointers, and a text node's text is in ElementText. */
struct ElementData {
    ElementData() = default;
    ElementData(const ElementData&) = delete;
    ElementData& operator=(const ElementData&) = delete;
    /** Destroys the module states in reverse module order, then the rest. */
    ~ElementData();

    Element* parent = nullptr;
    /** The DOM children (first num_dom_children entries), then the non-DOM ones (scrollbars). */
    Vector<ElementPtr> children;
    /** The document this element belongs to (itself for a document); null while detached. */
    ElementDocument* owner_document = nullptr;
    int num_dom_children = 0;
    std::uint32_t dirty = kDirtyNone;

    /** Empty (never null) when the element has no attribute. */
    const String& Id() const { return attribute_data ? attribute_data->id : EmptyAttributes().id; }
    const StringList& Classes() const { return attribute_data ? attribute_data->classes : EmptyAttributes().classes; }
    const AttributeList& Attributes() const
    {
        return attribute_data ? attribute_data->attributes : EmptyAttributes().attributes;
    }
    /** The attribute record, made when missing (and this element's own, when it was shared). */
    AttributeData& EditAttributes() { return attribute_data.Edit(); }

    const StringList& PseudoClasses() const { return rare ? rare->pseudo_classes : EmptyRare().pseudo_classes; }
    const Vector<ListenerEntry>& Listeners() const { return rare ? rare->listeners : EmptyRare().listeners; }
    DocumentData* Document() const { return rare ? rare->document.get() : nullptr; }
    /** The rare record, made when missing. */
    RareData& EditRare();

    /** The module's state here, or null. */
    ModuleState* State(ModuleId module) const
    {
        if (const int hot = HotSlot(module); hot >= 0)
            return hot_states[std::size_t(hot)].get();
        return rare ? rare->module_states[RareSlot(module)].get() : nullptr;
    }
    /** The module's slot (for a module that is not hot this makes the rare record). */
    UniquePtr<ModuleState>& Slot(ModuleId module)
    {
        if (const int hot = HotSlot(module); hot >= 0)
            return hot_states[std::size_t(hot)];
        return EditRare().module_states[RareSlot(module)];
    }

    SharedAttributeData attribute_data;
    /** The slots of the hot modules (indexed by HotSlot), empty until the module needs state here. */
    std::array<UniquePtr<ModuleState>, kHotSlots> hot_states;
    UniquePtr<RareData> rare;

private:
    static const AttributeData& EmptyAttributes();
    static const RareData& EmptyRare();
};
// Fresh memory costs more than the instructions that fill it: each element has one of these.
static_assert(sizeof(ElementData) <= sizeof(Vector<ElementPtr>) + 8 * sizeof(void*),
              "ElementData grew: keep what few elements need in RareData");

/** The engine's way to an element's private state. */
struct ElementAccess {
    static ElementData& Data(const Element& element) { return *element.m_data; }
    static ElementInstancer* Instancer(const Element& element) { return element.m_instancer; }
    static void CallOnAttributeChange(Element& element, const ElementAttributes& changed)
    {
        element.OnAttributeChange(changed);
    }
    static void CallOnChildAdd(Element& element, Element* child) { element.OnChildAdd(child); }
    static void CallOnChildRemove(Element& element, Element* child) { element.OnChildRemove(child); }
    static void CallOnPropertyChange(Element& element, const PropertyIdSet& changed) { element.OnPropertyChange(changed); }
    static void CallOnStyleSheetChange(Element& element) { element.OnStyleSheetChange(); }
    static void CallOnUpdate(Element& element) { element.OnUpdate(); }
    static void CallOnDpRatioChange(Element& element) { element.OnDpRatioChange(); }
    static void CallOnResize(Element& element) { element.OnResize(); }
    static void CallOnLayout(Element& element) { element.OnLayout(); }
    static void CallOnRender(Element& element) { element.OnRender(); }
};

inline bool IsTextNode(const Element& element)
{
    // Sizes first: most tags differ from "#text" in length, and the walks ask for every element.
    return std::string_view(element.GetTagName()) == std::string_view("#text");
}

/** The document data of a document, null for any other element. */
inline DocumentData* GetDocumentData(const Element& element)
{
    return ElementAccess::Data(element).Document();
}

/** Sets flags on the element and marks its ancestors as having a dirty descendant (of the style
    kind, the render kind or both). */
void MarkDirty(Element& element, std::uint32_t flags);
/** Gives the element's ancestors the descendant marks of `flags` (the style, layout and paint
    flags and their descendant marks), up to the first ancestor that holds them already. */
void MarkAncestorsDirty(Element& element, std::uint32_t flags);
/** Clears every dirty flag in the subtree (for the steps that consumed them, and tests). */
void ClearDirty(Element& root);

/** The flags the style and layout steps find children by. */
inline constexpr std::uint32_t kDirtyTrackedFlags = kDirtyStyleFlags | kDirtyDescendant | kDirtyLayout | kDirtyLayoutDescendant;
/** From this many children on, an element keeps a list of its dirty children (RareData). */
inline constexpr std::size_t kTrackedChildren = 64;
/** Appends to `out` each child of `parent` (DOM or not) that carries any of `flags` (a part of
    kDirtyTrackedFlags), once: from the list of an element with many children, in no particular
    order; else by looking at every child, in order (an element with many children starts its list
    then). */
void CollectDirtyChildren(Element& parent, std::uint32_t flags, Vector<Element*>& out);
/** Adds the child to the dirty children its parent lists, when the parent keeps that list. */
void NoteDirtyChild(Element& child);
/** Forgets the listed children that carry none of kDirtyTrackedFlags any more (after a step
    cleaned them). */
void PruneDirtyChildren(Element& parent);

/** `tag#id.class:pseudo-class`, as the engine's dumps label an element. */
String DumpLabel(const Element& element);
/** The text in double quotes, with quotes, backslashes, control characters and no-break spaces
    escaped, as the engine's dumps write text. */
String QuoteForDump(std::string_view text);

/** Sets several attributes at once, then calls OnAttributeChange once with those that changed. */
void SetAttributes(Element& element, const ElementAttributes& attributes);

/** What SetAttributes with `given` does to an element without attributes, worked out once. */
SharedPtr<const PreparedAttributes> PrepareAttributes(const XMLAttributes& given);
/** SetAttributes(element, prepared.given); an element without attributes shares the prepared record. */
void SetAttributes(Element& element, const PreparedAttributes& prepared);
/** SetAttributes(element, attributes) for the copy of an element whose record holds `attributes`:
    an element without attributes shares `record` until one of them changes it. */
void SetAttributes(Element& element, const ElementAttributes& attributes, const SharedAttributeData& record);

/** Takes the DOM children out of an element (OnChildRemove runs for each) and hands them to the
    graveyard: the engine's way to replace children (SetInnerRML, SetInnerText). */
void ReleaseChildren(Element& element);

} // namespace Rml::Detail

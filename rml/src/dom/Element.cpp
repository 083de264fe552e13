/*
 * Implements the element tree and its bookkeeping: child links, attributes, classes and
 * pseudo-classes, and the dirty flags that tell later steps what to redo. A parent owns its
 * children in one list, DOM children first, and children point back with plain pointers. Setters
 * compare first, then edit the element's own copy of the attribute record, then raise flags that
 * climb to the ancestors as descendant marks. Inserting and removing run hooks and observers that
 * may change the tree, so elements are held through observer pointers and checked again
 * afterwards. Bulk attribute setters let elements share one record until one of them changes it.
 */
#include "dom/ElementData.h"
#include "dom/Graveyard.h"
#include "core/Globals.h"
#include "dom/Hooks.h"

#include "Rml/Element.h"
#include "Rml/ElementDocument.h"
#include "Rml/EventListener.h"
#include "Rml/Log.h"

#include <algorithm>
#include <iterator>

// Element's virtual functions are all defined in this module (its vtable lives here), so the
// modules above dom reach into elements through hooks, never through these definitions.

namespace Rml {

namespace {

using Detail::ElementAccess;
using Detail::ElementData;

ElementData& DataOf(const Element& element)
{
    return ElementAccess::Data(element);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/** The space-separated names of a class list, each once, in order. */
StringList SplitClassNames(std::string_view names)
{
    StringList result;
    std::size_t i = 0;
    while (i < names.size()) {
        while (i < names.size() && IsSpace(names[i]))
            ++i;
        const std::size_t start = i;
        while (i < names.size() && !IsSpace(names[i]))
            ++i;
        // Trailing spaces end the inner loops with an empty range, which must not become a name.
        // For " b  a b " the result is {b, a}: the second b is found in the list and dropped.
        if (i > start) {
            String name(names.substr(start, i - start));
            if (std::ranges::find(result, name) == result.end())
                result.push_back(std::move(name));
        }
    }
    return result;
}

String JoinNames(const StringList& names)
{
    String joined;
    for (const String& name : names) {
        if (!joined.empty())
            joined += ' ';
        joined += name;
    }
    return joined;
}

void SetOwnerDocument(Element& root, ElementDocument* document)
{
    ElementData& data = DataOf(root);
    data.owner_document = document;
    // The walk takes in the non-DOM children as well, so scrollbars and the like follow their
    // element into and out of a document.
    for (const ElementPtr& child : data.children)
        SetOwnerDocument(*child, document);
}

bool IsInclusiveAncestor(const Element& ancestor, const Element* element)
{
    // The walk starts at the element itself, so CanAdopt also refuses to put an element under
    // itself, not just under a deeper descendant.
    for (; element; element = element->GetParentNode()) {
        if (element == &ancestor)
            return true;
    }
    return false;
}

/** Whether `element` may go under `parent`; logs why not. */
bool CanAdopt(const Element& parent, const Element& element)
{
    // A refusal leaves ownership with the caller, which has to dispose of the element. The checks
    // change nothing, so a refused call leaves both trees as they were.
    if (Detail::GetDocumentData(element)) {
        Log::Message(Log::LT_ERROR, "A document cannot become the child of '%s'.", parent.GetAddress().c_str());
        return false;
    }
    if (element.GetParentNode()) {
        Log::Message(Log::LT_ERROR, "'%s' is in a tree already.", element.GetAddress().c_str());
        return false;
    }
    if (IsInclusiveAncestor(element, &parent)) {
        Log::Message(Log::LT_ERROR, "'%s' cannot become a child of its own descendant '%s'.",
                     element.GetAddress().c_str(), parent.GetAddress().c_str());
        return false;
    }
    if (Detail::IsTextNode(parent)) {
        Log::Message(Log::LT_ERROR, "A text node cannot have children.");
        return false;
    }
    return true;
}

/** The hook targets of an insertion or removal: the child, its parent and its grandparent. */
std::array<ObserverPtr<Element>, 3> HookTargets(Element& child, Element& parent)
{
    // Taken before any hook runs, because a hook may destroy one of the three or change who the
    // grandparent is. An element without a grandparent gives an empty third entry.
    Element* grandparent = parent.GetParentNode();
    return {child.GetObserverPtr(), parent.GetObserverPtr(),
            grandparent ? grandparent->GetObserverPtr() : ObserverPtr<Element>()};
}

/** Inserts an adopted element at `index` of the parent's children. */
Element* Insert(Element& parent, ElementPtr element, std::size_t index, bool dom_element)
{
    ElementData& data = DataOf(parent);
    Element* child = element.get();
    // The list keeps its DOM children in front. With three DOM children and two others, inserting
    // at index 3 moves the others from 3 and 4 to 4 and 5 and raises the count to four. A non-DOM
    // child goes to the very end and `index` is not used.
    if (dom_element) {
        data.children.insert(data.children.begin() + std::ptrdiff_t(index), std::move(element));
        ++data.num_dom_children;
    } else {
        data.children.push_back(std::move(element));
    }
    // The parent link must be set before the flags are raised, since the marks climb through
    // GetParentNode and would otherwise reach no ancestor.
    DataOf(*child).parent = &parent;
    SetOwnerDocument(*child, data.owner_document);
    Detail::MarkDirty(*child, Detail::kDirtyStructure);
    // A subtree that moves may carry marks of changes no update has seen yet (made before it was
    // taken out, or while it was out). Marks climb only up to the first ancestor holding them, so
    // its new ancestors take them over; otherwise later changes inside it would stop at its own
    // marks and never reach the document.
    Detail::MarkAncestorsDirty(*child, DataOf(*child).dirty);
    // It may have carried its marks in: the parent lists it whatever it held before.
    Detail::NoteDirtyChild(*child);
    Detail::MarkDirty(parent, Detail::kDirtyLayout);

    const auto targets = HookTargets(*child, parent);
    Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnAttach(*child); });
    // The child hears first, then the parent, then the grandparent. Once the child has been
    // destroyed the remaining calls are skipped, and the caller gets null instead of a dangling
    // pointer.
    for (const ObserverPtr<Element>& target : targets) {
        if (Element* element_alive = target.get(); element_alive && targets[0])
            ElementAccess::CallOnChildAdd(*element_alive, child);
    }
    return targets[0].get();
}

} // namespace

Element::Element(const String& tag) : m_tag(tag), m_data(std::make_unique<Detail::ElementData>()) {}

Element::~Element()
{
    ElementData& data = *m_data;
    // Every listener still attached hears that its element is going, so its owner can forget it.
    const Vector<Detail::ListenerEntry> listeners =
        data.rare ? std::exchange(data.rare->listeners, {}) : Vector<Detail::ListenerEntry>();
    for (const Detail::ListenerEntry& entry : listeners)
        entry.listener->OnDetach(this);
    // Observers are told while the children are still attached and the element's data is intact.
    Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnDestroy(*this); });

    // The children leave first, so none of them reaches back into a parent that is going.
    Vector<ElementPtr> children = std::move(data.children);
    data.children.clear();
    data.num_dom_children = 0;
    // Every parent link is cut before the first child is destroyed, so code that runs in a child's
    // destructor and walks upwards stops at once.
    for (const ElementPtr& child : children)
        DataOf(*child).parent = nullptr;
    children.clear();
}

const String& Element::GetTagName() const
{
    return m_tag;
}

const String& Element::GetId() const
{
    return m_data->Id();
}

void Element::SetId(const String& id)
{
    SetAttribute("id", id);
}

Element* Element::GetParentNode() const
{
    return m_data->parent;
}

Element* Element::GetChild(int index) const
{
    // The bound is the DOM count, not the size of the list. Non-DOM children are counted by
    // GetNumChildren(true) but cannot be reached through this method.
    if (index < 0 || index >= m_data->num_dom_children)
        return nullptr;
    return m_data->children[std::size_t(index)].get();
}

int Element::GetNumChildren(bool include_non_dom_elements) const
{
    return include_non_dom_elements ? int(m_data->children.size()) : m_data->num_dom_children;
}

Element* Element::GetFirstChild() const
{
    return GetChild(0);
}

Element* Element::GetLastChild() const
{
    // Without DOM children the index is -1, which GetChild answers with null.
    return GetChild(m_data->num_dom_children - 1);
}

namespace {

/** This element's index among its parent's DOM children, or -1 (no parent, or non-DOM). */
int DomIndex(const Element& element)
{
    const Element* parent = element.GetParentNode();
    if (!parent)
        return -1;
    const ElementData& data = DataOf(*parent);
    for (int i = 0; i < data.num_dom_children; ++i) {
        if (data.children[std::size_t(i)].get() == &element)
            return i;
    }
    return -1;
}

} // namespace

Element* Element::GetNextSibling() const
{
    const int index = DomIndex(*this);
    // GetChild does the range check: after the last DOM child, index + 1 equals the DOM count and
    // gives null. For the first child, GetPreviousSibling asks for -1 with the same result.
    return index < 0 ? nullptr : m_data->parent->GetChild(index + 1);
}

Element* Element::GetPreviousSibling() const
{
    const int index = DomIndex(*this);
    return index < 0 ? nullptr : m_data->parent->GetChild(index - 1);
}

bool Element::HasChildNodes() const
{
    return m_data->num_dom_children > 0;
}

Element* Element::AppendChild(ElementPtr element, bool dom_element)
{
    if (!element)
        return nullptr;
    // The element is taken over even when it is refused: it goes to the graveyard, and the caller
    // learns of it by the null result.
    if (!CanAdopt(*this, *element)) {
        Detail::Bury(std::move(element));
        return nullptr;
    }
    return Insert(*this, std::move(element), std::size_t(m_data->num_dom_children), dom_element);
}

Element* Element::InsertBefore(ElementPtr element, Element* adjacent_element)
{
    if (!element)
        return nullptr;
    // A null neighbour, one under another parent, or a non-DOM child of this element gives -1, and
    // the element is appended after the last DOM child instead.
    const int index = adjacent_element && adjacent_element->GetParentNode() == this ? DomIndex(*adjacent_element) : -1;
    if (index < 0)
        return AppendChild(std::move(element));
    if (!CanAdopt(*this, *element)) {
        Detail::Bury(std::move(element));
        return nullptr;
    }
    return Insert(*this, std::move(element), std::size_t(index), true);
}

ElementPtr Element::RemoveChild(Element* element)
{
    if (!element || element->GetParentNode() != this)
        return {};
    // The OnChildRemove hooks and the observers run while the child is still linked, so they can
    // look at its parent and its document. The unlinking comes last.
    const auto targets = HookTargets(*element, *this);
    for (const ObserverPtr<Element>& target : targets) {
        if (Element* alive = target.get(); alive && targets[0])
            ElementAccess::CallOnChildRemove(*alive, element);
    }
    // A hook may have moved or destroyed the child meanwhile.
    if (!targets[0] || element->GetParentNode() != this)
        return {};
    Detail::NotifyDomObservers([&](Detail::DomObserver& observer) { observer.OnDetach(*element); });
    if (!targets[0] || element->GetParentNode() != this)
        return {};

    ElementData& data = *m_data;
    // From the end: a long list is emptied from its last child, which this finds at once.
    const auto last = std::ranges::find_if(data.children.rbegin(), data.children.rend(),
                                           [&](const ElementPtr& child) { return child.get() == element; });
    // A reverse iterator's base lies one place past the element it refers to. For the last of
    // three children, last is rbegin, base is end, and stepping back gives index 2.
    const auto found = std::prev(last.base());
    // Only a child from the DOM part lowers the count. With three DOM children and a scrollbar at
    // index 3, removing the scrollbar leaves the count at three.
    if (found - data.children.begin() < data.num_dom_children)
        --data.num_dom_children;
    ElementPtr removed = std::move(*found);
    data.children.erase(found);
    // The room a long list of children once needed goes with its last child.
    if (data.children.empty())
        Vector<ElementPtr>().swap(data.children);
    // The removed subtree keeps its own dirty flags; Insert passes them on to new ancestors if it
    // is put back into a tree.
    DataOf(*removed).parent = nullptr;
    SetOwnerDocument(*removed, nullptr);
    Detail::MarkDirty(*this, Detail::kDirtyLayout);
    return removed;
}

Element* Element::GetElementById(const String& id)
{
    if (id.empty())
        return nullptr;
    // The search covers the whole tree this element is in, not just its own subtree, and works in
    // a detached tree too.
    Element* root = this;
    while (root->GetParentNode())
        root = root->GetParentNode();
    // Depth first in document order, without recursion.
    Vector<Element*> pending{root};
    while (!pending.empty()) {
        Element* element = pending.back();
        pending.pop_back();
        if (element->GetId() == id)
            return element;
        const ElementData& data = DataOf(*element);
        // Pushed from last to first so that the first child is popped next. When two elements
        // share an id, the one earlier in document order is returned.
        for (int i = data.num_dom_children - 1; i >= 0; --i)
            pending.push_back(data.children[std::size_t(i)].get());
    }
    return nullptr;
}

void Element::GetElementsByClassName(ElementList& elements, const String& class_name)
{
    Vector<Element*> pending;
    const auto push_children = [&](const Element& element) {
        const ElementData& data = DataOf(element);
        for (int i = data.num_dom_children - 1; i >= 0; --i)
            pending.push_back(data.children[std::size_t(i)].get());
    };
    // Starting with the children leaves this element itself out of the result. Matches are
    // appended, so whatever the caller's list held before stays in it.
    push_children(*this);
    while (!pending.empty()) {
        Element* element = pending.back();
        pending.pop_back();
        if (element->IsClassSet(class_name))
            elements.push_back(element);
        push_children(*element);
    }
}

ElementDocument* Element::GetOwnerDocument() const
{
    return m_data->owner_document;
}

Context* Element::GetContext() const
{
    const ElementDocument* document = m_data->owner_document;
    return document ? Detail::GetDocumentData(*document)->context : nullptr;
}

String Element::GetAddress(bool include_pseudo_classes, bool include_parents) const
{
    String address = m_tag;
    if (!m_data->Id().empty())
        address += "#" + m_data->Id();
    for (const String& class_name : m_data->Classes())
        address += "." + class_name;
    if (include_pseudo_classes) {
        for (const String& pseudo_class : m_data->PseudoClasses())
            address += ":" + pseudo_class;
    }
    // The parents follow from the inside out, as in `span.note < div#main < body`. The
    // pseudo-class choice applies to them too.
    if (include_parents && m_data->parent)
        address += " < " + m_data->parent->GetAddress(include_pseudo_classes, true);
    return address;
}

// Attributes, classes, pseudo-classes

namespace {

/** The value an attribute is stored with: the class list in its normal form. */
Variant NormalisedAttribute(const String& name, Variant value)
{
    // Storing one normal form makes the comparisons in the setters meaningful: setting " a  b a"
    // on an element that holds "a b" counts as no change.
    if (name == "class")
        return Variant(JoinNames(SplitClassNames(value.Get<String>())));
    return value;
}

/** Stores an attribute (known to differ from the current value) and what it implies in `data`;
    `is_new` when the record is known not to have it, so it is appended without a search. Returns
    the dirty flags the change raises. */
std::uint32_t StoreAttribute(Detail::AttributeData& data, const String& name, Variant value, bool is_new)
{
    std::uint32_t flags = Detail::kDirtySelectors;
    // Id() and Classes() read these separate fields rather than the attribute list, so both must
    // change together or selectors and GetAttribute would disagree.
    if (name == "class")
        data.classes = SplitClassNames(value.Get<String>());
    else if (name == "id")
        data.id = value.Get<String>();
    else if (name == "style")
        flags |= Detail::kDirtyInlineStyle;
    if (is_new)
        data.attributes.emplace_back(name, std::move(value));
    else
        data.Set(name, std::move(value));
    return flags;
}

/** StoreAttribute on the element's record, then marks the element. */
void ApplyAttribute(Element& element, const String& name, Variant value, bool is_new = false)
{
    // EditAttributes first gives the element a record of its own if it shares one, so the change
    // stays with this element.
    const std::uint32_t flags = StoreAttribute(DataOf(element).EditAttributes(), name, std::move(value), is_new);
    Detail::MarkDirty(element, flags);
}

} // namespace

void Element::SetAttributeValue(const String& name, Variant value)
{
    value = NormalisedAttribute(name, std::move(value));
    if (const Variant* current = std::as_const(*this).GetAttribute(name); current && *current == value)
        return;
    // The map for the hook takes its copy before the value is moved into the record. The hook runs
    // last and so sees the new value already stored.
    ElementAttributes changed{{name, value}};
    ApplyAttribute(*this, name, std::move(value));
    OnAttributeChange(changed);
}

Variant* Element::GetAttribute(const String& name)
{
    // The value may be changed through the pointer, so a shared record becomes this element's own.
    if (!std::as_const(*this).GetAttribute(name))
        return nullptr;
    return m_data->EditAttributes().Find(name);
}

const Variant* Element::GetAttribute(const String& name) const
{
    return m_data->attribute_data ? m_data->attribute_data->Find(name) : nullptr;
}

bool Element::HasAttribute(const String& name) const
{
    return GetAttribute(name) != nullptr;
}

void Element::RemoveAttribute(const String& name)
{
    if (!std::as_const(*this).GetAttribute(name))
        return;
    // The entry is searched for again in the record returned here, since that may be a fresh copy
    // and not the one the check above looked at.
    Detail::AttributeData& data = m_data->EditAttributes();
    data.attributes.erase(std::ranges::find(data.attributes, name, &std::pair<String, Variant>::first));
    std::uint32_t flags = Detail::kDirtySelectors;
    if (name == "class")
        data.classes.clear();
    else if (name == "id")
        data.id.clear();
    else if (name == "style")
        flags |= Detail::kDirtyInlineStyle;
    Detail::MarkDirty(*this, flags);
    // An empty Variant under the name tells the hook that the attribute is gone.
    OnAttributeChange(ElementAttributes{{name, Variant()}});
}

const ElementAttributes& Element::GetAttributes() const
{
    static const ElementAttributes kNone;
    if (!m_data->attribute_data)
        return kNone;
    const Detail::AttributeData& data = *m_data->attribute_data;
    UniquePtr<ElementAttributes>& map = m_data->EditRare().attribute_map;
    if (!map)
        map = std::make_unique<ElementAttributes>();
    // The same map is refilled on each call, so a reference from an earlier call shows the new
    // contents, and iterators into it do not survive another call.
    map->clear();
    map->insert(data.attributes.begin(), data.attributes.end());
    return *map;
}

void Element::SetClass(const String& class_name, bool activate)
{
    const StringList& current = m_data->Classes();
    const auto found = std::ranges::find(current, class_name);
    // An empty name, or a class that is already in the wanted state, returns before the record is
    // edited and before a flag is raised.
    if (class_name.empty() || (found != current.end()) == activate)
        return;
    Detail::AttributeData& data = m_data->EditAttributes();
    if (activate)
        data.classes.push_back(class_name);
    else
        data.classes.erase(found);
    data.Set("class", Variant(JoinNames(data.classes)));
    Detail::MarkDirty(*this, Detail::kDirtySelectors);
}

bool Element::IsClassSet(const String& class_name) const
{
    const StringList& classes = m_data->Classes();
    return std::ranges::find(classes, class_name) != classes.end();
}

void Element::SetClassNames(const String& class_names)
{
    StringList classes = SplitClassNames(class_names);
    // The comparison includes the order: "b a" replaces "a b", while extra spaces or repeated
    // names make no difference.
    if (classes == m_data->Classes())
        return;
    Detail::AttributeData& data = m_data->EditAttributes();
    data.classes = std::move(classes);
    // An empty list keeps the "class" attribute with an empty value instead of removing it. Unlike
    // SetAttributeValue, this does not call OnAttributeChange.
    data.Set("class", Variant(JoinNames(data.classes)));
    Detail::MarkDirty(*this, Detail::kDirtySelectors);
}

String Element::GetClassNames() const
{
    return JoinNames(m_data->Classes());
}

void Element::SetPseudoClass(const String& pseudo_class, bool activate)
{
    const StringList& current = m_data->PseudoClasses();
    const auto found = std::ranges::find(current, pseudo_class);
    if (pseudo_class.empty() || (found != current.end()) == activate)
        return;
    // `found` stays valid here: a pseudo-class to be removed was found in an existing rare record,
    // and EditRare then returns that same record. Only activation can create one.
    StringList& pseudo_classes = m_data->EditRare().pseudo_classes;
    if (activate)
        pseudo_classes.push_back(pseudo_class);
    else
        pseudo_classes.erase(found);
    Detail::MarkDirty(*this, Detail::kDirtySelectors);
}

bool Element::IsPseudoClassSet(const String& pseudo_class) const
{
    const StringList& pseudo_classes = m_data->PseudoClasses();
    return std::ranges::find(pseudo_classes, pseudo_class) != pseudo_classes.end();
}

// Subclass hooks: empty unless a subclass overrides them.

bool Element::GetIntrinsicDimensions(Vector2f& /*dimensions*/, float& /*ratio*/)
{
    return false;
}

void Element::ProcessDefaultAction(Event& event)
{
    // A subclass that overrides this without calling the base version leaves out the registered
    // default actions.
    Detail::RunDefaultActions(*this, event);
}

void Element::OnUpdate() {}

void Element::OnRender() {}

void Element::OnResize() {}

void Element::OnLayout() {}

void Element::OnDpRatioChange() {}

void Element::OnStyleSheetChange() {}

void Element::OnAttributeChange(const ElementAttributes& /*changed_attributes*/) {}

void Element::OnPropertyChange(const PropertyIdSet& /*changed_properties*/) {}

void Element::OnChildAdd(Element* /*child*/) {}

void Element::OnChildRemove(Element* /*child*/) {}

namespace Detail {

ElementData::~ElementData()
{
    for (int module = int(ModuleId::kCount) - 1; module >= 0; --module) {
        // Slot would create the rare record for a module that is not hot, so State, which creates
        // nothing, is asked first.
        if (State(ModuleId(module)))
            Slot(ModuleId(module)).reset();
    }
}

const Variant* AttributeData::Find(std::string_view name) const
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

Variant* AttributeData::Find(std::string_view name)
{
    return const_cast<Variant*>(std::as_const(*this).Find(name));
}

void AttributeData::Set(const String& name, Variant value)
{
    // A replaced value keeps its place in the list, which preserves the order in which the
    // attributes were first set.
    if (Variant* current = Find(name))
        *current = std::move(value);
    else
        attributes.emplace_back(name, std::move(value));
}

RareData& ElementData::EditRare()
{
    if (!rare)
        rare = std::make_unique<RareData>();
    return *rare;
}

const AttributeData& ElementData::EmptyAttributes()
{
    // One shared empty record lets the getters return references without a null case and without
    // allocating for elements that have no attributes.
    static const AttributeData empty;
    return empty;
}

const RareData& ElementData::EmptyRare()
{
    static const RareData empty;
    return empty;
}

void NoteDirtyChild(Element& child)
{
    Element* parent = child.GetParentNode();
    RareData* rare = parent ? DataOf(*parent).rare.get() : nullptr;
    if (!rare || !rare->tracks_dirty_children)
        return;
    // This cheap test catches only a repeat of the latest entry. Other duplicates are tolerated
    // and removed by CollectDirtyChildren.
    if (!rare->dirty_children.empty() && rare->dirty_children.back().get() == &child)
        return;
    rare->dirty_children.push_back(child.GetObserverPtr());
}

namespace {

/** Sets flags on one element; its parent lists it when it becomes dirty for style or layout. */
void AddFlags(Element& element, std::uint32_t flags)
{
    std::uint32_t& dirty = DataOf(element).dirty;
    const std::uint32_t before = dirty;
    dirty |= flags;
    // Only the step from no tracked flag to some tracked flag adds an entry. An element that
    // already carried one was noted at that time, or by Insert when it came under this parent.
    if (!(before & kDirtyTrackedFlags) && (dirty & kDirtyTrackedFlags))
        NoteDirtyChild(element);
}

} // namespace

void MarkDirty(Element& element, std::uint32_t flags)
{
    // The count rises with each call, even when the element already holds the flags.
    ++ChangeCount();
    AddFlags(element, flags);
    MarkAncestorsDirty(element, flags);
}

void MarkAncestorsDirty(Element& element, std::uint32_t flags)
{
    // Translates flags into the marks an ancestor gets. kDirtySelectors becomes kDirtyDescendant,
    // kDirtyLayout becomes kDirtyLayoutDescendant, and a descendant mark climbs as itself.
    // kDirtyOwnLayoutStyle alone gives zero, so the loop does not run.
    const std::uint32_t climbing =
        ((flags & (kDirtyStyleFlags | kDirtyDescendant)) ? std::uint32_t(kDirtyDescendant) : 0u)
        | ((flags & (kDirtyLayout | kDirtyLayoutDescendant)) ? std::uint32_t(kDirtyLayoutDescendant) : 0u)
        | ((flags & (kDirtyPaint | kDirtyPaintDescendant)) ? std::uint32_t(kDirtyPaintDescendant) : 0u);
    for (Element* ancestor = element.GetParentNode(); ancestor && climbing; ancestor = ancestor->GetParentNode()) {
        // Stopping is right only while an ancestor's marks are also held by everything above it,
        // so code that clears marks has to preserve that. All the climbing marks must be present:
        // an ancestor with just the style mark does not stop a climb that also carries the layout
        // mark.
        if ((DataOf(*ancestor).dirty & climbing) == climbing)
            break;
        AddFlags(*ancestor, climbing);
    }
}

void CollectDirtyChildren(Element& parent, std::uint32_t flags, Vector<Element*>& out)
{
    ElementData& data = DataOf(parent);
    if (data.rare && data.rare->tracks_dirty_children) {
        const std::size_t first = out.size();
        for (const ObserverPtr<Element>& entry : data.rare->dirty_children) {
            Element* child = entry.get();
            // Entries are not withdrawn when a child is cleaned, moved or destroyed, so each is
            // tested again here.
            if (child && child->GetParentNode() == &parent && (DataOf(*child).dirty & flags))
                out.push_back(child);
        }
        // A child made dirty, cleaned and made dirty again is listed twice.
        std::sort(out.begin() + std::ptrdiff_t(first), out.end());
        out.erase(std::unique(out.begin() + std::ptrdiff_t(first), out.end()), out.end());
        return;
    }
    const bool wide = data.children.size() >= kTrackedChildren;
    Vector<ObserverPtr<Element>> listed;
    for (const ElementPtr& child : data.children) {
        const std::uint32_t dirty = DataOf(*child).dirty;
        if (dirty & flags)
            out.push_back(child.get());
        // The new list takes children with any tracked flag, not just those asked for now, because
        // a later call may ask for others. It has to be complete before tracking is switched on,
        // as from then on only the list is consulted.
        if (wide && (dirty & kDirtyTrackedFlags))
            listed.push_back(child->GetObserverPtr());
    }
    if (wide) {
        RareData& rare = data.EditRare();
        rare.dirty_children = std::move(listed);
        rare.tracks_dirty_children = true;
    }
}

void PruneDirtyChildren(Element& parent)
{
    RareData* rare = DataOf(parent).rare.get();
    if (!rare || !rare->tracks_dirty_children)
        return;
    std::erase_if(rare->dirty_children, [&](const ObserverPtr<Element>& entry) {
        const Element* child = entry.get();
        return !child || child->GetParentNode() != &parent || !(DataOf(*child).dirty & kDirtyTrackedFlags);
    });
    // The room a whole long list once needed goes once few of its children are listed.
    Vector<ObserverPtr<Element>>& listed = rare->dirty_children;
    // A list with capacity 256 is copied into a smaller one at 63 entries (252 is below 256) but
    // not at 64. Capacities up to kTrackedChildren are left alone, so small lists are not
    // reallocated again and again.
    if (listed.capacity() > kTrackedChildren && listed.size() * 4 < listed.capacity())
        Vector<ObserverPtr<Element>>(listed.begin(), listed.end()).swap(listed);
}

void ClearDirty(Element& root)
{
    ElementData& data = DataOf(root);
    // Neither the ancestors' marks nor the parent's list of dirty children is touched;
    // PruneDirtyChildren drops the stale entries.
    data.dirty = kDirtyNone;
    for (const ElementPtr& child : data.children)
        ClearDirty(*child);
}

void SetAttributes(Element& element, const ElementAttributes& attributes)
{
    ElementAttributes changed;
    // An element without attributes (a new one) takes the names, which differ, without searching
    // its list for each: building an element is linear in its attributes.
    const bool fresh = DataOf(element).Attributes().empty();
    if (!attributes.empty() && fresh)
        DataOf(element).EditAttributes().attributes.reserve(attributes.size());
    for (const auto& [name, given] : attributes) {
        Variant value = NormalisedAttribute(name, given);
        if (!fresh) {
            const Variant* current = std::as_const(element).GetAttribute(name);
            if (current && *current == value)
                continue;
        }
        // The copy for the hook is made before the value is moved away. Unchanged attributes never
        // get here, and if none changed the hook is not called.
        changed.emplace(name, value);
        ApplyAttribute(element, name, std::move(value), fresh);
    }
    if (!changed.empty())
        ElementAccess::CallOnAttributeChange(element, changed);
}

SharedPtr<const PreparedAttributes> PrepareAttributes(const XMLAttributes& given)
{
    // The steps of SetAttributes on an element without attributes, in the same order.
    auto prepared = std::make_shared<PreparedAttributes>();
    prepared->given = given;
    if (given.empty())
        return prepared;
    AttributeData& data = prepared->data.Edit();
    data.attributes.reserve(given.size());
    for (const auto& [name, value] : given) {
        Variant stored = NormalisedAttribute(name, value);
        prepared->changed.emplace(name, stored);
        // The names are the keys of a map and so differ, which allows appending without a search.
        // The flags are gathered here because there is no element to mark yet.
        prepared->dirty |= StoreAttribute(data, name, std::move(stored), true);
        ++prepared->count;
    }
    return prepared;
}

void SetAttributes(Element& element, const PreparedAttributes& prepared)
{
    ElementData& data = DataOf(element);
    // An element whose attributes were all removed still has a record and takes the general path,
    // as does an empty set.
    if (data.attribute_data || prepared.given.empty()) {
        SetAttributes(element, prepared.given);
        return;
    }
    // The prepared set remains a holder of the record, so the element's first edit makes a copy
    // and the prepared values stay as they are.
    data.attribute_data = prepared.data;
    // Marking once per attribute raises the change count by as much as setting them one by one
    // would.
    for (std::size_t i = 0; i < prepared.count; ++i)
        MarkDirty(element, prepared.dirty);
    ElementAccess::CallOnAttributeChange(element, prepared.changed);
}

void SetAttributes(Element& element, const ElementAttributes& attributes, const SharedAttributeData& record)
{
    ElementData& data = DataOf(element);
    if (data.attribute_data || !record || attributes.empty()) {
        SetAttributes(element, attributes);
        return;
    }
    data.attribute_data = record;
    // The flags StoreAttribute raises for each.
    for (const auto& entry : attributes)
        MarkDirty(element, kDirtySelectors | (entry.first == "style" ? kDirtyInlineStyle : kDirtyNone));
    // The attributes reach the hook as given, without NormalisedAttribute, so they must already be
    // in their stored form.
    ElementAccess::CallOnAttributeChange(element, attributes);
}

void ReleaseChildren(Element& element)
{
    if (element.GetNumChildren() == 1) { // the usual case (a text), without a list
        if (const ObserverPtr<Element> child = element.GetChild(0)->GetObserverPtr())
            Bury(element.RemoveChild(child.get()));
        return;
    }
    // The children are listed before the first removal because the hooks in RemoveChild may change
    // the child list. A child destroyed meanwhile is skipped, one moved elsewhere is left there by
    // RemoveChild, and one added during the loop stays.
    Vector<ObserverPtr<Element>> children;
    for (int i = 0; i < element.GetNumChildren(); ++i)
        children.push_back(element.GetChild(i)->GetObserverPtr());
    for (const ObserverPtr<Element>& child : children) {
        if (child)
            Bury(element.RemoveChild(child.get()));
    }
}

} // namespace Detail
} // namespace Rml

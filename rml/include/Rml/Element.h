#pragma once

#include "Rml/Box.h"
#include "Rml/ComputedValues.h"
#include "Rml/EventIds.h"
#include "Rml/ObserverPtr.h"
#include "Rml/Property.h"
#include "Rml/PropertyIdSet.h"
#include "Rml/PropertyIds.h"
#include "Rml/Tween.h"
#include "Rml/Types.h"
#include "Rml/Variant.h"
#include "Rml/Vector2.h"

#include <string_view>

namespace Rml {

namespace Detail {
struct ElementData;
struct ElementAccess;
} // namespace Detail

/** The attributes of an element, by name. */
using ElementAttributes = Dictionary;

/** A node of a document tree: an element with a tag, attributes, classes, style and children, or
    a text node. Elements own their children; an element outside a tree is held by an ElementPtr.
    The program derives its own elements from this class and registers instancers for their tags.
    Everything runs on the engine's thread. Layout values (offsets, boxes, scroll sizes) are those of
    the last Context::Update. */
class Element : public EnableObserverPtr<Element> {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Tree

    /** The tag, lower-cased ("#text" for text nodes). */
    const String& GetTagName() const;
    const String& GetId() const;
    void SetId(const String& id);
    /** The parent, or null for a document and for an element outside a tree. */
    Element* GetParentNode() const;
    /** The DOM child at `index`, or null. */
    Element* GetChild(int index) const;
    /** The number of DOM children; with `include_non_dom_elements` also scrollbars and the like. */
    int GetNumChildren(bool include_non_dom_elements = false) const;
    Element* GetFirstChild() const;
    Element* GetLastChild() const;
    Element* GetNextSibling() const;
    Element* GetPreviousSibling() const;
    bool HasChildNodes() const;
    /** Appends an element as the last (DOM or non-DOM) child; returns it. */
    Element* AppendChild(ElementPtr element, bool dom_element = true);
    /** Inserts an element before `adjacent_element` (a child of this element), or appends it when
        that is null or not a child; returns it. */
    Element* InsertBefore(ElementPtr element, Element* adjacent_element);
    /** Takes a child out of the tree and hands it back; an empty pointer when it is not a child. */
    ElementPtr RemoveChild(Element* element);
    /** A copy of this element with its attributes, local properties and DOM subtree; listeners,
        data views, scroll offsets and interaction state are not copied. */
    ElementPtr Clone() const;
    /** Replaces the children by the elements parsed from `rml`. The markup is inert: data
        attributes create no bindings and {{ }} is literal. Markup over 256 KiB or 4,096 elements
        (templates expanded) replaces the children by its text without tags, cut at 256 KiB with a
        final " …", and logs a warning. */
    void SetInnerRML(const String& rml);
    /** Replaces the children by one text node holding `text` literally (invalid UTF-8 becomes
        U+FFFD); nothing is parsed. Setting the same text again changes nothing. */
    void SetInnerText(std::string_view text);
    /** The first element of this element's document with this id, in document order; null when none. */
    Element* GetElementById(const String& id);
    /** Appends every descendant with the class to `elements`, in document order. */
    void GetElementsByClassName(ElementList& elements, const String& class_name);
    ElementDocument* GetOwnerDocument() const;
    Context* GetContext() const;
    /** A readable path of tags, ids and classes from the document down to this element, for messages. */
    String GetAddress(bool include_pseudo_classes = false, bool include_parents = true) const;

    // Attributes, classes, pseudo-classes

    /** Sets an attribute (a value equal to the current one changes nothing); OnAttributeChange runs
        before this returns. */
    template<typename T>
    void SetAttribute(const String& name, const T& value)
    {
        SetAttributeValue(name, Variant(value));
    }
    /** Null when the attribute is absent; valid until the element's attributes change. */
    Variant* GetAttribute(const String& name);
    const Variant* GetAttribute(const String& name) const;
    /** The attribute converted to T, or `default_value`. */
    template<typename T>
    T GetAttribute(const String& name, const T& default_value) const
    {
        const Variant* value = GetAttribute(name);
        return value ? value->Get<T>(default_value) : default_value;
    }
    bool HasAttribute(const String& name) const;
    void RemoveAttribute(const String& name);
    /** The attributes as they are at this call (each call fills the map again). */
    const ElementAttributes& GetAttributes() const;

    void SetClass(const String& class_name, bool activate);
    bool IsClassSet(const String& class_name) const;
    /** Replaces all classes by the space-separated names. */
    void SetClassNames(const String& class_names);
    /** The classes, space-separated, in the order they were set. */
    String GetClassNames() const;
    void SetPseudoClass(const String& pseudo_class, bool activate);
    bool IsPseudoClassSet(const String& pseudo_class) const;

    // Style

    /** Sets a local property (or shorthand) from its text; false when the name is unknown or the
        value does not parse. */
    bool SetProperty(const String& name, const String& value);
    bool SetProperty(PropertyId id, const Property& property);
    void RemoveProperty(const String& name);
    void RemoveProperty(PropertyId id);
    /** The property's value for this element (local, cascaded, inherited or default); null for an
        unknown name. */
    const Property* GetProperty(const String& name);
    const Property* GetProperty(PropertyId id);
    template<typename T>
    T GetProperty(const String& name)
    {
        const Property* property = GetProperty(name);
        return property ? property->Get<T>() : T();
    }
    /** The value declared for this element itself by a matched rule, its inline style, a local
        property or an animation; null when the value is inherited or the default. */
    const Property* GetLocalProperty(const String& name);
    const Property* GetLocalProperty(PropertyId id);
    const ComputedValues& GetComputedValues() const;

    // Geometry and scrolling

    /** The top-left corner of an area of the box, in context coordinates. */
    Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content);
    const Box& GetBox();
    float GetClientLeft();
    float GetClientTop();
    /** The padding box less scrollbars. */
    float GetClientWidth();
    float GetClientHeight();
    float GetScrollLeft();
    float GetScrollTop();
    /** Scrolls, clamped to the scrollable range; sends "scroll" when the offset changed. */
    void SetScrollLeft(float scroll_left);
    void SetScrollTop(float scroll_top);
    /** The client size or the scrollable overflow, whichever is larger. */
    float GetScrollWidth();
    float GetScrollHeight();
    /** Asks for this element's document to be laid out at the next Update. */
    void DirtyLayout();
    /** Whether the element is displayed and visible (and, with `include_ancestors`, its ancestors too). */
    bool IsVisible(bool include_ancestors = false) const;
    /** The scrollbars of this element. */
    ElementScroll* GetElementScroll() const;
    /** Overrides the scrollable overflow with a rectangle of that size (an element that lays out
        its own content); with `clamp_scroll_offset` the scroll offsets are clamped to it. */
    void SetScrollableOverflowRectangle(Vector2f scrollable_overflow_rectangle, bool clamp_scroll_offset);

    // Focus, events, animation

    /** Makes this element the focus of its context; false when it cannot take focus. */
    bool Focus();
    /** Gives the focus back to the document, when this element has it. */
    void Blur();
    /** Adds a listener for an event type (by name or id); capture phase or target-and-bubble phase. */
    void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
    void RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
    /** Sends an event from this element; returns false when its propagation was stopped. */
    bool DispatchEvent(const String& type, const Dictionary& parameters);
    bool DispatchEvent(EventId id, const Dictionary& parameters);
    /** Animates a property from its current value (or `start_value`) to `target_value`. A running
        animation of the same property is replaced silently; at the end the property keeps the value
        of the last iteration's end as a local property. False when the property cannot animate. */
    bool Animate(const String& property_name, const Property& target_value, float duration, Tween tween = Tween{},
                 int num_iterations = 1, bool alternate_direction = true, float delay = 0.f,
                 const Property* start_value = nullptr);

    /** The render manager of this element's context (null outside a context). */
    RenderManager* GetRenderManager() const;

    // Subclass hooks

    /** For replaced elements: their intrinsic size and width/height ratio (0 for none); returns
        whether the element has intrinsic dimensions. */
    virtual bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio);
    /** Runs after all listeners of an event, unless its propagation was stopped. Overrides call the
        base, which runs the built-in actions (wheel scrolling, scrollbar dragging). */
    virtual void ProcessDefaultAction(Event& event);

protected:
    /** Once per Context::Update, for elements made by a registered instancer in shown documents. */
    virtual void OnUpdate();
    /** While the element is painted, after its scissor, transform and decorators. */
    virtual void OnRender();
    /** After layout, when the element's box size changed. */
    virtual void OnResize();
    /** After each layout of the element. */
    virtual void OnLayout();
    virtual void OnDpRatioChange();
    virtual void OnStyleSheetChange();
    /** Inside SetAttribute and RemoveAttribute, before they return. Overrides call the base. */
    virtual void OnAttributeChange(const ElementAttributes& changed_attributes);
    /** During the style step of Context::Update. Overrides call the base. */
    virtual void OnPropertyChange(const PropertyIdSet& changed_properties);
    /** Right after `child` was inserted, on the child itself, its parent and its grandparent. */
    virtual void OnChildAdd(Element* child);
    /** Right before `child` leaves its parent, on the same three elements. */
    virtual void OnChildRemove(Element* child);

private:
    friend struct Detail::ElementAccess;
    friend class Factory;
    friend struct ElementReleaser;

    void SetAttributeValue(const String& name, Variant value);

    String m_tag;
    /** The instancer that made this element (it releases it), or null. */
    ElementInstancer* m_instancer = nullptr;
    UniquePtr<Detail::ElementData> m_data;
};

} // namespace Rml

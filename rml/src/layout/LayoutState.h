#pragma once

#include "layout/LayoutBox.h"

#include "Rml/ObserverPtr.h"

#include <cstdint>
#include <deque>

// The used values of one layout pass, kept apart from the elements until the pass commits them:
// a box may be laid out more than once in a pass (measured, then placed), and what the program
// reads between updates stays that of the last committed layout.

namespace Rml::Detail {

class LayoutState {
public:
    LayoutState();

    /** Fresh used values for an element about to be laid out (earlier ones of this pass dropped). */
    UsedValues& Begin(Element& element, const BoxConstraints& constraints);
    /** The element's used values of this pass; they must exist. */
    UsedValues& Get(const Element& element);
    /** The element's used values of this pass, or null. */
    UsedValues* Find(const Element& element);
    /** The element is not displayed: it and its subtree lose their boxes at commit. */
    void SetNoBox(Element& element);

    /** Reuses the committed layout of a clean box laid out against the same constraints: its
        used values enter the pass, its descendants keep theirs. Returns them, or null when the
        box must be laid out. */
    UsedValues* TryReuse(Element& element, const BoxConstraints& constraints);

    /** An absolutely positioned element met in flow, with its static position (relative to its
        parent's border box); its containing block lays it out once its own box is done. */
    struct Absolute {
        Element* element;
        Element* containing_block;
        Vector2f static_position;
    };
    void AddAbsolute(Element& element, Vector2f static_position);
    /** Takes the absolute elements whose containing block is `block` out of the pending ones. */
    Vector<Absolute> TakeAbsolutes(const Element& block);
    std::size_t PendingAbsolutes() const { return m_absolutes.size(); }

    /** A scroll container that has no scrollbar elements yet; they are made after the commit. */
    void RequestScrollbars(Element& element) { m_needScrollbars.push_back(&element); }
    const Vector<Element*>& ScrollbarRequests() const { return m_needScrollbars; }

    /** An element (not a text node) a commit laid out, for the hooks that run after layout. */
    struct LaidOut {
        ObserverPtr<Element> element;
        /** Its box differs from the one it had. */
        bool resized = false;
    };
    /** Writes the used values into the elements' layout boxes and counts them; returns the
        elements in layout order. */
    Vector<LaidOut> Commit();

private:
    struct Entry {
        Element* element;
        /** Where this pass's values live (null until the box is first laid out in the pass): the
            box's own committed values when it had no committed layout (nothing to keep apart from
            them), else a slot of m_values. */
        UsedValues* values = nullptr;
        /** False: no box. */
        bool has_values = false;
        /** The values live in the box itself. */
        bool in_place = false;
        /** Its committed layout is reused: only its placement changes. */
        bool reused = false;
    };
    /** The element's entry of this pass, or null (the index is kept in its layout box). */
    Entry* FindEntry(const Element& element);
    /** The element's entry of this pass, added when it has none. */
    Entry& Enter(Element& element);
    /** Gives the entry fresh, empty values. */
    UsedValues& Reset(Entry& entry);

    /** Tells this pass's entries in the boxes apart from those of earlier passes. */
    std::uint64_t m_pass;
    Vector<Entry> m_entries;
    /** The pass values of boxes that have a committed layout (stable addresses). */
    std::deque<UsedValues> m_values;
    Vector<Absolute> m_absolutes;
    Vector<Element*> m_needScrollbars;
};

/** The box's border-box corner relative to `ancestor`'s, from the used values of the pass where
    there are some, else the committed ones. */
Vector2f PositionWithin(LayoutState& state, const Element& element, const Element& ancestor);

/** Whether the per-box layout cache is on. */
bool LayoutCacheEnabled();
/** Turns the cache on unless RML_LAYOUT_CACHE=0 (at Initialise). */
void ResetLayoutCacheSwitch();

/** The shift of a relatively positioned box (0 for others). */
Vector2f RelativeShift(const Element& element, const BoxConstraints& constraints);

} // namespace Rml::Detail

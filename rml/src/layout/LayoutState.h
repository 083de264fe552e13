#pragma once

#include "core/ChunkedVector.h"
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
    ~LayoutState();
    LayoutState(const LayoutState&) = delete;
    LayoutState& operator=(const LayoutState&) = delete;

    /** Fresh used values for an element about to be laid out (earlier ones of this pass dropped). */
    UsedValues& Begin(Element& element, const BoxConstraints& constraints);
    /** The element's used values of this pass; they must exist. */
    UsedValues& Get(const Element& element);
    /** The element's used values of this pass, or null. */
    UsedValues* Find(const Element& element);
    /** The element is not displayed: it and its subtree lose their boxes at commit. */
    void SetNoBox(Element& element);

    /** Reuses a layout of the box against the same constraints instead of working it out again:
        the committed layout of a clean box whose subtree this pass has not laid out (its
        descendants keep theirs); the box's last layout of this pass when its descendants hold
        exactly what that layout gave them; and while measuring, any layout of the box in this
        pass (its own values only: the layout that places the box follows and puts its
        descendants right). The absolute boxes that layout met for a block above the box are
        handed to that block again. Returns the box's values, or null when the box must be laid
        out. */
    UsedValues* TryReuse(Element& element, const BoxConstraints& constraints);

    /** Brackets the working out of a box's layout after TryReuse found none: BeginBox gives the
        box fresh values (as Begin), EndBox records the layout for the requests that follow, with
        the absolute boxes it met for a block above the box. */
    struct BoxScope {
        bool measuring = false;
        bool outer_inexact = false;
    };
    BoxScope BeginBox(Element& element, const BoxConstraints& constraints);
    void EndBox(Element& element, BoxScope scope);

    /** While one lives, the boxes laid out are only measured: their sizes are what counts, and
        the layout that places them follows in the same pass. */
    class Measuring {
    public:
        explicit Measuring(LayoutState& state) : m_state(state) { ++m_state.m_measuring; }
        ~Measuring() { --m_state.m_measuring; }
        Measuring(const Measuring&) = delete;
        Measuring& operator=(const Measuring&) = delete;

    private:
        LayoutState& m_state;
    };

    /** An absolutely positioned element met in flow, with its static position (relative to its
        parent's border box); its containing block lays it out once its own box is done. A box
        laid out several times meets it each time: the last time counts. */
    struct Absolute {
        Element* element;
        Element* containing_block;
        Vector2f static_position;
    };
    void AddAbsolute(Element& element, Vector2f static_position);
    /** Takes the absolute elements whose containing block is `block`, met while laying it out,
        out of the pending ones. */
    Vector<Absolute> TakeAbsolutes(const Element& block);

    /** A scroll container that has no scrollbar elements yet; they are made after the commit. */
    void RequestScrollbars(Element& element) { m_needScrollbars.push_back(&element); }
    const Vector<Element*>& ScrollbarRequests() const { return m_needScrollbars; }

    /** An element (not a text node) a commit laid out, for the hooks that run after layout. */
    struct LaidOut {
        ObserverPtr<Element> element;
        /** Its box differs from the one it had. */
        bool resized = false;
    };
    /** The elements a layout step committed, in layout order (a whole document's on its first
        layout). */
    using LaidOutList = ChunkedVector<LaidOut, 4096>;
    /** Writes the used values into the elements' layout boxes and counts them; appends the
        elements to `laid_out`. */
    void Commit(LaidOutList& laid_out);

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
        /** Its layout was worked out in this pass: its descendants hold what the last one gave
            them, or (not exact) what other layouts of theirs gave them while it measured. */
        bool computed = false;
        bool exact = false;
        BoxConstraints computed_for;
        /** The values need no copy among the variants to be found again. */
        bool kept = true;
        /** Its other layouts of this pass, newest first (indices into m_variants). */
        std::uint32_t variants = kNoVariant;
        /** The pending absolutes from where its layout being worked out began. */
        std::uint32_t absolutes_begin = 0;
        /** Where its pending absolute (itself, or a list its layout met) is, if it still is. */
        std::uint32_t pending_at = kNoVariant;
    };
    static constexpr std::uint32_t kNoVariant = ~std::uint32_t(0);
    struct Variant {
        UsedValues values;
        bool reused = false;
        std::uint32_t next = kNoVariant;
    };
    /** The element's entry of this pass, or null (the index is kept in its layout box). */
    Entry* FindEntry(const Element& element);
    /** The element's entry of this pass, added when it has none. */
    Entry& Enter(Element& element);
    /** Gives the entry fresh, empty values. */
    UsedValues& Reset(Entry& entry);
    /** Copies the values of a layout worked out in this pass among the variants before they are
        replaced. */
    void Keep(Entry& entry);
    /** The values of the box's layout of this pass against `constraints`, or null. */
    const Variant* FindVariant(const Entry& entry, const BoxConstraints& constraints) const;
    /** Makes `values` (reused: the committed ones) the entry's values. */
    UsedValues& Restore(Entry& entry, const UsedValues& values, bool reused);

    /** An absolute box, or a list of them, waiting for its containing block (in that block's
        layout, the last one met of each element counts: the others are gone). */
    struct PendingAbsolute {
        EscapingAbsolute absolute;
        Element* containing_block;
        bool gone = false;
    };
    /** Adds to the pending absolutes, in place of the element's earlier one. */
    void Pend(const EscapingAbsolute& absolute, Element* containing_block);
    /** Hands the absolute boxes a reused layout of `element` met to their block again. */
    UsedValues& HandOnAbsolutes(Element& element, UsedValues& values);
    /** Tells this pass's entries in the boxes apart from those of earlier passes. */
    std::uint64_t m_pass;
    /** One per box the pass entered: a whole document's boxes on its first layout. */
    ChunkedVector<Entry, 1024> m_entries;
    /** The pass values of boxes that have a committed layout (stable addresses). */
    std::deque<UsedValues> m_values;
    ChunkedVector<Variant, 256> m_variants;
    /** Measuring scopes open. */
    int m_measuring = 0;
    /** The layout being worked out while measuring took values of another layout for a box. */
    bool m_inexact = false;
    /** In the order met; each box's layout leaves one list in place of what it met. */
    Vector<PendingAbsolute> m_absolutes;
    Vector<Element*> m_needScrollbars;
};

/** The box's border-box corner relative to `ancestor`'s, from the used values of the pass where
    there are some, else the committed ones. */
Vector2f PositionWithin(LayoutState& state, const Element& element, const Element& ancestor);

/** The number of the layout pass running (nothing of the document changes during one), or 0. */
std::uint64_t RunningLayoutPass();

/** Whether the per-box layout cache is on. */
bool LayoutCacheEnabled();
/** Turns the cache on unless RML_LAYOUT_CACHE=0 (at Initialise). */
void ResetLayoutCacheSwitch();

/** The shift of a relatively positioned box (0 for others). */
Vector2f RelativeShift(const Element& element, const BoxConstraints& constraints);

} // namespace Rml::Detail

#pragma once

#include "layout/LayoutBox.h"

#include "Rml/ObserverPtr.h"

#include <deque>
#include <unordered_map>

// The used values of one layout pass, kept apart from the elements until the pass commits them:
// a box may be laid out more than once in a pass (measured, then placed), and what the program
// reads between updates stays that of the last committed layout.

namespace Rml::Detail {

class LayoutState {
public:
    /** Fresh used values for an element about to be laid out (earlier ones of this pass dropped). */
    UsedValues& Begin(Element& element, const BoxConstraints& constraints);
    /** The element's used values of this pass; they must exist. */
    UsedValues& Get(const Element& element);
    /** The element is not displayed: it and its subtree lose their boxes at commit. */
    void SetNoBox(Element& element);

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
        std::optional<UsedValues> used; // none: no box
    };
    std::deque<Entry> m_entries;
    std::unordered_map<const Element*, std::size_t> m_index;
};

} // namespace Rml::Detail

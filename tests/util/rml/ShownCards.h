#pragma once

// The product list as a document shows it: the slots of "products-container-cards" in slot order,
// each showing its card's element tree (a "card-content" or "row-content") only while in view. Only
// the slots near the view are in the container, from the binder's first attached slot on.

#include <Rml/Element.h>

#include <cstdint>
#include <vector>

namespace tovlin::test {

/** The list's slots in the container, in slot order; none without a cards container. Message thread. */
inline std::vector<Rml::Element*> listSlots(const Rml::Element* cards)
{
    std::vector<Rml::Element*> slots;
    if (cards != nullptr)
        for (int i = 0; i < cards->GetNumChildren(); ++i)
            slots.push_back(cards->GetChild(i));
    return slots;
}

/** The element tree a slot shows, or null. Message thread. */
inline Rml::Element* cardTreeOf(const Rml::Element* slot)
{
    Rml::Element* content = slot->GetFirstChild();
    return content != nullptr && (content->IsClassSet("card-content") || content->IsClassSet("row-content")) ? content
                                                                                                            : nullptr;
}

/** The slots that show an element tree, in slot order; `firstSlot` is the slot of the container's
    first child. Message thread. */
inline std::vector<std::int64_t> slotsWithTrees(const Rml::Element* cards, std::size_t firstSlot = 0)
{
    std::vector<std::int64_t> withTrees;
    const auto slots = listSlots(cards);
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (cardTreeOf(slots[i]) != nullptr)
            withTrees.push_back(static_cast<std::int64_t>(firstSlot + i));
    return withTrees;
}

} // namespace tovlin::test

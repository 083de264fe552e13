#include "core/Globals.h"
#include "layout/LayoutState.h"

namespace Rml::Detail {

namespace {

/** Takes the boxes of a subtree away; stops at elements that have none (nor have their descendants). */
void ClearBoxes(Element& element)
{
    LayoutBox* box = static_cast<LayoutBox*>(ElementAccess::Data(element).module_states[std::size_t(ModuleId::kLayout)].get());
    if (!box || !box->has_box)
        return;
    box->has_box = false;
    box->used = UsedValues();
    for (const ElementPtr& child : ElementAccess::Data(element).children)
        ClearBoxes(*child);
}

} // namespace

const LayoutBox* FindLayoutBox(const Element& element)
{
    return static_cast<const LayoutBox*>(
        ElementAccess::Data(element).module_states[std::size_t(ModuleId::kLayout)].get());
}

LayoutBox& GetLayoutBox(Element& element)
{
    UniquePtr<ModuleState>& slot = ElementAccess::Data(element).module_states[std::size_t(ModuleId::kLayout)];
    if (!slot)
        slot = std::make_unique<LayoutBox>();
    return static_cast<LayoutBox&>(*slot);
}

Vector2f AbsoluteBorderPosition(const Element& element)
{
    Vector2f position;
    const Element* current = &element;
    while (current) {
        const LayoutBox* box = FindLayoutBox(*current);
        if (!box || !box->has_box)
            break;
        position += box->used.offset;
        int levels = box->used.offset_parent_levels;
        if (levels <= 0)
            break;
        for (; levels > 0 && current; --levels)
            current = current->GetParentNode();
    }
    return position;
}

UsedValues& LayoutState::Begin(Element& element, const BoxConstraints& constraints)
{
    const auto [found, added] = m_index.try_emplace(&element, m_entries.size());
    if (added)
        m_entries.push_back({&element, std::nullopt});
    std::optional<UsedValues>& used = m_entries[found->second].used;
    used.emplace();
    used->constraints = constraints;
    return *used;
}

UsedValues& LayoutState::Get(const Element& element)
{
    return *m_entries[m_index.at(&element)].used;
}

void LayoutState::SetNoBox(Element& element)
{
    const auto [found, added] = m_index.try_emplace(&element, m_entries.size());
    if (added)
        m_entries.push_back({&element, std::nullopt});
    else
        m_entries[found->second].used.reset();
}

Vector<LayoutState::LaidOut> LayoutState::Commit()
{
    Vector<LaidOut> committed;
    for (Entry& entry : m_entries) {
        Element& element = *entry.element;
        if (!entry.used) {
            ClearBoxes(element);
            continue;
        }
        LayoutBox& box = GetLayoutBox(element);
        const bool resized = box.used.box != entry.used->box;
        box.used = std::move(*entry.used);
        box.has_box = true;
        ++MutableStats().boxes_laid_out;
        if (IsTextNode(element))
            continue;
        committed.push_back({element.GetObserverPtr(), resized});
    }
    m_entries.clear();
    m_index.clear();
    return committed;
}

} // namespace Rml::Detail

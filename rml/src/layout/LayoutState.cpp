#include "core/Globals.h"
#include "layout/LayoutState.h"
#include "style/ElementStyle.h"

#include "Rml/Debug.h"

#include <cstdlib>
#include <cstring>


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

bool& CacheSwitch()
{
    static bool enabled = true;
    return enabled;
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
        const bool scrolls = !box->used.fixed_in_parent;
        for (; levels > 0 && current; --levels)
            current = current->GetParentNode();
        if (const LayoutBox* parent = current ? FindLayoutBox(*current) : nullptr; parent && scrolls)
            position -= parent->scroll;
    }
    return position;
}

bool IsScrollContainer(const Element& element)
{
    if (IsTextNode(element))
        return false;
    const ComputedValues& values = GetComputedStyle(element).values;
    return values.overflow_x() != Style::Overflow::Visible || values.overflow_y() != Style::Overflow::Visible;
}

bool LayoutCacheEnabled()
{
    return CacheSwitch();
}

void ResetLayoutCacheSwitch()
{
    const char* setting = std::getenv("RML_LAYOUT_CACHE");
    CacheSwitch() = !(setting && std::strcmp(setting, "0") == 0);
}

Vector2f PositionWithin(LayoutState& state, const Element& element, const Element& ancestor)
{
    Vector2f position;
    const Element* current = &element;
    while (current && current != &ancestor) {
        const UsedValues* used = state.Find(*current);
        if (!used) {
            const LayoutBox* box = FindLayoutBox(*current);
            if (!box || !box->has_box)
                break;
            used = &box->used;
        }
        position += used->offset;
        int levels = used->offset_parent_levels;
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

UsedValues* LayoutState::Find(const Element& element)
{
    const auto found = m_index.find(&element);
    if (found == m_index.end() || !m_entries[found->second].used)
        return nullptr;
    return &*m_entries[found->second].used;
}

UsedValues* LayoutState::TryReuse(Element& element, const BoxConstraints& constraints)
{
    if (!LayoutCacheEnabled() || (ElementAccess::Data(element).dirty & (kDirtyLayout | kDirtyLayoutDescendant)))
        return nullptr;
    if (const auto found = m_index.find(&element); found != m_index.end()) {
        // Laid out before in this pass: reusable only if that was a reuse with these constraints.
        Entry& entry = m_entries[found->second];
        if (entry.reused && entry.used && entry.used->constraints == constraints)
            return &*entry.used;
        return nullptr;
    }
    const LayoutBox* box = FindLayoutBox(element);
    if (!box || !box->has_box || box->used.constraints != constraints || box->used.escaping_absolute)
        return nullptr;
    m_index.emplace(&element, m_entries.size());
    m_entries.push_back({&element, box->used, true});
    return &*m_entries.back().used;
}

void LayoutState::AddAbsolute(Element& element, Vector2f static_position)
{
    Element* block = element.GetParentNode();
    while (block && !GetDocumentData(*block) && GetComputedStyle(*block).position == Style::Position::Static)
        block = block->GetParentNode();
    m_absolutes.push_back({&element, block, static_position});
}

Vector<LayoutState::Absolute> LayoutState::TakeAbsolutes(const Element& block)
{
    Vector<Absolute> taken;
    std::erase_if(m_absolutes, [&](const Absolute& absolute) {
        if (absolute.containing_block != &block)
            return false;
        taken.push_back(absolute);
        return true;
    });
    return taken;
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
        // Every box placed in the pass (reused ones too) got its in-flow offset from its parent.
        if (!IsTextNode(element))
            entry.used->offset += RelativeShift(element, entry.used->constraints);
        LayoutBox& box = GetLayoutBox(element);
        const bool resized = box.used.box != entry.used->box;
        box.used = std::move(*entry.used);
        box.has_box = true;
        ++(entry.reused ? MutableStats().layout_cache_hits : MutableStats().boxes_laid_out);
        if (IsTextNode(element))
            continue;
        committed.push_back({element.GetObserverPtr(), resized});
    }
    m_entries.clear();
    m_index.clear();
    return committed;
}

} // namespace Rml::Detail

namespace Rml {

void Debug::SetLayoutCache(bool enabled)
{
    Detail::CacheSwitch() = enabled;
}

bool Debug::IsLayoutCacheEnabled()
{
    return Detail::CacheSwitch();
}

} // namespace Rml

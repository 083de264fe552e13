#include "core/Globals.h"
#include "layout/BoxModel.h"
#include "layout/LayoutState.h"
#include "layout/Scratch.h"
#include "style/ElementStyle.h"

#include "Rml/Debug.h"
#include "Rml/Transform.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>


namespace Rml::Detail {

namespace {

/** Takes the boxes of a subtree away; stops at elements that have none (nor have their descendants). */
void ClearBoxes(Element& element)
{
    LayoutBox* box = static_cast<LayoutBox*>(ElementAccess::Data(element).State(ModuleId::kLayout));
    if (!box || !box->has_box)
        return;
    box->has_box = false;
    box->used = UsedValues();
    for (const ElementPtr& child : ElementAccess::Data(element).children)
        ClearBoxes(*child);
}

/** Whether the element lays out the absolute boxes below it: a document, or a positioned box (a
    positioned inline box has no box of its own to do it: its block does). */
bool IsContainingBlock(Element& element)
{
    if (GetDocumentData(element))
        return true;
    return GetComputedStyle(element).position != Style::Position::Static && GetDisplayLevel(element) != DisplayLevel::kInline;
}

/** The containing block of the absolute boxes whose parent, or whose escaping ancestor's parent,
    is `element`. */
Element* ContainingBlockFrom(Element* element)
{
    while (element && !IsContainingBlock(*element))
        element = element->GetParentNode();
    return element;
}

/** Appends the absolute boxes of `absolute` (one, or a list) for `block`. */
void Flatten(const EscapingAbsolute& absolute, Element* block, Vector<LayoutState::Absolute>& out)
{
    if (!absolute.group) {
        out.push_back({absolute.element, block, absolute.static_position});
        return;
    }
    for (const EscapingAbsolute& each : *absolute.group)
        Flatten(each, block, out);
}

} // namespace

const LayoutBox* FindLayoutBox(const Element& element)
{
    return static_cast<const LayoutBox*>(
        ElementAccess::Data(element).State(ModuleId::kLayout));
}

const RareUsedValues& UsedValues::NoRareValues()
{
    static const RareUsedValues none;
    return none;
}

LayoutBoxExtras& LayoutBox::EditExtras()
{
    if (!extras)
        extras = std::make_unique<LayoutBoxExtras>();
    return *extras;
}

LayoutBox& GetLayoutBox(Element& element)
{
    UniquePtr<ModuleState>& slot = ElementAccess::Data(element).Slot(ModuleId::kLayout);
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
        const bool scrolls = !box->used.Rare().fixed_in_parent;
        for (; levels > 0 && current; --levels)
            current = current->GetParentNode();
        if (const LayoutBox* parent = current ? FindLayoutBox(*current) : nullptr; parent && scrolls)
            position -= parent->Scroll();
    }
    return position;
}

namespace {

/** A scrollbar (a non-DOM child scrollbarvertical or scrollbarhorizontal) or its track or thumb. */
bool IsScrollbarPart(const Element& element)
{
    const Element* current = &element;
    for (int level = 0; level < 3 && current; ++level, current = current->GetParentNode()) {
        const String& tag = current->GetTagName();
        if (tag != "scrollbarvertical" && tag != "scrollbarhorizontal")
            continue;
        const Element* container = current->GetParentNode();
        if (!container)
            return false;
        const ElementData& data = ElementAccess::Data(*container);
        for (std::size_t i = std::size_t(data.num_dom_children); i < data.children.size(); ++i) {
            if (data.children[i].get() == current)
                return true;
        }
        return false;
    }
    return false;
}

} // namespace

bool HasOwnTransform(const Element& element)
{
    if (IsTextNode(element))
        return false;
    const ComputedStyle& style = GetComputedStyle(element);
    return style.transform && !style.transform->GetPrimitives().empty();
}

bool IsScrollContainer(const Element& element)
{
    if (IsTextNode(element))
        return false;
    const ComputedValues& values = GetComputedStyle(element).values;
    // A scrollbar's parts never scroll: bars of their own would make bars without end.
    return (values.overflow_x() != Style::Overflow::Visible || values.overflow_y() != Style::Overflow::Visible)
           && !IsScrollbarPart(element);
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

namespace {

std::uint64_t& RunningPass()
{
    static std::uint64_t pass = 0;
    return pass;
}

} // namespace

std::uint64_t RunningLayoutPass()
{
    return RunningPass();
}

LayoutState::LayoutState()
{
    static std::uint64_t passes = 0;
    m_pass = ++passes;
    RunningPass() = m_pass;
}

LayoutState::~LayoutState()
{
    RunningPass() = 0;
}

LayoutState::Entry* LayoutState::FindEntry(const Element& element)
{
    const LayoutBox* box = FindLayoutBox(element);
    return box && box->pass == m_pass ? &m_entries[box->pass_entry] : nullptr;
}

LayoutState::Entry& LayoutState::Enter(Element& element)
{
    LayoutBox& box = GetLayoutBox(element);
    if (box.pass != m_pass) {
        box.pass = m_pass;
        box.pass_entry = std::uint32_t(m_entries.size());
        m_entries.emplace_back().element = &element;
    }
    return m_entries[box.pass_entry];
}

UsedValues& LayoutState::Reset(Entry& entry)
{
    if (!entry.values) {
        // A box without a committed layout has nothing to keep: the pass writes into it directly.
        LayoutBox& box = GetLayoutBox(*entry.element);
        entry.in_place = !box.has_box;
        entry.values = entry.in_place ? &box.used : &m_values.emplace_back();
    }
    // The rare values keep their room (the fragment list its capacity): a box laid out again in
    // the pass (a flex item's text is laid out to measure the item, then to place it) fills it again.
    HeapValue<RareUsedValues> rare = std::move(entry.values->rare);
    *entry.values = UsedValues();
    if (RareUsedValues* kept = rare.get()) {
        Vector<LineFragment> fragments = std::move(kept->fragments);
        fragments.clear();
        *kept = RareUsedValues();
        kept->fragments = std::move(fragments);
        entry.values->rare = std::move(rare);
    }
    entry.has_values = true;
    return *entry.values;
}

void LayoutState::Keep(Entry& entry)
{
    if (entry.kept || !entry.has_values)
        return;
    m_variants.push_back({*entry.values, entry.reused, entry.variants});
    entry.variants = std::uint32_t(m_variants.size() - 1);
    entry.kept = true;
}

const LayoutState::Variant* LayoutState::FindVariant(const Entry& entry, const BoxConstraints& constraints) const
{
    for (std::uint32_t i = entry.variants; i != kNoVariant; i = m_variants[i].next) {
        if (m_variants[i].values.constraints == constraints)
            return &m_variants[i];
    }
    return nullptr;
}

UsedValues& LayoutState::Restore(Entry& entry, const UsedValues& values, bool reused)
{
    if (&values != entry.values) {
        Reset(entry) = values;
        entry.kept = true; // the values come from the variants or the committed layout
    }
    entry.has_values = true;
    entry.reused = reused;
    return *entry.values;
}

UsedValues& LayoutState::Begin(Element& element, const BoxConstraints& constraints)
{
    UsedValues& used = Reset(Enter(element));
    used.constraints = constraints;
    return used;
}

LayoutState::BoxScope LayoutState::BeginBox(Element& element, const BoxConstraints& constraints)
{
    Entry& entry = Enter(element);
    Keep(entry);
    Reset(entry).constraints = constraints;
    entry.reused = false;
    entry.absolutes_begin = std::uint32_t(m_absolutes.size());
    const BoxScope scope{m_measuring > 0, m_inexact};
    m_inexact = false;
    return scope;
}

void LayoutState::EndBox(Element& element, BoxScope scope)
{
    Entry& entry = *FindEntry(element);
    entry.computed = true;
    entry.computed_for = entry.values->constraints;
    // Outside a measure every box below was placed by a layout worked out or reused exactly.
    entry.exact = !scope.measuring || !m_inexact;
    entry.kept = false;
    m_inexact = scope.outer_inexact || !entry.exact;
    // What the layout met for a block above the box (all for the same one: the blocks below took
    // theirs) leaves one list in its place, which the box keeps for its reuses.
    if (entry.absolutes_begin == m_absolutes.size())
        return;
    Scratch<Vector<PendingAbsolute>> met;
    for (std::size_t i = entry.absolutes_begin; i < m_absolutes.size(); ++i) {
        if (!m_absolutes[i].gone)
            met->push_back(std::move(m_absolutes[i]));
    }
    m_absolutes.resize(entry.absolutes_begin);
    if (met->empty())
        return;
    Element* const block = met->front().containing_block;
    auto list = std::make_shared<Vector<EscapingAbsolute>>();
    for (PendingAbsolute& pending : *met) {
        if (pending.containing_block == block)
            list->push_back(std::move(pending.absolute));
    }
    entry.values->EditRare().escaping = std::move(list);
    Pend({&element, {}, entry.values->Rare().escaping}, block);
    for (const PendingAbsolute& pending : *met) {
        if (pending.containing_block != block)
            Pend(pending.absolute, pending.containing_block);
    }
}

UsedValues& LayoutState::Get(const Element& element)
{
    Entry* entry = FindEntry(element);
    if (!entry || !entry->has_values)
        throw std::logic_error("LayoutState::Get: the element has no values in this pass");
    return *entry->values;
}

UsedValues* LayoutState::Find(const Element& element)
{
    Entry* entry = FindEntry(element);
    return entry && entry->has_values ? entry->values : nullptr;
}

UsedValues* LayoutState::TryReuse(Element& element, const BoxConstraints& constraints)
{
    if (!LayoutCacheEnabled())
        return nullptr;
    const LayoutBox* box = FindLayoutBox(element);
    const bool committed = box && box->has_box && box->used.constraints == constraints
                           && !(ElementAccess::Data(element).dirty & (kDirtyLayout | kDirtyLayoutDescendant));
    Entry* entry = FindEntry(element);
    if (!entry || !entry->computed) {
        // Nothing below the box was laid out in this pass: its committed layout holds whole.
        if (!committed)
            return nullptr;
        return &HandOnAbsolutes(element, Restore(entry ? *entry : Enter(element), box->used, true));
    }
    // The same constraints give the same layout within a pass. Placing a box needs its
    // descendants as that layout left them; measuring it needs only its own values.
    const bool measuring = m_measuring > 0;
    const bool exact = entry->exact && entry->computed_for == constraints;
    if (!measuring && !exact)
        return nullptr;
    const UsedValues* found = nullptr;
    bool reused = false;
    if (entry->has_values && entry->values->constraints == constraints) {
        found = entry->values;
        reused = entry->reused;
    } else {
        Keep(*entry);
        if (const Variant* variant = FindVariant(*entry, constraints)) {
            found = &variant->values;
            reused = variant->reused;
        } else if (measuring && committed) {
            found = &box->used;
            reused = true;
        }
    }
    if (!found)
        return nullptr;
    if (!exact)
        m_inexact = true;
    return &HandOnAbsolutes(element, Restore(*entry, *found, reused));
}

UsedValues& LayoutState::HandOnAbsolutes(Element& element, UsedValues& values)
{
    if (const EscapingAbsolutes& escaping = values.Rare().escaping)
        Pend({&element, {}, escaping}, ContainingBlockFrom(element.GetParentNode()));
    return values;
}

void LayoutState::Pend(const EscapingAbsolute& absolute, Element* containing_block)
{
    Entry& entry = Enter(*absolute.element);
    if (entry.pending_at < m_absolutes.size() && m_absolutes[entry.pending_at].absolute.element == absolute.element)
        m_absolutes[entry.pending_at].gone = true;
    entry.pending_at = std::uint32_t(m_absolutes.size());
    m_absolutes.push_back({absolute, containing_block});
}

void LayoutState::AddAbsolute(Element& element, Vector2f static_position)
{
    Pend({&element, static_position, nullptr}, ContainingBlockFrom(element.GetParentNode()));
}

Vector<LayoutState::Absolute> LayoutState::TakeAbsolutes(const Element& block)
{
    Vector<Absolute> taken;
    const Entry* entry = FindEntry(block);
    for (std::size_t i = entry ? entry->absolutes_begin : 0; i < m_absolutes.size(); ++i) {
        PendingAbsolute& pending = m_absolutes[i];
        if (pending.gone || pending.containing_block != &block)
            continue;
        pending.gone = true;
        Flatten(pending.absolute, pending.containing_block, taken);
    }
    return taken;
}

void LayoutState::SetNoBox(Element& element)
{
    Entry& entry = Enter(element);
    Keep(entry);
    if (entry.in_place && entry.has_values)
        *entry.values = UsedValues(); // a box without a layout keeps empty values
    entry.has_values = false;
}

void LayoutState::Commit(LaidOutList& laid_out)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        Element& element = *entry.element;
        if (!entry.has_values) {
            ClearBoxes(element);
            continue;
        }
        UsedValues& values = *entry.values;
        // Every box placed in the pass (reused ones too) got its in-flow offset from its parent.
        if (!IsTextNode(element)) {
            values.shift = RelativeShift(element, values.constraints);
            values.offset += values.shift;
        }
        LayoutBox& box = GetLayoutBox(element);
        if (!entry.reused) {
            static std::uint32_t serial = 0;
            box.layout_serial = ++serial;
        }
        // A box laid out in place had none before: its earlier values were the empty ones.
        const bool resized = entry.in_place ? values.box != Box() : box.used.box != values.box;
        if (!entry.in_place)
            box.used = std::move(values);
        box.has_box = true;
        ++(entry.reused ? MutableStats().layout_cache_hits : MutableStats().boxes_laid_out);
        if (IsTextNode(element))
            continue;
        laid_out.emplace_back(LaidOut{element.GetObserverPtr(), resized});
    }
    m_entries.clear();
    m_values.clear();
    m_variants.clear();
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

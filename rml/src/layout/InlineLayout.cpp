#include "core/Utf8.h"
#include "dom/ElementText.h"
#include "layout/FormattingContext.h"
#include "layout/Scratch.h"
#include "style/ElementStyle.h"
#include "text/LineBreaker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

// Inline layout: text nodes, inline boxes and atomic boxes become a row of measured items; the
// line breaker cuts it into lines; each line box is as tall as what it holds needs above and
// below one baseline (every inline box, the container's strut included, brings its line height
// split around its font's baseline), and its items are placed from left to right after the
// text-align offset. A block-level box inside an inline box ends the line and sits between lines.
// Text and inline boxes get one fragment per line; their box spans all of them. A block whose
// overflow is not visible and whose text-overflow is ellipsis cuts each line wider than itself at
// a whole character and sets "…" in the text's font there: at its end, or at its start with the
// line's end flush with the block's end (a departure: CSS keeps such a line start-aligned, so its
// start never overflows in left-to-right text; here a left "ellipsis" with a right "clip" means
// the start is cut). Only text is cut; text beyond the cut is left out, other items keep their
// widths beside the ellipsis. Measured widths are the whole text's.

namespace Rml::Detail {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

/** An inline box of the context: the container's strut (index 0), or an inline element or `br`. */
struct InlineBox {
    Element* element = nullptr;
    int depth = 0;
    InlineMetrics metrics;
    ResolvedEdges edges;
    WhiteSpaceMode mode = WhiteSpaceMode::kNormal;
};

struct InlineItem {
    enum Kind : std::uint8_t {
        kText,   // a word or a space of a text node
        kOpen,   // the start of an inline box
        kClose,  // its end
        kAtomic, // an inline-block or a replaced element
        kBreak,  // a `br`, or a line feed of pre text
        kBlock,  // a block-level box inside an inline box
    };
    Kind kind = kText;
    Element* element = nullptr;
    /** The inline box whose font the item is set in (for kOpen, kClose and a `br`: its own). */
    std::size_t box = 0;
    int depth = 0;
    std::string_view text{};
    /** kAtomic: the margin box's height and its baseline from the top (layout); its intrinsic
        widths (measuring). */
    float height = 0.f;
    float baseline = 0.f;
    IntrinsicWidths intrinsic{};
};

/** Where a line is cut: the item, the text it shows in place of its own (with the ellipsis) and
    where that text stands. */
struct LineCut {
    std::size_t item = 0;
    String text;
    float x = 0.f;
    float width = 0.f;
};

constexpr std::string_view kEllipsis = "\u2026";

/** The formatter's working lists (borrowed as a set: formatters nest, a block or atomic box
    inside inline content having its own). */
struct InlineBuffers {
    Vector<InlineBox> boxes;
    Vector<InlineItem> items;
    Vector<BreakItem> breaks;
    Vector<TextPiece> pieces;
    Vector<Element*> absolutes;
    Vector<std::pair<Element*, int>> texts;
    Vector<std::size_t> open;
    Vector<float> fragment_start;
    Vector<LineRange> lines;
    Vector<std::size_t> boundaries;

    void clear()
    {
        boxes.clear();
        items.clear();
        breaks.clear();
        pieces.clear();
        absolutes.clear();
        texts.clear();
        open.clear();
        fragment_start.clear();
        lines.clear();
        boundaries.clear();
    }
};

bool IsBreakElement(const Element& element)
{
    return element.GetTagName() == "br";
}

class InlineFormatter {
public:
    /** With a state the atomic boxes are laid out into it; without, they are measured. */
    InlineFormatter(LayoutState* state, Element& container, float containing_width,
                    std::optional<float> containing_height)
        : m_state(state), m_container(container), m_containingWidth(containing_width),
          m_containingHeight(containing_height)
    {
        const ComputedStyle& style = GetComputedStyle(container);
        m_boxes.push_back({&container, 0, ResolveInlineMetrics(style), {}, ToWhiteSpaceMode(style.values.white_space())});
        m_textAlign = style.values.text_align();
        if (style.values.overflow_x() != Style::Overflow::Visible)
            m_textOverflow = style.text_overflow;
    }

    void Collect(std::span<Element* const> children)
    {
        bool after_space = true;
        for (Element* child : children)
            CollectNode(*child, 1, 0, after_space);
    }

    ContentLayout Layout(Vector2f origin, float width)
    {
        m_origin = origin;
        m_width = width;
        m_y = origin.y;
        m_fragmentStart.assign(m_boxes.size(), 0.f);
        // Absolute boxes met in the run take its top corner as their static position.
        for (Element* absolute : m_absolutes)
            m_state->AddAbsolute(*absolute, origin);
        ForEachSegment([&](std::size_t begin, std::size_t end) {
            BreakLines(std::span(m_breaks).subspan(begin, end - begin), width, m_lines);
            for (const LineRange& line : m_lines)
                PlaceLine(begin + line.begin, begin + line.end, line.width, line.forced);
        }, [&](const InlineItem& block) { PlaceBlock(block); });
        FinishBoxes();
        return {m_y - origin.y, m_lastBaseline};
    }

    IntrinsicWidths Measure()
    {
        IntrinsicWidths widths;
        ForEachSegment([&](std::size_t begin, std::size_t end) {
            const std::span<BreakItem> items = std::span(m_breaks).subspan(begin, end - begin);
            widths.min_content = std::max(widths.min_content, WidestLine(items, begin, false, 0.f));
            widths.max_content = std::max(widths.max_content, WidestLine(items, begin, true, kInfinity));
        }, [&](const InlineItem& block) {
            widths.min_content = std::max(widths.min_content, block.intrinsic.min_content);
            widths.max_content = std::max(widths.max_content, block.intrinsic.max_content);
        });
        return widths;
    }

private:
    void Add(const InlineItem& item, const BreakItem& breaking)
    {
        m_items.push_back(item);
        m_breaks.push_back(breaking);
    }

    void CollectNode(Element& element, int depth, std::size_t parent, bool& after_space)
    {
        const WhiteSpaceMode mode = m_boxes[parent].mode;
        if (IsTextNode(element)) {
            CollectText(element, depth, parent, after_space);
            return;
        }
        const DisplayLevel level = GetDisplayLevel(element);
        if (level == DisplayLevel::kNone) {
            if (m_state)
                m_state->SetNoBox(element);
            return;
        }
        if (level == DisplayLevel::kAbsolute) {
            if (m_state)
                m_absolutes.push_back(&element);
            return;
        }
        if (level == DisplayLevel::kBlock) {
            InlineItem item{.kind = InlineItem::kBlock, .element = &element, .box = parent, .depth = depth};
            if (!m_state)
                item.intrinsic = OuterIntrinsicWidths(element);
            Add(item, {.kind = BreakItem::kEdge});
            after_space = true;
            return;
        }
        if (level == DisplayLevel::kAtomicInline) {
            CollectAtomic(element, depth, parent, mode);
            after_space = false;
            return;
        }

        const ComputedStyle& style = GetComputedStyle(element);
        const std::size_t box = m_boxes.size();
        m_boxes.push_back({&element, depth, ResolveInlineMetrics(style), ResolveEdges(style, m_state ? m_containingWidth : 0.f),
                           ToWhiteSpaceMode(style.values.white_space())});
        if (m_state)
            m_state->Begin(element, {m_containingWidth, m_containingHeight});
        if (IsBreakElement(element)) {
            Add({.kind = InlineItem::kBreak, .element = &element, .box = box, .depth = depth},
                {.kind = BreakItem::kEdge, .forced_break = true});
            return;
        }
        // A copy: the children add boxes, which may move m_boxes.
        const ResolvedEdges edges = m_boxes[box].edges;
        Add({.kind = InlineItem::kOpen, .element = &element, .box = box, .depth = depth},
            {.kind = BreakItem::kEdge, .width = edges.margin[kLeft] + edges.border[kLeft] + edges.padding[kLeft]});
        for (int i = 0; i < element.GetNumChildren(); ++i)
            CollectNode(*element.GetChild(i), depth + 1, box, after_space);
        Add({.kind = InlineItem::kClose, .element = &element, .box = box, .depth = depth},
            {.kind = BreakItem::kEdge,
             .width = edges.padding[kRight] + edges.border[kRight] + edges.margin[kRight],
             .sticks_to_previous = true});
    }

    void CollectText(Element& node, int depth, std::size_t parent, bool& after_space)
    {
        if (m_state) {
            m_state->Begin(node, {m_containingWidth, m_containingHeight});
            m_texts.push_back({&node, depth});
        }
        const WhiteSpaceMode mode = ToWhiteSpaceMode(GetComputedStyle(node).values.white_space());
        m_pieces.clear();
        SplitText(static_cast<const ElementText&>(node).GetText(), mode, after_space, m_pieces);
        const FontFaceHandle face = m_boxes[parent].metrics.face;
        FontEngineInterface& fonts = GetFontEngine();
        for (const TextPiece& piece : m_pieces) {
            const InlineItem item{.kind = piece.kind == TextPiece::kBreak ? InlineItem::kBreak : InlineItem::kText,
                                  .element = &node, .box = parent, .depth = depth, .text = piece.text};
            switch (piece.kind) {
            case TextPiece::kWord:
                Add(item, {.kind = BreakItem::kContent, .width = fonts.GetStringWidth(face, piece.text)});
                break;
            case TextPiece::kSpace:
                Add(item, {.kind = BreakItem::kSpace, .width = fonts.GetStringWidth(face, piece.text),
                           .break_after = mode == WhiteSpaceMode::kNormal});
                break;
            case TextPiece::kBreak:
                Add(item, {.kind = BreakItem::kEdge, .forced_break = true});
                break;
            }
        }
    }

    void CollectAtomic(Element& element, int depth, std::size_t parent, WhiteSpaceMode mode)
    {
        InlineItem item{.kind = InlineItem::kAtomic, .element = &element, .box = parent, .depth = depth};
        BreakItem breaking{.kind = BreakItem::kContent};
        if (m_state) {
            const BoxLayout box = LayoutAtomicInlineBox(*m_state, element, {m_containingWidth, m_containingHeight});
            breaking.width = box.margin_size.x;
            item.height = box.margin_size.y;
            item.baseline = box.baseline.value_or(box.margin_size.y);
        } else {
            item.intrinsic = OuterIntrinsicWidths(element);
        }
        // Wrapping text may break on both sides of an atomic box.
        breaking.break_before = breaking.break_after = mode == WhiteSpaceMode::kNormal;
        Add(item, breaking);
    }

    /** Calls `segment(begin, end)` for the runs of items between block-level boxes and `block` for
        each of those. */
    template<typename Segment, typename Block>
    void ForEachSegment(Segment&& segment, Block&& block)
    {
        std::size_t begin = 0;
        for (std::size_t i = 0; i <= m_items.size(); ++i) {
            if (i < m_items.size() && m_items[i].kind != InlineItem::kBlock)
                continue;
            if (i > begin)
                segment(begin, i);
            if (i < m_items.size())
                block(m_items[i]);
            begin = i + 1;
        }
    }

    float WidestLine(std::span<BreakItem> items, std::size_t first, bool max_content, float available)
    {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const InlineItem& item = m_items[first + i];
            if (item.kind == InlineItem::kAtomic)
                items[i].width = max_content ? item.intrinsic.max_content : item.intrinsic.min_content;
        }
        float widest = 0.f;
        BreakLines(items, available, m_lines);
        for (const LineRange& line : m_lines)
            widest = std::max(widest, line.width);
        return widest;
    }

    float AlignOffset(float line_width) const
    {
        const float free = std::max(0.f, m_width - line_width);
        switch (m_textAlign) {
        case Style::TextAlign::Right:
            return free;
        case Style::TextAlign::Center:
            return free / 2.f;
        case Style::TextAlign::Left:
        case Style::TextAlign::Justify:
            break;
        }
        return 0.f;
    }

    /** Whether a line holds nothing that shows: no word, atomic box or edge of some width, and no
        forced break. Such a line takes no height. */
    bool IsEmptyLine(std::size_t begin, std::size_t end, bool forced) const
    {
        if (forced)
            return false;
        for (std::size_t i = begin; i < end; ++i) {
            const BreakItem& item = m_breaks[i];
            if (!item.dropped && (item.kind == BreakItem::kContent || item.width > 0.f))
                return false;
        }
        return true;
    }

    void PlaceLine(std::size_t begin, std::size_t end, float line_width, bool forced)
    {
        // The height above and below the baseline: the strut, every inline box on the line (those
        // still open from the line before too), every atomic box.
        float above = m_boxes[0].metrics.above_baseline;
        float below = m_boxes[0].metrics.below_baseline;
        const auto include = [&](const InlineMetrics& metrics) {
            above = std::max(above, metrics.above_baseline);
            below = std::max(below, metrics.below_baseline);
        };
        for (const std::size_t box : m_open)
            include(m_boxes[box].metrics);
        for (std::size_t i = begin; i < end; ++i) {
            const InlineItem& item = m_items[i];
            if (item.kind == InlineItem::kOpen || (item.kind == InlineItem::kBreak && item.box != 0))
                include(m_boxes[item.box].metrics);
            else if (item.kind == InlineItem::kAtomic) {
                above = std::max(above, item.baseline);
                below = std::max(below, item.height - item.baseline);
            }
        }
        if (IsEmptyLine(begin, end, forced))
            above = below = 0.f;
        const float baseline = m_y + above;

        m_lastTextNode = nullptr;
        float start = m_origin.x + AlignOffset(line_width);
        std::optional<LineCut> cut;
        if (m_textOverflow == TextOverflow::kEllipsisEnd && line_width > m_width)
            cut = CutEnd(begin, end, start);
        else if (m_textOverflow == TextOverflow::kEllipsisStart && line_width > m_width)
            cut = CutStart(begin, end, line_width, start);
        for (const std::size_t box : m_open)
            m_fragmentStart[box] = start;
        float x = start;
        for (std::size_t i = begin; i < end; ++i) {
            const InlineItem& item = m_items[i];
            const BreakItem& breaking = m_breaks[i];
            if (breaking.dropped)
                continue;
            const InlineBox& box = m_boxes[item.box];
            if (cut && item.kind == InlineItem::kText) {
                // Text on the cut-off side of the cut is left out.
                const bool kept = m_textOverflow == TextOverflow::kEllipsisStart ? i > cut->item : i < cut->item;
                if (i == cut->item) {
                    AddText(*item.element, cut->text, x, cut->width, baseline, box.metrics, true);
                    x += cut->width;
                } else if (kept) {
                    AddText(*item.element, item.text, x, breaking.width, baseline, box.metrics);
                    x += breaking.width;
                }
                continue;
            }
            switch (item.kind) {
            case InlineItem::kText:
                AddText(*item.element, item.text, x, breaking.width, baseline, box.metrics);
                break;
            case InlineItem::kOpen:
                m_open.push_back(item.box);
                m_fragmentStart[item.box] = x + box.edges.margin[kLeft];
                break;
            case InlineItem::kClose:
                AddBoxFragment(item.box, x + breaking.width - box.edges.margin[kRight], baseline);
                std::erase(m_open, item.box);
                break;
            case InlineItem::kAtomic: {
                UsedValues& used = m_state->Get(*item.element);
                used.offset = {x + used.box.GetEdge(BoxArea::Margin, BoxEdge::Left),
                               baseline - item.baseline + used.box.GetEdge(BoxArea::Margin, BoxEdge::Top)};
                used.offset_parent_levels = item.depth;
                break;
            }
            case InlineItem::kBreak:
                if (item.box != 0 && IsBreakElement(*item.element)) {
                    m_fragmentStart[item.box] = x;
                    AddBoxFragment(item.box, x, baseline);
                }
                break;
            case InlineItem::kBlock:
                break;
            }
            x += breaking.width;
        }
        // Inline boxes that go on to the next line end this line's fragment at its last item.
        for (const std::size_t box : m_open)
            AddBoxFragment(box, x, baseline);
        m_y = baseline + below;
        if (above + below > 0.f)
            m_lastBaseline = baseline;
    }

    void PlaceBlock(const InlineItem& item)
    {
        const BoxLayout box = LayoutBlockLevelBox(*m_state, *item.element, {m_width, m_containingHeight});
        UsedValues& used = m_state->Get(*item.element);
        used.offset = {m_origin.x + used.box.GetEdge(BoxArea::Margin, BoxEdge::Left),
                       m_y + used.box.GetEdge(BoxArea::Margin, BoxEdge::Top)};
        used.offset_parent_levels = item.depth;
        if (box.baseline)
            m_lastBaseline = m_y + *box.baseline;
        m_y += box.margin_size.y;
    }

    /** Text set on one line goes into one fragment per text node and line (a node's items are
        consecutive). */
    void AddText(Element& node, std::string_view text, float x, float width, float baseline, const InlineMetrics& metrics,
                 bool cut = false)
    {
        Vector<LineFragment>& fragments = m_state->Get(node).EditRare().fragments;
        if (&node == m_lastTextNode) {
            fragments.back().size.x = x + width - fragments.back().position.x;
            fragments.back().text += text;
            fragments.back().cut = fragments.back().cut || cut;
            return;
        }
        fragments.push_back(
            {{x, baseline - metrics.ascent}, {width, metrics.ascent + metrics.descent}, baseline, String(text), cut});
        m_lastTextNode = &node;
    }

    /** The cut of a line that starts at `start` and passes the block's end: in the first text
        item that, followed by the ellipsis, would pass it, after its last character that leaves
        room for the ellipsis. None when no text item passes (only boxes overflow). */
    std::optional<LineCut> CutEnd(std::size_t begin, std::size_t end, float start)
    {
        FontEngineInterface& fonts = GetFontEngine();
        const float limit = m_origin.x + m_width;
        float x = start;
        for (std::size_t i = begin; i < end; ++i) {
            const InlineItem& item = m_items[i];
            const BreakItem& breaking = m_breaks[i];
            if (breaking.dropped)
                continue;
            if (item.kind == InlineItem::kText) {
                const FontFaceHandle face = m_boxes[item.box].metrics.face;
                if (x + breaking.width + fonts.GetStringWidth(face, kEllipsis) > limit) {
                    // The longest start of the text that fits with the ellipsis (none may).
                    const auto shown = [&](std::size_t length) {
                        return String(item.text.substr(0, length)) + String(kEllipsis);
                    };
                    CharacterBoundaries(item.text, m_boundaries);
                    std::size_t low = 0;
                    std::size_t high = m_boundaries.size() - 1;
                    while (low < high) {
                        const std::size_t middle = (low + high + 1) / 2;
                        if (x + fonts.GetStringWidth(face, shown(m_boundaries[middle])) <= limit)
                            low = middle;
                        else
                            high = middle - 1;
                    }
                    String text = shown(m_boundaries[low]);
                    const float width = fonts.GetStringWidth(face, text);
                    return LineCut{i, std::move(text), x, width};
                }
            }
            x += breaking.width;
        }
        return std::nullopt;
    }

    /** The cut of a line of `line_width` that passes the block's start once its end is flush with
        the block's end: in the last text item that, preceded by the ellipsis, would pass the start,
        before its first character that leaves room for the ellipsis. Sets `start` to where the
        line's first item then goes (the items before the cut other than text end at the cut). */
    std::optional<LineCut> CutStart(std::size_t begin, std::size_t end, float line_width, float& start)
    {
        FontEngineInterface& fonts = GetFontEngine();
        float right = m_origin.x + m_width;
        for (std::size_t i = end; i-- > begin;) {
            const InlineItem& item = m_items[i];
            const BreakItem& breaking = m_breaks[i];
            if (breaking.dropped)
                continue;
            const float left = right - breaking.width;
            if (item.kind == InlineItem::kText) {
                const FontFaceHandle face = m_boxes[item.box].metrics.face;
                if (left - fonts.GetStringWidth(face, kEllipsis) < m_origin.x) {
                    // The longest end of the text that fits with the ellipsis (none may).
                    const auto shown = [&](std::size_t from) {
                        return String(kEllipsis) + String(item.text.substr(from));
                    };
                    CharacterBoundaries(item.text, m_boundaries);
                    std::size_t low = 0;
                    std::size_t high = m_boundaries.size() - 1;
                    while (low < high) {
                        const std::size_t middle = (low + high) / 2;
                        if (right - fonts.GetStringWidth(face, shown(m_boundaries[middle])) >= m_origin.x)
                            high = middle;
                        else
                            low = middle + 1;
                    }
                    String text = shown(m_boundaries[low]);
                    const float width = fonts.GetStringWidth(face, text);
                    LineCut cut{i, std::move(text), right - width, width};
                    start = cut.x;
                    for (std::size_t j = begin; j < i; ++j)
                        if (!m_breaks[j].dropped && m_items[j].kind != InlineItem::kText)
                            start -= m_breaks[j].width;
                    return cut;
                }
            }
            right = left;
        }
        // No text passes the start: the line's end stays flush with the block's end.
        start = m_origin.x + m_width - line_width;
        return std::nullopt;
    }

    /** An inline box's fragment from its recorded start to `right` (both border edges). */
    void AddBoxFragment(std::size_t index, float right, float baseline)
    {
        const InlineBox& box = m_boxes[index];
        const ResolvedEdges& edges = box.edges;
        const float top = baseline - box.metrics.ascent - edges.padding[kTop] - edges.border[kTop];
        const float height = box.metrics.ascent + box.metrics.descent + edges.InnerHeight();
        const float left = m_fragmentStart[index];
        m_state->Get(*box.element).EditRare().fragments.push_back({{left, top}, {std::max(0.f, right - left), height}, baseline, {}});
    }

    /** Each text node and inline box: its box spans its fragments. */
    void FinishBoxes()
    {
        const auto finish = [&](Element& element, int depth, const ResolvedEdges* edges) {
            UsedValues& used = m_state->Get(element);
            used.offset_parent_levels = depth;
            const Vector<LineFragment>& fragments = used.Rare().fragments;
            if (fragments.empty()) {
                used.offset = m_origin;
                return;
            }
            Vector2f low = fragments.front().position;
            Vector2f high = low;
            for (const LineFragment& fragment : fragments) {
                low = {std::min(low.x, fragment.position.x), std::min(low.y, fragment.position.y)};
                high = {std::max(high.x, fragment.position.x + fragment.size.x),
                        std::max(high.y, fragment.position.y + fragment.size.y)};
            }
            used.offset = low;
            Vector2f content = high - low;
            if (edges) {
                SetEdges(used.box, *edges);
                content -= Vector2f(edges->InnerWidth(), edges->InnerHeight());
            }
            used.box.SetContent({std::max(0.f, content.x), std::max(0.f, content.y)});
        };
        for (std::size_t i = 1; i < m_boxes.size(); ++i)
            finish(*m_boxes[i].element, m_boxes[i].depth, &m_boxes[i].edges);
        for (const auto& [node, depth] : m_texts)
            finish(*node, depth, nullptr);
    }

    LayoutState* m_state;
    Element& m_container;
    float m_containingWidth;
    std::optional<float> m_containingHeight;
    Style::TextAlign m_textAlign = Style::TextAlign::Left;
    TextOverflow m_textOverflow = TextOverflow::kClip;

    Scratch<InlineBuffers> m_buffers;
    Vector<InlineBox>& m_boxes = m_buffers->boxes;
    Vector<InlineItem>& m_items = m_buffers->items;
    Vector<BreakItem>& m_breaks = m_buffers->breaks;
    Vector<TextPiece>& m_pieces = m_buffers->pieces;
    /** Absolute boxes in the run. */
    Vector<Element*>& m_absolutes = m_buffers->absolutes;
    /** The text nodes laid out, with their depth below the container. */
    Vector<std::pair<Element*, int>>& m_texts = m_buffers->texts;
    /** The lines of the segment being placed or measured. */
    Vector<LineRange>& m_lines = m_buffers->lines;
    /** Where the text being cut may be cut. */
    Vector<std::size_t>& m_boundaries = m_buffers->boundaries;

    // Placement
    Vector2f m_origin;
    float m_width = 0.f;
    float m_y = 0.f;
    std::optional<float> m_lastBaseline;
    /** The inline boxes open at the current item, outermost first. */
    Vector<std::size_t>& m_open = m_buffers->open;
    /** Per inline box: where its fragment on the current line starts. */
    Vector<float>& m_fragmentStart = m_buffers->fragment_start;
    /** The text node of the last fragment on the current line. */
    const Element* m_lastTextNode = nullptr;
};

} // namespace

ContentLayout LayoutInlineContent(LayoutState& state, Element& container, std::span<Element* const> children,
                                  Vector2f origin, float width, std::optional<float> content_height)
{
    InlineFormatter formatter(&state, container, width, content_height);
    formatter.Collect(children);
    return formatter.Layout(origin, width);
}

IntrinsicWidths InlineIntrinsicWidths(Element& container, std::span<Element* const> children)
{
    InlineFormatter formatter(nullptr, container, 0.f, std::nullopt);
    formatter.Collect(children);
    return formatter.Measure();
}

} // namespace Rml::Detail

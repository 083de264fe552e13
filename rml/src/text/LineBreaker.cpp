#include "text/LineBreaker.h"

namespace Rml::Detail {

namespace {

/** Room a line may overflow by through rounding before a chunk moves to the next line. */
constexpr float kFitTolerance = 0.001f;

bool IsCollapsible(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/** Builds the lines of one run of items; see BreakLines. Items between two opportunities form
    a chunk, which goes onto the current line or starts the next one. */
class LineBuilder {
public:
    LineBuilder(std::span<BreakItem> items, float available_width, Vector<LineRange>& lines)
        : m_items(items), m_available(available_width), m_lines(lines)
    {
        m_lines.clear();
    }

    void Run()
    {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const BreakItem& item = m_items[i];
            if (item.break_before)
                CommitChunk(i);
            if (item.sticks_to_previous && m_chunkBegin == i && i > m_lineBegin) {
                m_lineWidth += item.width;
                m_chunkBegin = i + 1;
                continue;
            }
            m_chunkWidth += item.width;
            if (item.kind == BreakItem::kSpace)
                m_chunkTrailingSpace += item.width;
            else if (item.kind == BreakItem::kContent)
                m_chunkTrailingSpace = 0.f;
            if (item.forced_break) {
                CommitChunk(i + 1);
                EndLine(i + 1, true);
            } else if (item.break_after) {
                CommitChunk(i + 1);
            }
        }
        CommitChunk(m_items.size());
        if (m_lineBegin < m_items.size())
            EndLine(m_items.size(), false);
    }

private:
    /** Places the chunk [m_chunkBegin, end) on the current line, or on a new one when it does not
        fit and the current line holds something already. */
    void CommitChunk(std::size_t end)
    {
        if (m_chunkBegin >= end)
            return;
        const float fit_width = m_chunkWidth - m_chunkTrailingSpace;
        if (m_lineHasContent && m_lineWidth + fit_width > m_available + kFitTolerance)
            EndLine(m_chunkBegin, false);
        for (std::size_t i = m_chunkBegin; i < end; ++i) {
            BreakItem& item = m_items[i];
            if (item.kind == BreakItem::kSpace && !m_lineHasContent) {
                item.dropped = true; // a line never starts with a collapsible space
                m_chunkWidth -= item.width;
            }
            m_lineHasContent = m_lineHasContent || item.kind == BreakItem::kContent;
        }
        m_lineWidth += m_chunkWidth;
        m_chunkBegin = end;
        m_chunkWidth = 0.f;
        m_chunkTrailingSpace = 0.f;
    }

    void EndLine(std::size_t end, bool forced)
    {
        // Spaces at the end of a line hang past it and are dropped; edges may follow them.
        for (std::size_t i = end; i > m_lineBegin; --i) {
            BreakItem& item = m_items[i - 1];
            if (item.kind == BreakItem::kEdge || item.dropped)
                continue;
            if (item.kind != BreakItem::kSpace)
                break;
            item.dropped = true;
            m_lineWidth -= item.width;
        }
        m_lines.push_back({m_lineBegin, end, m_lineWidth, forced});
        m_lineBegin = end;
        m_lineWidth = 0.f;
        m_lineHasContent = false;
    }

    std::span<BreakItem> m_items;
    float m_available;
    Vector<LineRange>& m_lines;
    std::size_t m_lineBegin = 0;
    float m_lineWidth = 0.f;
    bool m_lineHasContent = false;
    std::size_t m_chunkBegin = 0;
    float m_chunkWidth = 0.f;
    float m_chunkTrailingSpace = 0.f;
};

} // namespace

WhiteSpaceMode ToWhiteSpaceMode(Style::WhiteSpace white_space)
{
    switch (white_space) {
    case Style::WhiteSpace::Nowrap:
        return WhiteSpaceMode::kNowrap;
    case Style::WhiteSpace::Pre:
    case Style::WhiteSpace::Prewrap:
        return WhiteSpaceMode::kPre;
    case Style::WhiteSpace::Normal:
    case Style::WhiteSpace::Preline:
        break;
    }
    return WhiteSpaceMode::kNormal;
}

void SplitText(std::string_view text, WhiteSpaceMode mode, bool& after_space, Vector<TextPiece>& pieces)
{
    static constexpr std::string_view kSpace = " ";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        if (mode == WhiteSpaceMode::kPre) {
            if (text[i] == '\n' || text[i] == '\r') {
                // CR LF, a lone CR and a lone LF each end one line.
                i += text.substr(i, 2) == "\r\n" ? 2 : 1;
                pieces.push_back({TextPiece::kBreak, {}});
                continue;
            }
            while (i < text.size() && text[i] != '\n' && text[i] != '\r')
                ++i;
            pieces.push_back({TextPiece::kWord, text.substr(start, i - start)});
            after_space = false;
            continue;
        }
        if (IsCollapsible(text[i])) {
            while (i < text.size() && IsCollapsible(text[i]))
                ++i;
            if (!after_space)
                pieces.push_back({TextPiece::kSpace, kSpace});
            after_space = true;
            continue;
        }
        while (i < text.size() && !IsCollapsible(text[i]))
            ++i;
        pieces.push_back({TextPiece::kWord, text.substr(start, i - start)});
        after_space = false;
    }
}

Vector<LineRange> BreakLines(std::span<BreakItem> items, float available_width)
{
    Vector<LineRange> lines;
    BreakLines(items, available_width, lines);
    return lines;
}

void BreakLines(std::span<BreakItem> items, float available_width, Vector<LineRange>& lines)
{
    for (BreakItem& item : items)
        item.dropped = false;
    LineBuilder(items, available_width, lines).Run();
}

} // namespace Rml::Detail

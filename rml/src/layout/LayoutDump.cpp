#include "core/Utf8.h"
#include "dom/ElementData.h"
#include "dom/ElementText.h"
#include "layout/LayoutBox.h"
#include "parse/PropertyParsers.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/Debug.h"

#include <algorithm>
#include <ostream>

// Debug::DumpLayout, the golden format of layout tests:
//
//   # rml-layout 1 ctx=1200x900 dp=1
//   body#alert.overlay b=0,0 1200x900
//     div.alert b=350,260 500x380 c=374,284 452x332 z=1
//       "Confirm Removal" 422,292 120x19 lines=1
//
// One line per box in document order, two spaces per depth: the label with classes sorted, the
// border box (b=) and the content box (c=, when it differs) in context coordinates, z-index when
// not auto; text nodes quoted (first 40 characters) with the box of their fragments and the
// number of lines, and for each line cut with an ellipsis (text-overflow) the text it shows
// (shown="…"); boxes outside the DOM (scrollbars) marked `~`. Boxes not displayed are left out.

namespace Rml {

namespace {

constexpr std::size_t kTextCharacters = 40;

using Detail::FormatDumpNumber;

String Pair(Vector2f value, char separator)
{
    return FormatDumpNumber(value.x) + separator + FormatDumpNumber(value.y);
}

String Label(const Element& element)
{
    const Detail::ElementData& data = Detail::ElementAccess::Data(element);
    String label = element.GetTagName();
    if (!data.Id().empty())
        label += "#" + data.Id();
    StringList classes = data.Classes();
    std::ranges::sort(classes);
    for (const String& class_name : classes)
        label += "." + class_name;
    return label;
}

/** The first characters of a text, cut at a code point. */
String Beginning(const String& text)
{
    const std::u32string code_points = Detail::DecodeUtf8(text);
    if (code_points.size() <= kTextCharacters)
        return text;
    String beginning;
    for (std::size_t i = 0; i < kTextCharacters; ++i)
        beginning += Detail::EncodeUtf8(Character(code_points[i]));
    return beginning;
}

void DumpBox(const Element& element, std::ostream& out, int depth, bool dom)
{
    const Detail::LayoutBox* layout = Detail::FindLayoutBox(element);
    if (!layout || !layout->has_box)
        return;
    const Box& box = layout->used.box;
    const Vector2f border = Detail::AbsoluteBorderPosition(element);
    out << String(std::size_t(depth) * 2, ' ') << (dom ? "" : "~");
    if (Detail::IsTextNode(element)) {
        out << Detail::QuoteForDump(Beginning(Detail::TextOf(element)));
        const std::size_t lines = layout->used.Rare().fragments.size();
        if (lines > 0)
            out << ' ' << Pair(border, ',') << ' ' << Pair(box.GetSize(BoxArea::Border), 'x');
        out << " lines=" << lines;
        for (const Detail::LineFragment& fragment : layout->used.Rare().fragments)
            if (fragment.cut)
                out << " shown=" << Detail::QuoteForDump(fragment.text);
        out << '\n';
        return;
    }
    out << Label(element) << " b=" << Pair(border, ',') << ' ' << Pair(box.GetSize(BoxArea::Border), 'x');
    const Vector2f content = border + box.GetPosition(BoxArea::Content);
    if (content != border || box.GetSize(BoxArea::Content) != box.GetSize(BoxArea::Border))
        out << " c=" << Pair(content, ',') << ' ' << Pair(box.GetSize(BoxArea::Content), 'x');
    const Style::ZIndex z_index = Detail::GetComputedStyle(element).values.z_index();
    if (z_index.type != Style::ZIndex::Auto)
        out << " z=" << FormatDumpNumber(z_index.value);
    if (const std::optional<Vector2f> scroll_size = layout->used.Rare().scroll_size) {
        out << " scroll=" << Pair(layout->Scroll(), ',') << '/' << Pair(*scroll_size, 'x')
            << " client=" << Pair(box.GetSize(BoxArea::Padding) - layout->used.Rare().scrollbars, 'x');
    }
    out << '\n';
    const Detail::ElementData& data = Detail::ElementAccess::Data(element);
    for (std::size_t i = 0; i < data.children.size(); ++i)
        DumpBox(*data.children[i], out, depth + 1, int(i) < data.num_dom_children);
}

} // namespace

void Debug::DumpLayout(const Element& root, std::ostream& out, DumpOptions options)
{
    if (options.header) {
        Context* context = root.GetContext();
        const Vector2i dimensions = context ? context->GetDimensions() : Vector2i();
        const float dp_ratio = context ? context->GetDensityIndependentPixelRatio() : 1.f;
        out << "# rml-layout 1 ctx=" << dimensions.x << 'x' << dimensions.y << " dp=" << FormatDumpNumber(dp_ratio)
            << '\n';
    }
    DumpBox(root, out, 0, true);
}

} // namespace Rml

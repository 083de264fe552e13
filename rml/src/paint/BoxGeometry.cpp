/*
 * Turns a BoxPaint into triangles appended to a Mesh. Background and border each pass the paint
 * through Snap first, so both work from the same whole-pixel size and fitted radii and line up.
 * Square boxes become plain quads; rounded ones go through RoundedOutline, filled as a fan for the
 * background and joined as a ring for the border. Nothing clears the mesh: indices start from the
 * vertices already in it, so both can share one mesh if the background goes in first.
 */
#include "paint/BoxGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Rml::Detail {

namespace {

// Keep this even: GenerateBorder changes colour at kSegmentsPerCorner / 2, which is a corner's
// middle only then. An outline has 4 * (8 + 1) = 36 points.
constexpr int kSegmentsPerCorner = 8;

// Size and border widths are whole pixels here; the radii are only scaled to fit and may stay
// fractional. Border and radius keep BoxPaint's order.
struct Snapped {
    Vector2f size;
    std::array<float, 4> border{};
    std::array<float, 4> radius{};
};

Snapped Snap(const BoxPaint& paint)
{
    Snapped snapped;
    snapped.size = {std::round(paint.border_box_size.x), std::round(paint.border_box_size.y)};
    for (std::size_t side = 0; side < 4; ++side)
        snapped.border[side] = std::max(0.f, std::round(paint.border[side]));
    // Radii that do not fit their sides shrink together (CSS).
    float factor = 1.f;
    // One entry per side, top, right, bottom, left: the two radii that share it and its length.
    // With a 100 x 40 box and radii of 30, each sum is 60, which fits 100 but not 40, so the
    // factor is 40 / 60 and every radius becomes 20.
    const std::array<std::pair<float, float>, 4> sides{{{paint.radius[0] + paint.radius[1], snapped.size.x},
                                                        {paint.radius[1] + paint.radius[2], snapped.size.y},
                                                        {paint.radius[2] + paint.radius[3], snapped.size.x},
                                                        {paint.radius[3] + paint.radius[0], snapped.size.y}}};
    for (const auto& [sum, length] : sides) {
        // The smallest ratio wins and applies to all corners, so equal radii stay equal. The
        // second test keeps a zero sum out of the division.
        if (sum > length && sum > 0.f)
            factor = std::min(factor, length / sum);
    }
    for (std::size_t corner = 0; corner < 4; ++corner)
        snapped.radius[corner] = std::max(0.f, paint.radius[corner] * factor);
    return snapped;
}

bool Rounded(const Snapped& snapped)
{
    return std::any_of(snapped.radius.begin(), snapped.radius.end(), [](float r) { return r > 0.f; });
}

/** The outline of a rectangle with elliptical corners, clockwise from the top-left corner's start:
    (kSegmentsPerCorner + 1) points per corner. `radii` holds (x, y) per corner. */
Vector<Vector2f> RoundedOutline(Vector2f top_left, Vector2f bottom_right, const std::array<Vector2f, 4>& radii)
{
    // A zero radius puts the centre on the corner itself and its nine points coincide, so the
    // number of points never depends on the radii.
    const std::array<Vector2f, 4> centres{{{top_left.x + radii[0].x, top_left.y + radii[0].y},
                                           {bottom_right.x - radii[1].x, top_left.y + radii[1].y},
                                           {bottom_right.x - radii[2].x, bottom_right.y - radii[2].y},
                                           {top_left.x + radii[3].x, bottom_right.y - radii[3].y}}};
    Vector<Vector2f> points;
    points.reserve(4 * (kSegmentsPerCorner + 1));
    for (std::size_t corner = 0; corner < 4; ++corner) {
        // With y pointing down, growing angles run clockwise. The top-left arc starts at pi, its
        // left end, and stops at 1.5 pi, its top end, where the top-right arc starts.
        const float start = std::numbers::pi_v<float> * (1.f + 0.5f * float(corner));
        // Both ends of the arc are included, so the straight side is simply the step from one
        // corner's last point to the next corner's first.
        for (int i = 0; i <= kSegmentsPerCorner; ++i) {
            const float angle = start + std::numbers::pi_v<float> * 0.5f * float(i) / float(kSegmentsPerCorner);
            points.push_back({centres[corner].x + radii[corner].x * std::cos(angle),
                              centres[corner].y + radii[corner].y * std::sin(angle)});
        }
    }
    return points;
}

std::array<Vector2f, 4> OuterRadii(const Snapped& snapped)
{
    std::array<Vector2f, 4> radii;
    for (std::size_t corner = 0; corner < 4; ++corner)
        radii[corner] = {snapped.radius[corner], snapped.radius[corner]};
    return radii;
}

/** The padding box's corner radii: the outer ones less the adjacent border widths. */
std::array<Vector2f, 4> InnerRadii(const Snapped& snapped)
{
    // Per corner: the side giving its horizontal inset, then the vertical one.
    constexpr std::array<std::pair<std::size_t, std::size_t>, 4> sides{{{3, 0}, {1, 0}, {1, 2}, {3, 2}}};
    std::array<Vector2f, 4> radii;
    // A radius of 10 beside a left border of 4 and a top border of 12 gives {6, 0}: the arc
    // flattens onto the edge and the inner corner is square.
    for (std::size_t corner = 0; corner < 4; ++corner)
        radii[corner] = {std::max(0.f, snapped.radius[corner] - snapped.border[sides[corner].first]),
                         std::max(0.f, snapped.radius[corner] - snapped.border[sides[corner].second])};
    return radii;
}

void AddVertex(Mesh& mesh, Vector2f position, ColourbPremultiplied colour)
{
    mesh.vertices.push_back({position, colour, {}});
}

// The corners must follow one another around the quad, since it is split along the diagonal from
// the first to the third. The base index has to be read before the vertices are added.
void AddQuad(Mesh& mesh, std::array<Vector2f, 4> corners, ColourbPremultiplied colour)
{
    const int first = int(mesh.vertices.size());
    for (const Vector2f corner : corners)
        AddVertex(mesh, corner, colour);
    for (const int index : {0, 1, 2, 0, 2, 3})
        mesh.indices.push_back(first + index);
}

} // namespace

void GenerateBackground(const BoxPaint& paint, Mesh& mesh)
{
    if (paint.background.alpha == 0)
        return;
    // The background reaches under the border: a border that lets it through shows it.
    const Snapped snapped = Snap(paint);
    const Vector2f top_left{0.f, 0.f};
    const Vector2f bottom_right = snapped.size;
    // A side shorter than half a pixel has been rounded to 0 and gives no geometry.
    if (bottom_right.x <= top_left.x || bottom_right.y <= top_left.y)
        return;
    if (!Rounded(snapped)) {
        AddQuad(mesh, {top_left, {bottom_right.x, top_left.y}, bottom_right, {top_left.x, bottom_right.y}},
                paint.background);
        return;
    }
    // A fan around the centre.
    const Vector<Vector2f> outline = RoundedOutline(top_left, bottom_right, OuterRadii(snapped));
    const int centre = int(mesh.vertices.size());
    AddVertex(mesh, {(top_left.x + bottom_right.x) / 2.f, (top_left.y + bottom_right.y) / 2.f}, paint.background);
    for (const Vector2f point : outline)
        AddVertex(mesh, point, paint.background);
    const int count = int(outline.size());
    // Each triangle joins the centre to two neighbouring points; the outline is convex, so they
    // don't overlap. The modulo closes the fan: after point 35 comes point 0.
    for (int i = 0; i < count; ++i) {
        mesh.indices.push_back(centre);
        mesh.indices.push_back(centre + 1 + i);
        mesh.indices.push_back(centre + 1 + (i + 1) % count);
    }
}

void GenerateBorder(const BoxPaint& paint, Mesh& mesh)
{
    const Snapped snapped = Snap(paint);
    const auto& b = snapped.border;
    if (b[0] + b[1] + b[2] + b[3] <= 0.f)
        return;
    const Vector2f outer0{0.f, 0.f}, outer1 = snapped.size;
    const Vector2f inner0{b[3], b[0]}, inner1{snapped.size.x - b[1], snapped.size.y - b[2]};
    if (!Rounded(snapped)) {
        // Four trapezoids meeting on the corners' diagonals.
        const Vector2f outer_tr{outer1.x, outer0.y}, outer_bl{outer0.x, outer1.y};
        const Vector2f inner_tr{inner1.x, inner0.y}, inner_bl{inner0.x, inner1.y};
        // Indexed like the widths and colours: top, right, bottom, left. Where a neighbouring side
        // has no width, the inner corner lies on the outer edge and the trapezoid reaches the full
        // length of its side.
        const std::array<std::array<Vector2f, 4>, 4> sides{{
            {{outer0, outer_tr, inner_tr, inner0}},
            {{outer_tr, outer1, inner1, inner_tr}},
            {{outer1, outer_bl, inner_bl, inner1}},
            {{outer_bl, outer0, inner0, inner_bl}},
        }};
        for (std::size_t side = 0; side < 4; ++side) {
            if (b[side] > 0.f && paint.border_colour[side].alpha > 0)
                AddQuad(mesh, sides[side], paint.border_colour[side]);
        }
        return;
    }
    // A ring between the outer and the inner outline; each half of a corner takes the colour of
    // the side it leads to.
    const Vector<Vector2f> outer = RoundedOutline(outer0, outer1, OuterRadii(snapped));
    // Both outlines have the same number of points in the same order, so point i of one faces
    // point i of the other and a single index can pair them.
    const Vector<Vector2f> inner = RoundedOutline(inner0, inner1, InnerRadii(snapped));
    const int count = int(outer.size());
    constexpr int kPerCorner = kSegmentsPerCorner + 1;
    for (int i = 0; i < count; ++i) {
        const int next = (i + 1) % count;
        const int corner = i / kPerCorner;
        const int within = i % kPerCorner;
        // Corner c joins side (c + 3) % 4 (before its middle) and side c (after it); the straight
        // stretch after a corner belongs to side c.
        const std::size_t side = std::size_t(within < kSegmentsPerCorner / 2 ? (corner + 3) % 4 : corner);
        if (b[side] <= 0.f || paint.border_colour[side].alpha == 0)
            continue;
        // Quads share no vertices, so colours change sharply between sides instead of blending.
        AddQuad(mesh, {outer[std::size_t(i)], outer[std::size_t(next)], inner[std::size_t(next)], inner[std::size_t(i)]},
                paint.border_colour[side]);
    }
}

} // namespace Rml::Detail

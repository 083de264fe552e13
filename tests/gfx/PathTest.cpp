/*
 * Checks that outlines become the right points and triangle indices, first through Path and then
 * by calling detail::triangulatePolygon on bare rings. Expected areas come from the outline itself
 * through signedArea, and triangleAreas measures the triangles against them, so the area tests
 * accept whichever valid triangulation is chosen. For outlines that cross themselves only the form
 * of the index list is checked. The random inputs use fixed seeds, so each run sees the same
 * shapes.
 */
#include "gfx/Path.h"
#include "gfx/detail/EarClipping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quarn::gfx {
namespace {

// Shoelace sum over the closed ring, where the modulo joins the last point to the first. The sign
// gives the direction: (10,10), (110,10), (110,60), (10,60) gives +5000, and the same points in
// reverse give -5000. Repeating the first point at the end adds nothing.
double signedArea(const std::vector<Vec2>& ring)
{
    double sum = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vec2 a = ring[i];
        const Vec2 b = ring[(i + 1) % ring.size()];
        // The braces widen each float to double before multiplying, so the products are not
        // rounded to float.
        sum += double{a.x} * b.y - double{b.x} * a.y;
    }
    return sum / 2;
}

/** The signed areas of the triangles: their sum, and whether any is wound against `orientation`. */
struct TriangleAreas {
    // Adds absolute areas, so triangles wound in opposite directions cannot cancel out and hide an
    // overlap.
    double sum = 0;
    bool anyAgainst = false;
};

// Only the sign of `orientation` matters, so callers pass the outline's signed area. A triangle of
// zero area never counts as wound against it.
TriangleAreas triangleAreas(std::span<const Vec2> points, std::span<const std::uint32_t> indices, double orientation)
{
    TriangleAreas result;
    // Writing `i + 2 < size` rather than subtracting from the unsigned size keeps an empty index
    // list from wrapping round.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const Vec2 a = points[indices[i]];
        const Vec2 b = points[indices[i + 1]];
        const Vec2 c = points[indices[i + 2]];
        const double area = ((double{b.x} - a.x) * (double{c.y} - a.y) - (double{b.y} - a.y) * (double{c.x} - a.x)) / 2;
        result.sum += std::abs(area);
        result.anyAgainst = result.anyAgainst || area * orientation < 0;
    }
    return result;
}

// Copies the coordinates out of the view, so the result can still be compared after the path has
// changed.
std::vector<Vec2> positions(GeometryView geometry)
{
    std::vector<Vec2> result;
    for (const auto& vertex : geometry.vertices)
        result.push_back({vertex.x, vertex.y});
    return result;
}

// Needs at least one point, because front() is read unconditionally.
void drawOutline(Path& path, const std::vector<Vec2>& points)
{
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.close();
}

TEST(GfxPath, MoveTwoLinesAndCloseGiveThreeVerticesAndOneTriangle)
{
    Path path;
    path.moveTo({0, 0}); // the current point already: no command, the ring starts there
    path.lineTo({10, 0});
    path.lineTo({10, 10});
    path.lineTo({10, 10}); // the current point: ignored
    path.close();
    const auto geometry = path.getGeometry();
    // ASSERT stops the test here on a wrong count, before vertices[0] is read.
    ASSERT_EQ(geometry.vertices.size(), 3u);
    EXPECT_EQ(geometry.indices.size(), 3u);
    EXPECT_EQ(geometry.vertices[0].x, 0.0f);
    EXPECT_EQ(geometry.vertices[0].y, 0.0f);
    for (const auto& vertex : geometry.vertices) {
        EXPECT_EQ(vertex.color, (Color32{255, 255, 255, 255}));
        EXPECT_EQ(vertex.u, 0.0f);
        EXPECT_EQ(vertex.v, 0.0f);
    }
}

TEST(GfxPath, FewerThanThreePointsGiveNoTriangles)
{
    Path path;
    path.moveTo({5, 5});
    EXPECT_TRUE(path.getGeometry().vertices.empty());
    path.lineTo({8, 5});
    const auto twoPoints = path.getGeometry();
    EXPECT_EQ(twoPoints.vertices.size(), 2u);
    EXPECT_TRUE(twoPoints.indices.empty());
    path.clear();
    EXPECT_TRUE(path.getGeometry().vertices.empty());
}

TEST(GfxPath, RectangleEitherWayRoundGivesTwoTriangles)
{
    const std::vector<Vec2> clockwiseOnScreen{{10, 10}, {110, 10}, {110, 60}, {10, 60}};
    const std::vector<Vec2> anticlockwiseOnScreen{{10, 10}, {10, 60}, {110, 60}, {110, 10}};
    for (const auto& points : {clockwiseOnScreen, anticlockwiseOnScreen}) {
        Path path;
        drawOutline(path, points);
        const auto geometry = path.getGeometry();
        ASSERT_EQ(geometry.indices.size(), 6u);
        const auto areas = triangleAreas(positions(geometry), geometry.indices, signedArea(points));
        EXPECT_DOUBLE_EQ(areas.sum, 5000.0);
        EXPECT_FALSE(areas.anyAgainst);
    }
}

TEST(GfxPath, CubicWithControlPointsOnTheChordAddsOnlyItsEndPoint)
{
    Path path;
    path.moveTo({1, 1});
    path.cubicTo({4, 1}, {7, 1}, {10, 1});
    const auto straight = positions(path.getGeometry());
    EXPECT_EQ(straight, (std::vector<Vec2>{{1, 1}, {10, 1}}));

    // A real bend is cut into several points that end exactly at the end point.
    path.cubicTo({10, 20}, {-10, 20}, {1, 1});
    const auto bent = positions(path.getGeometry());
    // Two points were there before the curve, so more than six means that it added at least five.
    EXPECT_GT(bent.size(), 6u);
    EXPECT_EQ(bent.back(), (Vec2{1, 1}));
    EXPECT_FALSE(path.getGeometry().indices.empty());
}

TEST(GfxPath, GeometryIsKeptUntilThePathChanges)
{
    Path path;
    drawOutline(path, {{0, 0}, {40, 0}, {40, 40}});
    const auto first = path.getGeometry();
    const auto second = path.getGeometry();
    // Equal addresses, not just equal contents, show that the second call handed out the same
    // storage.
    EXPECT_EQ(first.vertices.data(), second.vertices.data());
    EXPECT_EQ(first.indices.data(), second.indices.data());

    path.lineTo({0, 40}); // the outline grows to a square: each point once
    const auto square = path.getGeometry();
    EXPECT_EQ(positions(square), (std::vector<Vec2>{{0, 0}, {40, 0}, {40, 40}, {0, 40}}));
    EXPECT_EQ(square.indices.size(), 6u);
}

TEST(GfxPath, ConcavePolygonTriangulatesToItsExactArea)
{
    // A comb with three teeth pointing down, and an arrow: both concave, given either way round.
    const std::vector<Vec2> comb{{0, 0}, {70, 0}, {70, 40}, {60, 40}, {60, 10}, {40, 10}, {40, 40},
                                 {30, 40}, {30, 10}, {10, 10}, {10, 40}, {0, 40}};
    const std::vector<Vec2> arrow{{0, 10}, {30, 10}, {30, 0}, {50, 20}, {30, 40}, {30, 30}, {0, 30}, {15, 20}};
    // Each outline is taken by value because the second pass reverses it in place.
    for (auto points : {comb, arrow}) {
        for (int direction = 0; direction < 2; ++direction) {
            if (direction == 1)
                std::reverse(points.begin(), points.end());
            Path path;
        drawOutline(path, points);
            const auto geometry = path.getGeometry();
            // Computed after the reversal, so its sign follows the current direction. The comb
            // covers 70 x 40 less two 20 x 30 notches, 1600 in all; the arrow covers 850.
            const double area = signedArea(points);
            // Clipping can leave a point on a straight stretch, which then drops out: at most n - 2.
            ASSERT_FALSE(geometry.indices.empty());
            ASSERT_LE(geometry.indices.size(), (points.size() - 2) * 3);
            const auto areas = triangleAreas(positions(geometry), geometry.indices, area);
            EXPECT_DOUBLE_EQ(areas.sum, std::abs(area));
            EXPECT_FALSE(areas.anyAgainst);
        }
    }
}

TEST(GfxEarClipping, RandomStarShapedPolygonsCoverTheirAreaExactly)
{
    std::mt19937 random(21);
    for (int polygon = 0; polygon < 200; ++polygon) {
        const int count = 3 + static_cast<int>(random() % 40);
        std::vector<Vec2> ring;
        for (int i = 0; i < count; ++i) {
            // Angles strictly increasing with whole-number radii: a simple, star-shaped outline.
            const double angle = 2 * std::numbers::pi * (i + 0.25 + 0.5 * (random() % 100) / 100.0) / count;
            const double radius = 5 + random() % 50;
            ring.push_back({static_cast<float>(std::round(radius * std::cos(angle) * 100)),
                            static_cast<float>(std::round(radius * std::sin(angle) * 100))});
        }
        // Adds the polygon's number to any failure message, to tell which of the 200 shapes
        // failed.
        SCOPED_TRACE(polygon);
        const auto indices = detail::triangulatePolygon(ring);
        const double area = signedArea(ring);
        const auto areas = triangleAreas(ring, indices, area);
        EXPECT_NEAR(areas.sum, std::abs(area), std::abs(area) * 1e-9);
        EXPECT_FALSE(areas.anyAgainst);
    }
}

TEST(GfxEarClipping, DuplicateAndCollinearPointsKeepTheirVerticesButNoTriangles)
{
    // A 4 x 2 rectangle with a repeated corner, a point halfway along an edge and the first
    // point repeated at the end.
    const std::vector<Vec2> ring{{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 2}, {0, 2}, {0, 0}};
    const auto indices = detail::triangulatePolygon(ring);
    // Seven points would allow five triangles, but only four are true corners, which leaves two.
    // The indices are looked up in the unreduced ring, so they must count the repeated points too.
    ASSERT_EQ(indices.size(), 6u);
    const auto areas = triangleAreas(ring, indices, signedArea(ring));
    EXPECT_DOUBLE_EQ(areas.sum, 8.0);

    const std::vector<Vec2> line{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_TRUE(detail::triangulatePolygon(line).empty());
    EXPECT_TRUE(detail::triangulatePolygon(std::vector<Vec2>{{0, 0}, {1, 1}}).empty());
}

TEST(GfxEarClipping, OutlinesThatCrossThemselvesStillEnd)
{
    // The two halves wind in opposite directions and their signed areas cancel to zero, so the
    // total gives no direction for the outline.
    const std::vector<Vec2> bowTie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    std::vector<Vec2> pentagram;
    for (int i = 0; i < 5; ++i) {
        // Visits the corners in the order 0, 2, 4, 1, 3, so the edges cross as a five-pointed
        // star.
        const double angle = 2 * std::numbers::pi * (i * 2 % 5) / 5;
        pentagram.push_back({static_cast<float>(std::cos(angle) * 10), static_cast<float>(std::sin(angle) * 10)});
    }
    std::vector<Vec2> scribble;
    std::mt19937 random(5);
    // Sixty points on a 20 x 20 grid. The braces fix the order of the two draws, x before y.
    for (int i = 0; i < 60; ++i)
        scribble.push_back({static_cast<float>(random() % 20), static_cast<float>(random() % 20)});
    for (const auto& ring : {bowTie, pentagram, scribble}) {
        const auto indices = detail::triangulatePolygon(ring);
        EXPECT_EQ(indices.size() % 3, 0u);
        // The smallest ring here has four points, so the unsigned subtraction cannot wrap.
        EXPECT_LE(indices.size(), (ring.size() - 2) * 3);
        for (const auto index : indices)
            EXPECT_LT(index, ring.size());
    }
}

} // namespace
} // namespace quarn::gfx

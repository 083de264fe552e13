/*
 * Records one outline as commands and turns it into vertices and triangle indices only when the
 * geometry is asked for. Each recorded change leaves isFlattened and isTriangulated false.
 * getGeometry then runs the stages that are out of date, in order: flatten walks the commands and
 * builds ring 0, and triangulatePolygon turns that ring into indices. The returned views point
 * into vectors that the PImpl owns.
 */
#include "gfx/Path.h"

#include "gfx/detail/EarClipping.h"

#include <cmath>
#include <variant>
#include <vector>

namespace quarn::gfx {

namespace {

struct MoveCommand {
    Vec2 point;
};
struct LineCommand {
    Vec2 point;
};
struct CubicCommand {
    Vec2 control1;
    Vec2 control2;
    Vec2 end;
};
struct CloseCommand {};

using PathCommand = std::variant<MoveCommand, LineCommand, CubicCommand, CloseCommand>;

constexpr float kFlatnessTolerance = 0.1f;
constexpr int kMaxSubdivisionDepth = 10;

Vec2 midpoint(Vec2 a, Vec2 b)
{
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

/** Adds the points of the curve p1..p4 after p1: the end point of every piece that is flat
    enough, splitting at t = 0.5 down to a depth of 10. */
void flattenCubic(std::vector<Vec2>& ring, Vec2 p1, Vec2 p2, Vec2 p3, Vec2 p4, int depth)
{
    if (depth > kMaxSubdivisionDepth)
        return;
    const float dx = p4.x - p1.x;
    const float dy = p4.y - p1.y;
    // d2 and d3 are the distances of p2 and p3 from the chord p1 to p4, each multiplied by the
    // chord's length.
    const float d2 = std::abs((p2.x - p4.x) * dy - (p2.y - p4.y) * dx);
    const float d3 = std::abs((p3.x - p4.x) * dy - (p3.y - p4.y) * dx);
    // Both sides carry the squared chord length, so no root or division is needed. For a chord
    // from (0, 0) to (10, 0) with both control points 0.1 above it, 10 > 4 holds and p4 is added;
    // at 0.2 above, 10 > 16 fails and the curve is split. When p1 equals p4 both sides are 0, so a
    // loop is split and not taken for flat.
    if (kFlatnessTolerance * (dx * dx + dy * dy) > (d2 + d3) * (d2 + d3)) {
        ring.push_back(p4);
        return;
    }
    const Vec2 p12 = midpoint(p1, p2);
    const Vec2 p23 = midpoint(p2, p3);
    const Vec2 p34 = midpoint(p3, p4);
    const Vec2 p123 = midpoint(p12, p23);
    const Vec2 p234 = midpoint(p23, p34);
    const Vec2 p1234 = midpoint(p123, p234);
    // The halves meet in p1234. A piece adds its end but never its start, so the shared point does
    // not appear twice.
    flattenCubic(ring, p1, p12, p123, p1234, depth + 1);
    flattenCubic(ring, p1234, p234, p34, p4, depth + 1);
}

} // namespace

struct Path::PImpl {
    Vec2 current;
    std::vector<PathCommand> commands;
    bool isFlattened = false;
    bool isTriangulated = false;
    // Ring 0 is the outline; ring 1 (holes) stays empty.
    std::vector<std::vector<Vec2>> rings;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    void clear()
    {
        current = {};
        commands.clear();
        rings.clear();
        vertices.clear();
        indices.clear();
        isFlattened = false;
        isTriangulated = false;
    }

    void append(PathCommand command)
    {
        commands.push_back(command);
        isFlattened = false;
        isTriangulated = false;
    }

    void flatten()
    {
        // clear() empties rings, and getGeometry reads rings[0] after this call, so the element
        // has to exist even for an empty path.
        rings.resize(2);
        auto& ring = rings[0];
        ring.clear();
        Vec2 walk;
        bool isStarted = false;
        // The start point is added with the first line or curve, so a path with only a move gives
        // an empty ring.
        const auto start = [&] {
            if (!isStarted)
                ring.push_back(walk);
            isStarted = true;
        };
        for (const auto& command : commands) {
            if (const auto* move = std::get_if<MoveCommand>(&command)) {
                walk = move->point;
            } else if (const auto* line = std::get_if<LineCommand>(&command)) {
                start();
                ring.push_back(line->point);
                walk = line->point;
            } else if (const auto* cubic = std::get_if<CubicCommand>(&command)) {
                start();
                flattenCubic(ring, walk, cubic->control1, cubic->control2, cubic->end, 0);
                walk = cubic->end;
            }
        }
        isFlattened = true;
    }
};

Path::Path() : m_impl(std::make_unique<PImpl>()) {}

Path::~Path() = default;

void Path::moveTo(Vec2 point)
{
    // Clearing first resets the current point, so the comparison below is with (0, 0), not with
    // the previous point.
    m_impl->clear();
    if (point == m_impl->current)
        return;
    m_impl->current = point;
    m_impl->commands.push_back(MoveCommand{point});
}

void Path::lineTo(Vec2 point)
{
    if (point == m_impl->current)
        return;
    m_impl->current = point;
    m_impl->append(LineCommand{point});
}

void Path::cubicTo(Vec2 control1, Vec2 control2, Vec2 end)
{
    m_impl->current = end;
    m_impl->append(CubicCommand{control1, control2, end});
}

void Path::close()
{
    m_impl->append(CloseCommand{});
}

void Path::clear()
{
    m_impl->clear();
}

GeometryView Path::getGeometry()
{
    auto& impl = *m_impl;
    if (!impl.isTriangulated) {
        if (!impl.isFlattened)
            impl.flatten();
        impl.vertices.clear();
        impl.indices.clear();
        const auto& ring = impl.rings[0];
        // A shorter ring leaves isTriangulated false: the next call checks it again but does not
        // flatten again.
        if (ring.size() >= 2) {
            impl.vertices.reserve(ring.size());
            for (const Vec2 point : ring)
                impl.vertices.push_back({point.x, point.y, Color32{255, 255, 255, 255}, 0.0f, 0.0f});
            impl.indices = detail::triangulatePolygon(ring);
            impl.isTriangulated = true;
        }
    }
    return {impl.vertices, impl.indices};
}

} // namespace quarn::gfx

/*
 * Appends textured rectangles to a mesh as four vertices and two triangles, leaving the geometry
 * already there in place. The shorter overload maps the full 0 to 1 texture range.
 */
#include "Rml/MeshUtilities.h"

namespace Rml {

void MeshUtilities::GenerateQuad(Mesh& mesh, Vector2f origin, Vector2f dimensions, ColourbPremultiplied colour)
{
    GenerateQuad(mesh, origin, dimensions, colour, {0.f, 0.f}, {1.f, 1.f});
}

void MeshUtilities::GenerateQuad(Mesh& mesh, Vector2f origin, Vector2f dimensions, ColourbPremultiplied colour,
                                 Vector2f top_left_texcoord, Vector2f bottom_right_texcoord)
{
    const int first = int(mesh.vertices.size());
    const Vector2f bottom_right{origin.x + dimensions.x, origin.y + dimensions.y};
    mesh.vertices.push_back({origin, colour, top_left_texcoord});
    mesh.vertices.push_back({{bottom_right.x, origin.y}, colour, {bottom_right_texcoord.x, top_left_texcoord.y}});
    mesh.vertices.push_back({bottom_right, colour, bottom_right_texcoord});
    mesh.vertices.push_back({{origin.x, bottom_right.y}, colour, {top_left_texcoord.x, bottom_right_texcoord.y}});
    // The triangles share the diagonal from top left to bottom right. Offsetting by first matters
    // when batching: a mesh holding 4 vertices gets 4, 5, 6, 4, 6, 7.
    for (const int index : {0, 1, 2, 0, 2, 3})
        mesh.indices.push_back(first + index);
}

} // namespace Rml

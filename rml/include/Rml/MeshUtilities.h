#pragma once

#include "Rml/Colour.h"
#include "Rml/Mesh.h"
#include "Rml/Vector2.h"

namespace Rml {

/** Builders of simple meshes. */
class MeshUtilities {
public:
    /** Appends a rectangle (two triangles) at `origin` of size `dimensions` in one colour, with
        texture coordinates from (0, 0) to (1, 1). */
    static void GenerateQuad(Mesh& mesh, Vector2f origin, Vector2f dimensions, ColourbPremultiplied colour);
    /** The same with the given texture coordinates for the top-left and bottom-right corners. */
    static void GenerateQuad(Mesh& mesh, Vector2f origin, Vector2f dimensions, ColourbPremultiplied colour,
                             Vector2f top_left_texcoord, Vector2f bottom_right_texcoord);
};

} // namespace Rml

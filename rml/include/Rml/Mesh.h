#pragma once

#include "Rml/RenderInterface.h"
#include "Rml/Types.h"

namespace Rml {

/** Vertices and triangle indices, before they are compiled into a Geometry. */
struct Mesh {
    Vector<Vertex> vertices;
    Vector<int> indices;

    explicit operator bool() const { return !indices.empty(); }
};

} // namespace Rml

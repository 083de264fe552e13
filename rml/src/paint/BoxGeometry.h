#pragma once

#include "Rml/Box.h"
#include "Rml/Colour.h"
#include "Rml/Mesh.h"

#include <array>

// Meshes of an element's background and border, relative to its border box's top-left corner:
// the background fills the border box (under the border), the border is a ring of four coloured
// sides over it; rounded corners take 8 segments per quarter circle. Edges are snapped to whole
// pixels.

namespace Rml::Detail {

struct BoxPaint {
    Vector2f border_box_size;
    /** Border widths in CSS order: top, right, bottom, left. */
    std::array<float, 4> border{};
    std::array<ColourbPremultiplied, 4> border_colour{};
    ColourbPremultiplied background;
    /** Corner radii: top-left, top-right, bottom-right, bottom-left. */
    std::array<float, 4> radius{};

    bool operator==(const BoxPaint&) const = default;
};

void GenerateBackground(const BoxPaint& paint, Mesh& mesh);
void GenerateBorder(const BoxPaint& paint, Mesh& mesh);

} // namespace Rml::Detail

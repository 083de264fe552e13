#pragma once

#include "dom/ElementData.h"
#include "paint/BoxGeometry.h"
#include "text/FontEngineInterface.h"

#include "Rml/Decorator.h"
#include "Rml/Geometry.h"
#include "Rml/Rectangle.h"

#include <tuple>

// What paint keeps per element: compiled geometry with the values it was made from (made again
// only when they change, so a frame without changes compiles nothing) and the element data of the
// element's decorators.

namespace Rml::Detail {

struct TextPaint {
    FontFaceHandle face = 0;
    ColourbPremultiplied colour;
    /** Per line: the text and its baseline origin relative to the text node's box. */
    Vector<std::tuple<String, float, float>> lines;

    bool operator==(const TextPaint&) const = default;
};

struct PaintState final : ModuleState {
    PaintState() = default;
    PaintState(const PaintState&) = delete;
    PaintState& operator=(const PaintState&) = delete;
    ~PaintState() override { ReleaseDecorators(); }

    void ReleaseDecorators();
    /** Drops every cached geometry and the decorators' data (the element left its context). */
    void Reset();

    std::optional<BoxPaint> box;
    Geometry background;
    Geometry border;

    std::optional<TextPaint> text;
    Vector<std::pair<int, Geometry>> glyphs; // (atlas page, geometry)

    /** The built-in img's quad, with the content box and colour it was made for. */
    Geometry image;
    Rectanglef image_area;
    ColourbPremultiplied image_colour;

    struct DecoratorItem {
        SharedPtr<Decorator> decorator;
        DecoratorDataHandle data = 0;
    };
    DecoratorsPtr decorator_source;
    Vector2f decorated_size;
    Vector<DecoratorItem> decorators;
};

PaintState& GetPaintState(Element& element);
PaintState* FindPaintState(const Element& element);

} // namespace Rml::Detail

#pragma once

#include "dom/ElementData.h"
#include "paint/BoxGeometry.h"
#include "text/FontEngineInterface.h"

#include "Rml/Decorator.h"
#include "Rml/Geometry.h"
#include "Rml/Matrix4.h"
#include "Rml/Rectangle.h"

#include <cstdint>
#include <optional>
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

/** The render state an element paints in, and the one its children inherit. */
struct NodeState {
    std::optional<Matrix4f> transform; // own drawing and children alike
    std::optional<Rectanglef> clip;    // own drawing
    std::optional<Rectanglef> children_clip;
    /** Its border box's corner in context coordinates (AbsoluteBorderPosition). */
    Vector2f position;
    /** Its subtree lies wholly outside its clip and is not painted. */
    bool outside = false;
};

/** One step of a document's paint order: an element and the state it paints in. */
struct PaintEntry {
    Element* element = nullptr;
    NodeState state;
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

    /** Documents: their paint order, kept until something changes (ChangeCount moves on). */
    Vector<PaintEntry> order;
    std::uint64_t order_change_count = 0;
    /** Documents: the elements of that order, to let go of the paint state of those that leave it. */
    Vector<ObserverPtr<Element>> painted;
    /** The paint order collection that last listed the element. */
    std::uint64_t listed_in = 0;
};

PaintState& GetPaintState(Element& element);
PaintState* FindPaintState(const Element& element);

} // namespace Rml::Detail

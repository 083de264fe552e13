#include "controls/Controls.h"
#include "layout/LayoutBox.h"

#include "Rml/Event.h"

// A scrollbar thumb (scrollbarvertical/scrollbarhorizontal > slidertrack > sliderbar) under a drag:
// the thumb keeps the point where it was grabbed under the mouse, and its position along the track
// sets the container's scroll offset.

namespace Rml::Detail {

namespace {

/** Where the thumb was grabbed, along its bar, from the thumb's start. */
struct ThumbGrab final : ModuleState {
    float offset = 0.f;
};

float Along(Vector2f v, bool vertical)
{
    return vertical ? v.y : v.x;
}

} // namespace

void DragSliderbar(Element& thumb, Event& event)
{
    if (thumb.GetTagName() != "sliderbar" || (event.GetId() != EventId::Dragstart && event.GetId() != EventId::Drag))
        return;
    Element* track = thumb.GetParentNode();
    Element* bar = track ? track->GetParentNode() : nullptr;
    Element* container = bar ? bar->GetParentNode() : nullptr;
    const LayoutBox* thumb_box = FindLayoutBox(thumb);
    const LayoutBox* track_box = track ? FindLayoutBox(*track) : nullptr;
    if (!container || !thumb_box || !track_box || !thumb_box->has_box || !track_box->has_box)
        return;
    const bool vertical = bar->GetTagName() == "scrollbarvertical";
    const float mouse = vertical ? event.GetParameter("mouse_y", 0.f) : event.GetParameter("mouse_x", 0.f);
    const float thumb_start = Along(AbsoluteBorderPosition(thumb), vertical);
    auto& slot = ElementAccess::Data(thumb).Slot(ModuleId::kControls);
    if (event.GetId() == EventId::Dragstart || !slot) {
        auto grab = std::make_unique<ThumbGrab>();
        grab->offset = mouse - thumb_start;
        slot = std::move(grab);
    }
    const float grab = static_cast<const ThumbGrab&>(*slot).offset;
    const float track_start = Along(AbsoluteBorderPosition(*track) + track_box->used.box.GetPosition(BoxArea::Content), vertical);
    const float travel = Along(track_box->used.box.GetSize(BoxArea::Content) - thumb_box->used.box.GetSize(BoxArea::Border), vertical);
    const float range = vertical ? container->GetScrollHeight() - container->GetClientHeight()
                                 : container->GetScrollWidth() - container->GetClientWidth();
    if (travel <= 0.f || range <= 0.f)
        return;
    const float scroll = (mouse - grab - track_start) / travel * range;
    if (vertical)
        container->SetScrollTop(scroll);
    else
        container->SetScrollLeft(scroll);
}

} // namespace Rml::Detail

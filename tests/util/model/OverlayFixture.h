#pragma once

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/ShownModel.h"
#include "util/rml/ViewFixture.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <string>

namespace tovlin::test {

/** The controller with its service and binder on a headless engine with a manual clock, and the
    alert and notification documents loaded over the inspect document. Frames run as the host's
    frame step does: an engine update, then the controller's update callbacks, then one more update
    when any ran. */
struct OverlayFixture : InspectDocumentFixture {
    /** Makes the binder, binds the overlays' callbacks to its handlers and loads the overlays. */
    OverlayFixture();

    velk::util::model::ProductsServiceRmlDataBinder& binder() { return *controller.getProductsServiceDataBinder(); }
    /** What documents bound to the binder's data model show (read between frames, no time passes). */
    ShownModel shown() { return ShownModel(&engine.GetContext(), [this] { update(); }); }
    /** Runs the binder's callback as a click on a document calling `script` would. */
    void callFromDocument(const std::string& script);

    /** One frame step `seconds` after the last one. */
    void frame(double seconds = 0);

    /** The alert elements on screen (none when no confirmation shows). */
    Rml::ElementList alerts();
    Rml::Element* alertContainer();
    /** The toasts, shown or not, in list order. */
    Rml::ElementList toasts();
    /** The first element with the class below `root`; null when none. */
    static Rml::Element* first(Rml::Element* root, const std::string& className);

    Rml::ElementDocument* alertDocument = nullptr;
    Rml::ElementDocument* notificationsDocument = nullptr;
};

} // namespace tovlin::test

#pragma once

#include "gfx/RenderContext.h"
#include "model/events/EventBroadcaster.h"
#include "util/model/AlertDetails.h"
#include "util/model/BackendControllerFixture.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/ShownModel.h"

#include "testing/HeadlessEngine.h"

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovlin::test {

/** The seven documents of the binder in the host's load order. */
inline const std::vector<std::string> kBinderDocuments = {
    "gui/manage-products.rml", "gui/product-inspect.rml", "gui/settings.rml", "gui/open-screen.rml",
    "gui/connect.rml",         "gui/alert.rml",           "gui/notifications.rml"};

/** The 59 event callbacks the documents may call. */
const std::vector<std::string>& binderCallbackNames();

/** A controller context whose service talks to a local backend, a headless engine reading the
    embedded resources through the controller's file interface, and a binder on its context whose
    callbacks are bound by the test: the names in `handlers` to the given functions, every other one
    to a recorder counting its calls. Message thread. */
struct BinderFixture : BackendControllerFixture {
    using Handler = std::function<void(Rml::Event&, const Rml::VariantList&)>;

    /** `renderContext`: draw through the program's render interface over it (set up on the GPU
        by the caller) with the embedded Inter; none: no drawing. `catalogue`: the backend's. */
    explicit BinderFixture(std::unique_ptr<quarn::gfx::RenderContext> renderContext = {},
                           velk::localbackend::CatalogueOptions catalogue = {});
    ~BinderFixture();
    /** Destroys the binder, then the engine (the documents go with it). */
    void closeBinderAndEngine();

    /** Makes the binder with the handlers, loads the seven documents and sets them up. The callbacks
        named in `kept` stay the binder's own (still counted). */
    void makeBinderAndDocuments(std::map<std::string, Handler> handlers = {}, const std::set<std::string>& kept = {});
    /** Closes the documents and loads and sets them up again, as the host's reload does. */
    void reloadDocuments();
    /** The binder's own callbacks of its screens and menus. */
    static const std::set<std::string>& screenCallbacks();
    void update() { engine->Step(0); }
    /** What documents bound to the binder's data model show. */
    ShownModel shown() { return ShownModel(&engine->GetContext(), [this] { update(); }); }
    /** Publishes `event` on the service's bus and delivers it. */
    template<typename Event>
    void publish(const Event& event)
    {
        controller->getEventBroadcaster()->broadcast(event);
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    }
    Rml::ElementDocument* document(const std::string& bodyId) { return engine->GetContext().GetDocument(bodyId); }
    /** Engine warnings and errors logged so far. */
    std::vector<std::string> engineWarnings() const;

    void loadAndSetUpDocuments();

    std::unique_ptr<Rml::Testing::HeadlessEngine> engine;
    std::vector<Rml::ElementDocument*> documents;
    /** Each window-size request: resizable, width, height. */
    std::vector<std::tuple<bool, int, int>> windowSizes;
    /** How often each recorded callback was called. */
    std::map<std::string, int> calls;
};

/** A confirmation's disk row: a 252 GB volume 80 % full, 131.6 KB asked for. */
inline velk::util::model::AlertDiskUsage sampleDiskUsage(std::string volumeLabel, bool hasRequiredSpace)
{
    velk::util::model::AlertDiskUsage disk("Location", velk::model::VolumeOperationDetail{});
    disk.volumeLabel = std::move(volumeLabel);
    disk.occupied = 0.8;
    disk.spaceLabel = "212.3 GB / 252.0 GB";
    disk.freeSpaceLabel = "39.7 GB free space";
    disk.requiredSpaceLabel = "131.6 KB required space";
    disk.hasRequiredSpace = hasRequiredSpace;
    return disk;
}

} // namespace tovlin::test

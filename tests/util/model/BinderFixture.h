#pragma once

#include "gfx/RenderContext.h"
#include "util/model/BackendControllerFixture.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "testing/HeadlessEngine.h"

#include <chrono>
#include <functional>
#include <map>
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

/** The 58 event callbacks the documents may call. */
const std::vector<std::string>& binderCallbackNames();

/** A controller context whose service talks to a local backend, a headless engine reading the
    embedded resources through the controller's file interface, and a binder on its context whose
    callbacks are bound by the test: the names in `handlers` to the given functions, every other one
    to a recorder counting its calls. Message thread. */
struct BinderFixture : BackendControllerFixture {
    using Handler = std::function<void(Rml::Event&, const Rml::VariantList&)>;
    /** The binder's private state (named through the test hook). */
    using State = std::remove_reference_t<
        decltype(std::declval<velk::util::model::ProductsServiceRmlDataBinder&>().stateForTest())>;

    /** `renderContext`: draw through the program's render interface over it (set up on the GPU
        by the caller) with the embedded Inter; none: no drawing. */
    explicit BinderFixture(std::unique_ptr<quarn::gfx::RenderContext> renderContext = {});
    ~BinderFixture();
    /** Destroys the binder, then the engine (the documents go with it). */
    void closeBinderAndEngine();

    /** Makes the binder with the handlers, loads the seven documents and sets them up. */
    void makeBinderAndDocuments(std::map<std::string, Handler> handlers = {});
    /** Closes the documents and loads and sets them up again, as the host's reload does. */
    void reloadDocuments();
    /** The handlers that run the binder's own screen and menu operations. */
    std::map<std::string, Handler> screenHandlers();
    void update() { engine->Step(0); }
    State& state() { return controller->getProductsServiceDataBinder()->stateForTest(); }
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

} // namespace tovlin::test

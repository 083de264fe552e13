#pragma once

#include "util/model/ProductsServiceRmlDataBinder.h"

#include "backend/AccountRecords.h"
#include "model/ProductsService.h"
#include "model/events/EventBroadcaster.h"
#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"
#include "util/model/ShownModel.h"
#include "util/rml/ViewFixture.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovlin::test {

/** A partner as the backend answers it. */
inline velk::backend::Partner partner(std::int64_t id)
{
    velk::backend::Partner made;
    made.id = id;
    made.displayName = "Partner " + std::to_string(id);
    made.authAlias = "partner-" + std::to_string(id);
    return made;
}

/** A binder over a service that is not started, on a headless engine; what it shows is read through
    documents bound to its data model. */
class BinderEventsFixture : public ::testing::Test, public InspectDocumentFixture {
protected:
    void SetUp() override { makeBinder(); }

    velk::util::model::ProductsServiceRmlDataBinder& binder() { return *controller.getProductsServiceDataBinder(); }
    /** What documents bound to the binder's data model show. */
    ShownModel shown() { return ShownModel(&engine.GetContext(), [this] { update(); }); }
    velk::model::ProductsService& service() { return *controller.productsService; }
    velk::model::events::EventBroadcaster& bus() { return *controller.getEventBroadcaster(); }
    /** Delivers what was published so far. */
    void deliver() { bus().handleUpdateNowIfNeeded(); }

    /** Loads a document bound to the binder's data model; `bodyId` names it for the binder's set-up
        ("root": the manage-products document). */
    Rml::ElementDocument* load(const std::string& body, const std::string& bodyId = "binder-events")
    {
        Rml::ElementDocument* loaded = engine.Load(
            "<rml><body id='" + bodyId + "' data-model='ProductsService'>" + body + "</body></rml>", "binder-events.rml");
        EXPECT_NE(loaded, nullptr);
        if (loaded != nullptr)
            loaded->Show();
        update();
        return loaded;
    }
    void click(Rml::ElementDocument* in, const char* id)
    {
        Rml::Element* element = in->GetElementById(id);
        ASSERT_NE(element, nullptr) << id;
        engine.Click(*element);
        update();
    }
    /** The failed checks but the facade's "m_isinitialized" (the service is not started here). */
    std::vector<std::string> checks() const
    {
        std::vector<std::string> found;
        for (const auto& check : failedChecks(log))
            if (check != "m_isinitialized")
                found.push_back(check);
        return found;
    }

    TestLogger log;
};

} // namespace tovlin::test

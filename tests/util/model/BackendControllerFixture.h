#pragma once

#include "localbackend/FixtureCatalogue.h"
#include "localbackend/LocalBackend.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/ControllerContext.h"
#include "util/model/TestSettings.h"

#include <chrono>
#include <memory>
#include <optional>

namespace velk::model {
class ProductsService;
}

namespace tovlin::test {

/** A controller context whose service talks to a local backend (its CA trusted, the program's
    sign-in addresses, `networkTimeout` as its network time-out when given, else one no wait of a
    test reaches), with the backend's
    catalogue made from `catalogue`. The graphics are the user's: a headless engine or the host component.
    Message thread. */
struct BackendControllerFixture {
    explicit BackendControllerFixture(velk::localbackend::CatalogueOptions catalogue = {},
                                      std::optional<std::chrono::milliseconds> networkTimeout = std::nullopt);

    /** Initialises the service and pumps until the sign-in page can be built (partners and the
        authorisation address are in). */
    bool startService();
    /** Signs in through the identity service as a browser would; pumps until the accounts are in. */
    bool signIn();
    velk::model::ProductsService& service() { return *controller->productsService; }

    TestLogger log;
    TemporaryDirectory folder;
    std::unique_ptr<velk::localbackend::LocalBackend> backend;
    velk::application::Settings settings;
    std::unique_ptr<velk::util::model::ControllerContext> controller;
};

} // namespace tovlin::test

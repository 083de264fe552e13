#pragma once

#include "application/SignInUrls.h"
#include "gfx/RenderContext.h"
#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "resources/EmbeddedResources.h"
#include "support/JuceEnvironment.h"
#include "support/RecordingOpener.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "support/TestNetworkTimeout.h"
#include "util/model/ControllerContext.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/ShownModel.h"
#include "util/model/TestSettings.h"
#include "util/rml/FileInterface.h"

#include "testing/HeadlessEngine.h"

#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovlin::test {

/** How long a wait for the backend pumps before the test fails instead of hanging: a guard, not a
    measure (sign-in and the first catalogue page take longer under the sanitizers). */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kBackendWait{90};
#else
inline constexpr std::chrono::seconds kBackendWait{30};
#endif

/** A binder whose service talks to a local backend (partners 1 and 2 linked, 3 not), with the
    application's partner-connect address and a recording xdg-open; the service is not started. */
class BackendBinderFixture : public ::testing::Test {
protected:
    void TearDown() override { destroyBinder(); }

    /** Initialises the binder's service and signs it in through the backend's identity service,
        as the browser would; the caller waits for what it needs of the signed-in state. */
    void signIn()
    {
        ASSERT_TRUE(controller);
        auto& service = *controller->productsService;
        service.initialize();
        ASSERT_TRUE(pumpMessagesUntil([&] { return service.getAuthUrl().has_value(); }, kBackendWait));
        const auto challenge = service.beginSignIn();
        ASSERT_TRUE(challenge.has_value());
        const auto& identity = backend->identity().options();
        const auto code =
            backend->identity().authorize({identity.clientId, identity.redirectUri, challenge->codeChallenge, "S256"});
        ASSERT_TRUE(code.has_value());
        service.signIn({*code, identity.clientId, identity.redirectUri, challenge->state}, std::nullopt);
    }

    /** Starts a local backend, lets `fault` switch its faults on, and builds the controller and
        the binder over it; the program's client id is the backend's unless `clientId` names
        another. Drops those of an earlier call first. */
    void makeBinder(const std::function<void(velk::localbackend::LocalBackend&)>& fault = {},
                    const std::optional<std::string>& clientId = std::nullopt)
    {
        destroyBinder();
        velk::localbackend::LocalBackendOptions options;
        options.serverThreads = 8;
        options.identity.redirectUri = redirectUri;
        options.catalogue.productCount = productCount();
        auto started = velk::localbackend::LocalBackend::start(options);
        ASSERT_TRUE(started.has_value());
        backend = std::move(*started);
        if (fault)
            fault(*backend);
        programClientId = clientId;
        makeController();
    }
    /** A restart of the program over the same backend and user folders: the binder, the controller
        and its service go as at a quit (the service writes what it keeps), `whileQuit` runs
        while no program runs, and new ones start from the files left, signed in with the stored
        session. The caller waits for what it needs of the start. */
    void restartBinder(const std::function<void()>& whileQuit = {})
    {
        ASSERT_TRUE(controller);
        destroyController();
        if (whileQuit)
            whileQuit();
        makeController();
        controller->productsService->initialize();
    }
    /** Pumps until the service knows the backend's three partners, with the account linked at the
        first; false when they did not come within kBackendWait. */
    bool waitForPartners()
    {
        auto& service = *controller->productsService;
        return pumpMessagesUntil(
            [&] {
                const auto& partners = service.getAvailablePartners();
                return partners.size() == 3 && partners[0].account.has_value();
            },
            kBackendWait);
    }
    /** Builds the controller and the binder over the running backend. */
    void makeController()
    {
        settings = makeControllerSettings(folder.path(), backend->baseUrl(),
                                          programClientId.value_or(backend->identity().options().clientId));
        settings.computePartnerConnectUrl = [this](std::string_view authUrl, std::string_view hint,
                                                   std::string_view state,
                                                   const std::optional<std::string_view>& appCallback) {
            const std::string address = plainHttp ? "http" + std::string(authUrl.substr(5)) : std::string(authUrl);
            return velk::application::buildPartnerConnectUrl(redirectUri, address, hint, state, appCallback);
        };
        velk::util::model::ControllerContext::Options contextOptions;
        contextOptions.trust = velk::backend::TlsTrust{backend->caFile()};
        contextOptions.networkTimeout = kTestNetworkTimeout;
        controller = std::make_unique<velk::util::model::ControllerContext>(&settings, [](std::string_view) {}, contextOptions);
        controller->initGfx(quarn::gfx::makeGpuRenderContext());
        files = std::make_unique<velk::util::rml::FileInterface>();
        for (const auto& resource : velk::resources::embeddedResources())
            files->store().registerEntry(resource.data, resource.size, {resource.name, resource.nameLength});
        Rml::Testing::HeadlessEngine::Options engineOptions;
        engineOptions.files = files.get();
        engine = std::make_unique<Rml::Testing::HeadlessEngine>(engineOptions);
        controller->makeProductsServiceDataBinder(&engine->GetContext());
    }
    /** Drops the binder, the controller and the backend of `makeBinder`. */
    void destroyBinder()
    {
        destroyController();
        backend.reset();
    }
    /** Drops the binder and the controller with its service, as a quit does. */
    void destroyController()
    {
        if (controller) {
            controller->destroyProductsServiceDataBinder();
            controller->shutdownGfx();
        }
        engine.reset();
        files.reset();
        controller.reset();
    }

    /** How many products the backend's catalogue holds (spread over partners 1 to 3). */
    virtual std::uint32_t productCount() const { return 12; }

    /** What documents bound to the binder's data model show. */
    ShownModel shown() { return ShownModel(&engine->GetContext(), [this] { engine->Step(0); }); }
    Rml::ElementDocument* load(const std::string& body)
    {
        Rml::ElementDocument* loaded =
            engine->Load("<rml><body data-model='ProductsService'>" + body + "</body></rml>", "binder-signed-in.rml");
        if (loaded != nullptr)
            loaded->Show();
        engine->Step(0);
        return loaded;
    }
    /** The query's names of a recorded address, in order. */
    static std::vector<std::string> queryNames(const std::string& address)
    {
        std::vector<std::string> names;
        const auto query = address.find('?');
        for (std::size_t start = query + 1; query != std::string::npos && start < address.size();) {
            const auto end = std::min(address.find('&', start), address.size());
            const auto pair = address.substr(start, end - start);
            names.push_back(pair.substr(0, pair.find('=')));
            start = end + 1;
        }
        return names;
    }

    const std::string redirectUri =
        velk::application::buildAuthRedirectUri(velk::application::makeAuthRedirectUri(), "", std::nullopt);
    TestLogger log;
    RecordingOpener opener;
    TemporaryDirectory folder;
    std::unique_ptr<velk::localbackend::LocalBackend> backend;
    velk::application::Settings settings;
    std::unique_ptr<velk::util::model::ControllerContext> controller;
    std::unique_ptr<velk::util::rml::FileInterface> files;
    std::unique_ptr<Rml::Testing::HeadlessEngine> engine;
    bool plainHttp = false;
    std::optional<std::string> programClientId; ///< the client id makeBinder was given
};

/** The binder of `BackendBinderFixture` whose service is signed in. */
class SignedInBinderFixture : public BackendBinderFixture {
protected:
    void SetUp() override
    {
        makeBinder();
        ASSERT_NO_FATAL_FAILURE(signIn());
        ASSERT_TRUE(waitForPartners());
    }
};

} // namespace tovlin::test

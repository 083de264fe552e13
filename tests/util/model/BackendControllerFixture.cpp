/*
 * Builds a controller wired to a backend running locally and drives it through start-up and
 * sign-in. The constructor starts the backend first, because the settings and the TLS trust are
 * derived from it, and creates the controller last. Tests then call startService() and after it
 * signIn(); both pump messages for up to 30 seconds and report whether the awaited state came.
 */
#include "BackendControllerFixture.h"

#include "application/SignInUrls.h"
#include "model/ProductsService.h"
#include "support/JuceEnvironment.h"
#include "support/TestNetworkTimeout.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovlin::test {

BackendControllerFixture::BackendControllerFixture(velk::localbackend::CatalogueOptions catalogue,
                                                   std::optional<std::chrono::milliseconds> networkTimeout)
{
    velk::localbackend::LocalBackendOptions options;
    options.serverThreads = 8;
    options.catalogue = catalogue;
    // Has to be set before the start and must equal the address signIn() sends to authorize(), so
    // both build it with the same call.
    options.identity.redirectUri =
        velk::application::buildAuthRedirectUri(velk::application::makeAuthRedirectUri(), "", std::nullopt);
    auto started = velk::localbackend::LocalBackend::start(options);
    EXPECT_TRUE(started.has_value());
    // A failed start is recorded by the EXPECT above, but construction goes on: the settings then
    // get a placeholder address and client id, and no CA file is set.
    if (started)
        backend = std::move(*started);
    settings = makeControllerSettings(folder.path(), backend ? backend->baseUrl() : "https://localhost:1",
                                      backend ? backend->identity().options().clientId : "client-app");
    // The redirect address is captured by value, so it must already be in the settings at this
    // point; later changes to them do not reach this function.
    settings.computeSignInUrl = [redirect = settings.authRedirectUri](
                                    std::string_view authUrl, std::string_view hint,
                                    const std::optional<std::string_view>& callback, std::string_view state,
                                    std::string_view challenge) {
        return velk::application::buildSignInUrl(redirect, authUrl, hint, callback, state, challenge);
    };
    velk::util::model::ControllerContext::Options controllerOptions;
    controllerOptions.networkTimeout = networkTimeout.value_or(kTestNetworkTimeout);
    if (backend)
        controllerOptions.trust = velk::backend::TlsTrust{backend->caFile()};
    // Receives the address of the settings member, which is declared before the controller and so
    // is destroyed after it.
    controller = std::make_unique<velk::util::model::ControllerContext>(&settings, [](std::string_view) {},
                                                                        controllerOptions);
}

bool BackendControllerFixture::startService()
{
    service().initialize();
    return pumpMessagesUntil(
        [&] { return service().getAuthUrl().has_value() && !service().getAvailablePartners().empty(); },
        std::chrono::seconds(30));
}

// Plays the browser's part without a page: the challenge goes to the identity service, which
// returns a code. Returns false at once when either is missing. Needs a started backend, which it
// dereferences.
bool BackendControllerFixture::signIn()
{
    const auto challenge = service().beginSignIn();
    if (!challenge)
        return false;
    const auto& clientId = backend->identity().options().clientId;
    const std::string redirectUri =
        velk::application::buildAuthRedirectUri(velk::application::makeAuthRedirectUri(), "", std::nullopt);
    const auto code = backend->identity().authorize({clientId, redirectUri, challenge->codeChallenge, "S256"});
    if (!code)
        return false;
    // Code and state are appended with "&", so the redirect address must already contain a query.
    // The state is the one beginSignIn() issued, which ties the answer to that attempt.
    controller->processCommandLine(redirectUri + "&code=" + *code + "&state=" + challenge->state);
    return pumpMessagesUntil([&] { return service().hasAnyAccount() && service().hasTargetPartner(); },
                             std::chrono::seconds(30));
}

} // namespace tovlin::test

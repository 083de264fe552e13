#pragma once

#include "backend/ApiClient.h"
#include "localbackend/IdentityService.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/detail/Encoding.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovlin::test {

/** Records which token callbacks a client fired, in order. */
struct CallbackLog {
    std::vector<std::string> events;
    velk::backend::RefreshTokenData lastGrant;

    void attach(velk::backend::ApiClient& client)
    {
        client.setSignedInCallback([this] { events.emplace_back("signedIn"); });
        client.setSignedOutCallback([this] { events.emplace_back("signedOut"); });
        client.setRefreshTokenCallback([this](const velk::backend::RefreshTokenData& grant) {
            events.emplace_back("refreshToken");
            lastGrant = grant;
        });
    }
};

/** One local backend for the whole test suite, cleared before each test; clients trust its CA. */
class ApiClientFixture : public ::testing::Test {
protected:
    using ApiClient = velk::backend::ApiClient;
    using ErrorStatus = velk::backend::ErrorStatus;
    using LocalBackend = velk::localbackend::LocalBackend;
    using RecordedRequest = velk::localbackend::RecordedRequest;

    static void SetUpTestSuite()
    {
        velk::localbackend::LocalBackendOptions options;
        options.catalogue.productCount = 40;
        // Tests that compare the connections of successive requests must not depend on how fast
        // they run: the server keeps idle connections open for as long as a test may take.
        options.keepAliveTimeout = std::chrono::minutes(10);
        auto started = LocalBackend::start(std::move(options));
        ASSERT_TRUE(started.has_value()) << started.error().detail;
        s_backend = std::move(*started);
    }

    static void TearDownTestSuite() { s_backend.reset(); }

    void SetUp() override
    {
        ASSERT_NE(s_backend, nullptr);
        backend().faults().clear();
        backend().requests().clear();
        backend().setListingPageSize(50);
        backend().identity().setTokenLifetimes(std::chrono::seconds(300), std::chrono::seconds(1800));
    }

    static LocalBackend& backend() { return *s_backend; }
    static const std::string& clientId() { return s_backend->identity().options().clientId; }
    static const std::string& redirectUri() { return s_backend->identity().options().redirectUri; }
    static velk::backend::TlsTrust trust() { return {s_backend->caFile()}; }

    static std::unique_ptr<ApiClient> makeClient(
        std::chrono::milliseconds networkTimeout = velk::backend::kNetworkTimeout)
    {
        return std::make_unique<ApiClient>(backend().authBaseUrl(), backend().baseUrl(), trust(), networkTimeout);
    }

    /** A fresh authorisation code, with a PKCE challenge when one is given. */
    static std::string newCode(const std::string& challenge = {})
    {
        const auto code = backend().identity().authorize(
            {clientId(), redirectUri(), challenge, challenge.empty() ? "" : "S256"});
        EXPECT_TRUE(code.has_value());
        return code.value_or("");
    }

    /** A fresh sign-in as the program makes it: a code whose sign-in carried the S256 challenge
        of a new verifier, with that verifier. */
    static velk::backend::AuthorizationData newSignIn()
    {
        std::string verifier = velk::localbackend::randomToken();
        return {newCode(velk::localbackend::pkceChallenge(verifier)), clientId(), redirectUri(), std::move(verifier)};
    }

    /** Signs the client in with a fresh code; the request log is cleared afterwards. */
    static void signIn(ApiClient& client)
    {
        const auto error = client.authenticate(newSignIn());
        ASSERT_FALSE(error.has_value()) << velk::backend::toString(*error);
        backend().requests().clear();
    }

    static std::vector<RecordedRequest> requestsTo(const std::string& path, const std::string& method = {})
    {
        return backend().requests().matching({path, method, {}});
    }

    /** The form fields of a request body, by name. */
    static std::map<std::string, std::string> formOf(const RecordedRequest& request)
    {
        const auto fields = velk::localbackend::detail::parseForm(request.body);
        EXPECT_TRUE(fields.has_value()) << request.body;
        return fields ? std::map<std::string, std::string>(fields->begin(), fields->end())
                      : std::map<std::string, std::string>();
    }

    /** The query of a request, by name. */
    static std::map<std::string, std::string> queryOf(const RecordedRequest& request)
    {
        return {request.query.begin(), request.query.end()};
    }

    /** A version the signed-in user may download, with at least `minimumAssets` assets. */
    static velk::localbackend::FixtureVersion ownedVersion(std::size_t minimumAssets = 1)
    {
        const auto& catalogue = backend().catalogue();
        for (std::uint32_t index = 0; index < catalogue.productCount(); ++index) {
            for (const auto& summary : catalogue.product(index).versions) {
                auto version = catalogue.findVersion(summary.id);
                if (version && version->hasAccess && version->assets.size() >= minimumAssets)
                    return *version;
            }
        }
        ADD_FAILURE() << "no owned version with " << minimumAssets << " assets";
        return {};
    }

    TestLogger logger;

private:
    inline static std::unique_ptr<LocalBackend> s_backend;
};

} // namespace tovlin::test

/*
 * Checks that HTTPS clients accept servers vouched for by the system's certificate store or by one
 * extra CA file, and refuse others. The first test inspects the built X509 store directly, and the
 * later ones send requests to local backends started with a chosen certificate issuer.
 * SSL_CERT_FILE is process-wide state that decides what the system store holds, so changes to it
 * are scoped and undone when a test ends.
 */
#include "backend/ApiClient.h"
#include "backend/detail/HttpTransport.h"
#include "localbackend/LocalBackend.h"
#include "support/TestLogger.h"

#include "debug/Log.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using velk::backend::ApiClient;
using velk::backend::ErrorStatus;
using velk::backend::TlsTrust;
using velk::localbackend::CertificateIssuer;
using velk::localbackend::LocalBackend;
using velk::localbackend::LocalBackendOptions;

namespace {

struct X509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

/** The first certificate of a PEM file; null when there is none. */
Certificate firstCertificate(const std::filesystem::path& file)
{
    std::FILE* stream = std::fopen(file.c_str(), "r");
    if (stream == nullptr)
        return nullptr;
    Certificate certificate(PEM_read_X509(stream, nullptr, nullptr, nullptr));
    // Closed whether or not a certificate was read; the parsed certificate does not depend on the
    // stream.
    std::fclose(stream);
    return certificate;
}

// Compares by certificate content, since the store holds its own X509 objects and pointers would
// never match those read from a file.
bool storeHolds(X509_STORE* store, X509* certificate)
{
    // Borrowed from the store, as the get0 name says in OpenSSL, so neither the list nor its
    // elements are freed here.
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // A store can also hold revocation lists, for which the certificate getter returns null.
        if (held != nullptr && X509_cmp(held, certificate) == 0)
            return true;
    }
    return false;
}

/** Sets an environment variable for its lifetime and restores the earlier value. */
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        // Copied into a string because the pointer from getenv may become invalid once the
        // variable is changed.
        if (const char* earlier = std::getenv(name))
            m_earlier = earlier;
        // A null value removes the variable for the lifetime of the object.
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_earlier)
            ::setenv(m_name, m_earlier->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_earlier;
};

// Returns null after recording a test failure when the backend does not start, so callers check
// the pointer before using it.
std::unique_ptr<LocalBackend> start(CertificateIssuer issuer = CertificateIssuer::kTestCa)
{
    LocalBackendOptions options;
    options.certificateIssuer = issuer;
    auto started = LocalBackend::start(std::move(options));
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().detail);
    return started ? std::move(*started) : nullptr;
}

} // namespace

TEST(TlsTrust, StoreHoldsTheSystemRootsAndTheExtraCa)
{
    // With the variable set, the system store would load another bundle than the default file read
    // on the next line.
    const ScopedEnvironment noCertFile("SSL_CERT_FILE", nullptr);
    const auto systemRoot = firstCertificate(X509_get_default_cert_file());
    if (!systemRoot)
        GTEST_SKIP() << "no CA bundle at " << X509_get_default_cert_file();
    auto backend = start();
    ASSERT_NE(backend, nullptr);
    const auto extraCa = firstCertificate(backend->caFile());
    ASSERT_NE(extraCa, nullptr);

    const auto store = velk::backend::detail::makeCertificateStore(TlsTrust{backend->caFile()});
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(storeHolds(store.get(), systemRoot.get()));
    EXPECT_TRUE(storeHolds(store.get(), extraCa.get()));

    // The counterpart without an extra CA shows that the CA came from TlsTrust and not from the
    // system bundle.
    const auto systemOnly = velk::backend::detail::makeCertificateStore({});
    EXPECT_TRUE(storeHolds(systemOnly.get(), systemRoot.get()));
    EXPECT_FALSE(storeHolds(systemOnly.get(), extraCa.get()));
}

TEST(TlsTrust, ServersOfTheSystemStoreAndOfTheExtraCaAreBothTrusted)
{
    auto extraTrusted = start();
    auto systemTrusted = start();
    ASSERT_TRUE(extraTrusted && systemTrusted);
    const TlsTrust trust{extraTrusted->caFile()};

    // Until the second server's CA is in the system store, only the extra CA's server passes.
    EXPECT_TRUE(ApiClient::getPartners(extraTrusted->baseUrl(), trust).has_value());
    // The same call succeeds further down once the variable is set, so the system store must be
    // read anew and not kept from this attempt.
    EXPECT_EQ(ApiClient::getPartners(systemTrusted->baseUrl(), trust).error(), ErrorStatus::kNoResponse);

    // OpenSSL's system store names its bundle with SSL_CERT_FILE.
    const ScopedEnvironment systemStore("SSL_CERT_FILE", systemTrusted->caFile().c_str());
    EXPECT_TRUE(ApiClient::getPartners(extraTrusted->baseUrl(), trust).has_value());
    EXPECT_TRUE(ApiClient::getPartners(systemTrusted->baseUrl(), trust).has_value());
    ApiClient client(systemTrusted->authBaseUrl(), systemTrusted->baseUrl(), trust);
    // The result holds an error if there is one, so false means that the refresh succeeded.
    EXPECT_FALSE(client.refreshTokens({systemTrusted->identity().issueTokens().refreshToken, "tovlin-desktop"}));
    EXPECT_TRUE(client.getConnectState().has_value());
}

TEST(TlsTrust, ServerOfAnUntrustedCaGetsNoRequest)
{
    auto backend = start(CertificateIssuer::kUntrustedCa);
    ASSERT_NE(backend, nullptr);
    tovlin::test::TestLogger logger;
    const TlsTrust trust{backend->caFile()};

    EXPECT_EQ(ApiClient::makeClientAppDetailsRequest(backend->baseUrl(), "tovlin-desktop", trust).error(),
              ErrorStatus::kNoResponse);
    ApiClient client(backend->authBaseUrl(), backend->baseUrl(), trust);
    EXPECT_EQ(client.refreshTokens({backend->identity().issueTokens().refreshToken, "tovlin-desktop"}),
              ErrorStatus::kNoResponse);
    EXPECT_FALSE(client.isAuthenticated());
    // One entry for each of the two attempts above, the static request and the token refresh.
    EXPECT_EQ(logger.count(quarn::debug::kError, "\n\tError: SSLServerVerification"), 2u);
    // The refresh token was issued directly on the backend object, so no request is expected from
    // the setup, and the failed handshakes must add none.
    EXPECT_EQ(backend->requests().size(), 0u);
}

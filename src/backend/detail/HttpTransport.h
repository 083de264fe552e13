#pragma once

#include "backend/NetworkTimeout.h"
#include "backend/TlsTrust.h"

#include <openssl/x509_vfy.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The HTTPS transport shared by the backend client's requests: certificate stores, connections
// and URL splitting. This header does not include <httplib.h>: the library's classes differ with
// the defines of its pkg-config target, so only the backend library's own sources, built with
// them, see the library (through HttpExchange.h). Stateless free functions; any thread.

namespace httplib {
class Client;
enum class Error;
} // namespace httplib

namespace velk::backend::detail {

/** The first placeholder of every log line of the backend client. */
inline constexpr std::string_view kLogTag = "ApiClient";

struct CertificateStoreDeleter {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};

/** An OpenSSL certificate store owned by its holder until handed to a connection. */
using CertificateStore = std::unique_ptr<X509_STORE, CertificateStoreDeleter>;

/** A new store with the system's trusted roots and the certificates of the trust's extra file.
    A root location or an extra file that cannot be loaded is logged at level error and adds
    nothing. Null only when OpenSSL cannot allocate a store. */
[[nodiscard]] CertificateStore makeCertificateStore(const TlsTrust& trust);

/** One HTTPS connection to an origin, with the host name as the log lines show it (without
    scheme and port). Owned by whoever made it; used by one thread at a time. */
class HttpConnection {
public:
    /** Takes the library's client, which must not be null. */
    HttpConnection(std::unique_ptr<httplib::Client> client, std::string hostName);
    ~HttpConnection();
    HttpConnection(HttpConnection&&) noexcept;
    HttpConnection& operator=(HttpConnection&&) noexcept;

    [[nodiscard]] const std::string& hostName() const noexcept { return m_hostName; }

    /** The library's client; usable only where HttpExchange.h is included. */
    [[nodiscard]] httplib::Client& client() noexcept { return *m_client; }

private:
    std::unique_ptr<httplib::Client> m_client;
    std::string m_hostName;
};

/** A new connection to an origin of the form "https://host" or "https://host:port": `timeout`
    as its connection, read and write time-out, keep-alive off, no redirects followed, the
    server's certificate chain and host name verified against a store from
    makeCertificateStore (the connection owns its store).
    Nothing for any other text (another scheme, a path, a bad port): logged at level error, with
    user information in the origin withheld. */
[[nodiscard]] std::optional<HttpConnection> makeHttpClient(std::string_view origin, const TlsTrust& trust,
                                                          std::chrono::milliseconds timeout = kNetworkTimeout);

/** The origin as the log shows it: user information (which may be a password) is withheld. */
[[nodiscard]] std::string loggableOrigin(std::string_view origin);

/** The target of an address handed out by others (a download address, an image URL) as the log
    shows it: the path, and in place of a query, which may carry a signature, "?<query not
    logged>". */
[[nodiscard]] std::string loggableTarget(std::string_view target);

/** The HTTP library's name of its error code. */
[[nodiscard]] std::string errorName(httplib::Error error);

} // namespace velk::backend::detail

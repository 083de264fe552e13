#pragma once

#include "localbackend/Certificates.h"
#include "localbackend/FaultSwitches.h"
#include "localbackend/FixtureCatalogue.h"
#include "localbackend/IdentityService.h"
#include "localbackend/RequestLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::localbackend {

/** How a local backend is set up. */
struct LocalBackendOptions {
    /** Port on 127.0.0.1; 0 takes any free port. */
    std::uint16_t port = 0;
    /** Folder for the certificates, created when missing and kept afterwards, so a CA trusted
        once stays valid across starts. None: a new temporary folder, removed at stop. */
    std::optional<std::filesystem::path> dataDirectory;
    /** kUntrustedCa starts a server that clients trusting `caFile()` must reject. */
    CertificateIssuer certificateIssuer = CertificateIssuer::kTestCa;
    CatalogueOptions catalogue;
    IdentityOptions identity;
    /** Assets and packages per page when the request names no "pageSize". */
    std::int64_t listingPageSize = 50;
    /** Threads that answer requests (at least 1). Every kept-alive connection holds one while it
        is open, so leave room for a client's content connection, its image connections and its
        concurrent downloads together; a test whose client keeps few connections open can use a
        handful, which starts and stops faster. */
    std::size_t serverThreads = 32;
    /** How long an idle connection is kept open for a next request; zero closes it as soon as
        its answer is out and no next request is waiting. */
    std::chrono::seconds keepAliveTimeout{5};
    /** The client details' latest application version and update flag. */
    std::string latestAppVersion = "1.0.0";
    bool mandatoryUpdate = false;
    /** Called once for every answer sent, with the request's method, its path without the query
        and the status, also for requests the HTTP library refuses before they are routed. Runs on
        the server's threads, after the answer went out; must not throw. None: nothing is called. */
    std::function<void(std::string_view method, std::string_view path, int status)> onAnswer;
};

/** Why a local backend did not start. */
enum class LocalBackendError {
    kCertificates, ///< the folder could not be made, or certificates not made or written
    kServer, ///< the TLS server could not use the certificates
    kBind, ///< the port is taken (by any program, this one included) or cannot be bound
    kListen, ///< the server did not start listening
};

/** A start failure: the kind and a text for people ("cannot bind 127.0.0.1:8443: address in use"). */
struct LocalBackendFailure {
    LocalBackendError error = LocalBackendError::kServer;
    std::string detail;
};

/** The project's stand-in for the maker's backend and identity service: an HTTPS server on
    127.0.0.1 that answers every REST endpoint of the backend, the identity service's sign-in
    page, token and logout endpoints, the package download addresses with their zip archives
    (with "Range") and the content images, from a generated catalogue. It records every request
    and has fault switches for tests.

    Addresses: the content host is `baseUrl()` ("https://localhost:PORT"); the identity
    service's base URL is `authBaseUrl()` (`baseUrl()` + "/identity", also announced as
    "authBaseUrl" in the client details); archives are under "/archives/", images under
    "/content/".

    Lifecycle: `start` makes the certificates, binds and returns once the server listens;
    destruction (or `stop`) stops it, closing every connection whatever its state, waking
    requests held by delays and stalls, and waits for its threads. Thread: every method may be called from any thread; the accessors hand out
    parts that are themselves thread-safe and live as long as this object. Not copyable. */
class LocalBackend {
public:
    /** Starts a server. Errors: see `LocalBackendError`; the detail names the cause. */
    [[nodiscard]] static std::expected<std::unique_ptr<LocalBackend>, LocalBackendFailure> start(
        LocalBackendOptions options);

    ~LocalBackend();
    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    /** Stops serving and waits for the server's threads; idempotent. Every open connection is
        closed at once, also one whose handshake or request is not complete; waiting requests are
        woken and end without their answer. */
    void stop();

    [[nodiscard]] std::uint16_t port() const noexcept;
    /** "https://localhost:PORT": the content host. */
    [[nodiscard]] const std::string& baseUrl() const noexcept;
    /** `baseUrl()` + "/identity": the identity service's base URL. */
    [[nodiscard]] const std::string& authBaseUrl() const noexcept;
    /** The CA certificate (PEM) clients are to trust. */
    [[nodiscard]] const std::filesystem::path& caFile() const noexcept;
    [[nodiscard]] const CertificateFiles& certificateFiles() const noexcept;
    [[nodiscard]] const LocalBackendOptions& options() const noexcept;

    /** The client id, secret and redirect address the identity service accepts, its codes and
        tokens. */
    [[nodiscard]] IdentityService& identity() noexcept;
    [[nodiscard]] const FixtureCatalogue& catalogue() const noexcept;
    [[nodiscard]] RequestLog& requests() noexcept;
    [[nodiscard]] FaultSwitches& faults() noexcept;

    /** Waits until the server has closed the connection with that number (`RecordedRequest::
        connectionId`); false when it is still open after the time-out. */
    bool waitUntilConnectionClosed(std::uint64_t connectionId, std::chrono::milliseconds timeout);

    /** Assets and packages per page from now on, when the request names no "pageSize"
        (at least 1). */
    void setListingPageSize(std::int64_t pageSize);

    /** Serves the file as the archive of the package id from now on, at
        "/archives/{packageId}.zip" and (for a package of the catalogue) in its download address,
        with ranges and the transfer switches as for any archive. The file is read at every
        transfer and never held in memory, so archives of any size up to the file system's can be
        served; it must not change while it is served. Reads it once for its size and checksum.
        False when it cannot be read. */
    bool serveArchiveFile(std::int64_t packageId, const std::filesystem::path& file);

private:
    struct PImpl;
    explicit LocalBackend(std::unique_ptr<PImpl> pimpl);

    std::unique_ptr<PImpl> m_pimpl;
};

} // namespace velk::localbackend

#include "localbackend/LocalBackend.h"

#include "debug/Log.h"
#include "localbackend/detail/ConnectionRegistry.h"
#include "localbackend/detail/Encoding.h"
#include "localbackend/detail/Routes.h"
#include "platform/BrokenPipe.h"

#include <httplib.h>

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace velk::localbackend {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxRequestBody = 1 << 20;

/** The query of a request target ("path?query"), decoded; nothing when malformed. */
std::optional<QueryParameters> queryOf(std::string_view target)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return QueryParameters{};
    return detail::parseForm(target.substr(question + 1));
}

/** A new folder below the system's temporary folder. */
std::expected<std::filesystem::path, std::string> makeTemporaryDirectory()
{
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "tovlin-local-backend-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("cannot create a temporary folder");
    return std::filesystem::path(pattern);
}

/** Only SO_REUSEADDR, so that a restart binds while old connections linger. The library's default
    also sets SO_REUSEPORT, with which a second server binds the same port and the kernel splits
    the connections between the two. */
void setListeningSocketOptions(int socket)
{
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

/** Why 127.0.0.1:port cannot be bound ("address in use"), found by trying to bind it as the
    server does; empty when the trial binds. */
std::string bindFailureReason(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return std::system_category().message(errno);
    setListeningSocketOptions(socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(socket);
    if (bound)
        return {};
    if (error == EADDRINUSE)
        return "address in use";
    std::string text = std::system_category().message(error);
    if (!text.empty())
        text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

/** The server's threads: each connection is served with SIGPIPE held back, so that an answer
    written to a client that has gone (or the TLS close after it) fails instead of ending the
    process the server runs in, whatever that process does with the signal. */
class ConnectionThreads final : public httplib::ThreadPool {
public:
    using httplib::ThreadPool::ThreadPool;

    void enqueue(std::function<void()> serveConnection) override
    {
        httplib::ThreadPool::enqueue([serveConnection = std::move(serveConnection)] {
            const platform::BrokenPipeGuard guard;
            serveConnection();
        });
    }
};

/** The TLS server for the files. The library's server sets SIGPIPE to be ignored by the whole
    process as it is made; the process gets back what it had: the server's threads hold the
    signal back themselves (ConnectionThreads), and what the signal does elsewhere is the
    program's choice. */
std::unique_ptr<httplib::SSLServer> makeServer(const CertificateFiles& files)
{
    struct sigaction previous {};
    ::sigaction(SIGPIPE, nullptr, &previous);
    auto server = std::make_unique<httplib::SSLServer>(files.certificateFile.c_str(), files.privateKeyFile.c_str());
    ::sigaction(SIGPIPE, &previous, nullptr);
    return server;
}

/** Takes "br" out of the request's Accept-Encoding. The library compresses an answer whole
    before its first byte goes out, and its Brotli runs at the top quality (seconds per megabyte,
    so a large answer timed clients out on a busy machine); gzip and deflate cost little, as
    compression on the fly does at a server. The library picks a coding by looking for its name
    anywhere in the value, so the other codings are kept as they came. */
void refuseBrotli(const httplib::Request& request)
{
    // The request object is not const where the library made it.
    auto& headers = const_cast<httplib::Headers&>(request.headers);
    const auto accepted = headers.find("Accept-Encoding");
    if (accepted == headers.end())
        return;
    std::string kept;
    std::string_view rest = accepted->second;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::string_view coding = item.substr(0, item.find(';'));
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (coding.size() == 2 && std::tolower(static_cast<unsigned char>(coding[0])) == 'b'
            && std::tolower(static_cast<unsigned char>(coding[1])) == 'r')
            continue;
        kept += kept.empty() ? "" : ",";
        kept += item;
    }
    accepted->second = std::move(kept);
}

/** One route of the server: a method and a regular expression over the whole path. */
struct Route {
    std::string method;
    std::regex pattern;
    detail::RouteHandler handler;
};

} // namespace

struct LocalBackend::PImpl {
    explicit PImpl(LocalBackendOptions backendOptions)
        : options(std::move(backendOptions))
        , identity(options.identity)
        , catalogue(options.catalogue)
        , context(identity, catalogue, faults)
    {
    }

    ~PImpl()
    {
        stop();
        if (ownsDirectory) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }

    void addRoute(const char* method, const char* pattern, detail::RouteHandler handler);
    void serve(const httplib::Request& request, httplib::Response& response, const detail::RouteHandler& handler);
    /** A path no route of the method serves: 405 with "Allow" when another method's route does,
        404 otherwise. */
    void answerUnknownRoute(detail::Exchange& exchange) const;
    /** Routes a request the library refused with 416 before routing because it could not read
        its "Range", as if it had none; false when it is not such a request. */
    bool routeIgnoringRange(const httplib::Request& request, httplib::Response& response);

    void stop()
    {
        context.signalStop();
        if (server)
            server->stop();
        connections->closeAll();
        if (thread.joinable())
            thread.join();
    }

    LocalBackendOptions options;
    IdentityService identity;
    FixtureCatalogue catalogue;
    FaultSwitches faults;
    RequestLog requests;
    detail::ServerContext context;

    std::filesystem::path directory;
    bool ownsDirectory = false;
    CertificateFiles certificates;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::uint16_t port = 0;
    std::string baseUrl;
    std::string authBaseUrl;
    std::shared_ptr<detail::ConnectionRegistry> connections = std::make_shared<detail::ConnectionRegistry>();
    /** Every route but the catch-all, in the order added; filled before serving, then read only. */
    std::vector<Route> routes;
    /** The catch-all's handler: 405 or 404. */
    const detail::RouteHandler unknownRoute = [this](detail::Exchange& exchange) { answerUnknownRoute(exchange); };
};

void LocalBackend::PImpl::addRoute(const char* method, const char* pattern, detail::RouteHandler handler)
{
    auto wrapped = [this, handler](const httplib::Request& request, httplib::Response& response) {
        serve(request, response, handler);
    };
    if (std::string_view(method) == "POST")
        server->Post(pattern, std::move(wrapped));
    else
        server->Get(pattern, std::move(wrapped));
    routes.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

void LocalBackend::PImpl::answerUnknownRoute(detail::Exchange& exchange) const
{
    std::string allowed;
    for (const Route& route : routes) {
        if (route.method != exchange.request.method && std::regex_match(exchange.request.path, route.pattern)
            && allowed.find(route.method) == std::string::npos)
            allowed += (allowed.empty() ? "" : ", ") + route.method;
    }
    if (allowed.empty()) {
        detail::sendError(exchange.response, 404, "not_found", "no such endpoint");
        return;
    }
    exchange.response.set_header("Allow", allowed);
    detail::sendError(exchange.response, 405, "method_not_allowed",
        exchange.request.path + " takes " + allowed + ", not " + exchange.request.method);
}

bool LocalBackend::PImpl::routeIgnoringRange(const httplib::Request& request, httplib::Response& response)
{
    // A routed request has its path's matches; the library's own refusal comes before routing.
    if (response.status != 416 || !request.matches.empty() || !request.has_header("Range"))
        return false;
    // A range of another unit must be ignored, a malformed one may be: answer as without it.
    // The request object is not const where the library made it.
    auto& routed = const_cast<httplib::Request&>(request);
    routed.ranges.clear();
    const auto route = std::ranges::find_if(routes, [&routed](const Route& candidate) {
        return candidate.method == routed.method && std::regex_match(routed.path, routed.matches, candidate.pattern);
    });
    response = httplib::Response();
    serve(request, response, route != routes.end() ? route->handler : unknownRoute);
    if (response.status == -1)
        response.status = 200;
    return true;
}

void LocalBackend::PImpl::serve(
    const httplib::Request& request, httplib::Response& response, const detail::RouteHandler& handler)
{
    const auto query = queryOf(request.target);
    RecordedRequest record;
    record.method = request.method;
    record.path = request.target.substr(0, request.target.find('?'));
    record.query = query.value_or(QueryParameters{});
    record.headers.assign(request.headers.begin(), request.headers.end());
    record.body = request.body;
    record.connectionId = connections->numberOf(request.ssl);
    requests.record(record);

    bool isStopping = !faults.awaitRequestRelease(record.method, record.path, record.query);
    if (!isStopping) {
        if (const auto delay = faults.takeDelay(record.method, record.path, record.query))
            isStopping = !context.sleepUnlessStopping(*delay);
    }
    if (isStopping) {
        detail::sendError(response, 503, "stopping", "the server is stopping");
        response.set_header("Connection", "close");
        return;
    }
    if (const auto answer = faults.takeAnswer(record.method, record.path, record.query)) {
        // A switched answer goes out as set: the library must not cut it to a requested range.
        // The request object is not const where the library made it.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (const int* status = std::get_if<int>(&*answer)) {
            detail::sendError(response, *status, *status == 401 ? "invalid_token" : "fault",
                "status " + std::to_string(*status) + " switched on for this route");
        } else if (std::holds_alternative<DroppedAnswer>(*answer)) {
            // The headers announce a body that never comes: the library closes the connection
            // when the provider gives up.
            response.set_content_provider(
                1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        } else {
            const auto& canned = std::get<CannedResponse>(*answer);
            response.status = canned.status;
            for (const auto& [name, value] : canned.headers)
                response.set_header(name, value);
            if (!canned.body.empty())
                response.set_content(canned.body, canned.contentType);
        }
        return;
    }
    if (!query) {
        detail::sendError(response, 400, "bad_request", "malformed query");
        return;
    }
    detail::Exchange exchange{request, response, *query};
    handler(exchange);
}

std::expected<std::unique_ptr<LocalBackend>, LocalBackendFailure> LocalBackend::start(LocalBackendOptions options)
{
    auto pimpl = std::make_unique<PImpl>(std::move(options));
    PImpl& impl = *pimpl;
    impl.context.latestAppVersion = impl.options.latestAppVersion;
    impl.context.mandatoryUpdate = impl.options.mandatoryUpdate;
    impl.context.listingPageSize = std::max<std::int64_t>(1, impl.options.listingPageSize);

    if (impl.options.dataDirectory) {
        impl.directory = *impl.options.dataDirectory;
        std::error_code error;
        std::filesystem::create_directories(impl.directory, error);
        if (error)
            return std::unexpected(LocalBackendFailure{
                LocalBackendError::kCertificates, "cannot create " + impl.directory.string() + ": " + error.message()});
    } else {
        auto made = makeTemporaryDirectory();
        if (!made)
            return std::unexpected(LocalBackendFailure{LocalBackendError::kCertificates, made.error()});
        impl.directory = std::move(*made);
        impl.ownsDirectory = true;
    }
    auto certificates = prepareCertificates(impl.directory, impl.options.certificateIssuer);
    if (!certificates)
        return std::unexpected(LocalBackendFailure{LocalBackendError::kCertificates, certificates.error()});
    impl.certificates = std::move(*certificates);
    if (!impl.certificates.replacedCaReason.empty()) {
        const std::string caFile = impl.certificates.caFile.string();
        quarn::debug::logWarn("The CA file {} {}: made a new CA; trust {} again", caFile,
            impl.certificates.replacedCaReason, caFile);
    }

    impl.server = makeServer(impl.certificates);
    if (!impl.server->is_valid())
        return std::unexpected(
            LocalBackendFailure{LocalBackendError::kServer, "the TLS server rejected its certificate"});
    if (!impl.connections->follow(impl.server->ssl_context()))
        return std::unexpected(
            LocalBackendFailure{LocalBackendError::kServer, "cannot follow the TLS server's connections"});
    auto& server = *impl.server;
    server.set_socket_options(setListeningSocketOptions);
    // Headers and body go out in separate writes: without this, the peer's delayed
    // acknowledgement holds every small answer back for tens of milliseconds.
    server.set_tcp_nodelay(true);
    server.new_task_queue = [threads = std::max<std::size_t>(1, impl.options.serverThreads)] {
        return new ConnectionThreads(threads);
    };
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        refuseBrotli(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(impl.options.keepAliveTimeout.count());
    server.set_read_timeout(10s);
    server.set_write_timeout(10s);
    server.set_payload_max_length(kMaxRequestBody);
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        quarn::debug::logError("Local backend: a handler failed on {} {}", request.method, request.path);
        detail::sendError(response, 500, "internal", "the local backend failed to answer");
    });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([&impl](const httplib::Request& request, httplib::Response& response) {
            return impl.routeIgnoringRange(request, response) ? httplib::Server::HandlerResponse::Handled
                                                              : httplib::Server::HandlerResponse::Unhandled;
        }));
    if (impl.options.onAnswer) {
        server.set_logger([&impl](const httplib::Request& request, const httplib::Response& response) {
            impl.options.onAnswer(request.method, request.path, response.status);
        });
    }

    const auto add = [&impl](const char* method, const char* pattern, detail::RouteHandler handler) {
        impl.addRoute(method, pattern, std::move(handler));
    };
    detail::addBackendRoutes(add, impl.context);
    detail::addIdentityRoutes(add, impl.context);
    detail::addContentRoutes(add, impl.context);
    // Everything else: recorded like any request, then 405 or 404.
    const auto serveUnknownRoute = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.serve(request, response, impl.unknownRoute);
    };
    server.Get(".*", serveUnknownRoute);
    server.Post(".*", serveUnknownRoute);

    int port = impl.options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return std::unexpected(LocalBackendFailure{LocalBackendError::kBind, "no free port on 127.0.0.1"});
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        const std::string reason = bindFailureReason(static_cast<std::uint16_t>(port));
        return std::unexpected(LocalBackendFailure{LocalBackendError::kBind,
            "cannot bind 127.0.0.1:" + std::to_string(port) + (reason.empty() ? "" : ": " + reason)});
    }
    impl.port = static_cast<std::uint16_t>(port);
    impl.baseUrl = "https://localhost:" + std::to_string(port);
    impl.authBaseUrl = impl.baseUrl + "/identity";
    impl.context.baseUrl = impl.baseUrl;

    impl.thread = std::thread([&server] { server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!server.is_running())
        return std::unexpected(LocalBackendFailure{LocalBackendError::kListen, "the server did not start listening"});

    quarn::debug::logInfo(
        "Local backend listening on {} with {} products", impl.baseUrl, impl.catalogue.productCount());
    return std::unique_ptr<LocalBackend>(new LocalBackend(std::move(pimpl)));
}

LocalBackend::LocalBackend(std::unique_ptr<PImpl> pimpl) : m_pimpl(std::move(pimpl)) { }

LocalBackend::~LocalBackend() = default;

void LocalBackend::stop()
{
    m_pimpl->stop();
}

std::uint16_t LocalBackend::port() const noexcept
{
    return m_pimpl->port;
}

const std::string& LocalBackend::baseUrl() const noexcept
{
    return m_pimpl->baseUrl;
}

const std::string& LocalBackend::authBaseUrl() const noexcept
{
    return m_pimpl->authBaseUrl;
}

const std::filesystem::path& LocalBackend::caFile() const noexcept
{
    return m_pimpl->certificates.caFile;
}

const CertificateFiles& LocalBackend::certificateFiles() const noexcept
{
    return m_pimpl->certificates;
}

const LocalBackendOptions& LocalBackend::options() const noexcept
{
    return m_pimpl->options;
}

IdentityService& LocalBackend::identity() noexcept
{
    return m_pimpl->identity;
}

const FixtureCatalogue& LocalBackend::catalogue() const noexcept
{
    return m_pimpl->catalogue;
}

RequestLog& LocalBackend::requests() noexcept
{
    return m_pimpl->requests;
}

FaultSwitches& LocalBackend::faults() noexcept
{
    return m_pimpl->faults;
}

bool LocalBackend::waitUntilConnectionClosed(std::uint64_t connectionId, std::chrono::milliseconds timeout)
{
    return m_pimpl->connections->waitUntilClosed(connectionId, timeout);
}

void LocalBackend::setListingPageSize(std::int64_t pageSize)
{
    m_pimpl->context.listingPageSize = std::max<std::int64_t>(1, pageSize);
}

bool LocalBackend::serveArchiveFile(std::int64_t packageId, const std::filesystem::path& file)
{
    return m_pimpl->context.archives.addFile(packageId, file);
}

} // namespace velk::localbackend

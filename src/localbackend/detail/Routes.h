#pragma once

#include "localbackend/FaultSwitches.h"
#include "localbackend/FixtureCatalogue.h"
#include "localbackend/IdentityService.h"
#include "localbackend/RouteMatch.h"
#include "localbackend/detail/ServedArchives.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velk::localbackend::detail {

/** One request being answered, as a route handler sees it. */
struct Exchange {
    const httplib::Request& request;
    httplib::Response& response;
    /** The query of the request target, decoded, in order (form fields of a body are not in it). */
    const QueryParameters& query;

    /** The first query parameter of that name. */
    [[nodiscard]] const std::string* queryValue(std::string_view name) const;
};

/** What the route handlers share: the server's parts and its stop signal. Thread-safe. */
class ServerContext {
public:
    ServerContext(IdentityService& identity, const FixtureCatalogue& catalogue, FaultSwitches& faults);

    IdentityService& identity;
    const FixtureCatalogue& catalogue;
    FaultSwitches& faults;
    /** The archive each package is downloaded as. */
    ServedArchives archives;

    /** "https://localhost:PORT", set once the port is known and before serving. */
    std::string baseUrl;
    std::string latestAppVersion;
    bool mandatoryUpdate = false;
    std::atomic<std::int64_t> listingPageSize{50};

    /** Waits for the duration; returns false at once when the server is stopping. */
    bool sleepUnlessStopping(std::chrono::milliseconds duration);
    /** Wakes every wait and makes later ones return false. */
    void signalStop();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopping = false; // guarded by m_mutex
};

/** A route handler. Runs on one of the server's threads; must not throw. */
using RouteHandler = std::function<void(Exchange&)>;
/** Adds a route: method ("GET", "POST"), a regular expression over the whole path, handler. */
using AddRoute = std::function<void(const char* method, const char* pathPattern, RouteHandler handler)>;

/** The backend's REST endpoints below "/client/api/". */
void addBackendRoutes(const AddRoute& add, ServerContext& context);
/** The identity service below "/identity/". */
void addIdentityRoutes(const AddRoute& add, ServerContext& context);
/** Package archives below "/archives/", images below "/content/", and the pages the backend links
    to: "/store/products/{id}", "/downloads/{file}", "/partners/{alias}". */
void addContentRoutes(const AddRoute& add, ServerContext& context);

/** Answers with the JSON value and the status. */
void sendJson(httplib::Response& response, int status, const nlohmann::json& body);
/** Answers {"error": error, "message": message} with the status; 401 answers also carry
    "WWW-Authenticate: Bearer" with the error. */
void sendError(httplib::Response& response, int status, std::string_view error, std::string_view message);
/** Answers 200 with a small HTML page of the title and the text (both escaped here): what a
    browser shows for an address of the maker's web site that the backend hands out. */
void sendPage(httplib::Response& response, std::string_view title, std::string_view text);
/** A decimal signed 64-bit number filling the whole text; nothing otherwise. */
[[nodiscard]] std::optional<std::int64_t> parseInteger(std::string_view text);

} // namespace velk::localbackend::detail

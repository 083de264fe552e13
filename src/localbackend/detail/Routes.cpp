#include "localbackend/detail/Routes.h"

#include <charconv>

namespace velk::localbackend::detail {

const std::string* Exchange::queryValue(std::string_view name) const
{
    for (const auto& [key, value] : query) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

ServerContext::ServerContext(
    IdentityService& identityService, const FixtureCatalogue& fixtureCatalogue, FaultSwitches& faultSwitches)
    : identity(identityService)
    , catalogue(fixtureCatalogue)
    , faults(faultSwitches)
    , archives(fixtureCatalogue, faultSwitches)
{
}

bool ServerContext::sleepUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    m_condition.wait_for(lock, duration, [this] { return m_stopping; });
    return !m_stopping;
}

void ServerContext::signalStop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_condition.notify_all();
    faults.stopWaits();
}

void sendJson(httplib::Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& response, int status, std::string_view error, std::string_view message)
{
    if (status == 401)
        response.set_header("WWW-Authenticate", "Bearer realm=\"tovlin\", error=\"" + std::string(error) + "\"");
    sendJson(response, status, nlohmann::json{{"error", error}, {"message", message}});
}

void sendPage(httplib::Response& response, std::string_view title, std::string_view text)
{
    const auto escaped = [](std::string_view raw) {
        std::string out;
        for (const char c : raw) {
            switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    };
    response.status = 200;
    response.set_content("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + escaped(title)
            + "</title></head>\n<body><h1>" + escaped(title) + "</h1>\n<p>" + escaped(text)
            + "</p></body></html>\n",
        "text/html; charset=utf-8");
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end)
        return std::nullopt;
    return value;
}

} // namespace velk::localbackend::detail

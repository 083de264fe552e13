/*
 * Keeps requests in a vector behind one mutex and hands out copies, so a later `record` or `clear`
 * does not change a result a caller already holds. The look-ups on a single request scan its own
 * lists and take no lock.
 */
#include "localbackend/RequestLog.h"

#include "util/text/StringHelpers.h"

#include <algorithm>
#include <cctype>

namespace velk::localbackend {
namespace {

using util::text::equalsIgnoringCase;

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::queryValue(std::string_view name) const
{
    for (const auto& [key, value] : query) {
        // Unlike header names, parameter names are compared exactly: "Page" does not find "page".
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::uint64_t RequestLog::record(RecordedRequest request)
{
    const std::lock_guard lock(m_mutex);
    // Numbered under the same lock as the append, so vector order and sequence order agree. After
    // three requests and a `clear`, the next one gets 3 although it sits at index 0.
    request.sequence = m_nextSequence++;
    m_requests.push_back(std::move(request));
    return m_requests.back().sequence;
}

std::vector<RecordedRequest> RequestLog::all() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> RequestLog::matching(const RouteMatch& route) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> result;
    for (const auto& request : m_requests) {
        if (route.matches(request.method, request.path, request.query))
            result.push_back(request);
    }
    return result;
}

std::size_t RequestLog::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void RequestLog::clear()
{
    const std::lock_guard lock(m_mutex);
    m_requests.clear();
}

} // namespace velk::localbackend

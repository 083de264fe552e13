#include "model/details/service/ImportServiceLink.h"

#include <utility>

namespace velk::model::details::service {

ImportServiceLink::Use::Use(ImportServiceLink* link, std::shared_ptr<CoreService> service)
    : m_link(link), m_service(std::move(service))
{
}

ImportServiceLink::Use::~Use()
{
    // The reference goes before the use ends: whoever waits in close still holds the service,
    // so this is never the last reference.
    m_service.reset();
    if (m_link == nullptr)
        return;
    const std::lock_guard lock(m_link->m_mutex);
    --m_link->m_uses;
    m_link->m_usesEnded.notify_all();
}

ImportServiceLink::ImportServiceLink(std::weak_ptr<CoreService> service) : m_service(std::move(service)) {}

ImportServiceLink::Use ImportServiceLink::use()
{
    const std::lock_guard lock(m_mutex);
    auto service = m_service.lock();
    if (!service)
        return Use(nullptr, nullptr);
    ++m_uses;
    return Use(this, std::move(service));
}

void ImportServiceLink::close()
{
    std::unique_lock lock(m_mutex);
    m_service.reset();
    m_usesEnded.wait(lock, [this] { return m_uses == 0; });
}

} // namespace velk::model::details::service

// The partners of the backend and the target partner.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/events/Events.h"

namespace velk::model::details::service {

void CoreService::makePartnersRequest()
{
    if (!m_taskThread)
        return;
    m_taskThread->post(kPriorityStartup, [self = shared_from_this(), start = m_startGeneration,
                                          contentHost = m_contentHost, trust = m_trust]() mutable {
        auto partners = ApiClient::getPartners(contentHost, trust);
        applyOnMessageThread(std::move(self), [start, partners = std::move(partners)](CoreService& service) mutable {
            if (start != service.m_startGeneration)
                return;
            if (!partners || partners->empty()) {
                service.alertSetupPartnersFailed();
                return;
            }
            service.setupPartners(std::move(*partners));
        });
    });
}

void CoreService::setupPartners(std::vector<backend::Partner> partners)
{
    m_availablePartners = fromBackendPartners(std::move(partners));
    broadcastEvent<events::AvailablePartnersChanged>();
    advanceStartup();
}

void CoreService::alertSetupPartnersFailed()
{
    QUARN_CHECK(false);
    broadcastEvent<events::AvailablePartnersRetrievalFailed>();
    broadcastEvent<events::DisableSignInPage>();
}

PartnerId CoreService::getTargetPartnerId() const
{
    if (m_targetPartnerId)
        return *m_targetPartnerId;
    if (!m_availablePartners.empty())
        return m_availablePartners.front().id;
    return m_defaultPartnerId;
}

} // namespace velk::model::details::service

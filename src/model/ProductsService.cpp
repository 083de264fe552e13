#include "model/ProductsService.h"

#include "debug/Log.h"
#include "model/details/service/CoreService.h"

namespace velk::model {

using details::service::CoreService;

ProductsService::ProductsService(gsl::not_null<events::EventBroadcaster*> broadcaster,
                                 const Settings& settings,
                                 std::function<void(std::string_view)> registerCurrentUserId,
                                 std::function<bool(std::string)> registerUrlResource,
                                 std::function<bool(std::string&&, const std::string&)> registerDataAsFile)
    : m_coreService(std::make_shared<CoreService>(this, broadcaster, settings, std::move(registerCurrentUserId),
                                                  std::move(registerUrlResource), std::move(registerDataAsFile)))
    , m_isinitialized(false)
{
}

ProductsService::~ProductsService()
{
    m_coreService->shutdown();
}

void ProductsService::checkInitialized() const
{
    QUARN_CHECK(m_isinitialized);
}

void ProductsService::initialize() noexcept
{
    if (m_isinitialized) {
        QUARN_CHECK(!m_isinitialized);
        return;
    }
    m_isinitialized = true;
    m_coreService->resetAndInitialize(true);
}

void ProductsService::retryInitialize() noexcept
{
    checkInitialized();
    if (m_isinitialized)
        m_coreService->resetAndInitialize(true);
}

bool ProductsService::hasRefreshToken() const
{
    return m_coreService->hasRefreshToken();
}

std::optional<std::string> ProductsService::getAuthUrl() const
{
    return m_coreService->getAuthUrl();
}

bool ProductsService::isVersionUpToDate() const
{
    return m_coreService->isVersionUpToDate();
}

bool ProductsService::isMandatoryUpdateAvailable() const
{
    return m_coreService->isMandatoryUpdateAvailable();
}

const std::optional<LatestVersionInfo>& ProductsService::getLatestVersion() const
{
    return m_coreService->getLatestVersion();
}

details::SemanticVersion ProductsService::getCurrentVersion() const
{
    return m_coreService->getCurrentVersion();
}

PartnerId ProductsService::getTargetPartnerId() const
{
    return m_coreService->getTargetPartnerId();
}

const std::vector<Partner>& ProductsService::getAvailablePartners() const
{
    return m_coreService->getAvailablePartners();
}

bool ProductsService::isFetchingFromServer() const
{
    return m_coreService->isFetchingFromServer();
}

} // namespace velk::model

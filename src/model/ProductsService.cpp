/*
 * Forwards the application's product, partner, sign-in and download calls to one CoreService,
 * which does the work and holds the results, so callers depend on this thin front and not on the
 * core. The code here keeps only a flag of its own, which initialize() sets before it has the core
 * reset and started. Commands that change something mostly run checkInitialized() first and then
 * forward, while the const queries go straight to the core and can be asked before initialize().
 * Progress and outcomes are read back through those queries, since many commands return nothing.
 * No lock is taken on the way, so threading rules are the core's and the caller's to keep.
 */
#include "model/ProductsService.h"

#include "debug/Log.h"
#include "model/details/service/CoreService.h"

namespace velk::model {

using details::service::CoreService;

// Builds the core but does not start it; that waits for initialize(). The core is handed `this`
// while this object is still under construction, together with the broadcaster pointer, so both
// must stay valid for as long as the core uses them. The callbacks are moved in, leaving the
// parameters unspecified afterwards.
ProductsService::ProductsService(gsl::not_null<events::EventBroadcaster*> broadcaster,
                                 const Settings& settings,
                                 std::function<void(std::string_view)> registerCurrentUserId,
                                 std::function<bool(std::string)> registerUrlResource,
                                 std::function<bool(std::string&&, const std::string&)> registerDataAsFile,
                                 std::function<void(std::vector<std::string>)> releaseUrlResources)
    : m_coreService(std::make_shared<CoreService>(this, broadcaster, settings, std::move(registerCurrentUserId),
                                                  std::move(registerUrlResource), std::move(registerDataAsFile),
                                                  std::move(releaseUrlResources)))
    , m_isinitialized(false)
{
}

ProductsService::~ProductsService()
{
    // The core is held by a shared_ptr, so dropping this reference need not destroy it if another
    // owner exists. Shutting it down explicitly does not depend on the reference count, and it
    // happens while the object behind the core's back pointer still exists.
    m_coreService->shutdown();
}

// Returns nothing, so a caller that must not go on without initialization has to test the flag
// itself as well, as retryInitialize() does.
void ProductsService::checkInitialized() const
{
    QUARN_CHECK(m_isinitialized);
}

void ProductsService::initialize() noexcept
{
    // A second call must not reset a running core. The condition checked inside this branch is
    // false by construction, so it reports the repeated call, and the return keeps the reset from
    // being reached should execution continue after the check. To start over on purpose, use
    // retryInitialize().
    if (m_isinitialized) {
        QUARN_CHECK(!m_isinitialized);
        return;
    }
    // Set before the core starts, so that a command called back into this object during the reset
    // already passes checkInitialized().
    m_isinitialized = true;
    m_coreService->resetAndInitialize(true);
}

// Runs the same reset as initialize(), but only once that has been called. The flag stays set
// throughout, so this may be repeated any number of times.
void ProductsService::retryInitialize() noexcept
{
    checkInitialized();
    if (m_isinitialized)
        m_coreService->resetAndInitialize(true);
}

// The result can be empty, so test it before using the challenge.
std::optional<ProductsService::SignInChallenge> ProductsService::beginSignIn() noexcept
{
    checkInitialized();
    return m_coreService->beginSignIn();
}

// Takes the data by value so that its strings can be moved on. The state is passed beside them in
// the same call; this is sound because each move touches a different member and leaves
// `data.state` intact.
void ProductsService::signIn(AuthorizationData data, const std::optional<std::string>& partnerHint) noexcept
{
    checkInitialized();
    m_coreService->signIn({std::move(data.code), std::move(data.clientId), std::move(data.redirectUri)}, partnerHint,
                          data.state);
}

void ProductsService::signOut() noexcept
{
    checkInitialized();
    m_coreService->signOut();
}

void ProductsService::requestSignOut() noexcept
{
    checkInitialized();
    m_coreService->requestSignOut();
}

bool ProductsService::hasRefreshToken() const
{
    return m_coreService->hasRefreshToken();
}

// Unlike the other commands this one runs no initialization check, and it is not noexcept: an
// exception from the core reaches the caller here, whereas one leaving a noexcept command ends the
// program.
void ProductsService::redirectFromPartner(std::string_view partnerAlias, const std::optional<std::string>& state)
{
    m_coreService->redirectFromPartner(partnerAlias, state);
}

std::optional<std::string> ProductsService::getTargetPartnerUserAccount() const
{
    return m_coreService->getTargetPartnerUserAccount();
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

// Hands out the optional itself by reference, so it has to be tested for a value before reading,
// and copied if it must outlive this service.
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

// With DryRun::kYes the core only evaluates the change. Note the numbering: kYes is 0 and kNo is
// 1, so a bool cast to DryRun reads the wrong way round, and `true` would become kNo and perform
// the switch. The `false` in the call is fixed here; callers of this class cannot choose it.
std::optional<ProductsService::SetPartnerError> ProductsService::setTargetPartnerId(PartnerId id, DryRun dryRun) noexcept
{
    checkInitialized();
    return m_coreService->setTargetPartnerId(id, false, dryRun);
}

void ProductsService::refreshPartnerConnectInfo(PartnerId id) noexcept
{
    checkInitialized();
    m_coreService->refreshPartnerConnectInfo(id);
}

std::optional<ProductsService::PartnerConnectAttempt> ProductsService::getPartnerConnectAttempt() const
{
    return m_coreService->getPartnerConnectAttempt();
}

void ProductsService::setContentLocation(PartnerId id, std::string_view path) noexcept
{
    checkInitialized();
    m_coreService->setContentLocation(id, path);
}

void ProductsService::setDownloadLocation(std::string_view path) noexcept
{
    checkInitialized();
    m_coreService->setDownloadLocation(path);
}

const std::unordered_map<PartnerId, ContentLocation>& ProductsService::getContentLocations() const
{
    return m_coreService->getContentLocations();
}

// Gives a pointer that is passed on untested, so check it for null. A location that is present may
// still have `isValid` cleared because its folder has gone.
const ContentLocation* ProductsService::getTargetContentLocation() const
{
    return m_coreService->getTargetContentLocation();
}

void ProductsService::requestContentLocation(PartnerId id) noexcept
{
    checkInitialized();
    m_coreService->requestContentLocation(id);
}

void ProductsService::requestContentLocationWithScan(PartnerId id) noexcept
{
    checkInitialized();
    m_coreService->requestContentLocationWithScan(id);
}

void ProductsService::requestScanAllMissingOwnedProducts(PartnerId id) noexcept
{
    checkInitialized();
    m_coreService->requestScanAllMissingOwnedProducts(id);
}

std::optional<PartnerId> ProductsService::getContentLocationRequestPartner() const
{
    return m_coreService->getContentLocationRequestPartner();
}

void ProductsService::requestDownloadLocation() noexcept
{
    checkInitialized();
    m_coreService->requestDownloadLocation();
}

void ProductsService::setImportFlow(ImportFlow flow) noexcept
{
    checkInitialized();
    m_coreService->setImportFlow(flow);
}

ImportFlow ProductsService::getImportFlow() const
{
    return m_coreService->getImportFlow();
}

// The count is signed and forwarded as given; zero, negative or very large values are not filtered
// at this level.
void ProductsService::setDownloadNumConcurrentThreads(std::int64_t count) noexcept
{
    checkInitialized();
    m_coreService->setDownloadNumConcurrentThreads(count);
}

std::int64_t ProductsService::getDownloadNumConcurrentThreads() const
{
    return m_coreService->getDownloadNumConcurrentThreads();
}

void ProductsService::setIgnoreFileSizeMismatch(bool ignore) noexcept
{
    checkInitialized();
    m_coreService->setIgnoreFileSizeMismatch(ignore);
}

bool ProductsService::getIgnoreFileSizeMismatch() const
{
    return m_coreService->getIgnoreFileSizeMismatch();
}

void ProductsService::setShowNonFeaturedUpdates(bool show) noexcept
{
    checkInitialized();
    m_coreService->setShowNonFeaturedUpdates(show);
}

bool ProductsService::getShowNonFeaturedUpdates() const
{
    return m_coreService->getShowNonFeaturedUpdates();
}

void ProductsService::setInstallLocationConfirmation(bool confirm) noexcept
{
    checkInitialized();
    m_coreService->setInstallLocationConfirmation(confirm);
}

bool ProductsService::getInstallLocationConfirmation() const
{
    return m_coreService->getInstallLocationConfirmation();
}

bool ProductsService::isFetchingFromServer() const
{
    return m_coreService->isFetchingFromServer();
}

void ProductsService::refreshAllProducts() noexcept
{
    checkInitialized();
    m_coreService->refreshAllProducts();
}

void ProductsService::retrySearch() noexcept
{
    checkInitialized();
    m_coreService->retrySearch();
}

bool ProductsService::canRetrySearch() const
{
    return m_coreService->canRetrySearch();
}

void ProductsService::setSearchFilter(const std::string& text) noexcept
{
    checkInitialized();
    m_coreService->setSearchFilter(text);
}

const std::string& ProductsService::getSearchFilter() const
{
    return m_coreService->getSearchFilter();
}

// Built-in groups have negative ids and are forwarded like all others. Do not compute a status
// filter from such an id: `-id - 2` fits kShop (-2 gives 0) through kInstalled (-5 gives 3), but
// kRepairs (-6) would give 4, which is kUpdates, because the last two stand in opposite order in
// the two lists.
void ProductsService::setProductGroupFilter(ProductGroupId group) noexcept
{
    checkInitialized();
    m_coreService->setProductGroupFilter(group);
}

void ProductsService::clearProductGroupFilter() noexcept
{
    checkInitialized();
    m_coreService->clearProductGroupFilter();
}

std::optional<ProductGroupId> ProductsService::getProductGroupFilter() const
{
    return m_coreService->getProductGroupFilter();
}

void ProductsService::setProductOrderBy(const ProductOrderBy& order) noexcept
{
    checkInitialized();
    m_coreService->setProductOrderBy(order);
}

void ProductsService::clearProductOrderBy() noexcept
{
    checkInitialized();
    m_coreService->clearProductOrderBy();
}

// Empty means that no order was chosen. That is a different answer from {kReleaseDate, ascending},
// although the list behaves the same in both cases.
std::optional<ProductOrderBy> ProductsService::getProductOrderBy() const
{
    return m_coreService->getProductOrderBy();
}

void ProductsService::setProductExclusiveStatusFilter(ProductExclusiveStatusFilter filter) noexcept
{
    checkInitialized();
    m_coreService->setProductExclusiveStatusFilter(filter);
}

void ProductsService::clearProductExclusiveStatusFilter() noexcept
{
    checkInitialized();
    m_coreService->clearProductExclusiveStatusFilter();
}

std::optional<ProductExclusiveStatusFilter> ProductsService::getProductExclusiveStatusFilter() const
{
    return m_coreService->getProductExclusiveStatusFilter();
}

details::ProductStatusSets::Sizes ProductsService::getProductExclusiveStatusCounters() const
{
    return m_coreService->getProductExclusiveStatusCounters();
}

// The index is signed and goes to the core without a range check here.
void ProductsService::updateLastVisibleProduct(std::int64_t index) noexcept
{
    checkInitialized();
    m_coreService->updateLastVisibleProduct(index);
}

// Neither the span nor the products it points to belong to the caller. Use them at once on the
// message thread, and fetch the span again after a command that may change the list.
std::span<const ProductData* const> ProductsService::getVisibleProducts() const
{
    return m_coreService->getVisibleProducts();
}

std::span<const ProductData* const> ProductsService::getAllProducts() const
{
    return m_coreService->getAllProducts();
}

const ProductData* ProductsService::getProduct(ProductId id) const
{
    return m_coreService->getProduct(id);
}

bool ProductsService::areProductActionsEnabled(PartnerId partner) const
{
    return m_coreService->areProductActionsEnabled(partner);
}

std::vector<ProductId> ProductsService::getFetchingContentsProductIds() const
{
    return m_coreService->getFetchingContentsProductIds();
}

// Has three answers: empty, false and true. Testing the optional alone only tells whether there is
// an answer; one that holds false still counts as true in a condition.
std::optional<bool> ProductsService::isFetchingProductContents(ProductId id) const
{
    return m_coreService->isFetchingProductContents(id);
}

bool ProductsService::isCheckingInstall(ProductId id) const
{
    return m_coreService->isCheckingInstall(id);
}

std::optional<std::string> ProductsService::getInstallRecordInTheWay(ProductId id) const
{
    return m_coreService->getInstallRecordInTheWay(id);
}

void ProductsService::inspectProduct(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->inspectProduct(id);
}

void ProductsService::inspectMissingContents(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->inspectMissingContents(id);
}

bool ProductsService::hasMissingContents(ProductId id) const
{
    return m_coreService->hasMissingContents(id);
}

const std::vector<ContentNode>* ProductsService::getProductContents(ProductId id) const
{
    return m_coreService->getProductContents(id);
}

// Returned by value with all nested children, so every call yields a whole tree. Keep the result
// while walking it instead of asking again for each node.
std::optional<std::vector<ProductGroupNode>> ProductsService::getProductGroupsTree() const
{
    return m_coreService->getProductGroupsTree();
}

ProductsSize ProductsService::getProductsSize() const
{
    return m_coreService->getProductsSize();
}

void ProductsService::setInspectSearchFilter(const std::string& text) noexcept
{
    checkInitialized();
    m_coreService->setInspectSearchFilter(text);
}

const std::string& ProductsService::getInspectSearchFilter() const
{
    return m_coreService->getInspectSearchFilter();
}

// A snapshot by value: it does not advance with the import, so ask again for newer figures. Read
// `progress` together with `phase`, as the fraction covers the current phase only.
std::optional<ImportState> ProductsService::getImportState(ProductId id) const
{
    return m_coreService->getImportState(id);
}

std::optional<ProductId> ProductsService::getCurrentDownload() const
{
    return m_coreService->getCurrentDownload();
}

// Returns a reference, not a snapshot. Copy the queue before looping over it with calls such as
// cancelDownloadProduct(), which may change it during the walk. The same holds for the find and
// remove queues.
const std::vector<ProductId>& ProductsService::getDownloadQueue() const
{
    return m_coreService->getDownloadQueue();
}

const std::vector<ProductId>& ProductsService::getFindQueue() const
{
    return m_coreService->getFindQueue();
}

const std::vector<ProductId>& ProductsService::getRemoveQueue() const
{
    return m_coreService->getRemoveQueue();
}

// With DryRun::kYes the result tells what would happen or stand in the way and nothing changes;
// kNo performs the download. updateProduct() and repairProduct() follow the same rule.
DownloadProductResult ProductsService::downloadProduct(ProductId id,
                                                       const std::optional<DownloadCustomLocation>& customLocation,
                                                       DryRun dryRun) noexcept
{
    checkInitialized();
    return m_coreService->downloadProduct(id, customLocation, dryRun);
}

DownloadProductResult ProductsService::updateProduct(ProductId id, DryRun dryRun) noexcept
{
    checkInitialized();
    return m_coreService->updateProduct(id, dryRun);
}

DownloadProductResult ProductsService::repairProduct(ProductId id, DryRun dryRun) noexcept
{
    checkInitialized();
    return m_coreService->repairProduct(id, dryRun);
}

// Has no dry run: calling it is always a request to resume.
DownloadProductResult ProductsService::resumeDownloadProduct(ProductId id) noexcept
{
    checkInitialized();
    return m_coreService->resumeDownloadProduct(id);
}

// Gives no result, and the pause need not have taken effect on return. Follow it through
// getImportState(): `isPaused` is set while the running work has yet to stop, and the phase
// kPaused shows that it has.
void ProductsService::pauseDownloadProduct(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->pauseDownloadProduct(id);
}

void ProductsService::cancelDownloadProduct(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->cancelDownloadProduct(id);
}

// Asks the core for the set of obstacles and answers true when that set is empty, without going
// through updateProduct(). To learn which obstacle applies, use the result of a dry run instead.
bool ProductsService::canUpdateProduct(ProductId id) const
{
    return m_coreService->getUpdateProductErrors(id, false).none();
}

bool ProductsService::canRepairProduct(ProductId id) const
{
    return m_coreService->getRepairProductErrors(id).none();
}

void ProductsService::cancelProductTask(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->cancelProductTask(id);
}

std::optional<ProductTaskInfo> ProductsService::getProductTaskInfo(ProductId id) const
{
    return m_coreService->getProductTaskInfo(id);
}

void ProductsService::removeProduct(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->removeProduct(id);
}

void ProductsService::cancelRemoveProduct(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->cancelRemoveProduct(id);
}

bool ProductsService::canRemoveProduct(ProductId id) const
{
    return m_coreService->canRemoveProduct(id);
}

// The final `true` is fixed, so every search started through this class reaches the core with the
// same setting.
void ProductsService::findProduct(ProductId id, const std::string& directory) noexcept
{
    checkInitialized();
    m_coreService->findProduct(id, directory, true);
}

void ProductsService::cancelFindProduct(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->cancelFindProduct(id);
}

void ProductsService::findProductBrowseForDirectory(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->findProductBrowseForDirectory(id);
}

bool ProductsService::canFindProduct(ProductId id) const
{
    return m_coreService->canFindProduct(id);
}

void ProductsService::findAllOwnedProductsOnContentLocation(PartnerId partner) noexcept
{
    checkInitialized();
    m_coreService->findAllOwnedProductsOnContentLocation(partner);
}

bool ProductsService::isRefreshingAllProducts() const
{
    return m_coreService->isRefreshingAllProducts();
}

} // namespace velk::model

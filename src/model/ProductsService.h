#pragma once

#include "backend/NetworkTimeout.h"
#include "backend/TlsTrust.h"
#include "model/DownloadProduct.h"
#include "model/DryRun.h"
#include "model/FailedRequest.h"
#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/LatestVersionInfo.h"
#include "model/Locations.h"
#include "model/Partner.h"
#include "model/ContentNode.h"
#include "model/ProductData.h"
#include "model/ProductGroupNode.h"
#include "model/ProductTask.h"
#include "model/ProductsSize.h"
#include "model/SearchAllTask.h"
#include "model/SemanticVersion.h"
#include "model/details/ProductStatusSets.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gsl/pointers>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::model {

namespace events {
class EventBroadcaster;
}

namespace details::service {
class CoreService;
}

/** The product service as the user interface and the application shell see it: a thin facade over
    the CoreService, which does the work. The facade owns the service, switches it on once, checks on
    each entry that it was switched on, and passes every call through.

    Thread: every operation runs on the message thread; the facade checks only that it was
    initialised (an entry before `initialize` is reported as the failed check "m_isinitialized"
    and then carried out as usual). State changes are announced as events on the bus given at
    construction and read back through the getters.

    Ownership: the facade holds the service by shared ownership; the service may outlive the
    facade while closures it posted are still on their way, but it is shut down when the facade
    is destroyed and publishes nothing afterwards. */
class ProductsService {
public:
    /** The configuration the controller context builds from the application's settings record.
        The constructor copies what it keeps; the texts need not outlive the call. */
    struct Settings {
        std::string_view authClientId;    ///< OAuth client id, sent with the client-details request
        std::string_view version;         ///< the application's own version, "major.minor.patch"
        std::string_view hash;            ///< build hash
        std::string_view platform;        ///< operating-system name
        std::string_view platformVersion; ///< operating-system version text
        std::string_view contentHost;     ///< base URL of the backend ("https://host[:port]")
        std::string_view saveDirectory;   ///< folder of the products cache and other saved data
        std::string_view contentLocationParentPath;  ///< default parent of content locations
        std::string_view downloadLocationParentPath; ///< default download folder
        juce::PropertiesFile::Options propertiesFileOptions; ///< where and how the settings file is kept
        PartnerId defaultPartnerId;       ///< the partner used while none is known
        /** The certificate authorities every backend connection trusts besides the system's;
            certificates are always verified. */
        backend::TlsTrust trust;
        /** The connection, read and write time-out of the backend client's connections and of
            package downloads; longer only in tests that hold a request. */
        std::chrono::milliseconds networkTimeout = backend::kNetworkTimeout;
    };

    /** What the sign-in redirect hands back, with the application's own client id and redirect
        address. */
    struct AuthorizationData {
        std::string code;
        std::string clientId;
        std::string redirectUri;
        /** The redirect's "state", when it carried one. */
        std::optional<std::string> state;
    };

    /** What the sign-in page is opened with: its "state" and, with "code_challenge_method"
        "S256", its "code_challenge". */
    struct SignInChallenge {
        std::string state;
        std::string codeChallenge;
    };

    /** Why a target partner was not selected. */
    enum class SetPartnerError : std::int64_t {
        kPartnerNotFound = 0,     ///< no available partner has the id
        kPartnerNotConnected = 1, ///< a dry run for a partner without a linked account
    };

    /** The state with which the partner's account is to be connected (the connect page's "state"). */
    struct PartnerConnectAttempt {
        PartnerId partnerId;
        std::string state;
        friend bool operator==(const PartnerConnectAttempt&, const PartnerConnectAttempt&) = default;
    };

    /** Creates the service (threads started, settings file opened, nothing posted yet).
        `registerCurrentUserId` receives the signed-in user's id for the log lines (an empty text
        clears it); `registerUrlResource` registers a remote image address with the image cache;
        `registerDataAsFile` turns downloaded bytes into a named in-memory file (called from the
        service's task thread). Each answers whether it took the input. `releaseUrlResources`, when
        given, is called on the message thread each time the catalogue is dropped, with the image
        addresses that the products still held use: every other address registered before is no
        longer needed by the service. */
    ProductsService(gsl::not_null<events::EventBroadcaster*> broadcaster,
                    const Settings& settings,
                    std::function<void(std::string_view)> registerCurrentUserId,
                    std::function<bool(std::string)> registerUrlResource,
                    std::function<bool(std::string&&, const std::string&)> registerDataAsFile,
                    std::function<void(std::vector<std::string>)> releaseUrlResources = {});

    /** Shuts the service down (imports stopped, threads joined, settings written), whether or
        not it was initialised, then releases it. */
    ~ProductsService();

    ProductsService(const ProductsService&) = delete;
    ProductsService& operator=(const ProductsService&) = delete;

    // Start-up -------------------------------------------------------------------------------

    /** Switches the service on once: it asks the backend for the client details and the
        partners and resumes a stored sign-in. A second call is the failed check
        "!m_isinitialized" and changes nothing. */
    void initialize() noexcept;

    /** Starts the service over after a failed start-up (only once it was initialised). */
    void retryInitialize() noexcept;

    [[nodiscard]] bool isInitialized() const { return m_isinitialized; }

    // Sign-in --------------------------------------------------------------------------------

    /** Begins a sign-in in the browser: the page is to be opened with the returned "state" and
        S256 "code_challenge"; the matching verifier is kept for `signIn` (a later call replaces
        it). Nothing when no random text could be made. */
    [[nodiscard]] std::optional<SignInChallenge> beginSignIn() noexcept;
    /** Signs in with the code of a sign-in redirect. Only a redirect with the "state" of the
        latest `beginSignIn` is acted on; any other is ignored with a warning and leaves that
        sign-in waiting for its own. `partnerHint` is the redirect's "kc_idp_hint". Success:
        `DidSignIn`; failure of the exchange: `AuthorizationSignInFailed`. */
    void signIn(AuthorizationData data, const std::optional<std::string>& partnerHint) noexcept;
    /** Signs out: the logout is sent, the service starts over, then `DidSignOut`. */
    void signOut() noexcept;
    /** Asks the user interface to confirm a sign-out (`RequestSignOut`), while signed in. */
    void requestSignOut() noexcept;
    /** Whether a user is signed in (the service holds a refresh token). */
    [[nodiscard]] bool hasRefreshToken() const;
    /** A sign-in redirect that arrives while signed in, with its "kc_idp_hint" and "state": when
        it answers the partner connection begun here in this session (the state of the last
        successful `refreshPartnerConnectInfo`, not yet answered, and the auth alias of the
        partner it was begun for), that partner was connected: the accounts are read again and it
        becomes the target. Any other is ignored with a warning. */
    void redirectFromPartner(std::string_view partnerAlias, const std::optional<std::string>& state);
    /** The e-mail of the user's account at the target partner, if any. */
    [[nodiscard]] std::optional<std::string> getTargetPartnerUserAccount() const;

    /** The identity service's sign-in page address ("{host}{base path}/auth"); nothing until the
        client details of the current start have arrived. */
    [[nodiscard]] std::optional<std::string> getAuthUrl() const;

    /** True when no latest version is known or the running version is not older. */
    [[nodiscard]] bool isVersionUpToDate() const;
    /** True when a newer latest version is known and marked mandatory. */
    [[nodiscard]] bool isMandatoryUpdateAvailable() const;
    /** The latest version from the client details of the current start, if they arrived. */
    [[nodiscard]] const std::optional<LatestVersionInfo>& getLatestVersion() const;
    /** The running application's version (0.0.0 when its text did not parse). */
    [[nodiscard]] details::SemanticVersion getCurrentVersion() const;

    // Partners -------------------------------------------------------------------------------

    /** The selected target partner; else the first available partner; else the default partner
        of the settings. */
    [[nodiscard]] PartnerId getTargetPartnerId() const;
    /** The partners of the backend's answer, in its order. */
    [[nodiscard]] const std::vector<Partner>& getAvailablePartners() const;
    /** Selects the partner whose catalogue is shown, or with kYes only evaluates the change. */
    std::optional<SetPartnerError> setTargetPartnerId(PartnerId id, DryRun dryRun) noexcept;
    /** Asks the backend how the partner's account is to be connected: `PartnerAttemptConnect`
        (read `getPartnerConnectAttempt`) or `PartnerConnectFailed`. */
    void refreshPartnerConnectInfo(PartnerId id) noexcept;
    /** The partner and state of the last successful connect request of this session, until
        its redirect is acted on. */
    [[nodiscard]] std::optional<PartnerConnectAttempt> getPartnerConnectAttempt() const;

    // Locations ------------------------------------------------------------------------------

    /** Sets a partner's content location; a refused folder keeps the current one
        (`ContentLocationChangeFailed`). */
    void setContentLocation(PartnerId id, std::string_view path) noexcept;
    /** Sets the download folder; a refused folder keeps the current one
        (`DownloadLocationChangeFailed`). */
    void setDownloadLocation(std::string_view path) noexcept;
    /** Each partner's content location. */
    [[nodiscard]] const std::unordered_map<PartnerId, ContentLocation>& getContentLocations() const;
    /** The target partner's content location; null when there is none. */
    [[nodiscard]] const ContentLocation* getTargetContentLocation() const;
    /** The folder the last location change refused because no file can be made in it; nothing
        when it refused none for that reason. */
    [[nodiscard]] std::optional<std::string> getUnwritableLocation() const;
    /** Ask the user interface to choose a folder for the partner (`RequestContentLocation`,
        `RequestContentLocationWithScan`) or to offer a scan of its missing owned products
        (`RequestScanAllMissingOwnedProducts`). */
    void requestContentLocation(PartnerId id) noexcept;
    void requestContentLocationWithScan(PartnerId id) noexcept;
    void requestScanAllMissingOwnedProducts(PartnerId id) noexcept;
    /** The partner named by the last of those three requests. */
    [[nodiscard]] std::optional<PartnerId> getContentLocationRequestPartner() const;
    /** Ask the user interface to choose a download folder (`RequestDownloadLocation`). */
    void requestDownloadLocation() noexcept;

    // Settings -------------------------------------------------------------------------------

    /** The import flow; requests are answered with the sequential flow. */
    void setImportFlow(ImportFlow flow) noexcept;
    [[nodiscard]] ImportFlow getImportFlow() const;
    /** The number of concurrent imports; requests are answered with 2. */
    void setDownloadNumConcurrentThreads(std::int64_t count) noexcept;
    [[nodiscard]] std::int64_t getDownloadNumConcurrentThreads() const;
    /** Whether files of the wrong size count as present; requests switch it on. */
    void setIgnoreFileSizeMismatch(bool ignore) noexcept;
    [[nodiscard]] bool getIgnoreFileSizeMismatch() const;
    /** Whether versions not marked featured count as updates. */
    void setShowNonFeaturedUpdates(bool show) noexcept;
    [[nodiscard]] bool getShowNonFeaturedUpdates() const;
    /** Whether a download asks for the install location first. */
    void setInstallLocationConfirmation(bool confirm) noexcept;
    [[nodiscard]] bool getInstallLocationConfirmation() const;

    // Catalogue --------------------------------------------------------------------------------

    /** Reads the whole catalogue again, after the products cache (refused while anything is
        fetched). */
    void refreshAllProducts() noexcept;
    /** Repeats the latest search after it failed (a failed full refresh as a full refresh);
        nothing while `canRetrySearch` is false. */
    void retrySearch() noexcept;
    /** Whether the latest search failed and `retrySearch` would search again now. */
    [[nodiscard]] bool canRetrySearch() const;
    /** The search criteria: each change starts a new search, then announces itself
        (`ProductSearchFilterChanged`, `ProductGroupFilterChanged`, `ProductOrderByChanged`,
        `ProductExclusiveStatusFilterChanged`); setting what is set already does nothing. */
    void setSearchFilter(const std::string& text) noexcept;
    [[nodiscard]] const std::string& getSearchFilter() const;
    void setProductGroupFilter(ProductGroupId group) noexcept;
    void clearProductGroupFilter() noexcept;
    [[nodiscard]] std::optional<ProductGroupId> getProductGroupFilter() const;
    void setProductOrderBy(const ProductOrderBy& order) noexcept;
    void clearProductOrderBy() noexcept;
    [[nodiscard]] std::optional<ProductOrderBy> getProductOrderBy() const;
    void setProductExclusiveStatusFilter(ProductExclusiveStatusFilter filter) noexcept;
    void clearProductExclusiveStatusFilter() noexcept;
    [[nodiscard]] std::optional<ProductExclusiveStatusFilter> getProductExclusiveStatusFilter() const;
    /** The target partner's installed, updates and repairs counts; zeros without one. */
    [[nodiscard]] details::ProductStatusSets::Sizes getProductExclusiveStatusCounters() const;
    /** The list shows the item at `index` last: the pages it needs are fetched or revealed. */
    void updateLastVisibleProduct(std::int64_t index) noexcept;
    /** The current search's list, in list order; valid until the list changes. */
    [[nodiscard]] std::span<const ProductData* const> getVisibleProducts() const;
    /** Every product held, in arrival order; valid until the catalogue changes. */
    [[nodiscard]] std::span<const ProductData* const> getAllProducts() const;
    /** The product's record, or null. */
    [[nodiscard]] const ProductData* getProduct(ProductId id) const;
    /** Whether an owned product of the partner arrived: its products can be acted on. */
    [[nodiscard]] bool areProductActionsEnabled(PartnerId partner) const;

    // Versions and contents ----------------------------------------------------------------------

    /** A product for each version whose contents are being fetched, in the order the fetches
        started. */
    [[nodiscard]] std::vector<ProductId> getFetchingContentsProductIds() const;
    /** Whether contents of one of the product's versions are being fetched; nothing for an
        unknown product. */
    [[nodiscard]] std::optional<bool> isFetchingProductContents(ProductId id) const;
    /** Whether the product's install is still being checked (the version marker of its install
        folder is being read at a start): shown so, never as missing. */
    [[nodiscard]] bool isCheckingInstall(ProductId id) const;
    /** What stands where the product's version marker or install protocol record belongs and is
        none (a folder that holds files, a pipe, a link), by its full path, when the last marking or
        removal of the product met it and left it as it is; nothing otherwise. */
    [[nodiscard]] std::optional<std::string> getInstallRecordInTheWay(ProductId id) const;
    /** Opens the product in the inspector (`ProductInspect`) or on its missing files
        (`ProductInspectMissingContents`), fetching its contents; nothing when it has none. */
    void inspectProduct(ProductId id) noexcept;
    void inspectMissingContents(ProductId id) noexcept;
    /** Whether the product's contents can be inspected. */
    [[nodiscard]] bool hasMissingContents(ProductId id) const;
    /** The inspector's search text (`InspectSearchFilterChanged`). */
    void setInspectSearchFilter(const std::string& text) noexcept;
    [[nodiscard]] const std::string& getInspectSearchFilter() const;
    /** The product's content tree; null while its version's contents are incomplete (ask with
        `inspectMissingContents`, read again after `ProductContentsChanged`). */
    [[nodiscard]] const std::vector<ContentNode>* getProductContents(ProductId id) const;
    /** The target partner's product-group tree; nothing when it has no groups. */
    [[nodiscard]] std::optional<std::vector<ProductGroupNode>> getProductGroupsTree() const;
    /** The size of the target partner's product list and whether it is final. */
    [[nodiscard]] ProductsSize getProductsSize() const;

    // Product tasks ------------------------------------------------------------------------------

    [[nodiscard]] std::optional<ImportState> getImportState(ProductId id) const;
    [[nodiscard]] std::optional<ProductId> getCurrentDownload() const;
    /** The products with a download, scan or removal task, waiting or running, in request order. */
    [[nodiscard]] const std::vector<ProductId>& getDownloadQueue() const;
    [[nodiscard]] const std::vector<ProductId>& getFindQueue() const;
    [[nodiscard]] const std::vector<ProductId>& getRemoveQueue() const;
    using DownloadProductResult = model::DownloadProductResult;
    /** Download, update, repair, resume (a dry run only evaluates; see CoreService). */
    DownloadProductResult downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& customLocation,
                                          DryRun dryRun) noexcept;
    DownloadProductResult updateProduct(ProductId id, DryRun dryRun) noexcept;
    DownloadProductResult repairProduct(ProductId id, DryRun dryRun) noexcept;
    DownloadProductResult resumeDownloadProduct(ProductId id) noexcept;
    void pauseDownloadProduct(ProductId id) noexcept;
    void cancelDownloadProduct(ProductId id) noexcept;
    /** Whether an update (versions compared) or a repair would find nothing against it. */
    [[nodiscard]] bool canUpdateProduct(ProductId id) const;
    [[nodiscard]] bool canRepairProduct(ProductId id) const;
    /** Cancels whatever task the product has. */
    void cancelProductTask(ProductId id) noexcept;
    /** The product's task; nothing without one. */
    [[nodiscard]] std::optional<ProductTaskInfo> getProductTaskInfo(ProductId id) const;
    /** Removal of an installed product without a task (`ProductRemoveComplete`, `ProductRemoveFoundNothing`,
        `ProductRemoveFailed`); its cancel. */
    void removeProduct(ProductId id) noexcept;
    void cancelRemoveProduct(ProductId id) noexcept;
    [[nodiscard]] bool canRemoveProduct(ProductId id) const;
    /** Scan of the folder, three levels deep, for an owned product without a task; its cancel;
        asking the user interface for a folder (`ProductFindBrowseForDirectory`). */
    void findProduct(ProductId id, const std::string& directory) noexcept;
    void cancelFindProduct(ProductId id) noexcept;
    void findProductBrowseForDirectory(ProductId id) noexcept;
    [[nodiscard]] bool canFindProduct(ProductId id) const;
    /** Scan of the partner's content location for every owned product of the partner (the
        answer to `RequestScanAllMissingOwnedProducts`); nothing without a content location. */
    void findAllOwnedProductsOnContentLocation(PartnerId partner) noexcept;

    // Store page, queue-wide, selection and search-wide operations -------------------------------

    /** `ProductOpenStorePage` for a known product with a store address. */
    void openStorePage(ProductId id) noexcept;
    /** Resume, pause or cancel every download of the queue that can take it; cancel every scan
        or removal; and whether any of them can. */
    void resumeAllDownloads() noexcept;
    [[nodiscard]] bool canResumeAllDownloads() const;
    void pauseAllDownloads() noexcept;
    [[nodiscard]] bool canPauseAllDownloads() const;
    void cancelAllDownloads() noexcept;
    [[nodiscard]] bool canCancelAllDownloads() const;
    void cancelAllScans() noexcept;
    [[nodiscard]] bool canCancelAllScans() const;
    void cancelAllRemoves() noexcept;
    [[nodiscard]] bool canCancelAllRemoves() const;

    /** The selection of the product list (see CoreService). */
    void select(ProductId id) noexcept;
    void deselect(ProductId id) noexcept;
    void selectAll() noexcept;
    void deselectAll() noexcept;
    [[nodiscard]] bool isSelected(ProductId id) const;
    [[nodiscard]] std::size_t getSelectionCount() const;
    [[nodiscard]] bool hasSelection() const;
    /** The operations over the selection; the download kinds answer with the merged result. */
    DownloadProductResult performMultipleSelectionDowload(const std::optional<DownloadCustomLocation>& location,
                                                          DryRun dryRun) noexcept;
    DownloadProductResult performMultipleSelectionUpdate(DryRun dryRun);
    DownloadProductResult performMultipleSelectionRepair(DryRun dryRun);
    void performMultipleSelectionRemove();
    void performMultipleSelectionScan(const std::string& directory);
    void performMultipleSelectionScanRequest();
    void performMultipleSelectionCancel();
    [[nodiscard]] bool canPerformMultipleSelectionDownload() const;
    [[nodiscard]] bool canPerformMultipleSelectionUpdate() const;
    [[nodiscard]] bool canPerformMultipleSelectionRepair() const;
    [[nodiscard]] bool canPerformMultipleSelectionRemove() const;
    [[nodiscard]] bool canPerformMultipleSelectionScan() const;
    [[nodiscard]] bool canPerformMultipleSelectionCancel() const;

    /** The operations over the whole search result (see CoreService::searchDownloadAll). */
    DownloadProductResult searchDownloadAll(const std::optional<DownloadCustomLocation>& location, DryRun dryRun) noexcept;
    DownloadProductResult searchUpdateAll(DryRun dryRun) noexcept;
    DownloadProductResult searchRepairAll(DryRun dryRun) noexcept;
    void searchRemoveAll() noexcept;
    void searchScanAll(const std::string& directory) noexcept;
    void searchScanAllRequest() noexcept;
    void searchCancelAll() noexcept;
    [[nodiscard]] bool canSearchDownloadAll() const;
    [[nodiscard]] bool canSearchUpdateAll() const;
    [[nodiscard]] bool canSearchRepairAll() const;
    [[nodiscard]] bool canSearchRemoveAll() const;
    [[nodiscard]] bool canSearchScanAll() const;
    [[nodiscard]] bool canSearchCancelAll() const;
    /** A copy of the pending search-wide task. */
    [[nodiscard]] std::optional<SearchAllTaskRecord> getSearchAllTask() const;

    // Reads of the user interface ---------------------------------------------------------------

    /** The running application's version (as getCurrentVersion). */
    [[nodiscard]] details::SemanticVersion getRunningVersion() const;
    /** The partner used while none is known. */
    [[nodiscard]] PartnerId getDefaultPartnerId() const;
    /** Whether a target partner was selected; getTargetPartnerId falls back to the first or the
        default partner otherwise. */
    [[nodiscard]] bool hasTargetPartner() const;
    /** The e-mail of the user's account at the partner; nothing when it is not connected. */
    [[nodiscard]] std::optional<std::string> getAccountEmail(PartnerId partner) const;
    /** Whether the signed-in user's record named any account. */
    [[nodiscard]] bool hasAnyAccount() const;
    /** Whether an owned product of the partner arrived (as areProductActionsEnabled). */
    [[nodiscard]] bool hasOwnedProductsOf(PartnerId partner) const;
    /** The selected products in selection order. */
    [[nodiscard]] std::vector<ProductId> getSelection() const;
    /** Whether every product of the current search is listed (all pages known). */
    [[nodiscard]] bool isProductListComplete() const;
    /** The current list after the local filters, in display order. */
    [[nodiscard]] std::vector<ProductId> getListedProducts() const;
    /** The current list before the local filters. */
    [[nodiscard]] std::vector<ProductId> getUnfilteredProducts() const;
    /** Whether contents of one of the product's versions are being fetched; false for an
        unknown product. */
    [[nodiscard]] bool isProductContentsFetching(ProductId id) const;
    /** The download folder and whether it is usable. */
    [[nodiscard]] const std::string& getDownloadLocation() const;
    /** Why the download, update or repair that last announced `DownloadFailedToFinish` failed;
        nothing before the first. */
    [[nodiscard]] std::optional<DownloadFailure> getLastDownloadFailure() const;
    /** Why the removal that last announced `ProductRemoveFailed` failed: kLinkOnTheWay with the
        link, else kUnknown; nothing before the first. Message thread. */
    [[nodiscard]] std::optional<DownloadFailure> getLastRemoveFailure() const;
    /** Why the scan that last announced `ProductScanFailed` could not check the install, with the
        product: kAssetListRefused (its asset list names paths outside its folder; the install is
        kept as it was, or as the folder's marker says) with the folder, else kUnknown; nothing
        before the first. Message thread. */
    [[nodiscard]] std::optional<DownloadFailure> getLastScanFailure() const;
    /** The link on the way from the product's install root to its install folder, which every
        repair, update and removal of it refuses; nothing when there is none. Message thread. */
    [[nodiscard]] std::optional<std::string> getInstallLinkOnTheWay(ProductId id) const;
    /** Why the request of the kind that last announced its failure event failed: unreachable,
        refused or an unreadable answer; kUnknown when no answer of the backend said why. Message
        thread. */
    [[nodiscard]] DownloadFailureCause getRequestFailureCause(FailedRequest request) const;
    [[nodiscard]] bool isDownloadLocationValid() const;
    /** The errors that would stop a download, update (`useUpdateFlag`: the product's own update
        mark decides) or repair of the product now; empty: possible. */
    [[nodiscard]] DownloadProductErrors getDownloadProductErrors(ProductId id) const;
    [[nodiscard]] DownloadProductErrors getUpdateProductErrors(ProductId id, bool useUpdateFlag) const;
    [[nodiscard]] DownloadProductErrors getRepairProductErrors(ProductId id) const;

    // Fetching state -------------------------------------------------------------------------

    /** Whether any backend fetch or pending catalogue work is running. */
    [[nodiscard]] bool isFetchingFromServer() const;
    /** Whether a full refresh of the catalogue waits for its first page. */
    [[nodiscard]] bool isRefreshingAllProducts() const;

    /** The service itself, for the few callers that reach it directly (the shell and the user
        interface: start-over, shutdown, backend batches, menu commands). */
    [[nodiscard]] details::service::CoreService& getCoreService() const noexcept { return *m_coreService; }

private:
    /** The entry check: reports "m_isinitialized" when the facade was not initialised. */
    void checkInitialized() const;

    std::shared_ptr<details::service::CoreService> m_coreService;
    bool m_isinitialized = false;
};

} // namespace velk::model

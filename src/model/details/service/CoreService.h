#pragma once

#include "backend/AccountRecords.h"
#include "backend/ApiClient.h"
#include "backend/TlsTrust.h"
#include "concurrency/TaskPriorityQueueThread.h"
#include "concurrency/TaskQueueThread.h"
#include "debug/Log.h"
#include "debug/RepeatedLineLimiter.h"
#include "model/DownloadProduct.h"
#include "model/DryRun.h"
#include "model/FailedRequest.h"
#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/LatestVersionInfo.h"
#include "model/Locations.h"
#include "model/Partner.h"
#include "model/ProductTask.h"
#include "model/SearchAllTask.h"
#include "model/ProductsService.h"
#include "model/ContentNode.h"
#include "model/ProductGroupNode.h"
#include "model/ProductsSize.h"
#include "model/details/ImportController.h"
#include "model/details/InstalledFilesRemoval.h"
#include "model/details/ProductAssets.h"
#include "model/details/ProductInitPage.h"
#include "model/details/ProductManager.h"
#include "model/details/ProductScan.h"
#include "model/details/ProductVersionFile.h"
#include "model/details/ProductVersionParser.h"
#include "model/SemanticVersion.h"
#include "model/details/ScanCache.h"
#include "model/details/service/AssetRequests.h"
#include "platform/MessageThreadTimer.h"
#include "model/details/service/AsyncDataRequest.h"
#include "model/details/service/ImportServiceLink.h"
#include "model/details/service/MarkerWrites.h"
#include "model/details/service/ProductFolders.h"
#include "model/details/service/SignInChallenge.h"
#include "model/details/service/TaskPriorities.h"
#include "model/events/EventBroadcaster.h"
#include "util/FlagSet.h"
#include "util/events/Debouncer.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <gsl/pointers>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velk::model::details::service {

/** What a new search does when its first page arrives (bit numbers of SearchPostActions). */
enum class SearchPostAction : std::uint8_t {
    /** A full refresh: refused while anything is fetched; the catalogue is cleared before the
        first page is applied. */
    kRefreshAll = 0,
    /** The partner's product groups are fetched with the first page (set by searchProducts). */
    kFetchProductGroups = 1,
    /** The groups and status counters are announced after the first page, or its failure. */
    kAnnounceGroupsAndCounters = 2,
};
using SearchPostActions = util::FlagSet<SearchPostAction>;

/** What a search lists: the target partner and the criteria of its query. A plain value. */
struct SearchCriteria {
    PartnerId partner;
    ProductManager::Track::Query query;

    friend bool operator==(const SearchCriteria&, const SearchCriteria&) = default;
};

/** The one object that does the work of the product service: it owns the backend client, the
    product manager, the import controller, the settings file, the priority task thread on which
    every backend request runs and the worker job queue, and it publishes every change of its
    state on the event bus it is given.

    Threads. Its members are read and written on the message thread only (apart from the atomic
    copies named below). Backend work runs on the task thread: a closure holding a strong
    reference to the service (so the service lives until the last one has run) makes the call and
    hands the result back to the message thread, where it is applied. Results reaching the service
    after `shutdown` are dropped there: the facade and the user interface that would read the new
    state are gone, and nothing is published any more.

    Backend clients. A client is made for each arrival of client details and retired by the next
    one or by a start-over. Closures hold their own shared reference to the client they were posted
    for, so a retired client stays valid while they run; its callbacks and results carry the
    generation of the client, and a retired generation changes nothing. Client details and
    partners carry the start they belong to; a start-over drops those of the previous start.

    Ownership: always owned through a std::shared_ptr (made by the facade). `shutdown` ends the
    work; destruction happens when the last reference goes, on the message thread: the task
    thread, the job queue and the debouncer are joined by `shutdown` before the facade lets go,
    and the import callbacks hold the service only through the import link, one step at a time,
    never after `shutdown`. */
class CoreService final : public std::enable_shared_from_this<CoreService> {
public:
    using Settings = ProductsService::Settings;
    using ApiClient = backend::ApiClient;

    /** Builds the members (threads started, settings file opened, save directory checked and
        created) and installs the callbacks of the product manager and the import controller. Posts
        nothing: the service stays idle until `resetAndInitialize`. The first three callbacks are
        required (an empty one is reported as a failed check); `releaseUrlResources` may be empty.
        Message thread. */
    CoreService(gsl::not_null<ProductsService*> service,
                gsl::not_null<events::EventBroadcaster*> broadcaster,
                const Settings& settings,
                std::function<void(std::string_view)> registerCurrentUserId,
                std::function<bool(std::string)> registerUrlResource,
                std::function<bool(std::string&&, const std::string&)> registerDataAsFile,
                std::function<void(std::vector<std::string>)> releaseUrlResources = {});

    /** Removes the callbacks, then destroys the members in reverse order (threads that `shutdown`
        did not release drop their pending work and are joined). */
    ~CoreService();

    CoreService(const CoreService&) = delete;
    CoreService& operator=(const CoreService&) = delete;

    // Life cycle ----------------------------------------------------------------------------

    /** The ordered stop, once: pending asset requests are answered with nothing and no more are
        filed, imports are cancelled and waited for, the task thread and the job queue are joined
        (their pending work dropped), the backend client is released, the settings file is
        written and closed, and the warnings held back are reported. From now on nothing is posted
        or published. Message thread. */
    void shutdown();

    /** Whether `shutdown` has run. */
    [[nodiscard]] bool isShutDown() const noexcept { return m_isShutDown; }

    /** Starts the service, or starts it over: forgets the sign-in (and, without keepRefreshToken,
        the stored refresh token) and the catalogue, cancels the imports, retires the backend
        client and asks the backend for the client details and the partners, then calls `then`.
        The steps after the imports' cancellation run once the import controller is idle: at once
        when nothing was importing, otherwise in a later message, so the message thread never
        waits for an import to stop. A start-over asked for while one waits runs after it, whole.
        Message thread. */
    void resetAndInitialize(bool keepRefreshToken, std::function<void()> then = {});

    /** `resetAndInitialize` keeping the stored refresh token. */
    void initialize() { resetAndInitialize(true); }

    // Start-up and client details -------------------------------------------------------------

    /** Posts the client-details request of the current start. */
    void makeClientDetailsRequest();
    /** Applies the client details: makes the backend client, resumes a stored sign-in and stores
        the latest version (a version text that does not parse fails the start-up). */
    void setupClientDetails(backend::ClientAppDetails details);
    /** A failed client-details request: `LatestVersionRequestFailed` (its cause kept), then
        `DisableSignInPage`. */
    void alertClientDetailsError(backend::ErrorStatus status);
    /** The start-up decision, once client details, partners and the sign-in attempt are in:
        `OpenSignInPage` when nobody is signed in, else the signed-in set-up (once); nothing while
        a mandatory newer version exists. */
    void advanceStartup();

    [[nodiscard]] bool isVersionUpToDate() const;
    [[nodiscard]] bool isMandatoryUpdateAvailable() const;
    [[nodiscard]] const std::optional<LatestVersionInfo>& getLatestVersion() const noexcept { return m_latestVersion; }
    [[nodiscard]] SemanticVersion getCurrentVersion() const noexcept { return m_currentVersion; }
    /** "{host}{base path}/auth" of the current backend client; nothing without one. */
    [[nodiscard]] std::optional<std::string> getAuthUrl() const;

    // Sign-in --------------------------------------------------------------------------------

    /** Begins a sign-in in the browser: a new random state and PKCE verifier are kept (replacing
        those of an earlier sign-in) and the state and the verifier's S256 challenge returned, for
        the sign-in page's "state" and "code_challenge". Nothing when no random text could be made. */
    [[nodiscard]] std::optional<ProductsService::SignInChallenge> beginSignIn();
    /** Exchanges the authorisation code of a sign-in redirect for tokens on the task thread. Only
        the redirect of the latest `beginSignIn` is acted on: without a sign-in begun, or without
        its `state`, the redirect is ignored with a warning (nothing sent, no event) and the
        sign-in under way stays as it was; otherwise its verifier goes with the exchange and is
        used up. `partnerHint` ("kc_idp_hint") is kept for the choice of the first target partner.
        Nothing without a backend client; a sign-in while a refresh token is held is the failed
        check "false", and a code the client receives beside held tokens leaves them alone.
        Success arrives through the client's callbacks; a failure publishes
        `AuthorizationSignInFailed`. */
    void signIn(ApiClient::AuthorizationData data, const std::optional<std::string>& partnerHint,
                const std::optional<std::string>& state);
    /** Signs in with a refresh token on the task thread (nothing without a backend client; a
        sign-in while a refresh token is held is the failed check "false"). Success arrives through
        the client's callbacks; a failure resolves the start-up's sign-in attempt and publishes
        `RefreshTokenSignInFailed`. */
    void signIn(const ApiClient::RefreshTokenData& data);
    /** The start-up sign-in with the refresh token and client id of the settings file; without
        both, the sign-in attempt is resolved at once. */
    void signInWithStoredRefreshToken();
    /** Ends the sign-in: the logout is sent on the task thread, then the service starts over
        without the stored token and publishes `DidSignOut`. Nothing without a backend client;
        without a sign-in the failed check "false". */
    void signOut();
    /** Publishes `RequestSignOut` while signed in, for the user interface to confirm. */
    void requestSignOut();
    /** A partner-connect redirect while signed in. Acted on only when it carries the state of the
        connection begun here in this session (the last connect request's, not yet answered) and
        the auth alias of the partner that connection was begun for; it uses the connection up:
        the user record is read again and that partner becomes the target; `RedirectFromPartner`.
        Any other redirect is ignored and leaves the connection under way, with a warning (each
        kind at most one line per interval). */
    void redirectFromPartner(std::string_view partnerAlias, const std::optional<std::string>& state);
    /** Writes the held refresh token and client id to the settings file and saves it. */
    void persistRefreshTokenProperty();
    /** Removes the refresh token and client id from the settings file and saves it. */
    void clearRefreshTokenProperty();
    /** The set-up once a signed-in user is known: `DidSignIn`, the first user record and its
        30-minute timer, then the stored settings. */
    void performAfterUserSignInSetup();
    [[nodiscard]] bool hasRefreshToken() const noexcept { return m_refreshTokenData.has_value(); }

    // User record --------------------------------------------------------------------------------

    /** Calls its callback (the user-record request) every period while running; stops when
        destroyed. Message thread. */
    class UserRecordTimer final : public juce::Timer {
    public:
        explicit UserRecordTimer(std::function<void()> callback);
        ~UserRecordTimer() override;
        UserRecordTimer(const UserRecordTimer&) = delete;
        UserRecordTimer& operator=(const UserRecordTimer&) = delete;

        void timerCallback() override;
        /** Calls the callback at once, then every `periodMs`; it must not be running yet
            (failed check "!isTimerRunning()"). */
        void fireAndStart(int periodMs);

    private:
        std::function<void()> m_callback;
    };

    /** How often the user record is sent while signed in: 30 minutes. */
    static constexpr int kUserRecordPeriodMs = 1'800'000;

    /** Applies a user record: the user id for the log lines, the accounts and the partners'
        account fields; the first record of a sign-in chooses the target partner.
        `UserAccountsChanged`, then `AvailablePartnersChanged`. */
    void setupUserAccounts(backend::UserData&& data);
    /** A failed user record: the first one of a sign-in signs out; unless quiet,
        `UserDataRetrievalFailed` (its cause kept). */
    void failedUserRecord(bool quiet, backend::ErrorStatus status);
    /** The e-mail of the user's account at the target partner, when there is one. */
    [[nodiscard]] std::optional<std::string> getTargetPartnerUserAccount() const;

    // Partners -------------------------------------------------------------------------------

    /** Posts the partners request of the current start. An answer with usable partners starts
        with them; when it left entries out (each logged with why), the list is asked for again
        every `kPartnersAgainInterval` until an answer leaves none out. */
    void makePartnersRequest();
    /** Applies a non-empty partners answer: `AvailablePartnersChanged`, then the start-up
        decision. */
    void setupPartners(std::vector<backend::Partner> partners);
    /** How long after an answer that left partners out the list is asked for again. */
    static constexpr std::chrono::minutes kPartnersAgainInterval{5};
    /** A failed or empty partners answer: `AvailablePartnersRetrievalFailed` (its cause kept),
        then `DisableSignInPage`. */
    void alertSetupPartnersFailed(backend::ErrorStatus status);
    [[nodiscard]] const std::vector<Partner>& getAvailablePartners() const noexcept { return m_availablePartners; }
    /** The target partner; else the first available partner; else the default partner. */
    [[nodiscard]] PartnerId getTargetPartnerId() const;
    /** Whether a target partner was selected (not only the fallback of getTargetPartnerId). */
    [[nodiscard]] bool hasTargetPartner() const noexcept { return m_targetPartnerId.has_value(); }
    [[nodiscard]] PartnerId getDefaultPartnerId() const noexcept { return m_defaultPartnerId; }
    /** The e-mail of the user's account at the partner; nothing when it is not connected. */
    [[nodiscard]] std::optional<std::string> getAccountEmail(PartnerId partner) const;
    /** Whether the signed-in user's record named any account. */
    [[nodiscard]] bool hasAnyAccount() const noexcept { return !m_userAccounts.empty(); }
    /** Selects the partner whose catalogue is shown (a dry run only evaluates). The current target
        is no change; an unknown partner is `kPartnerNotFound`; a dry run for a partner without a
        linked account is `kPartnerNotConnected`. During a full refresh a real change waits until
        the refresh's first page is applied or fails (the latest request wins). A change starts the
        partner's catalogue, publishes `AvailablePartnersChanged` and `TargetPartnerChanged`
        (`ProductServiceStarted` too with `startUp`) and stores the selection. */
    std::optional<ProductsService::SetPartnerError> setTargetPartnerId(PartnerId id, bool startUp, DryRun dryRun);
    /** The first target partner of a sign-in: the stored selection when it has an account, the
        sign-in's partner hint, the first partner with an account, the first partner, else the
        default partner. */
    [[nodiscard]] PartnerId chooseInitialTargetPartner() const;
    /** Asks the backend for the state with which the partner's account is connected:
        `PartnerAttemptConnect`, or `PartnerConnectFailed`. */
    void refreshPartnerConnectInfo(PartnerId id);
    /** The partner and state of the last successful connect-state answer. */
    [[nodiscard]] std::optional<ProductsService::PartnerConnectAttempt> getPartnerConnectAttempt() const;

    // Settings file --------------------------------------------------------------------------

    /** Applies the stored locations, switches and selected partner (after each sign-in). */
    void loadSettingsProperties();
    void setInstallLocationConfirmation(bool value);
    /** Non-featured versions count as updates, or not: the switch and the settings file at once,
        the products and the product list a slice per step. */
    void setShowNonFeaturedUpdates(bool value);
    /** Always switches file-size mismatches to ignored (the value is not used). */
    void setIgnoreFileSizeMismatch(bool value);
    /** Always sets two concurrent imports (the count is not used). */
    void setDownloadNumConcurrentThreads(std::int64_t count);
    /** Always sets the sequential import flow (the flow is not used). */
    void setImportFlow(ImportFlow flow);
    [[nodiscard]] bool getInstallLocationConfirmation() const noexcept { return m_installLocationConfirmation; }
    [[nodiscard]] bool getShowNonFeaturedUpdates() const noexcept { return m_productManager.getShowNonFeaturedUpdates(); }
    [[nodiscard]] bool getIgnoreFileSizeMismatch() const noexcept { return m_productManager.getIgnoreFileSizeMismatch(); }
    [[nodiscard]] std::int64_t getDownloadNumConcurrentThreads() const { return m_importController.getNumConcurrentImports(); }
    [[nodiscard]] ImportFlow getImportFlow() const { return m_importController.getFlow(); }

    // Content and download locations ---------------------------------------------------------

    /** Applies a set of locations; with `validate` each requested folder is checked first (a
        refused one keeps the current folder and is announced), the old download folder's leftover
        archives are deleted once no download uses them, and the locations are stored. Announces
        missing folders and ends with `DownloadLocationsChanged`. Always true. */
    bool applyLocations(const Locations& request, bool validate);
    /** One partner's content location (validated); a change asks for a scan of its owned products
        (`RequestScanAllMissingOwnedProducts`). */
    void setContentLocation(PartnerId id, std::string_view path);
    /** The download folder (validated). */
    void setDownloadLocation(std::string_view path);
    /** Writes the location keys of the settings file. */
    void persistLocationProperties();
    /** Requests to the user interface to choose a folder: `RequestDownloadLocation`, and for a
        partner `RequestContentLocation`, `RequestContentLocationWithScan` and
        `RequestScanAllMissingOwnedProducts`. */
    void requestDownloadLocation();
    void requestContentLocation(PartnerId id);
    void requestContentLocationWithScan(PartnerId id);
    void requestScanAllMissingOwnedProducts(PartnerId id);
    [[nodiscard]] const std::unordered_map<PartnerId, ContentLocation>& getContentLocations() const noexcept { return m_locations; }
    /** The target partner's entry; null without a target partner or an entry. */
    [[nodiscard]] const ContentLocation* getTargetContentLocation() const;
    [[nodiscard]] std::optional<PartnerId> getContentLocationRequestPartner() const noexcept { return m_requestedContentLocationPartner; }
    [[nodiscard]] const std::string& getDownloadLocation() const noexcept { return m_downloadLocation; }
    [[nodiscard]] bool isDownloadLocationValid() const noexcept { return m_isDownloadLocationValid; }
    /** The folder the last location change refused because no file can be made in it; nothing
        when it refused none for that reason. */
    [[nodiscard]] const std::optional<std::string>& getUnwritableLocation() const noexcept { return m_unwritableLocation; }
    /** Deletes the leftover package archives ("tvpack_*.zip") of the current download folder. */
    void syncRemoveDownloadTemporaryFiles();

    // Catalogue data -------------------------------------------------------------------------

    /** Starts a new search of the target partner's catalogue: its first page (and with
        kFetchProductGroups the partner's groups) on the task thread, applied when it arrives
        unless a later search or a catalogue reset made it outdated. Nothing without a backend
        client or a target partner; a full refresh is refused while anything is fetched, any other
        search while a full refresh runs. */
    void searchProducts(SearchPostActions actions);
    /** A full refresh: the catalogue is read again from its first page, after the products cache. */
    void refreshAllProducts() { searchProducts(SearchPostAction::kRefreshAll); }
    /** Whether retrySearch would search: the latest search failed and its kind may run now (a full
        refresh while nothing is fetched, another search while no full refresh runs). */
    [[nodiscard]] bool canRetrySearch() const noexcept;
    /** Repeats the latest search after it failed, with its actions; nothing when canRetrySearch
        is false. */
    void retrySearch();
    /** Fetches a further page of the current search (index and size above 0). */
    void retriveProductsPage(const PagesTracker::PageRequest& request);
    /** Fetches a page of the partner's owned products while its owned track is fetching: the
        track's first page when `page` is empty. Nothing during a full refresh. */
    void fetchOwnedProducts(PartnerId partner, const std::optional<PagesTracker::PageRequest>& page);
    /** The list shows the item at `index` last: fetches the page it needs, or reveals the next
        page held here (`ProductsListChanged`). A negative index does nothing. */
    void updateLastVisibleProduct(std::int64_t index);

    /** The search criteria. Each change starts a new search, then publishes its event
        (`ProductSearchFilterChanged`, `ProductGroupFilterChanged`, `ProductOrderByChanged`,
        `ProductExclusiveStatusFilterChanged`); no change does nothing. */
    void setSearchFilter(const std::string& text);
    void setProductGroupFilter(ProductGroupId group);
    void clearProductGroupFilter();
    void setProductOrderBy(const ProductOrderBy& order);
    void clearProductOrderBy();
    void setProductExclusiveStatusFilter(ProductExclusiveStatusFilter filter);
    void clearProductExclusiveStatusFilter();
    [[nodiscard]] const std::string& getSearchFilter() const noexcept { return m_productManager.getSearchFilter(); }
    [[nodiscard]] std::optional<ProductGroupId> getProductGroupFilter() const noexcept { return m_productManager.getGroupFilter(); }
    [[nodiscard]] std::optional<ProductOrderBy> getProductOrderBy() const noexcept { return m_productManager.getOrderBy(); }
    [[nodiscard]] std::optional<ProductExclusiveStatusFilter> getProductExclusiveStatusFilter() const noexcept
    {
        return m_productManager.getExclusiveStatusFilter();
    }
    /** The sizes of the target partner's three status sets; zeros without a target partner. */
    [[nodiscard]] ProductManager::StatusSetSizes getProductExclusiveStatusCounters() const;
    /** Whether an owned product of the partner arrived. */
    [[nodiscard]] bool areProductActionsEnabled(PartnerId partner) const
    {
        return m_productManager.getProductActionsEnabledPartners().contains(partner);
    }
    /** The current search's list, in list order. */
    [[nodiscard]] std::span<const ProductData* const> getVisibleProducts() const noexcept { return m_productManager.getVisibleProducts(); }
    /** Every product held, in arrival order. */
    [[nodiscard]] std::span<const ProductData* const> getAllProducts() const noexcept { return m_productManager.getAllProducts(); }
    /** Whether every page of the current search is listed. */
    [[nodiscard]] bool isProductListComplete() const noexcept { return m_productManager.isSearchComplete(); }
    /** The current search's list before the local status filter, in arrival order. */
    [[nodiscard]] std::vector<ProductId> getUnfilteredProducts() const { return m_productManager.getUnfilteredSearchProducts(); }
    /** The product's public record, or null. */
    [[nodiscard]] const ProductData* getProduct(ProductId id) const noexcept;

    [[nodiscard]] std::uint64_t getSearchDataVersion() const noexcept { return m_searchDataVersion; }
    /** Raises the search data version (and its copy for task-thread closures) by one. */
    void incrementSearchDataVersion();
    /** Whether a request's catalogue or search data version is no longer the current one. */
    [[nodiscard]] bool isOutdatedRequest(std::uint64_t remoteDataVersion) const;
    [[nodiscard]] bool isOutdatedSearch(std::uint64_t searchDataVersion) const;
    /** isOutdatedRequest for task-thread closures (a call on the message thread is reported). */
    [[nodiscard]] bool isOutdatedRequestThreadSafe(std::uint64_t remoteDataVersion) const;
    /** isOutdatedSearch for task-thread closures (a call on the message thread is reported). */
    [[nodiscard]] bool isOutdatedSearchThreadSafe(std::uint64_t searchDataVersion) const;

    /** Forgets the catalogue (every request under way becomes outdated), keeping the products
        that sit in a task queue: the fetch flags and sets, the selection and the product lists are
        cleared, then `ProductGroupsChanged`, `ProductsListChanged`,
        `ProductExclusiveStatusCountersChanged` and `SelectionChanged` are published. The dropped
        products are destroyed on the task thread; with `giveBackMemory` the allocator then gives
        the freed pages back to the system. */
    void clearRemoteData(bool giveBackMemory);
    /** Marks a full refresh (when nothing is fetched) and clears the catalogue. */
    void clearRemoteDataForRefresh();
    [[nodiscard]] std::uint64_t getRemoteDataVersion() const noexcept { return m_remoteDataVersion; }
    /** Raises the catalogue data version (and its copy for task-thread closures) by one. */
    void incrementRemoteDataVersion();

    // Versions and contents --------------------------------------------------------------------

    /** Fetches the version records of the ids in batches of at most 512 distinct ids, those of
        `second` first; nothing when `first` is empty. Normal priority, or with `lowPriority` the
        first batch at 4 and the rest at 2. */
    void fetchProductVersions(const std::vector<ProductVersionId>& first, const std::vector<ProductVersionId>& second,
                              bool lowPriority);
    /** Fetches the packages and assets of a version, urgent or not, unless they are complete or
        already being fetched. Whether a fetch of them is under way afterwards. */
    bool ensureProductContents(ProductVersionId versionId, bool urgent);
    /** Files a worker's request for the asset list of a version: it is answered on the message
        thread with the list (empty for a version that cannot carry contents), or with nothing
        when the contents cannot be had, the requester's task ends or the service starts over or
        shuts down. Every requester of a version waits for the same fetch. Nothing is filed after
        shutdown (the request answers nothing). Any thread. */
    static void makeVersionAssetsDataRequest(const std::shared_ptr<CoreService>& service, ProductVersionId versionId,
                                             AssetRequester requester, AsyncDataRequest<ProductAssets>&& request);
    /** Stores the package list an import fetched for a version, or reports its failure
        (`ProductPackageDetailsRetrievalError`). */
    void setupPackageDetails(ProductVersionId versionId, const ApiClient::Result<std::vector<backend::PackageInfo>>& packages);
    /** Whether the contents of the version are being fetched. */
    [[nodiscard]] bool isFetchingContents(ProductVersionId versionId) const { return m_fetchingContents.contains(versionId); }
    /** For each version whose contents are being fetched, in the order the fetches started: a
        product of the target partner using it, else the first product using it, else 0. */
    [[nodiscard]] std::vector<ProductId> getFetchingContentsProductIds() const;
    /** Whether the contents of a version of the product are being fetched; nothing for an
        unknown product. */
    [[nodiscard]] std::optional<bool> isFetchingProductContents(ProductId id) const;

    /** Whether the product's contents can be inspected: its target version's record is known,
        of type 0 and with assets. */
    [[nodiscard]] bool hasMissingContents(ProductId id) const;
    /** Opens the product in the inspector: the inspect filter emptied, its contents fetched
        urgently when incomplete, then `ProductInspect`. */
    void inspectProduct(ProductId id);
    /** The same for its missing files: `ProductInspectMissingContents`. */
    void inspectMissingContents(ProductId id);
    /** The inspector's search text; a change publishes `InspectSearchFilterChanged`. */
    void setInspectSearchFilter(const std::string& text);
    [[nodiscard]] const std::string& getInspectSearchFilter() const noexcept { return m_productManager.getInspectSearchFilter(); }

    // Products cache ---------------------------------------------------------------------------

    /** "ProductsCache" in the save directory; nothing without a save directory. */
    [[nodiscard]] std::optional<juce::File> productsCachePath() const;
    /** Writes the product manager's saved records to the products cache file: the tree is made
        here a slice per step (a change meanwhile starts it again), then written on a task of its
        own through a temporary file that replaces the old file once it is on the disk (a failed
        write leaves the old file whole). */
    void saveProductCacheToDisk();
    /** The debounced save: saveProductCacheToDisk when a change is not in a tree written or being
        made, so changes that a save right after them took (an install's end) are not written
        twice. */
    void saveProductCacheIfChanged();
    /** Reads the products cache file on the cache writer (after the writes posted before it) and,
        back on the message thread, makes its records the product manager's saved records waiting
        for their products, unless the catalogue was reset meanwhile; then runs `then`, also when
        there is no file to read. A missing, empty or damaged file restores nothing. */
    void loadProductsDiskCache(std::function<void(CoreService&)> then);

    // Product tasks ----------------------------------------------------------------------------

    /** Adds a waiting task of the kind for a product without one: the end of its kind's queue.
        `ProductTasksChanged`, `ProductTaskChanged` and the queue's events. */
    void registerProductTask(ProductId id, ProductTaskType type, bool userRequested,
                             const std::optional<ProductTaskSubType>& subType,
                             const std::optional<ProductVersionId>& versionId);
    /** Makes the product's task the running one of its kind (nothing when it has no task any
        more): `ProductImportStart`, `ProductScanStart` or `ProductRemoveStart`. */
    void registerCurrentProductTask(ProductId id, ProductTaskType task);
    /** Removes the product's task and takes it out of its queue, ending it when it runs; the
        events of the queue are published in any case. `isCurrent`: whether the caller knows the
        task ran (a job's result), had not started (a cancellation), or does not know. */
    void clearProductTask(ProductId id, ProductTaskType task, std::optional<bool> isCurrent);
    /** Ends the running download: `CurrentImportChanged`, `ProductImportEnd`, ... */
    void clearCurrentImport(ProductId id);
    /** Cancels whatever task the product has. */
    void cancelProductTask(ProductId id);
    /** Cancels the product's download: its import is cancelled, and a download that has not
        started is cleared at once. */
    void cancelDownloadProduct(ProductId id);
    /** Cancels the product's scan or removal: its cancel flag is set, and one that is not running
        is cleared at once. A second cancel does nothing. */
    void cancelFindProduct(ProductId id);
    void cancelRemoveProduct(ProductId id);
    /** The product's task as the views read it; nothing without one. */
    [[nodiscard]] std::optional<ProductTaskInfo> getProductTaskInfo(ProductId id) const;
    [[nodiscard]] std::optional<ProductTaskType> getProductTaskType(ProductId id) const;
    /** Nothing unless the product's task is a scan (a removal); else whether it runs. */
    [[nodiscard]] std::optional<bool> isCurrentScan(ProductId id) const;
    [[nodiscard]] std::optional<bool> isCurrentRemoval(ProductId id) const;
    [[nodiscard]] std::optional<ProductId> getCurrentDownload() const noexcept { return m_currentDownload; }
    /** Why the request of the kind that last published its failure event failed: kUnknown when
        no answer of the backend said why (or none failed yet). Message thread. */
    [[nodiscard]] DownloadFailureCause getRequestFailureCause(FailedRequest request) const noexcept
    {
        return m_requestFailureCauses[static_cast<std::size_t>(request)];
    }
    /** Keeps why the request failed (nothing: no backend answer says why) and publishes the
        request's failure event. Message thread. */
    void publishRequestFailure(FailedRequest request, std::optional<backend::ErrorStatus> status);
    /** Why the import that last published `DownloadFailedToFinish` failed. Message thread. */
    [[nodiscard]] const std::optional<DownloadFailure>& getLastDownloadFailure() const noexcept
    {
        return m_lastDownloadFailure;
    }
    /** Why the removal that last published `ProductRemoveFailed` failed: kLinkOnTheWay with the
        link, or kUnknown. Message thread. */
    [[nodiscard]] const std::optional<DownloadFailure>& getLastRemoveFailure() const noexcept
    {
        return m_lastRemoveFailure;
    }
    /** Why the scan that last published `ProductScanFailed` could not check the install, with
        the product: kAssetListRefused with the folder searched or kept as its marker says, else
        kUnknown. Message thread. */
    [[nodiscard]] const std::optional<DownloadFailure>& getLastScanFailure() const noexcept
    {
        return m_lastScanFailure;
    }
    /** The folder the product's install folder was made in: the one its install record keeps
        when that lies at installRootFor's root or above it, else installRootFor's (a record that
        kept a brand or product folder as its root gets the folder above them). Empty when the
        product has no location. Nothing on the way from it to the install folder is reached
        through a link. Message thread. */
    [[nodiscard]] std::string installRootOf(const Product& product) const;
    /** The root of the product's install folder at the location, which every install, repair,
        update and removal works from: the content folder (of any partner) that holds it, as every
        folder below one may be one the program made; else the folder above the names the program
        makes for the product's folder under its partner's layout (brand level, product folder)
        when the location ends in them, else the location's parent (installRootForLocation).
        Message thread. */
    [[nodiscard]] std::string installRootFor(const ProductData& product, const std::string& location) const;
    /** The root of a folder a scan found the product in: the recorded root for its recorded
        folder; else the deepest folder holding it of the content folders, the product's own
        recorded root (a chosen parent) and the roots of other installs whose folder holds it;
        else the folder is the user's own and its root its parent, whatever its names. Message
        thread. */
    [[nodiscard]] FoundInstallRoot foundRootFor(const Product& product, const std::string& location) const;
    /** Whether the product's folder has a brand level: its partner's layout, or the product's own
        flag while its partner is not available. The one place that decides it. Message thread. */
    [[nodiscard]] bool separatesByBrand(const ProductData& product) const;
    /** The folders where the program makes product folders for every partner: the content folders
        and their defaults. Message thread. */
    [[nodiscard]] std::vector<std::string> programFolders() const;
    /** Records why the product's running import fails; the first cause of an import counts. Any
        thread (an import thread): the record is made on the message thread, before the import's
        end arrives there. */
    static void reportImportFailure(std::shared_ptr<CoreService> self, ProductId id, DownloadFailure failure);
    [[nodiscard]] const std::vector<ProductId>& getDownloadQueue() const noexcept { return m_downloadQueue; }
    [[nodiscard]] const std::vector<ProductId>& getFindQueue() const noexcept { return m_findQueue; }
    [[nodiscard]] const std::vector<ProductId>& getRemoveQueue() const noexcept { return m_removeQueue; }
    [[nodiscard]] std::optional<ImportState> getImportState(ProductId id) const { return m_importController.getImportState(id); }

    // Scans and removals ------------------------------------------------------------------------

    /** Asks for a scan of the folder (with `userRequested` three levels deep, else the folder
        alone) for an owned product without a task; nothing otherwise. */
    void findProduct(ProductId id, const std::string& directory, bool userRequested);
    [[nodiscard]] bool canFindProduct(ProductId id) const;
    /** `ProductFindBrowseForDirectory` for a product without a task. */
    void findProductBrowseForDirectory(ProductId id);
    /** Scans the recorded install location of each product that has one (not user requested). */
    void recheckInstallLocations(const std::vector<ProductId>& ids);
    /** For each owned product that the service knows no install of: reads the version marker of
        its default install folder on a queue of its own (never behind scans), and when the marker
        names the product at a version it lists, records it there as a restored install is (its
        state being checked) and scans the folder (not user requested). So an install whose
        products cache write never reached the disk (the program ended first) is found at the next
        start. The products count as being checked until their marker is read. */
    void findInstallsTheCacheMissed(const std::vector<ProductId>& ids);
    /** Whether the product's install is being checked: its install folder's marker is still
        being read. Its card shows it so, never as missing. */
    [[nodiscard]] bool isCheckingInstall(ProductId id) const { return m_installChecks.contains(id); }
    /** What stands where the product's version marker or install protocol record belongs (a
        folder that holds files, a pipe, a link), by its full path, when the last marking or
        removal of the product met it and left it as it is: the install could not be marked there.
        Nothing otherwise. Message thread. */
    [[nodiscard]] std::optional<std::string> getInstallRecordInTheWay(ProductId id) const;
    /** Scans the partner's content location for each of its owned products (user requested),
        fetching its owned products first when they were never fetched; products that arrive
        while they are fetched are scanned on arrival. Nothing without a content location. */
    void findAllOwnedProductsOnContentLocation(PartnerId partner);
    /** Asks for the removal of a product without a task that is installed, or whose folder still
        holds its version marker entry or install protocol where a scan no longer finds it (a
        removal the program did not live to finish); its job is made once the version's contents
        are known. */
    void removeProduct(ProductId id);
    /** Whether removeProduct would act: the product has no task and is installed or left files
        of an install where it is no longer found. */
    [[nodiscard]] bool canRemoveProduct(ProductId id) const;
    /** The folder removeProduct would remove the product's files from: its install folder, or
        the folder an install left files in; nothing when there is none. Message thread. */
    [[nodiscard]] std::optional<std::string> getRemovalFolder(ProductId id) const;
    /** The first link on the way from the located product's install root to its install folder
        (every repair, update and removal of it refuses one); nothing when there is none or the
        product is not located. Message thread. */
    [[nodiscard]] std::optional<std::string> getInstallLinkOnTheWay(ProductId id) const;

    /** The product's content tree (installed version when located, else the target), cached
        until the product's install state or the inspect filter changes; null while the
        version's contents are incomplete. */
    [[nodiscard]] const std::vector<ContentNode>* getProductContents(ProductId id);
    /** The target partner's product-group tree; nothing when it has no groups. */
    [[nodiscard]] std::optional<std::vector<ProductGroupNode>> getProductGroupsTree() const;
    /** The size of the target partner's current product list and whether it is final. */
    [[nodiscard]] ProductsSize getProductsSize() const;

    // Downloads, updates and repairs -------------------------------------------------------------

    /** The reasons a download, update or repair of the product cannot proceed; none: it can.
        An update with `useUpdateFlag` trusts the product's update flag, else compares versions. */
    [[nodiscard]] DownloadProductErrors getDownloadProductErrors(ProductId id) const;
    [[nodiscard]] DownloadProductErrors getUpdateProductErrors(ProductId id, bool useUpdateFlag) const;
    [[nodiscard]] DownloadProductErrors getRepairProductErrors(ProductId id) const;
    /** Downloads and installs the product's target version, into the custom location when one is
        given. A dry run only evaluates: the folders it would use, the space it needs on each
        volume, and whether paths would be too long. A real run queues the download. */
    DownloadProductResult downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& customLocation,
                                          DryRun dryRun);
    /** Installs the target version over the installed one, then removes what the installed
        version had and the target has not. */
    DownloadProductResult updateProduct(ProductId id, DryRun dryRun);
    /** Fetches again the packages of the installed version that are missing or have files of the
        wrong size; files of the right size stay. */
    DownloadProductResult repairProduct(ProductId id, DryRun dryRun);
    /** Queues a paused download again with the request it was made with. */
    DownloadProductResult resumeDownloadProduct(ProductId id);
    /** Pauses a waiting or running download (it keeps its place in the queue). */
    void pauseDownloadProduct(ProductId id);
    [[nodiscard]] bool canPauseDownloadProduct(ProductId id) const;
    [[nodiscard]] bool canResumeDownloadProduct(ProductId id) const;
    /** Records the product's installed version in the version marker of its install folder. The
        write runs on the products cache writer, before any cache write asked for later. */
    void setupProductVersionFileMarker(ProductId id, InstallVersionTaskType taskType);

    // Selection and bulk operations ------------------------------------------------------------

    /** Selects a listed product; selecting the last unselected owned product of the list selects
        every listed product (`selectAll`). `ProductSelectionChanged`, then `SelectionChanged`. */
    void select(ProductId id);
    /** Deselects a listed product; deselecting the last selected owned product of the list
        empties the selection (`deselectAll`). */
    void deselect(ProductId id);
    /** Selects every listed product, owned or not. */
    void selectAll();
    /** Empties the selection: `ProductSelectionChanged` and `SelectionChanged` for each product. */
    void deselectAll();
    [[nodiscard]] bool isSelected(ProductId id) const { return m_selection.contains(id); }
    [[nodiscard]] std::size_t getSelectionCount() const noexcept { return m_selection.size(); }
    [[nodiscard]] bool hasSelection() const noexcept { return !m_selection.empty(); }
    /** Calls `callback` for each selected product of the visible list, in list order. */
    void iterateOrderedMultipleSelection(const std::function<void(ProductId)>& callback) const;
    /** The download, update and repair of every selected product that can take it, merged into one
        result; only `kNoop` when none can. */
    DownloadProductResult performMultipleSelectionDownload(const std::optional<DownloadCustomLocation>& location,
                                                           DryRun dryRun);
    DownloadProductResult performMultipleSelectionUpdate(DryRun dryRun);
    DownloadProductResult performMultipleSelectionRepair(DryRun dryRun);
    /** Removes, scans in `directory`, cancels every selected product that can take it. */
    void performMultipleSelectionRemove();
    void performMultipleSelectionScan(const std::string& directory);
    void performMultipleSelectionCancel();
    /** `MultipleSelectionFindBrowseForDirectory` while something is selected. */
    void performMultipleSelectionScanRequest();
    /** Whether the operation would do anything for some selected product. */
    [[nodiscard]] bool canPerformMultipleSelectionDownload() const;
    [[nodiscard]] bool canPerformMultipleSelectionUpdate() const;
    [[nodiscard]] bool canPerformMultipleSelectionRepair() const;
    [[nodiscard]] bool canPerformMultipleSelectionRemove() const;
    [[nodiscard]] bool canPerformMultipleSelectionScan() const;
    [[nodiscard]] bool canPerformMultipleSelectionCancel() const;
    /** Folds one product's result into the merged one: errors joined, the sizes of each volume
        added (downloads: the larger), `kNotEnoughSpace` when they reach the free bytes, the ids
        joined and the folders those of a many-product answer. */
    static void mergeDownloadProductResults(const DownloadProductResult& product,
                                            std::optional<DownloadProductResult>& merged);

    // Search-wide operations -------------------------------------------------------------------

    /** Downloads, repairs or updates every product of the search result. While pages of the list
        are missing the whole result is fetched first (only `kNoop` now, `ResumeSearchAllTask`
        with the result later); the real run after such a dry run goes over the fetched list. */
    DownloadProductResult searchDownloadAll(const std::optional<DownloadCustomLocation>& location, DryRun dryRun,
                                            AllSearchDownloadType type);
    /** Removes, scans in `directory`, cancels every product of the search result (the whole
        result fetched first while pages are missing). */
    void searchRemoveAll();
    void searchScanAll(const std::string& directory);
    void searchCancelAll();
    /** `SearchScanAllFindBrowseForDirectory`, unless a task is being fetched. */
    void searchScanAllRequest();
    /** Whether the search-wide operation would do anything. */
    [[nodiscard]] bool canSearchDownloadAll() const;
    [[nodiscard]] bool canSearchUpdateAll() const;
    [[nodiscard]] bool canSearchRepairAll() const;
    [[nodiscard]] bool canSearchRemoveAll() const;
    [[nodiscard]] bool canSearchScanAll() const;
    [[nodiscard]] bool canSearchCancelAll() const;
    [[nodiscard]] std::optional<SearchAllTaskRecord> getSearchAllTask() const { return m_searchAllTask; }
    /** A download-type action over the visible list, or the operations track's list. */
    DownloadProductResult immediatDownloadTypeSearchDownloadAll(DryRun dryRun, AllSearchDownloadType type,
                                                                bool useOperationsTrack,
                                                                const std::optional<DownloadCustomLocation>& location);
    /** Runs the pending task once the operations track is complete. */
    void runPendingSearchAllTask();
    /** Whether the pending task can run: the target version of every product of the chosen list
        is known (always for the kinds that need no versions). */
    [[nodiscard]] bool areSearchAllTaskVersionsReady(bool useOperationsTrack) const;
    [[nodiscard]] bool hasDownloadKindSearchAllTask() const;
    /** Fetches a page of the operations track (its first page without `page`); a fetch that
        cannot be made drops the pending task. */
    void fetchOperationProducts(const std::optional<PagesTracker::PageRequest>& page);

    // Work across threads ----------------------------------------------------------------------

    /** Runs the task on the task thread at the priority and blocks the calling thread until it
        has run; true then. False, as soon as it is known, when the task will never run: there is
        no task thread (after `shutdown`), or the task thread was destroyed with the task still
        waiting. The caller treats that as a request that failed. Worker threads only, never the
        task thread itself. */
    [[nodiscard]] bool performSyncApiClientTask(TaskPriority priority, std::function<void()> task);
    /** Why the last contents fetch of the version failed, if it did and no fetch of it has
        succeeded since: a worker whose asset request was answered without a list learns the
        cause here. Any thread. */
    [[nodiscard]] std::optional<backend::ErrorStatus> contentsFailureOf(ProductVersionId versionId) const;

    /** The backend requests a bulk operation over the products makes: the package count of each
        product's target version, for the products the filter (when given) accepts. */
    [[nodiscard]] std::uint64_t countMultipleSelectionRequests(const std::unordered_set<ProductId>& products,
                                                               const std::function<bool(ProductId)>& filter) const;
    /** Opens a backend-connection batch for `count` requests (two or more): the backend client's
        requests share one connection until `resetApiClientBatch`. */
    void setupApiClientBatch(std::uint64_t count);
    /** Closes the batch behind every request of it, closing the connection. */
    void resetApiClientBatch();

    /** Recomputes whether anything is fetched from the server; publishes
        `IsFetchingFromServerChanged` only when that changed. */
    void updateIsFetchingFromServer();
    [[nodiscard]] bool isFetchingFromServer() const noexcept { return m_isFetchingFromServer; }
    [[nodiscard]] bool isRefreshingAllProducts() const noexcept { return m_isRefreshingAllProducts; }

    // Events ---------------------------------------------------------------------------------

    /** Publishes one event on the bus; listeners get it later, on the message thread. */
    template<typename Event, typename... Payload>
    void broadcastEvent(Payload&&... payload)
    {
        m_eventBroadcaster->broadcast(Event{std::forward<Payload>(payload)...});
    }

private:
    friend class CoreServiceTestAccess;

    /** Runs `apply` with the service on the message thread, holding `self` until it has run;
        dropped after `shutdown`. Any thread. */
    template<typename Apply>
    static void applyOnMessageThread(std::shared_ptr<CoreService> self, Apply apply)
    {
        juce::MessageManager::callAsync([self = std::move(self), apply = std::move(apply)]() mutable {
            if (!self->m_isShutDown)
                apply(*self);
        });
    }

    /** `applyOnMessageThread` for work that belongs to one backend client: dropped once that
        client's generation is no longer the current one. */
    template<typename Apply>
    static void applyForApiClient(std::shared_ptr<CoreService> self, std::uint64_t generation, Apply apply)
    {
        applyOnMessageThread(std::move(self), [generation, apply = std::move(apply)](CoreService& service) mutable {
            if (generation == service.m_apiClientGeneration)
                apply(service);
        });
    }

    /** Installs the callbacks that stay for the service's life: the product manager's and the
        import controller's. */
    void setupCallbacks();
    /** Installs a backend client's three callbacks, tagged with its generation. */
    void setupApiClientCallbacks(ApiClient& client, std::uint64_t generation);
    /** Removes the callbacks of the product manager and of the backend client. */
    void clearCallbacks();
    /** Retires the backend client: later results and callbacks of it change nothing. */
    void retireApiClient();

    /** Applies the message-thread side of the backend client's callbacks. */
    void applySignedIn();
    void applySignedOut();
    void applyRefreshToken(ApiClient::RefreshTokenData data);

    /** The start-over in front of m_startOvers, up to the cancellation of the imports; its end
        follows once the import controller is idle. */
    void beginStartOver();
    /** The rest of the start-over in front of m_startOvers, then its `then`; then begins the next
        one waiting, if any. */
    void finishStartOver();

    /** The message-thread side of an import's progress. */
    void applyImportProgress(ProductId productId);

    /** What a download, update or repair fetches: kept with its task, so that a resume fetches
        the same. */
    struct DownloadRequest {
        std::optional<ProductVersionId> previousVersionId; ///< an update's installed version
        ProductVersionId versionId;                        ///< the version installed
        bool isRepair = false;
        /** Empty: the version's packages, fetched from the backend during the import. */
        std::vector<AssetPackageId> packageIds;
        bool isWholeVersion = true;
        /** The folder the install folder was made in (the chosen parent or the partner's content
            folder); empty until the first real run sets it, then kept through pause and resume:
            nothing is written through a link below it. */
        std::string installRoot;
    };
    /** The folders of a download, in the order of DownloadProductResult. */
    struct ImportFolders {
        std::string installLocation;
        std::string defaultInstallLocation;
        std::string contentLocation;
        std::string customParentLocation;
        std::string existingInstallLocation;
    };
    /** The package ids the product manager holds for the version (empty when none). */
    [[nodiscard]] std::vector<AssetPackageId> knownPackageIds(ProductVersionId versionId) const;
    /** The common worker of the requests: the folders, then the evaluation or the import. */
    DownloadProductResult downloadPackages(const DownloadRequest& request, const ProductData& product,
                                           const ProductVersion& version,
                                           std::optional<DownloadCustomLocation> customLocation, DryRun dryRun,
                                           bool isResume);
    /** A dry run's answer: sizes and volumes, path lengths, the folders. */
    [[nodiscard]] DownloadProductResult evaluateDownload(const DownloadRequest& request, const ProductData& product,
                                                         const ProductVersion& version, const ImportFolders& folders) const;
    /** Checks and creates the folders a download needs; the flags of every failure. A chosen
        install folder is not made through a link on the way to it from `installRoot` (empty: the
        partner's content folder); the import refuses that link before fetching anything. */
    std::expected<ImportFolders, DownloadProductErrors> createImportFolders(
        const ProductData& product, const std::optional<DownloadCustomLocation>& customLocation,
        const std::string& installRoot = {});
    /** The product's folder inside a parent folder (brand level, product folder name); nothing
        when its partner is not available. */
    [[nodiscard]] std::optional<std::string> productFolderIn(const std::string& parent, const ProductData& product) const;
    /** The existing install folder, else the product's folder in its partner's content location. */
    [[nodiscard]] std::optional<std::string> defaultInstallFolder(const ProductData& product) const;
    /** The folder a new import's install folder is made in: the root of the existing install
        folder it goes to, else installRootFor's root of the install location. */
    [[nodiscard]] std::string importRoot(const ProductData& product, const std::string& installLocation) const;
    /** Makes a chosen install folder below its root (`installRoot`, else as importRoot chooses;
        the root itself is the user's and made as it is spelled) without following links; true
        when it is a folder afterwards, or a link on the way is left for the import to name. */
    [[nodiscard]] bool createChosenInstallFolder(const ProductData& product, const std::string& folder,
                                                 const std::string& installRoot) const;
    /** The five callbacks of one import. Nothing is fetched or written while a link lies on the
        way from the request's `installRoot` to the install location. */
    ImportController::Callbacks makeImportCallbacks(const DownloadRequest& request, const ProductData& product,
                                                    bool removePreviousAssets, const std::string& installLocation);
    /** The message-thread side of an import's start and end. */
    void applyImportStart(ProductId id);
    void applyImportEnd(ProductId id, const ImportState& state);

    /** Answers every asset request waiting for the message thread with nothing; with
        `closeFiling`, no further request is filed. */
    void abandonAssetRequests(bool closeFiling);
    /** Cancels every product task (sign-out, shutdown). */
    void cancelAllProductTasks();

    /** Removes the folder of outdated saved resources ("thumbnails" below the save directory)
        on an asynchronous task; nothing without a save directory. */
    void clearOutdatedResources();

    std::unordered_set<ProductId> collectQueuedProductIds() const;

    /** The user-record request on the task thread; its answer is applied on the message thread. */
    void sendUserRecord();
    /** The first user record of a sign-in is no longer outstanding. */
    void endInitialUserRecord();
    /** The sign-in ended without tokens on the client: the start-over and `DidSignOut`, unless a
        start-over already forgot the refresh token. */
    void applyLocalSignOut();

    /** Brings the partners' thumbnails up to date on the task thread: cached files younger than
        168 hours are registered with the user interface, the others downloaded, registered and
        written to the cache on the job queue. */
    void downloadPartnerThumbnails(const std::vector<backend::Partner>& partners);
    /** Whether a partners request belongs to the start or asks again for partners left out. */
    enum class PartnersRequest { kStartUp, kAgain };
    /** Posts a partners request whose answer (thumbnails brought up to date first) is applied
        on the message thread, unless a start-over came in between. */
    void requestPartners(PartnersRequest kind);
    /** Applies a partners answer of the start: its usable partners, or the failure when it has
        none; asks again later when entries were left out. */
    void applyStartUpPartners(ApiClient::Result<ApiClient::PartnerList> answer);
    /** Applies an answer asked for again: the partners not known yet join the list (the known
        ones stay as they are); asks again later unless the answer left none out. */
    void applyPartnersAgain(ApiClient::Result<ApiClient::PartnerList> answer);
    /** Asks for the partners again after `kPartnersAgainInterval` (a later call starts over). */
    void askForPartnersLater();
    /** The tick of the partners timer: asks for the list again, unless a start-over came in
        between (that start asks for it itself). */
    void askForPartnersAgain();
    /** Adds the answered partners that are not in the list yet, in the answer's order (the known
        ones stay as they are, also those the answer leaves out), with their default content
        locations (the stored ones once the signed-in set-up has read the settings) and the
        user's accounts at them: `DownloadLocationsChanged`, `AvailablePartnersChanged`. Nothing
        when none is new. */
    void mergeLaterPartners(std::vector<Partner> answered);
    /** The content location the settings file holds for a partner, when it holds one. */
    [[nodiscard]] std::optional<std::string> storedContentLocation(PartnerId partner) const;
    /** Applies the target partner requested during a full refresh, now that it has ended. */
    void applyPendingTargetPartner();
    /** Searches again when the list was answered without a request and the set of its status
        filter holds products now. */
    void searchAgainOnceFilteredSetFills();
    /** Stores the target partner (or removes the key without one) and saves. */
    void persistSelectedPartner();

    /** Saves the settings file when it has unsaved changes, or when the last save failed: the
        values as they are now are written on the products cache writer, after the saves asked
        for before, readable by its owner only (it holds the refresh token). */
    void saveSettingsFile();
    /** At the service's end: saves what is unsaved and waits for the saves; a save that failed
        (the last one) is written once more. */
    void saveSettingsFileAtTheEnd();

    [[nodiscard]] bool isValidContentLocation(const std::string& path, const std::optional<std::string>& defaultPath) const;
    [[nodiscard]] bool isUsableLocation(const std::string& path, const std::optional<std::string>& defaultPath) const;
    /** The request's current texts: the content locations and the download folder. */
    [[nodiscard]] Locations currentLocations() const;
    /** Deletes the leftover archives of the folders no longer in use once the download queue is
        empty; at once when it is. Called whenever the queue may have emptied. */
    void removeRetiredDownloadArchives();
    /** Deletes the leftover archives of the current and every retired download folder, when no
        download runs any more. */
    void removeAllDownloadArchives();

    /** One product task, as registered. */
    struct ProductTaskRecord {
        ProductTaskType type = ProductTaskType::kDownloading;
        std::optional<ProductTaskSubType> subType;
        /** Shared with the job running the task, which looks at it between its steps and whose
            waits it wakes; only cancellation sets it. Also tells the job's messages to the message
            thread from those of an earlier task. */
        std::shared_ptr<concurrency::CancelFlag> cancelFlag;
        bool isCanceling = false;
        bool userRequested = true;
        std::optional<ProductVersionId> versionId;
        /** Set by the task's job when it starts on the job queue (scans and removals). */
        std::shared_ptr<std::atomic<bool>> jobStarted;
    };

    /** The checks of clearProductTask: the product stands in no other kind's queue or slot, and
        the caller's knowledge matches the kind's slot. */
    void checkClearedTask(ProductId id, ProductTaskType task, const std::optional<bool>& isCurrent) const;
    /** Sets the cancel flag of a scan or removal that is not being cancelled yet; clears it at once
        when its job has not started (a started job clears it with its result). */
    void cancelJobTask(ProductId id, ProductTaskType type);
    /** Whether the product's registered task is the one of the job holding `cancelFlag`. */
    [[nodiscard]] bool isTaskOfJob(ProductId id, const std::shared_ptr<concurrency::CancelFlag>& cancelFlag) const;
    /** Job thread, first step of a scan or removal job: marks the job started, then looks at its
        cancel flag (cancelJobTask does the two in the other order, so one of them sees the other).
        Posts the task's clearing when cancelled, else its registration as the running task; false
        when the job is to end at once. */
    static bool beginTaskJob(const std::shared_ptr<CoreService>& self, ProductId id, ProductTaskType type,
                             const std::shared_ptr<concurrency::CancelFlag>& cancelFlag,
                             const std::shared_ptr<std::atomic<bool>>& jobStarted);

    /** Takes the asset requests workers filed and answers each, or parks it until its version's
        contents arrive. */
    void processVersionAssetsRequests();
    /** Applies a batch of fetched version records (nothing: the batch failed), a slice per step. */
    void setupProductVersions(std::uint64_t remoteVersion, std::optional<std::vector<ProductVersion>> versions);
    /** The end of a batch of version records, all of them stored: events and follow-ups. */
    void endProductVersions(const ProductManager::VersionUpdateResult& result);
    /** A failed batch of version records. */
    void failedProductVersions();
    /** The end of a switch of the update rule, every product recomputed (see
        setShowNonFeaturedUpdates): events, the list and the version records the rule wants. */
    void endShowNonFeaturedUpdates(const ProductManager::SetShowNonFeaturedVerionsResult& result);
    /** Applies the fetched contents of a version. */
    void setupPackageInfo(std::vector<backend::AssetInfo> assets, std::optional<std::vector<backend::PackageInfo>> packages,
                          ProductVersionId versionId);
    /** A failed contents fetch: `ProductsRequestFailed` (its cause kept), then
        endVersionAssetsRefresh. */
    void failedVersionAssetsRefresh(ProductVersionId versionId, backend::ErrorStatus status);
    /** A contents fetch that ends without contents: the mark goes, removals waiting for the
        version are dropped and its parked requests are answered with nothing. */
    void endVersionAssetsRefresh(ProductVersionId versionId);
    void markFetchingContents(ProductVersionId versionId);
    void unmarkFetchingContents(ProductVersionId versionId);
    /** `ServerFetchTypesChanged`, `ProductServerFetchTypesChanged` of each product using the
        version, and the fetching state. */
    void announceFetchingContents(ProductVersionId versionId);
    /** A marker read found the missing product in the folder at the version: recorded there when
        it lists the version, and the folder scanned (not user requested). */
    void restoreMarkedInstall(ProductId id, const std::string& folder, SemanticVersion version);
    /** Makes and posts the scan job of the product's registered scan. */
    void makeFindProductTask(ProductId id, const std::string& directory, bool userRequested);
    /** What an install left in a folder where a scan no longer finds the product: its version
        marker entry (with the version it names) or its install protocol record. */
    struct InstallLeftover {
        std::string location;
        std::optional<SemanticVersion> markedVersion;
        /** The folder it was read from, which its removal reaches it from too. */
        FoundInstallRoot root;
    };
    /** Job queue: what an install of the product left in the folder, reached from `root` without
        following links; nothing when the folder holds neither its marker entry nor its protocol
        record, or cannot be reached. */
    [[nodiscard]] static std::optional<InstallLeftover> findInstallLeftover(const FoundInstallRoot& root,
                                                                            const std::string& folder, ProductId id);
    /** Applies a scan's outcome; `cancelled`: the task's cancel flag is set as the outcome arrives;
        `leftover`: what a scan that found nothing found of an earlier install. */
    void applyScanResult(ProductId id, bool userRequested, const std::string& directory,
                         const std::expected<ScanResult, ScanError>& result, bool cancelled,
                         std::optional<InstallLeftover> leftover);
    /** Keeps why the product's scan could not check its install (kAssetListRefused with the
        folder, or kUnknown) and publishes `ProductScanFailed`. */
    void publishScanFailure(ProductId id, DownloadFailureCause cause, const std::string& folder);
    /** The folder and version a removal of the product works on: its install, or what an install
        left where the product is no longer found. Nothing when there is neither. */
    [[nodiscard]] std::optional<std::pair<std::string, std::optional<ProductVersionId>>> removalTarget(ProductId id) const;
    /** The folder a removal of the product's folder at the location reaches it from: the
        install's root, else the root its leftover was found from, else foundRootFor's. */
    [[nodiscard]] FoundInstallRoot removalRootOf(const Product& product, const std::string& location) const;
    /** Makes and posts the removal job of the product's registered removal. */
    void makeRemoveProductTask(ProductId id);
    /** Applies a removal's outcome; `recordInTheWay`: what the removal left where the product's
        marker or protocol record belongs (getInstallRecordInTheWay). */
    void applyRemoveResult(ProductId id, const std::string& location,
                           const std::expected<RemovedCounts, RemoveInstalledFilesFailure>& result,
                           std::optional<std::string> recordInTheWay);
    /** Posts the removal jobs of the products whose removal waits for the version's contents. */
    void startWaitingRemoveTasks(ProductVersionId versionId);
    /** Clears the removals waiting for the version's contents. */
    void dropWaitingRemoveTasks(ProductVersionId versionId);
    /** Fetches urgently the contents of the product's installed version, else its target's. */
    void ensureContentsForProduct(ProductId id);

    /** Finishes at once the tree of a products cache write under way (see
        saveProductCacheToDisk), then waits for the writes under way or queued. */
    void waitForProductsCacheWrite();
    /** The products cache tree made a slice per step before it is written. */
    struct ProductsCacheSnapshot {
        juce::ValueTree root;
        std::size_t next = 0; ///< the first product not in the tree yet
        juce::File path;
    };
    /** Adds the saved records of the next products to the tree under way until the deadline;
        once it is whole, hands it to the cache writer. Whether it is done. */
    bool continueProductsCacheSnapshot(std::chrono::steady_clock::time_point deadline);
    /** Completes the tree under way, if any, at once and hands it to the cache writer. */
    void finishProductsCacheSnapshot();

    /** Applies a further page of the search. */
    void setupProductsPage(ProductInitPage page);
    /** A further page of the search failed. */
    void failedProductsPage(backend::ErrorStatus status);
    /** Applies a page of a partner's owned products, a slice per step (see addOwnedSlice). */
    void setupOwnedProducts(PartnerId partner, ProductInitPage page, bool firstPage);
    /** Scans the partner's content location for the owned products just arrived, when the
        partner's owned products are to be found on arrival. */
    void findOwnedOnArrival(PartnerId partner, const std::vector<ProductId>& ids);
    /** Runs work that would hold the message thread too long in one piece: the jobs posted to it,
        one after the other in posting order, each given slices of at most its budget, one tick
        of a 1 ms timer after the other (a job done early leaves the rest of its tick to the next).
        Not messages: the message loop runs every message posted while it empties its queue in
        the same go (JUCE on Linux), so work split into messages would still hold it in one piece.
        Not juce::Timer either: its ticks come through a thread of its own, and waking that thread
        and taking the lock it shares held the message thread for milliseconds at a time.
        Message thread; stops when destroyed. */
    class StepTimer final {
    public:
        using Clock = std::chrono::steady_clock;
        /** One slice of a job: works until the deadline has passed, and says whether the job is
            done. */
        using Step = std::function<bool(Clock::time_point deadline)>;

        explicit StepTimer(Clock::duration budget);
        StepTimer(const StepTimer&) = delete;
        StepTimer& operator=(const StepTimer&) = delete;

        /** Queues a job behind those posted before; its first slice runs on a later tick. */
        void post(Step step);
        /** Whether no job is waiting. */
        [[nodiscard]] bool isIdle() const noexcept { return m_steps.empty(); }

    private:
        void tick();

        std::deque<Step> m_steps;
        Clock::duration m_budget;
        platform::MessageThreadTimer m_timer;
    };
    /** Queues a job on the step timer (made with the first one). */
    void postSlices(StepTimer::Step step);
    /** The time one slice of catalogue work may hold the message thread. */
    static constexpr std::chrono::milliseconds kSliceBudget{2};
    /** An owned page on its way into the product manager, slice by slice. */
    struct OwnedPageSlices;
    /** Adds the next slice of an owned page; the last one asks for the page's version records
        and for the next page. Whether the page is done (or dropped). */
    bool addOwnedSlice(PartnerId partner, OwnedPageSlices& page, StepTimer::Clock::time_point deadline);
    /** Adds the search page's products a slice per step, then ends it (see endSearchPage and
        endNextSearchPage); dropped when its search or the catalogue is outdated meanwhile. */
    void addSearchPageInSlices(ProductManager::PageInSlices page,
                               std::function<void(CoreService&, ProductManager::PageInSlices)> end);
    /** The end of a search's first page, its products in (see setupSearchResult); nothing for a
        refused page. */
    void endSearchFirstPage(SearchPostActions actions, PartnerId partner,
                            std::optional<ProductManager::PageInSlices> page);
    /** The end of a further page of the search, its products in (see setupProductsPage); nothing
        for a refused page. */
    void endNextSearchPage(std::optional<ProductManager::PageInSlices> page);
    /** Hands the thumbnail addresses of the products to the user interface's image cache. */
    void registerThumbnailUrls(const std::vector<ProductId>& ids);
    /** The follow-ups of an accepted search page: thumbnails, version records, the next page. */
    void followSearchPage(const ProductManager::NewProductsResult& result);
    /** After a criterion changed: a new search, then the criterion's event. */
    template<typename ChangedEvent>
    void searchWithNewCriterion(bool changed)
    {
        if (!changed)
            return;
        searchProducts({});
        broadcastEvent<ChangedEvent>();
    }

    /** Applies the first page of a search (and the groups answer when it was asked for); a full
        refresh's once the products cache file is read. */
    void setupSearchResult(SearchPostActions actions, PartnerId partner, ProductInitPage page,
                           std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>> groups);
    /** setupSearchResult's groups and page, the page counted in m_searchPagesInSlices. */
    void applySearchFirstPage(SearchPostActions actions, PartnerId partner, ProductInitPage page,
                              std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>> groups);
    /** A new search's first page is in, or failed: its fetching marks are cleared (a full
        refresh's too). */
    void endNewSearch(bool isRefreshAll);
    /** The failure of a search's first page. A list that answers other criteria than the
        current ones is dropped: it would show under the new criteria. */
    void failedSearch(SearchPostActions actions, backend::ErrorStatus status);
    /** The target partner and the search criteria now; nothing without a target partner. */
    [[nodiscard]] std::optional<SearchCriteria> currentSearch() const;
    /** The catalogue request of a page of the target partner's search. */
    [[nodiscard]] backend::ProductVariantsQuery makeProductVariantsQuery(const PagesTracker::PageRequest& page) const;

    /** What the bulk operations ask of a product: on disk without a task (removal), owned without
        a task (scan), a task not being cancelled (cancel). */
    [[nodiscard]] bool isRemovableInBulk(ProductId id) const;
    [[nodiscard]] bool isScannableInBulk(ProductId id) const;
    [[nodiscard]] bool isCancellableInBulk(ProductId id) const;
    /** Whether the download, repair or update of the product finds nothing against it (updates
        trust the update flag). */
    [[nodiscard]] bool canPerformDownloadType(ProductId id, AllSearchDownloadType type) const;
    /** The download, repair or update of a product that can take it, merged into `merged`. */
    void mergeDownloadTypeAction(ProductId id, AllSearchDownloadType type,
                                 const std::optional<DownloadCustomLocation>& location, DryRun dryRun,
                                 std::optional<DownloadProductResult>& merged);
    /** A bulk answer holding only the error (`kNoop`: nothing to do). */
    [[nodiscard]] static DownloadProductResult onlyError(DownloadProductErrorType error);
    /** The download kinds over the selection. */
    DownloadProductResult performMultipleSelectionDownloadType(AllSearchDownloadType type,
                                                               const std::optional<DownloadCustomLocation>& location,
                                                               DryRun dryRun);
    /** Search-wide operations: the pending task is dropped (`updateIsFetchingFromServer`). */
    void dropSearchAllTask();
    /** Whether a pending task is being fetched or waits for versions. */
    [[nodiscard]] bool isSearchAllTaskPending() const noexcept;
    /** The common start of the search-wide operations; false: the call is dropped. */
    bool beginSearchWideOperation();
    /** Stores a new task and starts fetching the whole result on the operations track. */
    void startSearchAllFetch(SearchAllTaskRecord task);
    /** Runs a removal, scan or cancel over the visible list or the operations track's list. */
    void runSearchAllOverList(SearchAllTaskKind kind, bool useOperationsTrack, const std::string& directory);
    /** Applies a page of the operations track. A later page whose totals differ from the first
        page's (the list changed while it was paged) starts the paging over, once per task; any
        other page the track refuses fails the task as an answer that cannot be read. */
    void setupOperationsProducts(ProductInitPage page, bool firstPage);

    // Start-up
    SemanticVersion m_currentVersion;
    std::optional<LatestVersionInfo> m_latestVersion;
    bool m_isSignedIn = false;
    bool m_isSignInResolved = false;
    bool m_didSetupAfterSignIn = false;
    /** Counts the starts: client details and partners of an earlier start are dropped. */
    std::uint64_t m_startGeneration = 0;
    /** A start-over asked for, and what follows it once it has run. */
    struct StartOver {
        bool keepRefreshToken = true;
        std::function<void()> then;
    };
    /** The start-overs asked for and not yet ended, in order; the first is under way (its end
        waits for the imports to stop). */
    std::deque<StartOver> m_startOvers;

    // Catalogue data version: the plain value and the copy task-thread closures compare with.
    std::uint64_t m_remoteDataVersion = 0;
    std::atomic<std::uint64_t> m_remoteDataVersionShared{0};

    // Catalogue search version: the plain value and the copy task-thread closures compare with.
    std::uint64_t m_searchDataVersion = 0;
    std::atomic<std::uint64_t> m_searchDataVersionShared{0};

    // Partners
    PartnerId m_defaultPartnerId;
    std::vector<Partner> m_availablePartners;
    std::optional<PartnerId> m_targetPartnerId;
    /** A target change requested during a full refresh, applied when the refresh ends. */
    std::optional<PartnerId> m_pendingTargetPartnerId;
    /** The target partner was chosen at the start in place of the stored selection, whose
        partner the partners answer left out: the stored selection stays the user's choice, in
        the settings file and once its partner joins. */
    bool m_targetStandsInForStored = false;
    struct PartnerConnectAttempt {
        PartnerId partnerId;
        /** Only after a successful answer, until a redirect with it is acted on or the session
            ends (the next start-over). */
        std::optional<std::string> state;
    };
    PartnerConnectAttempt m_partnerConnectAttempt;

    // Locations
    std::string m_defaultContentLocationParent;
    std::string m_defaultDownloadLocation;
    Locations m_defaultLocations;

    // Client information sent with the user record
    std::string m_platform;
    std::string m_platformVersion;
    std::string m_version;
    std::string m_hash;

    std::unordered_map<PartnerId, ContentLocation> m_locations;
    std::string m_downloadLocation;
    bool m_isDownloadLocationValid = true;
    /** Download folders replaced while downloads used them: their leftover archives are deleted
        once the download queue is empty. */
    std::vector<std::string> m_retiredDownloadLocations;
    bool m_installLocationConfirmation = true;

    std::optional<std::string> m_saveDirectory;
    std::optional<PartnerId> m_requestedContentLocationPartner;
    /** Runs the clean-ups of outdated resources, each after the one before; the service waits
        for them when it goes. */
    concurrency::TaskQueueThread m_outdatedResourcesCleanUp;
    /** Removes a folder with everything in it, on the clean-up's thread; tests replace it. */
    std::function<void(const std::filesystem::path&)> m_removeOutdatedFolder;

    // Backend
    std::string m_authClientId;
    std::string m_contentHost;
    backend::TlsTrust m_trust;
    std::chrono::milliseconds m_networkTimeout;
    /** One step of the waits between an import's attempts at a request (tests shorten it). */
    std::chrono::milliseconds m_importRetryWaitStep{std::chrono::seconds(1)};
    std::shared_ptr<ApiClient> m_apiClient;
    /** Names the current backend client; raised when a client is made or retired. */
    std::uint64_t m_apiClientGeneration = 0;
    std::optional<ApiClient::RefreshTokenData> m_refreshTokenData;
    bool m_isPerformingApiClientBatch = false;
    /** The "kc_idp_hint" of the last sign-in by code; survives start-overs. */
    std::optional<std::string> m_signInPartnerHint;
    /** The sign-in begun last, until its redirect is exchanged; survives start-overs. */
    std::optional<PendingSignIn> m_pendingSignIn;
    /** Why a redirect was ignored: any local program can send redirects, so each kind is at most
        one line per interval with a count. A redirect without a state is one kind whether it
        came signed out (a sign-in) or signed in (a partner connection). */
    struct IgnoredRedirectWarnings {
        quarn::debug::RepeatedLineLimiter withoutSignIn{quarn::debug::kWarn};
        quarn::debug::RepeatedLineLimiter withoutState{quarn::debug::kWarn};
        quarn::debug::RepeatedLineLimiter ofAnotherSignIn{quarn::debug::kWarn};
        quarn::debug::RepeatedLineLimiter withoutConnection{quarn::debug::kWarn};
        quarn::debug::RepeatedLineLimiter ofAnotherConnection{quarn::debug::kWarn};
        quarn::debug::RepeatedLineLimiter ofAnotherPartner{quarn::debug::kWarn};
    };
    /** Logs why a redirect was ignored, limited by its kind. */
    void ignoreRedirect(quarn::debug::RepeatedLineLimiter IgnoredRedirectWarnings::*kind, std::string_view why);
    /** Released by `shutdown`, which so reports what they held back. */
    std::optional<IgnoredRedirectWarnings> m_ignoredRedirects{std::in_place};
    std::unordered_map<PartnerId, std::string> m_userAccounts;

    ProductManager m_productManager;

    gsl::not_null<ProductsService*> m_service;
    gsl::not_null<events::EventBroadcaster*> m_eventBroadcaster;

    // Fetching state (inputs of updateIsFetchingFromServer)
    bool m_isFetchingFromServer = false;
    bool m_isRefreshingAllProducts = false;
    bool m_isFetchingProductsNewSearch = false;
    bool m_isFetchingProductsNextPage = false;
    bool m_isFetchingProductVersions = false;
    std::unordered_set<PartnerId> m_fetchingOwnedPartners;
    std::unordered_set<PartnerId> m_findOwnedOnArrivalPartners;
    bool m_isFetchingInitialUserRecord = false;
    /** The latest search failed and no first page was taken since (see ProductsSize). */
    bool m_isSearchFailed = false;
    /** The actions of the latest failed search, which retrySearch repeats. */
    SearchPostActions m_failedSearchActions;
    /** The search text of the latest failed search. */
    std::string m_failedSearchText;
    /** The listed search made no request: its status filter's set was empty then. */
    bool m_listedWithoutRequest = false;
    /** The partner and criteria of the search under way: its first page, when it is current,
        makes the list. */
    std::optional<SearchCriteria> m_startedSearch;
    /** The partner and criteria the visible list answers: those of the search whose first page it
        took last; nothing while it answers none (before a first page, after a reset, after a
        failed search whose criteria the list did not answer). */
    std::optional<SearchCriteria> m_listedSearch;
    /** The versions whose contents are being fetched, each with the catalogue data version of its
        fetch, and the same versions in the order the fetches started. */
    std::unordered_map<ProductVersionId, std::uint64_t> m_fetchingContents;
    std::vector<ProductVersionId> m_fetchingContentsOrder;

    // Asset requests of worker threads
    mutable std::mutex m_contentsMutex;
    /** Filed by workers, taken by the message thread; absent after shutdown. */
    std::optional<AssetWaiters> m_handedOverAssetsRequests{std::in_place}; // guarded by m_contentsMutex
    /** The cause of each version's failed contents fetch, until one succeeds. */
    std::unordered_map<ProductVersionId, backend::ErrorStatus> m_contentsFailures; // guarded by m_contentsMutex
    /** Waiting for a contents fetch of their version. */
    AssetWaiters m_pendingAssetsRequests;

    // Product tasks
    std::unordered_map<ProductId, ProductTaskRecord> m_productTasks;
    std::vector<ProductId> m_downloadQueue;
    std::vector<ProductId> m_findQueue;
    std::vector<ProductId> m_removeQueue;
    std::optional<ProductId> m_currentDownload;
    /** The first failure cause each running import reported; taken by the import's end. */
    std::unordered_map<ProductId, DownloadFailure> m_importFailures;
    std::optional<DownloadFailure> m_lastDownloadFailure;
    std::optional<DownloadFailure> m_lastRemoveFailure;
    std::optional<DownloadFailure> m_lastScanFailure;
    /** Why the last request of each `FailedRequest` kind failed, by its number. */
    std::array<DownloadFailureCause, kFailedRequestKinds> m_requestFailureCauses{};
    std::optional<std::string> m_unwritableLocation;
    std::optional<ProductId> m_currentFind;
    std::optional<ProductId> m_currentRemove;
    /** The request of every download task. */
    std::unordered_map<ProductId, DownloadRequest> m_downloadRequests;
    /** The facts of the volume holding a folder (its nearest existing parent); tests replace it. */
    std::function<VolumeOperationDetail(const std::string&)> m_volumeQuery;
    std::unordered_set<ProductId> m_selection;
    /** The pending search-wide task, and the number of the latest one (answers of the operations
        track carry it: those of a dropped task change nothing). */
    std::optional<SearchAllTaskRecord> m_searchAllTask;
    std::uint64_t m_searchAllTaskGeneration = 0;
    /** The pending task's paging started over once already (its list changed while it paged). */
    bool m_searchAllTaskRestarted = false;
    /** Content trees by product, for getProductContents. */
    std::unordered_map<ProductId, std::vector<ContentNode>> m_contentTrees;
    /** Products not found where an install of theirs left its marker entry or protocol record,
        with what it left: they can be removed. Set and cleared by scans, installs and removals. */
    std::unordered_map<ProductId, InstallLeftover> m_installLeftovers;
    /** Products whose last marking or removal met something that is no record where their marker
        or protocol record belongs, by its full path (getInstallRecordInTheWay). */
    std::unordered_map<ProductId, std::string> m_installRecordsInTheWay;
    /** Sets or clears the product's entry of m_installRecordsInTheWay; its card shows it. */
    void setInstallRecordInTheWay(ProductId id, std::optional<std::string> entry);
    /** Shared by the scans made while the find queue is not empty. */
    std::shared_ptr<ScanCache> m_scanCache;

    /** Partners whose content location is not stored in the settings file. */
    std::unordered_set<PartnerId> m_partnersWithoutContentLocation;
    /** How the settings file is written (by the products cache writer only). */
    juce::PropertiesFile::Options m_settingsFileOptions;
    /** The settings as the service reads and changes them, on the message thread; it never
        writes the file itself. */
    std::unique_ptr<juce::PropertiesFile> m_settingsFile;
    /** Writes the settings file, on the writer's thread (`writeSettingsFile`); tests replace it. */
    std::function<bool(const juce::PropertiesFile::Options&, const juce::StringPairArray&)> m_writeSettingsFile;
    /** Whether the last settings save failed (set by the writer, read on the message thread): the
        next save writes the values again, changed or not, and so does the end. */
    std::shared_ptr<std::atomic<bool>> m_settingsSaveFailed = std::make_shared<std::atomic<bool>>(false);
    /** "selected_partner_id" as read by loadSettingsProperties, when not 0. */
    std::optional<std::int64_t> m_storedSelectedPartnerId;

    std::function<void(std::string_view)> m_registerCurrentUserId;
    std::function<bool(std::string)> m_registerUrlResource;
    std::function<bool(std::string&&, const std::string&)> m_registerDataAsFile;
    /** Told, at each drop of the catalogue, the thumbnail addresses of the products kept. */
    std::function<void(std::vector<std::string>)> m_releaseUrlResources;

    bool m_isShutDown = false;

    std::unique_ptr<UserRecordTimer> m_userRecordTimer;
    /** Asks for the partners again while the last answer left some out (made when first needed). */
    std::unique_ptr<platform::MessageThreadTimer> m_partnersAgainTimer;
    /** The start whose partners the timer asks for. */
    std::uint64_t m_partnersAgainGeneration = 0;
    /** Search pages whose products are going in (see addSearchPageInSlices): the search counts as
        fetching until they are listed or dropped. */
    int m_searchPagesInSlices = 0;
    /** The catalogue's pages, version records and switches of the update rule, a slice per step
        (made with the first). */
    std::unique_ptr<StepTimer> m_sliceTimer;
    /** The budget of the step timer's slices (tests shorten it). */
    StepTimer::Clock::duration m_sliceBudget = kSliceBudget;
    /** Saves the products cache 500 ms after the last change of a saved record. */
    std::unique_ptr<util::events::Debouncer> m_debouncer;
    /// A change of the saved records that no products cache write has taken yet.
    std::atomic<bool> m_productsCacheSavePending = false;
    /** Reads of the products cache file whose records have not reached the message thread yet. */
    int m_productsCacheReads = 0;
    /** Reads of install folders' version markers (findInstallsTheCacheMissed) whose findings have
        not reached the message thread yet: they count as fetching. */
    int m_installMarkerReads = 0;
    /** The products those reads are for, each with the number of reads under way for it. */
    std::unordered_map<ProductId, int> m_installChecks;
    /** The products cache tree being made, slice by slice; written once whole. */
    std::optional<ProductsCacheSnapshot> m_productsCacheSnapshot;
    /** A saved record changed while the tree was being made: another tree follows it. */
    bool m_productsCacheSnapshotAgain = false;
    /** A saved record changed once the tree under way had taken records: it may have missed the
        change, which stays pending for the next save. */
    bool m_productsCacheChangedDuringSnapshot = false;
    /** Products cache trees handed to the writer. */
    std::uint64_t m_productsCacheWritesPosted = 0;
    /** Writes the products cache and the version markers, one write after the other (a marker
        decided before a cache write reaches the disk before it); shutdown and the service's end
        wait for the writes posted. */
    concurrency::TaskQueueThread m_productsCacheWriter;
    /** The version-marker writes posted to the writer: the job queue's jobs that read or change
        markers wait for those posted before them. */
    std::shared_ptr<MarkerWrites> m_markerWrites = std::make_shared<MarkerWrites>();
    /** Writes a version marker of a location (second) below its install root (first), on the
        writer's thread; tests replace it. */
    std::function<std::optional<ProductVersionFileError>(std::string_view, std::string_view, ProductId, SemanticVersion,
                                                         InstallVersionTaskType)>
        m_markVersionFile{[](std::string_view root, std::string_view location, ProductId id, SemanticVersion version,
                             InstallVersionTaskType task) { return markProductVersionFile(root, location, id, version, task); }};
    /** Told each fraction an install's unzip of an archive reports, before it goes on (on the
        import thread); tests plant their changes of the disk there. Empty in the program. */
    std::function<void(ProductId, const std::string&, double)> m_unzipProgressHook;
    /** Tests: runs on the products cache writer just before a removal deletes the folders it left
        empty; set before the removal is asked for. */
    std::function<void()> m_emptiedFolderRemovalHook;
    /** Held by the workers that post through performSyncApiClientTask, and by shutdown while it
        takes the task thread away. The message thread reads m_taskThread without it. */
    std::mutex m_taskThreadMutex;
    std::unique_ptr<concurrency::TaskPriorityQueueThread> m_taskThread; // changed under m_taskThreadMutex
    std::unique_ptr<concurrency::TaskQueueThread> m_jobQueue;
    /** Reads the version markers that tell what is installed, beside the job queue's scans, in
        posting order. */
    std::unique_ptr<concurrency::TaskQueueThread> m_markerReadQueue;
    /** The import callbacks' way to the service (made with the first of them); closed by shutdown. */
    std::shared_ptr<ImportServiceLink> m_importLink;
    ImportController m_importController;
};

} // namespace velk::model::details::service

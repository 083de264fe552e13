#pragma once

// The binder's state, shared by the source files that implement it.

#include "model/Enumerations.h"
#include "model/FailedRequest.h"
#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/LatestVersionInfo.h"
#include "model/ProductsSize.h"
#include "model/SemanticVersion.h"
#include "model/events/EventSubscriber.h"
#include "util/model/AlertDetails.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/AssetTable.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/EventRegister.h"
#include "util/rml/ProductCard.h"
#include "util/rml/ProductCardService.h"
#include "util/rml/ProductInspectControlPanel.h"
#include "util/rml/ProductGroupTable.h"
#include "util/rml/StatusTable.h"

#include <Rml/DataModelHandle.h>
#include <Rml/Element.h>
#include <Rml/Event.h>

#include <gsl/pointers>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace juce {
class File;
class FileChooser;
class String;
} // namespace juce

namespace velk::model {
class ProductsService;
struct Partner;
struct ProductData;
} // namespace velk::model

namespace velk::util::rml {
class ProductCard;
}

namespace velk::util::model {

class ControllerContext;

namespace binder {

using velk::model::PartnerId;
using velk::model::ProductId;
using velk::model::ProductSortableParameter;

// The records the documents read. Members are registered in declared order under these names.

struct OptionalString {
    bool hasValue = false;
    std::string value;
};

struct OptionalProductType {
    bool hasValue = false;
    std::string value;
};

struct SortByEntry {
    ProductSortableParameter id = ProductSortableParameter::kReleaseDate;
    std::string name;
};

struct ImportPhase {
    bool isWaiting = false;
    bool isDownloading = false;
    bool isInstalling = false;
    bool isMixedImporting = false;
};

struct ImportState {
    ProductId productId;
    ImportPhase phase;
    double progress = 0.0;
    std::string progressText;
    std::string speedText;
    bool isCanceling = false;
    bool didFail = false;
};

struct OptionalImportState {
    bool hasValue = false;
    ImportState value;
};

struct TaskPhase {
    bool isWaiting = false;
    bool isExecuting = false;
};

struct ServerFetch {
    bool isRetrievingContents = false;
};

struct QueueEntry {
    ProductId productId;
    std::string name;
    OptionalString thumbnail;
    OptionalProductType type;
    std::string baseProgressText;
    std::string baseProgressVelocity;
};

struct OptionalQueueEntry {
    bool hasValue = false;
    QueueEntry value;
};

struct Queue {
    OptionalQueueEntry active;
    std::vector<QueueEntry> list;
};

struct Product {
    ProductId id;
    std::string name;
    OptionalString thumbnail;
    OptionalProductType type;
    std::string brand;
    std::string installSize;
    std::string downloadSize;
    std::string numFiles;
    std::string numMissingFiles;
    bool isOwned = false;
    bool isComplete = false;
    bool isIncomplete = false;
    bool isMissing = false;
    TaskPhase import;
    TaskPhase find;
    TaskPhase remove;
    bool hasTask = false;
    ServerFetch serverFetch;
};

struct ContentEntry {
    std::string name;
    OptionalString size;
    std::int64_t depth = 0;
    bool isBranch = false;
    bool isCollapsed = false;
    bool isVisible = false;
};

struct ProductInspect {
    Product product;
    bool showMissing = false;
    bool hasMissing = false;
    std::string searchFilter;
    std::string mismatchBtnTitle;
};

struct OptionalProductInspect {
    bool hasValue = false;
    ProductInspect value;
};

struct ImportFlow {
    velk::model::ImportFlow id = velk::model::ImportFlow::kSequential;
    std::string name;
};

struct Notification {
    std::optional<int> key; // the toast's identity; not registered
    std::string src;
    std::string tittle;
    std::string desc;
    bool closeOnlyOnClick = false;
    bool isShown = false; // not registered
};

struct DiskUsageDetails {
    bool show = false;
    std::string location;
    std::string name;
    double occupied = 0.0;
    std::string spaceLabel;
    std::string freeSpaceLabel;
    std::string requiredSpaceLabel;
    bool hasRequiredSpace = false;
};

struct ConfirmAlert {
    std::string src;
    std::string tittle;
    std::string desc;
    std::string descHtml;
    std::string yesBtnText;
    std::string noBtnText;
    bool isDangerous = false;
    bool isLargeAlert = false;
    DiskUsageDetails primaryDisk;
    DiskUsageDetails secondaryDisk;
    std::string chooserLabelText;
    std::vector<std::string> chooserOptions;
    std::string chooserValue;
    std::string longPathWarningMessage;
    /** Names the disks that lack the space the request needs; empty when none does. */
    std::string lackingSpaceMessage;
    bool doNotAskAgain = false;
};

struct Settings {
    ImportFlow importFlow;
    std::int64_t concurrentDownloads = 0;
    bool concurrentDownloadsEnabled = false;
    bool installLocationConfirmation = false;
    bool showNonFeaturedUpdates = false;
    bool ignoreFileSizeMismatch = false;
};

struct AppUpdateDetails {
    std::string version;
    bool isMandatory = false;
    OptionalString changelog;
};

struct OptionalAppUpdateDetails {
    bool hasValue = false;
    AppUpdateDetails value;
};

struct ProductMultiSelectionDetails {
    bool isAnySelected = false;
    std::int64_t selectionCounter = 0;
    bool isSelectedOnly = false;
    bool canDownload = false;
    bool canCancel = false;
    bool canRepair = false;
    bool canUpdate = false;
    bool canScan = false;
    bool canRemove = false;
    bool isAnyActionEnabled = false;
};

struct PartnerEntry {
    PartnerId id;
    std::string name;
    OptionalString iconThumbnail;
    OptionalString horizontalThumbnail;
    bool isConnected = false;
    bool isChecked = false;
    std::string email;
};

struct PartnerContentLocation {
    PartnerEntry partner;
    std::string path;
    std::string hint;
    bool isValid = false;
};

/** The four tabs of the settings view. */
enum class SettingsTab : std::int64_t { kMainTab = 0, kVersionTab = 1, kStatusTab = 2, kAccountTab = 3 };

/** The six bulk actions of the action menu. */
struct ActionFlags {
    bool canDownload = false;
    bool canCancel = false;
    bool canRepair = false;
    bool canUpdate = false;
    bool canScan = false;
    bool canRemove = false;

    friend bool operator==(const ActionFlags&, const ActionFlags&) = default;
};

/** What the action menu's "All Products" scope depends on. `listed`: for each action, whether
    some listed product qualifies (read only for a complete list). */
struct ListActionFacts {
    bool hasTargetPartner = false;
    bool ownedProductsKnown = false;
    bool listComplete = false;
    std::int64_t onDiskCounter = 0;
    std::int64_t updateCounter = 0;
    std::int64_t repairCounter = 0;
    bool anyQueuedTask = false;
    bool contentLocationValid = false;
    bool downloadLocationValid = false;
    ActionFlags listed;
};

/** The actions over all products of the current list. */
[[nodiscard]] ActionFlags listActionFlags(const ListActionFacts& facts);
/** The action menu's scope after a change: with `scopeFollowsSelection` the selection exactly when
    something is selected; otherwise kept, but never the selection when nothing is selected. */
[[nodiscard]] bool nextSelectedOnly(bool selectedOnly, std::int64_t selectionCount, bool scopeFollowsSelection);
/** The import's record as the documents read it; a paused import sets no phase flag. */
[[nodiscard]] ImportState makeImportState(ProductId productId, const velk::model::ImportState& state);
/** Whether the open screen shows "update-app-panel": a newer, mandatory version exists. */
[[nodiscard]] bool showsUpdatePanel(velk::model::details::SemanticVersion running,
                                    const std::optional<velk::model::LatestVersionInfo>& latest);

/** The values behind the bound variables, in binding order. */
struct Data {
    std::string userEmail;
    bool isGridView = true;
    std::string searchFilter;
    SortByEntry sortBy;
    std::vector<SortByEntry> sortByList;
    bool isSortOrderAsc = true;
    std::int64_t productsSize = 0;
    bool productsSizeIsFinal = false;
    /** The list's latest search failed: an empty list is no answer, so nothing says "no results". */
    bool productsSearchFailed = false;
    /** The search text of the list the count and the cards belong to (not the search box's). */
    std::string productsSearchText;
    /** Why the list could not be loaded, and what to do. */
    std::string productsNotLoadedHint;
    bool isRefreshingProducts = false;
    /** The failed search may be tried again now ("Try Again" of the list that was not loaded). */
    bool canRetrySearch = false;
    OptionalImportState importState;
    OptionalProductInspect productInspect;
    bool productInspectVisible = false;
    std::vector<ImportFlow> importFlowList;
    ProductMultiSelectionDetails multiSelection;
    Settings settings;
    bool settingsVisible = false;
    bool settingsReady = false;
    bool settingsMainTabVisible = false;
    bool settingsVersionTabVisible = false;
    bool settingsStatusTabVisible = false;
    bool settingsAccountTabVisible = false;
    std::vector<Notification> notifications;
    std::vector<ConfirmAlert> confirmAlerts;
    std::string installedVersion;
    std::string buildHash;
    bool isAppVersionUptoDate = true;
    OptionalAppUpdateDetails appUpdateDetails;
    std::vector<PartnerEntry> partners;
    std::vector<PartnerEntry> connectRequests;
    std::vector<PartnerContentLocation> contentLocations;
};

/** Shows the tab's flag alone; an unknown tab leaves all four off and gives false. */
bool showSettingsTab(Data& data, SettingsTab tab);

/** The mark-up of the question whether to customise the content location, showing `location` as text. */
[[nodiscard]] std::string describeContentLocationSetup(std::string_view location);

/** How many event callbacks `bindData` binds, and how many model events the binder reacts to. */
inline constexpr int kEventCallbackCount = 59;
inline constexpr std::size_t kReactionCount = 78;

} // namespace binder

struct ProductsServiceRmlDataBinder::PImpl {
    using Data = binder::Data;
    using PartnerEntry = binder::PartnerEntry;
    using ProductId = velk::model::ProductId;
    using PartnerId = velk::model::PartnerId;
    using SettingsTab = binder::SettingsTab;

    PImpl(gsl::not_null<ControllerContext*> controller, gsl::not_null<Rml::Context*> context);
    ~PImpl();
    PImpl(const PImpl&) = delete;
    PImpl& operator=(const PImpl&) = delete;

    void bindData();
    void markDirty(const char* variable);
    void clearDocuments();

    // Document set-up (with the screens).
    void setupOpenScreenDocument();
    void setupSettingsDocument();
    void setupProductInspectDocument();
    void setupManageProductsDocument();
    /** Wires a search field inside `container`: a click on the container focuses the field, each
        key-up hands the field's "value" to `onKeyUp`, each change to `onChange`, Escape blurs. */
    void wireSearchField(Rml::Element* container, Rml::Element* field,
                         std::function<void(const std::string&)> onKeyUp,
                         std::function<void(const std::string&)> onChange);
    // Screens and menus.
    void showLoadingOpenScreen();
    void showReadyOpenScreen();
    void showDisabledOpenScreen();
    void setOpenScreenState(bool ready, bool loading, bool disabled);
    /** Whether the open screen says that a sign-in waits for the browser (a partner's page was
        opened and no answer came back yet). */
    void setSignInWaiting(bool waiting);
    void hideOpenScreen();
    void showOpenScreen();
    /** Puts the toasts where they cover no control of the screen shown: beside the open screen's
        centred column, or in the bottom-right corner over the lists. */
    void placeToasts();
    void openSettings(SettingsTab tab);
    void clearSettings();
    void closeSettings();
    void closeProductInspect();
    void menuOpen(Rml::Event& event);
    void menuClose(Rml::Event& event);
    void menuStopPropagation(Rml::Event& event);
    void stackedViewTransitionEnd(Rml::Event& event);
    /** "closeOtherMenus" on the manage-products document: closes the drop-downs but the target. */
    void closeOtherMenus(Rml::Event& event);
    /** Closes the drop-downs of the manage-products document and the menus of the cards. */
    void closeMenus();
    // The views the settings and manage-products set-ups make.
    void setupStatusTable(Rml::ElementDocument* document);
    void setupProductGroupTable(Rml::ElementDocument* document);
    // The product card list.
    /** A slot in view and how far (in parts of its height) the view's top lies below its top. */
    struct ViewAnchor {
        std::size_t slot = 0;
        float depth = 0.0f;
    };
    bool recreateProductCardElements();
    /** Takes whether the list's latest search failed into the data model. */
    /** The header's failure flag and search text from the list's size record. */
    void updateProductsSearch(const velk::model::ProductsSize& size);
    void refreshVisibleProductCards();
    /** Destroys a batch of the retired cards; asks for another view refresh while some are left. */
    void destroyRetiredProductCards();
    /** Where the slots of the laid-out list lie: in rows of `columns`, one `pitch` apart. */
    struct SlotGrid {
        std::size_t columns = 1;
        float pitch = 0.0f;
        /** A slot's content height. */
        float height = 0.0f;
        /** The top of the first row, whether its slots are in the container or not: absolute as
            measured, from the top of the view's scrolled content as placed. */
        float rowZero = 0.0f;
        [[nodiscard]] float rowTop(std::size_t row) const { return rowZero + static_cast<float>(row) * pitch; }
        [[nodiscard]] std::size_t rows(std::size_t slots) const { return (slots + columns - 1) / columns; }
        /** Whether the rows lie as in `other`: then a scroll offset shows the same slots in both. */
        [[nodiscard]] bool sameRows(const SlotGrid& other) const;
    };
    /** The first slot in view by the grid the slots were last placed on, at the view's scroll
        now: the product the user sees first, also once a switch of the view or a resize laid the
        list out anew. None before the slots were placed on a grid, and at the very top of the list
        (the top of any layout shows its first row). */
    std::optional<ViewAnchor> placedSlotInView();
    /** The grid read from the attached slots as last laid out; none before they were. */
    std::optional<SlotGrid> measureSlotGrid();
    /** Puts the elements of slots [first, end) into the cards container, in slot order, and takes
        the others out (their trees to the pool). */
    void attachSlots(std::size_t first, std::size_t end);
    /** The cards container's margins stand for the rows of `grid` above and below the attached
        slots; without a grid it has none. */
    void setSlotMargins(const std::optional<SlotGrid>& grid);
    rml::ProductCard* findProductCard(ProductId id);
    void detachProductCard(rml::ProductCard& card);
    void clearProductCards();

    // State updates of the initial refresh; each marks its variables when asked to.
    void updateSearchFilter(bool mark);
    void updateUserEmail(bool mark);
    void fillSortByList();
    void updateSortBy(bool mark);
    void updateMultiSelection(bool mark, bool scopeFollowsSelection);
    /** `updateMultiSelection(true, ...)` once at the end of the event delivery, however many of
        its events ask for it: the flags of a complete list may read every listed product. The
        scope follows the selection when any of the requests asked for that. */
    void requestMultiSelectionUpdate(bool scopeFollowsSelection);
    /** The update requested during the delivery that just ended, if any. */
    void runRequestedMultiSelectionUpdate();
    void fillImportFlowList();
    void updateSettingsDetails(bool mark);
    void updateAppUpdateDetails(bool mark);
    void updateProductInspect(bool showMissing, std::optional<ProductId> productId, bool mark);
    // Further state updates.
    void updateSearchPlaceholder(const std::string& text);
    void updateRefreshingProducts(bool mark);
    void updateImportState(std::optional<ProductId> productId);
    void updateDownloadMode(bool mark);
    void updatePartnersDetails(bool mark);
    void signInWithPartner(PartnerId partnerId);
    void displayConnectRequest(const velk::model::Partner& partner);
    void clearConnectRequests();
    void updateAppVersionUpToDate(bool mark);
    void requestAppUpdate();
    void updateProductInspectContents(bool mark);
    void updateMismatchButtonTitle(bool mark);
    void updateInspectSearchFilter(bool mark);
    void updateInspectSearchPlaceholder(const std::string& text);
    void clearProductInspectState(bool mark);

    PartnerEntry makePartnerEntry(const velk::model::Partner& partner) const;
    [[nodiscard]] binder::Product makeInspectProduct(const velk::model::ProductData& product) const;
    /** The service's target partner, else its first partner, else its default partner. */
    [[nodiscard]] PartnerId selectedPartnerId() const;

    // Confirmations and notifications.
    void requestConfirmation(const AlertDetails& details);
    void setConfirmationResult(bool answer);
    void clearConfirmationRequest();
    /** What showing a key whose toast is on screen does to that toast's texts. */
    enum class ShownToastText {
        kKept, ///< the toast only pulses
        kReplaced, ///< it pulses and says the new texts (a failed download's latest cause)
    };
    /** Shows a toast under `key`, or pulses the toast of that key on screen. */
    void displayNotification(int key, std::string_view title, std::string_view description,
                             ShownToastText shownText = ShownToastText::kKept);
    /** Takes the shown toasts whose key `isStale` picks off the screen at once (their cause is
        gone), keeping the places of the toasts that stay. */
    void closeNotifications(const std::function<bool(int key)>& isStale);
    /** After a dialog opened or closed: the dialog shown takes the keyboard (the element that had
        it gets it back once none shows), and the menu bar reads its commands' state again. */
    void dialogsChanged();
    /** "keydown" on a dialog's container: Escape answers as its "No" (or close) button, Return and the number
        pad's Enter as its default button: Yes, or No where Yes is dangerous; the connect request's
        Connect. Both are consumed while the dialog shows. */
    void dialogKeyDown(Rml::Event& event);
    void alertClick(Rml::Event& event);
    void alertClose(Rml::Event& event);
    void alertBgkFadeOut(Rml::Event& event);
    void alertAnimationEnd(Rml::Event& event);
    void notificationClickClose(Rml::Event& event);
    void notificationClose(Rml::Event& event);
    void notificationAnimationEnd(Rml::Event& event);
    /** The folder chooser of the open confirmation returned `chosen` (empty: cancelled). */
    void onCustomLocationChosen(const juce::File& chosen);
    /** Drops the open confirmation's answers and hands `location` to its location callback. */
    void relocateCurrentAlert(const velk::model::DownloadCustomLocation& location);

    // Event callbacks (bound with the variables) and model-event reactions (subscribed at construction).
    void bindEventCallbacks();
    void subscribeReactions();
    void refreshProductCardDetails(ProductId id);
    void refreshProductCardState(ProductId id);
    /** The cards' state and the inspector's control panel when it shows one of the products. */
    void refreshProductStates(const std::vector<ProductId>& ids);
    void reinspectProduct(ProductId id);
    /** Whether "productInspect" shows this product. */
    bool isInspected(ProductId id) const;
    /** The toast of a model event, by its key. */
    void showReactionNotification(int key);
    /** The toast of a failed backend request, by its key: the text names why the request failed
        when the service knows. */
    void showRequestFailedNotification(int key, velk::model::FailedRequest request);
    /** The "Download Failed" notification, its description naming the cause the service recorded. */
    void showDownloadFailedNotification();
    /** A product's import succeeded: the "Download Failed" toast that tells of it goes. */
    void noteProductDownloaded(ProductId productId);
    /** The "Removal Error" notification; a removal refused for a link names the link. */
    void showRemoveFailedNotification();
    /** The "Install Check Failed" notification of a product whose scan met an asset list naming
        places outside its folder; nothing for a scan that failed otherwise. One toast tells of
        every such product while it is shown. */
    void showScanFailedNotification(ProductId productId);
    /** After a scan found the product: the toast naming a link on the way to its folder, which
        its repair, update and removal refuse. */
    void showScanLinkNotification(ProductId productId);
    /** The "Invalid ... Location" notification of the key (11 content, 12 download), naming the
        folder when it was refused because it cannot be written. */
    void showLocationRefusedNotification(int key);

    // Dialog handlers.
    void openPartnerConnectPage();
    void confirmSignOut();
    /** After a sign-out: closes every toast of the session and, when the user did not confirm the
        sign-out (the backend ended the session), says so. */
    void noteSignOut();
    /** After a sign-in with the stored session failed: says that the session has ended when the
        backend refused it, else why the sign-in failed. */
    void noteStoredSignInFailure();
    /** After a failed catalogue request: shows the products' "Connection Error" toast and notes
        whether it tells only of failed searches (`isSearchFailed`: the list's search failed). */
    void noteProductsRequestFailure(bool isSearchFailed);
    void chooseFolderToScanSelection();
    void chooseFolderToScanSearchResult();
    void confirmContentLocationSetup();
    void confirmContentLocationScan();
    void resumeSearchAllTask();
    void chooseFolderToFindProduct(ProductId id);
    void setTargetPartner(PartnerId id);
    void changeDownloadLocation(const std::string& option);
    void notificationClosed(int index);
    /** Opens one folder chooser through the launch seam, replacing one still open. */
    void launchFolderChooser(const juce::String& title, const juce::File& initialFolder,
                             std::function<void(const juce::File&)> onResult);

    gsl::not_null<ControllerContext*> controller;
    velk::model::events::EventSubscriber subscriber;
    gsl::not_null<Rml::Context*> context;
    Rml::DataModelConstructor dataModelConstructor;
    Rml::DataModelHandle dataModelHandle;
    gsl::not_null<velk::model::ProductsService*> service;
    Data data;
    std::unique_ptr<juce::FileChooser> fileChooser;

    Rml::ElementDocument* openScreenDocument = nullptr;
    rml::DetachableElement openScreenView;
    Rml::Element* openScreenVersion = nullptr;
    Rml::Element* openScreenLoginButton = nullptr;
    Rml::Element* openScreenUpdateAppPanel = nullptr;
    Rml::Element* openScreenPartnerLoginPanel = nullptr;
    Rml::Element* openScreenPartnerButtonsTable = nullptr;
    Rml::ElementPtr partnerRowPrototype;
    rml::EventRegisters partnerRowRegisters;
    bool openScreenShown = true;
    bool openScreenReady = false;
    /** Set by the confirmed sign-out (shared with its callback, which may run after the binder
        is gone) and taken by the next sign-out: a sign-out without it was the backend's. */
    std::shared_ptr<bool> signOutConfirmed = std::make_shared<bool>(false);
    /** A multi-selection update waits for the end of the event delivery; whether its scope
        follows the selection. The bus holds the token only weakly: it calls no binder that went. */
    bool multiSelectionPending = false;
    bool multiSelectionScopeFollows = false;
    std::shared_ptr<bool> multiSelectionToken = std::make_shared<bool>(true);
    /** Products the action flags have read, for tests. */
    std::size_t actionFlagReads = 0;
    /** Whether the products' "Connection Error" toast tells only of failed searches: it then goes
        once a search is read. Any other failed catalogue request under it keeps it until closed. */
    bool productsToastOnlyOfSearches = false;
    /** The product whose failed import the shown "Download Failed" toast (key 0) tells of; none
        for a toast of a request that failed before any import. */
    std::optional<ProductId> downloadToastProduct;
    /** The products whose refused asset lists the shown "Install Check Failed" toast tells of. */
    std::unordered_set<ProductId> refusedListProducts;

    Rml::ElementDocument* manageProductsDocument = nullptr;
    Rml::Element* subheaderSearchContainer = nullptr;
    Rml::Element* productSearchFilter = nullptr;
    /** The last text the search field handed the service, or the service's filter last written
        into the field. */
    std::string productSearchHanded;
    Rml::Element* productSearchPlaceholder = nullptr;
    Rml::Element* productsContainer = nullptr;
    Rml::Element* productsContainerCards = nullptr;

    Rml::ElementDocument* settingsDocument = nullptr;
    std::unique_ptr<rml::StatusTable> statusTable;
    std::unique_ptr<rml::ProductInspectControlPanel> productInspectControlPanel;
    Rml::Element* downloadLocationInput = nullptr;

    Rml::ElementDocument* productInspectDocument = nullptr;
    Rml::Element* inspectSearchContainer = nullptr;
    Rml::Element* inspectSearchInput = nullptr;
    /** As `productSearchHanded`, for the inspector's search field. */
    std::string inspectSearchHanded;
    Rml::Element* inspectSearchPlaceholder = nullptr;
    std::unique_ptr<rml::AssetTable> assetTable;
    std::unique_ptr<rml::ProductGroupTable> productGroupTable;

    /** What the cards and their list read and do; the facade unless a test replaces it. */
    std::shared_ptr<rml::ProductCardService> cardService = rml::makeProductCardService(controller);
    using ProductCardMap = std::unordered_map<ProductId, std::unique_ptr<rml::ProductCard>>;
    ProductCardMap productCards;
    std::vector<ProductId> productCardOrder;
    /** Cards set aside during a list change: those leaving their slot, and listed products past
        the slots shown. */
    ProductCardMap nonFilteredProductCards;
    /** Whether the listed products' cards were placed as placeholders of a refresh. */
    bool listedCardsAreRefreshing = false;
    /** Cards that left the list, detached, destroyed a batch a view refresh (a whole catalogue's
        thousands at once would hold the message thread). */
    std::vector<ProductCardMap> retiredProductCards;
    std::vector<std::unique_ptr<rml::ProductCardElements>> cardElementPool;
    /** The slot element new cards copy (their copies share its attributes), of the layout in use. */
    Rml::ElementPtr cardSlotPrototype;
    /** The layout the cards and the pooled trees were made for: rows (list view) or grid cards.
        The pool keeps trees while no card is left, so this, not a card, says when they go. */
    bool cardsAreRows = false;
    /** The cards the last refresh of the visible cards gave a tree (by product; a card set
        aside or destroyed since then handed its tree on when it went). */
    std::vector<ProductId> cardsWithTrees;
    /** The first slot in view before a switch of the view: the next refresh scrolls it back to
        its place in the view. */
    std::optional<ViewAnchor> viewAnchor;
    /** The slots whose elements are in the cards container, [first, end): the rows near the
        view. The container's margins stand for the rows above and below them. */
    std::size_t attachedSlotFirst = 0;
    std::size_t attachedSlotEnd = 0;
    /** The grid the last view refresh placed the slots on (its first row's top from the top of
        the view's scrolled content); none after a switch of the view. */
    std::optional<SlotGrid> placedGrid;

    rml::EventRegisters eventRegisters;
    /** The bound event callbacks by name; the engine calls them through forwarders. */
    std::unordered_map<std::string, Rml::DataEventFunc> eventCallbacks;

    std::optional<bool> confirmationRequestResult;
    /** The confirmation on screen, from its request until its alert has closed. */
    std::optional<AlertDetails> currentAlertDetails;
    /** Whether a dialog showed at the last `dialogsChanged`. */
    bool dialogShown = false;
    /** The element that had the keyboard when the dialogs took it. */
    Rml::ObserverPtr<Rml::Element> focusBeforeDialog;
    /** The dialogs' key listeners, one per dialog container that took the keyboard. */
    rml::EventRegisters dialogKeyRegisters;
};

} // namespace velk::util::model

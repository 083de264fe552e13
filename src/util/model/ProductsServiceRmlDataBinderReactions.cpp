// The binder's reactions to the product service's model events.

#include "util/model/detail/ProductsServiceRmlDataBinderNotifications.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "debug/Log.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "util/model/ControllerContext.h"
#include "util/text/StringHelpers.h"

#include <Rml/Element.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace velk::util::model {
namespace {

using namespace velk::model::events;
using velk::model::FailedRequest;

using binder::kNotifications;
using binder::fullDescription;
using binder::NotificationText;

using binder::kAnswerUnreadable;
using binder::kCertificateRejected;
using binder::kServerUnreachable;

/** The title of a failed request's toast: a refused client-details request is no failed check
    for updates but the server turning the program away. */
std::string_view requestFailureTitle(const NotificationText& text, velk::model::FailedRequest request,
                                     velk::model::DownloadFailureCause cause)
{
    // Both conditions must hold: a client-details request that failed for another cause, or
    // another request that was refused, keeps the title of its notification text.
    if (request == velk::model::FailedRequest::kClientDetails && cause == velk::model::DownloadFailureCause::kServerRefused)
        return "Refused by the Server";
    return text.title;
}

/** The text of a failed request's toast: the first sentence of the toast, then why the request
    failed in place of the connection advice; a failure of the connection, or one without a known
    cause, keeps the whole text (a text without connection advice gains the unreachable server). */
std::string requestFailureDescription(const NotificationText& text, velk::model::FailedRequest request,
                                      velk::model::DownloadFailureCause cause)
{
    // An empty sentence means that this request and cause have no wording of their own. When there
    // is one, it follows the description and the connection advice is left out, so the toast does
    // not give two explanations.
    if (const auto sentence = binder::requestFailureSentence(request, cause); !sentence.empty())
        return fmt::format("{} {}", text.description, sentence);
    // Reached only without a specific sentence. A text with connection advice already covers an
    // unreachable server through the full description, so the sentence is added only where that
    // advice is empty.
    if (cause == velk::model::DownloadFailureCause::kServerUnreachable && text.connectionAdvice.empty())
        return fmt::format("{} {}", text.description, kServerUnreachable);
    return fullDescription(text);
}

/** A path as a toast shows it: one line of the toast at most, cut in the middle. */
std::string toastPath(std::string_view path)
{
    // The cut falls in the middle, so both the start of the path and its last folders stay
    // readable. The limit is shared through the binder's constant.
    return util::text::shortenPathInMiddle(path, binder::kToastPathCharacters);
}

/** How a toast names a product: its name, and its variant's after a dash. */
std::string productTitle(const velk::model::ProductData& product)
{
    // A product named "Alpha" with the variant "Beta" becomes "Alpha - Beta"; without a variant
    // the name stands alone and no dash is left hanging.
    if (product.variantName)
        return fmt::format("{} - {}", product.name, *product.variantName);
    return product.name;
}

/** The description of a failed download by its cause; without one, the general text of key 0. */
std::string downloadFailureDescription(const velk::model::DownloadFailure& failure)
{
    using velk::model::DownloadFailureCause;
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point at a newly added cause. A cause without a case of its own ends at the general text
    // below the switch.
    switch (failure.cause) {
    case DownloadFailureCause::kServerUnreachable:
        return std::string(kServerUnreachable);
    case DownloadFailureCause::kServerRefused:
        return "The server refused the download. Please try again later.";
    case DownloadFailureCause::kServerFailed:
        return "The server failed on the download. Please try again later.";
    case DownloadFailureCause::kTransfersCut:
        return "The transfers of the archive were cut off before it was whole. Please try again later.";
    case DownloadFailureCause::kAnswerUnreadable:
        return std::string(kAnswerUnreadable);
    case DownloadFailureCause::kCertificateRejected:
        return std::string(kCertificateRejected);
    case DownloadFailureCause::kArchiveDamaged:
        return "The archive is damaged. Please try again.";
    case DownloadFailureCause::kCannotWrite:
        // This text, like those of the link causes and of the file of another product, is built
        // around the failure's folder, so whoever records such a failure has to fill that field
        // in.
        return fmt::format("Cannot write to {}. Please validate the Content and Download locations settings.",
                           toastPath(failure.folder));
    case DownloadFailureCause::kLinkOnTheWay:
        return fmt::format("{} is a link to another folder, and nothing is installed through links. Replace it with a "
                           "folder, or choose another location.",
                           toastPath(failure.folder));
    case DownloadFailureCause::kArchiveIsLink:
        return fmt::format("{} is a link, and no archive is written or read through links. Remove it, or choose "
                           "another download location.",
                           toastPath(failure.folder));
    case DownloadFailureCause::kAssetListRefused:
        return "The server's list of the product's files names a place outside its folder, so nothing was installed. "
               "Please contact support.";
    case DownloadFailureCause::kArchiveRefused:
        return "The product's archive holds files that cannot be installed (outside the product's folder, or with "
               "characters a file name cannot have). Please contact support.";
    case DownloadFailureCause::kRecordIsLink:
        return fmt::format("{} is a link where the product's install record should be, and nothing is recorded "
                           "through links. Remove the link, then try again.",
                           toastPath(failure.folder));
    // The folder field carries the path that was not replaced here, so the sentence begins with
    // the path and not with the product's name.
    case DownloadFailureCause::kFileOfAnotherProduct:
        return fmt::format("{} belongs to another product installed in the same folder, so it was not replaced. Scan "
                           "for this product again to find its own folder.",
                           toastPath(failure.folder));
    case DownloadFailureCause::kUnknown:
        break;
    }
    // The text is taken by position, not looked up by key, so the entry with key 0 has to stay
    // first in the table.
    return std::string(kNotifications[0].description);
}

/** The note of a session the backend ended. */
constexpr NotificationText kSessionEnded{14, "Session Ended", "Your session has ended. Please log in again."};
/** The toast of installs that their products' asset lists could not check. */
constexpr int kInstallNotCheckedKey = 15;
constexpr std::string_view kInstallNotCheckedTitle = "Install Check Failed";

/** The key of the toast naming a link on the way to a found product's folder. */
constexpr int kScanLinkKey = 16;

/** The toasts whose cause is gone once the client details and the partners are in. */
bool isStaleOnceStarted(int key)
{
    // Key 4 is raised by LatestVersionRequestFailed and key 5 by AvailablePartnersRetrievalFailed
    // in subscribeReactions; a change of those keys has to be made here too.
    return key == 4 || key == 5;
}

/** The toasts whose cause is gone once a signed-in user's products are shown: those of the start
    and of a failed or ended sign-in. */
bool isStaleOnceSignedIn(int key)
{
    // This is a superset of the start's toasts: it adds key 9, used by both kinds of failed
    // sign-in, and the session note. Toasts about downloads, locations or scans are not matched
    // and stay.
    return isStaleOnceStarted(key) || key == 9 || key == kSessionEnded.key;
}

} // namespace

// Shows the latest download failure under key 0 and remembers which product it names, so that
// noteProductDownloaded can later take down the toast for that product and no other.
void ProductsServiceRmlDataBinder::PImpl::showDownloadFailedNotification()
{
    // The event only says that something failed; the details come from the service. If it has no
    // record, a default failure is used so that the user still gets a toast.
    const auto failure = service->getLastDownloadFailure().value_or(velk::model::DownloadFailure{});
    // The description is built first without a product, because the failure may carry no product
    // id and the lookup may find nothing; the name is then only a prefix.
    std::string description = downloadFailureDescription(failure);
    // The toast names the product whose import failed: one toast tells of every failure in turn.
    const auto* product = failure.productId ? service->getProduct(*failure.productId) : nullptr;
    if (product != nullptr)
        description = fmt::format("{}: {}", productTitle(*product), description);
    // The title depends on the task that failed. The text has to be replaced because successive
    // failures share key 0 and each may name another product and cause.
    displayNotification(0, binder::failedTaskTitle(failure.task), description, ShownToastText::kReplaced);
    // Kept in step with the toast on each failure, including an empty id: a toast without a
    // product then matches no finished product and is not closed by one.
    downloadToastProduct = failure.productId;
}

// Takes down the download toast once the product it names has succeeded. If A fails and then B
// fails, the toast tells of B: a later success of A changes nothing, while a success of B closes
// it.
void ProductsServiceRmlDataBinder::PImpl::noteProductDownloaded(ProductId productId)
{
    // The failure the toast tells of is over once that product's task succeeded.
    if (downloadToastProduct != productId)
        return;
    // Forgetting the product makes its next successful download return early, so that it does not
    // ask again for a toast to be closed.
    downloadToastProduct.reset();
    closeNotifications([](int key) { return key == 0; });
}

// Tells of a failed removal under key 10. Only a link on the way gets a text of its own, since it
// names the folder the user has to replace.
void ProductsServiceRmlDataBinder::PImpl::showRemoveFailedNotification()
{
    const auto failure = service->getLastRemoveFailure();
    // A missing record and any other cause are treated alike: both get the general text of key 10
    // from the table.
    if (!failure || failure->cause != velk::model::DownloadFailureCause::kLinkOnTheWay) {
        showReactionNotification(10);
        return;
    }
    // Only the title is taken from the table here; the description is written below because it
    // contains the path.
    const auto* text = binder::findNotificationText(10);
    // The null test after the check keeps the title from being read through a null pointer should
    // the check let execution go on.
    QUARN_CHECK(text != nullptr);
    if (text == nullptr)
        return;
    displayNotification(10, text->title,
                        fmt::format("{} is a link to another folder, and nothing is removed through links. Replace it "
                                    "with a folder, then remove the product again.",
                                    toastPath(failure->folder)),
                        ShownToastText::kReplaced);
}

// Gathers products whose asset lists were refused into a single toast: one product is named,
// several are counted. Other scan failures produce no toast here.
void ProductsServiceRmlDataBinder::PImpl::showScanFailedNotification(ProductId productId)
{
    const auto failure = service->getLastScanFailure();
    // The service keeps only its last scan failure, so the record has to belong to the product of
    // this event before its cause may be used.
    if (!failure || failure->productId != productId
        || failure->cause != velk::model::DownloadFailureCause::kAssetListRefused)
        return;
    // Whether the toast is still on screen decides if this failure joins the earlier ones, so it
    // is looked up before the toast is shown again. A toast's key is compared as an optional, so
    // one without a key does not match.
    const bool isShown = std::ranges::any_of(data.notifications, [](const auto& toast) {
        return toast.isShown && toast.key == std::optional<int>(kInstallNotCheckedKey);
    });
    // Once the toast is gone, its products have been told of and the count starts anew. If A and B
    // were counted as 2 and the toast was closed, a failure of C names C alone.
    if (!isShown)
        refusedListProducts.clear();
    // Inserted before the size is read, so the count includes the product of this event: the first
    // failure gives 1 and names it, a second product gives 2 and switches to the plural text.
    refusedListProducts.insert(productId);
    std::string description;
    if (refusedListProducts.size() > 1) {
        description = fmt::format("The server's lists of the files of {} products name places outside their folders, "
                                  "so their installs could not be checked. Please contact support.",
                                  refusedListProducts.size());
    } else {
        // The lookup can find nothing, in which case the sentence says "a product" so that it
        // still reads whole.
        const auto* product = service->getProduct(productId);
        description = fmt::format("The server's list of the files of {} names places outside its folder, so its "
                                  "install could not be checked. Please contact support.",
                                  product != nullptr ? productTitle(*product) : std::string("a product"));
    }
    // The replaced text matters here: the toast is usually still shown when the second product
    // arrives, and it has to change from a name to a count.
    displayNotification(kInstallNotCheckedKey, kInstallNotCheckedTitle, description, ShownToastText::kReplaced);
}

// Warns after a scan that found a product, complete or partial, when a link lies on the way to its
// folder: the product was found, yet later tasks would not write or remove through that link.
void ProductsServiceRmlDataBinder::PImpl::showScanLinkNotification(ProductId productId)
{
    // No link is the ordinary case and ends without a toast. The product is needed as well, since
    // the sentence names it.
    const auto link = service->getInstallLinkOnTheWay(productId);
    const auto* product = service->getProduct(productId);
    if (!link || product == nullptr)
        return;
    // All scan warnings share one key, so a warning for another product takes over the text and
    // does not stand beside the first.
    displayNotification(kScanLinkKey, "Scan Warning",
                        fmt::format("{} is a link to another folder, so {} found there cannot be repaired, updated or "
                                    "removed: nothing is written or removed through links. Replace the link with a "
                                    "folder, then scan again.",
                                    toastPath(*link), product->name),
                        ShownToastText::kReplaced);
}

// Joins two independent lookups: the key selects the title and text, the request selects the cause
// recorded by the service. Callers have to pass a pair that belongs together, such as key 5 with
// kPartners.
void ProductsServiceRmlDataBinder::PImpl::showRequestFailedNotification(int key, velk::model::FailedRequest request)
{
    const auto* text = binder::findNotificationText(key);
    QUARN_CHECK(text != nullptr);
    if (text == nullptr)
        return;
    // The cause is read once and handed to both helpers, so the title and the description cannot
    // disagree about why the request failed.
    const auto cause = service->getRequestFailureCause(request);
    displayNotification(key, requestFailureTitle(*text, request, cause),
                        requestFailureDescription(*text, request, cause));
}

// Tells of a refused change of a location, under key 11 for the content location and key 12 for
// the download location, and names the folder when the service knows it.
void ProductsServiceRmlDataBinder::PImpl::showLocationRefusedNotification(int key)
{
    const auto* text = binder::findNotificationText(key);
    const auto folder = service->getUnwritableLocation();
    // Without a known folder there is nothing to put in front of the table's text, so the toast
    // falls back to the general wording of the same key.
    if (!folder) {
        showReactionNotification(key);
        return;
    }
    // The table's description is reused as the second sentence, so it has to make sense after
    // "Cannot write to ...".
    displayNotification(key, text->title, fmt::format("Cannot write to {}. {}", toastPath(*folder), text->description));
}

// Clears the toasts of the user who has left, then tells of an ended session unless the user
// confirmed the sign-out.
void ProductsServiceRmlDataBinder::PImpl::noteSignOut()
{
    // This has to come first: its predicate accepts every key, so run afterwards it would also
    // close the session note shown below.
    closeNotifications([](int) { return true; });
    // Reading and clearing the flag in one step uses the confirmation up, so a later sign-out that
    // nobody confirmed is again reported as an ended session.
    if (!std::exchange(*signOutConfirmed, false))
        displayNotification(kSessionEnded.key, kSessionEnded.title, kSessionEnded.description);
}

// Separates a stored sign-in that the server refused, which to the user is an ended session, from
// one that failed for another reason and is shown as a failed sign-in with its cause.
void ProductsServiceRmlDataBinder::PImpl::noteStoredSignInFailure()
{
    const auto cause = service->getRequestFailureCause(FailedRequest::kStoredSignIn);
    if (cause == velk::model::DownloadFailureCause::kServerRefused)
        displayNotification(kSessionEnded.key, kSessionEnded.title, kSessionEnded.description);
    else
        showRequestFailedNotification(9, FailedRequest::kStoredSignIn);
}

// Shows the products toast under key 8 and keeps track of whether only failed searches stand
// behind it, which decides if the next search may close it.
void ProductsServiceRmlDataBinder::PImpl::noteProductsRequestFailure(bool isSearchFailed)
{
    // This has to be read before the toast is shown below; afterwards it would be true for the
    // first failure as well.
    const bool isShown = std::ranges::any_of(
        data.notifications, [](const auto& toast) { return toast.isShown && toast.key == std::optional<int>(8); });
    // A failed search with no toast on screen sets the flag. A failed refresh clears it, and
    // further failed searches then leave it false while that toast is shown, because it also tells
    // of something a new search does not settle.
    productsToastOnlyOfSearches = isSearchFailed && (!isShown || productsToastOnlyOfSearches);
    showRequestFailedNotification(8, FailedRequest::kProducts);
}

// Shows a key's table text unchanged, for events that carry no cause, path or product to add. It
// is also the fallback when a more specific text cannot be built.
void ProductsServiceRmlDataBinder::PImpl::showReactionNotification(int key)
{
    const auto* text = binder::findNotificationText(key);
    QUARN_CHECK(text != nullptr);
    if (text != nullptr)
        displayNotification(key, text->title, fullDescription(*text));
}

// Connects each model event to the binder's methods. The handlers hold little logic of their own:
// most refresh a part of the data model, a product card, the open screen or a toast.
void ProductsServiceRmlDataBinder::PImpl::subscribeReactions()
{
    auto& s = subscriber;
    // The handlers capture this raw pointer, so no subscription may outlive the object.
    auto* self = this;
    // The returned handler takes its event as const auto&, so one factory serves event types that
    // have nothing in common; the key is copied into the handler.
    const auto notify = [self](int key) { return [self, key](const auto&) { self->showReactionNotification(key); }; };
    const auto notifyFailed = [self](int key, FailedRequest request) {
        return [self, key, request](const auto&) { self->showRequestFailedNotification(key, request); };
    };
    // Handlers only request this update. Several events of one delivery may ask for it, and the
    // callback registered below runs what was requested when the delivery ends.
    const auto multiSelection = [self](const auto&) { self->requestMultiSelectionUpdate(true); };
    controller->getEventBroadcaster()->addDeliveryEndCallback(multiSelectionToken,
                                                             [self] { self->runRequestedMultiSelectionUpdate(); });
    const auto settingsDetails = [self](const auto&) { self->updateSettingsDetails(true); };
    // This handler and the next are generic as well, but they read event.productId, so they can
    // only be subscribed to events with that member.
    const auto cardDetails = [self](const auto& event) { self->refreshProductCardDetails(event.productId); };
    const auto cardState = [self](const auto& event) { self->refreshProductCardState(event.productId); };
    const auto openTab = [self](SettingsTab tab) { return [self, tab](const auto&) { self->openSettings(tab); }; };

    s.subscribe<IsVersionUpToDateChanged>([self](auto) { self->updateAppVersionUpToDate(true); });
    s.subscribe<LatestVersionChanged>([self](auto) { self->updateAppUpdateDetails(true); });
    s.subscribe<LatestVersionRequestFailed>(notifyFailed(4, FailedRequest::kClientDetails));
    // Partners appear both in the settings and on the open screen, so both have to be brought up
    // to date.
    s.subscribe<AvailablePartnersChanged>([self](auto) {
        self->updateSettingsDetails(true);
        self->updatePartnersDetails(true);
    });
    s.subscribe<AvailablePartnersRetrievalFailed>(notifyFailed(5, FailedRequest::kPartners));
    s.subscribe<PartnerAttemptConnect>([self](auto) { self->openPartnerConnectPage(); });
    s.subscribe<RedirectFromPartner>([self](auto) { self->clearConnectRequests(); });
    s.subscribe<PartnerConnectFailed>(notifyFailed(6, FailedRequest::kPartnerConnect));
    s.subscribe<RequestDisplayDownloadLocation>(openTab(SettingsTab::kMainTab));
    s.subscribe<UserDataRetrievalFailed>(notifyFailed(7, FailedRequest::kUserRecord));
    s.subscribe<DownloadFailedToFinish>([self](auto) { self->showDownloadFailedNotification(); });
    s.subscribe<ProductDidDownload>([self](ProductDidDownload event) { self->noteProductDownloaded(event.productId); });
    s.subscribe<RequestSignOut>([self](auto) { self->confirmSignOut(); });
    s.subscribe<ProductServiceStarted>([self](auto) {
        // The loading state is set before the view is hidden: it ends a waiting sign-in and clears
        // the ready flag, so the next showOpenScreen starts from loading and not from an old ready
        // state.
        self->showLoadingOpenScreen();
        self->hideOpenScreen();
        *self->signOutConfirmed = false;
        // A signed-in user's products are coming up, so the wider predicate is used; it also
        // closes the toasts of a failed or ended sign-in.
        self->closeNotifications(isStaleOnceSignedIn);
    });
    s.subscribe<DidSignOut>([self](auto) {
        self->closeProductInspect();
        self->closeSettings();
        self->showOpenScreen();
        // This comes last, after the open screen is back and the toasts have been placed beside
        // it; it clears the old toasts and may add the session note.
        self->noteSignOut();
    });
    s.subscribe<OpenSignInPage>([self](auto) {
        self->showReadyOpenScreen();
        // Only the toasts of the start are closed. Those of a failed sign-in or an ended session
        // stay, since they explain why the sign-in page is showing.
        self->closeNotifications(isStaleOnceStarted);
    });

    s.subscribe<DisableSignInPage>([self](auto) { self->showDisabledOpenScreen(); });
    s.subscribe<ProductsNewSearchBegin>([self](auto) {
        // A search was read: a toast that told only of failed searches is out of date.
        if (std::exchange(self->productsToastOnlyOfSearches, false))
            self->closeNotifications([](int key) { return key == 8; });
        // The scroll offset belongs to the parent of the cards' container. Both the container and
        // its parent may be absent, and then there is nothing to reset.
        Rml::Element* cards = self->productsContainerCards;
        if (Rml::Element* parent = cards != nullptr ? cards->GetParentNode() : nullptr) {
            parent->SetScrollLeft(0);
            parent->SetScrollTop(0);
        }
    });
    s.subscribe<ProductsListChanged>([self](auto) {
        self->recreateProductCardElements();
        self->requestMultiSelectionUpdate(true);
    });
    s.subscribe<ProductTasksChanged>(multiSelection);
    s.subscribe<ProductExistChanged>([self](ProductExistChanged event) {
        self->requestMultiSelectionUpdate(true);
        // Does nothing unless this product is the one held by the inspector, so it can be called
        // for each product whose files appear or vanish.
        self->reinspectProduct(event.productId);
        self->refreshProductCardDetails(event.productId);
    });
    s.subscribe<ProductOrderByChanged>([self](auto) { self->updateSortBy(true); });
    s.subscribe<ProductActionsEnabledChanged>(multiSelection);
    s.subscribe<DownloadLocationsChanged>(settingsDetails);
    s.subscribe<ImportFlowChanged>(settingsDetails);
    s.subscribe<ImportNumConcurrentThreadsChanged>(settingsDetails);
    s.subscribe<OpenProductsPage>([self](auto) {
        self->closeProductInspect();
        self->closeSettings();
    });
    s.subscribe<OpenSettingsPage>(openTab(SettingsTab::kMainTab));
    s.subscribe<OpenTovlinVersionPage>(openTab(SettingsTab::kVersionTab));
    s.subscribe<OpenStatusPage>(openTab(SettingsTab::kStatusTab));
    s.subscribe<OpenAccountPage>(openTab(SettingsTab::kAccountTab));
    s.subscribe<UserAccountsChanged>([self](auto) { self->updateUserEmail(true); });
    s.subscribe<InspectSearchFilterChanged>([self](auto) {
        // Without an inspected product there are no contents to filter.
        if (self->data.productInspect.hasValue)
            self->updateProductInspectContents(true);
    });
    s.subscribe<SelectionChanged>(multiSelection);
    s.subscribe<MultipleSelectionFindBrowseForDirectory>([self](auto) { self->chooseFolderToScanSelection(); });
    s.subscribe<SearchScanAllFindBrowseForDirectory>([self](auto) { self->chooseFolderToScanSearchResult(); });
    s.subscribe<IsRefreshingAllProductsChanged>([self](auto) {
        self->recreateProductCardElements();
        self->requestMultiSelectionUpdate(true);
        self->updateRefreshingProducts(true);
    });
    s.subscribe<IsFetchingFromServerChanged>([self](auto) { self->updateRefreshingProducts(true); });
    s.subscribe<ProductsRequestFailed>([self](auto) {
        // A failed search leaves the list as it was, which then answers nothing.
        const auto size = self->service->getProductsSize();
        // The search state is updated from the same size record whose failure flag is passed on
        // below, so the list and the toast speak of the same answer.
        self->updateProductsSearch(size);
        self->updateRefreshingProducts(true);
        self->noteProductsRequestFailure(size.isSearchFailed);
    });
    // A failed refresh is not a search, so it passes false; the toast then stays when a new search
    // begins.
    s.subscribe<ProductGroupsRefreshError>([self](auto) { self->noteProductsRequestFailure(false); });
    s.subscribe<AuthorizationSignInFailed>([self](auto) {
        // A failed sign-in does not by itself change the open screen's state, which is what
        // otherwise ends the waiting, so it is ended here.
        self->setSignInWaiting(false);
        self->showRequestFailedNotification(9, FailedRequest::kSignIn);
    });
    s.subscribe<RefreshTokenSignInFailed>([self](auto) { self->noteStoredSignInFailure(); });
    s.subscribe<ProductRemoveFailed>([self](auto) { self->showRemoveFailedNotification(); });
    s.subscribe<ProductScanFailed>(
        [self](ProductScanFailed event) { self->showScanFailedNotification(event.productId); });
    // Complete and partial finds are handled alike, because a link on the way hinders later tasks
    // in both cases.
    s.subscribe<ProductScanFoundComplete>([self](auto event) { self->showScanLinkNotification(event.productId); });
    s.subscribe<ProductScanFoundPartial>([self](auto event) { self->showScanLinkNotification(event.productId); });
    s.subscribe<ContentLocationNotFound>(notify(2));
    s.subscribe<DownloadLocationNotFound>(notify(3));
    s.subscribe<ContentLocationChangeFailed>([self](auto) { self->showLocationRefusedNotification(11); });
    s.subscribe<DownloadLocationChangeFailed>([self](auto) { self->showLocationRefusedNotification(12); });
    s.subscribe<ProductSearchFilterChanged>([self](auto) {
        self->updateSearchFilter(true);
        // The list's term changes only while no list is shown; marked like the search text,
        // without asking for a frame of its own.
        if (auto text = self->service->getProductsSize().searchText; text != self->data.productsSearchText) {
            // The new text is moved in before the variable is marked, so the model reads the new
            // value when it next updates.
            self->data.productsSearchText = std::move(text);
            self->dataModelHandle.DirtyVariable("productsSearchText");
        }
    });
    s.subscribe<NoContentLocationOnStartup>([self](auto) { self->confirmContentLocationSetup(); });
    s.subscribe<RequestScanAllMissingOwnedProducts>([self](auto) { self->confirmContentLocationScan(); });
    s.subscribe<DownloadLocationsValidatyChangedOnDownload>(settingsDetails);
    s.subscribe<InstallLocationConfirmationChanged>(settingsDetails);
    s.subscribe<ShowNonFeaturedUpdatesChanged>(settingsDetails);
    s.subscribe<IgnoreFileMismatchChanged>([self](auto) {
        self->updateSettingsDetails(true);
        if (self->data.productInspect.hasValue) {
            self->updateMismatchButtonTitle(true);
            self->updateProductInspectContents(true);
        }
    });
    s.subscribe<ResumeSearchAllTask>([self](auto) { self->resumeSearchAllTask(); });
    s.subscribe<ProductThumbnailChanged>([self](ProductThumbnailChanged event) {
        const velk::model::ProductData* product = self->service->getProduct(event.productId);
        if (product == nullptr)
            return;
        // The inspector holds a copy of the product's data, so refreshing the card alone would
        // leave the old picture there.
        if (self->isInspected(event.productId)) {
            auto& thumbnail = self->data.productInspect.value.product.thumbnail;
            // The first member says whether there is a thumbnail at all; the second is its
            // address, or an empty string without one.
            thumbnail = {product->thumbnailUrl.has_value(), product->thumbnailUrl.value_or(std::string())};
            self->markDirty("productInspect");
        }
        self->refreshProductCardDetails(event.productId);
    });
    s.subscribe<ProductTargetVersionDataChanged>([self](ProductTargetVersionDataChanged event) {
        self->reinspectProduct(event.productId);
        self->refreshProductCardDetails(event.productId);
    });
    s.subscribe<ProductContentsChanged>([self](ProductContentsChanged event) {
        // Contents are shown only by the inspector, so a change in any other product needs no work
        // here.
        if (self->isInspected(event.productId))
            self->updateProductInspectContents(true);
    });
    s.subscribe<ProductImportProgressUpdate>([self](ProductImportProgressUpdate event) {
        self->updateImportState(event.productId);
        self->refreshProductCardState(event.productId);
    });
    s.subscribe<ProductAddedToDownloadQueue>(cardState);
    s.subscribe<ProductRemovedFromDownloadQueue>(cardDetails);
    s.subscribe<ProductAddedToFindQueue>(cardDetails);
    s.subscribe<ProductRemovedFromFindQueue>(cardDetails);
    s.subscribe<ProductScanStart>(cardState);
    s.subscribe<ProductScanEnd>(cardState);
    s.subscribe<ProductAddedToRemoveQueue>(cardDetails);
    s.subscribe<ProductRemovedFromRemoveQueue>(cardDetails);
    s.subscribe<ProductRemoveStart>(cardState);
    s.subscribe<ProductRemoveEnd>(cardState);
    s.subscribe<ProductServerFetchTypesChanged>(cardDetails);
    // The first argument is the inspector's showMissing choice: false here, true for
    // ProductInspectMissingContents. reinspectProduct passes the stored choice on, so a refresh
    // does not switch the view.
    s.subscribe<ProductInspect>(
        [self](ProductInspect event) { self->updateProductInspect(false, event.productId, true); });
    s.subscribe<ProductInspectMissingContents>(
        [self](ProductInspectMissingContents event) { self->updateProductInspect(true, event.productId, true); });
    s.subscribe<ProductFindBrowseForDirectory>(
        [self](ProductFindBrowseForDirectory event) { self->chooseFolderToFindProduct(event.productId); });
    s.subscribe<ProductSelectionChanged>(cardDetails);
    s.subscribe<ProductTaskChanged>([self](ProductTaskChanged event) {
        if (!self->isInspected(event.productId))
            return;
        const velk::model::ProductData* product = self->service->getProduct(event.productId);
        if (product == nullptr)
            return;
        // Only the product record: the inspector's own fields stay as they are.
        self->data.productInspect.value.product = self->makeInspectProduct(*product);
        self->markDirty("productInspect");
    });
    // Ties the number of subscriptions to the binder's constant: whoever adds or removes a
    // subscription above has to change kReactionCount with it.
    QUARN_CHECK(s.subscriptionCount() == binder::kReactionCount);
}

// The flag is tested first because the stored value means something only while it is set.
// Visibility plays no part: closeProductInspect leaves the value in place, so a closed inspector
// still follows its product.
bool ProductsServiceRmlDataBinder::PImpl::isInspected(ProductId id) const
{
    return data.productInspect.hasValue && data.productInspect.value.product.id == id;
}

// Rebuilds the inspector for the product it already holds, keeping its choice of all or only
// missing contents; any other id is ignored.
void ProductsServiceRmlDataBinder::PImpl::reinspectProduct(ProductId id)
{
    if (isInspected(id))
        updateProductInspect(data.productInspect.value.showMissing, id, true);
}

} // namespace velk::util::model

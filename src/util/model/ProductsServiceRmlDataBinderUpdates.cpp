// The binder's state updates: each reads the service through its facade, writes the bound
// variables and marks them.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "application/Settings.h"
#include "debug/Log.h"
#include "model/Partner.h"
#include "model/ProductData.h"
#include "model/ProductsService.h"
#include "platform/ExternalOpener.h"
#include "util/model/ControllerContext.h"
#include "util/model/ReleaseNotes.h"
#include "util/rml/FileInterface.h"
#include "util/text/Formatters.h"

#include <Rml/Context.h>
#include <Rml/Element.h>

#include <juce_core/juce_core.h>

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace velk::util::model {
namespace binder {

// Turns gathered facts into the actions offered for the list as a whole. Only a complete list lets
// the products' own flags count; until then counters and queue state stand in. With a target
// partner and updateCounter 3, an incomplete list gives canUpdate true, while a complete one whose
// listed.canUpdate is false gives false.
ActionFlags listActionFlags(const ListActionFacts& facts)
{
    const bool complete = facts.listComplete;
    const auto& listed = facts.listed;
    const bool partnerKnown = facts.hasTargetPartner && facts.ownedProductsKnown;
    ActionFlags flags;
    // A complete list is judged by its products alone here; the two location facts are read only
    // while the list is incomplete, and then both must hold.
    flags.canDownload = partnerKnown
                        && (complete ? listed.canDownload : facts.contentLocationValid && facts.downloadLocationValid);
    // The one flag that does not ask for a target partner: queued work can be cancelled without
    // one.
    flags.canCancel = facts.anyQueuedTask && (!complete || listed.canCancel);
    flags.canRepair = facts.hasTargetPartner && facts.repairCounter > 0 && (!complete || listed.canRepair);
    flags.canUpdate = facts.hasTargetPartner && facts.updateCounter > 0 && (!complete || listed.canUpdate);
    flags.canScan = partnerKnown && (!complete || listed.canScan);
    flags.canRemove = facts.hasTargetPartner && facts.onDiskCounter > 0 && (!complete || listed.canRemove);
    return flags;
}

// Keeps the scope off the selection whenever nothing is selected. For (selectedOnly, count,
// follows): (false, 2, true) gives true, (false, 2, false) stays false, and (true, 0, false) falls
// back to false.
bool nextSelectedOnly(bool selectedOnly, std::int64_t selectionCount, bool scopeFollowsSelection)
{
    const bool anySelected = selectionCount > 0;
    return scopeFollowsSelection ? anySelected : selectedOnly && anySelected;
}

ImportState makeImportState(ProductId productId, const velk::model::ImportState& state)
{
    using Phase = velk::model::ImportState::Phase;
    ImportState record;
    record.productId = productId;
    // Each flag compares the same phase with a different value, so at most one is true.
    record.phase = {.isWaiting = state.phase == Phase::kWaiting,
                    .isDownloading = state.phase == Phase::kDownloading,
                    .isInstalling = state.phase == Phase::kInstalling,
                    .isMixedImporting = state.phase == Phase::kDownloadingAndInstalling};
    record.progress = state.progress;
    record.progressText = text::formatBytesOfTotal(state);
    // An unknown rate becomes an empty text, which keeps it apart from a measured rate of zero.
    record.speedText = state.bytesPerSecond ? text::formatTransferRate(*state.bytesPerSecond) : std::string();
    record.isCanceling = state.isCancelled;
    record.didFail = state.didFail;
    return record;
}

// All three conditions must hold: a version is known, it is newer than the running one, and it is
// mandatory. Running 1.2.0 against a mandatory 1.3.0 gives true; equal versions give false. The
// test of `latest` has to stay first, since the others dereference it.
bool showsUpdatePanel(velk::model::details::SemanticVersion running,
                      const std::optional<velk::model::LatestVersionInfo>& latest)
{
    return latest && running < latest->version && latest->mandatoryUpdate;
}

} // namespace binder

namespace {

using namespace binder;

const char* sortParameterName(ProductSortableParameter parameter)
{
    // Without a default label a compiler can warn about an enumerator that has no case. A value
    // outside the cases falls through to an empty string, so callers never get null.
    switch (parameter) {
    case ProductSortableParameter::kReleaseDate: return "Release Date";
    case ProductSortableParameter::kSize: return "File Size";
    case ProductSortableParameter::kName: return "Name";
    case ProductSortableParameter::kVariant: return "Variant";
    }
    return "";
}

const char* importFlowName(velk::model::ImportFlow flow)
{
    // Names the combined flow too, although fillImportFlowList does not offer it:
    // updateDownloadMode shows whatever flow the service reports.
    switch (flow) {
    case velk::model::ImportFlow::kSequential: return "Sequential";
    case velk::model::ImportFlow::kConcurrent: return "Concurrent";
    case velk::model::ImportFlow::kConcurrentDownloadAndInstall: return "Concurrent download and install";
    }
    return "";
}

/** Sets a field's "value" to `text` only when it holds another one, so the field is not told of
    a change that is none; a field without the attribute is left alone. */
void syncFieldValue(Rml::Element* field, const std::string& text)
{
    if (field == nullptr)
        return;
    const Rml::Variant* value = field->GetAttribute("value");
    if (value != nullptr && value->Get<std::string>() != text)
        field->SetAttribute("value", text);
}

/** Shows a service's search filter in its field. While the user types, the field is ahead of the
    service: the filter the field handed over last (and any event of an earlier one, delivered
    after newer keys) is not written back, which would drop those keys. A filter the service got
    from elsewhere replaces the field's text, and typing goes on from there. */
void syncSearchField(Rml::Element* field, std::string& handed, const std::string& filter)
{
    // Example: the field handed over "dr" and now reads "dru". The service reporting "dr" matches
    // `handed` and returns here, so the "u" survives; a report of "bass" differs and is written.
    if (filter == handed)
        return;
    // Recorded before the field is written, so a further call with this filter, even one made
    // during the write, stops at the check above.
    handed = filter;
    syncFieldValue(field, filter);
}

void setPlaceholderVisible(Rml::Element* placeholder, const std::string& text)
{
    // Uses visibility and not display: a hidden placeholder keeps its place in the layout, so
    // nothing shifts when typing starts.
    if (placeholder != nullptr)
        placeholder->SetProperty("visibility", text.empty() ? "visible" : "hidden");
}

/** {true, url} when the file interface can open a resource under the address. */
OptionalString thumbnailIfLoaded(rml::FileInterface* files, const std::string& url)
{
    if (files == nullptr || url.empty())
        return {};
    // Opening is only a probe for existence. Handle 0 means failure and must not be closed; any
    // other handle has to be closed before returning, or it leaks.
    const Rml::FileHandle handle = files->Open(url);
    if (handle == 0)
        return {};
    files->Close(handle);
    return {true, url};
}

// One value for each action, in member order. An action added to ActionFlags needs its own true
// here, otherwise it keeps its default and a reading with the default argument may not ask for it.
constexpr ActionFlags kAllActions{true, true, true, true, true, true};

/** What the products allow: each action of `asked` when at least one of them qualifies. Reading
    stops once every asked action qualifies, and an action not asked is not read: a long list
    usually allows its actions within its first products. `reads` counts the products read. */
ActionFlags selectedActionFlags(const velk::model::ProductsService& service, std::span<const ProductId> ids,
                                std::size_t& reads, const ActionFlags& asked = kAllActions)
{
    // Flags gather over the products, so different ones may supply them: if one product can only
    // be downloaded and another only removed, both actions end up true.
    ActionFlags flags;
    for (const ProductId id : ids) {
        // Equality can be reached only because each line below sets a flag solely when `asked` has
        // it; an unguarded line would make the two differ for good and the whole list would be
        // read. Tested before the read, so asking for nothing costs no reads. If only canCancel is
        // asked and the first product has a cancellable task, the loop ends with one read.
        if (flags == asked)
            break;
        ++reads;
        const auto task = service.getProductTaskInfo(id);
        const auto* product = service.getProduct(id);
        // An incomplete install counts as on disk, so it can be removed. An id without a product
        // is treated as not on disk.
        const bool onDisk = product != nullptr && product->install.exists != velk::model::ProductExists::kMissing;
        // The error queries for download, repair and update are made only until one product
        // passes; the other flags reuse the task and product fetched above.
        if (asked.canDownload && !flags.canDownload)
            flags.canDownload = service.getDownloadProductErrors(id).none();
        flags.canCancel |= asked.canCancel && task && !task->isCanceling;
        if (asked.canRepair && !flags.canRepair)
            flags.canRepair = service.getRepairProductErrors(id).none();
        if (asked.canUpdate && !flags.canUpdate)
            flags.canUpdate = service.getUpdateProductErrors(id, true).none();
        // A task of any type on the product rules out scanning and removing it. Scanning also
        // needs ownership, removing does not.
        flags.canScan |= asked.canScan && product != nullptr && product->isOwned && !task;
        flags.canRemove |= asked.canRemove && onDisk && !task;
    }
    return flags;
}

/** The listed products' actions that `listActionFlags` reads with these facts. */
ActionFlags listedActionsAsked(const ListActionFacts& facts)
{
    // These conditions mirror those in listActionFlags for a complete list, and the two must
    // change together. Asking for less than is read there would turn an allowed action off; asking
    // for more only costs reads. With repairCounter 0, repair is not asked, and listActionFlags
    // refuses it whatever the products say.
    const bool partnerKnown = facts.hasTargetPartner && facts.ownedProductsKnown;
    return {.canDownload = partnerKnown,
            .canCancel = facts.anyQueuedTask,
            .canRepair = facts.hasTargetPartner && facts.repairCounter > 0,
            .canUpdate = facts.hasTargetPartner && facts.updateCounter > 0,
            .canScan = partnerKnown,
            .canRemove = facts.hasTargetPartner && facts.onDiskCounter > 0};
}

} // namespace

void ProductsServiceRmlDataBinder::PImpl::updateSearchFilter(bool mark)
{
    const std::string& text = service->getSearchFilter();
    // The field is written only for a filter it did not hand over itself, whereas the placeholder
    // and the bound variable take the service's filter on each call.
    syncSearchField(productSearchFilter, productSearchHanded, text);
    updateSearchPlaceholder(text);
    data.searchFilter = text;
    if (mark)
        dataModelHandle.DirtyVariable("searchFilter");
}

void ProductsServiceRmlDataBinder::PImpl::updateSearchPlaceholder(const std::string& text)
{
    setPlaceholderVisible(productSearchPlaceholder, text);
}

void ProductsServiceRmlDataBinder::PImpl::updateUserEmail(bool mark)
{
    // Three dots stand in for the address while there is no account for the target partner.
    data.userEmail = service->getTargetPartnerUserAccount().value_or("...");
    if (mark)
        markDirty("userEmail");
}

void ProductsServiceRmlDataBinder::PImpl::fillSortByList()
{
    // Cleared first so that a repeated fill does not double the entries. The order of the braces
    // below is the order of the list.
    data.sortByList.clear();
    for (const auto parameter : {ProductSortableParameter::kReleaseDate, ProductSortableParameter::kSize,
                                 ProductSortableParameter::kName, ProductSortableParameter::kVariant})
        data.sortByList.push_back({parameter, sortParameterName(parameter)});
}

void ProductsServiceRmlDataBinder::PImpl::updateSortBy(bool mark)
{
    // With no order set, a default-constructed one supplies both the parameter and the direction.
    // The direction is bound inverted: descending true becomes isSortOrderAsc false.
    const auto order = service->getProductOrderBy().value_or(velk::model::ProductOrderBy{});
    data.sortBy = {order.parameter, sortParameterName(order.parameter)};
    data.isSortOrderAsc = !order.descending;
    if (mark) {
        markDirty("sortBy");
        markDirty("isSortOrderAsc");
    }
}

void ProductsServiceRmlDataBinder::PImpl::updateRefreshingProducts(bool mark)
{
    data.isRefreshingProducts = service->isFetchingFromServer() || service->isRefreshingAllProducts();
    // What refuses a retry is what makes the list refresh: both follow the same events.
    const bool canRetry = service->canRetrySearch();
    // Compared before the assignment below overwrites the old value; the other way round no change
    // would ever be seen and canRetrySearch would never be marked.
    const bool retryChanged = data.canRetrySearch != canRetry;
    data.canRetrySearch = canRetry;
    if (!mark)
        return;
    markDirty("isRefreshingProducts");
    if (retryChanged)
        markDirty("canRetrySearch");
}

void ProductsServiceRmlDataBinder::PImpl::updateImportState(std::optional<ProductId> productId)
{
    // No id and an id without an import end the same way: only hasValue is dropped and the old
    // record stays behind it, so a reader has to test hasValue first.
    const auto state = productId ? service->getImportState(*productId) : std::nullopt;
    if (state)
        data.importState = {true, makeImportState(*productId, *state)};
    else
        data.importState.hasValue = false;
    markDirty("importState");
}

void ProductsServiceRmlDataBinder::PImpl::updateMultiSelection(bool mark, bool scopeFollowsSelection)
{
    // Any update asked for earlier is this one: a scope chosen now is not undone by it.
    multiSelectionPending = false;
    // Clearing both request fields is harmless to the scope of this run, because
    // runRequestedMultiSelectionUpdate hands the scope over by value.
    multiSelectionScopeFollows = false;
    auto& selection = data.multiSelection;
    const auto selected = service->getSelection();
    const auto count = static_cast<std::int64_t>(selected.size());
    selection.isAnySelected = count > 0;
    selection.selectionCounter = count;
    // The next scope depends on the previous one, so this reads the field it writes and must run
    // once per update, after the count is known.
    selection.isSelectedOnly = nextSelectedOnly(selection.isSelectedOnly, count, scopeFollowsSelection);

    ActionFlags flags;
    if (selection.isSelectedOnly) {
        // nextSelectedOnly grants this scope only with a selection, so `selected` is not empty
        // here. The products alone decide; partner, counters and locations are not consulted as
        // facts.
        flags = selectedActionFlags(*service, selected, actionFlagReads);
    } else {
        ListActionFacts facts;
        facts.hasTargetPartner = service->hasTargetPartner();
        const PartnerId partner = service->getTargetPartnerId();
        // The target partner id falls back to another partner when none is set, so
        // hasTargetPartner guards the question; otherwise the owned products of a fallback partner
        // could count.
        facts.ownedProductsKnown = facts.hasTargetPartner && service->hasOwnedProductsOf(partner);
        facts.listComplete = service->isProductListComplete();
        // Without a target partner the counters keep their defaults, which does no harm since
        // listActionFlags tests the partner beside each of them.
        if (facts.hasTargetPartner) {
            const auto counters = service->getProductExclusiveStatusCounters();
            facts.onDiskCounter = counters.installed;
            facts.updateCounter = counters.updates;
            facts.repairCounter = counters.repairs;
        }
        // Work in any of the three queues is enough: a lone queued removal already makes
        // cancelling possible while the list is incomplete.
        facts.anyQueuedTask = !service->getDownloadQueue().empty() || !service->getFindQueue().empty()
                              || !service->getRemoveQueue().empty();
        const auto* location = service->getTargetContentLocation();
        facts.contentLocationValid = location != nullptr && location->isValid;
        facts.downloadLocationValid = service->isDownloadLocationValid();
        // Has to come after the facts above, since listedActionsAsked reads them to choose what to
        // ask. If anyQueuedTask were filled in later, for instance, cancelling would not be asked
        // and would stay off.
        if (facts.listComplete)
            facts.listed =
                selectedActionFlags(*service, service->getListedProducts(), actionFlagReads, listedActionsAsked(facts));
        flags = listActionFlags(facts);
    }
    selection.canDownload = flags.canDownload;
    selection.canCancel = flags.canCancel;
    selection.canRepair = flags.canRepair;
    selection.canUpdate = flags.canUpdate;
    selection.canScan = flags.canScan;
    selection.canRemove = flags.canRemove;
    // Compares with a default record, so one allowed action is enough, and an action added to
    // ActionFlags is covered without a change here.
    selection.isAnyActionEnabled = flags != ActionFlags{};
    if (mark)
        markDirty("multiSelection");
}

void ProductsServiceRmlDataBinder::PImpl::requestMultiSelectionUpdate(bool scopeFollowsSelection)
{
    // Requests merge into one update, and the scope wish sticks: a request with true followed by
    // one with false still lets the scope follow the selection.
    multiSelectionScopeFollows |= scopeFollowsSelection;
    multiSelectionPending = true;
}

void ProductsServiceRmlDataBinder::PImpl::runRequestedMultiSelectionUpdate()
{
    // Does nothing without a request, so it may be called freely. The update clears the pending
    // flag itself, and a second call in a row finds nothing to do.
    if (multiSelectionPending)
        updateMultiSelection(true, multiSelectionScopeFollows);
}

void ProductsServiceRmlDataBinder::PImpl::fillImportFlowList()
{
    data.importFlowList.clear();
    for (const auto flow : {velk::model::ImportFlow::kSequential, velk::model::ImportFlow::kConcurrent})
        data.importFlowList.push_back({flow, importFlowName(flow)});
}

void ProductsServiceRmlDataBinder::PImpl::updateSettingsDetails(bool mark)
{
    data.contentLocations.clear();
    const auto& locations = service->getContentLocations();
    for (const auto& partner : service->getAvailablePartners()) {
        const auto found = locations.find(partner.id);
        // A partner gets a row only with both a stored location and a connected account; either
        // one alone is skipped.
        if (found == locations.end() || !service->getAccountEmail(partner.id))
            continue;
        data.contentLocations.push_back({makePartnerEntry(partner), found->second.location,
                                         partner.separateProductsByBrand ? "+/BRAND-NAME/PRODUCT-NAME"
                                                                         : "+/PRODUCT-NAME",
                                         found->second.isValid});
    }
    if (downloadLocationInput != nullptr) {
        downloadLocationInput->SetInnerText(service->getDownloadLocation());
        // Set on each update with the current verdict, so a location that has become valid loses
        // the class again.
        downloadLocationInput->SetClass("error", !service->isDownloadLocationValid());
    }
    updateDownloadMode(mark);
    auto& settings = data.settings;
    settings.installLocationConfirmation = service->getInstallLocationConfirmation();
    settings.showNonFeaturedUpdates = service->getShowNonFeaturedUpdates();
    settings.ignoreFileSizeMismatch = service->getIgnoreFileSizeMismatch();
    if (mark) {
        markDirty("contentLocations");
        markDirty("settings");
    }
}

void ProductsServiceRmlDataBinder::PImpl::updateDownloadMode(bool mark)
{
    auto& settings = data.settings;
    const auto flow = service->getImportFlow();
    settings.importFlow = {flow, importFlowName(flow)};
    settings.concurrentDownloads = service->getDownloadNumConcurrentThreads();
    // Under the sequential flow only the enabled flag goes off; the thread count above keeps the
    // service's value and is there again when the flow changes.
    settings.concurrentDownloadsEnabled = flow != velk::model::ImportFlow::kSequential;
    if (mark)
        markDirty("settings");
}

void ProductsServiceRmlDataBinder::PImpl::updatePartnersDetails(bool /*mark: "partners" is always marked*/)
{
    data.partners.clear();
    for (const auto& partner : service->getAvailablePartners())
        data.partners.push_back(makePartnerEntry(partner));

    if (openScreenPartnerButtonsTable != nullptr && partnerRowPrototype) {
        // The old rows' registers go before the rows they belong to are removed below.
        partnerRowRegisters.clear();
        openScreenPartnerButtonsTable->SetInnerRML("");
        for (const auto& entry : data.partners) {
            // The clone is handed to the table, which owns it from here on; `row` is only a
            // pointer into the table and lasts until the next rebuild empties it.
            Rml::Element* row = openScreenPartnerButtonsTable->AppendChild(partnerRowPrototype->Clone());
            if (Rml::Element* thumbnail = rml::findChildElementById(row, "partner-thumbnail");
                thumbnail != nullptr && entry.iconThumbnail.hasValue)
                thumbnail->SetAttribute("src", entry.iconThumbnail.value);
            if (Rml::Element* name = rml::findChildElementById(row, "partner-name"))
                name->SetInnerText(entry.name);
            // The id is copied into the handler: `entry` refers into data.partners, which the next
            // update clears while handlers may still exist.
            rml::addEventRegister(partnerRowRegisters, row, Rml::EventId::Click,
                                  [this, id = entry.id] { signInWithPartner(id); });
        }
    }
    markDirty("partners");
}

// Checks everything that can be missing before beginSignIn, so an attempt that cannot lead to a
// page does not start a sign-in in the service. Each missing piece ends the call without opening
// anything.
void ProductsServiceRmlDataBinder::PImpl::signInWithPartner(PartnerId partnerId)
{
    const auto& computeSignInUrl = controller->settings->computeSignInUrl;
    if (!computeSignInUrl)
        return;
    const auto& partners = service->getAvailablePartners();
    const auto partner = std::ranges::find(partners, partnerId, &velk::model::Partner::id);
    if (partner == partners.end())
        return;
    const auto authUrl = service->getAuthUrl();
    if (!authUrl)
        return;
    // The sign-in's state and PKCE challenge go into the page's address; the service keeps the
    // verifier for the redirect.
    const auto challenge = service->beginSignIn();
    if (!challenge)
        return;
    // Only a view of the partner's own string, so the partner must stay alive until the address is
    // computed; the address is a string of its own.
    std::optional<std::string_view> redirect;
    if (partner->redirectUrl)
        redirect = *partner->redirectUrl;
    const std::string address =
        computeSignInUrl(*authUrl, partner->authAlias, redirect, challenge->state, challenge->codeChallenge);
    // The parsed URL serves the check alone; what is opened is the original string.
    const juce::URL url(address);
    QUARN_CHECK(url.isWellFormed());
    // The sign-in goes on in the browser: the open screen says so until an answer comes.
    setSignInWaiting(platform::openUrl(address));
}

void ProductsServiceRmlDataBinder::PImpl::displayConnectRequest(const velk::model::Partner& partner)
{
    data.connectRequests.clear();
    // Searches the bound entries and not the service's partners, so updatePartnersDetails must
    // have run for this partner. The entry is copied, and a later refill of data.partners leaves
    // the request intact.
    const auto foundPartner = std::ranges::find(data.partners, partner.id, &PartnerEntry::id);
    QUARN_CHECK(foundPartner != data.partners.end());
    if (foundPartner != data.partners.end())
        data.connectRequests.push_back(*foundPartner);
    markDirty("connectRequests");
    dialogsChanged();
}

void ProductsServiceRmlDataBinder::PImpl::clearConnectRequests()
{
    data.connectRequests.clear();
    markDirty("connectRequests");
    dialogsChanged();
}

void ProductsServiceRmlDataBinder::PImpl::updateAppVersionUpToDate(bool mark)
{
    const auto& latest = service->getLatestVersion();
    // An unknown latest version counts as up to date. Mandatory or not plays no part: running
    // 1.2.0 with an optional 1.3.0 gives false here, while showsUpdatePanel keeps the panel
    // hidden.
    data.isAppVersionUptoDate = !latest || service->getRunningVersion() >= latest->version;
    if (mark)
        markDirty("isAppVersionUptoDate");
}

void ProductsServiceRmlDataBinder::PImpl::updateAppUpdateDetails(bool mark)
{
    const auto& latest = service->getLatestVersion();
    auto& details = data.appUpdateDetails;
    details.hasValue = latest.has_value();
    if (latest) {
        details.value.version = velk::model::details::formatVersion(latest->version);
        details.value.isMandatory = latest->mandatoryUpdate;
        if (openScreenUpdateAppPanel != nullptr)
            openScreenUpdateAppPanel->SetProperty(
                "display", showsUpdatePanel(service->getRunningVersion(), latest) ? "block" : "none");
        // The record is reused between updates, so a version without a changelog must drop the
        // flag, or the notes of the previous one would still show.
        if (latest->changelog)
            details.value.changelog = {true, releaseNotesRml(*latest->changelog)};
        else
            details.value.changelog.hasValue = false;
    }
    if (mark)
        markDirty("appUpdateDetails");
}

void ProductsServiceRmlDataBinder::PImpl::requestAppUpdate()
{
    const auto& latest = service->getLatestVersion();
    if (!latest)
        return;
    const juce::URL url(latest->downloadUrl);
    QUARN_CHECK(url.isWellFormed());
    platform::openUrl(latest->downloadUrl);
}

void ProductsServiceRmlDataBinder::PImpl::updateProductInspect(bool showMissing, std::optional<ProductId> productId,
                                                               bool mark)
{
    const velk::model::ProductData* product = productId ? service->getProduct(*productId) : nullptr;
    // No id and an id the service does not know both close the inspection instead of leaving an
    // old product on show.
    if (product == nullptr) {
        clearProductInspectState(mark);
        return;
    }
    auto& inspect = data.productInspect;
    // The flag and the product must be in place before the calls below:
    // updateProductInspectContents takes the id from this record, and updateMismatchButtonTitle
    // returns early without the flag.
    inspect.hasValue = true;
    inspect.value.product = makeInspectProduct(*product);
    // Only the wish of the caller: updateProductInspectContents takes it back when the install is
    // not incomplete.
    inspect.value.showMissing = showMissing;
    if (productInspectControlPanel)
        productInspectControlPanel->setup(*productId);
    updateProductInspectContents(mark);
    updateMismatchButtonTitle(mark);
    if (mark)
        markDirty("productInspect");
    // Settings are closed only when the inspection comes into view, not on each refresh.
    // Visibility is marked whatever `mark` says.
    if (!data.productInspectVisible) {
        closeSettings();
        data.productInspectVisible = true;
        markDirty("productInspectVisible");
    }
}

void ProductsServiceRmlDataBinder::PImpl::clearProductInspectState(bool mark)
{
    // Dropped before closing, so whatever runs during the close already finds no inspected
    // product.
    data.productInspect.hasValue = false;
    closeProductInspect();
    if (assetTable)
        assetTable->reset();
    if (productInspectControlPanel)
        productInspectControlPanel->clear();
    if (mark)
        markDirty("productInspect");
}

void ProductsServiceRmlDataBinder::PImpl::updateProductInspectContents(bool mark)
{
    auto& inspect = data.productInspect;
    if (inspect.hasValue) {
        const ProductId id = inspect.value.product.id;
        const velk::model::ProductData* product = service->getProduct(id);
        // A product that has gone leaves the record and the table as they were, and nothing is
        // marked.
        if (product == nullptr)
            return;
        inspect.value.hasMissing = product->install.exists == velk::model::ProductExists::kIncomplete;
        // Once nothing is missing, the missing-only view is switched off, and this must precede
        // setProduct, which takes the flag. If an install goes from incomplete to complete, the
        // table is set with false.
        if (!inspect.value.hasMissing)
            inspect.value.showMissing = false;
        if (assetTable) {
            // Another product resets the table first.
            assetTable->setProduct(id, inspect.value.showMissing);
            controller->requestProductViewRefresh();
        }
    } else {
        inspect.value.hasMissing = false;
        if (assetTable)
            assetTable->reset();
    }
    updateInspectSearchFilter(mark);
    if (mark)
        markDirty("productInspect");
}

void ProductsServiceRmlDataBinder::PImpl::updateMismatchButtonTitle(bool mark)
{
    // The title is part of the inspected product's record, so without a product there is nothing
    // to set or mark.
    if (!data.productInspect.hasValue)
        return;
    data.productInspect.value.mismatchBtnTitle =
        service->getIgnoreFileSizeMismatch() ? "Missing Files" : "Mismatch Files";
    if (mark)
        markDirty("productInspect");
}

void ProductsServiceRmlDataBinder::PImpl::updateInspectSearchFilter(bool mark)
{
    const std::string& text = service->getInspectSearchFilter();
    syncSearchField(inspectSearchInput, inspectSearchHanded, text);
    updateInspectSearchPlaceholder(text);
    // The field and placeholder follow the filter even without an inspected product; the bound
    // text is kept in the product's record and waits for one.
    if (data.productInspect.hasValue)
        data.productInspect.value.searchFilter = text;
    if (mark)
        dataModelHandle.DirtyVariable("productInspect");
}

void ProductsServiceRmlDataBinder::PImpl::updateInspectSearchPlaceholder(const std::string& text)
{
    setPlaceholderVisible(inspectSearchPlaceholder, text);
}

PartnerEntry ProductsServiceRmlDataBinder::PImpl::makePartnerEntry(const velk::model::Partner& partner) const
{
    rml::FileInterface* files = controller->getFileInterface();
    PartnerEntry entry;
    entry.id = partner.id;
    entry.name = partner.displayName;
    entry.iconThumbnail = thumbnailIfLoaded(files, partner.iconThumbnailUrl);
    // The icon steps in only when the partner has no horizontal address. One that is given but
    // cannot be opened leaves this thumbnail without a value.
    entry.horizontalThumbnail =
        thumbnailIfLoaded(files, partner.horizontalThumbnailUrl.value_or(partner.iconThumbnailUrl));
    const auto email = service->getAccountEmail(partner.id);
    // Tells a missing account apart from an empty address, which the email text below cannot do.
    entry.isConnected = email.has_value();
    entry.isChecked = partner.id == selectedPartnerId();
    entry.email = email.value_or("");
    return entry;
}

Product ProductsServiceRmlDataBinder::PImpl::makeInspectProduct(const velk::model::ProductData& product) const
{
    using velk::model::ProductExists;
    using velk::model::ProductTaskType;
    Product record;
    record.id = product.id;
    record.name = product.name;
    record.brand = product.brandName;
    if (product.thumbnailUrl)
        record.thumbnail = {true, *product.thumbnailUrl};
    if (product.variantName)
        record.type = {true, *product.variantName};
    // An unknown size is formatted as zero bytes, with one decimal asked for; the download size
    // and the file count treat a missing value as zero too.
    record.installSize = text::formatBytes({product.totalExtractedSize.value_or(0)}, 1);
    record.downloadSize = text::formatBytes({product.totalSize.value_or(0)}, 1);
    record.numFiles = fmt::format("{}", product.totalAssets.value_or(0));
    // Here unknown and zero stay apart: no count gives an empty text, a count of 0 gives "0".
    record.numMissingFiles = product.install.problemCount ? fmt::format("{}", *product.install.problemCount) : "";
    record.isOwned = product.isOwned;
    record.isComplete = product.install.exists == ProductExists::kComplete;
    record.isIncomplete = product.install.exists == ProductExists::kIncomplete;
    record.isMissing = product.install.exists == ProductExists::kMissing;
    if (const auto import = service->getImportState(product.id)) {
        // Any phase other than waiting counts as executing, be it downloading, installing or both
        // at once.
        const bool waiting = import->phase == velk::model::ImportState::Phase::kWaiting;
        record.import = {.isWaiting = waiting, .isExecuting = !waiting};
    }
    const auto task = service->getProductTaskInfo(product.id);
    // Gives the task's phase only to the record of its own type. A scanning task in phase 1 sets
    // find.isExecuting and leaves both flags of remove false; a phase other than 0 or 1 sets
    // neither.
    const auto phaseOf = [&](ProductTaskType type) {
        if (!task || task->type != type)
            return TaskPhase{};
        return TaskPhase{.isWaiting = task->phase == 0, .isExecuting = task->phase == 1};
    };
    record.find = phaseOf(ProductTaskType::kScanning);
    record.remove = phaseOf(ProductTaskType::kRemoving);
    record.hasTask = task.has_value();
    record.serverFetch.isRetrievingContents = service->isProductContentsFetching(product.id);
    return record;
}

PartnerId ProductsServiceRmlDataBinder::PImpl::selectedPartnerId() const
{
    // The facade's target partner falls back to the first partner, then the default one.
    return service->getTargetPartnerId();
}

std::size_t ProductsServiceRmlDataBinder::actionFlagProductReads() const
{
    // A running sum to which each flag reading adds; the cost of one update is the difference
    // between the values before and after it.
    return m_pimpl->actionFlagReads;
}

} // namespace velk::util::model

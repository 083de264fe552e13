/*
 * Builds the Rml data model that the documents bind to and fills it from the product service. The
 * constructor creates the model, registers the types, computes the starting values, and only then
 * binds the variables and subscribes to events. A later change writes a field of `data` and calls
 * markDirty, after which the engine reads the field again at its next update. The public class
 * forwards to PImpl, whose document pointers are attached by setupDocuments and dropped by
 * clearDocuments, which the destructor runs too. Construction needs the message thread and a
 * service that is not initialised yet.
 */
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "debug/Log.h"
#include "model/Enumerations.h"
#include "model/ProductsService.h"
#include "model/SemanticVersion.h"
#include "model/events/EventSubscriber.h"
#include "util/model/ControllerContext.h"
#include "util/rml/AssetTable.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/EventRegister.h"
#include "util/rml/ProductInspectControlPanel.h"
#include "util/rml/ProductInspectSource.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velk::util::model {
namespace {

using namespace binder;

// Documents name their data model with this text. Creation and removal both use the constant, so
// the destructor removes the model that the constructor made.
constexpr const char* kModelName = "ProductsService";

/** A partner as documents see it: 4 in the upper 32 bits, the partner number in the lower ones;
    0 (and a failed check) for a number that needs more than 32 bits. */
std::int64_t publishedPartnerId(PartnerId id)
{
    // Checked before the numbers are combined: a negative number or one above 4294967295 would
    // reach into the upper 32 bits and change the 4 that stands there.
    const bool didConvert = id.value >= 0 && id.value <= std::numeric_limits<std::uint32_t>::max();
    QUARN_CHECK(didConvert);
    // Partner 7 is published as 4 * 4294967296 + 7 = 17179869191.
    return didConvert ? (std::int64_t{4} << 32) | id.value : 0;
}

/** Writes an enumeration a document gives back as a whole number; anything else leaves it. */
template<typename Enum>
void readWholeNumber(Enum* value, const Rml::Variant& variant)
{
    std::int64_t number = 0;
    if (variant.GetInto(number))
        *value = static_cast<Enum>(number);
}

// Counterpart of readWholeNumber: the number a document reads here is one it can hand back and
// have turned into the same enumerator.
template<typename Enum>
void publishWholeNumber(const Enum* value, Rml::Variant& variant)
{
    variant = static_cast<std::int64_t>(*value);
}

/** Registers a struct's members in order; false when any failed. */
template<typename T, typename... Members>
bool registerStruct(Rml::DataModelConstructor& constructor, std::pair<const char*, Members T::*>... members)
{
    // The members are added through this handle, so the struct has to be registered first. The
    // fold over the comma operator then adds them from left to right.
    auto handle = constructor.RegisterStruct<T>();
    (handle.RegisterMember(members.first, members.second), ...);
    return static_cast<bool>(handle);
}

// Lets the compiler deduce both types from the member pointer. A bare braced pair at the call site
// would not do, since a braced list gives registerStruct's parameter pack nothing to deduce from.
template<typename T, typename Member>
std::pair<const char*, Member T::*> member(const char* name, Member T::*pointer)
{
    return {name, pointer};
}

/** The scalars, records and lists of the model, each after the types it is built of. */
bool registerDataTypes(Rml::DataModelConstructor& c)
{
    // Collected with &= and not with &&, so a failure does not skip the registrations after it;
    // the caller gets one combined result.
    bool ok = true;
    // A getter without a setter: documents can show a product id or pass it on, but cannot assign
    // to it.
    ok &= c.RegisterScalar<ProductId>(
        [](const ProductId* id, Rml::Variant& variant) { variant = static_cast<std::int64_t>(id->value); });
    // Documents see the combined number from publishedPartnerId and not the bare partner number,
    // so a value that comes back from a document has to be compared in that form. There is no
    // setter here either.
    ok &= c.RegisterScalar<PartnerId>(
        [](const PartnerId* id, Rml::Variant& variant) { variant = publishedPartnerId(*id); });
    // Registered with a setter as well, so a document control bound to the sort order can write
    // the choice back.
    ok &= c.RegisterScalar<ProductSortableParameter>(publishWholeNumber<ProductSortableParameter>,
                                                     readWholeNumber<ProductSortableParameter>);
    // This is the model's enumeration. The ImportFlow registered further down as a struct is
    // another type, binder::ImportFlow, a list entry with an id and a name.
    ok &= c.RegisterScalar<velk::model::ImportFlow>(publishWholeNumber<velk::model::ImportFlow>,
                                                    readWholeNumber<velk::model::ImportFlow>);
    ok &= c.RegisterArray<std::vector<std::string>>();

    // Optional values are published as a struct with a flag beside the value, so that a document
    // can test hasValue before it shows value. The other Optional records below follow the same
    // pattern.
    ok &= registerStruct<OptionalString>(c, member("hasValue", &OptionalString::hasValue),
                                         member("value", &OptionalString::value));
    ok &= registerStruct<OptionalProductType>(c, member("hasValue", &OptionalProductType::hasValue),
                                              member("value", &OptionalProductType::value));
    ok &= registerStruct<SortByEntry>(c, member("id", &SortByEntry::id), member("name", &SortByEntry::name));
    // Stands above ImportState, which has a phase member: the engine looks up a member's type when
    // the member is added and needs to find it registered.
    ok &= registerStruct<ImportPhase>(
        c, member("isWaiting", &ImportPhase::isWaiting), member("isDownloading", &ImportPhase::isDownloading),
        member("isInstalling", &ImportPhase::isInstalling), member("isMixedImporting", &ImportPhase::isMixedImporting));
    ok &= registerStruct<ImportState>(
        c, member("productId", &ImportState::productId), member("phase", &ImportState::phase),
        member("progress", &ImportState::progress), member("progressText", &ImportState::progressText),
        member("speedText", &ImportState::speedText), member("isCanceling", &ImportState::isCanceling),
        member("didFail", &ImportState::didFail));
    ok &= registerStruct<OptionalImportState>(c, member("hasValue", &OptionalImportState::hasValue),
                                              member("value", &OptionalImportState::value));
    ok &= registerStruct<TaskPhase>(c, member("isWaiting", &TaskPhase::isWaiting),
                                    member("isExecuting", &TaskPhase::isExecuting));
    ok &= registerStruct<ServerFetch>(c, member("isRetrievingContents", &ServerFetch::isRetrievingContents));
    ok &= registerStruct<QueueEntry>(
        c, member("productId", &QueueEntry::productId), member("name", &QueueEntry::name),
        member("thumbnail", &QueueEntry::thumbnail), member("type", &QueueEntry::type),
        member("baseProgressText", &QueueEntry::baseProgressText),
        member("baseProgressVelocity", &QueueEntry::baseProgressVelocity));
    // An array's registration looks up its element type, so each array line has to stay below the
    // registration of its element.
    ok &= c.RegisterArray<std::vector<QueueEntry>>();
    ok &= registerStruct<OptionalQueueEntry>(c, member("hasValue", &OptionalQueueEntry::hasValue),
                                             member("value", &OptionalQueueEntry::value));
    ok &= registerStruct<Queue>(c, member("active", &Queue::active), member("list", &Queue::list));
    // Keep this below the small records above, because the type of each member must be known by
    // the time the member is added. A new member of a new record type needs that type registered
    // higher up.
    ok &= registerStruct<Product>(
        c, member("id", &Product::id), member("name", &Product::name), member("thumbnail", &Product::thumbnail),
        member("type", &Product::type), member("brand", &Product::brand),
        member("installSize", &Product::installSize), member("downloadSize", &Product::downloadSize),
        member("numFiles", &Product::numFiles), member("numMissingFiles", &Product::numMissingFiles),
        member("isOwned", &Product::isOwned), member("isComplete", &Product::isComplete),
        member("isIncomplete", &Product::isIncomplete), member("isMissing", &Product::isMissing),
        member("import", &Product::import), member("find", &Product::find), member("remove", &Product::remove),
        member("hasTask", &Product::hasTask), member("serverFetch", &Product::serverFetch));
    ok &= c.RegisterArray<std::vector<Product>>();
    ok &= registerStruct<ContentEntry>(
        c, member("name", &ContentEntry::name), member("size", &ContentEntry::size),
        member("depth", &ContentEntry::depth), member("isBranch", &ContentEntry::isBranch),
        member("isCollapsed", &ContentEntry::isCollapsed), member("isVisible", &ContentEntry::isVisible));
    ok &= c.RegisterArray<std::vector<ContentEntry>>();
    ok &= registerStruct<ProductInspect>(
        c, member("product", &ProductInspect::product), member("showMissing", &ProductInspect::showMissing),
        member("hasMissing", &ProductInspect::hasMissing), member("searchFilter", &ProductInspect::searchFilter),
        member("mismatchBtnTitle", &ProductInspect::mismatchBtnTitle));
    ok &= registerStruct<OptionalProductInspect>(c, member("hasValue", &OptionalProductInspect::hasValue),
                                                 member("value", &OptionalProductInspect::value));
    ok &= registerStruct<ImportFlow>(c, member("id", &ImportFlow::id), member("name", &ImportFlow::name));
    ok &= c.RegisterArray<std::vector<ImportFlow>>();
    // The names given here are the ones documents must write, including the spelling `tittle`. The
    // toast's key, by which a repeated notification is recognised, is not registered, so documents
    // cannot read it.
    ok &= registerStruct<Notification>(
        c, member("src", &Notification::src), member("tittle", &Notification::tittle),
        member("desc", &Notification::desc), member("closeOnlyOnClick", &Notification::closeOnlyOnClick));
    ok &= c.RegisterArray<std::vector<Notification>>();
    ok &= registerStruct<DiskUsageDetails>(
        c, member("show", &DiskUsageDetails::show), member("location", &DiskUsageDetails::location),
        member("name", &DiskUsageDetails::name), member("occupied", &DiskUsageDetails::occupied),
        member("spaceLabel", &DiskUsageDetails::spaceLabel), member("freeSpaceLabel", &DiskUsageDetails::freeSpaceLabel),
        member("requiredSpaceLabel", &DiskUsageDetails::requiredSpaceLabel),
        member("hasRequiredSpace", &DiskUsageDetails::hasRequiredSpace));
    // There are two description members because plain text and markup are shown differently;
    // requestConfirmation fills one of them according to isDescriptionHtml.
    ok &= registerStruct<ConfirmAlert>(
        c, member("src", &ConfirmAlert::src), member("tittle", &ConfirmAlert::tittle),
        member("desc", &ConfirmAlert::desc), member("descHtml", &ConfirmAlert::descHtml),
        member("yesBtnText", &ConfirmAlert::yesBtnText), member("noBtnText", &ConfirmAlert::noBtnText),
        member("isDangerous", &ConfirmAlert::isDangerous), member("isLargeAlert", &ConfirmAlert::isLargeAlert),
        member("primaryDisk", &ConfirmAlert::primaryDisk), member("secondaryDisk", &ConfirmAlert::secondaryDisk),
        member("chooserLabelText", &ConfirmAlert::chooserLabelText),
        member("chooserOptions", &ConfirmAlert::chooserOptions), member("chooserValue", &ConfirmAlert::chooserValue),
        member("longPathWarningMessage", &ConfirmAlert::longPathWarningMessage),
        member("lackingSpaceMessage", &ConfirmAlert::lackingSpaceMessage),
        member("doNotAskAgain", &ConfirmAlert::doNotAskAgain));
    ok &= c.RegisterArray<std::vector<ConfirmAlert>>();
    ok &= registerStruct<Settings>(
        c, member("importFlow", &Settings::importFlow), member("concurrentDownloads", &Settings::concurrentDownloads),
        member("concurrentDownloadsEnabled", &Settings::concurrentDownloadsEnabled),
        member("installLocationConfirmation", &Settings::installLocationConfirmation),
        member("showNonFeaturedUpdates", &Settings::showNonFeaturedUpdates),
        member("ignoreFileSizeMismatch", &Settings::ignoreFileSizeMismatch));
    ok &= registerStruct<AppUpdateDetails>(c, member("version", &AppUpdateDetails::version),
                                           member("isMandatory", &AppUpdateDetails::isMandatory),
                                           member("changelog", &AppUpdateDetails::changelog));
    ok &= registerStruct<OptionalAppUpdateDetails>(c, member("hasValue", &OptionalAppUpdateDetails::hasValue),
                                                   member("value", &OptionalAppUpdateDetails::value));
    ok &= registerStruct<ProductMultiSelectionDetails>(
        c, member("isAnySelected", &ProductMultiSelectionDetails::isAnySelected),
        member("selectionCounter", &ProductMultiSelectionDetails::selectionCounter),
        member("isSelectedOnly", &ProductMultiSelectionDetails::isSelectedOnly),
        member("canDownload", &ProductMultiSelectionDetails::canDownload),
        member("canCancel", &ProductMultiSelectionDetails::canCancel),
        member("canRepair", &ProductMultiSelectionDetails::canRepair),
        member("canUpdate", &ProductMultiSelectionDetails::canUpdate),
        member("canScan", &ProductMultiSelectionDetails::canScan),
        member("canRemove", &ProductMultiSelectionDetails::canRemove),
        member("isAnyActionEnabled", &ProductMultiSelectionDetails::isAnyActionEnabled));
    ok &= registerStruct<PartnerEntry>(
        c, member("id", &PartnerEntry::id), member("name", &PartnerEntry::name),
        member("iconThumbnail", &PartnerEntry::iconThumbnail),
        member("horizontalThumbnail", &PartnerEntry::horizontalThumbnail),
        member("isConnected", &PartnerEntry::isConnected), member("isChecked", &PartnerEntry::isChecked),
        member("email", &PartnerEntry::email));
    ok &= c.RegisterArray<std::vector<PartnerEntry>>();
    ok &= registerStruct<PartnerContentLocation>(
        c, member("partner", &PartnerContentLocation::partner), member("path", &PartnerContentLocation::path),
        member("hint", &PartnerContentLocation::hint), member("isValid", &PartnerContentLocation::isValid));
    ok &= c.RegisterArray<std::vector<PartnerContentLocation>>();
    // May come this late because SortByEntry itself is registered above, and the array type is
    // needed only when sortByList is bound.
    ok &= c.RegisterArray<std::vector<SortByEntry>>();
    return ok;
}

} // namespace

namespace {

// The conversion to not_null checks the pointer while the constructor's members are still being
// initialised, before the body makes its first call on the service. The pointer is borrowed: the
// controller owns the service, so the binder has to go before productsService is reset.
gsl::not_null<velk::model::ProductsService*> serviceOf(ControllerContext& controller)
{
    return controller.productsService.get();
}

} // namespace

// CreateDataModel yields an empty constructor object when the context already has a model of this
// name; the destructor tests for that. The body keeps a fixed order: types, handle, starting
// values, bindings, subscriptions.
ProductsServiceRmlDataBinder::PImpl::PImpl(gsl::not_null<ControllerContext*> controller_,
                                           gsl::not_null<Rml::Context*> context_)
    : controller(controller_)
    , subscriber(controller_->getEventBroadcaster())
    , context(context_)
    , dataModelConstructor(context_->CreateDataModel(kModelName))
    , service(serviceOf(*controller_))
{
    // A null service ended the process above (not_null), so "service != nullptr" holds here.
    QUARN_CHECK(juce::MessageManager::existsAndIsLockedByCurrentThread());

    // Comes before bindData because binding a variable looks up the definition of its type; a
    // variable of an unregistered type would stay unbound.
    const bool didRegister = registerDataTypes(dataModelConstructor);
    QUARN_CHECK(didRegister);
    // Taken before the values are filled, so that markDirty already has a handle to work on.
    dataModelHandle = dataModelConstructor.GetModelHandle();
    // The subscriptions are made at the end of this constructor, so whatever a running service had
    // announced earlier would have been missed.
    QUARN_CHECK(!service->isInitialized());

    // From here to bindData the starting values are written, so that a document loaded afterwards
    // finds them in place on its first update.
    updateSearchFilter(false);
    updateUserEmail(false);
    fillSortByList();
    updateSortBy(false);
    recreateProductCardElements();
    // Either activity alone counts: a fetch from the server sets the flag even when no full
    // refresh is running.
    data.isRefreshingProducts = service->isRefreshingAllProducts() || service->isFetchingFromServer();
    data.canRetrySearch = service->canRetrySearch();
    updateMultiSelection(false, true);
    fillImportFlowList();
    updateSettingsDetails(false);
    data.installedVersion = velk::model::details::formatVersion(service->getCurrentVersion());
    data.isAppVersionUptoDate = service->isVersionUpToDate();
    updateAppUpdateDetails(false);
    // Runs only when inspector details are present, and passes the shown product and its
    // showMissing choice back in, so that both are kept.
    if (data.productInspect.hasValue)
        updateProductInspect(data.productInspect.value.showMissing, data.productInspect.value.product.id, false);
    bindData();
    // Stays last, so that no reaction can run on values that are not filled yet.
    subscribeReactions();
}

ProductsServiceRmlDataBinder::PImpl::~PImpl()
{
    // The model goes while its context exists; documents still bound keep their last state. A
    // model of that name that this binder could not create belongs to someone else.
    if (dataModelConstructor)
        context->RemoveDataModel(kModelName);
    // Called explicitly to drop everything taken from the documents in the order written there;
    // plain member destruction would follow the order of declaration instead.
    clearDocuments();
    // Members follow in reverse order, the subscriptions last.
}

// Bind stores the address of each field and copies nothing. The fields of `data` must therefore
// stay where they are for as long as the model exists; assigning new values to them is fine when
// markDirty follows.
void ProductsServiceRmlDataBinder::PImpl::bindData()
{
    auto& c = dataModelConstructor;
    bool ok = true;
    // Each quoted name is used in three places: here, in the documents and in the markDirty calls.
    // Renaming one means changing all of them, since the compiler does not compare the strings.
    ok &= c.Bind("userEmail", &data.userEmail);
    ok &= c.Bind("isGridView", &data.isGridView);
    ok &= c.Bind("searchFilter", &data.searchFilter);
    ok &= c.Bind("sortBy", &data.sortBy);
    ok &= c.Bind("sortByList", &data.sortByList);
    ok &= c.Bind("isSortOrderAsc", &data.isSortOrderAsc);
    ok &= c.Bind("productsSize", &data.productsSize);
    ok &= c.Bind("productsSizeIsFinal", &data.productsSizeIsFinal);
    ok &= c.Bind("productsSearchFailed", &data.productsSearchFailed);
    ok &= c.Bind("productsSearchText", &data.productsSearchText);
    ok &= c.Bind("productsNotLoadedHint", &data.productsNotLoadedHint);
    ok &= c.Bind("isRefreshingProducts", &data.isRefreshingProducts);
    ok &= c.Bind("canRetrySearch", &data.canRetrySearch);
    ok &= c.Bind("importState", &data.importState);
    ok &= c.Bind("productInspect", &data.productInspect);
    ok &= c.Bind("productInspectVisible", &data.productInspectVisible);
    ok &= c.Bind("importFlowList", &data.importFlowList);
    ok &= c.Bind("multiSelection", &data.multiSelection);
    ok &= c.Bind("settings", &data.settings);
    ok &= c.Bind("settingsVisible", &data.settingsVisible);
    ok &= c.Bind("settingsReady", &data.settingsReady);
    ok &= c.Bind("settingsMainTabVisible", &data.settingsMainTabVisible);
    ok &= c.Bind("settingsVersionTabVisible", &data.settingsVersionTabVisible);
    ok &= c.Bind("settingsStatusTabVisible", &data.settingsStatusTabVisible);
    ok &= c.Bind("settingsAccountTabVisible", &data.settingsAccountTabVisible);
    ok &= c.Bind("notifications", &data.notifications);
    ok &= c.Bind("confirmAlerts", &data.confirmAlerts);
    ok &= c.Bind("installedVersion", &data.installedVersion);
    ok &= c.Bind("buildHash", &data.buildHash);
    ok &= c.Bind("isAppVersionUptoDate", &data.isAppVersionUptoDate);
    ok &= c.Bind("appUpdateDetails", &data.appUpdateDetails);
    ok &= c.Bind("partners", &data.partners);
    ok &= c.Bind("connectRequests", &data.connectRequests);
    ok &= c.Bind("contentLocations", &data.contentLocations);
    // A failure here follows a failed registration, which was reported already.
    (void)ok;
    bindEventCallbacks();
}

// Takes the name of a variable bound in bindData, not a path into it: a change to a field inside
// productInspect is announced as "productInspect".
void ProductsServiceRmlDataBinder::PImpl::markDirty(const char* variable)
{
    dataModelHandle.DirtyVariable(variable);
    // Marking alone does not cause an update. The zero delay asks for one at once; a host that
    // waits for the requested time could otherwise leave the change unseen until something else
    // woke it.
    context->RequestNextUpdate(0);
}

// Drops everything that setupDocuments took from the documents and leaves the values in `data`
// alone. Element pointers would dangle once their document is unloaded, so this has to run before
// that. It may run again from the destructor, when there is nothing left to reset.
void ProductsServiceRmlDataBinder::PImpl::clearDocuments()
{
    eventRegisters.clear();
    dialogKeyRegisters.clear();
    openScreenDocument = nullptr;
    openScreenView = nullptr;
    openScreenVersion = nullptr;
    openScreenLoginButton = nullptr;
    openScreenUpdateAppPanel = nullptr;
    openScreenPartnerLoginPanel = nullptr;
    openScreenPartnerButtonsTable = nullptr;
    // Owned by the binder and therefore reset, while the plain element pointers around it belong
    // to their documents and are only set to null.
    partnerRowPrototype.reset();
    partnerRowRegisters.clear();
    settingsDocument = nullptr;
    statusTable.reset();
    // The panel points into the inspect document and follows model events: it goes with the
    // documents, as the asset table does; the next set-up makes a new one.
    productInspectControlPanel.reset();
    downloadLocationInput = nullptr;
    productInspectDocument = nullptr;
    inspectSearchContainer = nullptr;
    inspectSearchInput = nullptr;
    inspectSearchPlaceholder = nullptr;
    assetTable.reset();
    // Runs before the container pointers below are set to null, so the elements that hold the
    // cards can still be reached from it.
    clearProductCards();
    manageProductsDocument = nullptr;
    subheaderSearchContainer = nullptr;
    productSearchFilter = nullptr;
    productSearchPlaceholder = nullptr;
    productsContainer = nullptr;
    productsContainerCards = nullptr;
    productGroupTable.reset();
}

// Public face -----------------------------------------------------------------------------------

ProductsServiceRmlDataBinder::ProductsServiceRmlDataBinder(gsl::not_null<ControllerContext*> controller,
                                                           gsl::not_null<Rml::Context*> context)
    : m_pimpl(std::make_unique<PImpl>(controller, context))
{
}

// Defined here and not in the class because unique_ptr can destroy PImpl only where the type is
// complete.
ProductsServiceRmlDataBinder::~ProductsServiceRmlDataBinder() = default;

// Wires all four documents in one go, as clearDocuments drops all four; there is no call for a
// single document, so reloading one means running both for the whole set.
void ProductsServiceRmlDataBinder::setupDocuments()
{
    m_pimpl->setupOpenScreenDocument();
    m_pimpl->setupSettingsDocument();
    m_pimpl->setupProductInspectDocument();
    m_pimpl->setupManageProductsDocument();
}

void ProductsServiceRmlDataBinder::clearDocuments()
{
    m_pimpl->clearDocuments();
}

void ProductsServiceRmlDataBinder::declineConfirmation()
{
    // Leaves before the stored answer is touched, so a call without an open confirmation cannot
    // leave a "no" behind for the next one.
    if (!m_pimpl->currentAlertDetails)
        return;
    // The answer is stored before the clearing, which acts on it; the other way round, the request
    // would be closed with whatever answer was stored before.
    m_pimpl->confirmationRequestResult = false;
    m_pimpl->clearConfirmationRequest();
    // Comes last, so that anything worked out about open dialogs rests on the state after closing.
    m_pimpl->dialogsChanged();
}

void ProductsServiceRmlDataBinder::refreshProductStates(const std::vector<velk::model::ProductId>& ids)
{
    m_pimpl->refreshProductStates(ids);
}

bool ProductsServiceRmlDataBinder::refreshProductView()
{
    // Retired cards go first, so that the refresh after it deals only with the cards that remain.
    m_pimpl->destroyRetiredProductCards();
    m_pimpl->refreshVisibleProductCards();
    // Both tests are needed: clearDocuments resets the asset table but leaves data.productInspect
    // as it is, so inspector details can be present without a table.
    if (m_pimpl->data.productInspect.hasValue && m_pimpl->assetTable)
        m_pimpl->assetTable->refreshVisibleRows();
    // Returned whether or not a card or row changed, so the caller cannot use it to detect a
    // change.
    return true;
}

bool ProductsServiceRmlDataBinder::bindEventCallbackForTest(const std::string& name, Rml::DataEventFunc callback,
                                                            Rml::DataEventFunc* replaced)
{
    // A name already in the map is replaced there, because the engine refuses a second binding
    // under the same name.
    if (const auto found = m_pimpl->eventCallbacks.find(name); found != m_pimpl->eventCallbacks.end()) {
        // Copied out before the overwrite, so that a test can call the former callback or put it
        // back. For a name not in the map, `replaced` is left untouched.
        if (replaced != nullptr)
            *replaced = found->second;
        found->second = std::move(callback);
        return true;
    }
    // The new name is bound in the engine but not entered in the map, so a second call with the
    // same name arrives here again and returns false.
    return m_pimpl->dataModelConstructor.BindEventCallback(name, std::move(callback));
}

} // namespace velk::util::model

// The data-model event callbacks the documents call ("setSortBy(it.id)", "confirmClosed()").

#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "debug/Log.h"
#include "model/Enumerations.h"
#include "model/ProductsService.h"
#include "util/model/ActionHandles.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"

#include <Rml/DataModelHandle.h>
#include <Rml/Event.h>
#include <Rml/Variant.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace velk::util::model {
namespace {

using velk::model::DownloadCustomLocation;
using velk::model::DownloadProductResult;
using velk::model::DryRun;
using velk::model::PartnerId;
using velk::model::ProductId;
using velk::model::ProductOrderBy;
using velk::model::ProductSortableParameter;

/** The converted argument of a document's call; the default when the variant does not convert. */
template<typename T>
T convertArgument(const Rml::Variant& variant)
{
    // The number is read into a 64-bit integer that starts at 0, so an argument that is no number
    // gives the enumerator of value 0. No range check follows: a number without an enumerator
    // reaches the callback as it is.
    if constexpr (std::is_enum_v<T>) {
        std::int64_t number = 0;
        variant.GetInto(number);
        return static_cast<T>(number);
    } else {
        return variant.Get<T>(T{});
    }
}

/** Only a 64-bit integer in the published form: 4 in the upper 32 bits, the number in the lower. */
template<>
PartnerId convertArgument<PartnerId>(const Rml::Variant& variant)
{
    // The type is tested before the value is read, so a double, a string or a 32-bit integer is
    // refused with partner 0 instead of being converted into something that looks like an id.
    const auto type = variant.GetType();
    if (type != Rml::Variant::INT64 && type != Rml::Variant::UINT64)
        return PartnerId{0};
    // Taken as unsigned so that the shift fills with zeros. For example 17179869191 is
    // 0x4'00000007: the upper half is 4, the lower half gives partner 7. A plain 7 has 0 in the
    // upper half and gives partner 0.
    const auto bits = static_cast<std::uint64_t>(variant.Get<std::int64_t>(0));
    if ((bits >> 32) != 4)
        return PartnerId{0};
    return PartnerId{static_cast<std::int64_t>(bits & 0xFFFF'FFFFull)};
}

/** Only a 64-bit integer; its bits are the id. */
template<>
ProductId convertArgument<ProductId>(const Rml::Variant& variant)
{
    // A double is refused rather than converted: above 2^53 it cannot hold every integer, so a
    // rounded id could name another product.
    const auto type = variant.GetType();
    if (type != Rml::Variant::INT64 && type != Rml::Variant::UINT64)
        return ProductId{0};
    // The detour through the signed type loses nothing: an id with the top bit set is read as a
    // negative number, and the cast back to unsigned restores the same 64 bits.
    return ProductId{static_cast<std::uint64_t>(variant.Get<std::int64_t>(0))};
}

/** Binds callback names to plain functions, hiding the engine's event signature. A call with the
    wrong number of arguments does nothing. The engine holds a forwarder to the entry of `table`,
    so a test can put a recorder in place of a bound callback. */
class CallbackBinder {
public:
    // Both pointers are borrowed. The binder itself may be a local, but the forwarders it
    // registers keep the address of the table, which therefore has to stay in place for as long as
    // the data model can raise events.
    CallbackBinder(gsl::not_null<Rml::DataModelConstructor*> constructor,
                   gsl::not_null<std::unordered_map<std::string, Rml::DataEventFunc>*> table)
        : m_constructor(constructor)
        , m_table(table)
    {
    }

    // An empty function is caught here, at binding time; called later it would throw
    // std::bad_function_call in the middle of an event.
    void bind(const char* name, std::function<void()> function)
    {
        QUARN_CHECK(function != nullptr);
        add(name, [function = std::move(function)](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList& arguments) {
            if (arguments.empty())
                function();
        });
    }

    // T has to be named by the caller, as it selects the conversion. Only the number of arguments
    // can stop the call: one that does not convert still runs the function, with the default
    // value, such as product 0.
    template<typename T, typename Function>
    void bind(const char* name, Function function)
    {
        add(name, [function = std::move(function)](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList& arguments) {
            if (arguments.size() == 1)
                function(convertArgument<T>(arguments.front()));
        });
    }

    /** For the callbacks that need the event itself. */
    void bindEvent(const char* name, std::function<void(Rml::Event&)> function)
    {
        // The document's arguments are not looked at, so unlike the other two forms this one runs
        // whatever their number.
        add(name, [function = std::move(function)](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList&) {
            function(event);
        });
    }

    [[nodiscard]] int count() const { return m_count; }

private:
    // The single way into both the table and the engine. The table entry is written first, so the
    // forwarder finds its target from the first event on; a name used twice would overwrite the
    // earlier entry.
    void add(const char* name, Rml::DataEventFunc callback)
    {
        (*m_table)[name] = std::move(callback);
        // The forwarder holds the key and looks the callback up on every event instead of holding
        // the callback. An entry replaced later thus takes effect at the next event without
        // binding again, and a rehash of the table does no harm.
        const bool didBind = m_constructor->BindEventCallback(
            name, [table = m_table.get(), key = std::string(name)](Rml::DataModelHandle handle, Rml::Event& event,
                                                                  const Rml::VariantList& arguments) {
                // A missing or empty entry turns the event into a no-op.
                if (const auto found = table->find(key); found != table->end() && found->second)
                    found->second(handle, event, arguments);
            });
        // A name the engine refuses is not counted, so it also shows in the comparison of the
        // total at the end of bindEventCallbacks.
        QUARN_CHECK(didBind);
        m_count += didBind ? 1 : 0;
    }

    gsl::not_null<Rml::DataModelConstructor*> m_constructor;
    // Owned by the caller and shared with the forwarders, which outlast this object.
    gsl::not_null<std::unordered_map<std::string, Rml::DataEventFunc>*> m_table;
    int m_count = 0;
};

/** A document number as a thread count: the whole part, 0 for a value that is not finite. */
std::int64_t wholeCount(double value)
{
    // Needed before the clamp: std::clamp lets NaN through, and converting NaN to an integer is
    // undefined.
    if (!std::isfinite(value))
        return 0;
    // The limit, 1073741824, is applied while the value is still a double, because converting one
    // outside the integer's range is undefined. The cast then cuts toward zero: 3.9 gives 3, 5e12
    // gives 1073741824. Negative counts are passed on, -2.5 as -2.
    constexpr double kLimit = 1 << 30;
    return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

} // namespace

// Registers every callback in one pass. The lambdas keep `this` or a reference to the service, so
// both have to outlive the events that can reach them.
void ProductsServiceRmlDataBinder::PImpl::bindEventCallbacks()
{
    // Without a model of its own the binder has nothing to bind to (reported at registration).
    if (!dataModelConstructor)
        return;
    CallbackBinder b(&dataModelConstructor, &eventCallbacks);
    // Capturing `s` by reference in the lambdas below refers to the service object itself, not to
    // this local name, so it stays valid after the function returns.
    auto& s = *service;

    b.bind("updateApp", [this] { requestAppUpdate(); });
    b.bind("signOut", [&s] { s.requestSignOut(); });
    b.bind("toggleGridView", [this] {
        data.isGridView = !data.isGridView;
        markDirty("isGridView");
        recreateProductCardElements();
    });
    // The filter text is already in the bound data when this runs. It is handed to the service and
    // read back: if the service holds a different text, that one is copied into the data and
    // marked dirty, so the document shows the filter in force.
    b.bind("inspectSearchFilterChanged", [this, &s] {
        if (!data.productInspect.hasValue)
            return;
        auto& inspect = data.productInspect.value;
        s.setInspectSearchFilter(inspect.searchFilter);
        if (const auto& filter = s.getInspectSearchFilter(); filter != inspect.searchFilter) {
            inspect.searchFilter = filter;
            markDirty("productInspect");
        }
    });
    // This callback and the next switch one flag, showMissing, in opposite directions. Each
    // returns early when its view is already shown, so a repeated click does not rebuild the
    // contents.
    b.bind("productInspectShowAssets", [this] {
        if (!data.productInspect.hasValue || !data.productInspect.value.showMissing)
            return;
        data.productInspect.value.showMissing = false;
        updateProductInspectContents(true);
        markDirty("productInspect");
    });
    b.bind("productInspectShowMissingAssets", [this] {
        if (!data.productInspect.hasValue || data.productInspect.value.showMissing)
            return;
        data.productInspect.value.showMissing = true;
        updateProductInspectContents(true);
        markDirty("productInspect");
    });
    // Changes the parameter and keeps the direction: a descending order stays descending under the
    // new key. With no order set, it starts with descending off.
    b.bind<ProductSortableParameter>("setSortBy", [&s](ProductSortableParameter key) {
        auto order = s.getProductOrderBy().value_or(ProductOrderBy{key, false});
        order.parameter = key;
        s.setProductOrderBy(order);
    });
    // With no order set, the toggle starts from release date with descending off and flips it, so
    // the first call gives release date, descending.
    b.bind("toggleSortOrder", [&s] {
        auto order = s.getProductOrderBy().value_or(ProductOrderBy{ProductSortableParameter::kReleaseDate, false});
        order.descending = !order.descending;
        s.setProductOrderBy(order);
    });
    b.bind("clearSortBy", [&s] { s.clearProductOrderBy(); });
    b.bind("refreshProducts", [&s] { s.refreshAllProducts(); });
    b.bind("retrySearch", [&s] { s.retrySearch(); });
    b.bind("closeProductInspect", [this] { closeProductInspect(); });
    b.bind("clearProductInspect", [this] { updateProductInspect(false, std::nullopt, true); });
    b.bind("closeSettings", [this] { closeSettings(); });
    b.bind("clearSettings", [this] { clearSettings(); });
    b.bind("openSettings", [this] { openSettings(SettingsTab::kMainTab); });
    b.bind("openTovlinVersion", [this] { openSettings(SettingsTab::kVersionTab); });
    b.bind("openStatusPage", [this] { openSettings(SettingsTab::kStatusTab); });
    b.bind("openAccountPage", [this] { openSettings(SettingsTab::kAccountTab); });
    b.bind<PartnerId>("selectContentLocation", [&s](PartnerId partner) { s.requestContentLocation(partner); });
    b.bind("selectDownloadLocation", [&s] { s.requestDownloadLocation(); });
    b.bind<velk::model::ImportFlow>("setImportFlow", [&s](velk::model::ImportFlow flow) { s.setImportFlow(flow); });
    // Bound as a double so that wholeCount sees the document's number unconverted and can deal
    // with fractions, huge values and NaN itself.
    b.bind<double>("setConcurrentDownloads",
                   [&s](double count) { s.setDownloadNumConcurrentThreads(wholeCount(count)); });
    // Answer and closing are two separate events: this one records the answer, while the request
    // stays until confirmClosed clears it, so the dialog still counts as shown while it closes.
    b.bind<bool>("confirmReply", [this](bool answer) { setConfirmationResult(answer); });
    b.bind("confirmClosed", [this] {
        clearConfirmationRequest();
        dialogsChanged();
    });
    // The event can arrive with no alert in the list, where front() would be undefined.
    b.bind("toggleConfirmDoNoAskAgain", [this] {
        if (data.confirmAlerts.empty())
            return;
        data.confirmAlerts.front().doNotAskAgain = !data.confirmAlerts.front().doNotAskAgain;
        markDirty("confirmAlerts");
    });
    b.bind<ProductId>("canceldownloadProduct", [&s](ProductId id) { s.cancelDownloadProduct(id); });
    b.bind<ProductId>("openStorePage", [&s](ProductId id) { s.openStorePage(id); });
    b.bind("productsScroll", [this] { controller->requestProductViewRefresh(); });
    // Goes through handleDownloadAction like the selection actions, but with both flags false, as
    // it concerns one product. The id is captured by value so that the action does not depend on
    // this call's argument; the location is ignored.
    b.bind<ProductId>("repairDownloadMissingFile", [this](ProductId id) {
        handleDownloadAction(
            controller, DownloadActionType::kRepair, false, false,
            [id](gsl::not_null<ControllerContext*> context, const std::optional<DownloadCustomLocation>&, DryRun dryRun) {
                return context->productsService->repairProduct(id, dryRun);
            },
            std::nullopt);
    });
    b.bind<ProductId>("repairSearchLocation", [&s](ProductId id) { s.findProductBrowseForDirectory(id); });
    b.bind("performDeselectProductsAction", [&s] { s.deselectAll(); });

    // The selection actions: the selection, or every product matching the filters.
    const auto bindSelectionAction = [&](const char* name, DownloadActionType type, DownloadAction selected,
                                         DownloadAction all) {
        // The actions are captured by value because this lambda lives on in the callback table,
        // after bindSelectionAction and its parameters are gone.
        b.bind(name, [this, type, selected = std::move(selected), all = std::move(all)] {
            // Read when the event arrives, not at binding, and only once, so that the flag passed
            // on and the action picked agree.
            const bool selectedOnly = data.multiSelection.isSelectedOnly;
            handleDownloadAction(controller, type, true, selectedOnly, selectedOnly ? selected : all, std::nullopt);
        });
    };
    using Context = gsl::not_null<ControllerContext*>;
    using Location = std::optional<DownloadCustomLocation>;
    // These actions reach the service through the context they are given. Download is the one that
    // uses the location; repair and update take it only to fit the shared signature.
    bindSelectionAction(
        "performDownloadAction", DownloadActionType::kDownload,
        [](Context c, const Location& l, DryRun d) { return c->productsService->performMultipleSelectionDowload(l, d); },
        [](Context c, const Location& l, DryRun d) { return c->productsService->searchDownloadAll(l, d); });
    // Cancelling calls the service directly, with no dry run and no location.
    b.bind("performCancelAction", [this, &s] {
        data.multiSelection.isSelectedOnly ? s.performMultipleSelectionCancel() : s.searchCancelAll();
    });
    bindSelectionAction(
        "performRepairAction", DownloadActionType::kRepair,
        [](Context c, const Location&, DryRun d) { return c->productsService->performMultipleSelectionRepair(d); },
        [](Context c, const Location&, DryRun d) { return c->productsService->searchRepairAll(d); });
    bindSelectionAction(
        "performUpdateAction", DownloadActionType::kUpdate,
        [](Context c, const Location&, DryRun d) { return c->productsService->performMultipleSelectionUpdate(d); },
        [](Context c, const Location&, DryRun d) { return c->productsService->searchUpdateAll(d); });
    b.bind("performScanRequestAction", [this, &s] {
        // With an empty selection the service publishes nothing.
        data.multiSelection.isSelectedOnly ? s.performMultipleSelectionScanRequest() : s.searchScanAllRequest();
    });
    // Nothing is removed here: the service call sits in the function handed to the confirmation.
    // The choice between selection and all is captured at the click, so a later change of the flag
    // does not alter what the dialog was opened for.
    b.bind("performRemoveAction", [this] {
        const bool selectedOnly = data.multiSelection.isSelectedOnly;
        requestConfirmation(makeAlertProductRemove(true, selectedOnly, [selectedOnly](Context c, const AlertDetails*) {
            if (!c->productsService)
                return;
            // No ids are passed, so which products are meant is settled by the service when this
            // runs. The service is taken from the context and tested first, as it may be gone by
            // then.
            selectedOnly ? c->productsService->performMultipleSelectionRemove() : c->productsService->searchRemoveAll();
        }));
    });
    // The service holds the setting, so this toggle and the next two read the current value from
    // it and write back the opposite, without an argument from the document.
    b.bind("toggleIgnoreFileSizeMismatch", [&s] { s.setIgnoreFileSizeMismatch(!s.getIgnoreFileSizeMismatch()); });
    b.bind("toggleShowNonFeaturedUpdates", [&s] { s.setShowNonFeaturedUpdates(!s.getShowNonFeaturedUpdates()); });
    b.bind("toggleInstallLocationConfirmation",
           [&s] { s.setInstallLocationConfirmation(!s.getInstallLocationConfirmation()); });
    b.bind<PartnerId>("setTargetPartner", [this](PartnerId partner) { setTargetPartner(partner); });
    b.bind("clearTargetConnect", [this] { clearConnectRequests(); });
    b.bind<PartnerId>("connectToPartner", [&s](PartnerId partner) { s.refreshPartnerConnectInfo(partner); });
    b.bind<std::string>("changeDownloadLocation", [this](const std::string& option) { changeDownloadLocation(option); });
    b.bindEvent("notificationClickClose", [this](Rml::Event& event) { notificationClickClose(event); });
    b.bindEvent("notificationClose", [this](Rml::Event& event) { notificationClose(event); });
    b.bindEvent("notificationAnimationEnd", [this](Rml::Event& event) { notificationAnimationEnd(event); });
    b.bind<int>("notificationClosed", [this](int index) { notificationClosed(index); });
    b.bindEvent("stackedViewTransitionEnd", [this](Rml::Event& event) { stackedViewTransitionEnd(event); });
    b.bindEvent("alertClick", [this](Rml::Event& event) { alertClick(event); });
    b.bindEvent("alertClose", [this](Rml::Event& event) { alertClose(event); });
    b.bindEvent("alertBgkFadeOut", [this](Rml::Event& event) { alertBgkFadeOut(event); });
    b.bindEvent("alertAnimationEnd", [this](Rml::Event& event) { alertAnimationEnd(event); });
    b.bindEvent("menuOpen", [this](Rml::Event& event) { menuOpen(event); });
    b.bindEvent("menuClose", [this](Rml::Event& event) { menuClose(event); });
    b.bindEvent("menuStopPropagation", [this](Rml::Event& event) { menuStopPropagation(event); });
    // Without a selection the mode stays as it was. Otherwise the flag is set before the refresh;
    // the perform actions above read it when they run.
    b.bindEvent("actionItemsSelectedOnly", [this, &s](Rml::Event& event) {
        if (s.hasSelection()) {
            data.multiSelection.isSelectedOnly = true;
            updateMultiSelection(true, false);
        }
        // Stopped in every case: the action menu stays open.
        event.StopPropagation();
    });
    b.bindEvent("actionItemsAll", [this](Rml::Event& event) {
        data.multiSelection.isSelectedOnly = false;
        updateMultiSelection(true, false);
        event.StopPropagation();
    });
    // Adding or removing a callback means changing kEventCallbackCount as well. The selection
    // actions count one each, like any other bound name.
    QUARN_CHECK(b.count() == binder::kEventCallbackCount);
}

} // namespace velk::util::model

// Temporary stand-ins for operations that other branches build; this file goes at the merge.
// Each records its call so that the callers' tests can see it.

#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "model/ProductsService.h"
#include "util/model/ActionHandles.h"
#include "util/model/AlertDetails.h"

#include <juce_core/juce_core.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace velk::util::model {
namespace pending {

// Built on first use and shared by the whole process. It is returned by reference so that a test
// can both read and empty it; nothing here clears it, so entries add up across binders until the
// caller does.
std::vector<std::string>& calls()
{
    static std::vector<std::string> recorded;
    return recorded;
}

// Holds a copy of each AlertDetails given to the binder's requestConfirmation, in call order. The
// copies include the callbacks, so a test can run yesCallback itself to play the user's answer.
std::vector<AlertDetails>& confirmations()
{
    static std::vector<AlertDetails> recorded;
    return recorded;
}

// Filled by handleDownloadAction. The action is kept and not run, so the test decides when to call
// it and with which arguments.
std::vector<DownloadAction>& downloadActions()
{
    static std::vector<DownloadAction> recorded;
    return recorded;
}

} // namespace pending

namespace {

// Entries stand in the order of the calls, which lets a test check sequence as well as presence.
void record(std::string call)
{
    pending::calls().push_back(std::move(call));
}

} // namespace



// The bool is not part of the entry, here and in the other update functions below that take one,
// so true and false log the same text.
void ProductsServiceRmlDataBinder::PImpl::updateRefreshingProducts(bool) { record("updateRefreshingProducts"); }
// No id is logged as 0, so the entry for an absent product reads "updateImportState 0".
void ProductsServiceRmlDataBinder::PImpl::updateImportState(std::optional<ProductId> id) { record(fmt::format("updateImportState {}", id ? id->value : 0)); }
void ProductsServiceRmlDataBinder::PImpl::updatePartnersDetails(bool) { record("updatePartnersDetails"); }
void ProductsServiceRmlDataBinder::PImpl::displayConnectRequest(const velk::model::Partner& partner)
{
    record(fmt::format("displayConnectRequest {}", partner.id.value));
    // The assignment replaces the whole list: after requests for two partners only the second is
    // in it.
    data.connectRequests = {makePartnerEntry(partner)};
    // The engine re-reads a bound variable only after it is marked, so without this call documents
    // would keep showing the old list.
    markDirty("connectRequests");
}
void ProductsServiceRmlDataBinder::PImpl::clearConnectRequests() { record("clearConnectRequests"); }
void ProductsServiceRmlDataBinder::PImpl::updateAppVersionUpToDate(bool) { record("updateAppVersionUpToDate"); }
void ProductsServiceRmlDataBinder::PImpl::requestAppUpdate() { record("requestAppUpdate"); }
void ProductsServiceRmlDataBinder::PImpl::updateProductInspectContents(bool) { record("updateProductInspectContents"); }
void ProductsServiceRmlDataBinder::PImpl::updateMismatchButtonTitle(bool) { record("updateMismatchButtonTitle"); }
binder::Product ProductsServiceRmlDataBinder::PImpl::makeInspectProduct(const velk::model::ProductData& product) const
{
    // Logging works from this const method because the record lives outside the object.
    record(fmt::format("makeInspectProduct {}", product.id.value));
    // Only the id and the name are copied; the other fields keep the defaults of binder::Product.
    binder::Product made;
    made.id = product.id;
    made.name = product.name;
    return made;
}

void ProductsServiceRmlDataBinder::PImpl::showLoadingOpenScreen() { record("showLoadingOpenScreen"); }
void ProductsServiceRmlDataBinder::PImpl::showReadyOpenScreen() { record("showReadyOpenScreen"); }
void ProductsServiceRmlDataBinder::PImpl::showDisabledOpenScreen() { record("showDisabledOpenScreen"); }
void ProductsServiceRmlDataBinder::PImpl::hideOpenScreen() { record("hideOpenScreen"); }
void ProductsServiceRmlDataBinder::PImpl::showOpenScreen() { record("showOpenScreen"); }
// The tab is logged as its enumerator's number, so reordering SettingsTab changes the expected
// text.
void ProductsServiceRmlDataBinder::PImpl::openSettings(SettingsTab tab) { record(fmt::format("openSettings {}", static_cast<int>(tab))); }
void ProductsServiceRmlDataBinder::PImpl::clearSettings() { record("clearSettings"); }
void ProductsServiceRmlDataBinder::PImpl::closeSettings() { record("closeSettings"); }
void ProductsServiceRmlDataBinder::PImpl::closeProductInspect() { record("closeProductInspect"); }
void ProductsServiceRmlDataBinder::PImpl::menuOpen(Rml::Event&) { record("menuOpen"); }
void ProductsServiceRmlDataBinder::PImpl::menuClose(Rml::Event&) { record("menuClose"); }
void ProductsServiceRmlDataBinder::PImpl::menuStopPropagation(Rml::Event& event)
{
    record("menuStopPropagation");
    // Has a real effect, unlike the menu handlers around it, which only log: without it the event
    // would go on to the listeners of the parent elements.
    event.StopPropagation();
}
void ProductsServiceRmlDataBinder::PImpl::stackedViewTransitionEnd(Rml::Event&) { record("stackedViewTransitionEnd"); }

// The confirmation and the toast keep the data the real ones keep, so that callers can be driven.
void ProductsServiceRmlDataBinder::PImpl::requestConfirmation(const AlertDetails& details)
{
    record(fmt::format("requestConfirmation {}", details.title));
    pending::confirmations().push_back(details);
    // declineConfirmation looks at this member to learn whether a confirmation is open, so it has
    // to be set together with the visible alert.
    currentAlertDetails = details;
    binder::ConfirmAlert alert;
    // The statement after this one chooses its target, not its value: the description goes to
    // descHtml or to desc, and the other field keeps its default.
    alert.tittle = details.title;
    (details.isDescriptionHtml ? alert.descHtml : alert.desc) = details.description;
    alert.chooserValue = details.diskUsage.chooserValue;
    // A list of one: a newer confirmation takes the place of the one shown.
    data.confirmAlerts = {alert};
    markDirty("confirmAlerts");
}
// The answer is logged as a word, for example "setConfirmationResult false"; neither callback of
// the alert runs.
void ProductsServiceRmlDataBinder::PImpl::setConfirmationResult(bool answer) { record(fmt::format("setConfirmationResult {}", answer)); }
void ProductsServiceRmlDataBinder::PImpl::clearConfirmationRequest() { record("clearConfirmationRequest"); }
void ProductsServiceRmlDataBinder::PImpl::displayNotification(int key, std::string_view title, std::string_view description)
{
    // Logged ahead of the duplicate check: two calls with key 7 give two entries here but one
    // toast, which keeps the texts of the first call.
    record(fmt::format("displayNotification {}|{}|{}", key, title, description));
    for (const auto& entry : data.notifications)
        if (entry.key == key)
            return;
    // The texts arrive as views and are copied into strings because the list outlives the call.
    data.notifications.push_back({key, "svg/warning-icon.svg", std::string(title), std::string(description), true, true});
    markDirty("notifications");
}
void ProductsServiceRmlDataBinder::PImpl::alertClick(Rml::Event&) { record("alertClick"); }
void ProductsServiceRmlDataBinder::PImpl::alertClose(Rml::Event&) { record("alertClose"); }
void ProductsServiceRmlDataBinder::PImpl::alertBgkFadeOut(Rml::Event&) { record("alertBgkFadeOut"); }
void ProductsServiceRmlDataBinder::PImpl::alertAnimationEnd(Rml::Event&) { record("alertAnimationEnd"); }
void ProductsServiceRmlDataBinder::PImpl::notificationClickClose(Rml::Event&) { record("notificationClickClose"); }
void ProductsServiceRmlDataBinder::PImpl::notificationClose(Rml::Event&) { record("notificationClose"); }
void ProductsServiceRmlDataBinder::PImpl::notificationAnimationEnd(Rml::Event&) { record("notificationAnimationEnd"); }
void ProductsServiceRmlDataBinder::PImpl::onCustomLocationChosen(const juce::File& chosen)
{
    // An empty juce::File has an empty path, so the entry then ends right after the space.
    record(fmt::format("onCustomLocationChosen {}", chosen.getFullPathName().toStdString()));
}

// No id has a card here, so callers take their path for a product without one.
rml::ProductCard* ProductsServiceRmlDataBinder::PImpl::findProductCard(ProductId) { return nullptr; }
void ProductsServiceRmlDataBinder::PImpl::refreshProductCardDetails(ProductId id) { record(fmt::format("refreshProductCardDetails {}", id.value)); }
void ProductsServiceRmlDataBinder::PImpl::refreshProductCardState(ProductId id) { record(fmt::format("refreshProductCardState {}", id.value)); }

AlertDetails makeAlertProductRemove(bool isMultiple, bool isSelection, AlertCallback callback)
{
    AlertDetails details;
    // The flags are written into the title so that a test can tell which variant was asked for:
    // true and false give "Confirm Removal true false".
    details.title = fmt::format("Confirm Removal {} {}", isMultiple, isSelection);
    details.yesCallback = std::move(callback);
    return details;
}

void handleDownloadAction(gsl::not_null<ControllerContext*>, DownloadActionType type, bool isMultiple,
                          bool isSelection, const DownloadAction& action,
                          const std::optional<velk::model::DownloadCustomLocation>&)
{
    // The type is logged as its number, followed by the two flags as words; the controller and the
    // custom location leave no trace.
    record(fmt::format("handleDownloadAction {} {} {}", static_cast<int>(type), isMultiple, isSelection));
    pending::downloadActions().push_back(action);
}

} // namespace velk::util::model

namespace velk::model {

// Holds for any partner, so callers take the branch for a partner with owned products.
bool ProductsService::hasOwnedProductsOf(PartnerId) const
{
    return true;
}

} // namespace velk::model

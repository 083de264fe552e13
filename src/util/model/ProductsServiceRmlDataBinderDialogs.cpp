// The binder's dialogs: web pages, confirmations, folder choosers and list edits that the model
// events and the document callbacks start.

#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "application/Settings.h"
#include "debug/Log.h"
#include "model/ProductsService.h"
#include "model/SearchAllTask.h"
#include "platform/ExternalOpener.h"
#include "util/model/ActionHandles.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/FolderChooser.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Event.h>
#include <Rml/Markup.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace velk::util::model {
namespace {

using velk::model::DownloadCustomLocation;
using velk::model::DownloadProductResult;
using velk::model::DryRun;
using velk::model::PartnerId;
using velk::model::ProductId;
using velk::model::SearchAllTaskKind;
using Context = gsl::not_null<ControllerContext*>;

// changeDownloadLocation recognises the browse entry by comparing its text, so this string must
// stay equal to the option makeConfirmAlert appends when the alert can browse. If they differ,
// choosing the entry would pass its label on as a folder path.
constexpr const char* kBrowseCustomLocation = "Browse custom location...";

/** A yes/no confirmation whose yes runs `onYes` with the service, when the context still has one. */
AlertDetails makeConfirmation(std::string title, std::string description,
                              std::function<void(velk::model::ProductsService&)> onYes)
{
    AlertDetails details;
    details.title = std::move(title);
    details.description = std::move(description);
    details.yesText = "Yes";
    details.noText = "No";
    // The service is taken from the context when the callback runs, not captured here:
    // clearConfirmationRequest defers the callback by two update steps, and the service may be
    // gone by then. No noCallback is set, so answering "No" just closes the alert.
    details.yesCallback = [onYes = std::move(onYes)](Context context, const AlertDetails*) {
        if (context->productsService)
            onYes(*context->productsService);
    };
    return details;
}

/** Whether `url` names the https scheme (in any case). */
bool isHttps(std::string_view url)
{
    constexpr std::string_view kScheme = "https:";
    return url.size() > kScheme.size()
           && std::ranges::equal(url.substr(0, kScheme.size()), kScheme,
                                 [](char a, char b) { return juce::CharacterFunctions::toLowerCase(a) == b; });
}

/** The chosen folder as a path, or nothing when the chooser was cancelled or the folder is gone. */
std::optional<std::string> usablePath(const juce::File& chosen)
{
    if (chosen == juce::File() || !chosen.exists())
        return std::nullopt;
    return chosen.getFullPathName().toStdString();
}

} // namespace

// The result is mark-up, so the alert that carries it must set isDescriptionHtml; otherwise
// makeConfirmAlert puts it in the plain text field and the tags are not treated as mark-up.
std::string binder::describeContentLocationSetup(std::string_view location)
{
    // The path is shown as text inside the mark-up: a folder named "A & B" or "<b>" stays literal.
    return fmt::format("Would you like to customize the location of your products?<br></br><br></br>The default "
                       "location is:<br></br><span class=\"no-word-wrap\">{}</span>",
                       Rml::EscapeRml(location));
}

// All choosers of the binder share the one fileChooser slot, so launching a second one replaces
// the first. The result arrives through `onResult`, which has to handle a cancelled choice itself;
// the scan and find callers do so with usablePath, the install location with
// onCustomLocationChosen.
void ProductsServiceRmlDataBinder::PImpl::launchFolderChooser(const juce::String& title,
                                                              const juce::File& initialFolder,
                                                              std::function<void(const juce::File&)> onResult)
{
    // The open chooser's dialog is itself a top-level window: it goes before the parent is looked up,
    // or the new dialog would get the destroyed one as its parent.
    fileChooser.reset();
    folderChooserLauncher()(fileChooser, title, initialFolder, juce::TopLevelWindow::getTopLevelWindow(0),
                            std::move(onResult));
}

// Needs a running connect attempt, a partner that is still listed and an authorisation address. A
// missing attempt is shown to the user as a notification, while the other gaps end the call
// silently.
void ProductsServiceRmlDataBinder::PImpl::openPartnerConnectPage()
{
    const auto& computeUrl = controller->settings->computePartnerConnectUrl;
    if (!computeUrl)
        return;
    const auto attempt = service->getPartnerConnectAttempt();
    if (!attempt) {
        showReactionNotification(6);
        return;
    }
    const auto& partners = service->getAvailablePartners();
    const auto partner = std::ranges::find(partners, attempt->partnerId, &velk::model::Partner::id);
    if (partner == partners.end())
        return;
    const auto authUrl = service->getAuthUrl();
    if (!authUrl)
        return;
    // The redirect is optional and only views the partner's own string, so it has to be used while
    // the partner entry is still in place, as the call below does.
    std::optional<std::string_view> redirect;
    if (partner->redirectUrl)
        redirect = *partner->redirectUrl;
    const std::string address = computeUrl(*authUrl, partner->authAlias, attempt->state, redirect);
    // The URL object serves the check alone; what gets tested for https and opened is the
    // unchanged `address`.
    const juce::URL url(juce::String::fromUTF8(address.data(), static_cast<int>(address.size())));
    QUARN_CHECK(url.isWellFormed());
    // The address is built from the backend's data: only an https page is opened.
    if (!isHttps(address)) {
        quarn::debug::logWarn("The partner-connect page was not opened: its address is not https");
        return;
    }
    platform::openUrl(address);
}

void ProductsServiceRmlDataBinder::PImpl::confirmSignOut()
{
    // The flag is set before signOut(), so whatever runs during that call already finds the
    // sign-out confirmed. The callback holds its own copy of the flag's handle and does not need
    // the binder.
    requestConfirmation(makeConfirmation("Confirm Logout", "Are you sure you want to log out?",
                                         [confirmed = signOutConfirmed](velk::model::ProductsService& s) {
                                             *confirmed = true;
                                             s.signOut();
                                         }));
}

namespace {

/** The target partner's content location, or an empty path. */
juce::File targetContentFolder(const velk::model::ProductsService& service)
{
    // The service returns null when the target partner has no content location; the empty file
    // then goes to the chooser as its initial folder.
    const auto* location = service.getTargetContentLocation();
    return location != nullptr ? juce::File(juce::String::fromUTF8(location->location.c_str())) : juce::File();
}

} // namespace

void ProductsServiceRmlDataBinder::PImpl::chooseFolderToScanSelection()
{
    // Cancelling the chooser, or picking a folder that no longer exists, gives no path and starts
    // no scan.
    launchFolderChooser("Find multiple products", targetContentFolder(*service), [this](const juce::File& chosen) {
        if (const auto path = usablePath(chosen))
            service->performMultipleSelectionScan(*path);
    });
}

void ProductsServiceRmlDataBinder::PImpl::chooseFolderToScanSearchResult()
{
    // Same chooser and start folder as for the selection, but the chosen path goes to the search's
    // scan.
    launchFolderChooser("Find multiple products", targetContentFolder(*service), [this](const juce::File& chosen) {
        if (const auto path = usablePath(chosen))
            service->searchScanAll(*path);
    });
}

void ProductsServiceRmlDataBinder::PImpl::chooseFolderToFindProduct(ProductId id)
{
    const velk::model::ProductData* product = service->getProduct(id);
    if (product == nullptr)
        return;
    // A product with a known install location starts the chooser there, any other one in the
    // target partner's content folder.
    const juce::File folder = product->install.location
                                  ? juce::File(juce::String::fromUTF8(product->install.location->c_str()))
                                  : targetContentFolder(*service);
    // The callback keeps the id and not the product pointer, which need not stay valid while the
    // chooser is open.
    launchFolderChooser("Find product", folder, [this, id](const juce::File& chosen) {
        if (const auto path = usablePath(chosen))
            service->findProduct(id, *path);
    });
}

void ProductsServiceRmlDataBinder::PImpl::confirmContentLocationSetup()
{
    // The facade's target partner falls back to the first partner, then to the default one.
    const PartnerId partner = service->getTargetPartnerId();
    const auto& locations = service->getContentLocations();
    const auto found = locations.find(partner);
    if (found == locations.end())
        return;
    // The partner is captured by value: if the target partner changes while the question is on
    // screen, a yes still applies to the partner whose location the text names.
    auto details = makeConfirmation(
        "Setup Content Location", binder::describeContentLocationSetup(found->second.location), [partner](velk::model::ProductsService& s) { s.requestContentLocationWithScan(partner); });
    // Sends the description to the alert's HTML field, which its line breaks and span need.
    details.isDescriptionHtml = true;
    details.isLargeAlert = true;
    requestConfirmation(details);
}

void ProductsServiceRmlDataBinder::PImpl::confirmContentLocationScan()
{
    const auto partner = service->getContentLocationRequestPartner();
    // Without a pending location request, or when the user owns nothing of that partner, a scan
    // could find nothing to offer, so no question is asked.
    if (!partner || !service->hasOwnedProductsOf(*partner))
        return;
    requestConfirmation(makeConfirmation(
        "Scan Content Location", "Would you like to scan the new content location for your purchased products?",
        [partner = *partner](velk::model::ProductsService& s) { s.findAllOwnedProductsOnContentLocation(partner); }));
}

// Picks up a finished search-all task and feeds it to the ordinary download flow.
// handleDownloadAction gets an action that answers a dry run from the stored result and starts the
// real work otherwise. A task whose result is not in yet is left alone.
void ProductsServiceRmlDataBinder::PImpl::resumeSearchAllTask()
{
    const auto task = service->getSearchAllTask();
    if (!task || !task->result)
        return;
    // Any kind other than repair and update is presented as a download.
    const DownloadActionType type = task->kind == SearchAllTaskKind::kRepair   ? DownloadActionType::kRepair
                                    : task->kind == SearchAllTaskKind::kUpdate ? DownloadActionType::kUpdate
                                                                               : DownloadActionType::kDownload;
    // The dry run was computed by the service once the whole result was in: it is shown as it is.
    const auto action = [task = *task](Context context, const std::optional<DownloadCustomLocation>&,
                                       DryRun dryRun) -> DownloadProductResult {
        // The task was copied into the action, so its result can still be returned after the
        // service has dropped or replaced its own task.
        if (dryRun == DryRun::kYes)
            return *task.result;
        auto& s = *context->productsService;
        switch (task.kind) {
        case SearchAllTaskKind::kDownload: return s.searchDownloadAll(task.location, dryRun);
        case SearchAllTaskKind::kRepair: return s.searchRepairAll(dryRun);
        case SearchAllTaskKind::kUpdate: return s.searchUpdateAll(dryRun);
        default: break;
        }
        // A kind outside the three above starts nothing and reports kNoop.
        DownloadProductResult nothing;
        nothing.errors = velk::model::DownloadProductErrorType::kNoop;
        return nothing;
    };
    handleDownloadAction(controller, type, true, false, action, std::nullopt);
}

void ProductsServiceRmlDataBinder::PImpl::closeOtherMenus(Rml::Event& event)
{
    if (manageProductsDocument == nullptr)
        return;
    // The dropdown that is itself the event's target keeps its "open" class; the other ones in the
    // document lose it.
    Rml::ElementList menus;
    manageProductsDocument->GetElementsByClassName(menus, "filter-dropdown-container");
    for (Rml::Element* menu : menus)
        if (menu != event.GetTargetElement())
            menu->SetClass("open", false);
}

void ProductsServiceRmlDataBinder::PImpl::setTargetPartner(PartnerId id)
{
    // The dry run asks whether the switch is possible without making it. Only when it reports no
    // error is the same call repeated for real, and that second call is then expected to succeed.
    const auto dryRunError = service->setTargetPartnerId(id, velk::model::DryRun::kYes);
    if (!dryRunError) {
        const auto noDryRunError = service->setTargetPartnerId(id, velk::model::DryRun::kNo);
        QUARN_CHECK(!noDryRunError.has_value());
        return;
    }
    // A partner that is not connected is the one error the user can resolve here, by way of the
    // connect request at the end.
    if (*dryRunError != velk::model::ProductsService::SetPartnerError::kPartnerNotConnected) {
        QUARN_CHECK(false);
        return;
    }
    const auto& partners = service->getAvailablePartners();
    const auto partner = std::ranges::find(partners, id, &velk::model::Partner::id);
    QUARN_CHECK(partner != partners.end());
    if (partner == partners.end())
        return;
    // "Not connected" must mean that the partner has no account; a connect request for one that
    // has an account would contradict the service's answer.
    QUARN_CHECK(!partner->account.has_value());
    if (partner->account.has_value())
        return;
    displayConnectRequest(*partner);
}

void ProductsServiceRmlDataBinder::PImpl::changeDownloadLocation(const std::string& option)
{
    if (!currentAlertDetails)
        return;
    auto& usage = currentAlertDetails->diskUsage;
    // Tested before the comparison with the current value, because this entry is a command and not
    // a path. The alert and its callbacks stay as they are until onCustomLocationChosen gets the
    // chooser's result.
    if (option == kBrowseCustomLocation) {
        const auto* location = [&]() -> const velk::model::ContentLocation* {
            const auto& locations = service->getContentLocations();
            const auto found = locations.find(service->getTargetPartnerId());
            return found != locations.end() ? &found->second : nullptr;
        }();
        const std::string& folder = location != nullptr ? location->location : usage.chooserValue;
        launchFolderChooser("Select install location", juce::File(juce::String::fromUTF8(folder.c_str())),
                            [this](const juce::File& chosen) { onCustomLocationChosen(chosen); });
        return;
    }
    // Choosing the location already in use changes nothing, so the dry run is not repeated.
    if (option == usage.chooserValue)
        return;
    // requestConfirmation first settles the alert on screen, as "no" if it is unanswered, and
    // would run that answer's callback. Clearing both lets the old alert go without acting on an
    // answer the user did not give.
    currentAlertDetails->yesCallback = nullptr;
    currentAlertDetails->noCallback = nullptr;
    // The re-run requests a new confirmation, which replaces this one and the callback with it.
    const auto locationCallback = usage.locationCallback;
    // Built before the call, since `usage` refers into the alert that the callback's new
    // confirmation replaces.
    const DownloadCustomLocation location{usage.isBaseLocation, option};
    if (locationCallback)
        locationCallback(controller, location);
}

void ProductsServiceRmlDataBinder::PImpl::notificationClosed(int index)
{
    auto& list = data.notifications;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return;
    // Toast elements are matched to entries by position, so erasing an entry in the middle would
    // shift the later toasts onto the wrong elements. With three toasts shown, closing index 1
    // keeps all three entries because index 2 is still shown; closing index 2 instead erases from
    // there on. Once no entry is shown, the whole list is cleared.
    list[static_cast<std::size_t>(index)].isShown = false;
    const auto isShown = [](const binder::Notification& entry) { return entry.isShown; };
    if (std::ranges::none_of(list, isShown))
        list.clear();
    else if (std::none_of(list.begin() + index, list.end(), isShown))
        list.erase(list.begin() + index, list.end());
    markDirty("notifications");
}

} // namespace velk::util::model

// The binder's confirmations and notification toasts: the alert and toast documents' animation
// handlers, the confirmation protocol and the location chooser's result.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "debug/Log.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/NotificationDetails.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Event.h>
#include <Rml/Input.h>
#include <Rml/Transform.h>
#include <Rml/Tween.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace velk::util::model {
namespace {

using namespace binder;

constexpr const char* kWarningIcon = "svg/warning-icon.svg";
/** The bodies' ids of the confirmation's and the connect request's documents. */
constexpr const char* kAlertDocument = "alert";
constexpr const char* kConnectDocument = "connect-overlay";
constexpr const char* kBrowseOption = "Browse custom location...";

DiskUsageDetails diskUsageDetails(const std::optional<AlertDiskUsage>& row)
{
    if (!row)
        return {};
    return {.show = true,
            .location = row->label,
            .name = row->volumeLabel,
            .occupied = row->occupied,
            .spaceLabel = row->spaceLabel,
            .freeSpaceLabel = row->freeSpaceLabel,
            .requiredSpaceLabel = row->requiredSpaceLabel,
            .hasRequiredSpace = row->hasRequiredSpace};
}

ConfirmAlert makeConfirmAlert(const AlertDetails& details)
{
    const auto& disk = details.diskUsage;
    ConfirmAlert alert;
    alert.src = kWarningIcon;
    alert.tittle = details.title;
    (details.isDescriptionHtml ? alert.descHtml : alert.desc) = details.description;
    alert.yesBtnText = details.yesText;
    alert.noBtnText = details.noText;
    alert.isDangerous = details.isDangerous;
    alert.isLargeAlert = details.isLargeAlert;
    alert.primaryDisk = diskUsageDetails(disk.primary);
    alert.secondaryDisk = diskUsageDetails(disk.secondary);
    alert.chooserLabelText = disk.chooserLabel;
    alert.chooserOptions = disk.chooserOptions;
    if (disk.canBrowse)
        alert.chooserOptions.emplace_back(kBrowseOption);
    alert.chooserValue = disk.chooserValue;
    alert.longPathWarningMessage = disk.longPathWarning;
    alert.lackingSpaceMessage = lackingSpaceText(disk);
    alert.doNotAskAgain = disk.doNotAskAgain;
    return alert;
}

/** Sends "close" from the element whose listener runs. */
void dispatchClose(Rml::Event& event)
{
    if (Rml::Element* element = event.GetCurrentElement())
        element->DispatchEvent("close", {});
}

/** Marks the element whose listener runs as closing: the style sheet slides it out. */
void setClose(Rml::Event& event)
{
    if (Rml::Element* element = event.GetCurrentElement())
        element->SetAttribute("close", Rml::String());
}

/** The elements with the class in the open document whose body has the id. */
Rml::ElementList elementsOf(Rml::Context& context, const char* documentId, const char* className)
{
    Rml::ElementList elements;
    if (Rml::ElementDocument* document = context.GetDocument(documentId))
        document->GetElementsByClassName(elements, className);
    return elements;
}

/** The first element with the class below `root`; null when none. */
Rml::Element* firstOf(Rml::Element* root, const char* className)
{
    Rml::ElementList elements;
    if (root != nullptr)
        root->GetElementsByClassName(elements, className);
    return elements.empty() ? nullptr : elements.front();
}

/** The container of the dialog of the document: it holds the keyboard while the dialog shows. */
Rml::Element* dialogContainer(Rml::Context& context, const char* documentId)
{
    const Rml::ElementList containers = elementsOf(context, documentId, "alert-container");
    return containers.empty() ? nullptr : containers.front();
}

bool isWithin(const Rml::Element* element, const Rml::Element* ancestor)
{
    for (; element != nullptr && ancestor != nullptr; element = element->GetParentNode()) {
        if (element == ancestor)
            return true;
    }
    return false;
}

} // namespace

void ProductsServiceRmlDataBinder::PImpl::dialogsChanged()
{
    Rml::Element* alert = currentAlertDetails ? dialogContainer(*context, kAlertDocument) : nullptr;
    Rml::Element* connect = !data.connectRequests.empty() ? dialogContainer(*context, kConnectDocument) : nullptr;
    const bool shown = currentAlertDetails.has_value() || !data.connectRequests.empty();
    // The confirmation lies over the connect request.
    Rml::Element* dialog = alert != nullptr ? alert : connect;
    Rml::Element* focus = context->GetFocusElement();
    const bool focusInDialog = isWithin(focus, dialogContainer(*context, kAlertDocument))
                               || isWithin(focus, dialogContainer(*context, kConnectDocument));
    if (dialog != nullptr) {
        const bool listening = std::ranges::any_of(
            dialogKeyRegisters, [dialog](const auto& listener) { return listener->element() == dialog; });
        if (!listening)
            rml::addEventRegister(dialogKeyRegisters, dialog, Rml::EventId::Keydown,
                                  [this](Rml::Event& event) { dialogKeyDown(event); });
        // Keys typed meanwhile go to the dialog, not to a field behind it.
        if (!isWithin(focus, dialog)) {
            if (!focusInDialog)
                focusBeforeDialog = focus != nullptr ? focus->GetObserverPtr() : Rml::ObserverPtr<Rml::Element>();
            dialog->Focus();
        }
    } else if (!shown && dialogShown) {
        if (Rml::Element* before = focusBeforeDialog.get(); before != nullptr && focusInDialog)
            before->Focus();
        focusBeforeDialog = {};
    }
    if (shown != dialogShown) {
        dialogShown = shown;
        // A menu that opened the dialog, or any other, does not stay open behind it.
        if (shown)
            closeMenus();
        // The menu bar reads whether its commands are enabled again.
        controller->commandManager.commandStatusChanged();
    }
}

void ProductsServiceRmlDataBinder::PImpl::dialogKeyDown(Rml::Event& event)
{
    const int key = event.GetParameter<int>("key_identifier", 0);
    const bool escape = key == Rml::Input::KI_ESCAPE;
    const bool enter = key == Rml::Input::KI_RETURN || key == Rml::Input::KI_NUMPADENTER;
    Rml::Element* dialog = event.GetCurrentElement();
    if ((!escape && !enter) || dialog == nullptr)
        return;
    const char* button = nullptr;
    if (Rml::Element* alert = firstOf(dialog, "alert")) {
        if (!currentAlertDetails)
            return;
        event.StopPropagation();
        // Answered already: it is sliding out.
        if (confirmationRequestResult)
            return;
        button = escape || currentAlertDetails->isDangerous ? "no-btn" : "yes-btn";
        dialog = alert;
    } else if (Rml::Element* panel = firstOf(dialog, "connect-request-panel")) {
        if (data.connectRequests.empty())
            return;
        event.StopPropagation();
        if (panel->HasAttribute("close"))
            return;
        button = escape ? "connect-close-icon" : "connect-btn";
        dialog = panel;
    } else {
        return;
    }
    // The key answers as a click on the button does, through the button's own handlers.
    if (Rml::Element* target = firstOf(dialog, button))
        target->DispatchEvent(Rml::EventId::Click, {});
}

void ProductsServiceRmlDataBinder::PImpl::requestConfirmation(const AlertDetails& details)
{
    if (!data.confirmAlerts.empty()) {
        // The alert on screen goes first: answered "no" unless the user answered it already (the
        // request came during its slide-out), in which case that answer's callback runs.
        if (!confirmationRequestResult)
            setConfirmationResult(false);
        clearConfirmationRequest();
    }
    QUARN_CHECK(data.confirmAlerts.empty());
    QUARN_CHECK(!confirmationRequestResult.has_value());
    if (currentAlertDetails.has_value()) {
        QUARN_CHECK(!currentAlertDetails.has_value());
        return;
    }
    QUARN_CHECK(details.yesCallback != nullptr);

    data.confirmAlerts.clear();
    confirmationRequestResult.reset();
    currentAlertDetails = details;
    // The document reuses its alert element by position: one still sliding out (or hidden) would
    // keep its state and its slide-out's end would close this confirmation. It slides in anew.
    for (Rml::Element* alert : elementsOf(*context, "alert", "alert")) {
        alert->RemoveAttribute("open");
        alert->RemoveAttribute("close");
        alert->RemoveAttribute("hide");
    }
    data.confirmAlerts.push_back(makeConfirmAlert(details));
    markDirty("confirmAlerts");
    dialogsChanged();
}

void ProductsServiceRmlDataBinder::PImpl::setConfirmationResult(bool answer)
{
    QUARN_CHECK(!confirmationRequestResult.has_value());
    confirmationRequestResult = answer;
    // The request is made once the alert has gone; its products show queued from now on.
    if (!answer || !currentAlertDetails || currentAlertDetails->requestedProducts.empty())
        return;
    const auto& requested = currentAlertDetails->requestedProducts;
    controller->answeredRequests.insert(requested.begin(), requested.end());
    refreshProductStates(requested);
}

void ProductsServiceRmlDataBinder::PImpl::clearConfirmationRequest()
{
    QUARN_CHECK(confirmationRequestResult.has_value());
    QUARN_CHECK(currentAlertDetails.has_value());
    if (!currentAlertDetails) {
        confirmationRequestResult.reset();
        data.confirmAlerts.clear();
        markDirty("confirmAlerts");
        return;
    }
    AlertDetails details = std::move(*currentAlertDetails);
    currentAlertDetails.reset();
    if (!data.confirmAlerts.empty())
        details.diskUsage.doNotAskAgain = data.confirmAlerts.front().doNotAskAgain;
    // A close without an answer counts as "no".
    const bool answer = confirmationRequestResult.value_or(false);
    const bool hasCallback = (answer ? details.yesCallback : details.noCallback) != nullptr;

    confirmationRequestResult.reset();
    data.confirmAlerts.clear();
    markDirty("confirmAlerts");

    // The products a yes answer showed queued show their own state once its request is made.
    const auto forgetAnswered = [](ControllerContext& context, const AlertDetails& answered) {
        for (const ProductId id : answered.requestedProducts)
            context.answeredRequests.erase(id);
        context.refreshProductStates(answered.requestedProducts);
    };
    if (!hasCallback) {
        if (answer)
            forgetAnswered(*controller, details);
        return;
    }
    // Two frame steps later, outside the engine's event handling, with "confirmAlerts" empty.
    controller->addRmlUpdateCallback(
        [details = std::move(details), answer, forgetAnswered](gsl::not_null<ControllerContext*> first) {
            first->addRmlUpdateCallback([details, answer, forgetAnswered](gsl::not_null<ControllerContext*> second) {
                (answer ? details.yesCallback : details.noCallback)(second, &details);
                if (answer)
                    forgetAnswered(*second, details);
            });
        });
}

void ProductsServiceRmlDataBinder::PImpl::displayNotification(int key, std::string_view title,
                                                              std::string_view description, ShownToastText shownText)
{
    for (std::size_t i = 0; i < data.notifications.size(); ++i) {
        Notification& entry = data.notifications[i];
        // A closed toast kept only to hold the places of later ones does not count.
        if (!entry.isShown || entry.key != key)
            continue;
        // A failed download's toast says what happened last: a later cause replaces an earlier one's text.
        if (shownText == ShownToastText::kReplaced && (entry.tittle != title || entry.desc != description)) {
            entry.tittle = std::string(title);
            entry.desc = std::string(description);
            markDirty("notifications");
        }
        const Rml::ElementList toasts = elementsOf(*context, "notifications-overlay", "notification");
        if (i >= toasts.size())
            return;
        Rml::Element* toast = toasts[i];
        const Rml::Property* zIndex = toast->GetProperty("z-index");
        if (zIndex != nullptr && zIndex->Get<float>() < 1.f) {
            toast->SetProperty("z-index", "1");
            toast->Animate("transform", Rml::Transform::MakeProperty({Rml::Transforms::Scale2D(1.1f, 1.1f)}), 0.3f,
                           Rml::Tween(Rml::Tween::Quadratic, Rml::Tween::Out), 2, true, 0.f);
        }
        return;
    }
    placeToasts();
    if (key == 0)
        downloadToastProduct.reset();
    data.notifications.push_back({.key = key,
                                  .src = kWarningIcon,
                                  .tittle = std::string(title),
                                  .desc = std::string(description),
                                  .closeOnlyOnClick = true,
                                  .isShown = true});
    // A toast closed since the last update may still stand at this place: it slides in afresh.
    const Rml::ElementList toasts = elementsOf(*context, "notifications-overlay", "notification");
    if (Rml::Element* toast = data.notifications.size() <= toasts.size() ? toasts[data.notifications.size() - 1] : nullptr) {
        for (const char* attribute : {"hide", "close", "open"})
            toast->RemoveAttribute(attribute);
        toast->SetProperty("pointer-events", "none");
    }
    markDirty("notifications");
}

void ProductsServiceRmlDataBinder::PImpl::closeNotifications(const std::function<bool(int key)>& isStale)
{
    auto& list = data.notifications;
    const Rml::ElementList toasts = elementsOf(*context, "notifications-overlay", "notification");
    bool changed = false;
    for (std::size_t i = list.size(); i-- > 0;) {
        if (!list[i].isShown || !list[i].key || !isStale(*list[i].key))
            continue;
        changed = true;
        if (i >= toasts.size()) {
            // Not drawn yet, and neither is any later toast: it goes without moving a drawn one.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // Hidden as a closed toast is, without sliding out: it keeps its place for the later ones.
        toasts[i]->SetAttribute("hide", Rml::String());
        toasts[i]->SetProperty("pointer-events", "none");
        list[i].isShown = false;
    }
    if (!changed)
        return;
    while (!list.empty() && !list.back().isShown)
        list.pop_back();
    markDirty("notifications");
}

void ProductsServiceRmlDataBinder::PImpl::alertClick(Rml::Event& event)
{
    dispatchClose(event);
}

void ProductsServiceRmlDataBinder::PImpl::alertClose(Rml::Event& event)
{
    setClose(event);
}

void ProductsServiceRmlDataBinder::PImpl::alertBgkFadeOut(Rml::Event& event)
{
    Rml::Element* element = event.GetCurrentElement();
    QUARN_CHECK(element != nullptr);
    if (element != nullptr)
        element->RemoveAttribute("fade");
}

void ProductsServiceRmlDataBinder::PImpl::alertAnimationEnd(Rml::Event& event)
{
    Rml::Element* element = event.GetCurrentElement();
    QUARN_CHECK(element != nullptr);
    if (element == nullptr)
        return;
    if (element->HasAttribute("close")) {
        element->SetAttribute("hide", Rml::String());
        element->DispatchEvent("hide", {});
    } else {
        element->SetAttribute("open", Rml::String());
    }
    element->RemoveAttribute("fade");
}

void ProductsServiceRmlDataBinder::PImpl::notificationClickClose(Rml::Event& event)
{
    dispatchClose(event);
}

void ProductsServiceRmlDataBinder::PImpl::notificationClose(Rml::Event& event)
{
    setClose(event);
}

void ProductsServiceRmlDataBinder::PImpl::notificationAnimationEnd(Rml::Event& event)
{
    Rml::Element* toast = event.GetCurrentElement();
    if (toast == nullptr)
        return;
    const auto property = event.GetParameter<Rml::String>("property", "");
    if (property == "transform") { // the pulse ended
        toast->SetProperty("z-index", "0");
    } else if (toast->HasAttribute("open")) { // the slide-out ended
        toast->SetProperty("z-index", "1");
        toast->SetAttribute("hide", Rml::String());
        toast->DispatchEvent("hide", {});
        toast->SetProperty("pointer-events", "none");
    } else { // the slide-in ended
        toast->SetProperty("z-index", "0");
        toast->SetAttribute("open", Rml::String());
        toast->SetProperty("pointer-events", "auto");
    }
}

void ProductsServiceRmlDataBinder::PImpl::onCustomLocationChosen(const juce::File& chosen)
{
    if (!currentAlertDetails)
        return;
    if (chosen != juce::File() && chosen.exists()) {
        relocateCurrentAlert({.isParentLocation = true, .path = chosen.getFullPathName().toStdString()});
        return;
    }
    const auto& disk = currentAlertDetails->diskUsage;
    relocateCurrentAlert({.isParentLocation = disk.isBaseLocation, .path = disk.chooserValue});
}

void ProductsServiceRmlDataBinder::PImpl::relocateCurrentAlert(const velk::model::DownloadCustomLocation& location)
{
    if (!currentAlertDetails)
        return;
    currentAlertDetails->yesCallback = nullptr;
    currentAlertDetails->noCallback = nullptr;
    // The callback's re-run replaces this alert, and the stored callback with it.
    const AlertLocationCallback callback = currentAlertDetails->diskUsage.locationCallback;
    if (callback)
        callback(controller, location);
}

// Public face -----------------------------------------------------------------------------------

void ProductsServiceRmlDataBinder::displayNotification(int key, const NotificationDetails& details)
{
    m_pimpl->displayNotification(key, details.title, details.description);
}

void ProductsServiceRmlDataBinder::requestConfirmation(const AlertDetails& details)
{
    m_pimpl->requestConfirmation(details);
}

bool ProductsServiceRmlDataBinder::isDialogShown() const
{
    return m_pimpl->currentAlertDetails.has_value() || !m_pimpl->data.connectRequests.empty();
}

} // namespace velk::util::model

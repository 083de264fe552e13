// The product card's handlers: selection, the actions menu with its placement, the menu items
// and the footer buttons.

#include "util/rml/ProductCard.h"

#include "debug/Log.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/NotificationDetails.h"
#include "util/rml/ProductCardService.h"

#include <Rml/Element.h>
#include <Rml/Event.h>

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace velk::util::rml {

// Wires a card's clickable parts to what they do: some clicks go straight to the service with the
// product's id, others run a card method first. Opening the menu takes two steps: toggleMenu
// attaches it and queues a callback, and placeMenu later measures it and picks the side it opens
// to. Repair and update start from the menu or the footer, download from the footer, and they meet
// in one free function that hands the service an action to run. Registration needs an element
// tree, since it dereferences the holder unchecked.
void ProductCard::registerEvents()
{
    // Earlier registrations go first, because the list is only appended to below. A second select
    // handler on the same element would undo the first one's toggle.
    m_eventRegisters.clear();
    ProductCardElements& e = *m_elements;
    // A null element is skipped, so a part without an element simply gets no handler.
    const auto on = [this](Rml::Element* element, const char* event, EventRegister::EventCallback callback) {
        if (element != nullptr)
            m_eventRegisters.push_back(EventRegister::make(element, event, std::move(callback)));
    };
    // The event is dropped without being stopped, so a click on a menu item still bubbles up to
    // the actions button, where toggleMenu closes the menu.
    const auto onClick = [&on](Rml::Element* element, std::function<void()> action) {
        on(element, "click", [action = std::move(action)](Rml::Event&) { action(); });
    };
    const ProductId id = m_productId;
    const std::shared_ptr<ProductCardService> service = m_service;
    using Item = ProductCardElements::MenuItem;
    const auto item = [&e](Item which) { return e.menuItems[which]; };

    onClick(e.select.get(), [this] { toggleSelection(); });
    on(e.actionsButton.get(), "click", [this](Rml::Event& event) { toggleMenu(event); });
    on(e.actionsButton.get(), "blur", [this](Rml::Event&) { closeMenu(); });
    onClick(item(Item::kInspect), [service, id] { service->inspectProduct(id); });
    onClick(item(Item::kOpen), [this] { openInstallFolder(); });
    onClick(item(Item::kRepair), [this] { startDownloadAction(model::DownloadActionType::kRepair); });
    onClick(item(Item::kViewMissing), [service, id] { service->inspectMissingContents(id); });
    onClick(item(Item::kUpdate), [this] { startDownloadAction(model::DownloadActionType::kUpdate); });
    onClick(item(Item::kScan), [service, id] { service->findProductBrowseForDirectory(id); });
    onClick(item(Item::kRemove), [this] { confirmRemoval(); });
    onClick(item(Item::kStore), [service, id] { service->openStorePage(id); });
    onClick(e.buy.get(), [service, id] { service->openStorePage(id); });
    onClick(e.download.get(), [this] { startDownloadAction(model::DownloadActionType::kDownload); });
    onClick(e.repair.get(), [this] { startDownloadAction(model::DownloadActionType::kRepair); });
    onClick(e.update.get(), [this] { startDownloadAction(model::DownloadActionType::kUpdate); });
    onClick(e.pause.get(), [service, id] { service->pauseDownloadProduct(id); });
    // The resume request's answer is not looked at: its errors come back as service events.
    onClick(e.resume.get(), [service, id] { service->resumeDownloadProduct(id); });
    onClick(e.cancel.get(), [service, id] { service->cancelProductTask(id); });
}

void ProductCard::toggleSelection()
{
    // The service holds the selection and the card keeps no copy, so the choice is made from the
    // state at the moment of the click.
    if (m_service->isSelected(m_productId))
        m_service->deselect(m_productId);
    else
        m_service->select(m_productId);
}

void ProductCard::toggleMenu(Rml::Event& event)
{
    // Keeps the click from going on to handlers of the button's ancestors.
    event.StopPropagation();
    if (!m_elements)
        return;
    DetachableElement& menu = m_elements->actionsMenu;
    // A click from inside the menu (an item) closes it: the item may have opened a dialog, whose
    // focus closed it already, and must not open it again.
    for (Rml::Element* within = event.GetTargetElement(); within != nullptr; within = within->GetParentNode()) {
        if (within == menu.get()) {
            closeMenu();
            return;
        }
    }
    // Flips the menu, and the event below goes out whether it was opened or closed. After a close,
    // the check that follows ends the method.
    menu.setAttached(!menu.isAttached());
    if (Rml::Element* button = m_elements->actionsButton.get())
        button->DispatchEvent("closeOtherMenus", Rml::Dictionary());
    // The dispatch may have closed the menu again or taken the tree: look once more.
    if (!m_elements || !m_elements->actionsMenu.isAttached())
        return;
    // Both classes are cleared before measuring. Otherwise a menu flipped last time would be
    // measured in its flipped position and could wrongly count as fitting.
    if (m_element != nullptr)
        m_element->SetClass("actions-from-bottom", false);
    m_elements->actionsMenu.element()->SetClass("from-bottom", false);
    m_menuAlive = std::make_shared<bool>(true);
    // Placement waits for the update callback because a menu attached just now has no current
    // layout to measure. The callback holds its own share of the flag and reads it before touching
    // the card.
    m_context->addRmlUpdateCallback([this, alive = m_menuAlive](gsl::not_null<model::ControllerContext*>) {
        if (*alive)
            placeMenu();
    });
}

void ProductCard::closeMenu()
{
    if (m_elements)
        m_elements->actionsMenu.detach();
}

void ProductCard::placeMenu()
{
    // The tree may have gone to the pool (or come back closed) since the menu opened.
    if (!m_elements || m_elements->content == nullptr || m_element == nullptr)
        return;
    Rml::Element* menu = m_elements->actionsMenu.element();
    if (menu == nullptr)
        return;
    bool fits = true;
    // The space is measured against the card's grandparent: the parent is the container of the
    // cards, and its parent is taken as the viewport. Without one, the menu counts as fitting and
    // opens the default way.
    Rml::Element* container = m_element != nullptr ? m_element->GetParentNode() : nullptr;
    if (Rml::Element* viewport = container != nullptr ? container->GetParentNode() : nullptr) {
        const float viewportTop = viewport->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        const float menuTop = menu->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        const float menuHeight = menu->GetBox().GetSize(Rml::BoxArea::Content).y;
        // Space left below the menu. With a viewport top of 100, a client height of 600, a menu
        // top of 550 and a height of 200, it is 700 - 750 = -50, so the menu opens from the
        // bottom. Exactly 0 still fits.
        fits = viewportTop + viewport->GetClientHeight() - (menuTop + menuHeight) >= 0.0f;
    }
    m_element->SetClass("actions-from-bottom", !fits);
    menu->SetClass("from-bottom", !fits);
}

void ProductCard::openInstallFolder()
{
    const velk::model::ProductData* product = m_service->getProduct(m_productId);
    if (product == nullptr)
        return;
    QUARN_CHECK(product->install.location.has_value());
    if (!product->install.location)
        return;
    // The short form of a path is the path itself here. Only a folder is opened: anything else
    // at that place counts as gone.
    const std::filesystem::path location(*product->install.location);
    std::error_code error;
    // The error_code overload returns false instead of throwing when the query fails, so an
    // unreachable drive ends in the notification below, as do an empty path and a plain file.
    if (!location.empty() && std::filesystem::is_directory(location, error)) {
        m_service->openFolder(location);
        return;
    }
    m_service->displayNotification(
        13, {"Inaccessible location",
             "Install location can no longer be found. Please connect relevant devices or scan a new location."});
}

void ProductCard::confirmRemoval()
{
    const ProductId id = m_productId;
    // The callback captures the service and the id, not the card, so the answer may come after the
    // card is gone. Nothing is removed until it runs.
    model::AlertDetails details = model::makeAlertProductRemove(
        false, false,
        [service = m_service, id](gsl::not_null<model::ControllerContext*>, const model::AlertDetails*) {
            service->removeProduct(id);
        });
    // The question names what goes: the product and the folder its files go from (its install,
    // or what an install left).
    if (const velk::model::ProductData* product = m_service->getProduct(id)) {
        const auto folder = m_service->getRemovalFolder(id);
        // Appended to the alert's own text, hence the leading space: a product named Strings
        // without a folder adds "Strings" in quotes. An unknown product leaves the text as it is,
        // and the question is still asked.
        details.description += folder ? fmt::format(" \"{}\" in {}", product->name, *folder)
                                      : fmt::format(" \"{}\"", product->name);
    }
    m_service->requestConfirmation(details);
}

void ProductCard::startDownloadAction(model::DownloadActionType type)
{
    // The qualifier is needed: inside the class the plain name finds this one-argument member,
    // which hides the free function.
    rml::startDownloadAction(m_service, m_productId, type);
}

void startDownloadAction(const std::shared_ptr<ProductCardService>& service, velk::model::ProductId id,
                         model::DownloadActionType type)
{
    ProductCardService::DownloadAction action;
    // Each action captures only the service and the id, so it doesn't depend on a card. The custom
    // location is passed on for a download only; repair and update ignore it. The dry-run choice
    // is left to whoever calls the action.
    switch (type) {
    case model::DownloadActionType::kDownload:
        action = [service, id](gsl::not_null<model::ControllerContext*>,
                               const std::optional<velk::model::DownloadCustomLocation>& location,
                               velk::model::DryRun dryRun) { return service->downloadProduct(id, location, dryRun); };
        break;
    case model::DownloadActionType::kRepair:
        action = [service, id](gsl::not_null<model::ControllerContext*>,
                               const std::optional<velk::model::DownloadCustomLocation>&,
                               velk::model::DryRun dryRun) { return service->repairProduct(id, dryRun); };
        break;
    case model::DownloadActionType::kUpdate:
        action = [service, id](gsl::not_null<model::ControllerContext*>,
                               const std::optional<velk::model::DownloadCustomLocation>&,
                               velk::model::DryRun dryRun) { return service->updateProduct(id, dryRun); };
        break;
    }
    service->handleDownloadAction(type, action);
}

} // namespace velk::util::rml

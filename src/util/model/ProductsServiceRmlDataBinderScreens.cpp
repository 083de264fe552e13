// The binder's document set-up, screen switching and drop-down menus.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "application/Settings.h"
#include "debug/Log.h"
#include "model/ProductsService.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ProductInspectSource.h"
#include "util/rml/StatusTable.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Event.h>
#include <Rml/Input.h>

#include <fmt/format.h>

namespace velk::util::model {
namespace {

/** The field's "value" attribute; nothing when it has none. */
std::optional<std::string> fieldValue(const Rml::Element& field)
{
    // A missing attribute differs from an empty one: without the attribute the search callbacks
    // are not called, whereas an empty text is passed on and can clear a filter.
    const Rml::Variant* value = field.GetAttribute("value");
    if (value == nullptr)
        return std::nullopt;
    return value->Get<std::string>();
}

// These names have to match the variables bound to the four flags that showSettingsTab sets. Since
// one switch changes two flags, openSettings and clearSettings mark the whole list.
constexpr const char* kSettingsTabVariables[] = {"settingsMainTabVisible", "settingsVersionTabVisible",
                                                 "settingsStatusTabVisible", "settingsAccountTabVisible"};

// Closes the menus found below the given document by their class. Menus of product cards that are
// not attached there are not reached, which is why closeMenus also goes through the cards.
void closeAllMenus(Rml::Element& document)
{
    Rml::ElementList menus;
    document.GetElementsByClassName(menus, "filter-dropdown-container");
    for (Rml::Element* menu : menus)
        menu->SetClass("open", false);
}

} // namespace

// Sets exactly one flag for a known tab and clears the others. A value outside the four tabs
// leaves them all false, and the result false lets openSettings notice it.
bool binder::showSettingsTab(Data& data, SettingsTab tab)
{
    data.settingsMainTabVisible = tab == SettingsTab::kMainTab;
    data.settingsVersionTabVisible = tab == SettingsTab::kVersionTab;
    data.settingsStatusTabVisible = tab == SettingsTab::kStatusTab;
    data.settingsAccountTabVisible = tab == SettingsTab::kAccountTab;
    return data.settingsMainTabVisible || data.settingsVersionTabVisible || data.settingsStatusTabVisible
           || data.settingsAccountTabVisible;
}

// Gives both search fields the same behaviour: the key-up callback hands the text to the service,
// the change callback updates the placeholder. The field may be null, the container may not.
void ProductsServiceRmlDataBinder::PImpl::wireSearchField(Rml::Element* container, Rml::Element* field,
                                                          std::function<void(const std::string&)> onKeyUp,
                                                          std::function<void(const std::string&)> onChange)
{
    // A click anywhere in the container, such as on its placeholder, moves the focus to the field.
    // This is registered even without a field, hence the test inside.
    rml::addEventRegister(eventRegisters, container, Rml::EventId::Click, [field] {
        if (field != nullptr)
            field->Focus();
    });
    if (field == nullptr)
        return;
    rml::addEventRegister(eventRegisters, field, Rml::EventId::Keyup, [field, onKeyUp = std::move(onKeyUp)] {
        if (const auto text = fieldValue(*field))
            onKeyUp(*text);
    });
    rml::addEventRegister(eventRegisters, field, Rml::EventId::Change, [field, onChange = std::move(onChange)] {
        if (const auto text = fieldValue(*field))
            onChange(*text);
    });
    // Escape only takes the focus away; the text and the filter stay. An event without a key
    // identifier reads as KI_UNKNOWN and is ignored.
    rml::addEventRegister(eventRegisters, field, Rml::EventId::Keydown, [field](Rml::Event& event) {
        if (event.GetParameter<int>("key_identifier", Rml::Input::KI_UNKNOWN) == Rml::Input::KI_ESCAPE)
            field->Blur();
    });
}

// Looks up the open screen's parts, fills them and wires their buttons. Each part is optional, so
// a document without a panel is still set up as far as it goes.
void ProductsServiceRmlDataBinder::PImpl::setupOpenScreenDocument()
{
    openScreenDocument = context->GetDocument("open-screen");
    if (openScreenDocument == nullptr)
        return;
    openScreenVersion = openScreenDocument->GetElementById("version");
    openScreenLoginButton = openScreenDocument->GetElementById("login-btn");
    if (openScreenVersion != nullptr)
        openScreenVersion->SetInnerText(fmt::format("V{}", controller->settings->version));
    if (openScreenLoginButton != nullptr) {
        rml::addEventRegister(eventRegisters, openScreenLoginButton, Rml::EventId::Click, [this] {
            // The state is tested after the retry, so a change made during that call counts.
            // Showing the ready state again also ends a sign-in that was waiting.
            service->retryInitialize();
            if (openScreenReady)
                showReadyOpenScreen();
        });
    }

    openScreenUpdateAppPanel = openScreenDocument->GetElementById("update-app-panel");
    if (openScreenUpdateAppPanel != nullptr) {
        if (Rml::Element* button = rml::findChildElementById(openScreenUpdateAppPanel, "update-app-btn"))
            rml::addEventRegister(eventRegisters, button, Rml::EventId::Click, [this] { requestAppUpdate(); });
        updateAppUpdateDetails(true);
    }

    openScreenPartnerLoginPanel = openScreenDocument->GetElementById("partner-login-panel");
    if (openScreenPartnerLoginPanel != nullptr) {
        openScreenPartnerButtonsTable = rml::findChildElementById(openScreenPartnerLoginPanel, "partner-btns-table");
        if (openScreenPartnerButtonsTable != nullptr) {
            // The row template is instantiated once, then taken out of the table and kept as the
            // prototype for the partner rows. This has to happen before updatePartnersDetails
            // below, which fills the panel.
            openScreenPartnerButtonsTable->SetInnerRML("<template src=\"partner-login-row\"></template>");
            if (Rml::Element* row = openScreenPartnerButtonsTable->GetFirstChild())
                partnerRowPrototype = openScreenPartnerButtonsTable->RemoveChild(row);
        }
        updatePartnersDetails(true);
    }

    // Kept until the end because it may detach the view: lookups by id walk the document's tree
    // and would no longer find the buttons and panels inside it.
    if (Rml::Element* view = openScreenDocument->GetElementById("open-screen-view")) {
        openScreenView = view;
        if (!openScreenShown)
            openScreenView.detach();
    }
}

void ProductsServiceRmlDataBinder::PImpl::setupSettingsDocument()
{
    settingsDocument = context->GetDocument("settings-doc");
    if (settingsDocument == nullptr)
        return;
    setupStatusTable(settingsDocument);
    downloadLocationInput = settingsDocument->GetElementById("downloadLocationInput");
    updateSettingsDetails(false);
}

void ProductsServiceRmlDataBinder::PImpl::setupProductInspectDocument()
{
    productInspectDocument = context->GetDocument("product-inspect-document");
    if (productInspectDocument == nullptr)
        return;
    inspectSearchContainer = productInspectDocument->GetElementById("inspect-search-container");
    if (inspectSearchContainer != nullptr) {
        inspectSearchInput = rml::findChildElementById(inspectSearchContainer, "search-input");
        wireSearchField(
            inspectSearchContainer, inspectSearchInput,
            [this](const std::string& text) {
                // The service gets the filter first, then the text handed over is remembered, and
                // only then is the display updated, so that the update can already rely on both.
                service->setInspectSearchFilter(text);
                inspectSearchHanded = text;
                updateInspectSearchFilter(true);
            },
            [this](const std::string& text) { updateInspectSearchPlaceholder(text); });
        if (inspectSearchInput != nullptr)
            inspectSearchPlaceholder = rml::findChildElementById(inspectSearchContainer, "search-placeholder");
    }

    // Captures a copy of the controller pointer instead of this, so the callback does not depend
    // on the binder. It serves both the table and its scroll listener.
    const auto refresh = [controller = controller] { controller->requestProductViewRefresh(); };
    // The new views are made before the old ones go.
    auto table = std::make_unique<rml::AssetTable>(controller, productInspectDocument, refresh);
    assetTable = std::move(table);
    // Scrolling brings other rows into view, so the product view has to be refreshed.
    if (Rml::Element* scroll = assetTable->scrollContainer())
        rml::addEventRegister(eventRegisters, scroll, Rml::EventId::Scroll, refresh);
    auto panel = std::make_unique<rml::ProductInspectControlPanel>(controller, productInspectDocument);
    productInspectControlPanel = std::move(panel);

    // A product may have been inspected before this document was set up; the new views are then
    // filled from the stored id and showMissing choice.
    if (data.productInspect.hasValue)
        updateProductInspect(data.productInspect.value.showMissing, data.productInspect.value.product.id, false);
}

void ProductsServiceRmlDataBinder::PImpl::setupManageProductsDocument()
{
    manageProductsDocument = context->GetDocument("root");
    if (manageProductsDocument == nullptr)
        return;
    Rml::ElementDocument* document = manageProductsDocument;
    // A click that reaches the document closes the menus. menuOpen stops its own click from
    // getting this far; otherwise a menu would be closed again right after opening.
    rml::addEventRegister(eventRegisters, document, Rml::EventId::Click, [document] { closeAllMenus(*document); });
    // menuOpen dispatches this custom event from its container so that opening one menu can close
    // the rest.
    eventRegisters.push_back(
        rml::EventRegister::make(document, "closeOtherMenus", [this](Rml::Event& event) { closeOtherMenus(event); }));

    subheaderSearchContainer = document->GetElementById("subheader-search-container");
    if (subheaderSearchContainer != nullptr) {
        productSearchFilter = rml::findChildElementById(subheaderSearchContainer, "product-search-filter");
        if (productSearchFilter != nullptr)
            productSearchFilter->SetAttribute("maxlength", 255);
        wireSearchField(
            subheaderSearchContainer, productSearchFilter,
            [this](const std::string& text) {
                service->setSearchFilter(text);
                productSearchHanded = text;
                updateSearchFilter(true);
            },
            [this](const std::string& text) { updateSearchPlaceholder(text); });
        if (productSearchFilter != nullptr)
            productSearchPlaceholder = rml::findChildElementById(subheaderSearchContainer, "product-search-placeholder");
    }

    setupProductGroupTable(document);
    productsContainer = document->GetElementById("products-container");
    if (productsContainer != nullptr) {
        // A new window size changes how many cards fit, so the view is refreshed. The listener
        // sits on the document, not on the container.
        rml::addEventRegister(eventRegisters, document, Rml::EventId::Resize,
                              [controller = controller] { controller->requestProductViewRefresh(); });
        productsContainerCards = document->GetElementById("products-container-cards");
    }
    // With no products known yet the controller is asked for a refresh; otherwise the cards are
    // rebuilt at once from the products already there.
    if (data.productsSize < 1)
        controller->requestProductViewRefresh();
    else
        recreateProductCardElements();
}

// Open screen ---------------------------------------------------------------------------------

void ProductsServiceRmlDataBinder::PImpl::setOpenScreenState(bool ready, bool loading, bool disabled)
{
    // Only the ready flag is remembered; loading and disabled live on as classes of the login
    // button. showOpenScreen therefore can restore only ready or loading.
    openScreenReady = ready;
    // Every state change of the open screen ends a sign-in that waited: it succeeded, failed or
    // the start began again.
    setSignInWaiting(false);
    if (openScreenLoginButton != nullptr) {
        openScreenLoginButton->SetClass("loading", loading);
        openScreenLoginButton->SetClass("disabled", disabled);
    }
    // The partner panel is displayed only in the ready state, while showReadyOpenScreen gives the
    // login button the disabled class.
    if (openScreenPartnerLoginPanel != nullptr)
        openScreenPartnerLoginPanel->SetProperty("display", ready ? "block" : "none");
    // The view is taken from its holder and not from the document, so its class can be set while
    // it is detached.
    Rml::Element* targetElement = openScreenView.get();
    QUARN_CHECK(targetElement != nullptr);
    if (targetElement != nullptr)
        targetElement->SetClass("ready", ready);
}

void ProductsServiceRmlDataBinder::PImpl::setSignInWaiting(bool waiting)
{
    if (openScreenPartnerLoginPanel != nullptr)
        openScreenPartnerLoginPanel->SetClass("waiting", waiting);
}

void ProductsServiceRmlDataBinder::PImpl::showLoadingOpenScreen()
{
    setOpenScreenState(false, true, false);
}

void ProductsServiceRmlDataBinder::PImpl::showReadyOpenScreen()
{
    setOpenScreenState(true, false, true);
}

void ProductsServiceRmlDataBinder::PImpl::showDisabledOpenScreen()
{
    // None of the three states is set: the partner panel is hidden, and the login button has
    // neither the loading nor the disabled class.
    setOpenScreenState(false, false, false);
}

void ProductsServiceRmlDataBinder::PImpl::hideOpenScreen()
{
    // The flag is kept without a view too, so a later set-up detaches the new view at once.
    openScreenShown = false;
    openScreenView.detach();
    // Called after the flag was cleared, because placeToasts reads it to decide where the toasts
    // go.
    placeToasts();
    controller->setWindowSize(true, 1200, 900);
}

void ProductsServiceRmlDataBinder::PImpl::showOpenScreen()
{
    openScreenShown = true;
    // Without a view only the flag, the toasts and the window size change; a later set-up then
    // leaves its new view attached.
    if (openScreenView.get() != nullptr) {
        updateAppUpdateDetails(true);
        // The view is brought up to date before it is attached, so it does not appear with old
        // contents. Anything but ready is shown as loading.
        openScreenReady ? showReadyOpenScreen() : showLoadingOpenScreen();
        openScreenView.attach();
    }
    placeToasts();
    controller->setWindowSize(false, 900, 500);
}

void ProductsServiceRmlDataBinder::PImpl::placeToasts()
{
    if (Rml::ElementDocument* toasts = context->GetDocument("notifications-overlay"))
        toasts->SetClass("beside-open-screen", openScreenShown);
}

// Settings and inspector ------------------------------------------------------------------------

void ProductsServiceRmlDataBinder::PImpl::openSettings(SettingsTab tab)
{
    // The tab is switched even when the settings are already open, so the same call serves to open
    // them and to change tabs; only the steps after the early return belong to opening.
    if (!binder::showSettingsTab(data, tab))
        QUARN_CHECK(false);
    for (const char* name : kSettingsTabVariables)
        markDirty(name);
    if (data.settingsVisible)
        return;
    // The inspector is closed first, so that the two views are not both marked visible.
    closeProductInspect();
    data.settingsReady = true;
    markDirty("settingsReady");
    data.settingsVisible = true;
    markDirty("settingsVisible");
}

void ProductsServiceRmlDataBinder::PImpl::closeSettings()
{
    if (!data.settingsVisible)
        return;
    data.settingsVisible = false;
    // The status table's main rows are closed along with the settings, so they are not still
    // expanded at the next opening.
    if (statusTable)
        statusTable->closeMainRows();
    markDirty("settingsVisible");
}

void ProductsServiceRmlDataBinder::PImpl::clearSettings()
{
    // Undoes what openSettings made ready and goes back to the main tab. It does not touch the
    // visible flag, which is closeSettings' part.
    data.settingsReady = false;
    markDirty("settingsReady");
    binder::showSettingsTab(data, SettingsTab::kMainTab);
    for (const char* name : kSettingsTabVariables)
        markDirty(name);
}

void ProductsServiceRmlDataBinder::PImpl::closeProductInspect()
{
    if (!data.productInspectVisible)
        return;
    // Only the visibility goes; the inspected product stays stored, so its contents do not vanish
    // while the view closes and later events still update it.
    data.productInspectVisible = false;
    markDirty("productInspectVisible");
}

void ProductsServiceRmlDataBinder::PImpl::stackedViewTransitionEnd(Rml::Event& event)
{
    Rml::Element* view = event.GetCurrentElement();
    // Transitions of child elements bubble up to the view as well, so only its own count. A view
    // with the "open" attribute has just finished opening and must not be hidden.
    if (view == nullptr || event.GetTargetElement() != view || view->HasAttribute("open"))
        return;
    view->DispatchEvent("hide", Rml::Dictionary());
}

// Drop-down menus -------------------------------------------------------------------------------

void ProductsServiceRmlDataBinder::PImpl::menuOpen(Rml::Event& event)
{
    Rml::Element* menuContainer = event.GetCurrentElement();
    QUARN_CHECK(menuContainer != nullptr);
    if (menuContainer == nullptr)
        return;
    // Its button (the first child) opens and closes it; a click in its list closes it. An item may
    // have opened a dialog, whose focus closed the menu already: the click must not open it again.
    Rml::Element* button = menuContainer->GetNumChildren() > 0 ? menuContainer->GetChild(0) : nullptr;
    // The walk goes from the clicked element up to the container, because the click may land on
    // something inside the button. For an icon in the button the second step meets the button and
    // sets this to true.
    bool onButton = false;
    for (Rml::Element* within = event.GetTargetElement(); within != nullptr && within != menuContainer;
         within = within->GetParentNode())
        onButton = onButton || within == button;
    const bool inList = event.GetTargetElement() != menuContainer && !onButton;
    // A click in the list always closes. One on the button or on the container itself toggles: a
    // closed menu opens, an open one closes.
    menuContainer->SetClass("open", !inList && !menuContainer->IsClassSet("open"));
    // Without this the click would go on to the document, whose listener closes every menu,
    // including the one just opened.
    event.StopPropagation();
    menuContainer->DispatchEvent("closeOtherMenus", Rml::Dictionary());
}

void ProductsServiceRmlDataBinder::PImpl::menuClose(Rml::Event& event)
{
    Rml::Element* menuContainer = event.GetCurrentElement();
    QUARN_CHECK(menuContainer != nullptr);
    if (menuContainer != nullptr)
        menuContainer->SetClass("open", false);
}

void ProductsServiceRmlDataBinder::PImpl::closeMenus()
{
    // Closes the document's menus first, then those of the cards listed in cardsWithTrees; an id
    // whose card is not found is skipped.
    if (manageProductsDocument != nullptr)
        closeAllMenus(*manageProductsDocument);
    for (const ProductId id : cardsWithTrees) {
        if (rml::ProductCard* card = findProductCard(id))
            card->closeMenu();
    }
}

void ProductsServiceRmlDataBinder::PImpl::menuStopPropagation(Rml::Event& event)
{
    // Keeps the event from reaching the elements above, such as the document's click listener that
    // closes the menus.
    event.StopPropagation();
}

} // namespace velk::util::model

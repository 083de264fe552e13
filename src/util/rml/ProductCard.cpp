/*
 * Shows one product as a grid card or a list row. A card has two layers: a light slot element
 * placed in a container by attachTo, and a heavy content tree that setElement puts into the slot
 * and detachElement hands back for reuse by another card. updateProductDetails fills in the fixed
 * facts and ends in refreshState, which derives the footer from the service's answers and passes
 * it to the task, button and menu refreshers. These assume a content tree, so their callers check
 * for one first.
 */
#include "util/rml/ProductCard.h"

#include "debug/Log.h"
#include "model/SemanticVersion.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ProductCardService.h"
#include "util/rml/ProductFooter.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>


#include <initializer_list>
#include <limits>
#include <string_view>

namespace velk::util::rml {
namespace {

/** What a card shows for a product without a thumbnail: an embedded picture all such cards share. */
constexpr std::string_view kThumbnailPlaceholder = "/svg/product-thumbnail-placeholder.svg";

using velk::model::ProductData;
using velk::model::ProductExists;

using State = FooterState;

// The state is shown by the presence of one attribute with an empty value. kNone matches no entry,
// so it clears all four.
void setState(Rml::Element* element, State state)
{
    if (element == nullptr)
        return;
    static constexpr std::pair<State, const char*> kAttributes[] = {
        {State::kCancel, "cancel"}, {State::kInstall, "install"}, {State::kQueue, "queue"}, {State::kPause, "pause"}};
    for (const auto& [which, name] : kAttributes) {
        if (which == state)
            element->SetAttribute(name, Rml::String());
        else if (element->HasAttribute(name))
            element->RemoveAttribute(name);
    }
}

/** Attaches `element` with the state, or detaches it. */
void show(DetachableElement& element, bool attached, State state = State::kNone)
{
    element.setAttached(attached);
    if (attached)
        setState(element.element(), state);
}

void setText(Rml::Element* element, std::string_view text)
{
    if (element != nullptr)
        element->SetInnerText(text);
}

void setClass(Rml::Element* element, const char* name, bool set)
{
    if (element != nullptr)
        element->SetClass(name, set);
}

/** The version a product shows: the installed one, else the latest. */
velk::model::details::SemanticVersion shownVersion(const ProductData& product)
{
    return product.install.version.value_or(product.targetVersion);
}

} // namespace

// Changes only the bytes a to z, so multi-byte UTF-8 characters stay whole whatever the locale:
// "Café" becomes "CAFé".
std::string toUpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z')
            c = static_cast<char>(byte - 'a' + 'A');
    }
    return upper;
}

// A service passed in is used as it is; otherwise one is made from the context, which then must
// have a products service.
ProductCard::ProductCard(gsl::not_null<model::ControllerContext*> context, ProductId productId, bool isRow,
                         std::shared_ptr<ProductCardService> service)
    : m_context(context)
    , m_service(std::move(service))
    , m_productId(productId)
    , m_isRow(isRow)
{
    if (!m_service) {
        QUARN_CHECK(context->productsService != nullptr);
        m_service = makeProductCardService(context);
    }
}

// The thumbnail goes first, since its address is read from the content tree. The menu flag turns
// false before the teardown, so another holder of it can tell that the card is gone. Event
// registrations are dropped while the elements still exist.
ProductCard::~ProductCard()
{
    releaseThumbnail();
    if (m_menuAlive)
        *m_menuAlive = false;
    m_eventRegisters.clear();
    m_elements.reset();
    m_menuAlive.reset();
    m_detachedElement.reset();
}

// Puts the slot into the container, before the given sibling or at the end; a card already
// attached stays where it is. An element kept by detachFromContainer is used again, content
// included. Otherwise the slot is cloned, which must be empty and of the card's kind, or a new one
// is made. The container owns the element afterwards and m_element merely points to it.
void ProductCard::attachTo(gsl::not_null<Rml::Element*> container, const Rml::Element* slot, Rml::Element* before)
{
    if (m_element != nullptr)
        return;
    Rml::ElementPtr element = std::move(m_detachedElement);
    if (!element) {
        QUARN_CHECK(slot == nullptr || (slot->GetNumChildren() == 0 && slot->IsClassSet("product-row") == m_isRow));
        element = slot != nullptr ? slot->Clone() : makeSlotElement(m_isRow);
    }
    m_element = before != nullptr ? container->InsertBefore(std::move(element), before)
                                  : container->AppendChild(std::move(element));
}

void ProductCard::setIndex(std::int64_t index) noexcept
{
    // Checked before the cast, which would change a value above 2147483647.
    QUARN_CHECK(index >= 0 && index <= std::numeric_limits<std::int32_t>::max());
    m_index = static_cast<std::int32_t>(index);
}

// Makes an empty div that belongs to the caller until it is inserted. Its class is the one
// attachTo checks and the whole difference between a row slot and a card slot.
Rml::ElementPtr ProductCard::makeSlotElement(bool isRow)
{
    Rml::ElementPtr element = Rml::Factory::InstanceElement(nullptr, "div", Rml::XMLAttributes());
    QUARN_CHECK(element != nullptr);
    element->SetClass(isRow ? "product-row" : "product-card", true);
    return element;
}

// Takes the slot out but keeps it, with any content still inside, for the next attachTo. The
// thumbnail is released, so the image has no source until updateProductDetails sets it again.
void ProductCard::detachFromContainer()
{
    if (m_element == nullptr)
        return;
    releaseThumbnail();
    if (Rml::Element* parent = m_element->GetParentNode())
        m_detachedElement = parent->RemoveChild(m_element);
    m_element = nullptr;
}

// Destroys the slot and the content instead of keeping them. The registrations and the element
// handles go before m_detachedElement, whose reset destroys the tree they refer to.
void ProductCard::dropElement()
{
    detachFromContainer();
    if (m_elements && m_elements->content != nullptr) {
        m_elements->content = nullptr;
        m_eventRegisters.clear();
        m_elements.reset();
    }
    m_detachedElement.reset();
}

// Fills the slot with content: an offered tree is moved in, or a new one is built if none was
// offered. The result is what was not used: the offer comes back when the card already has content
// or has no slot, and null means it was taken.
std::unique_ptr<ProductCardElements> ProductCard::setElement(std::unique_ptr<ProductCardElements> offered)
{
    if (m_elements && m_elements->content != nullptr)
        return offered;
    QUARN_CHECK(m_element != nullptr);
    if (m_element == nullptr)
        return offered;
    m_elements = offered ? std::move(offered) : std::make_unique<ProductCardElements>();
    // A reused tree skips the template parsing and the lookups, as its handles still point at the
    // same elements. AppendChild passes ownership to the slot, so content is a plain pointer from
    // here on.
    if (m_elements->detachedContent) {
        m_elements->content = m_element->AppendChild(std::move(m_elements->detachedContent));
        // A tree pooled with its menu open comes back closed.
        m_elements->actionsMenu.detach();
    } else {
        buildTree();
    }
    // Both routes need this: detachElement dropped the registrations, and a reused tree may still
    // show another product.
    registerEvents();
    updateProductDetails();
    return nullptr;
}

// Builds the content from the row or card template and keeps handles to its parts, so later
// refreshes search for nothing. The ids looked up here have to match those in both templates.
void ProductCard::buildTree()
{
    ProductCardElements& e = *m_elements;
    m_element->SetInnerRML(m_isRow ? "<template src=\"product-row-template\"> </template>"
                                   : "<template src=\"product-card-template\"> </template>");
    e.content = m_element->GetFirstChild();
    QUARN_CHECK(e.content != nullptr);
    if (e.content == nullptr)
        return;
    const auto find = [&e](const char* id) { return findChildElementById(e.content, id); };
    e.select = DetachableElement(find("select"));
    e.image = DetachableElement(find("image"));
    e.actionsButton = DetachableElement(find("actions-btn"));
    e.actionsMenu = DetachableElement(find("actions-dropdown"));
    e.title = DetachableElement(find("tittle"));
    e.type = DetachableElement(find("type"));
    e.brand = DetachableElement(find("brand"));
    // refreshMenu indexes these by MenuItem, so kMenuItemIds must list the ids in that enum's
    // order.
    for (std::size_t i = 0; i < e.menuItems.size(); ++i)
        e.menuItems[i] = findChildElementById(e.actionsMenu.get(), ProductCardElements::kMenuItemIds[i]);
    e.buy = DetachableElement(find("buy-btn"));
    e.download = DetachableElement(find("download-btn"));
    e.repair = DetachableElement(find("repair-btn"));
    e.update = DetachableElement(find("update-btn"));
    e.updateVersion = find("update-version-label");
    e.installedLabel = DetachableElement(find("installed-label"));
    e.installedIcon = DetachableElement(find("installed-icon"));
    e.size = DetachableElement(find("size-label"));
    e.files = DetachableElement(find("num-files-label"));
    e.actionLabel = DetachableElement(find("action-label"));
    e.repairFiles = DetachableElement(find("repair-files-label"));
    e.pause = DetachableElement(find("pause-btn"));
    e.resume = DetachableElement(find("resume-btn"));
    e.separator = DetachableElement(find("small-action-separator"));
    e.cancel = DetachableElement(find("cancel-btn"));
    e.progress = DetachableElement(find("progress"));
    e.progressLabel = DetachableElement(find("progress-label"));
    e.progressSize = find("progress-label-size");
    e.progressSpeed = find("progress-speed-label");
    e.importLabel = DetachableElement(find("import-label"));
    // The menu starts closed. It is detached only after the lookups, which search the tree below
    // the content.
    e.actionsMenu.detach();
    Rml::ElementList placeholders;
    e.content->GetElementsByClassName(placeholders, "placeholder-layout");
    e.placeholders.clear();
    for (Rml::Element* placeholder : placeholders)
        e.placeholders.emplace_back(placeholder);
}

// Takes the content out of the slot and hands it over, leaving the slot in its container. The
// thumbnail is released first, while its address can still be read, so the tree carries no picture
// to the next card. m_elements is empty afterwards; null is returned when there was no content.
std::unique_ptr<ProductCardElements> ProductCard::detachElement()
{
    if (!m_elements || m_elements->content == nullptr)
        return nullptr;
    releaseThumbnail();
    Rml::Element* content = m_elements->content;
    m_elements->detachedContent = content->GetParentNode()->RemoveChild(content);
    m_elements->content = nullptr;
    m_eventRegisters.clear();
    return std::move(m_elements);
}

// Lets go of the image the card shows. Removing src first makes a second call do nothing, so one
// address is not released twice. The address is passed on without the slash that
// updateProductDetails put before it: "/a/b.png" is released as "a/b.png".
void ProductCard::releaseThumbnail()
{
    if (!m_elements)
        return;
    Rml::Element* image = m_elements->image.get();
    if (image == nullptr)
        return;
    const auto source = image->GetAttribute<Rml::String>("src", Rml::String());
    if (source.empty())
        return;
    image->RemoveAttribute("src");
    // The placeholder is not the card's own: other cards draw it, and it would be read again.
    if (source != kThumbnailPlaceholder)
        m_context->releaseUrlResource(source.substr(1));
}

// The flag is kept even while there is no content; setElement applies it later through
// updateProductDetails.
void ProductCard::setPlaceholder(bool placeholder)
{
    if (m_isPlaceholder == placeholder)
        return;
    m_isPlaceholder = placeholder;
    if (elements() != nullptr)
        updateProductDetails();
}

// Fills in what does not depend on a running task, then leaves the rest to refreshState. A product
// the service does not know leaves the display as it was.
void ProductCard::updateProductDetails()
{
    if (elements() == nullptr)
        return;
    ProductCardElements& e = *m_elements;
    if (m_isPlaceholder) {
        // Releases the picture before its element is detached, then clears the footer and menu, so
        // nothing of the product shows beside the placeholder shapes.
        releaseThumbnail();
        for (DetachableElement* part : {&e.select, &e.image, &e.title, &e.type, &e.brand})
            part->detach();
        refreshTaskDisplay(std::nullopt);
        refreshButtonsAndLabels(nullptr);
        refreshMenu(nullptr, true);
        for (auto& placeholder : e.placeholders)
            placeholder.attach();
        requestUpdate();
        return;
    }
    const ProductData* product = m_service->getProduct(m_productId);
    if (product == nullptr)
        return;
    for (auto& placeholder : e.placeholders)
        placeholder.detach();

    // Only an owned product gets the checkbox. Its tick is the presence of "checked", not its
    // value, so clearing it means removing the attribute.
    e.select.setAttached(product->isOwned);
    if (Rml::Element* select = e.select.element()) {
        if (m_service->isSelected(m_productId))
            select->SetAttribute("checked", Rml::String());
        else if (select->HasAttribute("checked"))
            select->RemoveAttribute("checked");
    }

    e.image.attach();
    if (Rml::Element* image = e.image.element())
        image->SetAttribute("src", product->thumbnailUrl ? "/" + *product->thumbnailUrl : Rml::String(kThumbnailPlaceholder));

    // Without a variant the type line is blank: the title is centred and the brand moves up below
    // it.
    const bool hasType = product->variantName.has_value();
    e.title.attach();
    setClass(e.title.element(), "centered", !hasType);
    setText(e.title.element(), toUpperAscii(product->name));

    e.type.attach();
    setText(e.type.element(), product->variantName.value_or(""));

    const bool hasBrand = !product->brandName.empty();
    e.brand.setAttached(hasBrand);
    if (hasBrand) {
        setText(e.brand.element(), "BY " + toUpperAscii(product->brandName));
        setClass(e.brand.element(), "below-title", !hasType);
    }
    refreshState();
}

// Asks the service for the import state, the task and the checks under way, and lets
// deriveProductFooter turn them into one description. The three refreshers work from that same
// answer, so buttons, progress and menu cannot disagree about whether a task runs.
void ProductCard::refreshState()
{
    if (elements() == nullptr)
        return;
    if (m_isPlaceholder) {
        // A placeholder shows no product state, whatever the product does meanwhile.
        refreshTaskDisplay(std::nullopt);
        refreshButtonsAndLabels(nullptr);
        refreshMenu(nullptr, true);
        requestUpdate();
        return;
    }
    const ProductData* product = m_service->getProduct(m_productId);
    if (product == nullptr)
        return;
    const auto importState = m_service->getImportState(m_productId);
    const auto task = m_service->getProductTaskInfo(m_productId);
    const ProductFooter footer = deriveProductFooter(*product, importState, task, m_service->getIgnoreFileSizeMismatch(),
                                                     m_context->answeredRequests.contains(m_productId),
                                                     m_service->isCheckingInstall(m_productId));
    refreshTaskDisplay(footer.task);
    refreshButtonsAndLabels(&footer);
    refreshMenu(product, footer.task.has_value());
    requestUpdate();
}

// Shows the controls and progress of a task, or detaches all of them when there is none. Each part
// shown also carries the state as an attribute.
void ProductCard::refreshTaskDisplay(const std::optional<FooterTask>& task)
{
    ProductCardElements& e = *m_elements;
    if (!task) {
        for (DetachableElement* part :
             {&e.cancel, &e.pause, &e.resume, &e.separator, &e.progress, &e.progressLabel, &e.importLabel})
            part->detach();
        return;
    }
    const State state = task->state;
    // Elements attached again go last among their siblings: this order keeps them in place.
    show(e.pause, task->pause, state);
    show(e.resume, task->resume, state);
    show(e.separator, task->separator, state);
    show(e.cancel, task->cancel, state);
    show(e.progress, true, state);
    if (Rml::Element* progress = e.progress.element()) {
        progress->SetAttribute("value", task->value);
        progress->SetClass("waiting", task->waiting);
        progress->SetClass("endless", task->endless);
    }
    show(e.importLabel, true, state);
    setText(e.importLabel.element(), task->label);
    // Not every task has an amount; without one the label is detached and its texts are left
    // alone.
    show(e.progressLabel, task->amount.has_value(), state);
    if (!task->amount)
        return;
    setText(e.progressSize, task->amount->size);
    if (e.progressSpeed != nullptr) {
        // Hidden visibility keeps the label's space, so the line does not shift when the speed
        // comes and goes.
        e.progressSpeed->SetProperty("visibility", task->amount->speedVisible ? "visible" : "hidden");
        e.progressSpeed->SetInnerText(task->amount->speed);
    }
}

// The footer names a single action, so at most one of buy, download, repair and update is shown,
// or the two installed marks. A null footer, passed for a placeholder, means no action and counts
// as a running task, which takes the figures off a grid card.
void ProductCard::refreshButtonsAndLabels(const ProductFooter* footer)
{
    ProductCardElements& e = *m_elements;
    const FooterAction action = footer != nullptr ? footer->action : FooterAction::kNone;
    e.buy.setAttached(action == FooterAction::kBuy);
    e.download.setAttached(action == FooterAction::kDownload);
    e.repair.setAttached(action == FooterAction::kRepair);
    e.update.setAttached(action == FooterAction::kUpdate);
    if (action == FooterAction::kUpdate)
        setText(e.updateVersion, footer->updateVersion);
    e.installedLabel.setAttached(action == FooterAction::kInstalled);
    e.installedIcon.setAttached(action == FooterAction::kInstalled);
    const bool hasTask = footer == nullptr || footer->task.has_value();
    if (hasTask && !m_isRow) {
        // A grid card's task takes the place of its figures.
        e.size.detach();
        e.files.detach();
    } else {
        refreshSizeAndFiles(footer, hasTask);
    }
    // A task's line takes the footer: the label would share it with the task's amount.
    refreshActionLabel(footer != nullptr && !footer->task.has_value());
}

// Reached for a row, or for a grid card without a task. A row keeps its size and files during a
// task, but its problems label is withheld until the task is over.
void ProductCard::refreshSizeAndFiles(const ProductFooter* footer, bool hasTask)
{
    ProductCardElements& e = *m_elements;
    if (m_isPlaceholder || footer == nullptr) {
        e.size.detach();
        e.files.detach();
        e.repairFiles.detach();
        return;
    }
    e.size.attach();
    setText(e.size.element(), footer->size);
    // A grid card names its problem files in its files label; a row has a label of its own.
    const bool missingText = !m_isRow && footer->problems.has_value();
    e.files.attach();
    setText(e.files.element(), missingText ? *footer->problems : footer->files);
    setClass(e.files.element(), "missing", missingText);
    const bool repairText = !hasTask && footer->problems.has_value();
    e.repairFiles.setAttached(repairText);
    if (repairText)
        setText(e.repairFiles.element(), *footer->problems);
}

// One label serves two messages, and fetching goes first: the service is asked for a record in the
// way only when nothing is being fetched. When neither applies the label is detached.
void ProductCard::refreshActionLabel(bool shown)
{
    ProductCardElements& e = *m_elements;
    const bool fetching = !m_isPlaceholder && shown && m_service->isFetchingProductDetails(m_productId);
    // Otherwise the label says that the install could not be marked (a row names what is in the way).
    const auto inTheWay = !m_isPlaceholder && shown && !fetching ? m_service->getInstallRecordInTheWay(m_productId)
                                                                  : std::nullopt;
    e.actionLabel.setAttached(fetching || inTheWay.has_value());
    if (fetching)
        setText(e.actionLabel.element(), "Fetching Product Details...");
    else if (inTheWay)
        setText(e.actionLabel.element(), installRecordInTheWayText(*inTheWay, m_isRow));
}

// Sets which menu entries can be used. Without a product the button itself goes, and with it the
// way to the menu.
void ProductCard::refreshMenu(const ProductData* product, bool hasTask)
{
    ProductCardElements& e = *m_elements;
    if (m_isPlaceholder || product == nullptr) {
        e.actionsButton.detach();
        return;
    }
    e.actionsButton.attach();
    using Item = ProductCardElements::MenuItem;
    const auto item = [&e](Item which) { return e.menuItems[which]; };
    const bool inspectable = m_service->hasMissingContents(m_productId);
    setClass(item(Item::kInspect), "disabled", !inspectable);

    const auto exists = product->install.exists;
    const bool onDisk = exists != ProductExists::kMissing;
    // Update is hidden rather than greyed out. With 1.2.0 installed and 1.3.0 as target it shows;
    // when no installed version is known, shownVersion answers with the target, which is not below
    // itself, so it stays hidden.
    if (Rml::Element* update = item(Item::kUpdate))
        update->SetProperty("display", onDisk && shownVersion(*product) < product->targetVersion ? "block" : "none");

    // A running task disables each entry set through this helper. Inspect is set above without it
    // and stays usable during a task.
    const auto disable = [&](Item which, bool disabled) { setClass(item(which), "disabled", hasTask || disabled); };
    disable(Item::kOpen, exists == ProductExists::kMissing);
    disable(Item::kViewMissing, !(inspectable && exists == ProductExists::kIncomplete));
    disable(Item::kRepair, m_service->hasRepairProductErrors(m_productId));
    disable(Item::kUpdate, m_service->hasUpdateProductErrors(m_productId));
    disable(Item::kScan, !m_service->canFindProduct(m_productId));
    disable(Item::kRemove, !m_service->canRemoveProduct(m_productId));
}

// The engine may be idle between frames; a delay of 0 asks it to update at once, so the changes
// show without waiting for other input. A card outside a context has nothing to wake.
void ProductCard::requestUpdate() const
{
    if (Rml::Context* context = m_element != nullptr ? m_element->GetContext() : nullptr)
        context->RequestNextUpdate(0);
}

} // namespace velk::util::rml

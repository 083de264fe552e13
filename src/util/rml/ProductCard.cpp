#include "util/rml/ProductCard.h"

#include "debug/Log.h"
#include "model/SemanticVersion.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ProductCardService.h"
#include "util/text/Formatters.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>

namespace velk::util::rml {
namespace {

using velk::model::ImportState;
using velk::model::ProductData;
using velk::model::ProductExists;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskType;

/** The state attribute an element of the task display carries; none for a running download. */
enum class State { kNone, kCancel, kInstall, kQueue, kPause };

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

std::string versionText(const velk::model::details::SemanticVersion& version)
{
    return velk::model::details::formatVersion(version);
}

/** The version a product shows: the installed one, else the latest. */
velk::model::details::SemanticVersion shownVersion(const ProductData& product)
{
    return product.install.version.value_or(product.targetVersion);
}

} // namespace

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

void ProductCard::attachTo(gsl::not_null<Rml::Element*> container)
{
    if (m_element != nullptr)
        return;
    m_container = container;
    // Also for a kept element: the context was forgotten when it was detached.
    m_rmlContext = container->GetContext();
    if (m_detachedElement) {
        m_element = container->AppendChild(std::move(m_detachedElement));
        return;
    }
    Rml::ElementDocument* document = container->GetOwnerDocument();
    QUARN_CHECK(document != nullptr);
    if (document == nullptr)
        return;
    Rml::ElementPtr element = document->CreateElement("div");
    element->SetClass(m_isRow ? "product-row" : "product-card", true);
    m_element = container->AppendChild(std::move(element));
}

void ProductCard::detachFromContainer()
{
    if (m_element == nullptr)
        return;
    m_rmlContext = nullptr;
    releaseThumbnail();
    if (Rml::Element* parent = m_element->GetParentNode())
        m_detachedElement = parent->RemoveChild(m_element);
    m_element = nullptr;
    m_container = nullptr;
}

std::unique_ptr<ProductCardElements> ProductCard::setElement(std::unique_ptr<ProductCardElements> offered)
{
    if (m_elements && m_elements->content != nullptr)
        return offered;
    QUARN_CHECK(m_element != nullptr);
    if (m_element == nullptr)
        return offered;
    m_elements = offered ? std::move(offered) : std::make_unique<ProductCardElements>();
    if (m_elements->detachedContent) {
        m_elements->content = m_element->AppendChild(std::move(m_elements->detachedContent));
        // A tree pooled with its menu open comes back closed.
        m_elements->actionsMenu.detach();
    } else {
        buildTree();
    }
    registerEvents();
    updateProductDetails();
    return nullptr;
}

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
    e.actionsMenu.detach();
    Rml::ElementList placeholders;
    e.content->GetElementsByClassName(placeholders, "placeholder-layout");
    e.placeholders.clear();
    for (Rml::Element* placeholder : placeholders)
        e.placeholders.emplace_back(placeholder);
}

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
    m_context->releaseUrlResource(source.substr(1));
}

void ProductCard::setPlaceholder(bool placeholder)
{
    if (m_isPlaceholder == placeholder)
        return;
    m_isPlaceholder = placeholder;
    if (elements() != nullptr)
        updateProductDetails();
}

void ProductCard::updateProductDetails()
{
    if (elements() == nullptr)
        return;
    ProductCardElements& e = *m_elements;
    if (m_isPlaceholder) {
        releaseThumbnail();
        for (DetachableElement* part : {&e.select, &e.image, &e.title, &e.type, &e.brand})
            part->detach();
        refreshTaskDisplay(std::nullopt, std::nullopt);
        refreshButtonsAndLabels(nullptr, true);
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

    e.select.setAttached(product->isOwned);
    if (Rml::Element* select = e.select.element()) {
        if (m_service->isSelected(m_productId))
            select->SetAttribute("checked", Rml::String());
        else if (select->HasAttribute("checked"))
            select->RemoveAttribute("checked");
    }

    e.image.attach();
    if (Rml::Element* image = e.image.element())
        image->SetAttribute("src", "/" + product->thumbnailUrl.value_or("svg/product-thumbnail-placeholder.svg"));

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

void ProductCard::refreshState()
{
    if (elements() == nullptr)
        return;
    if (m_isPlaceholder) {
        // A placeholder shows no product state, whatever the product does meanwhile.
        refreshTaskDisplay(std::nullopt, std::nullopt);
        refreshButtonsAndLabels(nullptr, true);
        refreshMenu(nullptr, true);
        requestUpdate();
        return;
    }
    const ProductData* product = m_service->getProduct(m_productId);
    if (product == nullptr)
        return;
    const auto importState = m_service->getImportState(m_productId);
    const auto task = m_service->getProductTaskInfo(m_productId);
    const bool hasTask = importState.has_value() || task.has_value();
    refreshTaskDisplay(importState, task);
    refreshButtonsAndLabels(product, hasTask);
    refreshMenu(product, hasTask);
    requestUpdate();
}

void ProductCard::refreshTaskDisplay(const std::optional<ImportState>& importState,
                                     const std::optional<ProductTaskInfo>& task)
{
    ProductCardElements& e = *m_elements;
    if (!importState && !task) {
        for (DetachableElement* part :
             {&e.cancel, &e.pause, &e.resume, &e.separator, &e.progress, &e.progressLabel, &e.importLabel})
            part->detach();
        return;
    }
    if (task && (task->type == ProductTaskType::kRemoving || task->type == ProductTaskType::kScanning)) {
        const bool executing = task->phase == 1;
        for (DetachableElement* part : {&e.pause, &e.resume, &e.separator})
            part->detach();
        show(e.cancel, !task->isCanceling, State::kCancel);
        show(e.progress, true, State::kCancel);
        if (Rml::Element* progress = e.progress.element()) {
            progress->SetAttribute("value", 0.0);
            progress->SetClass("waiting", !executing);
            progress->SetClass("endless", executing);
        }
        show(e.importLabel, true, State::kCancel);
        const bool removing = task->type == ProductTaskType::kRemoving;
        setText(e.importLabel.element(), removing ? (executing ? "Removing" : "Waiting for removal")
                                                  : (executing ? "Scanning" : "Waiting for scan"));
        e.progressLabel.detach();
    }
    if (!importState)
        return;

    struct Row {
        State state;
        std::string_view text;
        bool pause, resume, separator, cancel;
        bool zeroValue, speedVisible, speedText;
    };
    const Row row = [&]() -> Row {
        if (importState->isCancelled)
            return {State::kCancel, "Cancelling", false, false, false, false, false, false, false};
        switch (importState->phase) {
        case ImportState::Phase::kWaiting:
            return {State::kQueue, "In Queue", false, false, false, true, true, false, true};
        case ImportState::Phase::kPaused:
            return {State::kPause, "Paused", false, true, true, true, false, false, true};
        case ImportState::Phase::kInstalling:
            return {State::kInstall, "Installing", true, false, true, true, false, true, false};
        case ImportState::Phase::kDownloading:
        case ImportState::Phase::kDownloadingAndInstalling:
            break;
        }
        return {State::kNone, "Downloading", true, false, true, true, false, true, true};
    }();
    // Elements attached again go last among their siblings: this order keeps them in place.
    show(e.pause, row.pause, row.state);
    show(e.resume, row.resume, row.state);
    show(e.separator, row.separator, row.state);
    show(e.cancel, row.cancel, row.state);
    show(e.progress, true, row.state);
    if (Rml::Element* progress = e.progress.element()) {
        progress->SetAttribute("value", row.zeroValue ? 0.0 : importState->progress);
        progress->SetClass("waiting", row.zeroValue);
        progress->SetClass("endless", false);
    }
    show(e.importLabel, true, row.state);
    setText(e.importLabel.element(), row.text);
    show(e.progressLabel, true, row.state);
    setText(e.progressSize, text::formatBytesOfTotal(*importState));
    if (e.progressSpeed != nullptr) {
        e.progressSpeed->SetProperty("visibility", row.speedVisible ? "visible" : "hidden");
        e.progressSpeed->SetInnerText(
            row.speedText ? fmt::format("({})", text::formatTransferRate(importState->bytesPerSecond)) : "");
    }
}

void ProductCard::refreshButtonsAndLabels(const ProductData* product, bool hasTask)
{
    ProductCardElements& e = *m_elements;
    if (hasTask || product == nullptr) {
        for (DetachableElement* part : {&e.buy, &e.download, &e.repair, &e.update, &e.installedLabel, &e.installedIcon})
            part->detach();
        if (!m_isRow) {
            e.size.detach();
            e.files.detach();
            refreshActionLabel(product);
            return;
        }
    } else {
        const bool owned = product->isOwned;
        const auto exists = product->install.exists;
        e.buy.setAttached(!owned);
        e.download.setAttached(owned && exists == ProductExists::kMissing);
        e.repair.setAttached(owned && exists == ProductExists::kIncomplete && !product->hasUpdate);
        e.update.setAttached(product->hasUpdate);
        setText(e.updateVersion, product->install.version ? fmt::format("V{} -> V{}", versionText(*product->install.version),
                                                                        versionText(product->targetVersion))
                                                          : std::string());
        const bool installed = owned && exists == ProductExists::kComplete && !product->hasUpdate;
        e.installedLabel.setAttached(installed);
        e.installedIcon.setAttached(installed);
    }
    refreshSizeAndFiles(product, hasTask);
    refreshActionLabel(product);
}

void ProductCard::refreshSizeAndFiles(const ProductData* product, bool hasTask)
{
    ProductCardElements& e = *m_elements;
    if (m_isPlaceholder || product == nullptr) {
        e.size.detach();
        e.files.detach();
        e.repairFiles.detach();
        return;
    }
    e.size.attach();
    e.files.attach();
    Rml::Element* filesLabel = e.files.element();
    // Without the figures of its version (they come with the versions) the line stays empty: no
    // size of 0 and no version that may not be the one that applies.
    if (!product->totalExtractedSize) {
        setText(e.size.element(), "");
        setText(filesLabel, "");
        setClass(filesLabel, "missing", false);
        e.repairFiles.detach();
        return;
    }
    // The installed size, as the inspector shows it: one product, one figure.
    setText(e.size.element(), text::formatBytes(velk::model::Bytes{*product->totalExtractedSize}, 1));
    const char* word = m_service->getIgnoreFileSizeMismatch() ? "missing" : "mismatches";
    const std::int64_t files = product->totalAssets.value_or(0);
    const auto& problems = product->install.problemCount;

    const bool missingText = files > 0 && !m_isRow && problems.has_value();
    if (missingText)
        setText(filesLabel, fmt::format("{} of {} files {}", *problems, files, word));
    else if (files > 0)
        setText(filesLabel, fmt::format("{} files", files));
    else
        setText(filesLabel, fmt::format("V{}", versionText(shownVersion(*product))));
    setClass(filesLabel, "missing", missingText);

    const bool repairText = !hasTask && problems.has_value() && files > 0;
    e.repairFiles.setAttached(repairText);
    if (repairText)
        setText(e.repairFiles.element(), fmt::format("{} of {} files {}", *problems, files, word));
}

void ProductCard::refreshActionLabel(const ProductData* product)
{
    ProductCardElements& e = *m_elements;
    const bool fetching = !m_isPlaceholder && product != nullptr && m_service->isFetchingProductDetails(m_productId);
    e.actionLabel.setAttached(fetching);
    if (fetching)
        setText(e.actionLabel.element(), "Fetching Product Details...");
}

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
    if (Rml::Element* update = item(Item::kUpdate))
        update->SetProperty("display", onDisk && shownVersion(*product) < product->targetVersion ? "block" : "none");

    const auto disable = [&](Item which, bool disabled) { setClass(item(which), "disabled", hasTask || disabled); };
    disable(Item::kOpen, exists == ProductExists::kMissing);
    disable(Item::kViewMissing, !(inspectable && exists == ProductExists::kIncomplete));
    disable(Item::kRepair, m_service->hasRepairProductErrors(m_productId));
    disable(Item::kUpdate, m_service->hasUpdateProductErrors(m_productId));
    disable(Item::kScan, !m_service->canFindProduct(m_productId));
    disable(Item::kRemove, !m_service->canRemoveProduct(m_productId));
}

void ProductCard::requestUpdate() const
{
    if (m_rmlContext != nullptr)
        m_rmlContext->RequestNextUpdate(0);
}

} // namespace velk::util::rml

#pragma once

#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/ProductData.h"
#include "model/ProductTask.h"
#include "util/model/ActionHandles.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/EventRegister.h"
#include "util/rml/ProductFooter.h"

#include <Rml/Types.h>

#include <gsl/pointers>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Rml {
class Context;
class Element;
class Event;
} // namespace Rml

namespace velk::util::model {
class ControllerContext;
}

namespace velk::util::rml {

class ProductCardService;

/** One card's element tree with handles of its parts. Built once from the card or row template,
    then handed from card to card through the binder's pool. Thread: the message thread. */
struct ProductCardElements {
    /** The menu items, in the order of `kMenuItemIds`. */
    enum MenuItem { kInspect, kOpen, kRepair, kViewMissing, kUpdate, kScan, kRemove, kStore, kMenuItemCount };
    static constexpr std::array<const char*, kMenuItemCount> kMenuItemIds{
        "action-inspect", "action-open", "action-repair", "action-view-missing",
        "action-update",  "action-scan", "action-remove", "action-store"};

    ProductCardElements() = default;
    ProductCardElements(const ProductCardElements&) = delete;
    ProductCardElements& operator=(const ProductCardElements&) = delete;

    /** The template instance while it is shown in a card's element. */
    Rml::Element* content = nullptr;
    /** The template instance while the holder is pooled. */
    Rml::ElementPtr detachedContent;

    DetachableElement select;
    DetachableElement image;
    DetachableElement actionsButton;
    DetachableElement actionsMenu;
    DetachableElement title;
    DetachableElement type;
    DetachableElement brand;
    std::array<Rml::Element*, kMenuItemCount> menuItems{};
    DetachableElement buy;
    DetachableElement download;
    DetachableElement repair;
    DetachableElement update;
    Rml::Element* updateVersion = nullptr;
    DetachableElement installedLabel;
    DetachableElement installedIcon;
    DetachableElement size;
    DetachableElement files;
    DetachableElement actionLabel;
    DetachableElement repairFiles;
    DetachableElement pause;
    DetachableElement resume;
    DetachableElement separator;
    DetachableElement cancel;
    DetachableElement progress;
    DetachableElement progressLabel;
    Rml::Element* progressSize = nullptr;
    Rml::Element* progressSpeed = nullptr;
    DetachableElement importLabel;
    std::vector<DetachableElement> placeholders;
};

/** Upper-cases ASCII a-z byte by byte; every other byte (UTF-8 sequences included) stays. */
[[nodiscard]] std::string toUpperAscii(std::string_view text);

/** One product of the product list: a row of the list view or a card of the grid view in the
    manage-products document. The binder keeps one card per list slot; only cards in view hold an
    element tree (`ProductCardElements`), which the binder moves between cards through a pool.
    The card shows and hides its parts by detaching and re-attaching them (each part of the footer
    sits alone in a slot of the template, so a part attached again returns to its own place); every
    text goes in as text, never as mark-up.

    Thread: the message thread. Ownership: owned by the binder's card list; not copyable. */
class ProductCard {
public:
    using ProductId = velk::model::ProductId;

    /** `service` empty: the controller context's facade, which must exist. */
    ProductCard(gsl::not_null<model::ControllerContext*> context, ProductId productId, bool isRow,
                std::shared_ptr<ProductCardService> service = {});
    ~ProductCard();
    ProductCard(const ProductCard&) = delete;
    ProductCard& operator=(const ProductCard&) = delete;

    /** Puts the card's own element into `container`, before `before` (a child of it) when given,
        else last: the one kept since it was detached, else a copy of `slot` (a makeSlotElement of
        the card's layout) when given, else a new one. Nothing while attached. Copies of one slot
        share its attributes until one changes them: a long list's slots hold one record. */
    void attachTo(gsl::not_null<Rml::Element*> container, const Rml::Element* slot = nullptr,
                  Rml::Element* before = nullptr);
    /** A card's own element, detached: a "div" of class "product-row" or "product-card". */
    [[nodiscard]] static Rml::ElementPtr makeSlotElement(bool isRow);
    /** Takes the card's own element out of its container and keeps it (its thumbnail released). */
    void detachFromContainer();
    /** Takes the card's own element out of its container, or drops the one it keeps, and destroys
        it with the tree it shows (hand the tree out first to keep it). */
    void dropElement();
    /** Gives the card an element tree: a pooled one from `offered`, or one built from the
        template. Returns `offered` untouched when the card shows a tree already, else an empty
        holder. Needs the card attached. */
    std::unique_ptr<ProductCardElements> setElement(std::unique_ptr<ProductCardElements> offered);
    /** Takes the card's element tree out (thumbnail released, handlers dropped) and hands it out;
        an empty holder when the card shows none. */
    std::unique_ptr<ProductCardElements> detachElement();
    /** The full refresh of what the card shows. */
    void updateProductDetails();
    /** The task, buttons, labels and menu, then an immediate engine update. */
    void refreshState();
    void setPlaceholder(bool placeholder);
    /** Drops the card's thumbnail: its "src" is removed and the image may load again. */
    void releaseThumbnail();
    /** Closes the card's menu when it is open. */
    void closeMenu();

    [[nodiscard]] Rml::Element* getElement() const noexcept { return m_element; }
    [[nodiscard]] bool isRow() const noexcept { return m_isRow; }
    [[nodiscard]] bool isPlaceholder() const noexcept { return m_isPlaceholder; }
    [[nodiscard]] std::int64_t getIndex() const noexcept { return m_index; }
    /** `index` below 2^31 (a slot of the list). */
    void setIndex(std::int64_t index) noexcept;
    [[nodiscard]] ProductId getProductId() const noexcept { return m_productId; }
    /** The shown tree's handles, or null. */
    [[nodiscard]] const ProductCardElements* elements() const noexcept
    {
        return m_elements && m_elements->content != nullptr ? m_elements.get() : nullptr;
    }

private:
    void buildTree();
    void registerEvents();
    /** `footer` null: a placeholder or an unknown product, which shows none of its parts. */
    void refreshTaskDisplay(const std::optional<FooterTask>& task);
    void refreshButtonsAndLabels(const ProductFooter* footer);
    void refreshSizeAndFiles(const ProductFooter* footer, bool hasTask);
    /** "Fetching Product Details..." while the product's details are fetched, when `shown`
        (a product without a task) and not a placeholder. */
    void refreshActionLabel(bool shown);
    void refreshMenu(const velk::model::ProductData* product, bool hasTask);
    void requestUpdate() const;

    // Handlers.
    void toggleSelection();
    void toggleMenu(Rml::Event& event);
    void placeMenu();
    void openInstallFolder();
    void confirmRemoval();
    void startDownloadAction(model::DownloadActionType type);

    // A list holds a card for every loaded product: the members are packed, and what the
    // element can tell (its context, its container) is asked of it.
    gsl::not_null<model::ControllerContext*> m_context;
    std::shared_ptr<ProductCardService> m_service;
    ProductId m_productId;
    std::int32_t m_index = 0;
    bool m_isPlaceholder = false;
    bool m_isRow;
    EventRegisters m_eventRegisters;
    Rml::Element* m_element = nullptr;
    Rml::ElementPtr m_detachedElement;
    std::shared_ptr<bool> m_menuAlive;
    std::unique_ptr<ProductCardElements> m_elements;
};

} // namespace velk::util::rml

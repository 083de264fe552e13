// The main window's screens in a window over a service signed in on the local backend (run under
// xvfb-run by ctest, one entry per suite), each at the window's minimum content size and at
// 1600 x 1000, compared with reference pictures: the grid and list views, the menus, the left
// panel with a group chosen, an empty search, a failed search, a start whose catalogue cannot be
// read, cards in their states and the product inspector;
// and states that last only while a test holds them: a refresh in progress, a card with an update
// and one installing.

#include "gui/WindowSizeRules.h"
#include "model/ProductsService.h"
#include "model/SemanticVersion.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "util/model/AlertDetails.h"
#include "util/model/NotificationDetails.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ProductCard.h"
#include "util/rml/ProductCardService.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/ShownCards.h"
#include "util/rml/xvfb/SignedInWindow.h"

#include "dom/ElementData.h"
#include "dom/ElementText.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using namespace std::chrono_literals;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;

struct WindowSize {
    int width;
    int height;
    const char* name;
};

constexpr WindowSize kSizes[] = {
    {velk::gui::kMinimumContentWidth, velk::gui::kMinimumContentHeight, "min"},
    {1600, 1000, "wide"},
};

std::string pictureName(const char* screen, const WindowSize& size)
{
    return std::string("main-") + screen + "-" + size.name;
}

/** The first element of the class under `parent`; null when there is none. */
Rml::Element* firstOfClass(Rml::Element* parent, const char* className)
{
    if (parent == nullptr)
        return nullptr;
    Rml::ElementList found;
    parent->GetElementsByClassName(found, className);
    return found.empty() ? nullptr : found.front();
}

/** The border box of `element` in window pixels. */
juce::Rectangle<int> boundsOf(Rml::Element& element)
{
    const auto offset = element.GetAbsoluteOffset(Rml::BoxArea::Border);
    const auto size = element.GetBox().GetSize(Rml::BoxArea::Border);
    return juce::Rectangle<float>(offset.x, offset.y, size.x, size.y).getSmallestIntegerContainer();
}

/** A signed-in window of one size with the helpers its screens share. */
class MainWindow {
public:
    MainWindow(std::uint32_t products, const WindowSize& size) : window(products, size.width, size.height), m_size(size) {}

    Rml::Context& context() { return *window.component->rmlContext(); }
    Rml::ElementDocument* root() { return window.document("root"); }

    /** The list's slots in the manage-products document. */
    std::vector<Rml::Element*> slots() { return listSlots(root() != nullptr ? root()->GetElementById("products-container-cards") : nullptr); }

    /** Whether every card holding a tree shows its thumbnail (or the stand-in of a product
        without one). */
    bool thumbnailsIn()
    {
        auto* images = window.controller().getRenderInterface();
        for (const Rml::Element* slot : slots()) {
            Rml::Element* tree = cardTreeOf(slot);
            Rml::Element* image = tree != nullptr ? velk::util::rml::findChildElementById(tree, "image") : nullptr;
            const auto source = image != nullptr ? image->GetAttribute<Rml::String>("src", Rml::String()) : Rml::String();
            if (source.empty() || source == "/svg/product-thumbnail-placeholder.svg")
                continue;
            if (images->remoteImageState(source.substr(1)) != velk::util::rml::RemoteImageState::kLoaded)
                return false;
        }
        return true;
    }

    /** Pumps until the list is fetched and drawn with its thumbnails. */
    bool listed()
    {
        return window.settle()
               && pumpMessagesUntil([&] { return !window.service().isFetchingFromServer() && thumbnailsIn(); }, 30s)
               && window.settle() && thumbnailsIn() && drawFrames(*window.component, window.capture, 10);
    }

    /** Settles, then draws frames for longer than a view's 0.3 s slide (the layout has the view
        in place from the start; only its transform moves). */
    bool slidIn() { return window.settle() && drawFrames(*window.component, window.capture, 30); }

    /** Makes the list build its cards anew (to the list view and back: the list marks its view
        as it builds the cards for it), then waits until listed. */
    bool renewCards()
    {
        Rml::Element* cards = root()->GetElementById("products-container-cards");
        Rml::Element* viewToggle = firstOfClass(root(), "single-icon-btn");
        return cards != nullptr && viewToggle != nullptr && click(context(), *viewToggle)
               && pumpMessagesUntil([&] { return cards->IsClassSet("list-view"); }, 30s)
               && click(context(), *viewToggle) && pumpMessagesUntil([&] { return cards->IsClassSet("grid-view"); }, 30s)
               && listed();
    }

    /** Whether a toast shows. */
    bool toastShown() const { return !window.documentElements("notifications-overlay", "notification").empty(); }

    /** Moves the pointer off every control (onto the banner) so that no hover shows. */
    void pointerAway()
    {
        if (Rml::Element* banner = firstOfClass(root(), "header-banner-image"))
            (void)click(context(), *banner);
    }

    /** Clicks the first card's "..." button and settles; whether the button was there and took the
        click. */
    ::testing::AssertionResult openFirstCardMenu()
    {
        Rml::Element* cards = root()->GetElementById("products-container-cards");
        Rml::Element* more = firstOfClass(firstOfClass(cards, "card-content"), "actions-btn");
        if (more == nullptr)
            return ::testing::AssertionFailure() << "no card with a \"...\" button";
        if (!click(context(), *more))
            return ::testing::AssertionFailure() << "the \"...\" button did not take the click";
        if (!window.settle())
            return ::testing::AssertionFailure() << "no frames after the click";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult matches(const char* screen, const std::vector<juce::Rectangle<int>>& ignored = {})
    {
        return matchesPicture(window.capture.image(), pictureName(screen, m_size), ignored);
    }

    /** The card element of the product (the slot whose tree shows its name); null when it has
        none in view. */
    Rml::Element* cardOf(ProductId id)
    {
        const auto* product = window.service().getProduct(id);
        if (product == nullptr)
            return nullptr;
        std::string shownName = product->name; // cards show names in capitals
        std::ranges::transform(shownName, shownName.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        for (Rml::Element* slot : slots()) {
            Rml::Element* tree = cardTreeOf(slot);
            Rml::Element* title = tree != nullptr ? velk::util::rml::findChildElementById(tree, "tittle") : nullptr;
            if (title != nullptr && title->GetNumChildren() == 1
                && Rml::Detail::IsTextNode(*title->GetFirstChild())
                && static_cast<const Rml::Detail::ElementText*>(title->GetFirstChild())->GetText() == shownName)
                return slot;
        }
        return nullptr;
    }

    SignedInWindow window;

private:
    WindowSize m_size;
};

// The grid, a card's menu, the Action menu, the sort menu, the list view, the left panel with a
// group chosen, an empty search and a failed one.
TEST(MainWindowScreensTest, TheListViewsAndTheirMenus)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        MainWindow main(500, size);
        ASSERT_TRUE(main.window.signIn());
        ASSERT_TRUE(main.listed());
        main.pointerAway();
        ASSERT_TRUE(main.window.settle());
        EXPECT_TRUE(main.matches("grid"));

        // A card's menu: the first card's "..." button.
        ASSERT_TRUE(main.openFirstCardMenu());
        EXPECT_TRUE(main.matches("card-menu"));
        main.pointerAway();

        // The Action menu and the sort menu, each opened by a click on its button.
        for (const auto& [menuClass, screen] : {std::pair{"actions-dropdown", "action-menu"}, {"sort-dropdown", "sort-menu"}}) {
            Rml::Element* menu = firstOfClass(main.root(), menuClass);
            ASSERT_NE(menu, nullptr);
            EXPECT_TRUE(click(main.context(), *firstOfClass(menu, "filter-dropdown-btn")));
            ASSERT_TRUE(main.window.settle());
            EXPECT_TRUE(menu->IsClassSet("open")) << screen;
            EXPECT_TRUE(main.matches(screen));
            main.pointerAway();
            ASSERT_TRUE(main.window.settle());
            EXPECT_FALSE(menu->IsClassSet("open")) << screen;
        }

        // The list view, then back to the grid.
        Rml::Element* cards = main.root()->GetElementById("products-container-cards");
        Rml::Element* viewToggle = firstOfClass(main.root(), "single-icon-btn");
        ASSERT_NE(viewToggle, nullptr);
        EXPECT_TRUE(click(main.context(), *viewToggle));
        ASSERT_TRUE(pumpMessagesUntil([&] { return cards->IsClassSet("list-view"); }, 30s));
        ASSERT_TRUE(main.listed());
        main.pointerAway();
        ASSERT_TRUE(main.window.settle());
        EXPECT_TRUE(main.matches("list"));
        EXPECT_TRUE(click(main.context(), *viewToggle));
        ASSERT_TRUE(pumpMessagesUntil([&] { return cards->IsClassSet("grid-view"); }, 30s));

        // A group of the left panel chosen: the second row of the categories (a child group).
        Rml::Element* groups = main.root()->GetElementById("product-group-table-top");
        Rml::ElementList rows;
        groups->GetElementsByClassName(rows, "product-group-row");
        ASSERT_GE(rows.size(), 2u);
        EXPECT_TRUE(click(main.context(), *firstOfClass(rows[1], "name-label")));
        ASSERT_TRUE(pumpMessagesUntil([&] { return rows[1]->IsClassSet("checked"); }, 30s));
        ASSERT_TRUE(main.listed());
        main.pointerAway();
        ASSERT_TRUE(main.window.settle());
        EXPECT_TRUE(main.matches("group-selected"));
        main.window.service().clearProductGroupFilter();
        main.window.publish(velk::model::events::ProductGroupFilterChanged{});

        // A search that finds nothing.
        main.window.service().setSearchFilter("crimson drum 103");
        main.window.publish(velk::model::events::ProductSearchFilterChanged{});
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                return !main.window.service().isFetchingFromServer()
                       && !main.window.documentElements("root", "zero-products-hint").empty();
            },
            30s));
        ASSERT_TRUE(main.window.settle());
        EXPECT_TRUE(main.matches("empty-search"));

        // A further search whose answer cannot be read: the toast names the failure, and the
        // header and the list say that its products could not be loaded, with the way to try
        // again; nothing claims no results for it.
        main.window.backend().faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts);
        main.window.service().setSearchFilter("crimson drum 104");
        main.window.publish(velk::model::events::ProductSearchFilterChanged{});
        ASSERT_TRUE(pumpMessagesUntil([&] { return !main.window.service().isFetchingFromServer() && main.toastShown(); }, 30s));
        ASSERT_TRUE(pumpMessagesUntil([&] { return main.context().GetNextUpdateDelay() > 0.1; }, 30s));
        ASSERT_TRUE(main.window.settle());
        Rml::Element* banner = firstOfClass(main.root(), "zero-products-banner");
        ASSERT_NE(banner, nullptr);
        EXPECT_FALSE(banner->IsVisible());
        Rml::Element* notLoaded = firstOfClass(main.root(), "products-not-loaded-banner");
        ASSERT_NE(notLoaded, nullptr);
        EXPECT_TRUE(notLoaded->IsVisible());
        EXPECT_TRUE(main.matches("search-failed"));
        main.window.backend().faults().clear();
    }
}

// A start whose catalogue cannot be read: the header and the list say that the products could not
// be loaded, with the way to try again, beside the connection error's toast; no count of 0 and no
// "No results found" that would make the library look empty.
TEST(MainWindowScreensTest, AStartWhoseCatalogueCannotBeRead)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        MainWindow main(500, size);
        main.window.backend().faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts, {}, 1);
        ASSERT_TRUE(main.window.signInWithoutList());
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                return !main.window.service().isFetchingFromServer() && main.toastShown()
                       && main.window.service().getProductsSize().isSearchFailed;
            },
            30s));
        main.pointerAway();
        ASSERT_TRUE(pumpMessagesUntil([&] { return main.context().GetNextUpdateDelay() > 0.1; }, 30s));
        ASSERT_TRUE(main.window.settle());
        Rml::Element* banner = firstOfClass(main.root(), "zero-products-banner");
        ASSERT_NE(banner, nullptr);
        EXPECT_FALSE(banner->IsVisible());
        Rml::Element* notLoaded = firstOfClass(main.root(), "products-not-loaded-banner");
        ASSERT_NE(notLoaded, nullptr);
        EXPECT_TRUE(notLoaded->IsVisible());
        EXPECT_TRUE(main.matches("start-failed"));
    }
}

/** Sets the desktop's scale factor for its lifetime: every display then has that scale, as a
    display at 200 % has. */
class DisplayScale {
public:
    explicit DisplayScale(float scale) { juce::Desktop::getInstance().setGlobalScaleFactor(scale); }
    ~DisplayScale() { juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); }
    DisplayScale(const DisplayScale&) = delete;
    DisplayScale& operator=(const DisplayScale&) = delete;
};

// The typed text stands on the placeholder's line: the letters of "Search" end on the same row of
// the search box whether the placeholder shows them or the field does.
TEST(MainWindowScreensTest, TheTypedSearchStandsOnThePlaceholdersLine)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    MainWindow main(500, kSizes[0]);
    ASSERT_TRUE(main.window.signIn());
    ASSERT_TRUE(main.listed());
    main.pointerAway();
    ASSERT_TRUE(main.window.settle());
    Rml::Element* box = main.root()->GetElementById("subheader-search-container");
    Rml::Element* field = main.root()->GetElementById("product-search-filter");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(field, nullptr);
    // The lowest row right of the magnifier with a pixel much lighter than the box (its text).
    const juce::Rectangle<int> area = boundsOf(*box).reduced(2).withTrimmedLeft(30);
    const auto lowestTextRow = [&area](const juce::Image& picture) {
        int lowest = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (picture.getPixelAt(x, y).getBrightness() > 0.45f)
                    lowest = y;
        return lowest;
    };
    const int placeholderRow = lowestTextRow(main.window.capture.image());
    ASSERT_GE(placeholderRow, 0) << "no placeholder drawn";

    ASSERT_TRUE(click(main.context(), *field));
    main.context().ProcessTextInput("Search");
    main.pointerAway(); // the caret goes with the focus
    ASSERT_TRUE(main.listed());
    EXPECT_TRUE(main.matches("search-typed"));
    EXPECT_NEAR(lowestTextRow(main.window.capture.image()), placeholderRow, 1);
}

// At display scale 2 (its own entry, on a screen large enough for the window's 2260 x 1460 pixels)
// the engine lays out in pixels at dp ratio 2: the grid, a card's menu and a confirmation keep the
// proportions of their pictures at scale 1, text and boxes alike.
TEST(ScaledScreensShownTest, TheGridACardMenuAndAConfirmationAtScale2)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const DisplayScale scale(2.0f);
    const WindowSize size{velk::gui::kMinimumContentWidth, velk::gui::kMinimumContentHeight, "x2"};
    MainWindow main(500, size);
    ASSERT_TRUE(main.window.signIn());
    Rml::Context& context = main.context();
    ASSERT_EQ(context.GetDensityIndependentPixelRatio(), 2.0f);
    ASSERT_TRUE(main.listed());
    EXPECT_EQ(context.GetDimensions(), Rml::Vector2i(2 * size.width, 2 * size.height));
    main.pointerAway();
    ASSERT_TRUE(main.window.settle());
    EXPECT_TRUE(main.matches("grid"));

    ASSERT_TRUE(main.openFirstCardMenu());
    EXPECT_TRUE(main.matches("card-menu"));
    main.pointerAway();
    ASSERT_TRUE(main.window.settle());

    main.window.binder().requestConfirmation(installDiskTooSmallAlert());
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            const Rml::ElementList alerts = main.window.documentElements("alert", "alert");
            return alerts.size() == 1 && alerts.front()->HasAttribute("open");
        },
        30s));
    ASSERT_TRUE(main.window.settle());
    EXPECT_TRUE(main.matches("alert-space"));
    main.window.controller().declineConfirmation();
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.window.documentElements("alert", "alert").empty(); }, 30s));
}

/** The owned products not on disk in the order the list shows them. */
std::vector<ProductId> ownedMissingInOrder(velk::model::ProductsService& service)
{
    std::vector<ProductId> ids;
    for (const auto* product : service.getVisibleProducts())
        if (product->isOwned && product->install.exists == ProductExists::kMissing)
            ids.push_back(product->id);
    return ids;
}

// Cards in their states (not owned, owned, installed, repair, downloading, queued), the inspector
// of a product with problem files (all files, then only those) and its control panel during a
// download held by the backend.
TEST(MainWindowStatesScreensTest, CardStatesAndTheInspector)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        MainWindow main(12, size);
        ASSERT_TRUE(main.window.signIn());
        ASSERT_TRUE(main.listed());
        auto& service = main.window.service();
        const std::vector<ProductId> owned = ownedMissingInOrder(service);
        ASSERT_GE(owned.size(), 4u);
        // The repair product is the one of most files, so that one file removed leaves it found.
        std::vector<ProductId> others = owned;
        const auto most = std::max_element(others.begin(), others.end(), [&](ProductId a, ProductId b) {
            return service.getProduct(a)->totalAssets.value_or(0) < service.getProduct(b)->totalAssets.value_or(0);
        });
        const ProductId repair = *most;
        others.erase(most);
        const ProductId installed = others[0], downloading = others[1], queued = others[2];

        // Two products installed; a file of the second removed and its folder searched again.
        for (const ProductId id : {installed, repair}) {
            ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
            ASSERT_TRUE(pumpMessagesUntil(
                [&] { return service.getProduct(id)->install.exists == ProductExists::kComplete; }, 60s));
        }
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(repair).has_value(); }, 30s));
        const std::filesystem::path folder = *service.getProduct(repair)->install.location;
        std::filesystem::path removed;
        for (auto entry = std::filesystem::recursive_directory_iterator(folder); entry != decltype(entry)(); ++entry) {
            if (entry->path().filename().string().front() == '.') // the program's own records
                entry.disable_recursion_pending();
            else if (entry->is_regular_file())
                removed = entry->path();
        }
        ASSERT_FALSE(removed.empty());
        std::filesystem::remove(removed);
        service.findProduct(repair, folder.string());
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                return !service.getProductTaskInfo(repair).has_value()
                       && service.getProduct(repair)->install.problemCount.has_value();
            },
            60s))
            << "exists " << static_cast<int>(service.getProduct(repair)->install.exists) << ", task "
            << service.getProductTaskInfo(repair).has_value() << ", removed " << removed << ", can find "
            << service.canFindProduct(repair) << ", files " << service.getProduct(repair)->totalAssets.value_or(0)
            << ", location " << service.getProduct(repair)->install.location.value_or("");

        // One download running, held by the backend after its first piece, and one behind it.
        service.setDownloadNumConcurrentThreads(1);
        auto& faults = main.window.backend().faults();
        faults.throttleArchiveTransfers(256, 20ms);
        faults.holdArchiveTransfers(true);
        ASSERT_TRUE(service.downloadProduct(downloading, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(service.downloadProduct(queued, std::nullopt, DryRun::kNo).errors.none());
        faults.releaseArchivePieces();
        const auto cardProgress = [&] {
            Rml::Element* bar = firstOfClass(main.cardOf(downloading), "card-progress");
            return bar != nullptr ? bar->GetAttribute<float>("value", 0.0f) : 0.0f;
        };
        ASSERT_TRUE(pumpMessagesUntil([&] { return cardProgress() > 0.0f; }, 30s));
        ASSERT_TRUE(main.listed());
        main.pointerAway();
        ASSERT_TRUE(main.window.settle());
        // Where the held download stands and its rate depend on timing: its bar and texts are left
        // out here and in the pictures of the inspector over the list.
        std::vector<juce::Rectangle<int>> moving;
        Rml::Element* downloadingCard = main.cardOf(downloading);
        ASSERT_NE(downloadingCard, nullptr);
        for (const char* part : {"footer-progress", "footer-info"})
            if (Rml::Element* element = firstOfClass(downloadingCard, part))
                moving.push_back(boundsOf(*element));
        EXPECT_TRUE(main.matches("card-states", moving));

        // The inspector of the product with a removed file: all its files, then the problem files.
        Rml::ElementDocument* inspect = main.window.document("product-inspect-document");
        ASSERT_NE(inspect, nullptr);
        const auto inspectorShown = [&] {
            Rml::Element* view = firstOfClass(inspect, "inspect-view");
            Rml::Element* table = inspect->GetElementById("inspect-contents-table");
            return view != nullptr && view->HasAttribute("open") && table != nullptr
                   && firstOfClass(table, "placeholder-asset-row") == nullptr && firstOfClass(table, "asset-row") != nullptr
                   && boundsOf(*view).getRight() == size.width;
        };
        service.inspectProduct(repair);
        ASSERT_TRUE(pumpMessagesUntil(inspectorShown, 30s));
        ASSERT_TRUE(main.slidIn());
        EXPECT_TRUE(main.matches("inspector-all", moving));
        Rml::ElementList tabs;
        inspect->GetElementsByClassName(tabs, "inspect-filter-tab");
        ASSERT_EQ(tabs.size(), 2u);
        // The tab takes clicks once the inspector's slide has ended: clicked until it is chosen.
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                if (!tabs[1]->IsClassSet("checked"))
                    (void)click(main.context(), *tabs[1]);
                return tabs[1]->IsClassSet("checked") && inspectorShown();
            },
            30s));
        main.pointerAway();
        ASSERT_TRUE(main.window.settle());
        EXPECT_TRUE(main.matches("inspector-problems", moving));

        // The inspector of the held download: its control panel shows the task.
        main.window.publish(velk::model::events::OpenProductsPage{});
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                Rml::Element* view = firstOfClass(inspect, "inspect-view");
                return view == nullptr || !view->HasAttribute("open");
            },
            30s));
        ASSERT_TRUE(main.window.settle());
        service.inspectProduct(downloading);
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                Rml::Element* progress = inspect->GetElementById("progress");
                return inspectorShown() && progress != nullptr && progress->IsVisible();
            },
            30s));
        main.pointerAway();
        ASSERT_TRUE(main.slidIn());
        std::vector<juce::Rectangle<int>> task = moving;
        for (const char* part : {"progress", "progress-label"})
            if (Rml::Element* element = inspect->GetElementById(part))
                task.push_back(boundsOf(*element));
        EXPECT_TRUE(main.matches("inspector-download", task));

        faults.holdArchiveTransfers(false);
        faults.throttleArchiveTransfers(0, {});
        service.cancelAllDownloads();
        ASSERT_TRUE(pumpMessagesUntil([&] { return service.getDownloadQueue().empty(); }, 60s));
    }
}

/** The program's card service with some products shown in a state of choice: an installed product
    with an update, and an import in its install phase (states that the local backend does not hold
    still long enough for a picture). Everything else goes to the program's own service. */
class ShownStatesCardService final : public velk::util::rml::ProductCardService {
public:
    explicit ShownStatesCardService(std::shared_ptr<ProductCardService> inner) : m_inner(std::move(inner)) {}

    /** Shows the product installed at 0.9.0 with an update. */
    void showWithUpdate(ProductId id)
    {
        velk::model::ProductData product = *m_inner->getProduct(id);
        product.hasUpdate = true;
        product.install.version = velk::model::details::SemanticVersion::make(0, 9, 0);
        m_products.insert_or_assign(id.value, std::move(product));
    }
    /** Shows the product's import in its install phase, at 40 %. */
    void showInstalling(ProductId id)
    {
        velk::model::ImportState state;
        state.phase = velk::model::ImportState::Phase::kInstalling;
        state.progress = 0.4;
        state.downloadSize = velk::model::Bytes{78029};
        state.installSize = velk::model::Bytes{156058};
        m_imports.insert_or_assign(id.value, state);
    }

    const velk::model::ProductData* getProduct(ProductId id) const override
    {
        const auto found = m_products.find(id.value);
        return found != m_products.end() ? &found->second : m_inner->getProduct(id);
    }
    std::optional<velk::model::ImportState> getImportState(ProductId id) const override
    {
        const auto found = m_imports.find(id.value);
        return found != m_imports.end() ? std::optional(found->second) : m_inner->getImportState(id);
    }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(ProductId id) const override
    {
        return m_imports.contains(id.value) ? std::nullopt : m_inner->getProductTaskInfo(id);
    }

    bool isCheckingInstall(ProductId id) const override
    {
        return !m_imports.contains(id.value) && m_inner->isCheckingInstall(id);
    }
    std::optional<std::string> getInstallRecordInTheWay(ProductId id) const override
    {
        return m_inner->getInstallRecordInTheWay(id);
    }
    bool isSelected(ProductId id) const override { return m_inner->isSelected(id); }
    bool getIgnoreFileSizeMismatch() const override { return m_inner->getIgnoreFileSizeMismatch(); }
    bool isFetchingProductDetails(ProductId id) const override { return m_inner->isFetchingProductDetails(id); }
    bool hasMissingContents(ProductId id) const override { return m_inner->hasMissingContents(id); }
    bool hasRepairProductErrors(ProductId id) const override { return m_inner->hasRepairProductErrors(id); }
    bool hasUpdateProductErrors(ProductId id) const override { return m_inner->hasUpdateProductErrors(id); }
    bool canFindProduct(ProductId id) const override { return m_inner->canFindProduct(id); }
    bool canRemoveProduct(ProductId id) const override { return m_inner->canRemoveProduct(id); }
    std::optional<std::string> getRemovalFolder(ProductId id) const override { return m_inner->getRemovalFolder(id); }
    std::vector<ProductId> getListedProducts() const override { return m_inner->getListedProducts(); }
    velk::model::ProductsSize getProductsSize() const override { return m_inner->getProductsSize(); }
    bool isRefreshingAllProducts() const override { return m_inner->isRefreshingAllProducts(); }
    void updateLastVisibleProduct(std::int64_t index) override { m_inner->updateLastVisibleProduct(index); }
    void select(ProductId id) override { m_inner->select(id); }
    void deselect(ProductId id) override { m_inner->deselect(id); }
    void inspectProduct(ProductId id) override { m_inner->inspectProduct(id); }
    void inspectMissingContents(ProductId id) override { m_inner->inspectMissingContents(id); }
    void findProductBrowseForDirectory(ProductId id) override { m_inner->findProductBrowseForDirectory(id); }
    void openStorePage(ProductId id) override { m_inner->openStorePage(id); }
    void pauseDownloadProduct(ProductId id) override { m_inner->pauseDownloadProduct(id); }
    void resumeDownloadProduct(ProductId id) override { m_inner->resumeDownloadProduct(id); }
    void cancelProductTask(ProductId id) override { m_inner->cancelProductTask(id); }
    void removeProduct(ProductId id) override { m_inner->removeProduct(id); }
    DownloadProductResult downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& location,
                                          DryRun dryRun) override
    {
        return m_inner->downloadProduct(id, location, dryRun);
    }
    DownloadProductResult repairProduct(ProductId id, DryRun dryRun) override { return m_inner->repairProduct(id, dryRun); }
    DownloadProductResult updateProduct(ProductId id, DryRun dryRun) override { return m_inner->updateProduct(id, dryRun); }
    void handleDownloadAction(velk::util::model::DownloadActionType type, const DownloadAction& action) override
    {
        m_inner->handleDownloadAction(type, action);
    }
    void requestConfirmation(const velk::util::model::AlertDetails& details) override { m_inner->requestConfirmation(details); }
    void displayNotification(int key, const velk::util::model::NotificationDetails& details) override
    {
        m_inner->displayNotification(key, details);
    }
    bool openFolder(const std::filesystem::path& folder) override { return m_inner->openFolder(folder); }

private:
    std::shared_ptr<ProductCardService> m_inner;
    std::map<std::uint64_t, velk::model::ProductData> m_products;
    std::map<std::uint64_t, velk::model::ImportState> m_imports;
};

/** Whether every pixel of `area` (window pixels) in the last frame drawn has the colour
    `red, green, blue`; false for an area outside the frame. */
bool frameShowsFlat(FrameCapture& capture, juce::Rectangle<int> area, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue)
{
    const std::scoped_lock lock(capture.mutex);
    if (area.isEmpty() || !juce::Rectangle<int>(0, 0, capture.width, capture.height).contains(area))
        return false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            // Rows are stored bottom row first.
            const auto* p = capture.pixels.data()
                            + (static_cast<std::size_t>(capture.height - 1 - y) * static_cast<std::size_t>(capture.width)
                               + static_cast<std::size_t>(x)) * 4;
            if (p[0] != red || p[1] != green || p[2] != blue)
                return false;
        }
    return true;
}

/** The placeholder card trees of the list's slots, when every slot that shows a tree shows a
    placeholder card whose placeholder parts are laid out (have a size); empty otherwise. */
std::vector<Rml::Element*> laidOutPlaceholderCards(Rml::Element* cards)
{
    std::vector<Rml::Element*> trees;
    for (const Rml::Element* slot : listSlots(cards)) {
        Rml::Element* tree = cardTreeOf(slot);
        if (tree == nullptr)
            continue;
        Rml::ElementList parts;
        tree->GetElementsByClassName(parts, "placeholder-layout");
        // The image, title, brand and footer placeholders.
        if (parts.size() != 4)
            return {};
        for (Rml::Element* part : parts) {
            const auto box = part->GetBox().GetSize(Rml::BoxArea::Border);
            if (!part->IsVisible() || box.x <= 0 || box.y <= 0)
                return {};
        }
        trees.push_back(tree);
    }
    return trees;
}

/** Shows in `main` the installed product with an update from 0.9.0 beside another product in its
    install phase at 40 % (through the binder's card service seam over the program's own), and
    compares the picture; the program's own card service is put back after. */
void showAnUpdateAndAnInstall(MainWindow& main)
{
    auto& service = main.window.service();
    const std::vector<ProductId> owned = ownedMissingInOrder(service);
    ASSERT_GE(owned.size(), 2u);
    const ProductId installed = owned[0], installing = owned[1];
    ASSERT_TRUE(service.downloadProduct(installed, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return service.getProduct(installed)->install.exists == ProductExists::kComplete
                   && !service.getProductTaskInfo(installed).has_value();
        },
        60s));
    auto states = std::make_shared<ShownStatesCardService>(velk::util::rml::makeProductCardService(&main.window.controller()));
    states->showWithUpdate(installed);
    states->showInstalling(installing);
    main.window.binder().setProductCardServiceForTest(states);
    ASSERT_TRUE(main.renewCards());
    main.pointerAway();
    ASSERT_TRUE(main.window.settle());

    // The update action names both versions; the installing card shows its 40 %.
    Rml::Element* update = firstOfClass(main.cardOf(installed), "update-version-label");
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->IsVisible());
    ASSERT_EQ(update->GetNumChildren(), 1);
    ASSERT_TRUE(Rml::Detail::IsTextNode(*update->GetFirstChild()));
    const auto& versions = static_cast<const Rml::Detail::ElementText*>(update->GetFirstChild())->GetText();
    EXPECT_NE(versions.find("0.9.0"), Rml::String::npos) << versions;
    Rml::Element* progress = firstOfClass(main.cardOf(installing), "card-progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->IsVisible());
    EXPECT_FLOAT_EQ(progress->GetAttribute<float>("value", 0.0f), 0.4f);
    EXPECT_FALSE(main.toastShown());
    EXPECT_TRUE(main.matches("card-update-installing"));
    main.window.binder().setProductCardServiceForTest(velk::util::rml::makeProductCardService(&main.window.controller()));
    ASSERT_TRUE(main.renewCards());
}

// In one window of each size: the installed product shown with an update beside another product
// installing, then a refresh whose first page the backend holds (the windowed runs' service never
// gives a held request up). No download is held.
//
// While refreshing, the count shows one icon, the turning one (its turn is left out of the
// picture), and the list shows placeholder cards: the picture is the first frame that draws every
// placeholder card. Let go, the page ends the refresh without a toast.
TEST(MainWindowTransientStatesScreensTest, AnUpdateAndAnInstallThenARefresh)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        MainWindow main(24, size);
        ASSERT_TRUE(main.window.signIn());
        ASSERT_TRUE(main.listed());
        showAnUpdateAndAnInstall(main);
        if (::testing::Test::HasFatalFailure())
            return;
        main.pointerAway();
        ASSERT_TRUE(main.window.settle());
        Rml::Element* cards = main.root()->GetElementById("products-container-cards");
        Rml::Element* refresh = firstOfClass(main.root(), "refresh-items-btn");
        ASSERT_NE(cards, nullptr);
        ASSERT_NE(refresh, nullptr);

        auto& service = main.window.service();
        auto& faults = main.window.backend().faults();
        faults.holdRequests({"/client/api/v3/productvariants", "GET", {}}, 1);
        service.refreshAllProducts();
        std::vector<Rml::Element*> placeholders;
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                placeholders = laidOutPlaceholderCards(cards);
                return refresh->IsClassSet("disabled") && !placeholders.empty()
                       && !main.window.controller().needsProductViewRefresh;
            },
            30s));

        // Each placeholder card keeps its parts inside it; the image placeholders wholly in the
        // window are the areas that must show drawn (in their flat colour: the thumbnails before
        // the refresh were striped).
        std::vector<juce::Rectangle<int>> images;
        const juce::Rectangle<int> window(0, 0, size.width, size.height);
        for (Rml::Element* tree : placeholders) {
            Rml::ElementList parts;
            tree->GetElementsByClassName(parts, "placeholder-layout");
            for (Rml::Element* part : parts)
                EXPECT_TRUE(boundsOf(*tree).contains(boundsOf(*part)))
                    << part->GetClassNames() << " at " << boundsOf(*part).toString() << " outside its card at "
                    << boundsOf(*tree).toString();
            if (Rml::Element* image = firstOfClass(tree, "card-image-placeholder"); image != nullptr)
                if (const auto inner = boundsOf(*image).reduced(4); window.contains(inner))
                    images.push_back(inner);
        }
        ASSERT_FALSE(images.empty());
        const auto drawn = [&] {
            return std::ranges::all_of(images, [&](juce::Rectangle<int> area) {
                return frameShowsFlat(main.window.capture, area, 0x34, 0x3a, 0x46);
            });
        };
        for (int frame = 0; frame < 100 && !drawn(); ++frame)
            ASSERT_TRUE(drawFrames(*main.window.component, main.window.capture, 1));
        ASSERT_TRUE(drawn()) << "the placeholder cards are laid out but not drawn";
        ASSERT_TRUE(service.isRefreshingAllProducts());
        ASSERT_TRUE(refresh->IsClassSet("disabled"));
        EXPECT_FALSE(main.toastShown());
        Rml::ElementList icons;
        refresh->GetElementsByClassName(icons, "refresh-icon");
        std::vector<juce::Rectangle<int>> turning;
        for (Rml::Element* icon : icons)
            if (icon->IsVisible() && boundsOf(*icon).getWidth() > 0) {
                EXPECT_TRUE(icon->IsClassSet("infinite-refresh")) << "the still icon shows while refreshing";
                turning.push_back(boundsOf(*icon));
            }
        ASSERT_EQ(turning.size(), 1u) << "icons shown while refreshing";
        EXPECT_TRUE(main.matches("refreshing", turning));

        faults.releaseHeldRequests(1);
        // The button waits for all the fetching, and the refresh's fetch of the owned products
        // goes on after the refresh has ended.
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.isRefreshingAllProducts() && !service.isFetchingFromServer(); },
                                      30s));
        ASSERT_TRUE(main.window.settle());
        EXPECT_FALSE(refresh->IsClassSet("disabled"));
        EXPECT_FALSE(main.toastShown());
    }
}

} // namespace
} // namespace tovlin::test

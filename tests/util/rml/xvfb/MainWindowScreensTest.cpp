// The main window's screens in a window over a service signed in on the local backend (run under
// xvfb-run by ctest, one entry per suite), each at the window's minimum content size and at
// 1600 x 1000, compared with reference pictures: the grid and list views, the menus, the left
// panel with a group chosen, an empty search, cards in their states and the product inspector.

#include "gui/WindowSizeRules.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ProductCard.h"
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

    /** Moves the pointer off every control (onto the banner) so that no hover shows. */
    void pointerAway()
    {
        if (Rml::Element* banner = firstOfClass(root(), "header-banner-image"))
            (void)click(context(), *banner);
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
// group chosen, and an empty search.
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
        Rml::Element* cards = main.root()->GetElementById("products-container-cards");
        Rml::Element* more = firstOfClass(firstOfClass(cards, "card-content"), "actions-btn");
        ASSERT_NE(more, nullptr);
        EXPECT_TRUE(click(main.context(), *more));
        ASSERT_TRUE(main.window.settle());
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
    }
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

} // namespace
} // namespace tovlin::test

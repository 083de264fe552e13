// The host component in a window over a service signed in on the local backend (run under
// xvfb-run by ctest, one entry per suite): the manage-products document lists the backend's 500
// products with element trees only for the cards in view, and the status tab shows a throttled
// download with its progress moving. Both are compared with reference pictures. A window resized
// deep in a list of 261 pages keeps the product first in view.

#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "util/model/BackendControllerFixture.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/StatusTable.h"
#include "util/rml/ShownCards.h"
#include "util/rml/Visibility.h"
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
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace tovlin::test {
namespace {

using namespace std::chrono_literals;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;

/** The list's cards container in the manage-products document, or null. */
Rml::Element* listedCards(const SignedInWindow& window)
{
    Rml::ElementDocument* root = window.document("root");
    return root != nullptr ? root->GetElementById("products-container-cards") : nullptr;
}

/** Instances of the card template alive: shown in the document or pooled. */
std::size_t cardTreesAlive(SignedInWindow& window)
{
    return window.documentElements("root", "card-content").size() + window.binder().pooledCardTreeCount();
}

/** Whether each card holds a tree exactly when its box overlaps the list's view; the number of
    cards in view goes to `inView`. */
::testing::AssertionResult treesExactlyInView(const SignedInWindow& window, Rml::Element* view, std::size_t& inView)
{
    const float top = view->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    const float bottom = top + view->GetClientHeight();
    inView = 0;
    const auto slots = listSlots(listedCards(window));
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        Rml::Element* element = slots[slot];
        const bool overlaps = velk::util::rml::overlapsView(element->GetAbsoluteOffset(Rml::BoxArea::Border).y,
                                                            element->GetBox().GetSize(Rml::BoxArea::Border).y, top, bottom);
        inView += overlaps ? 1 : 0;
        if (overlaps != (cardTreeOf(element) != nullptr))
            return ::testing::AssertionFailure() << "slot " << slot << (overlaps ? " in view without a tree"
                                                                                 : " out of view with a tree");
    }
    return ::testing::AssertionSuccess();
}


TEST(ProductGridSignedInShownTest, FiveHundredProductsOfTheBackendScrollWithTreesOnlyInViewAndTheGridMatchesItsPicture)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    constexpr std::size_t kProducts = 500;
    SignedInWindow window(kProducts, 1200, 800);
    ASSERT_TRUE(window.signIn());
    ASSERT_NE(window.document("root"), nullptr);
    Rml::Element* container = window.document("root")->GetElementById("products-container");
    ASSERT_NE(container, nullptr);
    ASSERT_NE(listedCards(window), nullptr);
    // The list's slots; those near the view have their elements in the cards container.
    const auto* binder = window.controller().getProductsServiceDataBinder();
    ASSERT_NE(binder, nullptr);
    const auto cardCount = [&] { return binder->productSlotCount(); };
    const auto withTrees = [&] { return slotsWithTrees(listedCards(window), binder->attachedProductSlots().first); };
    ASSERT_GT(cardCount(), 0u);
    ASSERT_LT(cardCount(), kProducts); // the catalogue comes page by page

    // The first cards in view with their thumbnails from the backend (the card's image names the
    // product's thumbnail, or the stand-in picture of a product without one).
    auto* images = window.controller().getRenderInterface();
    std::size_t thumbnailsShown = 0;
    const auto thumbnailsIn = [&] {
        thumbnailsShown = 0;
        for (const Rml::Element* slot : listSlots(listedCards(window))) {
            Rml::Element* tree = cardTreeOf(slot);
            Rml::Element* image = tree != nullptr ? velk::util::rml::findChildElementById(tree, "image") : nullptr;
            const auto source = image != nullptr ? image->GetAttribute<Rml::String>("src", Rml::String()) : Rml::String();
            if (source.empty() || source == "/svg/product-thumbnail-placeholder.svg")
                continue;
            if (images->remoteImageState(source.substr(1)) != velk::util::rml::RemoteImageState::kLoaded)
                return false;
            ++thumbnailsShown;
        }
        return true;
    };
    ASSERT_TRUE(window.settle());
    ASSERT_TRUE(pumpMessagesUntil([&] { return !withTrees().empty() && thumbnailsIn(); }, 30s));
    EXPECT_GT(thumbnailsShown, 0u);
    ASSERT_TRUE(window.settle());
    std::size_t inView = 0;
    ASSERT_TRUE(treesExactlyInView(window, container, inView));
    EXPECT_EQ(withTrees().front(), 0);
    EXPECT_EQ(cardTreesAlive(window), inView);
    std::size_t mostInView = inView;
    EXPECT_TRUE(matchesPicture(window.capture.image(), "product-grid-signed-in"));

    // Several views at a time down to the end; the list grows page by page on the way.
    // A page can end after the last frame a settle drew: its cards are in the document before
    // the list's height says so, so the end of the list is judged on a fresh layout.
    const auto listEnd = [&] {
        window.layOut();
        return container->GetScrollHeight() - container->GetClientHeight();
    };
    for (int step = 0; step < 200; ++step) {
        const float bottom = listEnd();
        if (cardCount() == kProducts && container->GetScrollTop() >= bottom)
            break;
        const std::size_t listed = cardCount();
        container->SetScrollTop(std::min(container->GetScrollTop() + 3 * container->GetClientHeight(), bottom));
        window.controller().requestProductViewRefresh();
        ASSERT_TRUE(window.settle());
        if (container->GetScrollTop() >= listEnd() && listed < kProducts) {
            ASSERT_TRUE(pumpMessagesUntil([&] { return cardCount() > listed; }, 30s) && window.settle())
                << listed << " cards at the end of the list";
        }
        ASSERT_TRUE(treesExactlyInView(window, container, inView)) << "step " << step;
        mostInView = std::max(mostInView, inView);
        // Trees move between cards through the pool: never more than the most cards in view.
        ASSERT_LE(cardTreesAlive(window), mostInView) << "step " << step;
    }
    EXPECT_EQ(cardCount(), kProducts);
    ASSERT_FALSE(withTrees().empty());
    EXPECT_EQ(withTrees().back(), static_cast<std::int64_t>(kProducts) - 1);
    EXPECT_LE(cardTreesAlive(window), mostInView);
}

/** A slot's card in the list's view: how far the view's top lies below the card's top, and the
    title the card shows. Two are the same within half a pixel (offsets deep in the list are
    floats of a few million). */
struct ShownSlot {
    std::size_t slot = 0;
    float depth = 0.0f;
    std::string title;

    friend bool operator==(const ShownSlot& a, const ShownSlot& b)
    {
        return a.slot == b.slot && std::abs(a.depth - b.depth) <= 0.5f && a.title == b.title;
    }
    friend std::ostream& operator<<(std::ostream& out, const ShownSlot& shown)
    {
        return out << "slot " << shown.slot << " at " << shown.depth << " px, \"" << shown.title << "\"";
    }
};

/** Where the card of the `i`th attached slot lies. */
ShownSlot shownAttached(SignedInWindow& window, Rml::Element* view, std::size_t i)
{
    const auto slots = listSlots(listedCards(window));
    Rml::Element* tree = cardTreeOf(slots.at(i));
    Rml::Element* title = tree != nullptr ? velk::util::rml::findChildElementById(tree, "tittle") : nullptr;
    const bool text = title != nullptr && title->GetNumChildren() == 1 && Rml::Detail::IsTextNode(*title->GetFirstChild());
    return ShownSlot{window.binder().attachedProductSlots().first + i,
                     view->GetAbsoluteOffset(Rml::BoxArea::Border).y - slots[i]->GetAbsoluteOffset(Rml::BoxArea::Border).y,
                     text ? static_cast<const Rml::Detail::ElementText*>(title->GetFirstChild())->GetText() : "<no title>"};
}

/** The first slot whose card reaches below the top of the list's view; none without one. */
std::optional<ShownSlot> firstInView(SignedInWindow& window, Rml::Element* view)
{
    const float top = view->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    const auto slots = listSlots(listedCards(window));
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->GetAbsoluteOffset(Rml::BoxArea::Border).y + slots[i]->GetBox().GetSize(Rml::BoxArea::Border).y > top)
            return shownAttached(window, view, i);
    return std::nullopt;
}

/** Where the card of `slot` lies; none when the slot is not in the cards container. */
std::optional<ShownSlot> shownSlot(SignedInWindow& window, Rml::Element* view, std::size_t slot)
{
    const auto [first, end] = window.binder().attachedProductSlots();
    if (slot < first || slot >= end)
        return std::nullopt;
    return shownAttached(window, view, slot - first);
}

/** The columns of the grid: the attached slots in the first one's row. */
std::size_t gridColumns(const SignedInWindow& window)
{
    const auto slots = listSlots(listedCards(window));
    std::size_t columns = 0;
    while (columns < slots.size()
           && slots[columns]->GetAbsoluteOffset(Rml::BoxArea::Border).y == slots[0]->GetAbsoluteOffset(Rml::BoxArea::Border).y)
        ++columns;
    return columns;
}

// With all 261 pages listed and the view deep in the grid, a window widened a step at a time
// until a fifth column shows, then narrowed until three columns show, then made taller and
// shorter: after each step the product first in view before it lies in the first row in view, as
// deep in the view as it was, showing its own title. A change of the grid's rows is no scroll.
TEST(ProductGridResizedShownTest, AWindowResizedDeepInAllPagesKeepsTheFirstProductInViewAsDeepAsItWas)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    constexpr std::size_t kProducts = 33334; // 261 pages of 128
    int width = 1200;
    int height = 800;
    SignedInWindow window(kProducts, width, height);
    ASSERT_TRUE(window.signIn(120s));
    ASSERT_NE(window.document("root"), nullptr);
    Rml::Element* view = window.document("root")->GetElementById("products-container");
    ASSERT_NE(view, nullptr);
    const auto* binder = window.controller().getProductsServiceDataBinder();
    ASSERT_NE(binder, nullptr);

    // Every page, each asked for as the end of the list comes into view.
    const auto listEnd = [&] {
        window.layOut();
        return view->GetScrollHeight() - view->GetClientHeight();
    };
    for (std::size_t page = 0; page < 300 && binder->productSlotCount() < kProducts; ++page) {
        const std::size_t listed = binder->productSlotCount();
        view->SetScrollTop(listEnd());
        window.controller().requestProductViewRefresh();
        ASSERT_TRUE(pumpMessagesUntil([&] { return binder->productSlotCount() > listed; }, 30s))
            << listed << " products listed";
    }
    ASSERT_EQ(binder->productSlotCount(), kProducts);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !window.service().isFetchingFromServer(); }, 30s));
    ASSERT_TRUE(window.settle());
    ASSERT_EQ(gridColumns(window), 4u);

    // The middle of the list, the view's top 100 px into a row of cards.
    view->SetScrollTop(std::round(listEnd() / 2));
    window.controller().requestProductViewRefresh();
    ASSERT_TRUE(window.settle());
    auto first = firstInView(window, view);
    ASSERT_TRUE(first.has_value());
    view->SetScrollTop(view->GetScrollTop() - first->depth + 100.0f);
    window.controller().requestProductViewRefresh();
    ASSERT_TRUE(window.settle());
    first = firstInView(window, view);
    ASSERT_TRUE(first.has_value());
    ASSERT_GT(first->slot, kProducts / 3);
    ASSERT_LT(first->slot, kProducts * 2 / 3);
    ASSERT_NEAR(first->depth, 100.0f, 0.5f);
    const std::size_t middle = first->slot;
    const auto titleOf = [&](std::size_t slot) {
        const auto* product = window.service().getProduct(window.service().getListedProducts().at(slot));
        std::string name = product != nullptr ? product->name : "<no product>"; // cards show names in capitals
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return name;
    };
    ASSERT_EQ(first->title, titleOf(middle));

    struct Resize {
        const char* what;
        int widthStep;
        int heightStep;
        std::size_t until; // the columns that end the resize (0: one step)
    };
    const Resize resizes[] = {
        {"wider", 40, 0, 5},
        {"narrower", -40, 0, 3},
        {"taller", 0, 160, 0},
        {"shorter", 0, -320, 0},
    };
    for (const auto& resize : resizes) {
        for (int step = 0; step < 20; ++step) {
            const auto before = firstInView(window, view);
            ASSERT_TRUE(before.has_value());
            width += resize.widthStep;
            height += resize.heightStep;
            SCOPED_TRACE(::testing::Message() << resize.what << " to " << width << " x " << height);
            window.component->setSize(width, height);
            ASSERT_TRUE(window.settle());
            const std::size_t columns = gridColumns(window);
            EXPECT_EQ(shownSlot(window, view, before->slot), before) << columns << " columns";
            const auto after = firstInView(window, view);
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->slot / columns, before->slot / columns) << "the first row in view starts at " << *after;
            if (resize.until == 0 || columns == resize.until)
                break;
        }
        EXPECT_EQ(gridColumns(window), resize.until == 0 ? 3u : resize.until) << resize.what;
    }
    // The product first in view at the start is still in its first row.
    const auto last = shownSlot(window, view, middle);
    ASSERT_TRUE(last.has_value());
    EXPECT_NEAR(last->depth, 100.0f, 0.5f);
    EXPECT_EQ(last->title, titleOf(middle));
}

/** The elements of the class in the status table, in document order. */
Rml::ElementList statusTableParts(const SignedInWindow& window, const std::string& className)
{
    Rml::ElementList parts;
    Rml::ElementDocument* settings = window.document("settings-doc");
    if (Rml::Element* table = settings != nullptr ? settings->GetElementById("status-table") : nullptr)
        table->GetElementsByClassName(parts, className);
    return parts;
}

/** The download row's bar value (the second main row's; the rows are closed), or nothing while
    the bar is hidden. */
std::optional<float> downloadProgress(const SignedInWindow& window)
{
    const Rml::ElementList bars = statusTableParts(window, "status-progress");
    if (bars.size() < 2 || !bars[1]->IsVisible())
        return std::nullopt;
    return bars[1]->GetAttribute<float>("value", 0.0f);
}

TEST(StatusTabShownTest, AThrottledDownloadMovesItsProgressAndThePausedTabMatchesItsPicture)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    SignedInWindow window(12, 1200, 800);
    ASSERT_TRUE(window.signIn());

    // The status tab, opened as its menu entry does; the view slides in from the right.
    window.publish(velk::model::events::OpenStatusPage{});
    ASSERT_NE(window.document("settings-doc"), nullptr);
    const Rml::ElementList views = window.documentElements("settings-doc", "settings-view");
    ASSERT_EQ(views.size(), 1u);
    Rml::Element* view = views.front();
    ASSERT_TRUE(pumpMessagesUntil([&] { return view->GetAbsoluteOffset(Rml::BoxArea::Border).x == 0.0f; }, 30s));
    ASSERT_NE(window.document("settings-doc")->GetElementById("status-table"), nullptr);
    EXPECT_EQ(downloadProgress(window), std::nullopt);

    // The largest owned product that is not installed, fetched in small pieces that the backend
    // holds until the test lets each go: JUCE's Linux loop runs queued messages until the queue is
    // empty, and a message thread that a free-running transfer keeps busy (as under the sanitizers)
    // would not come back to the test before the download ends.
    const velk::model::ProductData* chosen = nullptr;
    for (const auto* product : window.service().getVisibleProducts())
        if (product->isOwned && product->install.exists == ProductExists::kMissing
            && (chosen == nullptr || product->totalSize.value_or(0) > chosen->totalSize.value_or(0)))
            chosen = product;
    ASSERT_NE(chosen, nullptr);
    const ProductId id = chosen->id;
    auto& faults = window.backend().faults();
    faults.throttleArchiveTransfers(256, 20ms);
    faults.holdArchiveTransfers(true);
    ASSERT_TRUE(window.service().downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());

    // The row's progress moves with each piece let go, below the end.
    std::set<float> seen;
    for (int piece = 0; piece < 3; ++piece) {
        faults.releaseArchivePieces();
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                const auto value = downloadProgress(window);
                return value && *value > 0.0f && *value < 1.0f && seen.insert(*value).second;
            },
            30s))
            << "piece " << piece << ": " << seen.size() << " values, task "
            << window.service().getProductTaskInfo(id).has_value();
    }

    // Paused: the row keeps the product in its queue and offers "Resume All"; opened, it shows
    // the product's own row below it. The transfer sees the pause at its next piece.
    auto& core = window.service().getCoreService();
    ASSERT_TRUE(core.canPauseDownloadProduct(id));
    window.service().pauseDownloadProduct(id);
    faults.holdArchiveTransfers(false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return core.canResumeDownloadProduct(id); }, 30s));
    EXPECT_EQ(window.service().getDownloadQueue(), std::vector<ProductId>{id});
    const auto expanders = statusTableParts(window, "status-expanding");
    ASSERT_GE(expanders.size(), 2u);
    ASSERT_TRUE(window.settle());
    EXPECT_TRUE(click(*window.component->rmlContext(), *expanders[1])); // not "Cancel All" next to it
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusTableParts(window, "sub-row").size() == 1; }, 30s));
    ASSERT_TRUE(window.settle());
    EXPECT_EQ(window.service().getDownloadQueue(), std::vector<ProductId>{id});
    // Where the transfer was paused depends on timing: the sub row's bar and byte counts are left
    // out of the comparison.
    std::vector<juce::Rectangle<int>> pausedAt;
    for (const char* cell : {"td-progress", "status-progress-label-cell"}) {
        Rml::ElementList cells;
        statusTableParts(window, "sub-row").front()->GetElementsByClassName(cells, cell);
        for (Rml::Element* element : cells) {
            const auto offset = element->GetAbsoluteOffset(Rml::BoxArea::Border);
            const auto size = element->GetBox().GetSize(Rml::BoxArea::Border);
            pausedAt.push_back(juce::Rectangle<float>(offset.x, offset.y, size.x, size.y).getSmallestIntegerContainer());
        }
    }
    EXPECT_EQ(pausedAt.size(), 2u);
    EXPECT_TRUE(matchesPicture(window.capture.image(), "status-tab-paused", pausedAt));

    // Resumed at full speed, the download ends and the row empties.
    faults.throttleArchiveTransfers(0, {});
    ASSERT_TRUE(window.service().resumeDownloadProduct(id).errors.none());
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return window.service().getProduct(id)->install.exists == ProductExists::kComplete; }, 60s));
    EXPECT_TRUE(pumpMessagesUntil([&] { return !downloadProgress(window) && statusTableParts(window, "sub-row").empty(); },
                                  30s));
}

} // namespace
} // namespace tovlin::test

// Product cards and rows in every footer state, drawn through the program's render interface on
// OpenGL (EGL surfaceless) and compared with reference pictures. Each card first shows another
// state, as a pooled tree that served another product does, so the pictures also show that a part
// attached again comes back to its own place. A channel may differ by 3 on at most 0.5 % of the
// pixels. TOVLIN_UPDATE_GOLDENS=1 rewrites the references.

#include "util/model/BinderFixture.h"
#include "util/model/BinderFrame.h"
#include "util/rml/FakeCardService.h"

#include "gfx/GpuRenderContext.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "util/rml/ProductCard.h"
#include "util/rml/UiTestSupport.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tovlin::test {
namespace {

using quarn::gfx::Image;
using velk::util::rml::test::matchesReference;
using velk::model::ImportState;
using velk::model::ProductExists;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskType;
using velk::model::details::SemanticVersion;
using velk::util::rml::ProductCard;
using Phase = ImportState::Phase;
constexpr quarn::gfx::SizeI kSize{1200, 900};

std::unique_ptr<quarn::gfx::RenderContext> gpuContext()
{
    auto gpu = quarn::gfx::GpuRenderContext::create(quarn::gfx::gl::makeOpenGlDevice);
    auto initialized = gpu->initialize();
    EXPECT_TRUE(initialized.hasValue());
    return gpu;
}

/** What one product shows: its record and its running import or task. */
struct Shown {
    std::function<void(velk::model::ProductData&)> product;
    std::optional<ImportState> import;
    std::optional<ProductTaskInfo> task;
};

ImportState importIn(Phase phase)
{
    ImportState state;
    state.phase = phase;
    state.progress = 0.4;
    state.downloadSize = velk::model::Bytes{78029};
    state.installSize = velk::model::Bytes{156058};
    state.bytesPerSecond = velk::model::BytesPerSecond{4100};
    return state;
}

const auto kNotOwned = [](velk::model::ProductData& p) { p.isOwned = false; };
const auto kMissing = [](velk::model::ProductData& p) { p.isOwned = true; };
const auto kInstalled = [](velk::model::ProductData& p) {
    p.isOwned = true;
    p.install.exists = ProductExists::kComplete;
    p.install.version = SemanticVersion::make(1, 1, 0);
};
const auto kWithUpdate = [](velk::model::ProductData& p) {
    p.isOwned = true;
    p.install.exists = ProductExists::kComplete;
    p.install.version = SemanticVersion::make(1, 0, 0);
    p.hasUpdate = true;
};
const auto kPartial = [](velk::model::ProductData& p) {
    p.isOwned = true;
    p.install.exists = ProductExists::kIncomplete;
    p.install.version = SemanticVersion::make(1, 1, 0);
    p.install.problemCount = 3;
};

ProductTaskInfo removing()
{
    ProductTaskInfo task;
    task.type = ProductTaskType::kRemoving;
    task.phase = 1;
    return task;
}

ProductTaskInfo scanWaiting()
{
    ProductTaskInfo task;
    task.type = ProductTaskType::kScanning;
    task.phase = 0;
    return task;
}

/** Each state the footer has, with the state its tree showed before. */
struct FooterCase {
    const char* name;
    Shown before;
    Shown now;
};

const FooterCase kFooterCases[] = {
    {"Buy", {kMissing, {}, {}}, {kNotOwned, {}, {}}},
    {"Download", {kMissing, importIn(Phase::kDownloading), {}}, {kMissing, {}, {}}},
    {"Repair", {kNotOwned, {}, {}}, {kPartial, {}, {}}},
    {"Update", {kInstalled, {}, {}}, {kWithUpdate, {}, {}}},
    {"Installed", {kMissing, importIn(Phase::kInstalling), {}}, {kInstalled, {}, {}}},
    {"Downloading", {kMissing, importIn(Phase::kPaused), {}}, {kMissing, importIn(Phase::kDownloading), {}}},
    {"Paused", {kMissing, importIn(Phase::kDownloading), {}}, {kMissing, importIn(Phase::kPaused), {}}},
    {"In Queue", {kMissing, {}, {}}, {kMissing, importIn(Phase::kWaiting), {}}},
    {"Installing", {kMissing, importIn(Phase::kDownloading), {}}, {kMissing, importIn(Phase::kInstalling), {}}},
    {"Removing", {kInstalled, {}, {}}, {kInstalled, {}, removing()}},
    {"Waiting for scan", {kInstalled, {}, {}}, {kInstalled, {}, scanWaiting()}},
};

class ProductCardPixelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_egl = EglContext::open(s_failure); }
    static void TearDownTestSuite() { s_egl.reset(); }

    void SetUp() override
    {
        if (!s_egl)
            GTEST_SKIP() << "no OpenGL context: " << s_failure;
        m_fixture.emplace(gpuContext());
        auto& engine = *m_fixture->engine;
        m_instancers.emplace(
            velk::util::rml::GuiContext{&engine.GetContext(), m_fixture->controller->getRenderContext(), 0});
        m_document = engine.Load(kProductListDocument, "gui/test-list.rml");
        ASSERT_NE(m_document, nullptr);
        m_document->GetElementById("products-container")->SetProperty("width", "1100px");
        m_document->GetElementById("products-container")->SetProperty("height", "900px");
        m_document->SetProperty("background-color", "#1b1e24");
        m_service = std::make_shared<FakeCardService>(m_fixture->controller.get());
    }

    void TearDown() override
    {
        if (!m_fixture)
            return;
        m_cards.clear();
        m_fixture->closeBinderAndEngine();
        m_instancers.reset();
        m_fixture.reset();
    }

    void show(std::uint64_t id, const Shown& shown, std::string name = {})
    {
        auto product = makeProduct(id, name.empty() ? fmt::format("Product {}", id) : std::move(name), true);
        product.brandName = "Maker";
        product.variantName = "Figure";
        product.totalSize = 78029;
        product.totalExtractedSize = 78029;
        product.totalAssets = 9;
        shown.product(product);
        m_service->products[id] = product;
        m_service->imports.erase(id);
        m_service->tasks.erase(id);
        if (shown.import)
            m_service->imports[id] = *shown.import;
        if (shown.task)
            m_service->tasks[id] = *shown.task;
    }

    /** One card or row per case, each shown in its earlier state first, then in its own. */
    Image drawCases(bool rows)
    {
        Rml::Element* container = m_document->GetElementById("products-container-cards");
        container->SetClass("grid-view", !rows);
        container->SetClass("list-view", rows);
        std::uint64_t id = 0;
        for (const auto& c : kFooterCases) {
            ++id;
            show(id, c.before);
            auto card = std::make_unique<ProductCard>(m_fixture->controller.get(), velk::model::ProductId{id}, rows,
                                                      m_service);
            card->attachTo(container);
            EXPECT_EQ(card->setElement(nullptr), nullptr);
            m_fixture->engine->Step(0);
            show(id, c.now);
            card->updateProductDetails();
            m_cards.push_back(std::move(card));
        }
        return render();
    }

    /** Three cards or rows, each shown by `showCard` with its id (1 to 3) before its tree is made. */
    Image drawThree(bool rows, const std::function<void(std::uint64_t)>& showCard)
    {
        Rml::Element* container = m_document->GetElementById("products-container-cards");
        container->SetClass("grid-view", !rows);
        container->SetClass("list-view", rows);
        for (std::uint64_t id = 1; id <= 3; ++id) {
            showCard(id);
            auto card = std::make_unique<ProductCard>(m_fixture->controller.get(), velk::model::ProductId{id}, rows,
                                                      m_service);
            card->attachTo(container);
            EXPECT_EQ(card->setElement(nullptr), nullptr);
            card->updateProductDetails();
            m_cards.push_back(std::move(card));
        }
        return render();
    }

    /** Three cards or rows, the middle one named with `name`. */
    Image drawNames(bool rows, const std::string& name)
    {
        return drawThree(rows, [&](std::uint64_t id) { show(id, {kMissing, {}, {}}, id == 2 ? name : std::string()); });
    }

    /** Three installed cards or rows: one whose marker's place, one whose protocol record's place
        is taken by what is no record, and one as it should be. */
    Image drawRecordsInTheWay(bool rows)
    {
        m_service->recordsInTheWay[1] = "/home/user/Documents/Korvelando/Maker/Product 1 Figure/.product_version";
        m_service->recordsInTheWay[2] = "/home/user/Documents/Korvelando/Maker/Product 2 Figure/.product_install_protocols/2";
        return drawThree(rows, [&](std::uint64_t id) { show(id, {kInstalled, {}, {}}); });
    }

    static std::string longName()
    {
        std::string name;
        while (name.size() < 5000)
            name += "Silver Choir Drums ";
        name.resize(5000);
        return name;
    }

    Image render()
    {
        auto& engine = *m_fixture->engine;
        engine.Step(0);
        engine.Step(0);
        return drawFrame(*m_fixture, kSize);
    }

    inline static std::unique_ptr<EglContext> s_egl;
    inline static std::string s_failure;
    std::optional<BinderFixture> m_fixture;
    std::optional<velk::util::rml::test::OwnInstancers> m_instancers;
    Rml::ElementDocument* m_document = nullptr;
    std::shared_ptr<FakeCardService> m_service;
    std::vector<std::unique_ptr<ProductCard>> m_cards;
};

TEST_F(ProductCardPixelTest, EveryFooterStateOfTheGridCards)
{
    EXPECT_TRUE(matchesReference(drawCases(false), "card-footers-grid"));
}

TEST_F(ProductCardPixelTest, EveryFooterStateOfTheListRows)
{
    EXPECT_TRUE(matchesReference(drawCases(true), "card-footers-rows"));
}

// An install that could not be marked says what is in the way on its figures' line, within the
// card or the row.
TEST_F(ProductCardPixelTest, AnInstallThatCouldNotBeMarkedSaysWhatIsInTheWayInTheGrid)
{
    EXPECT_TRUE(matchesReference(drawRecordsInTheWay(false), "card-not-marked-grid"));
}

TEST_F(ProductCardPixelTest, AnInstallThatCouldNotBeMarkedSaysWhatIsInTheWayInTheList)
{
    EXPECT_TRUE(matchesReference(drawRecordsInTheWay(true), "card-not-marked-rows"));
}

Rml::Rectanglef borderBox(Rml::Element& element)
{
    return Rml::Rectanglef::FromPositionSize(element.GetAbsoluteOffset(Rml::BoxArea::Border),
                                            element.GetBox().GetSize(Rml::BoxArea::Border));
}

/** Checks that the middle one of three drawn cards or rows, named with 5,000 characters, shows its
    name on one line inside its own box. */
void expectLongNameInside(Rml::ElementDocument& document, bool rows)
{
    Rml::ElementList titles;
    document.GetElementsByClassName(titles, rows ? "row-title" : "card-title");
    ASSERT_EQ(titles.size(), 3u);
    const Rml::Rectanglef shortTitle = borderBox(*titles[0]);
    const Rml::Rectanglef longTitle = borderBox(*titles[1]);
    EXPECT_FLOAT_EQ(longTitle.Height(), shortTitle.Height());
    EXPECT_EQ(titles[1]->GetComputedValues().overflow_x(), Rml::Style::Overflow::Hidden);
    Rml::Element* item = titles[1]->GetParentNode();
    while (item != nullptr && !item->IsClassSet(rows ? "product-row" : "product-card"))
        item = item->GetParentNode();
    ASSERT_NE(item, nullptr);
    const Rml::Rectanglef box = borderBox(*item);
    EXPECT_GE(longTitle.Left(), box.Left());
    EXPECT_LE(longTitle.Right(), box.Right());
    EXPECT_LE(longTitle.Bottom(), box.Bottom());
}

// A name of 5,000 characters takes one line inside its own card or row and is cut at its edge: the
// cards and rows beside it show their own names, untouched.
TEST_F(ProductCardPixelTest, ALongNameStaysInsideItsGridCard)
{
    const Image picture = drawNames(false, longName());
    expectLongNameInside(*m_document, false);
    EXPECT_TRUE(matchesReference(picture, "card-long-name-grid"));
}

TEST_F(ProductCardPixelTest, ALongNameStaysInsideItsListRow)
{
    const Image picture = drawNames(true, longName());
    expectLongNameInside(*m_document, true);
    EXPECT_TRUE(matchesReference(picture, "card-long-name-rows"));
}

} // namespace
} // namespace tovlin::test

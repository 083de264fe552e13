// The binder's screens drawn through the program's render interface on OpenGL (EGL surfaceless),
// compared with reference pictures: the open screen ready with three partner rows, and the four
// tabs of the settings. A channel may differ by 3 on at most 0.5 % of the pixels.
// TOVLIN_UPDATE_GOLDENS=1 rewrites the references.

#include "BinderFixture.h"
#include "BinderFrame.h"

#include "gfx/GpuRenderContext.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "localbackend/FaultSwitches.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "util/rml/UiTestSupport.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace tovlin::test {
namespace {

using quarn::gfx::Image;
using velk::util::rml::test::matchesReference;
namespace events = velk::model::events;
constexpr quarn::gfx::SizeI kSize{1200, 900};

std::unique_ptr<quarn::gfx::RenderContext> gpuContext()
{
    auto gpu = quarn::gfx::GpuRenderContext::create(quarn::gfx::gl::makeOpenGlDevice);
    auto initialized = gpu->initialize();
    EXPECT_TRUE(initialized.hasValue());
    return gpu;
}

class BinderPixelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_egl = EglContext::open(s_failure); }
    static void TearDownTestSuite() { s_egl.reset(); }

    void SetUp() override
    {
        if (!s_egl)
            GTEST_SKIP() << "no OpenGL context: " << s_failure;
        m_fixture.emplace(gpuContext());
        // Partners whose thumbnails never arrive: the rows show their names only.
        nlohmann::json partners = nlohmann::json::array();
        for (const auto& [id, name] : {std::pair{1, "Northwind"}, std::pair{2, "Southwind"}, std::pair{3, "Eastwind"}})
            partners.push_back({{"id", id}, {"displayName", name}, {"authAlias", fmt::format("alias-{}", id)},
                                {"iconThumbnailUrl", m_fixture->backend->baseUrl() + "/missing.png"},
                                {"separateProductsByBrand", true}});
        m_fixture->backend->faults().setRouteResponse({"/client/api/v3/partners", "GET", {}},
                                                      {200, partners.dump(), "application/json", {}});
        auto& engine = *m_fixture->engine;
        m_instancers.emplace(velk::util::rml::GuiContext{&engine.GetContext(), m_fixture->controller->getRenderContext(), 0});
        m_fixture->makeBinderAndDocuments({}, BinderFixture::screenCallbacks());
        ASSERT_TRUE(m_fixture->startService());
    }

    void TearDown() override
    {
        if (!m_fixture)
            return;
        m_fixture->closeBinderAndEngine();
        m_instancers.reset();
        m_fixture.reset();
    }

    /** Lets animations finish, then draws a frame. */
    Image draw()
    {
        auto& engine = *m_fixture->engine;
        engine.Step(0);
        engine.Step(1.0);
        engine.Step(0);
        return drawFrame(*m_fixture, kSize);
    }

    inline static std::unique_ptr<EglContext> s_egl;
    inline static std::string s_failure;
    std::optional<BinderFixture> m_fixture;
    std::optional<velk::util::rml::test::OwnInstancers> m_instancers;
};

TEST_F(BinderPixelTest, TheOpenScreenReadyWithThreePartners)
{
    m_fixture->publish(events::AvailablePartnersChanged{});
    m_fixture->publish(events::OpenSignInPage{});
    EXPECT_TRUE(matchesReference(draw(), "binder-open-screen"));
}

TEST_F(BinderPixelTest, TheFourSettingsTabs)
{
    m_fixture->publish(events::ProductServiceStarted{});
    m_fixture->publish(events::AvailablePartnersChanged{});
    m_fixture->publish(events::IsVersionUpToDateChanged{});
    m_fixture->publish(events::LatestVersionChanged{});
    // The download folder lies in a temporary folder: a fixed text stands for it in the picture.
    m_fixture->document("settings-doc")->GetElementById("downloadLocationInput")->SetInnerText("/home/user/Downloads");
    const std::pair<std::function<void()>, const char*> tabs[] = {
        {[&] { m_fixture->publish(events::OpenSettingsPage{}); }, "binder-settings-main"},
        {[&] { m_fixture->publish(events::OpenTovlinVersionPage{}); }, "binder-settings-version"},
        {[&] { m_fixture->publish(events::OpenStatusPage{}); }, "binder-settings-status"},
        {[&] { m_fixture->publish(events::OpenAccountPage{}); }, "binder-settings-account"}};
    for (const auto& [openTab, name] : tabs) {
        openTab();
        EXPECT_TRUE(matchesReference(draw(), name)) << name;
    }
}

// An empty search: the picture, "No results found for:", the searched text and the hint on lines of
// their own.
TEST_F(BinderPixelTest, TheEmptySearch)
{
    m_fixture->publish(events::ProductServiceStarted{});
    m_fixture->service().setSearchFilter("crimson drum 103");
    m_fixture->publish(events::ProductSearchFilterChanged{});
    EXPECT_TRUE(matchesReference(draw(), "binder-empty-search"));
}

// A download confirmation whose chosen folder is longer than its button: the path keeps one line
// and loses its start, its last folders stay whole.
TEST_F(BinderPixelTest, ADownloadConfirmationWithALongPath)
{
    m_fixture->publish(events::ProductServiceStarted{});
    velk::util::model::AlertDetails alert;
    alert.title = "Download Products";
    alert.description = "You are about to download and install 1 product.";
    alert.yesText = "Continue";
    alert.noText = "Cancel";
    alert.yesCallback = [](auto, auto) {};
    auto& usage = alert.diskUsage;
    usage.chooserLabel = "Choose location for install:";
    usage.chooserValue = "/home/user/Documents/Content Library/Sample Instruments/Partners/Korvelando/Silver Choir";
    usage.chooserOptions = {usage.chooserValue};
    usage.canBrowse = true;
    usage.primary = sampleDiskUsage("Data", true);
    m_fixture->controller->getProductsServiceDataBinder()->requestConfirmation(alert);
    EXPECT_TRUE(matchesReference(draw(), "binder-alert-long-path"));
}

/** The controls of a shown document that stay in place: elements a click acts on, outside any box
    whose content scrolls, and the open screen's column of partners, which scrolls in its place. */
void collectFixedControls(Rml::Element& element, std::vector<Rml::Element*>& controls)
{
    if (!element.IsVisible())
        return;
    const std::string& id = element.GetId();
    const bool control = element.HasAttribute("data-event-click") || element.GetTagName() == "input"
                         || element.GetTagName() == "select" || element.IsClassSet("partner-login-row")
                         || element.IsClassSet("partner-login-table-container")
                         || (id.size() > 4 && id.ends_with("-btn"));
    if (control)
        controls.push_back(&element);
    const auto& values = element.GetComputedValues();
    const auto scrolls = [](Rml::Style::Overflow overflow) {
        return overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll;
    };
    if (scrolls(values.overflow_x()) || scrolls(values.overflow_y()))
        return;
    for (int i = 0; i < element.GetNumChildren(); ++i)
        collectFixedControls(*element.GetChild(i), controls);
}

Rml::Rectanglef borderBox(Rml::Element& element)
{
    return Rml::Rectanglef::FromPositionSize(element.GetAbsoluteOffset(Rml::BoxArea::Border),
                                            element.GetBox().GetSize(Rml::BoxArea::Border));
}

// Toasts pile up until closed: on each screen they stand where they cover none of its fixed controls
// (the settings' close button, the list's header, the open screen's partners).
TEST_F(BinderPixelTest, ToastsCoverNoFixedControlOfTheScreenBelow)
{
    auto& engine = *m_fixture->engine;
    m_fixture->publish(events::AvailablePartnersChanged{});
    struct Screen {
        const char* name;
        const char* document;
        Rml::Vector2i size;
        std::function<void()> show;
    };
    const std::vector<Screen> screens{
        {"open screen", "open-screen", {900, 500}, [&] { m_fixture->publish(events::OpenSignInPage{}); }},
        {"product list", "root", {1200, 900}, [&] { m_fixture->publish(events::ProductServiceStarted{}); }},
        {"settings", "settings-doc", {1200, 900}, [&] { m_fixture->publish(events::OpenSettingsPage{}); }},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        engine.GetContext().SetDimensions(screen.size);
        screen.show();
        for (int key : {2, 3, 4, 5})
            m_fixture->controller->getProductsServiceDataBinder()->displayNotification(
                key, {"Connection Error", "Please make sure you are connected to the internet and try again."});
        engine.Step(0);
        engine.Step(1.0);
        engine.Step(0);

        std::vector<Rml::Element*> controls;
        collectFixedControls(*m_fixture->document(screen.document), controls);
        ASSERT_FALSE(controls.empty());
        Rml::ElementList toasts;
        m_fixture->document("notifications-overlay")->GetElementsByClassName(toasts, "notification");
        ASSERT_EQ(toasts.size(), 4u);
        for (Rml::Element* toast : toasts) {
            const Rml::Rectanglef toastBox = borderBox(*toast);
            EXPECT_GT(toastBox.Width(), 0.f);
            for (Rml::Element* control : controls) {
                const Rml::Rectanglef controlBox = borderBox(*control);
                const bool overlaps = toastBox.Left() < controlBox.Right() && controlBox.Left() < toastBox.Right()
                                      && toastBox.Top() < controlBox.Bottom() && controlBox.Top() < toastBox.Bottom();
                if (controlBox.Width() > 0.f && controlBox.Height() > 0.f) {
                    EXPECT_FALSE(overlaps) << "a toast covers " << control->GetTagName() << " #" << control->GetId()
                                           << " ." << control->GetClassNames();
                }
            }
        }
    }
}

} // namespace
} // namespace tovlin::test

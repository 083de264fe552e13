#include "flows/FlowFixture.h"

#include <optional>

// Notification toasts end to end: each new entry slides in and opens, a key shown again pulses
// its toast, a closed toast slides out and reports its own index, and the list is trimmed only
// from the end, so the toasts still on screen keep their elements and indexes.

namespace Rml::Testing {
namespace {

struct Notification {
    std::optional<int> key; // not seen by documents
    String src = "svg/warning-icon.svg";
    String tittle;
    String desc;
    bool closeOnlyOnClick = true;
    bool show = true;
};

class ToastFlow : public FlowFixture {
protected:
    void SetUp() override
    {
        DataModelConstructor constructor = engine.GetContext().CreateDataModel("ProductsService");
        ASSERT_TRUE(constructor);
        auto notification = constructor.RegisterStruct<Notification>();
        notification.RegisterMember("src", &Notification::src)
            .RegisterMember("tittle", &Notification::tittle)
            .RegisterMember("desc", &Notification::desc)
            .RegisterMember("closeOnlyOnClick", &Notification::closeOnlyOnClick);
        ASSERT_TRUE(constructor.RegisterArray<std::vector<Notification>>());
        ASSERT_TRUE(constructor.Bind("notifications", &m_notifications));
        m_handle = constructor.GetModelHandle();

        constructor.BindEventCallback("notificationClickClose", Logged("notificationClickClose", [](Event& event, const VariantList&) {
            event.GetCurrentElement()->DispatchEvent("close", {});
        }));
        constructor.BindEventCallback("notificationClose", Logged("notificationClose", [](Event& event, const VariantList&) {
            event.GetCurrentElement()->SetAttribute("close", "");
        }));
        constructor.BindEventCallback("notificationAnimationEnd", [this](DataModelHandle, Event& event, const VariantList&) {
            Element* toast = event.GetCurrentElement();
            const String property = event.GetParameter<String>("property", "");
            calls.push_back("notificationAnimationEnd " + property);
            if (property == "transform") { // the pulse ended
                toast->SetProperty("z-index", "0");
            } else if (toast->HasAttribute("open")) { // the slide-out ended
                toast->SetProperty("z-index", "1");
                toast->SetAttribute("hide", "");
                toast->DispatchEvent("hide", {});
                toast->SetProperty("pointer-events", "none");
            } else { // the slide-in ended
                toast->SetProperty("z-index", "0");
                toast->SetAttribute("open", "");
                toast->SetProperty("pointer-events", "auto");
            }
        });
        constructor.BindEventCallback("notificationClosed", Logged("notificationClosed", [this](Event&, const VariantList& arguments) {
            const int index = arguments.empty() ? -1 : arguments[0].Get<int>(-1);
            if (index < 0 || std::size_t(index) >= m_notifications.size())
                return;
            m_notifications[std::size_t(index)].show = false;
            while (!m_notifications.empty() && !m_notifications.back().show)
                m_notifications.pop_back();
            m_handle.DirtyVariable("notifications");
        }));

        m_document = Open("gui/notifications.rml");
        ASSERT_NE(m_document, nullptr);
    }

    /** Shows a toast for the key, or pulses the one on screen. */
    void Display(int key, const String& title)
    {
        for (std::size_t i = 0; i < m_notifications.size(); ++i) {
            if (m_notifications[i].key != key)
                continue;
            const ElementList toasts = Toasts();
            Element* toast = i < toasts.size() ? toasts[i] : nullptr;
            const Property* z_index = toast ? toast->GetProperty("z-index") : nullptr;
            if (z_index && z_index->Get<float>() < 1.f) {
                toast->SetProperty("z-index", "1");
                toast->Animate("transform", Transform::MakeProperty({Transforms::Scale2D{1.1f}}), 0.3f,
                               Tween(Tween::Quadratic, Tween::Out), 2, true);
            }
            return;
        }
        m_notifications.push_back({key, "svg/warning-icon.svg", title, "", true, true});
        m_handle.DirtyVariable("notifications");
    }

    ElementList Toasts() { return WithClass(*m_document, "notification"); }

    /** Clicks the close icon of the toast with the mouse. */
    void ClickClose(Element* toast) { Click(*WithClass(*toast, "notification-close-icon").at(0)); }

    std::vector<Notification> m_notifications;
    DataModelHandle m_handle;
    ElementDocument* m_document = nullptr;
};

// Contract row 35.
TEST_F(ToastFlow, NewToastsSlideInOpenAndPulseOnceForAKeyShownAgain)
{
    Display(0, "Download failed");
    Display(4, "No update information");
    engine.Step(0);
    const ElementList toasts = Toasts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_TRUE(toasts[0]->IsClassSet("notimer"));
    EXPECT_EQ(Value(toasts[1], "left"), "320px");
    EXPECT_EQ(toasts[1]->GetComputedValues().pointer_events(), Style::PointerEvents::None);

    engine.Step(0.3);
    EXPECT_EQ(TakeCalls(), (StringList{"notificationAnimationEnd left", "notificationAnimationEnd left"}));
    for (Element* toast : toasts) {
        EXPECT_TRUE(toast->HasAttribute("open"));
        EXPECT_EQ(toast->GetComputedValues().pointer_events(), Style::PointerEvents::Auto);
        EXPECT_EQ(Value(toast, "left"), "0px");
    }

    Display(4, "No update information");
    Display(4, "No update information"); // pulsing already: its z-index is 1
    EXPECT_EQ(m_notifications.size(), 2u);
    engine.Step(0.3);
    EXPECT_EQ(Value(toasts[1], "z-index"), "1");
    engine.Step(0.3);
    EXPECT_EQ(TakeCalls(), StringList{"notificationAnimationEnd transform"});
    EXPECT_EQ(Value(toasts[1], "z-index"), "0");
    EXPECT_EQ(Value(toasts[1], "transform"), "none");
    EXPECT_EQ(Toasts(), toasts);
}

// Contract row 35: closing toast 2 of 3 keeps toast 3's element and index.
TEST_F(ToastFlow, AClosedToastReportsItsOwnIndexAndTheListIsTrimmedFromTheEnd)
{
    Display(0, "Download failed");
    Display(4, "No update information");
    Display(8, "Products unavailable");
    engine.Step(0);
    engine.Step(0.3);
    const ElementList toasts = Toasts();
    ASSERT_EQ(toasts.size(), 3u);
    TakeCalls();

    ClickClose(toasts[1]);
    EXPECT_EQ(TakeCalls(), (StringList{"notificationClickClose", "notificationClose"}));
    engine.Step(0);
    engine.Step(0.3);
    EXPECT_EQ(TakeCalls(), (StringList{"notificationAnimationEnd left", "notificationClosed(1)"}));
    EXPECT_EQ(m_notifications.size(), 3u); // toast 3 is still shown
    EXPECT_FALSE(Displayed(toasts[1]));
    EXPECT_EQ(Toasts(), toasts);

    ClickClose(toasts[2]);
    engine.Step(0);
    engine.Step(0.3);
    EXPECT_EQ(TakeCalls(), (StringList{"notificationClickClose", "notificationClose", "notificationAnimationEnd left",
                                       "notificationClosed(2)"}));
    // Entries 2 and 1 are dropped, and their elements go within the same update.
    EXPECT_EQ(m_notifications.size(), 1u);
    EXPECT_EQ(Toasts(), ElementList{toasts[0]});

    // A new toast takes index 1 with a fresh element that slides in.
    Display(9, "Sign-in failed");
    engine.Step(0);
    const ElementList now = Toasts();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_FALSE(now[1]->HasAttribute("open"));
    EXPECT_EQ(Value(now[1], "left"), "320px");
}

} // namespace
} // namespace Rml::Testing

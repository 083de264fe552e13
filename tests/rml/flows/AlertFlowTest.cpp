#include "flows/FlowFixture.h"

// The confirmation alert end to end: a request slides the alert in, a button's click closes it and
// records the answer, and the end of the slide-out hides it and calls confirmClosed() once.

namespace Rml::Testing {
namespace {

struct ConfirmAlert {
    String tittle;
    String desc;
    String yesBtnText;
    String noBtnText;
};

class AlertFlow : public FlowFixture {
protected:
    void SetUp() override
    {
        DataModelConstructor constructor = engine.GetContext().CreateDataModel("ProductsService");
        ASSERT_TRUE(constructor);
        auto alert = constructor.RegisterStruct<ConfirmAlert>();
        alert.RegisterMember("tittle", &ConfirmAlert::tittle)
            .RegisterMember("desc", &ConfirmAlert::desc)
            .RegisterMember("yesBtnText", &ConfirmAlert::yesBtnText)
            .RegisterMember("noBtnText", &ConfirmAlert::noBtnText);
        ASSERT_TRUE(constructor.RegisterArray<std::vector<ConfirmAlert>>());
        ASSERT_TRUE(constructor.Bind("confirmAlerts", &m_alerts));
        m_handle = constructor.GetModelHandle();

        // The program's animation handlers of the alert document.
        constructor.BindEventCallback("alertClick", Logged("alertClick", [](Event& event, const VariantList&) {
            event.GetCurrentElement()->DispatchEvent("close", {});
        }));
        constructor.BindEventCallback("alertClose", Logged("alertClose", [](Event& event, const VariantList&) {
            event.GetCurrentElement()->SetAttribute("close", "");
        }));
        constructor.BindEventCallback("alertBgkFadeOut", Logged("alertBgkFadeOut", [](Event& event, const VariantList&) {
            event.GetCurrentElement()->RemoveAttribute("fade");
        }));
        constructor.BindEventCallback("alertAnimationEnd", Logged("alertAnimationEnd", [](Event& event, const VariantList&) {
            Element* element = event.GetCurrentElement();
            if (element->HasAttribute("close")) {
                element->SetAttribute("hide", "");
                element->DispatchEvent("hide", {});
            } else {
                element->SetAttribute("open", "");
            }
            element->RemoveAttribute("fade");
        }));
        constructor.BindEventCallback("confirmReply", Logged("confirmReply", [this](Event&, const VariantList& arguments) {
            m_answer = !arguments.empty() && arguments[0].Get<bool>();
        }));
        constructor.BindEventCallback("confirmClosed", Logged("confirmClosed", [this](Event&, const VariantList&) {
            m_alerts.clear();
            m_handle.DirtyVariable("confirmAlerts");
        }));

        m_document = Open("gui/alert.rml");
        ASSERT_NE(m_document, nullptr);
        m_container = WithClass(*m_document, "alert-container").at(0);
    }

    void Request(const String& title)
    {
        m_alerts.push_back({title, "The product's files are deleted.", "Remove", "Cancel"});
        m_handle.DirtyVariable("confirmAlerts");
    }

    std::vector<ConfirmAlert> m_alerts;
    DataModelHandle m_handle;
    bool m_answer = false;
    ElementDocument* m_document = nullptr;
    Element* m_container = nullptr;
};

// Contract row 34.
TEST_F(AlertFlow, AnAnswerSlidesTheAlertOutAndClosesItOnce)
{
    EXPECT_FALSE(Displayed(m_container)); // data-if: no entry
    Request("Confirm Removal");
    engine.Step(0);
    ASSERT_TRUE(Displayed(m_container));
    EXPECT_TRUE(m_container->HasAttribute("fade"));
    const ElementList alerts = WithClass(*m_document, "alert");
    ASSERT_EQ(alerts.size(), 1u);
    Element* alert = alerts[0];
    EXPECT_EQ(Value(alert, "top"), "-300px"); // the slide-in starts

    engine.Step(0.4);
    EXPECT_EQ(TakeCalls(), StringList{"alertAnimationEnd"});
    EXPECT_TRUE(alert->HasAttribute("open"));
    EXPECT_FALSE(alert->HasAttribute("close"));
    EXPECT_EQ(Value(alert, "border-top-width"), "1px"); // [open] styled in the update that set it

    const ElementList yes = WithClass(*alert, "yes-btn");
    ASSERT_EQ(yes.size(), 1u);
    Click(*yes[0]);
    // "close" bubbles from the button to the alert, then to the container; then the answer.
    EXPECT_EQ(TakeCalls(), (StringList{"alertClick", "alertClose", "alertBgkFadeOut", "confirmReply(1)"}));
    EXPECT_TRUE(m_answer);
    EXPECT_TRUE(alert->HasAttribute("close"));
    EXPECT_FALSE(m_container->HasAttribute("fade"));

    engine.Step(0);
    engine.Step(0.4);
    EXPECT_EQ(Value(alert, "top"), "340px"); // halfway through the 0.8 s slide-out (cubic-in: 1/8 of 640px)
    EXPECT_TRUE(TakeCalls().empty());

    // The slide-out ends: "hide" calls confirmClosed() once, and the emptied list hides the
    // container within the same update (the data step runs again after the end handlers).
    engine.Step(0.4);
    EXPECT_EQ(TakeCalls(), (StringList{"alertAnimationEnd", "confirmClosed"}));
    EXPECT_TRUE(m_alerts.empty());
    EXPECT_FALSE(Displayed(m_container));
    EXPECT_TRUE(WithClass(*m_document, "alert").empty());

    engine.Step(1);
    EXPECT_TRUE(TakeCalls().empty());
}

// Contract row 34: the next request after a close is a fresh alert that slides in again.
TEST_F(AlertFlow, ARequestAfterACloseSlidesANewAlertIn)
{
    Request("First");
    engine.Step(0);
    engine.Step(0.4);
    Click(*WithClass(*m_document, "no-btn").at(0));
    engine.Step(0);
    engine.Step(0.8);
    EXPECT_EQ(TakeCalls(), (StringList{"alertAnimationEnd", "alertClick", "alertClose", "alertBgkFadeOut",
                                       "confirmReply(0)", "alertAnimationEnd", "confirmClosed"}));
    EXPECT_FALSE(m_answer);

    Request("Second");
    engine.Step(0);
    const ElementList alerts = WithClass(*m_document, "alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts[0]->HasAttribute("close"));
    EXPECT_FALSE(alerts[0]->HasAttribute("hide"));
    EXPECT_EQ(Value(alerts[0], "top"), "-300px");
    EXPECT_TRUE(m_container->HasAttribute("fade"));
    engine.Step(0.4);
    EXPECT_EQ(TakeCalls(), StringList{"alertAnimationEnd"});
    EXPECT_TRUE(alerts[0]->HasAttribute("open"));
}

} // namespace
} // namespace Rml::Testing

/*
 * Checks what the dom layer reports outwards. An observer registered for each test turns the
 * callbacks it overrides into text in the fixture's log, and the first test compares that log with
 * the whole expected sequence. The second test installs two update steps and checks the order in
 * which one Update call runs them. The registration and the steps are held outside the fixture
 * object, so teardown undoes both.
 */
#include "dom/Hooks.h"
#include "support/EngineFixture.h"

namespace Rml::Testing {
namespace {

/** Logs what the modules above dom would be told. */
class LoggingObserver : public Detail::DomObserver {
public:
    explicit LoggingObserver(StringList& log) : m_log(log) {}
    void OnAttach(Element& root) override { m_log.push_back("attach " + root.GetId()); }
    void OnDetach(Element& root) override { m_log.push_back("detach " + root.GetId()); }
    void OnDestroy(Element& element) override { m_log.push_back("destroy " + element.GetId()); }
    void OnDocumentShow(ElementDocument& document, FocusFlag) override { m_log.push_back("show " + document.GetId()); }
    void OnDocumentHide(ElementDocument& document) override { m_log.push_back("hide " + document.GetId()); }
    void OnDispatchEnd() override { m_log.push_back("dispatch end"); }

private:
    StringList& m_log;
};

class Hooks : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        Detail::AddDomObserver(Detail::ModuleId::kInput, &observer);
    }
    void TearDown() override
    {
        // The observer is still registered while the base tears down. It has to come off the list
        // before this object is destroyed, because the registered pointer refers to a member of
        // it.
        EngineFixture::TearDown();
        Detail::RemoveDomObserver(&observer);
        Detail::SetUpdateStep(Detail::UpdateStep::kStyle, nullptr);
        Detail::SetUpdateStep(Detail::UpdateStep::kLayout, nullptr);
    }
    LoggingObserver observer{log};
};

StringList* g_steps = nullptr;

TEST_F(Hooks, ObserversHearOfTreeDocumentAndDispatchChanges)
{
    ElementDocument* document = NewDocument("doc");
    Element* card = Add(document, "div", "card");
    Add(card, "span", "title");
    // `held` owns the card during the move, so a detach is logged without a destroy. The title
    // inside moves along without an entry of its own.
    ElementPtr held = document->RemoveChild(card);
    document->AppendChild(std::move(held));
    document->DispatchEvent("close", {});
    document->Hide();
    document->RemoveChild(card).reset();
    EXPECT_EQ(log, (StringList{"show doc", "dispatch end", // Show sends "show"
                               "attach card", "attach title", "detach card", "attach card", "dispatch end",
                               "hide doc", "dispatch end", "detach card", "destroy card", "destroy title"}));
}

TEST_F(Hooks, UpdateRunsTheInstalledStepsInOrder)
{
    StringList steps;
    g_steps = &steps;
    // Layout is installed before style, yet style runs first: the kind of step decides the order,
    // not the time of installation.
    Detail::SetUpdateStep(Detail::UpdateStep::kLayout, [](Context& c) { g_steps->push_back("layout " + c.GetName()); });
    Detail::SetUpdateStep(Detail::UpdateStep::kStyle, [](Context& c) { g_steps->push_back("style " + c.GetName()); });
    context->Update();
    EXPECT_EQ(steps, (StringList{"style main", "layout main"}));
    g_steps = nullptr;
}

} // namespace
} // namespace Rml::Testing

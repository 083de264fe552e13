/*
 * Drives the confirmation alerts and notification toasts through the overlay fixture: a request
 * goes in through the controller or its event broadcaster, frames are stepped by hand, and the
 * checks read both the elements on screen and the data bound to them. The callbacks append text to
 * one list, so its order is the order in which the answers ran. An answered alert goes from "open"
 * to "close" to "hide", and its callback follows a step after that, so the tests step several
 * frames after a click before they read the list. Many tests end by checking that no failed check
 * was logged.
 */
#include "util/model/OverlayFixture.h"

#include "model/details/service/ServiceHarness.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/FailedChecks.h"
#include "util/model/NotificationDetails.h"
#include "util/model/RecordingLauncher.h"
#include "util/model/detail/ProductsServiceRmlDataBinderNotifications.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/Event.h>
#include <Rml/EventListener.h>
#include <Rml/Input.h>
#include <Rml/Property.h>

#include <juce_core/juce_core.h>

#include <testing/Input.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::DownloadCustomLocation;
using velk::util::model::AlertDetails;
using velk::util::model::ControllerContext;
using velk::util::model::NotificationDetails;

// A null element and a property that is not found both read as an empty string, so a comparison
// with "0" or "1" fails as an ordinary check instead of dereferencing null.
std::string value(Rml::Element* element, const std::string& property)
{
    const Rml::Property* found = element != nullptr ? element->GetProperty(property) : nullptr;
    return found != nullptr ? found->ToString() : "";
}

// The bases are constructed before the members, so the log starts after the overlay fixture's
// constructor has run and holds nothing from it.
class ConfirmationsTest : public ::testing::Test, public OverlayFixture {
protected:
    /** A confirmation whose callbacks log "<title> yes" / "<title> no" with what they saw. */
    AlertDetails confirmation(const std::string& title, bool withNo = true)
    {
        AlertDetails details;
        details.title = title;
        details.description = "About " + title;
        // The title is captured by value because the callback runs several frames after this
        // function has returned.
        details.yesCallback = [this, title](gsl::not_null<ControllerContext*>, const AlertDetails* seen) {
            // The suffixes record the state at the moment of the call: " ticked" comes from the
            // details handed to the callback, " while shown" means a bound alert or an alert
            // element is still there. An answer after a full slide-out reads "Remove yes"; one
            // overtaken by a newer request reads "Old yes while shown".
            calls.push_back(title + " yes" + (seen->diskUsage.doNotAskAgain ? " ticked" : "")
                            + (this->shown().size("confirmAlerts") == 0 && alerts().empty() ? "" : " while shown"));
        };
        // Without this branch the no callback stays empty, which is the case the "Quiet" alert
        // below answers with its No button.
        if (withNo) {
            details.noCallback = [this, title](gsl::not_null<ControllerContext*>, const AlertDetails*) {
                calls.push_back(title + " no");
            };
        }
        return details;
    }

    /** Lets the alert slide in (its slide takes 0.8 s). */
    Rml::Element* showAlert()
    {
        // The first step puts the alert into the document and starts its slide; the second covers
        // a whole second, more than the slide needs, so the alert is open on return.
        frame();
        frame(1.0);
        const Rml::ElementList shown = alerts();
        // An ASSERT cannot be used in a function that returns a value, so the count is only
        // expected; with no alert on screen the caller gets null.
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? nullptr : shown.front();
    }

    void click(Rml::Element* alert, const char* button)
    {
        // The assertion leaves only this helper, not the test that called it: a missing button is
        // recorded as a failure, and the test goes on without the click.
        Rml::Element* target = first(alert, button);
        ASSERT_NE(target, nullptr) << button;
        Rml::Testing::Click(*target);
    }

    std::string title(Rml::Element* alert) { return onlyText(first(alert, "alert-text")); }

    std::vector<std::string> calls;
    TestLogger log;
};

TEST_F(ConfirmationsTest, AnAnsweredAlertSlidesOutAndItsCallbackRunsTwoStepsAfterItClosed)
{
    controller.requestConfirmation(confirmation("Remove"));
    frame();
    Rml::ElementList shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    Rml::Element* alert = shown.front();
    // One step is enough for the element to exist. The container has its "fade" from the start,
    // while the alert gets "open" only when its slide has ended.
    EXPECT_TRUE(alertContainer()->HasAttribute("fade"));
    EXPECT_FALSE(alert->HasAttribute("open"));
    EXPECT_EQ(title(alert), "Remove");

    frame(1.0); // the slide-in ends
    EXPECT_TRUE(alert->HasAttribute("open"));
    EXPECT_FALSE(alert->HasAttribute("close"));

    click(alert, "yes-btn");
    EXPECT_TRUE(alert->HasAttribute("close"));
    EXPECT_FALSE(alertContainer()->HasAttribute("fade"));
    EXPECT_EQ(this->shown().size("confirmAlerts"), 1u); // open until the slide-out ends

    frame(); // the slide-out starts
    // The two half-second steps bracket the end of the slide-out: after 0.5 s it is still running,
    // after 1.0 s in total it is over and "hide" has been set.
    frame(0.5);
    EXPECT_FALSE(alert->HasAttribute("hide"));
    EXPECT_THAT(calls, IsEmpty());
    // The slide-out ends: "hide" closes the confirmation; its first closure runs in this step's
    // callback run and queues the second, which calls back at the next step.
    frame(0.5);
    EXPECT_EQ(this->shown().size("confirmAlerts"), 0u);
    EXPECT_THAT(calls, IsEmpty());
    frame();
    EXPECT_THAT(calls, ElementsAre("Remove yes"));
    // Another second passes to show that the callback does not run a second time.
    frame(1.0);
    EXPECT_THAT(calls, ElementsAre("Remove yes"));

    // No with an empty no callback: the alert closes and nothing else happens.
    controller.requestConfirmation(confirmation("Quiet", false));
    alert = showAlert();
    ASSERT_NE(alert, nullptr);
    click(alert, "no-btn");
    // Two seconds in four steps rather than one: work queued during a step runs at the next one,
    // so a single long step would end the slide-out without reaching the callback.
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(this->shown().size("confirmAlerts"), 0u);
    EXPECT_THAT(calls, ElementsAre("Remove yes"));
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// The alert is modal: it takes the keyboard from what had it, Escape answers as its "No" button
// and Return as its default one (Yes; No where Yes is dangerous), and the keyboard goes back.
TEST_F(ConfirmationsTest, EscapeAndReturnAnswerTheAlertAsItsButtonsDo)
{
    // The answer is the ending expected in the list, so "no" stands for the entry "Logout no".
    struct Case {
        Rml::Input::KeyIdentifier key;
        bool dangerous;
        const char* answer;
    };
    // Return is the key whose answer changes with the danger flag: "yes" in the second row, "no"
    // in the last. Escape gives "no" in both cases, and the numeric pad's Enter is tried on a
    // harmless alert only.
    const Case cases[] = {
        {Rml::Input::KI_ESCAPE, false, "no"},
        {Rml::Input::KI_RETURN, false, "yes"},
        {Rml::Input::KI_NUMPADENTER, false, "yes"},
        {Rml::Input::KI_ESCAPE, true, "no"},
        {Rml::Input::KI_RETURN, true, "no"},
    };
    Rml::Context& context = engine.GetContext();
    // The field belongs to the main document and the alert to its own, so comparing the focused
    // element's document shows where the keyboard is.
    Rml::Element* field = document->GetElementById("search-input");
    ASSERT_NE(field, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dangerous ? "dangerous, key " : "key ") + std::to_string(c.key));
        // The list is shared by all rounds; clearing it lets the check below expect exactly one
        // answer per round.
        calls.clear();
        // The field is focused anew in each round, so that the alert has a known focus to take
        // over and hand back.
        ASSERT_TRUE(field->Focus());
        AlertDetails details;
        details.title = "Logout";
        details.isDangerous = c.dangerous;
        details.yesCallback = [this](gsl::not_null<ControllerContext*>, const AlertDetails*) { calls.push_back("Logout yes"); };
        details.noCallback = [this](gsl::not_null<ControllerContext*>, const AlertDetails*) { calls.push_back("Logout no"); };
        controller.requestConfirmation(details);
        Rml::Element* alert = showAlert();
        ASSERT_NE(alert, nullptr);
        Rml::Element* focus = context.GetFocusElement();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->GetOwnerDocument(), alertDocument);

        // ProcessKeyDown returns true when no element consumed the key. False therefore means that
        // the alert took it, and the check after the loop expects true once no alert is left.
        EXPECT_FALSE(context.ProcessKeyDown(c.key, 0)); // consumed
        EXPECT_TRUE(alert->HasAttribute("close"));
        EXPECT_FALSE(alertContainer()->HasAttribute("fade"));
        // A second key while it slides out answers nothing more.
        EXPECT_FALSE(context.ProcessKeyDown(Rml::Input::KI_RETURN, 0));
        // The focus is compared only after these steps, when the alert element has gone; until
        // then the alert may still hold the keyboard.
        for (int i = 0; i < 4; ++i)
            frame(0.5);
        EXPECT_TRUE(alerts().empty());
        EXPECT_THAT(calls, ElementsAre(std::string("Logout ") + c.answer));
        EXPECT_EQ(context.GetFocusElement(), field);
    }
    // Without an alert the keys reach the focus as before.
    EXPECT_TRUE(context.ProcessKeyDown(Rml::Input::KI_ESCAPE, 0));
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// While an alert shows, the menu bar's commands are disabled (their shortcuts too) and come back
// once it has closed.
TEST_F(ConfirmationsTest, TheMenuCommandsAreDisabledWhileAnAlertShows)
{
    namespace events = velk::model::events;
    auto& commands = controller.commandManager;
    // Asks the target itself each time, so the flags are those of this moment. A command without a
    // target counts as disabled too; otherwise its untouched info, with no flags set, would pass
    // as enabled.
    const auto disabledCommands = [&] {
        std::vector<int> disabled;
        for (int id = 1; id <= 11; ++id) {
            juce::ApplicationCommandTarget* target = commands.getFirstCommandTarget(id);
            juce::ApplicationCommandInfo info(id);
            if (target != nullptr)
                target->getCommandInfo(id, info);
            if (target == nullptr || (info.flags & juce::ApplicationCommandInfo::isDisabled) != 0)
                disabled.push_back(id);
        }
        return disabled;
    };
    int manuals = 0;
    events::EventSubscriber listener(controller.getEventBroadcaster());
    listener.subscribe<events::OpenManual>([&](const events::OpenManual&) { ++manuals; });
    // Runs the command synchronously and returns whether it ran. Events are delivered later by the
    // broadcaster, so pending ones are flushed here before the caller reads the count.
    const auto openManual = [&] {
        const bool ran = commands.invokeDirectly(8, false);
        controller.getEventBroadcaster()->handleUpdateNowIfNeeded();
        return ran;
    };
    // Signed out: the commands of a signed-in user are off, the Help menu's on.
    const std::vector<int> signedOut{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(disabledCommands(), signedOut);

    controller.requestConfirmation(confirmation("Logout"));
    // No frame has been stepped yet: the request alone disables the commands, which leaves no gap
    // between the request and the alert's first appearance.
    EXPECT_EQ(disabledCommands(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_FALSE(openManual());
    Rml::Element* alert = showAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(openManual());
    EXPECT_EQ(manuals, 0);
    click(alert, "no-btn");
    frame();
    // Answering is not enough to bring the commands back; they stay off for as long as the alert
    // is still on its way out.
    EXPECT_EQ(disabledCommands().size(), 11u); // sliding out
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(disabledCommands(), signedOut);
    // Besides the flags, the command is really run again, and the single event shows that neither
    // refused attempt was kept and delivered late.
    EXPECT_TRUE(openManual());
    EXPECT_EQ(manuals, 1);
    EXPECT_THAT(calls, ElementsAre("Logout no"));
}

// A download whose install disk is too small: its answer yes is marked dangerous and a sentence
// names the disk that lacks the space; with room on both disks neither shows.
TEST_F(ConfirmationsTest, ADiskWithoutTheSpaceMakesTheYesButtonDangerousAndIsNamed)
{
    // Only the free space varies. Against the 48 GB required, 200 GB leaves room, while 39.7 GB
    // falls 8.3 GB short.
    const auto disk = [](std::int64_t free) {
        velk::model::VolumeOperationDetail volume;
        volume.label = "Data";
        volume.totalBytes = 252'000'000'000;
        volume.freeBytes = free;
        volume.requiredBytes = 48'000'000'000;
        return volume;
    };
    for (const bool fits : {false, true}) {
        SCOPED_TRACE(fits ? "fits" : "too small");
        auto system = disk(200'000'000'000);
        system.label = "System";
        // The system disk has room in both rounds, so the install disk alone decides the outcome.
        // The callback is empty because this test looks only at how the alert is drawn.
        controller.requestConfirmation(velk::util::model::makeAlert(
            system, disk(fits ? 200'000'000'000 : 39'700'000'000), false, "Download Products", "", "", {}, true,
            "/c", "", false, {}, [](auto, auto) {}));
        Rml::Element* alert = showAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->IsClassSet("multiple-disk-alert-layout"));
        EXPECT_EQ(first(alert, "yes-btn")->IsClassSet("dangerous"), !fits);
        // The name in brackets is the label given to the install disk, not the "System" label of
        // the other one. With enough room the element's text is empty.
        EXPECT_EQ(onlyText(first(alert, "alert-space-warning")),
                  fits ? "" : "Not enough free space on the install location's disk (Data).");
        // Declining through the controller instead of a button still needs the slide-out steps
        // before the element is gone.
        controller.declineConfirmation();
        for (int i = 0; i < 4; ++i)
            frame(0.5);
        // The next round expects exactly one alert on screen, so a leftover one ends the test
        // here.
        ASSERT_TRUE(alerts().empty());
    }
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

TEST_F(ConfirmationsTest, ANewRequestAnswersTheAlertOnScreenAndReplacesIt)
{
    // Back to back: the first is answered "no".
    controller.requestConfirmation(confirmation("First"));
    // No frame lies between the two requests, so "First" is answered although it never had a step
    // in which to appear.
    controller.requestConfirmation(confirmation("Second"));
    Rml::Element* alert = showAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(title(alert), "Second");
    frame();
    // "Second" has no entry yet, because it is still on screen and unanswered.
    EXPECT_THAT(calls, ElementsAre("First no"));

    // A yes callback that asks again: the new alert slides in once the old one has gone.
    calls.clear();
    AlertDetails chained = confirmation("Chained");
    // The callback asks again through the context it is handed. Its own alert has already been
    // closed by then, so the new request does not add a "no" for it; the list below holds just the
    // one answer for "Chained".
    chained.yesCallback = [this](gsl::not_null<ControllerContext*> context, const AlertDetails*) {
        calls.push_back("Chained yes");
        context->requestConfirmation(confirmation("Follow-up"));
    };
    controller.requestConfirmation(chained); // "Second" answered no
    alert = showAlert();
    click(alert, "yes-btn");
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    EXPECT_THAT(calls, ElementsAre("Second no", "Chained yes"));
    // Steps at least one more second, which completes the slide-in of "Follow-up" whichever of the
    // steps above started it.
    alert = showAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(title(alert), "Follow-up");
    EXPECT_TRUE(alert->HasAttribute("open"));
    EXPECT_TRUE(alertContainer()->HasAttribute("fade"));
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

TEST_F(ConfirmationsTest, ARequestDuringTheSlideOutKeepsTheAnswerGivenAndShowsTheNewAlertUntilAnswered)
{
    controller.requestConfirmation(confirmation("Old"));
    Rml::Element* alert = showAlert();
    ASSERT_NE(alert, nullptr);
    click(alert, "yes-btn");
    // 0.3 s lies inside the slide-out, which the first test finds still running after 0.5 s.
    frame(0.3); // sliding out

    controller.requestConfirmation(confirmation("New"));
    // Two steps are enough for the answer here: the new request closes the old confirmation at
    // once instead of waiting for its slide-out to end.
    frame();
    frame();
    // The button pressed, once (the new alert is on screen by then).
    EXPECT_THAT(calls, ElementsAre("Old yes while shown"));
    Rml::ElementList shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(title(shown.front()), "New");
    // The new alert must not take over the "close" mark of the one it replaced, or it would slide
    // out without having been answered.
    EXPECT_FALSE(shown.front()->HasAttribute("close"));
    EXPECT_TRUE(alertContainer()->HasAttribute("fade"));

    // The old slide-out's end would have been now: the new alert has slid in and stays.
    for (int i = 0; i < 10; ++i)
        frame(0.5);
    // Five seconds have passed. If the end of the old slide-out still acted on the new alert,
    // "hide" would be set or the entry gone by now.
    shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown.front()->HasAttribute("open"));
    EXPECT_FALSE(shown.front()->HasAttribute("hide"));
    // Asserted rather than expected, because the next line reads entry 0.
    ASSERT_EQ(this->shown().size("confirmAlerts"), 1u);
    // The path has to use the bound member's name exactly as it is spelled there, "tittle".
    EXPECT_EQ(this->shown().text("confirmAlerts[0].tittle"), "New");
    EXPECT_THAT(calls, ElementsAre("Old yes while shown"));

    // The new alert is still live after all this: its own No button works and adds one entry, with
    // the old answer not repeated.
    click(shown.front(), "no-btn");
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    EXPECT_THAT(calls, ElementsAre("Old yes while shown", "New no"));
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

TEST_F(ConfirmationsTest, TheTickedBoxReachesTheCallbackAndACloseWithoutAnswerCountsAsNo)
{
    AlertDetails details = confirmation("Download Product");
    velk::model::VolumeOperationDetail volume;
    volume.label = "Data";
    volume.totalBytes = 1000;
    volume.freeBytes = 900;
    details.diskUsage = velk::util::model::AlertDiskUsageGroup(std::nullopt, volume);
    controller.requestConfirmation(details);
    Rml::Element* alert = showAlert();
    ASSERT_NE(alert, nullptr);
    // The box is ticked through its label. The step that follows separates this click from the one
    // on the Yes button.
    click(alert, "alert-ask-gain-label");
    frame();
    click(alert, "yes-btn");
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    // The ending "ticked" is read from the details given to the callback, so the tick has to
    // travel from the document into those details before the answer runs.
    EXPECT_THAT(calls, ElementsAre("Download Product yes ticked"));

    // A close that records no answer (not made by these documents' buttons) runs the no callback.
    calls.clear();
    controller.requestConfirmation(confirmation("Unanswered"));
    alert = showAlert();
    ASSERT_NE(alert, nullptr);
    // Sends the event straight to the alert, past both buttons, so nothing has recorded which
    // answer was meant.
    alert->DispatchEvent("close", {});
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    EXPECT_THAT(calls, ElementsAre("Unanswered no"));
    // The missing answer is reported as a failed check although the no callback runs all the same,
    // so exactly this one entry is expected instead of an empty log.
    EXPECT_THAT(failedChecks(log), ElementsAre("confirmationRequestResult.has_value()"));
}

TEST_F(ConfirmationsTest, ACancelledFolderChooserReappliesTheChoosersValue)
{
    std::vector<std::string> locations;
    AlertDetails details = confirmation("Download Products");
    details.diskUsage.isBaseLocation = true;
    details.diskUsage.chooserValue = "/srv/content";
    // Records each location with a prefix for its kind, so "parent /srv/content" checks the flag
    // and the path in one string.
    details.diskUsage.locationCallback = [&](gsl::not_null<ControllerContext*>, const DownloadCustomLocation& location) {
        locations.push_back((location.isParentLocation ? "parent " : "folder ") + location.path);
    };
    controller.requestConfirmation(details);
    // The returned element is not needed; the call is there for its steps and for its own check
    // that one alert is up.
    showAlert();
    RecordingLauncher launcher;
    // Browses as the chooser's last entry does; the folder chooser returns `chosen`.
    const auto browseAndChoose = [&](const juce::File& chosen) {
        callFromDocument("changeDownloadLocation('Browse custom location...')");
        ASSERT_FALSE(launcher.launches.empty());
        // The launcher keeps earlier launches as well, so the newest one is the last index.
        EXPECT_TRUE(launcher.deliver(launcher.launches.size() - 1, chosen));
    };

    // Three outcomes follow: an empty file, as a cancelled chooser gives, then a folder that does
    // not exist, then one that does. The first two fall back to the chooser's value; the third is
    // passed on. The parent flag is set in all three.
    browseAndChoose(juce::File());
    TemporaryDirectory missing;
    // The subfolder is never created, and its parent is a fresh temporary directory, so the path
    // is certain not to exist.
    browseAndChoose(juce::File(juce::String((missing.path() / "gone").string())));
    TemporaryDirectory chosen;
    browseAndChoose(juce::File(juce::String(chosen.path().string())));
    EXPECT_THAT(locations, ElementsAre("parent /srv/content", "parent /srv/content", "parent " + chosen.path().string()));

    // The confirmation's answers were dropped: answering it now runs nothing.
    callFromDocument("changeDownloadLocation('Browse custom location...')"); // answered before it returns
    // Three launches came from the calls above and this is the fourth. Its result is held back on
    // purpose and delivered at index 3 after the alert has gone.
    ASSERT_EQ(launcher.launches.size(), 4u);
    click(alerts().at(0), "yes-btn");
    for (int i = 0; i < 4; ++i)
        frame(0.5);
    EXPECT_THAT(calls, IsEmpty());

    // Without a confirmation on screen, a chooser's late result does nothing.
    launcher.deliver(3, juce::File(juce::String(chosen.path().string())));
    // Three entries as before: the late result of the fourth launch added none, even though it
    // names an existing folder.
    EXPECT_EQ(locations.size(), 3u);
}

TEST_F(ConfirmationsTest, AResumedSearchWideUpdateAsksWithItsStoredDryRunAndOnlyYesRunsIt)
{
    using velk::model::DownloadProductErrorType;
    using velk::model::SearchAllTaskKind;
    // A reference to the service's own slot, so the test can plant a task there and later see
    // whether it was consumed.
    auto& task = velk::model::details::service::CoreServiceTestAccess::searchAllTask(
        controller.productsService->getCoreService());
    // A dry run over the whole search result, resumed: three products, asset paths too long.
    velk::model::SearchAllTaskRecord stored;
    stored.kind = SearchAllTaskKind::kUpdate;
    stored.dryRun = velk::model::DryRun::kYes;
    stored.state = velk::model::SearchAllTaskState::kResumed;
    // The result has to be created before the next lines, which reach into it through the arrow
    // operator.
    stored.result.emplace();
    stored.result->errors.set(DownloadProductErrorType::kAssetLongPath);
    stored.result->productIds = {velk::model::ProductId{1}, velk::model::ProductId{2}, velk::model::ProductId{3}};
    auto& bus = *controller.getEventBroadcaster();
    const auto resumeAndAnswer = [&](const char* button) {
        // Stored again for each answer, so that both rounds start from the same task whatever the
        // round before did to it.
        task = stored;
        bus.broadcast(velk::model::events::ResumeSearchAllTask{});
        // The broadcast only queues the event; the alert is requested once the queued messages
        // have run, so this has to come before the first frame.
        ASSERT_TRUE(runQueuedMessages());
        Rml::Element* alert = showAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(title(alert), "Update Products");
        // The count comes from the three product ids stored in the dry run's result.
        EXPECT_EQ(onlyText(first(alert, "alert-desc")), "You are about the update 3 products.");
        click(alert, button);
        for (int i = 0; i < 4; ++i)
            frame(0.5);
        EXPECT_TRUE(alerts().empty());
    };
    // No: the service is not asked; the stored task stays. Yes: its real run consumes the task.
    resumeAndAnswer("no-btn");
    EXPECT_TRUE(task.has_value());
    resumeAndAnswer("yes-btn");
    EXPECT_FALSE(task.has_value());
}

/** Counts the pulses that ended on an element. */
class PulseEnds final : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override
    {
        // Ends of animations on other properties are passed over, and an event without the
        // parameter reads as empty and is not counted either.
        if (event.GetParameter<Rml::String>("property", "") == "transform")
            ++count;
    }
    int count = 0;
};

// Reaches the folder chooser by clicks in the drop-down, where the cancelled-chooser test above
// calls the document's function directly.
TEST_F(ConfirmationsTest, BrowsingForACustomLocationAndCancellingReappliesTheChoosersValue)
{
    RecordingLauncher launcher;
    std::vector<std::string> locations;
    AlertDetails details = confirmation("Download Products");
    velk::model::VolumeOperationDetail volume;
    volume.label = "Data";
    volume.totalBytes = 1000;
    volume.freeBytes = 500;
    volume.requiredBytes = 100;
    // Only the second disk is given here; the empty optional leaves the first one out.
    details.diskUsage = velk::util::model::AlertDiskUsageGroup(std::nullopt, volume);
    details.diskUsage.isBaseLocation = true;
    details.diskUsage.chooserOptions = {"/srv/content"};
    details.diskUsage.canBrowse = true;
    details.diskUsage.chooserValue = "/srv/content";
    details.diskUsage.locationCallback = [&](gsl::not_null<ControllerContext*>, const DownloadCustomLocation& location) {
        locations.push_back((location.isParentLocation ? "parent " : "folder ") + location.path);
    };
    controller.requestConfirmation(details);
    Rml::Element* alert = showAlert();
    ASSERT_NE(alert, nullptr);
    // The chooser's entries: the list items of its drop-down.
    Rml::Element* browse = nullptr;
    // A std::function because the lambda calls itself, which a lambda held in an auto variable
    // cannot do by name. It walks all descendants of the alert depth first and keeps the last list
    // item whose text matches.
    const std::function<void(Rml::Element*)> findBrowse = [&](Rml::Element* element) {
        for (Rml::Element* child = element->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
            if (child->GetTagName() == "li" && onlyText(child) == "Browse custom location...")
                browse = child;
            findBrowse(child);
        }
    };
    findBrowse(alert);
    ASSERT_NE(browse, nullptr);
    Rml::Testing::Click(*first(alert, "location-select")); // opens the drop-down
    frame();
    Rml::Testing::Click(*browse);
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].title, "Select install location");
    // The folder chooser opens at the chooser's current value.
    EXPECT_EQ(launcher.launches[0].folder, "/srv/content");
    // Opening the folder chooser reports nothing by itself; a location is reported only when its
    // result arrives.
    EXPECT_THAT(locations, IsEmpty());

    ASSERT_TRUE(launcher.deliver(0, juce::File()));
    EXPECT_THAT(locations, ElementsAre("parent /srv/content"));
}

TEST_F(ConfirmationsTest, RepeatedFailuresPulseOneToastAndAnotherFailureAddsASecond)
{
    namespace events = velk::model::events;
    auto& bus = *controller.getEventBroadcaster();
    // The parameter hides the fixture's method of the same name, hence the explicit "this". For a
    // repeated failure the number of entries is already right, so the wait proves nothing; running
    // the queued messages is what makes sure the event was handled. The final 0.2 s stops inside
    // the pulse, if there is one.
    const auto publish = [&](auto event, std::size_t shown) {
        bus.broadcast(event);
        EXPECT_TRUE(pumpMessagesUntil([&] { return this->shown().size("notifications") == shown; }));
        EXPECT_TRUE(runQueuedMessages());
        frame(0.2);
    };
    publish(events::ProductsRequestFailed{}, 1);
    frame(1.0); // slid in
    ASSERT_EQ(toasts().size(), 1u);
    Rml::Element* toast = toasts().front();
    // The z-index tells whether a toast is pulsing: "0" at rest, "1" during the pulse.
    EXPECT_EQ(value(toast, "z-index"), "0");
    PulseEnds pulses;
    toast->AddEventListener("animationend", &pulses);
    // The same failure again: still one entry, but the toast on screen now pulses.
    publish(events::ProductsRequestFailed{}, 1);
    EXPECT_EQ(value(toast, "z-index"), "1");
    frame(0.5);
    EXPECT_EQ(pulses.count, 1);
    // The element does not own its listener, and this one is a local variable, so it is detached
    // before it goes out of scope.
    toast->RemoveEventListener("animationend", &pulses);

    publish(events::AuthorizationSignInFailed{}, 2);
    EXPECT_EQ(toasts().size(), 2u);
    ASSERT_EQ(this->shown().size("notifications"), 2u);
    EXPECT_EQ(this->shown().text("notifications[0].tittle"), "Connection Error");
    // Builds the expected text from the same table by its key, 8 for the first failure and 9 for
    // the second, so the wording is not repeated here.
    const auto textOf = [](int key) {
        return velk::util::model::binder::fullDescription(*velk::util::model::binder::findNotificationText(key));
    };
    EXPECT_EQ(this->shown().text("notifications[0].desc"), textOf(8));
    EXPECT_EQ(this->shown().text("notifications[1].desc"), textOf(9));
}

TEST_F(ConfirmationsTest, AKeyOnScreenIsPulsedOnceAndToastsStayUntilClosed)
{
    const NotificationDetails invalid{"Invalid Download Location", "The download location no longer exists."};
    controller.displayNotification(3, invalid);
    frame();
    frame(1.0); // slid in
    Rml::ElementList shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    Rml::Element* toast = shown.front();
    EXPECT_TRUE(toast->HasAttribute("open"));
    // Goes with the check further down that the toast is still there after more than 5 s.
    EXPECT_TRUE(toast->IsClassSet("notimer"));
    EXPECT_EQ(onlyText(first(toast, "notification-text")), "Invalid Download Location");
    EXPECT_EQ(value(toast, "z-index"), "0");
    PulseEnds pulses;
    toast->AddEventListener("animationend", &pulses);

    // The key alone decides whether a toast is already on screen. This one has another title and
    // text, yet it pulses the existing toast, which keeps its first wording.
    controller.displayNotification(3, {"Other title", "other text"});
    frame(0.2);
    EXPECT_EQ(value(toast, "z-index"), "1");
    // The pulse has run for 0.2 s here and is over by 0.7 s. A second one, restarted or queued,
    // would show in the count or keep the z-index at "1".
    controller.displayNotification(3, invalid); // during the pulse: nothing more
    frame(0.5);
    EXPECT_EQ(pulses.count, 1);
    EXPECT_EQ(value(toast, "z-index"), "0");
    EXPECT_EQ(toasts().size(), 1u);
    EXPECT_EQ(onlyText(first(toast, "notification-text")), "Invalid Download Location");

    // Toasts stay past the style sheet's 5 s.
    frame(6.0);
    // The extra second gives a slide-out that began during the long step time to show itself.
    frame(1.0);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_FALSE(toast->HasAttribute("close"));
    EXPECT_FALSE(toast->HasAttribute("hide"));
    EXPECT_EQ(pulses.count, 1);
    toast->RemoveEventListener("animationend", &pulses);
    ASSERT_EQ(this->shown().size("notifications"), 1u);
    EXPECT_EQ(this->shown().text("notifications[0].tittle"), invalid.title);
    EXPECT_EQ(this->shown().text("notifications[0].desc"), invalid.description);
}

TEST_F(ConfirmationsTest, AKeyWhoseToastWasClosedIsShownAgain)
{
    controller.displayNotification(3, {"Invalid Download Location", "gone"});
    controller.displayNotification(4, {"Failed Update Check", "later"});
    frame();
    frame(1.0);
    callFromDocument("notificationClosed(0)"); // closed; kept to hold the place of the toast after it
    controller.displayNotification(3, {"Invalid Download Location", "gone"});
    frame();
    // Three elements: the closed toast that holds its place, the one for key 4, and the new one
    // for key 3.
    EXPECT_EQ(toasts().size(), 3u);
    // Both keys count as shown again: showing either pulses its toast and adds none.
    controller.displayNotification(3, {"Invalid Download Location", "gone"});
    controller.displayNotification(4, {"Failed Update Check", "later"});
    frame();
    EXPECT_EQ(toasts().size(), 3u);
}

} // namespace
} // namespace tovlin::test

/*
 * Tests the controller context without the overlay documents: its two callback queues, the order
 * in which it releases its objects, the menu commands it registers and how it treats sign-in
 * redirects given as a command line. The settings are passed by address and are declared before
 * the context, so they outlive it. initGfx() creates the service that most of the tests need, and
 * shutdownGfx() releases it. The redirect tests run against a local backend; results arrive
 * through the message loop, so they pump messages until a condition holds instead of waiting a
 * fixed time.
 */
#include "util/model/ControllerContext.h"

#include "debug/Log.h"
#include "debug/RepeatedLineLimiter.h"
#include "gfx/RenderContext.h"
#include "util/rml/FileInterface.h"
#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "model/details/service/MenuCommands.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"
#include "util/model/MenuCommandTarget.h"
#include "util/model/TestSettings.h"

#include "testing/HeadlessEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using velk::util::model::ControllerContext;

/** Records a change message with whether the service was still there. */
class ClosingListener final : public juce::ChangeListener {
public:
    // Both arguments are kept by reference, so the context and the list have to outlive the
    // listener.
    ClosingListener(ControllerContext& context, std::vector<std::string>& steps) : m_context(context), m_steps(steps) {}
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        m_steps.push_back(m_context.productsService ? "closing listener (service set)" : "closing listener (no service)");
    }

private:
    ControllerContext& m_context;
    std::vector<std::string>& m_steps;
};

TEST(ControllerContextTest, UpdateCallbacksRunOnceAfterTheUpdateAndThoseQueuedMeanwhileWaitAStep)
{
    TemporaryDirectory folder;
    const auto settings = makeControllerSettings(folder.path(), "https://localhost:1");
    ControllerContext context(&settings, [](std::string_view) {});
    std::vector<std::string> calls;

    // Without an engine context only the queue and the flag change.
    context.addRmlUpdateCallback([&](auto) { calls.push_back("first"); });
    context.requestProductViewRefresh();
    EXPECT_TRUE(context.needsProductViewRefresh);
    // The callbacks are only waiting; they run when runRmlUpdateCallbacks() is called further
    // down, after the engine exists.
    EXPECT_TRUE(calls.empty());

    Rml::Testing::HeadlessEngine engine;
    auto& rml = engine.GetContext();
    context.initGfx(quarn::gfx::makeGpuRenderContext()); // the binder reads the service
    context.makeProductsServiceDataBinder(&rml);
    EXPECT_TRUE(context.hasProductsServiceDataBinder());
    engine.Step(0);
    // The engine is idle at this point, with its next update some time away. Without this check
    // the delay of 0 below could not be put down to the callback that was added.
    ASSERT_GT(rml.GetNextUpdateDelay(), 0.0);
    // This callback adds another one while the queue is being run. The new one has to wait for the
    // next run; if it joined the current one, a callback that adds itself again would keep the run
    // from ending.
    context.addRmlUpdateCallback([&](gsl::not_null<ControllerContext*> self) {
        calls.push_back("second");
        self->addRmlUpdateCallback([&](auto) { calls.push_back("queued meanwhile"); });
    });
    EXPECT_EQ(rml.GetNextUpdateDelay(), 0.0); // the next frame step runs

    // The result says whether anything ran: true for the first batch, true for the one callback
    // queued during it, and false once the queue is empty.
    EXPECT_TRUE(context.runRmlUpdateCallbacks());
    EXPECT_THAT(calls, ElementsAre("first", "second"));
    // The refresh requested before the engine existed was carried out in the same run, which
    // cleared the flag.
    EXPECT_FALSE(context.needsProductViewRefresh);
    EXPECT_TRUE(context.runRmlUpdateCallbacks());
    EXPECT_THAT(calls, ElementsAre("first", "second", "queued meanwhile"));
    EXPECT_FALSE(context.runRmlUpdateCallbacks());

    engine.Step(0);
    context.requestProductViewRefresh();
    // A refresh request wakes the engine just as an added callback does; with only the flag set,
    // an idle engine could leave the refresh waiting.
    EXPECT_EQ(rml.GetNextUpdateDelay(), 0.0);
    EXPECT_TRUE(context.runRmlUpdateCallbacks());

    context.destroyProductsServiceDataBinder();
    EXPECT_EQ(context.rmlContext, nullptr);
    EXPECT_FALSE(context.hasProductsServiceDataBinder());
}

TEST(ControllerContextTest, OutOfUpdateCallbacksRunAfterTheCallerReturnsAndNotAfterTheContextIsGone)
{
    // The folder need not exist, because this test never calls initGfx() and so has no service.
    const auto settings = makeControllerSettings("/nonexistent", "https://localhost:1");
    std::vector<std::string> calls;
    {
        ControllerContext context(&settings, [](std::string_view) {});
        context.addOutOfRmlUpdateCallback([&](auto) { calls.push_back("posted"); });
        // Added to the list after the callback was handed over, yet expected first: the callback
        // is posted to the message loop and not run inside the call.
        calls.push_back("returned");
        ASSERT_TRUE(runQueuedMessages());
        EXPECT_THAT(calls, ElementsAre("returned", "posted"));
        // Still queued when the scope ends and the context is destroyed. The list lives outside
        // that scope, so a callback that ran after all would show up as "late" in the last check.
        context.addOutOfRmlUpdateCallback([&](auto) { calls.push_back("late"); });
    }
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_THAT(calls, ElementsAre("returned", "posted"));
}

TEST(ControllerContextTest, ShutdownGfxTellsTheListenerWhileTheServiceExistsThenReleasesInOrder)
{
    TemporaryDirectory folder;
    const auto settings = makeControllerSettings(folder.path(), "https://localhost:1");
    std::vector<std::string> steps;
    ControllerContext::Options options;
    // The probe writes into the same list as the listener, so a single comparison covers the order
    // between the two. The step's name is copied into a string, since the view may not outlast the
    // call.
    options.teardownProbe = [&](std::string_view step) { steps.emplace_back(step); };
    ControllerContext context(&settings, [](std::string_view) {}, options);
    ClosingListener listener(context, steps);
    context.serviceClosingBroadcaster.addChangeListener(&listener);

    context.initGfx(quarn::gfx::makeGpuRenderContext());
    ASSERT_NE(context.productsService, nullptr);
    EXPECT_NE(context.getRenderContext(), nullptr);
    EXPECT_NE(context.getRenderInterface(), nullptr);
    ASSERT_NE(context.getFileInterface(), nullptr);
    // In RmlUi a file handle of 0 means that opening failed, so any other value shows that the
    // file was found.
    EXPECT_NE(context.getFileInterface()->Open("gui/alert.rml"), 0u);

    context.shutdownGfx();
    // No messages are pumped in between, so the listener has to be told synchronously, during the
    // shutdown itself. It comes first, while the service can still be used; the service then goes
    // before the render objects, and the file interface is last.
    EXPECT_THAT(steps, ElementsAre("closing listener (service set)", "service", "render context",
                                   "render interface", "file interface"));
    EXPECT_EQ(context.productsService, nullptr);
    EXPECT_EQ(context.getRenderContext(), nullptr);
    EXPECT_EQ(context.getRenderInterface(), nullptr);
    EXPECT_EQ(context.getFileInterface(), nullptr);
    // The listener was declared after the context and is destroyed before it, so it is taken out
    // of the broadcaster first.
    context.serviceClosingBroadcaster.removeChangeListener(&listener);
}

// The service's menu commands as the command manager sees them: one target per service, each
// command with category "Menu", its key with Ctrl, disabled by its rule (signed out here), run
// through the manager; an unknown id fills nothing.
TEST(ControllerContextTest, TheCommandManagerHoldsTheServicesMenuCommandsUntilShutdown)
{
    using velk::model::details::service::MenuCommands;
    TemporaryDirectory folder;
    const auto settings = makeControllerSettings(folder.path(), "https://localhost:1");
    ControllerContext context(&settings, [](std::string_view) {});
    TestLogger log;
    auto& manager = context.commandManager;

    context.initGfx(quarn::gfx::makeGpuRenderContext());
    // 0 is not the id of a command; the call is used only to get at the manager's first target.
    auto* const first = dynamic_cast<velk::util::model::MenuCommandTarget*>(manager.getFirstCommandTarget(0));
    ASSERT_NE(first, nullptr);
    // The chain of targets ends here, so a command that this target does not know is not passed on
    // to another.
    EXPECT_EQ(first->getNextCommandTarget(), nullptr);
    EXPECT_EQ(manager.getNumCommands(), 11);
    for (const auto& command : MenuCommands::all()) {
        SCOPED_TRACE(command.shortName);
        const auto* info = manager.getCommandForID(command.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->shortName, juce::String(command.shortName));
        EXPECT_EQ(info->description, juce::String(command.description));
        EXPECT_EQ(info->categoryName, juce::String("Menu"));
        // A key of 0 stands for a command without a shortcut, which must register no key press at
        // all rather than an empty one.
        if (command.key == 0) {
            EXPECT_TRUE(info->defaultKeypresses.isEmpty());
        } else {
            ASSERT_EQ(info->defaultKeypresses.size(), 1);
            // commandModifier is JUCE's modifier for shortcuts: Ctrl on Windows and Linux, the
            // Command key on macOS.
            EXPECT_EQ(info->defaultKeypresses[0], juce::KeyPress(command.key, juce::ModifierKeys::commandModifier, 0));
        }
        juce::ApplicationCommandInfo current(command.id);
        // The lookup also fills the info from the target, so the flags checked next are those of
        // this moment and not the ones stored at registration.
        ASSERT_EQ(manager.getTargetForCommand(command.id, current), first);
        EXPECT_EQ(current.flags, command.rule == MenuCommands::Rule::kAlways ? 0 : juce::ApplicationCommandInfo::isDisabled);
    }

    int manuals = 0;
    velk::model::events::EventSubscriber listener(context.getEventBroadcaster());
    listener.subscribe<velk::model::events::OpenManual>([&](auto) { ++manuals; });
    EXPECT_TRUE(manager.invokeDirectly(MenuCommands::kManual, false));
    // The command has already run when the call above returns, but its event is delivered through
    // the message loop.
    EXPECT_TRUE(pumpMessagesUntil([&] { return manuals == 1; }));
    // The commands have the ids 1 to 11, so 12 is the first id past the end, and 0 in the loop
    // below is the one before the start.
    EXPECT_FALSE(first->perform(juce::ApplicationCommandTarget::InvocationInfo(12)));

    for (const int unknown : {0, 12}) {
        juce::ApplicationCommandInfo record(unknown);
        first->getCommandInfo(unknown, record);
        // The record must stay as its constructor left it, with no name and no flags.
        EXPECT_TRUE(record.shortName.isEmpty());
        EXPECT_EQ(record.flags, 0);
    }
    EXPECT_THAT(failedChecks(log), ElementsAre("false", "false"));

    // A new service brings its own target; after shutdown the manager reaches none.
    context.initGfx(quarn::gfx::makeGpuRenderContext());
    // Only the presence of a target is checked, not that it differs from the first one: a new
    // object may be placed at the address of one already freed.
    EXPECT_NE(dynamic_cast<velk::util::model::MenuCommandTarget*>(manager.getFirstCommandTarget(0)), nullptr);
    // Still 11 and not 22: registering the commands for the second service replaces the entries of
    // the same ids.
    EXPECT_EQ(manager.getNumCommands(), 11);
    context.shutdownGfx();
    EXPECT_EQ(manager.getFirstCommandTarget(0), nullptr);
}

TEST(ControllerContextTest, ARedirectFromTheSignInPageSignsInOnlyWithTheStateTheServiceBegan)
{
    TemporaryDirectory folder;
    const std::string redirectUri = signInRedirectUri();
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    // The first star unwraps the result, the second the pointer inside it, so the result has to be
    // checked beforehand.
    auto& backend = **started;
    const auto& clientId = backend.identity().options().clientId;
    const auto settings = makeControllerSettings(folder.path(), backend.baseUrl(), clientId);

    TestLogger log;
    ControllerContext::Options options;
    // Makes the context accept the certificate of the local backend, by way of the backend's own
    // CA file.
    options.trust = velk::backend::TlsTrust{backend.caFile()};
    ControllerContext context(&settings, [](std::string_view) {}, options);
    context.initGfx(quarn::gfx::makeGpuRenderContext());
    auto& service = *context.productsService;

    // Before the service is initialised nothing happens.
    context.processCommandLine(redirectUri + "&code=early");
    EXPECT_TRUE(failedChecks(log).empty());

    service.initialize();
    // The sign-in address becomes available only some time after initialize(), and beginSignIn()
    // comes after it. The 30 s are an upper limit, not a fixed wait.
    ASSERT_TRUE(pumpMessagesUntil([&] { return service.getAuthUrl().has_value(); }, std::chrono::seconds(30)));
    const auto challenge = service.beginSignIn();
    ASSERT_TRUE(challenge.has_value());
    // Plays the part of the browser: it obtains a code tied to this sign-in's challenge. "S256" is
    // the PKCE method in which the challenge is the SHA-256 hash of a verifier that the client
    // presents later.
    const auto code = backend.identity().authorize({clientId, redirectUri, challenge->codeChallenge, "S256"});
    ASSERT_TRUE(code.has_value());
    const velk::localbackend::RouteMatch tokenRoute{"/identity/token", "POST", {}};

    // Another state: refused before any token request.
    log.clear();
    // The code is the real one, so the forged state alone can be the reason that no token is
    // requested.
    context.processCommandLine(redirectUri + "&code=" + *code + "&state=forged");
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_FALSE(service.hasRefreshToken());
    EXPECT_TRUE(backend.requests().matching(tokenRoute).empty());
    // The empty hint matches no partner: a warning, and sign-in goes on without an app callback.
    EXPECT_TRUE(failedChecks(log).empty());
    EXPECT_EQ(log.count(quarn::debug::kWarn, "names no known partner"), 1u);

    // The same code now succeeds with the right state, so the refused attempt used up neither of
    // them. The whole argument is in double quotes here, which have to be taken off before it is
    // read.
    context.processCommandLine("\"" + redirectUri + "&code=" + *code + "&state=" + challenge->state + "\"");
    ASSERT_TRUE(pumpMessagesUntil([&] { return service.hasRefreshToken(); }, std::chrono::seconds(30)));
    // Exactly one request: the refused redirect did not send one late.
    EXPECT_EQ(backend.requests().matching(tokenRoute).size(), 1u);
    // Neither code nor state reaches the log.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find(*code), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(challenge->state), std::string::npos) << line.text;
    }
    context.shutdownGfx();
}

// Signed in, a redirect with a code and a partner's hint is acted on only when it carries the state
// of the partner connection begun here: any other (any local program or web page can hand one
// over) reads no user record and switches no partner.
TEST(ControllerContextTest, SignedInARedirectIsActedOnOnlyWithTheStateOfThePartnerConnectionBegunHere)
{
    TemporaryDirectory folder;
    const std::string redirectUri = signInRedirectUri();
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    auto& backend = **started;
    const auto& clientId = backend.identity().options().clientId;
    const auto settings = makeControllerSettings(folder.path(), backend.baseUrl(), clientId);
    ControllerContext::Options options;
    options.trust = velk::backend::TlsTrust{backend.caFile()};
    ControllerContext context(&settings, [](std::string_view) {}, options);
    context.initGfx(quarn::gfx::makeGpuRenderContext());
    auto& service = *context.productsService;
    namespace events = velk::model::events;
    std::size_t serviceStarts = 0;
    std::size_t attempts = 0;
    // Counts the redirects that got past the state check; the other two counters only mark stages
    // to wait for.
    std::size_t actedOn = 0;
    events::EventSubscriber listener(context.getEventBroadcaster());
    listener.subscribe<events::ProductServiceStarted>([&](auto) { ++serviceStarts; });
    listener.subscribe<events::PartnerAttemptConnect>([&](auto) { ++attempts; });
    listener.subscribe<events::RedirectFromPartner>([&](auto) { ++actedOn; });

    service.initialize();
    ASSERT_TRUE(pumpMessagesUntil([&] { return service.getAuthUrl().has_value(); }, std::chrono::seconds(30)));
    const auto challenge = service.beginSignIn();
    ASSERT_TRUE(challenge.has_value());
    const auto code = backend.identity().authorize({clientId, redirectUri, challenge->codeChallenge, "S256"});
    ASSERT_TRUE(code.has_value());
    context.processCommandLine(redirectUri + "&code=" + *code + "&state=" + challenge->state);
    // The rest of the test needs a signed-in user, and this event marks that the service has
    // started for one.
    ASSERT_TRUE(pumpMessagesUntil([&] { return serviceStarts > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(runQueuedMessages());
    const auto& partners = service.getAvailablePartners();
    const auto northwind = std::ranges::find(partners, std::string("northwind"), &velk::model::Partner::authAlias);
    ASSERT_NE(northwind, partners.end());
    const auto northwindId = northwind->id;
    const auto target = service.getTargetPartnerId();
    // If the hinted partner were the target already, the switch at the end would prove nothing.
    ASSERT_NE(target, northwindId);
    const velk::localbackend::RouteMatch userRoute{"/client/api/v3/users", "POST", {}};
    // Sign-in may itself have used this route, so later counts are compared with this number and
    // not with zero.
    const auto userRecords = backend.requests().matching(userRoute).size();

    // Created after the sign-in, so its counts cover only the redirects sent from here on.
    TestLogger log;
    // One redirect without a state and one with a wrong state; both have to leave the target and
    // the number of user requests as they were.
    for (const char* state : {"", "&state=forged"}) {
        SCOPED_TRACE(state);
        context.processCommandLine(redirectUri + "&code=x&kc_idp_hint=northwind" + state);
        ASSERT_TRUE(runQueuedMessages());
        EXPECT_EQ(actedOn, 0u);
        EXPECT_EQ(service.getTargetPartnerId(), target);
        EXPECT_EQ(backend.requests().matching(userRoute).size(), userRecords);
    }
    // No connection was begun: one warning, the second held back by its limit.
    EXPECT_EQ(log.count(quarn::debug::kWarn, "Sign-in redirect ignored: no partner connection was begun here"), 1u);

    service.refreshPartnerConnectInfo(northwindId);
    ASSERT_TRUE(pumpMessagesUntil([&] { return attempts > 0; }, std::chrono::seconds(30)));
    // The attempt is read only after the event that announces it, since it holds the state this
    // redirect has to carry.
    const std::string connected = redirectUri + "&code=y&kc_idp_hint=northwind&state=" + service.getPartnerConnectAttempt()->state;
    context.processCommandLine(connected);
    // The same redirect a second time: its state is good for one use, so the count below has to
    // stay at 1.
    context.processCommandLine(connected);
    // A target chosen while the first full refresh still runs is taken once its first page is in.
    ASSERT_TRUE(pumpMessagesUntil([&] { return actedOn > 0 && service.getTargetPartnerId() == northwindId; },
                                  std::chrono::seconds(30)));
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(actedOn, 1u) << "once";
    // Redirects that are turned away give warnings, which do not count as failed checks.
    EXPECT_TRUE(failedChecks(log).empty());
    context.shutdownGfx();
}

// Any local program can hand the running instance redirects: one that lacks its parameters,
// sent over and over, gives each warning at most once per interval, with a count.
TEST(ControllerContextTest, RedirectsSentOverAndOverWarnOncePerIntervalWithACount)
{
    TemporaryDirectory folder;
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    auto& backend = **started;
    const auto settings = makeControllerSettings(folder.path(), backend.baseUrl(), backend.identity().options().clientId);
    ControllerContext::Options options;
    options.trust = velk::backend::TlsTrust{backend.caFile()};
    // Held by pointer so that the test can destroy the context while the log still exists and then
    // read what it wrote on its way out.
    auto context = std::make_unique<ControllerContext>(&settings, [](std::string_view) {}, options);
    context->initGfx(quarn::gfx::makeGpuRenderContext());
    context->productsService->initialize();
    // Redirects that come before initialisation are dropped without a warning, so the counts below
    // would be zero without this.
    ASSERT_TRUE(context->productsService->isInitialized());

    TestLogger log;
    // The redirect carries neither parameter, so every one of them sets off both warnings, and
    // each warning has to add up to this number.
    constexpr int kRedirects = 200;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRedirects; ++i)
        context->processCommandLine(settings.authRedirectUri);
    // At most one line per interval begun while the redirects came.
    const auto intervals = static_cast<std::size_t>(
        (std::chrono::steady_clock::now() - begin) / quarn::debug::RepeatedLineLimiter::kDefaultInterval);
    for (const char* lacking : {"Sign-in redirect without \"code\"", "Sign-in redirect without \"kc_idp_hint\""}) {
        SCOPED_TRACE(lacking);
        EXPECT_GE(log.count(quarn::debug::kWarn, lacking), 1u);
        // The division rounds down. If the loop took less than one interval the limit is 1 + 0,
        // which with the check above means exactly one line; each full interval that passed allows
        // one more.
        EXPECT_LE(log.count(quarn::debug::kWarn, lacking), 1 + intervals);
    }

    // What was left out is counted, at the latest when the context goes: every redirect is in.
    context->shutdownGfx();
    // Destroying the context writes out the counts still held back, so the lines are added up only
    // after this.
    context.reset();
    for (const char* lacking : {"Sign-in redirect without \"code\"", "Sign-in redirect without \"kc_idp_hint\""}) {
        SCOPED_TRACE(lacking);
        std::size_t counted = 0;
        for (const auto& line : log.lines()) {
            if (!line.text.starts_with(lacking))
                continue;
            const auto more = line.text.find("(and ");
            // A line stands for itself plus the number after "(and ", a marker five characters
            // long, hence the offset. A line with "(and 199" counts as 1 + 199 = 200, and one
            // without the marker as 1.
            counted += 1 + (more == std::string::npos ? 0 : std::stoul(line.text.substr(more + 5)));
        }
        EXPECT_EQ(counted, std::size_t{kRedirects});
    }
}

} // namespace
} // namespace tovlin::test

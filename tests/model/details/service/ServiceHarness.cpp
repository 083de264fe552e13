/*
 * Runs a real ProductsService against a local backend, with its settings file and folders in a
 * directory of the harness, and records the events and callbacks it produces. The constructor goes
 * from backend to settings file to service, since each step needs the one before. Tests then act
 * on the service and use the waiting methods, which pump the message loop until a condition holds
 * or time runs out. settle and waitUntilIdle build on these to tell when follow-up work has ended
 * too. TaskThreadBlocker holds the task thread, so that tests can queue work behind it.
 */
#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "model/details/service/EventCoverage.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>

namespace velk::model::details::service {

// Blocks until a job posted now has run. The job refers to the local promise, which works because
// this call does not return before the job has set it.
void CoreServiceTestAccess::waitForJobQueue(CoreService& core)
{
    std::promise<void> done;
    core.m_jobQueue->post([&done] { done.set_value(); });
    done.get_future().wait();
}

} // namespace velk::model::details::service

namespace tovlin::test {

namespace events = velk::model::events;

// Subscribes to every type in the two event lists, so a type added to either is recorded without a
// change here. The handlers capture this, so the recorder must stay at its address while
// subscribed.
EventRecorder::EventRecorder(events::EventBroadcaster& bus) : m_subscriber(&bus)
{
// #Name turns the type's name into the recorded text, which is why tests look events up by the
// exact type name.
#define TOVLIN_RECORD_EMPTY_EVENT(Name)                                                              \
    m_subscriber.subscribe<events::Name>([this](const events::Name&) {                               \
        noteEventSeen(#Name);                                                                        \
        m_events.push_back({#Name, std::nullopt});                                                   \
    });
#define TOVLIN_RECORD_PRODUCT_EVENT(Name)                                                            \
    m_subscriber.subscribe<events::Name>(                                                            \
        [this](const events::Name& event) {                                                          \
            noteEventSeen(#Name);                                                                    \
            m_events.push_back({#Name, event.productId});                                            \
        });
    VELK_EMPTY_EVENTS(TOVLIN_RECORD_EMPTY_EVENT)
    VELK_PRODUCT_EVENTS(TOVLIN_RECORD_PRODUCT_EVENT)
#undef TOVLIN_RECORD_EMPTY_EVENT
#undef TOVLIN_RECORD_PRODUCT_EVENT
}

std::vector<std::string> EventRecorder::names() const
{
    std::vector<std::string> names;
    names.reserve(m_events.size());
    for (const auto& event : m_events)
        names.push_back(event.name);
    return names;
}

std::size_t EventRecorder::count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(m_events.begin(), m_events.end(), [name](const RecordedEvent& event) { return event.name == name; }));
}

// Throws when the setup fails, because GoogleTest's ASSERT macros cannot be used in a constructor.
ServiceHarness::ServiceHarness(ServiceHarnessOptions options) : m_options(std::move(options))
{
    auto started = LocalBackend::start(m_options.backend);
    if (!started)
        throw std::runtime_error("local backend did not start: " + started.error().detail);
    m_backend = std::move(*started);

    if (m_options.storedSignIn || !m_options.storedSettings.empty()) {
        juce::PropertiesFile file(settingsFileOptions());
        if (m_options.storedSignIn) {
            // The tokens are issued by the same backend the service will talk to, so that it
            // recognises the stored refresh token.
            const auto tokens = m_backend->identity().issueTokens();
            m_storedToken = velk::backend::RefreshTokenData{tokens.refreshToken, tokens.clientId};
            file.setValue("refresh_token", juce::String(m_storedToken->refreshToken));
            file.setValue("client_id", juce::String(m_storedToken->clientId));
        }
        // Written after the tokens, so a stored setting with the key "refresh_token" or
        // "client_id" replaces the issued value in the file, while m_storedToken keeps the issued
        // one.
        for (const auto& [key, value] : m_options.storedSettings)
            file.setValue(juce::String(key), juce::String(value));
        if (!file.save())
            throw std::runtime_error("cannot write the settings file");
    }
    // The hook runs when the file is saved but before the service exists, the last moment to
    // change what the service will read.
    if (m_options.beforeService)
        m_options.beforeService(settingsFile());

    m_saveDirectoryText = m_options.saveDirectory.value_or(saveDirectory().string());
    const std::string contentParent = this->contentParent().string();
    const std::string downloadParent = (directory() / "downloads").string();
    const std::string& clientId = m_backend->identity().options().clientId;

    // Tests compare some of these values literally, such as the platform, the hash and default
    // partner 1. The trust setting names the local backend's own CA file, which its TLS
    // certificate is checked against.
    ProductsService::Settings settings{
        .authClientId = clientId,
        .version = m_options.appVersion,
        .hash = "0123abcd",
        .platform = "Linux",
        .platformVersion = "test",
        .contentHost = m_backend->baseUrl(),
        .saveDirectory = m_saveDirectoryText,
        .contentLocationParentPath = contentParent,
        .downloadLocationParentPath = downloadParent,
        .propertiesFileOptions = settingsFileOptions(),
        .defaultPartnerId = velk::model::PartnerId{1},
        .trust = velk::backend::TlsTrust{m_backend->caFile()},
    };
    settings.networkTimeout = m_options.networkTimeout.value_or(kTestNetworkTimeout);

    // Without withCallbacks these stay empty and are passed to the service that way.
    std::function<void(std::string_view)> registerUserId;
    std::function<bool(std::string)> registerUrl;
    std::function<bool(std::string&&, const std::string&)> registerFile;
    std::function<void(std::vector<std::string>)> releaseUrls;
    if (m_options.withCallbacks) {
        releaseUrls = [this](std::vector<std::string> kept) { m_releasedUrlCalls.push_back(std::move(kept)); };
        // The id is stored before the hook runs, so a hook that reads the recorded ids already
        // finds it.
        registerUserId = [this](std::string_view id) {
            m_userIds.emplace_back(id);
            if (m_userIdHook)
                m_userIdHook(id);
        };
        // The URL and file lists are filled under m_registeredMutex, and their getters copy them
        // under the same lock, so a test may read them while the service still registers.
        registerUrl = [this](std::string url) {
            const std::lock_guard lock(m_registeredMutex);
            m_registeredUrls.push_back(std::move(url));
            return true;
        };
        registerFile = [this](std::string&&, const std::string& name) {
            const std::lock_guard lock(m_registeredMutex);
            m_registeredFiles.push_back(name);
            return true;
        };
    }
    // The callbacks capture this, so the harness must not move and has to outlive the service.
    m_service = std::make_unique<ProductsService>(&m_bus, settings, std::move(registerUserId), std::move(registerUrl),
                                                  std::move(registerFile), std::move(releaseUrls));
    // A weak pointer, so that the harness does not itself keep the core alive and destroyService
    // can see it end.
    m_core = core().weak_from_this();
}

// Ends the service while the backend, the bus and the recorders still exist. A test that called
// destroyService itself has left m_service null. A core that outlives the wait is reported as a
// test failure, since a destructor should not throw.
ServiceHarness::~ServiceHarness()
{
    if (m_service && !destroyService())
        ADD_FAILURE() << "the product service was still alive after its facade was destroyed";
}

// The constructor, the service and storedSetting all use these options, which is what makes them
// open the same file.
juce::PropertiesFile::Options ServiceHarness::settingsFileOptions() const
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tovlin";
    options.filenameSuffix = ".settings";
    // An absolute folder name replaces the home folder JUCE would put it in.
    options.folderName = juce::String((m_directory.path() / "settings").string());
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    return options;
}

std::vector<std::string> ServiceHarness::failedChecks() const
{
    constexpr std::string_view kBegin = "Assertion \"";
    constexpr std::string_view kEnd = "\" failed in ";
    std::vector<std::string> expressions;
    for (const auto& line : m_log.lines()) {
        if (line.level != quarn::debug::kCritical || !line.text.starts_with(kBegin))
            continue;
        // The last match is taken, so an expression that contains the end text itself stays whole.
        // For 'Assertion "a == b" failed in f' the expression starts at 11 and end is 17, giving
        // the 6 characters "a == b". The two markers can share one quote, as in 'Assertion "
        // failed in f', where end is 10; the size check keeps the length from wrapping below zero.
        const auto end = line.text.rfind(kEnd);
        if (end != std::string::npos && end >= kBegin.size())
            expressions.push_back(line.text.substr(kBegin.size(), end - kBegin.size()));
    }
    return expressions;
}

bool ServiceHarness::waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    return pumpMessagesUntil(predicate, timeout);
}

// Counts everything recorded so far, so events that came before the call can satisfy it at once.
// Clear the recorder first to wait for a new one.
bool ServiceHarness::waitForEvent(std::string_view name, std::size_t count)
{
    return waitFor([&] { return m_events.count(name) >= count; });
}

void ServiceHarness::waitForTaskThread()
{
    // The lowest priority runs after everything posted so far. Waiting from another thread keeps
    // to the rule that only workers block on the task thread.
    std::thread waiter([this] {
        (void)core().performSyncApiClientTask(
            velk::model::details::service::TaskPriority{std::numeric_limits<std::int64_t>::min()}, [] {});
    });
    waiter.join();
}

bool ServiceHarness::settle()
{
    // There is no core left to ask once destroyService has run.
    if (m_service)
        waitForTaskThread();
    // Messages are handled in posting order: once a marker posted now has run, everything before
    // it has. Deliveries the handled messages triggered come after the marker, so go round again
    // until the bus has nothing left.
    for (int round = 0; round < 100; ++round) {
        // Work the service cut into slices runs on timer ticks: it is part of what settles.
        if (m_service && !waitFor([this] { return !velk::model::details::service::CoreServiceTestAccess::hasPendingSlices(core()); }))
            return false;
        // Shared with the callback, because after a timed-out wait the callback may still run when
        // this call has returned.
        auto handled = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([handled] { *handled = true; });
        if (!waitFor([&] { return *handled; }))
            return false;
        // Handling the messages may have queued new events or slices, so both are checked again
        // before the state counts as settled.
        if (!m_bus.isUpdatePending() && !(m_service && velk::model::details::service::CoreServiceTestAccess::hasPendingSlices(core())))
            return true;
    }
    return false;
}

// Needs a harness with a stored sign-in. The event counts include everything recorded earlier, so
// this suits a first start on a fresh recorder.
bool ServiceHarness::startSignedIn()
{
    m_service->initialize();
    return waitForEvent("ProductServiceStarted") && waitForEvent("IsFetchingProductsNewSearch", 2) && waitUntilIdle();
}

bool ServiceHarness::waitUntilIdle()
{
    // A settled answer may post further requests: go round until nothing is under way.
    for (int round = 0; round < 100; ++round) {
        if (!waitFor([this] { return !core().isFetchingFromServer(); }) || !settle())
            return false;
        if (!core().isFetchingFromServer())
            return true;
    }
    return false;
}

// Plays the browser's part of the sign-in: the backend issues a code for the service's challenge,
// and the code goes back with the matching state. Gives nullopt if either step fails; a returned
// challenge only means that signIn was called, so the caller still has to wait for the outcome.
std::optional<velk::model::ProductsService::SignInChallenge> ServiceHarness::signInWithCode(
    const std::optional<std::string>& partnerHint)
{
    auto challenge = m_service->beginSignIn();
    if (!challenge)
        return std::nullopt;
    const auto& identity = m_backend->identity().options();
    const auto code = m_backend->identity().authorize(
        {identity.clientId, identity.redirectUri, challenge->codeChallenge, "S256"});
    if (!code)
        return std::nullopt;
    m_service->signIn({*code, identity.clientId, identity.redirectUri, challenge->state}, partnerHint);
    return challenge;
}

// Dropping the facade may leave the core held by work under way, so messages are pumped until the
// last owner lets go. False means that it was still alive at the timeout.
bool ServiceHarness::destroyService()
{
    m_service.reset();
    return waitFor([this] { return m_core.expired(); });
}

std::optional<std::string> ServiceHarness::storedSetting(const std::string& key) const
{
    // The service writes the file beside the message thread: the saves asked for so far land first.
    if (const auto core = m_core.lock())
        velk::model::details::service::CoreServiceTestAccess::waitForProductsCacheWriter(*core);
    // Opened anew on each call, so the answer comes from the disk and not from the service's
    // memory.
    juce::PropertiesFile file(settingsFileOptions());
    if (!file.containsKey(key))
        return std::nullopt;
    return file.getValue(key).toStdString();
}

std::filesystem::path ServiceHarness::settingsFile() const
{
    return settingsFileOptions().getDefaultFile().getFullPathName().toStdString();
}

std::vector<std::string> ServiceHarness::registeredUrls() const
{
    const std::lock_guard lock(m_registeredMutex);
    return m_registeredUrls;
}

std::vector<std::string> ServiceHarness::registeredFiles() const
{
    const std::lock_guard lock(m_registeredMutex);
    return m_registeredFiles;
}

std::size_t ServiceHarness::requestCount(const std::string& path) const
{
    return m_backend->requests().matching({path, "", {}}).size();
}

// The sync call blocks its caller, so it gets a thread of its own. That thread uses m_entered and
// m_release at once, so both must be declared ahead of m_thread. The core has to outlive the
// blocker.
TaskThreadBlocker::TaskThreadBlocker(velk::model::details::service::CoreService& core)
    : m_thread([this, &core] {
        (void)core.performSyncApiClientTask(
            velk::model::details::service::TaskPriority{std::numeric_limits<std::int64_t>::max()}, [this] {
                m_entered.open();
                // The limit frees the task thread even if release is never called.
                m_release.wait(kServiceWaitTimeout);
            });
    })
{
    // Returning only once the task is running ensures that whatever a test posts next has to wait
    // behind it.
    if (!m_entered.wait(kServiceWaitTimeout))
        ADD_FAILURE() << "the task thread did not take the blocking task";
}

// Releasing comes first, or the join would last until the blocking task's wait times out. After an
// earlier release by the test, this opens the gate a second time.
TaskThreadBlocker::~TaskThreadBlocker()
{
    release();
    m_thread.join();
}

void TaskThreadBlocker::release()
{
    m_release.open();
}

} // namespace tovlin::test

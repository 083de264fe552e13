/*
 * Runs an import controller against scripted callbacks and checks the states it reports, the order
 * of its calls and the threads they run on. A test builds the controller with makeController,
 * whose three listeners append to a shared notifications record, then starts imports whose
 * callbacks log themselves in a second record before they do what a FakeImport tells them. Gates
 * hold a run at a known point while the test thread pauses, cancels or switches flow, and waits on
 * the records tell the test how far the other threads have come. The controller must exist before
 * import, resume or observe is called, since they dereference it. Tests that reuse the records for
 * several cases clear them in between, because a wait is also met by entries recorded earlier.
 */
#include "model/details/ImportController.h"

#include "debug/Log.h"
#include "support/TestLogger.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using velk::model::Bytes;
using velk::model::BytesPerSecond;
using velk::model::ImportFlow;
using velk::model::ImportState;
using velk::model::ProductId;
using velk::model::details::AssetPackageId;
using velk::model::details::ImportController;
using velk::model::details::TransferRateMeter;
using Phase = velk::model::ImportState::Phase;
using namespace std::chrono_literals;

using tovlin::test::Gate;

namespace {

// Every wait ends after this long, so a deadlock fails the test instead of hanging it.
constexpr auto kTimeout = 10s;

constexpr ProductId kFirst{1};
constexpr ProductId kSecond{2};
constexpr ProductId kThird{3};


/** Waits, from any thread, for a condition over recorded items. */
template<typename Item>
class Record {
public:
    // Wakes the waiters on every addition; each one then checks its own predicate again, so waits
    // for different items can share one record.
    void add(Item item)
    {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        m_condition.notify_all();
    }

    // Returns a copy taken under the lock, so a caller can loop over it while other threads go on
    // adding.
    std::vector<Item> items() const
    {
        const std::lock_guard lock(m_mutex);
        return m_items;
    }

    // Does not wake waiters, so waitFor suits conditions that additions make true, not a wait for
    // the record to become empty.
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_items.clear();
    }

    // The predicate is tested before the first wait, so items added earlier count, and false means
    // that it still did not hold when the time ran out. It runs with the mutex held and must not
    // call a method of the same record, which would lock that mutex a second time.
    template<typename Predicate>
    bool waitFor(Predicate predicate) const
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, kTimeout, [&] { return predicate(m_items); });
    }

private:
    // Mutable, as is the condition, so that the const items and waitFor can lock.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    std::vector<Item> m_items;
};

/** One call of an import callback: "details", "preCleanup", "download 2", "install p1-2.zip",
    "cleanup p1-2.zip last", with the product and the calling thread. */
struct Call {
    ProductId productId;
    std::string what;
    // Compared between calls to tell whether a step ran on the job-queue thread or on the pool.
    std::thread::id thread;
};

enum class Kind { kStart, kProgress, kEnd };

// Holds the state that the listener was handed, so a test can look at an earlier moment after the
// controller has moved on.
struct Notification {
    Kind kind;
    ProductId productId;
    ImportState state;
};

// Builds the path that the fake download returns and that install and clean-up are then called
// with: product 1 and package 2 give "p1-2.zip". Tests match the recorded labels against these
// strings.
std::string archiveName(ProductId productId, AssetPackageId packageId)
{
    return fmt::format("p{}-{}.zip", productId.value, packageId.value);
}

/** What one import's callbacks do; each default completes at once. */
struct FakeImport {
    // The package id ends up in the recorded labels: with this default, id 1 gives "download 1"
    // and, for product 1, "install p1-1.zip".
    std::vector<ImportController::PackageDetail> packages{{AssetPackageId{1}, 100, 100}};
    // Runs after "details" has been recorded, so a test that has seen that call knows the run has
    // reached this point, even if it is being held here.
    std::function<void()> beforeDetails = [] {};
    /** What the pre-clean-up answers. */
    bool prepared = true;
    // Hands on what progress answers: a false from it makes the download callback return no path,
    // which is how a fake download reports failure.
    std::function<bool(AssetPackageId, const ImportController::DownloadProgress&)> download =
        [](AssetPackageId, const ImportController::DownloadProgress& progress) { return progress(1.0, Bytes{100}); };
    std::function<bool(const std::string&, const ImportController::InstallProgress&)> install =
        [](const std::string&, const ImportController::InstallProgress& progress) { return progress(1.0); };
};

// The records belong to the fixture and not to the controller, so they can still be read after a
// test has destroyed the controller.
class ImportControllerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Gates open first, so that a run a failed test left waiting can end.
        for (auto& gate : m_gates)
            gate.open();
        // Destroyed before the log is checked, so that critical messages logged while the
        // controller shuts down are counted too.
        controller.reset();
        EXPECT_EQ(logger.count(quarn::debug::kCritical), 0u) << "no failed check";
    }

    /** A gate that lives as long as the test's controller. */
    Gate& newGate() { return m_gates.emplace_back(); }

    /** A fake whose package-details call holds the job queue until the gate opens. */
    FakeImport heldBy(Gate& gate)
    {
        FakeImport fake;
        fake.beforeDetails = [&gate] { gate.wait(); };
        return fake;
    }

    /** Records the product's state as a callback sees it, under a label. */
    void observe(ProductId productId, std::string label)
    {
        // Meant to be called from inside a fake's callback, between two progress reports, to catch
        // a value that the next report would replace. A product without a state is recorded as an
        // empty optional and not left out.
        observed.add({std::move(label), controller->getImportState(productId)});
    }

    std::vector<std::optional<ImportState>> observedAs(const std::string& label) const
    {
        std::vector<std::optional<ImportState>> result;
        for (const auto& [itemLabel, state] : observed.items())
            if (itemLabel == label)
                result.push_back(state);
        return result;
    }

    /** The state of the product's last end callback. */
    ImportState endOf(ProductId productId) const
    {
        // A product that was paused and resumed has two end notifications, and the last one tells
        // how the resumed run went. With no end at all the test is marked as failed and gets a
        // default state, so that it can go on to its other checks.
        const auto ends = notificationsOf(productId, Kind::kEnd);
        if (ends.empty()) {
            ADD_FAILURE() << "no end of product " << productId.value;
            return {};
        }
        return ends.back().state;
    }

    // Call it once the earlier runs have ended; entries they add later would count for the next
    // case.
    void clearRecords()
    {
        calls.clear();
        notifications.clear();
        observed.clear();
    }

    // Called again in the same test, it destroys the previous controller within the assignment,
    // after the new one has been constructed. The flow and the listeners are set before the first
    // import, so that no notification goes unrecorded.
    void makeController(ImportFlow flow = ImportFlow::kSequential, std::int64_t count = 2,
                        TransferRateMeter::Now now = &TransferRateMeter::steadyNow)
    {
        controller = std::make_unique<ImportController>(count, std::move(now));
        controller->setFlow(flow);
        controller->setOnImportStart([this](ProductId id, ImportState state) { notifications.add({Kind::kStart, id, state}); });
        controller->setOnImportProgress([this](ProductId id, ImportState state) { notifications.add({Kind::kProgress, id, state}); });
        controller->setOnImportEnd([this](ProductId id, ImportState state) { notifications.add({Kind::kEnd, id, state}); });
    }

    // Returns the controller's answer, which is false when the product is still registered, for
    // instance while it is paused. The fake is taken by value, so changing the caller's copy
    // afterwards has no effect on the run.
    bool import(ProductId productId, FakeImport fake, const std::optional<double>& initialProgress = std::nullopt)
    {
        return controller->import(productId, details(), makeCallbacks(productId, std::move(fake)), "/content/product",
                                  initialProgress);
    }

    // Hands over a new fake, so the resumed run can be scripted differently from the interrupted
    // one.
    void resume(ProductId productId, FakeImport fake)
    {
        controller->resume(productId, details(), makeCallbacks(productId, std::move(fake)), "/content/product");
    }

    /** The callbacks' calls of one product, in order. */
    std::vector<std::string> callsOf(ProductId productId) const
    {
        std::vector<std::string> result;
        for (const auto& call : calls.items())
            if (call.productId == productId)
                result.push_back(call.what);
        return result;
    }

    // Takes the first matching call. After a failure it returns a default thread id, which stands
    // for no thread at all, so comparing it with a real thread finds them different.
    std::thread::id threadOf(ProductId productId, const std::string& what) const
    {
        for (const auto& call : calls.items())
            if (call.productId == productId && call.what == what)
                return call.thread;
        ADD_FAILURE() << "no call " << what;
        return {};
    }

    // A call is recorded as it begins, so true means that the callback has been entered, not that
    // it has returned.
    bool waitForCall(ProductId productId, const std::string& what)
    {
        return calls.waitFor([&](const auto& items) {
            return std::ranges::any_of(items, [&](const Call& call) { return call.productId == productId && call.what == what; });
        });
    }

    std::vector<Notification> notificationsOf(ProductId productId, Kind kind) const
    {
        std::vector<Notification> result;
        for (const auto& notification : notifications.items())
            if (notification.productId == productId && notification.kind == kind)
                result.push_back(notification);
        return result;
    }

    // Is satisfied by an end that was recorded before the call. Tests that resume a product
    // therefore count two ends instead of calling this a second time.
    bool waitForEnd(ProductId productId)
    {
        return notifications.waitFor([&](const auto& items) {
            return std::ranges::any_of(items, [&](const Notification& n) { return n.productId == productId && n.kind == Kind::kEnd; });
        });
    }

    /** Waits until a progress notification of the product carries a matching state. */
    template<typename Predicate>
    bool waitForState(ProductId productId, Predicate predicate)
    {
        // Looks through the progress notifications received so far as well as new ones, so a state
        // that has already been replaced still matches. The given predicate runs under the
        // record's lock.
        return notifications.waitFor([&](const auto& items) {
            return std::ranges::any_of(items, [&](const Notification& n) {
                return n.productId == productId && n.kind == Kind::kProgress && predicate(n.state);
            });
        });
    }

    tovlin::test::TestLogger logger;
    Record<Call> calls;
    Record<Notification> notifications;
    // Pairs of a label and a state; the label tells which callback took the snapshot.
    Record<std::pair<std::string, std::optional<ImportState>>> observed;

private:
    // A deque, because adding at its end leaves references to existing elements valid. Fakes and
    // tests keep a Gate& while newGate adds more, and a vector could move its elements.
    std::deque<Gate> m_gates;

protected:
    // Declared last, so it goes before everything its callbacks use.
    std::unique_ptr<ImportController> controller;

private:
    static ImportController::DownloadDetails details()
    {
        return {.versionId = {7}, .downloadSize = Bytes{400}, .installSize = Bytes{800}};
    }

    ImportController::Callbacks makeCallbacks(ProductId productId, FakeImport fake)
    {
        // The callbacks share one fake through the pointer, so it lives as long as one of them
        // does, and std::function can copy them freely.
        auto shared = std::make_shared<FakeImport>(std::move(fake));
        auto record = [this, productId](std::string what) {
            calls.add({productId, std::move(what), std::this_thread::get_id()});
        };
        return {
            .packageDetails = [shared, record] {
                // Recorded before the hold; the other way round, a test waiting for "details"
                // would not see the call until its own gate had opened.
                record("details");
                shared->beforeDetails();
                return shared->packages;
            },
            .preCleanup = [shared, record](ProductId, gsl::not_null<const ImportController::CancelFlag*>) {
                record("preCleanup");
                return shared->prepared;
            },
            .download = [shared, record, productId](ProductId, AssetPackageId packageId,
                                                    const ImportController::DownloadProgress& progress) -> std::optional<std::string> {
                record(fmt::format("download {}", packageId.value));
                // A failed fake download turns into an empty optional; a successful one returns
                // the path that install is later called with.
                if (!shared->download(packageId, progress))
                    return std::nullopt;
                return archiveName(productId, packageId);
            },
            .install = [shared, record](ProductId, const std::string& path, const ImportController::InstallProgress& progress) {
                record("install " + path);
                return shared->install(path, progress);
            },
            .cleanup = [record](ProductId, std::string_view path, bool isLast, gsl::not_null<const ImportController::CancelFlag*>) {
                // The " last" suffix makes the flag part of the label, so comparing labels also
                // checks which clean-up was announced as the final one.
                record(fmt::format("cleanup {}{}", path, isLast ? " last" : ""));
            },
        };
    }
};

} // namespace

// A count given at construction is brought into 1 to 128: 0 and -3 become 1, 500 becomes 128.
// Without a count the number of processors is used, and since hardware_concurrency may answer 0,
// the expected value is clamped in the same way.
TEST(ImportControllerCountTest, ClampsTheCountAtConstructionOnly)
{
    const auto processors = static_cast<std::int64_t>(std::thread::hardware_concurrency());
    const std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> cases{
        {std::nullopt, std::clamp<std::int64_t>(processors, 1, 128)}, {0, 1}, {500, 128}, {-3, 1}};
    for (const auto& [given, expected] : cases) {
        // The trace shows -100 for the case without a count, a number that none of the other cases
        // uses.
        SCOPED_TRACE(given.value_or(-100));
        const ImportController controller(given);
        EXPECT_EQ(controller.getNumConcurrentImports(), expected);
        EXPECT_EQ(controller.getFlow(), ImportFlow::kSequential);
    }
    ImportController controller(4);
    // The setter takes the value as it is: 300 stays 300, though the constructor would have made
    // it 128.
    controller.setNumConcurrentImports(300);
    EXPECT_EQ(controller.getNumConcurrentImports(), 300);
}

namespace {

// Matches by prefix, so "download" also counts a "downloaded" entry; a test that records both has
// to pass "download " with the space. The count is signed because count_if returns a signed
// difference.
bool countReaches(const std::vector<Call>& items, std::string_view prefix, std::ptrdiff_t count)
{
    return std::ranges::count_if(items, [prefix](const Call& call) { return call.what.starts_with(prefix); }) >= count;
}

} // namespace

TEST_F(ImportControllerTest, PauseWhileWaitingEndsPausedWithFailureAndResumeCompletes)
{
    makeController();
    Gate& hold = newGate();
    ASSERT_TRUE(import(kFirst, heldBy(hold)));
    ASSERT_TRUE(import(kSecond, {}));
    // Once the first product is inside its details call it occupies the job queue, so the second
    // is certain to be still waiting when it is paused.
    ASSERT_TRUE(waitForCall(kFirst, "details"));

    controller->pause(kSecond);
    auto state = controller->getImportState(kSecond);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, Phase::kPaused);
    EXPECT_TRUE(state->isPaused);
    const auto progress = notificationsOf(kSecond, Kind::kProgress);
    // Read without a wait: pause has to deliver its notification before it returns.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].state.phase, Phase::kPaused);
    EXPECT_FALSE(import(kSecond, {})) << "a registered product is refused";

    // The queued run finds its flag set when its turn comes and brings the import to rest.
    hold.open();
    ASSERT_TRUE(waitForEnd(kSecond));
    EXPECT_EQ(notificationsOf(kSecond, Kind::kEnd).size(), 1u);
    const auto end = endOf(kSecond);
    EXPECT_TRUE(end.didFail);
    EXPECT_EQ(end.phase, Phase::kPaused);
    // The flag and the phase differ here: right after pause both say paused, but once the run has
    // come to rest the flag is cleared and the phase stays. The resting import remains registered,
    // which is what lets it be resumed.
    EXPECT_FALSE(end.isPaused);
    state = controller->getImportState(kSecond);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, Phase::kPaused);
    EXPECT_FALSE(state->isPaused);
    EXPECT_TRUE(notificationsOf(kSecond, Kind::kStart).empty());
    EXPECT_TRUE(callsOf(kSecond).empty()) << "neither the paused run nor the refused import called anything";

    resume(kSecond, {});
    // The end of the paused run is still in the record, so the resumed run is finished when the
    // second end arrives.
    ASSERT_TRUE(notifications.waitFor([](const auto& items) {
        return std::ranges::count_if(items, [](const Notification& n) { return n.productId == kSecond && n.kind == Kind::kEnd; }) == 2;
    }));
    EXPECT_FALSE(endOf(kSecond).didFail);
    // Checked as soon as the second end has been seen, so a completed product must have lost its
    // state by the time its end callback runs.
    EXPECT_FALSE(controller->getImportState(kSecond));
}

TEST_F(ImportControllerTest, PauseWhileInstallingRestsAtFullProgressWhichResumeKeepsAsFloor)
{
    makeController();
    Gate& installing = newGate();
    FakeImport fake;
    // Returns true although the import is to end as failed, so the failure can come only from the
    // pause and not from the installation.
    fake.install = [&installing](const std::string&, const ImportController::InstallProgress& progress) {
        progress(0.5);
        installing.wait();
        return true;
    };
    ASSERT_TRUE(import(kFirst, fake));
    ASSERT_TRUE(waitForCall(kFirst, "install p1-1.zip"));
    // The install call is recorded before its 0.5 report, so the pause may fall on either side of
    // that report. The expected resting progress of 1.0 holds for both.
    controller->pause(kFirst);
    installing.open();
    ASSERT_TRUE(waitForEnd(kFirst));
    const auto state = controller->getImportState(kFirst);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, Phase::kPaused);
    EXPECT_EQ(state->progress, 1.0);
    EXPECT_TRUE(endOf(kFirst).didFail);
    EXPECT_FALSE(countReaches(calls.items(), "cleanup", 1)) << "an interrupted run cleans nothing up";

    // Without bytes flowing, the new run's lower download progress stays behind the floor.
    FakeImport resumed;
    // Reports 0.2 with zero bytes and looks at the state at once. The floor of 1.0 left by the
    // paused run is still in place, so the state shows 1.0 while the phase is already downloading
    // again.
    resumed.download = [this](AssetPackageId, const ImportController::DownloadProgress& progress) {
        progress(0.2, Bytes{0});
        observe(kFirst, "download");
        return true;
    };
    resume(kFirst, resumed);
    ASSERT_TRUE(notifications.waitFor([](const auto& items) {
        return std::ranges::count_if(items, [](const Notification& n) { return n.kind == Kind::kEnd; }) == 2;
    }));
    const auto duringDownload = observedAs("download");
    ASSERT_EQ(duringDownload.size(), 1u);
    ASSERT_TRUE(duringDownload[0]);
    EXPECT_EQ(duringDownload[0]->phase, Phase::kDownloading);
    EXPECT_EQ(duringDownload[0]->progress, 1.0);
    EXPECT_EQ(duringDownload[0]->progressFloor, 1.0);
    EXPECT_FALSE(endOf(kFirst).didFail);
}

TEST_F(ImportControllerTest, CancelWhileWaitingDropsTheImportWithoutEndCallback)
{
    makeController();
    Gate& hold = newGate();
    ASSERT_TRUE(import(kFirst, heldBy(hold)));
    ASSERT_TRUE(import(kSecond, {}));
    ASSERT_TRUE(import(kThird, {}));
    ASSERT_TRUE(waitForCall(kFirst, "details"));

    controller->cancel(kSecond);
    // The state is gone as soon as cancel returns, even though the cancelled run is still in the
    // queue behind the first product.
    EXPECT_FALSE(controller->getImportState(kSecond));
    const auto progress = notificationsOf(kSecond, Kind::kProgress);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(progress[0].state.isCancelled);
    // Cancelling sets the flag and leaves the phase as it was, here waiting.
    EXPECT_EQ(progress[0].state.phase, Phase::kWaiting);

    // Imported again: the new run queues behind the third product; the stale one ends silently.
    ASSERT_TRUE(import(kSecond, {}));
    hold.open();
    ASSERT_TRUE(waitForEnd(kSecond));
    EXPECT_EQ(notificationsOf(kSecond, Kind::kEnd).size(), 1u);
    EXPECT_FALSE(endOf(kSecond).didFail);
    // Two runs of this product were queued, but only the new one gets as far as asking for its
    // packages.
    EXPECT_EQ(std::ranges::count(callsOf(kSecond), std::string("details")), 1);
    EXPECT_EQ(notificationsOf(kThird, Kind::kEnd).size(), 1u) << "the third product ran before the re-import";
}

// While a download waits to try again no transfer runs: its state shows no rate, in every flow,
// rather than a rate that falls to 0; the next transfer is measured afresh.
TEST_F(ImportControllerTest, ADownloadWaitingToTryAgainShowsNoRate)
{
    struct Case {
        ImportFlow flow;
        /** The product's progress for a fraction of its one package's download. */
        double share;
    };
    // The share turns a download fraction into product progress. In the last flow a download fills
    // half of its package's share, so a report of 0.2 appears as 0.1; in the other two it appears
    // as 0.2.
    const std::vector<Case> cases{
        {ImportFlow::kSequential, 1.0},
        {ImportFlow::kConcurrent, 1.0},
        {ImportFlow::kConcurrentDownloadAndInstall, 0.5},
    };
    // The rate meters read a clock of the test's own, moved on by the download.
    std::atomic<TransferRateMeter::TimePoint> now{TransferRateMeter::TimePoint{std::chrono::hours(1)}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(static_cast<int>(testCase.flow));
        makeController(testCase.flow, 2, [&now] { return now.load(); });
        // Compares with a small tolerance, because the controller's arithmetic need not give
        // exactly the same double as the product computed here.
        const auto isAt = [&](double fraction) {
            return [fraction, share = testCase.share](const ImportState& state) {
                return std::abs(state.progress - fraction * share) < 1e-9;
            };
        };
        // The state reported at that fraction, once reported.
        const auto reportedAt = [&](double fraction) -> std::optional<ImportState> {
            if (!waitForState(kFirst, isAt(fraction)))
                return std::nullopt;
            for (const auto& notification : notificationsOf(kFirst, Kind::kProgress))
                if (isAt(fraction)(notification.state))
                    return notification.state;
            return std::nullopt;
        };
        std::optional<ImportState> transferring;
        std::optional<ImportState> waiting;
        FakeImport fake;
        // Captures the locals of this loop pass by reference, so the run must be over before the
        // pass ends; the wait for the end and the reset below see to that.
        fake.download = [&](AssetPackageId, const ImportController::DownloadProgress& progress) {
            progress(0.1, Bytes{1000});
            // A rate is measured over a quarter of a second at least.
            now = now.load() + 300ms;
            progress(0.2, Bytes{1000});
            // Waits inside the callback, so the rate is captured before the retry report is made.
            transferring = reportedAt(0.2);
            progress(0.3, std::nullopt); // the transfer was cut: a retry is waited for
            waiting = reportedAt(0.3);
            return progress(1.0, Bytes{1000});
        };
        ASSERT_TRUE(import(kFirst, fake));
        ASSERT_TRUE(waitForEnd(kFirst));
        ASSERT_TRUE(transferring);
        ASSERT_TRUE(waiting);
        EXPECT_TRUE(transferring->bytesPerSecond.has_value());
        EXPECT_EQ(waiting->bytesPerSecond, std::nullopt);
        // Destroyed before the records are cleared, so nothing from this flow can slip into the
        // next case.
        controller.reset();
        clearRecords();
    }
}

TEST_F(ImportControllerTest, DownloadProgressHidesBehindTheFloorUnlessDataFlows)
{
    struct Step {
        double progress;
        std::int64_t rate;
        double shown;
        bool keepsFloor;
    };
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    };
    // With a floor of 0.4 and no data, 0.3 shows as 0.4 and keeps the floor; 0.5 passes it, shows
    // as 0.5 and removes it; 0.2 then shows as it is; 0.0 leaves the 0.2 standing. With a rate of
    // 1000, 0.3 shows at once and the floor is dropped.
    const std::vector<Scenario> scenarios{
        {"no data flowing", {{0.3, 0, 0.4, true}, {0.5, 0, 0.5, false}, {0.2, 0, 0.2, false}, {0.0, 0, 0.2, false}}},
        {"data flowing", {{0.3, 1000, 0.3, false}}},
    };
    makeController();
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // The run is held in its package-details call; the list it then returns is empty.
        Gate& hold = newGate();
        FakeImport fake = heldBy(hold);
        // With no packages the held run makes no download reports of its own, so the steps below
        // are the sole source of progress.
        fake.packages.clear();
        ASSERT_TRUE(import(kFirst, fake, 0.4));
        ASSERT_TRUE(waitForCall(kFirst, "details"));

        for (const auto& step : scenario.steps) {
            SCOPED_TRACE(step.progress);
            // Taken before the report so that exactly one more can be expected, even for the first
            // step, where the shown value stays at 0.4.
            const auto before = notificationsOf(kFirst, Kind::kProgress).size();
            // Reported as a run would: the controller is its runs' reporter.
            static_cast<velk::model::details::ImportReporter&>(*controller)
                .setDownloadProgress(kFirst, step.progress, BytesPerSecond{step.rate});
            const auto state = controller->getImportState(kFirst);
            ASSERT_TRUE(state);
            EXPECT_EQ(state->progress, step.shown);
            EXPECT_EQ(state->progressFloor.has_value(), step.keepsFloor);
            EXPECT_EQ(state->bytesPerSecond, BytesPerSecond{step.rate});
            EXPECT_EQ(notificationsOf(kFirst, Kind::kProgress).size(), before + 1) << "fires also when nothing shows";
        }

        // An empty package list fails the run at once: no pre-clean-up, no start.
        hold.open();
        ASSERT_TRUE(waitForEnd(kFirst));
        EXPECT_TRUE(endOf(kFirst).didFail);
        EXPECT_EQ(callsOf(kFirst), std::vector<std::string>{"details"});
        EXPECT_TRUE(notificationsOf(kFirst, Kind::kStart).empty());
        // Unlike a paused import, a failed one does not stay registered, which also lets the next
        // scenario import the same product again.
        EXPECT_FALSE(controller->getImportState(kFirst));
        clearRecords();
    }
}

TEST_F(ImportControllerTest, SequentialProgressIsWeightedBySizeInBothPhases)
{
    struct Case {
        std::vector<std::int64_t> sizes;
        std::vector<double> halfway; // each package half done, in download and in install
        double total;
    };
    // Sizes 300 and 100 make 400 in total: half of the first is 150/400 = 0.375, and the first
    // plus half of the second is 350/400 = 0.875. When the sizes add up to 0, progress stays at
    // 0.0 to the end, though the import succeeds. These fractions are exact in binary, so the
    // doubles can be compared directly.
    const std::vector<Case> cases{
        {{300, 100}, {0.375, 0.875}, 1.0},
        {{0, 0}, {0.0, 0.0}, 0.0},
        {{1}, {0.5}, 1.0},
    };
    makeController();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(fmt::format("sizes {}", fmt::join(testCase.sizes, ", ")));
        FakeImport fake;
        fake.packages.clear();
        for (std::size_t i = 0; i < testCase.sizes.size(); ++i)
            fake.packages.push_back({AssetPackageId{static_cast<std::int64_t>(i + 1)}, testCase.sizes[i], 0});
        // The snapshot is taken between the two reports, so it holds the half-done value of the
        // current package.
        fake.download = [this](AssetPackageId, const ImportController::DownloadProgress& progress) {
            progress(0.5, Bytes{10});
            observe(kFirst, "download");
            return progress(1.0, Bytes{10});
        };
        fake.install = [this](const std::string&, const ImportController::InstallProgress& progress) {
            progress(0.5);
            observe(kFirst, "install");
            return progress(1.0);
        };
        ASSERT_TRUE(import(kFirst, fake));
        ASSERT_TRUE(waitForEnd(kFirst));

        for (const auto* phase : {"download", "install"}) {
            SCOPED_TRACE(phase);
            std::vector<double> halfway;
            // A missing state becomes -1.0, which matches no expected value, so it shows up as a
            // mismatch and not as a shorter list.
            for (const auto& state : observedAs(phase))
                halfway.push_back(state ? state->progress : -1.0);
            EXPECT_EQ(halfway, testCase.halfway);
        }
        const auto end = endOf(kFirst);
        EXPECT_FALSE(end.didFail);
        EXPECT_EQ(end.progress, testCase.total);
        EXPECT_EQ(end.bytesPerSecond, std::nullopt);
        EXPECT_EQ(end.installLocation, "/content/product");
        EXPECT_EQ(end.versionId.value, 7);
        // Everything runs on the job-queue thread.
        const auto jobThread = threadOf(kFirst, "details");
        EXPECT_NE(jobThread, std::this_thread::get_id());
        EXPECT_EQ(threadOf(kFirst, "download 1"), jobThread);
        EXPECT_EQ(threadOf(kFirst, "install p1-1.zip"), jobThread);
        // With two packages the last call must be "cleanup p1-2.zip last": the flag goes with the
        // final package, and nothing is called after it.
        EXPECT_EQ(callsOf(kFirst).back(), fmt::format("cleanup p1-{}.zip last", testCase.sizes.size()));
        clearRecords();
    }
}

TEST_F(ImportControllerTest, ConcurrentFlowInstallsAndCleansUpInTheOrderDownloadsFinished)
{
    // The rate meters read a clock of the test's own, moved on by the downloads.
    std::atomic<TransferRateMeter::TimePoint> now{TransferRateMeter::TimePoint{std::chrono::hours(1)}};
    // Three concurrent imports are allowed so that the three downloads can be held at their gates
    // at the same time; with fewer the wait for them would run out.
    makeController(ImportFlow::kConcurrent, 3, [&now] { return now.load(); });
    // The unused slot 0 lets a package id serve directly as the index.
    std::array<Gate*, 4> gates{nullptr, &newGate(), &newGate(), &newGate()}; // packages A = 1, B = 2, C = 3
    FakeImport fake;
    fake.packages = {{AssetPackageId{1}, 100, 0}, {AssetPackageId{2}, 100, 0}, {AssetPackageId{3}, 100, 0}};
    fake.download = [gates, &now](AssetPackageId id, const ImportController::DownloadProgress& progress) {
        gates.at(static_cast<std::size_t>(id.value))->wait();
        progress(0.5, Bytes{50});
        // A rate is measured over a quarter of a second at least: the last report has one.
        now = now.load() + 300ms;
        return progress(1.0, Bytes{100});
    };
    ASSERT_TRUE(import(kFirst, fake));
    ASSERT_TRUE(calls.waitFor([](const auto& items) { return countReaches(items, "download", 3); }))
        << "all three downloads run at once";

    // A package is recorded before it finishes, and finishing empties its rate: a report with its
    // share done and no rate shows it recorded (its download's last report had a rate).
    double done = 0.0;
    // Opens the gates in the order 3, 1, 2, which differs from the package order, so following the
    // list by mistake would be noticed. The expected progress after each is 1/3, 2/3 and 1, and
    // waiting for it before opening the next gate fixes the order in which the downloads finish.
    for (const std::size_t id : {3u, 1u, 2u}) {
        gates.at(id)->open();
        done += 1.0 / 3.0;
        ASSERT_TRUE(waitForState(kFirst, [done](const ImportState& state) {
            return state.progress > done - 1e-9 && !state.bytesPerSecond.has_value();
        })) << id;
    }
    ASSERT_TRUE(waitForEnd(kFirst));

    EXPECT_FALSE(endOf(kFirst).didFail);
    std::vector<std::string> installsAndCleanups;
    for (const auto& call : callsOf(kFirst))
        if (call.starts_with("install") || call.starts_with("cleanup"))
            installsAndCleanups.push_back(call);
    // Both the installs and the clean-ups follow the finishing order 3, 1, 2, and no clean-up
    // comes before the last install.
    EXPECT_EQ(installsAndCleanups,
              (std::vector<std::string>{"install p1-3.zip", "install p1-1.zip", "install p1-2.zip", "cleanup p1-3.zip",
                                        "cleanup p1-1.zip", "cleanup p1-2.zip last"}));
    const auto jobThread = threadOf(kFirst, "details");
    EXPECT_NE(threadOf(kFirst, "download 1"), jobThread) << "downloads run on the pool";
    EXPECT_EQ(threadOf(kFirst, "install p1-1.zip"), jobThread) << "installs run on the job-queue thread";
}

TEST_F(ImportControllerTest, DownloadAndInstallFlowFinishesEveryPackageThenFailsWithoutCleanup)
{
    makeController(ImportFlow::kConcurrentDownloadAndInstall, 2);
    Gate& firstDownloaded = newGate();
    Gate& firstInstalled = newGate();
    Gate& secondDownloaded = newGate();
    FakeImport fake;
    fake.packages = {{AssetPackageId{1}, 100, 0}, {AssetPackageId{2}, 100, 0}};
    // Package 2 waits before it reports anything, so until its gate opens the total moves through
    // package 1 alone.
    fake.download = [&firstDownloaded, &secondDownloaded](AssetPackageId id, const ImportController::DownloadProgress& progress) {
        if (id.value == 1) {
            progress(0.5, Bytes{10});
            firstDownloaded.wait();
        } else {
            secondDownloaded.wait();
        }
        return progress(1.0, Bytes{10});
    };
    fake.install = [&firstInstalled](const std::string& path, const ImportController::InstallProgress& progress) {
        if (path == "p1-1.zip") {
            progress(0.5);
            firstInstalled.wait();
            return false;
        }
        return progress(1.0);
    };
    ASSERT_TRUE(import(kFirst, fake));

    // Each package's download fills the first half of its share (0.5), its install the second.
    const auto at = [](double expected) {
        return [=](const ImportState& state) { return std::abs(state.progress - expected) < 1e-9; };
    };
    const auto reports = [](const auto& items) {
        return std::ranges::count_if(items, [](const Notification& n) { return n.productId == kFirst && n.kind == Kind::kProgress; });
    };
    // Half of package 1's download is a quarter of that package, and the package is half of the
    // product: 0.5 * 0.25 = 0.125.
    ASSERT_TRUE(waitForState(kFirst, at(0.5 * 0.25)));
    EXPECT_EQ(controller->getImportState(kFirst)->phase, Phase::kDownloadingAndInstalling);
    firstDownloaded.open();
    // The finished download gives package 1 half of its share and the half-done install another
    // quarter: 0.5 * 0.75 = 0.375.
    ASSERT_TRUE(waitForState(kFirst, at(0.5 * 0.75)));
    // The failed package's end is one report more, its share unchanged.
    const auto reportsBefore = notificationsOf(kFirst, Kind::kProgress).size();
    firstInstalled.open();
    ASSERT_TRUE(notifications.waitFor([&](const auto& items) { return std::size_t(reports(items)) > reportsBefore; }))
        << "the failed package finished";
    // Opened only after package 1 is known to have failed, so the install of package 2 proves that
    // a failure does not stop the others.
    secondDownloaded.open();
    ASSERT_TRUE(waitForEnd(kFirst));

    EXPECT_TRUE(endOf(kFirst).didFail);
    EXPECT_EQ(std::ranges::count(callsOf(kFirst), std::string("install p1-2.zip")), 1) << "the other package went on";
    EXPECT_FALSE(countReaches(calls.items(), "cleanup", 1));
    EXPECT_NE(threadOf(kFirst, "install p1-2.zip"), threadOf(kFirst, "details")) << "installs run on the pool";
}

// A pre-clean-up that cannot have what the import needs fails it before anything is downloaded,
// in every flow; the next product's import runs.
TEST_F(ImportControllerTest, AFailedPreparationFailsTheImportBeforeAnyDownload)
{
    for (const auto flow : {ImportFlow::kSequential, ImportFlow::kConcurrent, ImportFlow::kConcurrentDownloadAndInstall}) {
        SCOPED_TRACE(static_cast<int>(flow));
        // Both products are used in each flow, so ends left over from the previous one would
        // satisfy the waits below at once.
        clearRecords();
        makeController(flow);
        FakeImport unprepared;
        unprepared.prepared = false;
        ASSERT_TRUE(import(kFirst, unprepared));
        ASSERT_TRUE(import(kSecond, {}));
        ASSERT_TRUE(waitForEnd(kFirst));
        ASSERT_TRUE(waitForEnd(kSecond));
        EXPECT_TRUE(endOf(kFirst).didFail);
        // The list stops at the pre-clean-up, which shows that a refusal there also rules out
        // install and clean-up calls.
        EXPECT_EQ(callsOf(kFirst), (std::vector<std::string>{"details", "preCleanup"}));
        EXPECT_FALSE(endOf(kSecond).didFail);
    }
}

TEST_F(ImportControllerTest, FlowChangeWaitsForTheRunningProductAndRunsTheQueuedOnes)
{
    makeController(ImportFlow::kConcurrent, 2);
    Gate& downloads = newGate();
    FakeImport running;
    running.packages = {{AssetPackageId{1}, 100, 0}, {AssetPackageId{2}, 100, 0}};
    running.download = [this, &downloads](AssetPackageId, const ImportController::DownloadProgress& progress) {
        downloads.wait();
        // Recorded behind the gate, unlike "download N", which is recorded on entry. Two of these
        // therefore mean that both downloads went on after the gate had opened.
        calls.add({kFirst, "downloaded", std::this_thread::get_id()});
        return progress(1.0, Bytes{100});
    };
    ASSERT_TRUE(import(kFirst, running));
    ASSERT_TRUE(import(kSecond, {}));
    ASSERT_TRUE(import(kThird, {}));
    // The trailing space keeps the "downloaded" entries out of the count.
    ASSERT_TRUE(calls.waitFor([](const auto& items) { return countReaches(items, "download ", 2); }));

    // The old processor is destroyed while its product job waits for its package jobs, and its
    // destruction waits for them all. The gate opens from another thread, since this one blocks,
    // once this flow change says it took both queued runs and waits for the running import. The
    // line alone would not do: makeController's switch to the concurrent flow logged it already,
    // and opening on that one lets the old processor start the second product before the switch.
    std::thread opener([this, &downloads] {
        // A non-fatal check on purpose: a fatal one would leave the lambda before the gate is
        // opened, and setFlow would stay blocked on the held downloads.
        EXPECT_TRUE(logger.waitFor("waiting for the running import, then 2 queued imports move over"));
        downloads.open();
    });
    controller->setFlow(ImportFlow::kSequential);
    opener.join();
    // Checked without a wait: setFlow returns only after the running product has finished, so its
    // records are complete.
    EXPECT_EQ(std::ranges::count(callsOf(kFirst), std::string("downloaded")), 2);
    EXPECT_EQ(notificationsOf(kFirst, Kind::kEnd).size(), 1u) << "the running product ended before the switch";

    ASSERT_TRUE(waitForEnd(kThird));
    // Progress is left out, because the number of reports does not matter here, only how starts
    // and ends follow one another.
    std::vector<std::string> startsAndEnds;
    for (const auto& notification : notifications.items())
        if (notification.kind != Kind::kProgress)
            startsAndEnds.push_back(fmt::format("{} {}", notification.kind == Kind::kStart ? "start" : "end",
                                                notification.productId.value));
    EXPECT_EQ(startsAndEnds, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}))
        << "one product at a time, in import order";
    for (const auto productId : {kFirst, kSecond, kThird})
        EXPECT_FALSE(endOf(productId).didFail) << productId.value;
    // In the sequential flow the download shares the thread of the details call, so equal threads
    // show that the moved imports run in the new flow.
    for (const auto productId : {kSecond, kThird})
        EXPECT_EQ(threadOf(productId, "download 1"), threadOf(productId, "details")) << "ran sequentially";
    EXPECT_EQ(controller->getFlow(), ImportFlow::kSequential);
}

TEST_F(ImportControllerTest, DestructionCancelsEveryImportAndWaitsForTheRunningOne)
{
    makeController(ImportFlow::kConcurrent, 2);
    FakeImport running;
    running.packages = {{AssetPackageId{1}, 100, 0}, {AssetPackageId{2}, 100, 0}};
    // Keeps reporting until progress answers false, which is how a running download learns of the
    // cancellation. The deadline ends the loop if that answer does not come, so that the
    // destructor cannot wait forever.
    running.download = [](AssetPackageId, const ImportController::DownloadProgress& progress) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (progress(0.1, Bytes{1}) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return false;
    };
    ASSERT_TRUE(import(kFirst, running));
    ASSERT_TRUE(import(kSecond, {}));
    ASSERT_TRUE(import(kThird, {}));
    ASSERT_TRUE(calls.waitFor([](const auto& items) { return countReaches(items, "download", 2); }));

    // Returns after the running import has ended, so the checks below read the records without
    // waiting.
    controller.reset();

    for (const auto productId : {kFirst, kSecond, kThird}) {
        SCOPED_TRACE(productId.value);
        const auto progress = notificationsOf(productId, Kind::kProgress);
        EXPECT_TRUE(std::ranges::any_of(progress, [](const Notification& n) { return n.state.isCancelled; }));
    }
    EXPECT_EQ(notificationsOf(kFirst, Kind::kEnd).size(), 1u);
    EXPECT_TRUE(endOf(kFirst).didFail);
    EXPECT_TRUE(endOf(kFirst).isCancelled);
    // The queued products were told of the cancellation through a progress notification, but they
    // never started and get no end callback.
    EXPECT_TRUE(notificationsOf(kSecond, Kind::kEnd).empty());
    EXPECT_TRUE(notificationsOf(kThird, Kind::kEnd).empty());
    EXPECT_TRUE(callsOf(kSecond).empty());
    EXPECT_TRUE(callsOf(kThird).empty());
}

// How a start-over waits for the imports without blocking: callWhenIdle says at once that an idle
// controller is idle, and otherwise calls back once, on the thread of the run that ends last,
// after that run's end callback and not before.
TEST_F(ImportControllerTest, CallWhenIdleCallsBackOnceTheLastRunHasEnded)
{
    makeController();
    // False means that the callback was not kept; it would fail the test if it were called after
    // all.
    EXPECT_FALSE(controller->callWhenIdle([] { ADD_FAILURE() << "kept while idle"; }));

    Gate& hold = newGate();
    FakeImport held;
    held.download = [&hold](AssetPackageId, const ImportController::DownloadProgress& progress) {
        hold.wait();
        return progress(1.0, Bytes{100});
    };
    ASSERT_TRUE(import(kFirst, held));
    ASSERT_TRUE(import(kSecond, {}));
    ASSERT_TRUE(waitForCall(kFirst, "download 1"));

    // Captured inside the callback: the thread it runs on and how many ends of the first product
    // were recorded by then, which shows the order of the two.
    struct Idle {
        std::thread::id thread;
        std::size_t endsBefore = 0;
    };
    Record<Idle> idle;
    ASSERT_TRUE(controller->callWhenIdle(
        [&] { idle.add({std::this_thread::get_id(), notificationsOf(kFirst, Kind::kEnd).size()}); }));
    // Does not wait for the running import, which is still held at its gate; otherwise this thread
    // could not go on to open it.
    controller->cancelAll();
    // The waiting product left at once; the running one is still in its download.
    EXPECT_TRUE(idle.items().empty());
    EXPECT_FALSE(controller->getImportState(kSecond));

    hold.open();
    ASSERT_TRUE(idle.waitFor([](const auto& items) { return !items.empty(); }));
    ASSERT_TRUE(waitForEnd(kFirst));
    const auto calledBack = idle.items();
    ASSERT_EQ(calledBack.size(), 1u);
    EXPECT_EQ(calledBack[0].thread, threadOf(kFirst, "download 1")) << "on the run's thread";
    EXPECT_EQ(calledBack[0].endsBefore, 1u) << "after the run's end callback";
    EXPECT_TRUE(endOf(kFirst).isCancelled);
    // The controller is idle again after a cancelled run, so it answers as it did before the first
    // import.
    EXPECT_FALSE(controller->callWhenIdle([] { ADD_FAILURE() << "kept while idle"; }));
}

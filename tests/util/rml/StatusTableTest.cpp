/*
 * Checks the status table: four main rows for server fetches, downloads, scans and removals, each
 * able to open into one sub row per product. The tests write the wanted state into the fixture's
 * fake status, publish an event and read the result from the document's elements, so the state has
 * to be set before the event. Clicks post their work, and it takes effect once the message queue
 * has been run. Work that needs layout waits for a frame step. Button presses end up as text in a
 * list of actions, which shows which product they reached.
 */
#include "util/rml/StatusTable.h"

#include "StatusViewsFixture.h"
#include "support/JuceEnvironment.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/ElementLookup.h"
#include "util/text/Formatters.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Property.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using velk::model::ImportState;
using velk::model::ProductId;
using velk::model::ProductTaskType;
using velk::util::rml::findChildElementById;
using velk::util::rml::StatusTable;
namespace events = velk::model::events;
using Phase = ImportState::Phase;

constexpr ProductId kAlpha{1};
constexpr ProductId kBeta{2};
constexpr ProductId kGamma{3};

// In these tests a scan in phase 0 is still waiting and one in phase 1 is running, so the default
// gives a task that has not started.
velk::model::ProductTaskInfo task(ProductTaskType type, std::int64_t phase = 0)
{
    velk::model::ProductTaskInfo info;
    info.type = type;
    info.phase = phase;
    return info;
}

ImportState import(Phase phase, double progress, std::int64_t downloadSize = 0)
{
    ImportState state;
    state.phase = phase;
    state.progress = progress;
    state.downloadSize = {downloadSize};
    return state;
}

// The fixture's status is the model behind the table and the tests change it directly. Nothing is
// shown until the table is made or an event is published.
class StatusTableTest : public ::testing::Test, public StatusViewsFixture {
protected:
    StatusTableTest()
    {
        for (const auto& [id, name] : {std::pair{kAlpha, "Alpha"}, {kBeta, "Beta"}, {kGamma, "Gamma"}}) {
            status.products[id.value].id = id;
            status.products[id.value].name = name;
        }
        // Only Beta has a variant, so one queue holds both a row with a type label and rows
        // without.
        status.products[kBeta.value].variantName = "Scene";
    }

    Rml::Element* tableElement() const { return statusDocument->GetElementById("status-table"); }

    /** Each row of the table: the label of a main row, the label of a sub row indented. */
    std::vector<std::string> rowLabels() const
    {
        std::vector<std::string> labels;
        Rml::Element* table = tableElement();
        for (int index = 0; index < table->GetNumChildren(); ++index) {
            Rml::Element* row = table->GetChild(index);
            const std::string label = onlyText(findChildElementById(row, "status-label"));
            // Two spaces mark a sub row, so one flat list can show both the order and the nesting.
            labels.push_back(row->IsClassSet("sub-row") ? "  " + label : label);
        }
        return labels;
    }

    // Sub rows are skipped because a product may be named like a main row. Without a match the
    // result is null, which click() catches with its assertion.
    Rml::Element* mainRow(const std::string& label) const
    {
        Rml::Element* table = tableElement();
        for (int index = 0; index < table->GetNumChildren(); ++index) {
            Rml::Element* row = table->GetChild(index);
            if (!row->IsClassSet("sub-row") && onlyText(findChildElementById(row, "status-label")) == label)
                return row;
        }
        return nullptr;
    }

    // The pointers are good until the rows are made again. A test that changes the queue has to
    // ask for them anew.
    std::vector<Rml::Element*> subRows() const
    {
        std::vector<Rml::Element*> rows;
        Rml::Element* table = tableElement();
        for (int index = 0; index < table->GetNumChildren(); ++index)
            if (table->GetChild(index)->IsClassSet("sub-row"))
                rows.push_back(table->GetChild(index));
        return rows;
    }

    static Rml::Element* part(Rml::Element* row, const std::string& id) { return findChildElementById(row, id); }

    // Reads only what was set on the element itself, which is how the table shows and hides its
    // parts. A missing element and an unset property both give "<unset>", which matches neither
    // "block" nor "none".
    static std::string display(Rml::Element* element)
    {
        const Rml::Property* property = element != nullptr ? element->GetLocalProperty("display") : nullptr;
        return property != nullptr ? property->ToString() : "<unset>";
    }

    // The -1 stands for a missing attribute and lies outside the progress values of 0 to 1 used
    // here.
    static double value(Rml::Element* progress) { return progress->GetAttribute<double>("value", -1.0); }

    /** A click, then the work it posted outside the engine's processing. */
    void click(Rml::Element* element)
    {
        // The assertion leaves only this function. The test itself goes on, and its later checks
        // report what the missing click left undone.
        ASSERT_NE(element, nullptr);
        update();
        engine.Click(*element);
        ASSERT_TRUE(runQueuedMessages());
    }

    // Reverses the row's state, so calling it twice closes an opened row again.
    void toggle(const std::string& label) { click(part(mainRow(label), "status-expanding")); }

    /** A frame step: layout, then the callbacks that need it. */
    void frame()
    {
        update();
        // The callbacks work with positions and sizes, so layout has to be current before them.
        // The update after them applies what they changed.
        controller.runRmlUpdateCallbacks();
        update();
    }

    // Publishes nothing: call it before the table is made, or publish the queue change afterwards.
    // It also resets the task and import of every queued product, so a test sets its own import
    // state after this call.
    void queueDownloads(std::vector<ProductId> ids)
    {
        status.downloads = std::move(ids);
        // Goes over the stored list, as the parameter has been moved from.
        for (const ProductId id : status.downloads) {
            status.tasks[id.value] = task(ProductTaskType::kDownloading);
            status.imports[id.value] = ImportState{};
        }
    }
};

TEST_F(StatusTableTest, AnOpenDownloadRowListsItsQueueBelowItAndAClosedOneOnlyCountsIt)
{
    makeBinder();
    queueDownloads({kAlpha, kBeta, kGamma});
    auto table = makeStatusTable();
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "Scanning", "Removing"));
    // This pointer is used through the whole test, across opening and queue changes: the main rows
    // stay while their sub rows are made again.
    Rml::Element* downloads = mainRow("Downloading");
    EXPECT_EQ(onlyText(part(downloads, "pending-label")), "3 pending");
    EXPECT_TRUE(part(downloads, "status-marker")->IsClassSet("active"));

    toggle("Downloading");
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "  Alpha", "  Beta", "  Gamma", "Scanning",
                                         "Removing"));
    EXPECT_TRUE(part(downloads, "status-expanding")->IsClassSet("open"));
    EXPECT_EQ(onlyText(part(downloads, "pending-label")), "3 pending");
    // The separator belongs to the end of the group. While the row is open it moves to the last
    // sub row, and closing the row brings it back.
    EXPECT_FALSE(downloads->IsClassSet("bottom-separator"));
    const auto subs = subRows();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_FALSE(subs[0]->IsClassSet("bottom-separator"));
    EXPECT_FALSE(subs[1]->IsClassSet("bottom-separator"));
    EXPECT_TRUE(subs[2]->IsClassSet("bottom-separator"));
    EXPECT_EQ(onlyText(part(subs[1], "status-type-label")), "Scene");
    EXPECT_EQ(display(part(subs[1], "status-type-label")), "block");
    EXPECT_EQ(display(part(subs[0], "status-type-label")), "none");
    // Alpha has no variant, so its type label is hidden and its name is centered in the free
    // space.
    EXPECT_TRUE(part(subs[0], "status-label")->IsClassSet("centered"));

    // The sub rows' buttons act on their own product.
    click(part(subs[1], "cancel-btn"));
    click(part(subs[1], "pause-btn"));
    // Both actions carry id 2, which is Beta in the second row: a button takes the product of its
    // own row and not the first one in the queue.
    EXPECT_THAT(status.actions, ElementsAre("cancelProductTask 2", "pauseDownloadProduct 2"));

    // A queue change makes the rows again, in the new order.
    status.downloads = {kGamma, kAlpha};
    publish(events::DownloadQueueChanged{});
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "  Gamma", "  Alpha", "Scanning", "Removing"));
    EXPECT_EQ(onlyText(part(downloads, "pending-label")), "2 pending");

    toggle("Downloading");
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "Scanning", "Removing"));
    EXPECT_EQ(onlyText(part(downloads, "pending-label")), "2 pending");
    EXPECT_TRUE(downloads->IsClassSet("bottom-separator"));
    EXPECT_FALSE(part(downloads, "status-expanding")->IsClassSet("open"));
}

// A main row's chevron turns as the group tree's does: right while closed, down while open.
TEST_F(StatusTableTest, TheChevronTurnsAsTheGroupTreesDoes)
{
    makeBinder();
    queueDownloads({kAlpha});
    groups.tree = std::vector<velk::model::ProductGroupNode>{
        {"Root", velk::model::ProductGroupId{1}, {{"Child", velk::model::ProductGroupId{2}, {}}}}};
    auto table = makeStatusTable();
    auto groupTable = makeGroupTable();
    Rml::Element* chevron = part(mainRow("Downloading"), "status-expanding");
    // The root is given a child so that its row has an expander to compare with.
    Rml::Element* treeRow = groupTable->groupTable()->GetChild(0);
    const auto transform = [](Rml::Element* element) {
        // GetProperty also takes values from the style sheet, unlike display() above. The rotation
        // comes from there, not from the element.
        const Rml::Property* property = element->GetProperty("transform");
        return property != nullptr ? property->ToString() : std::string("<unset>");
    };
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        // The class is set directly instead of by a click, so only the style rules are compared.
        // Both elements get it before the update that applies the styles.
        chevron->SetClass("open", open);
        treeRow->SetClass("open", open);
        update();
        EXPECT_EQ(transform(chevron), transform(findChildElementById(treeRow, "expand-icon")));
    }
}

TEST_F(StatusTableTest, AnEmptyRowShowsNoMarkerBarExpanderOrCountWhateverItsOpenState)
{
    makeBinder();
    auto table = makeStatusTable();
    // Used twice: on a table that never had entries, and on one that was opened and then emptied.
    const auto checkEmpty = [&] {
        for (const char* label : {"Fetching Server Data", "Downloading", "Scanning", "Removing"}) {
            SCOPED_TRACE(label);
            Rml::Element* row = mainRow(label);
            ASSERT_NE(row, nullptr);
            EXPECT_FALSE(part(row, "status-marker")->IsClassSet("active"));
            EXPECT_EQ(display(part(row, "status-progress")), "none");
            EXPECT_EQ(display(part(row, "status-expanding")), "none");
            EXPECT_EQ(onlyText(part(row, "pending-label")), "");
            EXPECT_TRUE(row->IsClassSet("bottom-separator"));
            EXPECT_EQ(display(part(row, "cancel-btn")), "none");
            EXPECT_EQ(display(part(row, "pause-btn")), "none");
            EXPECT_EQ(display(part(row, "resume-btn")), "none");
        }
        EXPECT_TRUE(subRows().empty());
    };
    checkEmpty();

    // Opened by its expander while something was queued, then emptied: still nothing shows.
    queueDownloads({kAlpha});
    publish(events::DownloadQueueChanged{});
    toggle("Downloading");
    ASSERT_EQ(subRows().size(), 1u);
    status.downloads.clear();
    publish(events::DownloadQueueChanged{});
    checkEmpty();
    // The row remembers that it is open while its expander is hidden, so the missing sub rows come
    // from the empty queue and not from a closed row.
    EXPECT_TRUE(part(mainRow("Downloading"), "status-expanding")->IsClassSet("open"));
}

TEST_F(StatusTableTest, TheServerFetchRowShowsTheBaselineAndTheFetchesWaitingBelowIt)
{
    makeBinder();
    status.baseline = true;
    auto table = makeStatusTable();
    toggle("Fetching Server Data");
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "  All Products Baseline", "Downloading", "Scanning",
                                         "Removing"));
    Rml::Element* fetch = mainRow("Fetching Server Data");
    // The baseline counts as one pending entry, although it is no product.
    EXPECT_EQ(onlyText(part(fetch, "pending-label")), "1 pending");

    // Two fetches, one of a product nobody knows (id 0, no record).
    status.fetches = {kBeta, ProductId{0}};
    publish(events::ServerFetchTypesChanged{});
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "  All Products Baseline", "  Beta", "  ", "Downloading",
                                         "Scanning", "Removing"));
    // The baseline and the two fetches make 3. The product without a record is counted and gets a
    // row, with an empty label.
    EXPECT_EQ(onlyText(part(fetch, "pending-label")), "3 pending");
    const auto subs = subRows();
    ASSERT_EQ(subs.size(), 3u);
    Rml::Element* baselineBar = part(subs[0], "status-progress");
    EXPECT_TRUE(baselineBar->IsClassSet("endless"));
    EXPECT_FALSE(baselineBar->IsClassSet("waiting"));
    // While the baseline is being fetched the product fetches wait for it, so neither shows the
    // running animation. A fetch cannot be cancelled, which also leaves nothing for the separator
    // to separate.
    for (Rml::Element* row : {subs[1], subs[2]}) {
        EXPECT_TRUE(part(row, "status-progress")->IsClassSet("waiting"));
        EXPECT_FALSE(part(row, "status-progress")->IsClassSet("endless"));
        EXPECT_EQ(display(part(row, "cancel-btn")), "none");
        EXPECT_EQ(display(part(row, "small-action-separator")), "none");
    }
    EXPECT_EQ(display(part(subs[2], "status-type-label")), "none");

    // Without the baseline the first known fetch runs the animation; one nobody knows waits.
    status.baseline = false;
    status.fetches = {kBeta, kAlpha};
    publish(events::IsFetchingFromServerChanged{});
    // Without the baseline only the two products are left. Beta is first in the list and takes the
    // animation that belonged to the baseline.
    ASSERT_EQ(subRows().size(), 2u);
    EXPECT_TRUE(part(subRows()[0], "status-progress")->IsClassSet("endless"));
    EXPECT_TRUE(part(subRows()[1], "status-progress")->IsClassSet("waiting"));
}

TEST_F(StatusTableTest, AnUnknownFetchIdGivesAnEmptyWaitingRowThatStillCounts)
{
    makeBinder();
    // Neither id has a product record, so there is no known fetch to run the animation and both
    // rows wait.
    status.fetches = {ProductId{0}, ProductId{99}};
    auto table = makeStatusTable();
    toggle("Fetching Server Data");
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "  ", "  ", "Downloading", "Scanning", "Removing"));
    EXPECT_EQ(onlyText(part(mainRow("Fetching Server Data"), "pending-label")), "2 pending");
    for (Rml::Element* row : subRows()) {
        EXPECT_TRUE(part(row, "status-progress")->IsClassSet("waiting"));
        EXPECT_FALSE(part(row, "status-progress")->IsClassSet("endless"));
        EXPECT_EQ(display(part(row, "status-type-label")), "none");
    }
}

TEST_F(StatusTableTest, TheCurrentDownloadRowFollowsTheImportPhase)
{
    queueDownloads({kAlpha});
    status.current = kAlpha;
    auto table = makeStatusTable();
    Rml::Element* row = mainRow("Downloading");
    const auto rate = [](std::int64_t bytesPerSecond) {
        return "(" + velk::util::text::formatTransferRate(velk::model::BytesPerSecond{bytesPerSecond}) + ")";
    };

    // One row of the table: the import state to set and what each part of the main row must then
    // show.
    struct Case {
        const char* name;
        Phase phase;
        bool cancelled;
        double value;
        std::string label;
        const char* styleClass; // null: none of the three
        std::string subLabel;
        bool waiting;
        bool measured = true; ///< the rate is known
    };
    // The progress is 0.5 in every case, so the 0.0 expected for a waiting download shows that the
    // table does not take over the stored progress in that phase.
    ImportState base = import(Phase::kWaiting, 0.5, 2048);
    base.bytesPerSecond = {125000};
    base.installSize = {4096};
    // The expected text comes from the program's own formatter. What is tested is that the row
    // passes it the right state, not how sizes are written.
    const auto bytes = [&](Phase phase) {
        ImportState state = base;
        state.phase = phase;
        return velk::util::text::formatBytesOfTotal(state);
    };
    // A download that waits, or has measured no rate yet, shows no rate rather than 0.
    const Case cases[] = {
        {"waiting", Phase::kWaiting, false, 0.0, bytes(Phase::kWaiting), nullptr, "", true, false},
        {"downloading, no rate measured yet", Phase::kDownloading, false, 0.5, bytes(Phase::kDownloading), "download",
         "", false, false},
        {"paused", Phase::kPaused, false, 0.5, bytes(Phase::kPaused), nullptr, "", false},
        {"downloading", Phase::kDownloading, false, 0.5, bytes(Phase::kDownloading), "download", rate(125000), false},
        {"both", Phase::kDownloadingAndInstalling, false, 0.5, bytes(Phase::kDownloadingAndInstalling), "download",
         rate(125000), false},
        {"installing", Phase::kInstalling, false, 0.5, bytes(Phase::kInstalling), "install", rate(125000), false},
        {"cancelled", Phase::kDownloading, true, 0.5, "Cancelling", "cancel", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportState state = base;
        state.phase = c.phase;
        state.isCancelled = c.cancelled;
        // Removes the rate altogether, which is different from a rate of 0: the first gives an
        // empty label, the second would give "(0 bps)".
        if (!c.measured)
            state.bytesPerSecond.reset();
        status.imports[kAlpha.value] = state;
        publish(events::CurrentImportProgressChanged{});
        Rml::Element* progress = part(row, "status-progress");
        EXPECT_EQ(value(progress), c.value);
        EXPECT_EQ(progress->IsClassSet("waiting"), c.waiting);
        EXPECT_EQ(onlyText(part(row, "status-progress-label")), c.label);
        EXPECT_EQ(onlyText(part(row, "status-progress-sub-label")), c.subLabel);
        // The bar, its label cell and the cancel button must agree, and at most one of the three
        // classes may be set. Checking all three each time also finds a class left over from the
        // case before.
        for (const char* style : {"download", "install", "cancel"}) {
            const bool expected = c.styleClass != nullptr && std::string(style) == c.styleClass;
            EXPECT_EQ(progress->IsClassSet(style), expected) << style;
            EXPECT_EQ(part(row, "status-progress-label-cell")->IsClassSet(style), expected) << style;
            EXPECT_EQ(part(row, "cancel-btn")->IsClassSet(style), expected) << style;
        }
    }
    // Confirms that a rate of zero has a text of its own, so the empty sub labels above cannot be
    // a formatted zero.
    EXPECT_EQ(rate(0), "(0 bps)");

    // No current download: the bar goes.
    status.current.reset();
    // The product is still queued, only no longer the current download. The main row's bar follows
    // the current one and disappears.
    publish(events::CurrentImportChanged{});
    EXPECT_EQ(display(part(row, "status-progress")), "none");
    EXPECT_EQ(onlyText(part(row, "status-progress-label")), "");
}

TEST_F(StatusTableTest, TheDownloadMarkerIsActiveOnlyWhileADownloadIsNotPausedOrPausing)
{
    queueDownloads({kAlpha, kBeta});
    auto table = makeStatusTable();
    Rml::Element* marker = part(mainRow("Downloading"), "status-marker");

    struct Case {
        const char* name;
        Phase alpha;
        // Set while the phase is still a downloading one: the pause has been asked for but not
        // reached. The marker must go out at once.
        bool alphaPausing;
        std::optional<Phase> beta; // none: only Alpha is queued
        bool active;
    };
    const Case cases[] = {
        {"downloading", Phase::kDownloading, false, std::nullopt, true},
        {"pausing", Phase::kDownloading, true, std::nullopt, false},
        {"paused", Phase::kPaused, false, std::nullopt, false},
        {"paused, another waiting", Phase::kPaused, false, Phase::kWaiting, true},
        {"both paused", Phase::kPaused, false, Phase::kPaused, false},
        {"waiting", Phase::kWaiting, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Beta is left out of the queue when the case has no phase for it.
        status.downloads = c.beta ? std::vector{kAlpha, kBeta} : std::vector{kAlpha};
        ImportState alpha = import(c.alpha, 0.5);
        alpha.isPaused = c.alphaPausing;
        status.imports[kAlpha.value] = alpha;
        // Beta's import is written even when it is not queued, and then says waiting. In the
        // "paused" case the marker must still be off, so imports outside the queue cannot count.
        status.imports[kBeta.value] = import(c.beta.value_or(Phase::kWaiting), 0.0);
        // A pause asked for announces that pausing and resuming changed; a queue change its own.
        publish(events::CanPauseOrResumeAllDownloadsChanged{});
        // Checked before the queue event goes out. That event updates the marker too and would
        // hide a missing reaction to the first one.
        EXPECT_EQ(marker->IsClassSet("active"), c.active);
        publish(events::DownloadQueueChanged{});
        EXPECT_EQ(marker->IsClassSet("active"), c.active);
    }
}

TEST_F(StatusTableTest, ASubRowOfADownloadFollowsItsImportAndScanRowsTheirTasks)
{
    makeBinder();
    queueDownloads({kAlpha});
    status.finds = {kBeta};
    status.tasks[kBeta.value] = task(ProductTaskType::kScanning, 0);
    // The scan row shows this size while it waits, formatted in the check further down.
    status.products[kBeta.value].totalExtractedSize = 1536;
    auto table = makeStatusTable();
    toggle("Downloading");
    toggle("Scanning");
    ASSERT_EQ(subRows().size(), 2u);
    // Sub rows stand below their own main row, and downloads come before scans, so index 0 is
    // Alpha's download and index 1 Beta's scan.
    Rml::Element* download = subRows()[0];
    Rml::Element* scan = subRows()[1];

    status.imports[kAlpha.value] = import(Phase::kPaused, 0.25, 1024);
    publish(events::ProductImportProgressUpdate{kBeta}); // another product: nothing changes
    // The new state is already stored, but the event named Beta. The download row still shows its
    // old buttons, so a row only reacts to its own product.
    EXPECT_EQ(display(part(download, "resume-btn")), "none");
    publish(events::ProductImportProgressUpdate{kAlpha});
    EXPECT_EQ(value(part(download, "status-progress")), 0.25);
    EXPECT_EQ(display(part(download, "resume-btn")), "block");
    // Pause and resume exclude each other in a row: a paused download offers resume in place of
    // pause, and can still be cancelled.
    EXPECT_EQ(display(part(download, "pause-btn")), "none");
    EXPECT_EQ(display(part(download, "cancel-btn")), "block");
    click(part(download, "resume-btn"));
    EXPECT_THAT(status.actions, ElementsAre("resumeDownloadProduct 1"));

    // A waiting scan shows the stub and the install size; running, the animation.
    EXPECT_TRUE(part(scan, "status-progress")->IsClassSet("waiting"));
    EXPECT_EQ(onlyText(part(scan, "status-progress-label")), velk::util::text::formatBytes({1536}, 1));
    // The phase going from 0 to 1 is what turns a waiting scan into a running one.
    status.tasks[kBeta.value] = task(ProductTaskType::kScanning, 1);
    publish(events::ProductTaskChanged{kBeta});
    EXPECT_TRUE(part(scan, "status-progress")->IsClassSet("endless"));
    EXPECT_FALSE(part(scan, "status-progress")->IsClassSet("waiting"));
    status.tasks[kBeta.value].isCanceling = true;
    publish(events::ProductTaskChanged{kBeta});
    EXPECT_EQ(onlyText(part(scan, "status-progress-label")), "Cancelling");
    EXPECT_TRUE(part(scan, "status-progress-label-cell")->IsClassSet("cancel"));
    // A task that is already being cancelled offers no second cancel.
    EXPECT_EQ(display(part(scan, "cancel-btn")), "none");
}

TEST_F(StatusTableTest, ResumeAllWinsOverPauseAllAndCancelAllFollowsTheTasks)
{
    queueDownloads({kAlpha, kBeta});
    // Only Alpha can be paused and nothing can be resumed, so the row offers to pause all. One
    // product that can be paused is enough.
    status.pausable = {kAlpha.value};
    auto table = makeStatusTable();
    Rml::Element* row = mainRow("Downloading");
    EXPECT_EQ(display(part(row, "pause-btn")), "block");
    EXPECT_EQ(display(part(row, "resume-btn")), "none");
    EXPECT_EQ(display(part(row, "small-action-separator")), "block");
    EXPECT_EQ(display(part(row, "cancel-btn")), "block");

    // Alpha can still be paused, so both would be possible now. The row shows only the resume
    // button.
    status.resumable = {kBeta.value};
    publish(events::CanPauseOrResumeAllDownloadsChanged{});
    EXPECT_EQ(display(part(row, "pause-btn")), "none");
    EXPECT_EQ(display(part(row, "resume-btn")), "block");
    EXPECT_EQ(display(part(row, "small-action-separator")), "block");

    click(part(row, "resume-btn"));
    click(part(row, "cancel-btn"));
    // Every queued task is now being cancelled, which leaves nothing to cancel and hides the
    // button. The click before did not do this by itself, as the fake only notes the action.
    for (const ProductId id : {kAlpha, kBeta})
        status.tasks[id.value].isCanceling = true;
    publish(events::CanCancelAllDownloadsChanged{});
    EXPECT_EQ(display(part(row, "cancel-btn")), "none");

    // The scan and remove rows cancel only tasks of their own kind.
    status.finds = {kGamma};
    status.removes = {kGamma};
    // Gamma is in both lists, but its task has one kind. Only the row of that kind may offer to
    // cancel, so the choice depends on the task and not on the list.
    status.tasks[kGamma.value] = task(ProductTaskType::kRemoving);
    publish(events::CanCancelAllScansChanged{});
    publish(events::CanCancelAllRemovesChanged{});
    EXPECT_EQ(display(part(mainRow("Scanning"), "cancel-btn")), "none");
    EXPECT_EQ(display(part(mainRow("Removing"), "cancel-btn")), "block");
    click(part(mainRow("Removing"), "cancel-btn"));
    status.tasks[kGamma.value] = task(ProductTaskType::kScanning);
    publish(events::CanCancelAllScansChanged{});
    EXPECT_EQ(display(part(mainRow("Scanning"), "cancel-btn")), "block");
    // Pausing belongs to downloads, so the scan row has no pause button even when it can be
    // cancelled.
    EXPECT_EQ(display(part(mainRow("Scanning"), "pause-btn")), "none");
    click(part(mainRow("Scanning"), "cancel-btn"));
    EXPECT_THAT(status.actions,
                ElementsAre("resumeAllDownloads", "cancelAllDownloads", "cancelAllRemoves", "cancelAllScans"));
}

TEST_F(StatusTableTest, ReopeningARowReplacesItsProgressByAFreshCopy)
{
    makeBinder();
    queueDownloads({kAlpha});
    status.current = kAlpha;
    status.imports[kAlpha.value] = import(Phase::kDownloading, 0.75);
    auto table = makeStatusTable();
    Rml::Element* row = mainRow("Downloading");
    Rml::Element* before = part(row, "status-progress");
    ASSERT_TRUE(before->IsClassSet("download"));
    // Copied as text now, since the element may be gone after the row has been opened.
    const std::string classesBefore = before->GetClassNames();

    toggle("Downloading");
    Rml::Element* after = part(row, "status-progress");
    // The old pointer is only compared, never followed, from here on.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetClassNames(), classesBefore);
    EXPECT_EQ(value(after), 0.75);
    // The copy has to take the place of the original as the first child of its cell, or the bar
    // and its labels would change order.
    EXPECT_EQ(after->GetParentNode()->GetChild(0), after);

    // Closed and opened once more, so the copy is made from a copy. Classes and value have to
    // survive that as well.
    toggle("Downloading");
    toggle("Downloading");
    Rml::Element* again = part(row, "status-progress");
    EXPECT_NE(again, after);
    EXPECT_EQ(again->GetClassNames(), classesBefore);
    EXPECT_EQ(value(again), 0.75);
}

TEST_F(StatusTableTest, PendingCollapsesBelow840Dp)
{
    auto table = makeStatusTable();
    Rml::Element* element = tableElement();
    for (const float ratio : {1.f, 1.5f}) {
        engine.GetContext().SetDensityIndependentPixelRatio(ratio);
        // The limit is strict: 840dp still shows the column and 839.9dp does not. At a ratio of
        // 1.5 the limit lies at 1260 pixels, so a comparison in plain pixels would get the smaller
        // widths wrong.
        for (const auto& [width, collapsed] : {std::pair{"839.9dp", true}, {"840dp", false}, {"600dp", true}}) {
            SCOPED_TRACE(std::to_string(ratio) + " " + width);
            // The parent is wider than the largest table width of 1260 pixels, so it does not
            // squeeze the table.
            element->GetParentNode()->SetProperty("width", "2000px");
            element->SetProperty("width", width);
            update();
            // The table measures its laid-out width, so the update has to come first.
            table->updatePendingCollapsed();
            EXPECT_EQ(element->IsClassSet("pending-collapsed"), collapsed);
        }
    }
    engine.GetContext().SetDensityIndependentPixelRatio(1.f);
}

TEST_F(StatusTableTest, RowsOutsideTheVisibleWindowGiveUpTheirCellsAndGetThemBackInOrder)
{
    makeBinder();
    std::vector<ProductId> queue;
    // Twenty products, with ids from 100 to 119, make the list long enough to scroll.
    for (std::uint64_t id = 100; id < 120; ++id) {
        queue.push_back(ProductId{id});
        status.products[id].name = "P" + std::to_string(id);
    }
    queueDownloads(queue);
    auto table = makeStatusTable();
    toggle("Downloading");
    frame();
    auto subs = subRows();
    ASSERT_EQ(subs.size(), 20u);

    // A window whose bottom edge is exactly the top of the ninth sub row.
    Rml::Element* container = tableElement()->GetParentNode();
    const float top = container->GetAbsoluteOffset(Rml::BoxArea::Border).y;
    // Taken relative to the container's top, so it can be used directly as the container's height.
    const float edge = subs[8]->GetAbsoluteOffset(Rml::BoxArea::Border).y - top;
    container->SetProperty("height", std::to_string(edge) + "px");
    table->updatePendingCollapsed(); // asks for a visibility refresh, as a resize does
    frame();
    // The boundary below only means something if the height survived the way through text and
    // layout exactly, so the test stops if it did not.
    ASSERT_EQ(container->GetClientHeight(), edge);
    const std::vector<std::string> cellOrder = {"td-label", "td-progress", "status-progress-label-cell", "td-pending",
                                                "td-actions"};
    for (std::size_t index = 0; index < subs.size(); ++index) {
        SCOPED_TRACE(index);
        // The ninth row, index 8, only touches the window's lower edge and counts as in view.
        // Index 9 starts below it and does not.
        const bool inView = index <= 8;
        EXPECT_EQ(subs[index]->GetLocalProperty("visibility")->ToString(), inView ? "visible" : "hidden");
        // A row out of view hands over all five cells but stays in the table, so the index of
        // every sub row remains valid.
        EXPECT_EQ(subs[index]->GetNumChildren(), inView ? 5 : 0);
    }
    // Measured on a row that has its cells, to compare with one that has none. If empty rows
    // shrank, the scroll range would change while scrolling.
    const float rowHeight = subs[0]->GetBox().GetSize(Rml::BoxArea::Border).y;
    EXPECT_GT(rowHeight, 0.f);
    EXPECT_EQ(subs[18]->GetBox().GetSize(Rml::BoxArea::Border).y, rowHeight); // out of view, no cells

    // Scrolled to the end: the first rows go, the last come back with their cells in order.
    container->SetScrollTop(100000);
    // Scrolling alone changes no cells. The frame runs the callbacks that work out which rows are
    // in view.
    frame();
    EXPECT_EQ(subs[0]->GetNumChildren(), 0);
    ASSERT_EQ(subs[19]->GetNumChildren(), 5);
    for (int cell = 0; cell < 5; ++cell)
        EXPECT_EQ(subs[19]->GetChild(cell)->GetId(), cellOrder[static_cast<std::size_t>(cell)]);
    // The cells come back with their content: the label is still the one of product 119.
    EXPECT_EQ(onlyText(part(subs[19], "status-label")), "P119");

    // Back to the top; then a window that does not scroll shows every row.
    container->SetScrollTop(0);
    frame();
    EXPECT_EQ(subs[0]->GetNumChildren(), 5);
    container->SetProperty("height", "4000px");
    // Setting the height asks for nothing by itself here, so the visibility refresh is requested
    // before the frame that carries it out.
    table->updatePendingCollapsed();
    frame();
    for (Rml::Element* row : subs)
        EXPECT_EQ(row->GetNumChildren(), 5);
}

TEST_F(StatusTableTest, RefreshingAnOpenRowWithRowsScrolledOutIsSafe)
{
    // The sub rows' elements are destroyed before the rows, and the cells held out of the
    // document die before the registers on their buttons (clean under ASan).
    makeBinder();
    std::vector<ProductId> queue;
    for (std::uint64_t id = 100; id < 130; ++id)
        queue.push_back(ProductId{id});
    queueDownloads(queue);
    auto table = makeStatusTable();
    toggle("Downloading");
    Rml::Element* container = tableElement()->GetParentNode();
    container->SetProperty("height", "200px");
    table->updatePendingCollapsed();
    frame();
    // The case only tests something if the last row has really given up its cells, so this is
    // asserted before the rounds begin.
    ASSERT_EQ(subRows().back()->GetNumChildren(), 0);
    // There are 30 products and 29 rounds, so one is left at the end. Taking back() after the
    // removal is therefore valid in every round.
    for (int round = 0; round < 29; ++round) {
        status.downloads.pop_back();
        publish(events::DownloadQueueChanged{});
        publish(events::ProductImportProgressUpdate{status.downloads.back()});
        // A frame only in every third round: in the others the next refresh meets rows whose
        // visibility has not been worked out since they were made.
        if (round % 3 == 0)
            frame();
    }
    status.downloads.clear();
    publish(events::DownloadQueueChanged{});
    frame();
    EXPECT_EQ(subRows().size(), 0u);
    EXPECT_EQ(onlyText(part(mainRow("Downloading"), "pending-label")), "");
}

TEST_F(StatusTableTest, CallbacksPostedBeforeTheBinderOrTheViewsWentDoNothing)
{
    makeBinder();
    queueDownloads({kAlpha});
    groups.tree = std::vector<velk::model::ProductGroupNode>{
        {"Root", velk::model::ProductGroupId{1}, {{"Child", velk::model::ProductGroupId{2}, {}}}}};
    auto table = makeStatusTable();
    auto groupTable = makeGroupTable();

    // The documents are set up again (both views replaced) while both kinds of callbacks wait.
    update();
    // Clicks the engine directly instead of using click(), which would run the posted work at
    // once. It has to stay queued until the views have been replaced.
    engine.Click(*part(mainRow("Downloading"), "status-expanding"));
    engine.Click(*findChildElementById(groupTable->groupTable()->GetChild(0), "expand-icon"));
    table->updatePendingCollapsed();
    table->closeMainRows();
    // The new table is made before the assignment destroys the old one, so for a moment both stand
    // on the same document.
    table = makeStatusTable();
    groupTable = makeGroupTable();
    // A mark on the row as the new view made it. If a late callback of the old view made the rows
    // again, the mark would be lost.
    groupTable->groupTable()->GetChild(0)->SetClass("stale", true);
    ASSERT_TRUE(runQueuedMessages());
    frame();
    // The old table's click was meant to open the downloads. The new table is still closed, so the
    // callback did not reach it.
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "Scanning", "Removing"));
    EXPECT_TRUE(groupTable->groupTable()->GetChild(0)->IsClassSet("stale"));

    // Documents closed with the views gone and callbacks still posted.
    engine.Click(*part(mainRow("Downloading"), "status-expanding"));
    engine.Click(*findChildElementById(groupTable->groupTable()->GetChild(0), "expand-icon"));
    table->updatePendingCollapsed();
    // The views go first and the documents after them, with the posted work still in the queue.
    table.reset();
    groupTable.reset();
    statusDocument->Close();
    groupDocument->Close();
    update();
    ASSERT_TRUE(runQueuedMessages());
    frame();

    // The binder destroyed with callbacks still posted.
    statusDocument = engine.Load(kStatusDocument);
    groupDocument = engine.Load(kGroupDocument);
    table = makeStatusTable();
    groupTable = makeGroupTable();
    update();
    engine.Click(*part(mainRow("Downloading"), "status-expanding"));
    engine.Click(*findChildElementById(groupTable->groupTable()->GetChild(0), "expand-icon"));
    table->updatePendingCollapsed();
    groupTable->groupTable()->GetChild(0)->SetClass("stale", true);
    // This time the views stay alive and the binder goes. The clicks wait in the queue for
    // something that no longer exists and must change nothing.
    controller.destroyProductsServiceDataBinder();
    ASSERT_TRUE(runQueuedMessages());
    frame();
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "Scanning", "Removing"));
    EXPECT_TRUE(groupTable->groupTable()->GetChild(0)->IsClassSet("stale"));
}

TEST_F(StatusTableTest, TheBinderMakesBothViewsInItsSetUpsAndDropsThemWithTheDocuments)
{
    makeBinder();
    velk::util::model::ProductsServiceRmlDataBinder* binder = controller.getProductsServiceDataBinder();
    // Whether a group view marks the clear button of the (absent) group filter as disabled.
    const auto groupViewFollowsTheFilter = [&] {
        Rml::Element* clear = groupDocument->GetElementById("product-group-clear-btn");
        // The class is taken off first, so finding it afterwards means that a group view answered
        // the event just now.
        clear->SetClass("disabled", false);
        publish<velk::model::events::ProductGroupFilterChanged>();
        return clear->IsClassSet("disabled");
    };
    // Making the binder creates no views yet, so nobody answers the event. The same probe is
    // expected to change after the set-up of the documents.
    EXPECT_FALSE(groupViewFollowsTheFilter());
    // The documents are the settings document and the manage-products one ("root").
    binder->setupDocuments();
    EXPECT_TRUE(groupViewFollowsTheFilter());
    EXPECT_THAT(rowLabels(), ElementsAre("Fetching Server Data", "Downloading", "Scanning", "Removing"));

    // The settings document's resize (the window's) collapses the pending column of a narrow table.
    tableElement()->GetParentNode()->SetProperty("width", "700px");
    // Only a real change of size causes a resize, so every step uses a width different from the
    // one before: 1100, 1200 and 1100 again.
    engine.GetContext().SetDimensions({1100, 900});
    frame();
    EXPECT_TRUE(tableElement()->IsClassSet("pending-collapsed"));
    tableElement()->GetParentNode()->SetProperty("width", "1000px");
    engine.GetContext().SetDimensions({1200, 900});
    frame();
    EXPECT_FALSE(tableElement()->IsClassSet("pending-collapsed"));

    // Cleared documents take both views; work they posted finds them gone. Closing the settings
    // closes the table's main rows; a resize re-checks its pending column.
    publish<velk::model::events::OpenStatusPage>();
    publish<velk::model::events::OpenProductsPage>();
    tableElement()->GetParentNode()->SetProperty("width", "700px");
    engine.GetContext().SetDimensions({1100, 900});
    update();
    // The page change and the resize have left work behind at this point. The views are dropped
    // before the queue runs, so that work has to notice it.
    binder->clearDocuments();
    EXPECT_FALSE(groupViewFollowsTheFilter());
    statusDocument->Close();
    groupDocument->Close();
    update();
    ASSERT_TRUE(runQueuedMessages());
    frame();
}

TEST_F(StatusTableTest, TheRowTemplatesAndTheirRulesLoadWithoutWarnings)
{
    makeBinder();
    queueDownloads({kAlpha});
    groups.tree = std::vector<velk::model::ProductGroupNode>{{"Root", velk::model::ProductGroupId{1}, {}}};
    groups.sizes.updates = 1;
    auto table = makeStatusTable();
    auto groupTable = makeGroupTable();
    toggle("Downloading");
    frame();
    // The counter decorator is the program's, and the inspect document loaded before the binder
    // made its model; nothing else may be reported.
    std::vector<std::string> warnings;
    // Both expected messages are recognised by a part of their text. Anything else is collected,
    // so a failure prints the messages themselves and not just a count.
    for (const auto& message : engine.System().Messages())
        if (message.text.find("product-counter-fill") == std::string::npos &&
            message.text.find("there is no data model") == std::string::npos)
            warnings.push_back(message.text);
    EXPECT_THAT(warnings, ::testing::IsEmpty());
}

TEST_F(StatusTableTest, LabelsAndNamesGoInAsPlainText)
{
    makeBinder();
    // Holds a tag, a data binding and a bare ampersand. Inserted as markup, each would be
    // interpreted or lost; as text the label is equal to the name, character by character.
    status.products[kAlpha.value].name = "<b>{{userEmail}}</b>&";
    status.products[kAlpha.value].variantName = "<img src=\"/x.png\"/>";
    queueDownloads({kAlpha});
    auto table = makeStatusTable();
    toggle("Downloading");
    ASSERT_EQ(subRows().size(), 1u);
    EXPECT_EQ(onlyText(part(subRows()[0], "status-label")), "<b>{{userEmail}}</b>&");
    EXPECT_EQ(onlyText(part(subRows()[0], "status-type-label")), "<img src=\"/x.png\"/>");
}

TEST_F(StatusTableTest, ADocumentWithoutTheTableGivesAnInertTable)
{
    // The document has a body but no "status-table" element, so the table finds nothing to fill.
    Rml::ElementDocument* other = engine.Load("<rml><body><div id=\"x\"/></body></rml>");
    ASSERT_NE(other, nullptr);
    StatusTable table(&controller, other, std::make_unique<FakeStatusSource>(status));
    // These calls and the event check nothing directly. They have to come back without touching
    // the missing element.
    table.updatePendingCollapsed();
    table.closeMainRows();
    publish(events::DownloadQueueChanged{});
    EXPECT_EQ(table.table(), nullptr);
}

} // namespace
} // namespace tovlin::test

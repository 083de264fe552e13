/*
 * Drives product cards against a recording service in a headless engine, and compares the
 * elements, texts, classes and calls that result. A test writes a product's state into the
 * fixture's service, builds a card with makeCard() and calls refreshState() after later changes.
 * Results are read through ProductCardElements, which tells for its parts whether they are
 * attached; tests that look at positions or laid-out text run f.frame() first. Cards and tests
 * share the service, so a loop over states or layouts has to reset what the last round put in.
 * Clicks are sent either straight to an element or as mouse input, which needs a current layout.
 */
#include "CardFixture.h"

#include "util/rml/ProductCard.h"

#include "support/RecordingOpener.h"

#include "dom/ElementData.h"
#include "dom/ElementText.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace tovlin::test {
namespace {

using velk::model::ImportState;
using velk::model::ProductExists;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskType;
using velk::model::details::SemanticVersion;
using velk::util::rml::ProductCard;
using velk::util::rml::ProductCardElements;
using Phase = ImportState::Phase;

// Several expected strings spell this id out, such as "inspect 7" and "cancel 7", and have to
// change with it.
constexpr std::uint64_t kId = 7;

// In the tables below phase 0 is a task that waits and phase 1 one that runs.
ProductTaskInfo makeTask(ProductTaskType type, std::int64_t phase, bool canceling = false)
{
    ProductTaskInfo task;
    task.type = type;
    task.phase = phase;
    task.isCanceling = canceling;
    return task;
}

class ProductCardTest : public ::testing::Test {
protected:
    // Attaches the card to the container first and then passes no tree, which makes the card build
    // its own; the null result says that nothing was handed back. The card holds pointers to the
    // fixture's controller and service, so it must not outlive the test.
    std::unique_ptr<ProductCard> makeCard(bool isRow, std::uint64_t id = kId)
    {
        auto card = std::make_unique<ProductCard>(&f.controller, velk::model::ProductId{id}, isRow, f.service);
        card->attachTo(f.cards);
        EXPECT_EQ(card->setElement(nullptr), nullptr);
        return card;
    }
    // Creates the record on first use. The reference leads into the service's own data, so what a
    // test writes through it is what the card reads next.
    velk::model::ProductData& product(std::uint64_t id = kId) { return f.service->products[id]; }

    CardDocumentFixture f;
};

/** The names of the attached parts among buy, download, repair, update, installed label and icon,
    select and repair files. */
std::string attachedButtons(const ProductCardElements& e)
{
    // The names come in the order of this table, which says nothing about where the parts stand in
    // the document; footerInOrder() checks that.
    std::string names;
    const std::pair<const char*, const velk::util::rml::DetachableElement*> parts[] = {
        {"buy", &e.buy},         {"download", &e.download},           {"repair", &e.repair},
        {"update", &e.update},   {"installed", &e.installedLabel},    {"icon", &e.installedIcon},
        {"select", &e.select},   {"repairFiles", &e.repairFiles}};
    for (const auto& [name, part] : parts)
        if (part->isAttached())
            names += names.empty() ? name : std::string(" ") + name;
    return names;
}

TEST_F(ProductCardTest, ButtonsAndLabelsFollowOwnershipPresenceUpdatesAndTheMismatchSetting)
{
    // One state of a product and what the card shows for it. The inputs run from row to files, the
    // expectations from buttons on.
    struct Case {
        const char* name;
        bool row;
        bool owned;
        ProductExists exists;
        bool hasUpdate;
        std::optional<std::int64_t> problems;
        bool ignoreMismatch;
        std::optional<std::int64_t> files;
        const char* buttons;
        const char* filesText;
        bool missingClass;
        const char* repairFilesText;
        const char* versionText;
    };
    // A grid card puts the problem count into its files label, while a row keeps "120 files" and
    // uses the separate repair label. Ignoring size mismatches changes the word from "mismatches"
    // to "missing". When the file count is absent or 0 the line shows a version instead: the
    // installed 1.0.0 if there is one, otherwise the product's 1.1.0.
    const Case cases[] = {
        {"not owned", false, false, ProductExists::kMissing, false, {}, false, 120, "buy", "120 files", false, "", ""},
        {"owned, missing", false, true, ProductExists::kMissing, false, {}, false, 120, "download select", "120 files",
         false, "", ""},
        {"partial grid, missing", false, true, ProductExists::kIncomplete, false, 3, true, 120, "repair select",
         "3 of 120 files missing", true, "", ""},
        {"partial grid, mismatches", false, true, ProductExists::kIncomplete, false, 3, false, 120, "repair select",
         "3 of 120 files mismatches", true, "", ""},
        {"partial row, missing", true, true, ProductExists::kIncomplete, false, 3, true, 120,
         "repair select repairFiles", "120 files", false, "3 of 120 files missing", ""},
        {"partial row, mismatches", true, true, ProductExists::kIncomplete, false, 3, false, 120,
         "repair select repairFiles", "120 files", false, "3 of 120 files mismatches", ""},
        {"complete with update", false, true, ProductExists::kComplete, true, {}, false, 120, "update select",
         "120 files", false, "", "V1.0.0 -> V1.1.0"},
        {"complete", true, true, ProductExists::kComplete, false, {}, false, 120, "installed icon select", "120 files",
         false, "", ""},
        {"no file count", false, true, ProductExists::kComplete, false, {}, false, std::nullopt,
         "installed icon select", "V1.0.0", false, "", ""},
        {"no file count, not installed", false, false, ProductExists::kMissing, false, {}, false, 0, "buy", "V1.1.0",
         false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& p = product();
        // Replaces the whole record, so nothing from the case before remains in it.
        p = makeProduct(kId, "Product", c.owned, c.exists);
        p.hasUpdate = c.hasUpdate;
        p.install.problemCount = c.problems;
        p.totalAssets = c.files;
        // A version is set only where files are on disk. 1.0.0 lies below the product's 1.1.0,
        // which gives the update case its two versions.
        if (c.exists != ProductExists::kMissing)
            p.install.version = SemanticVersion::make(1, 0, 0);
        // Set before the card is built, because the card fills its labels while it takes its tree.
        f.service->ignoreFileSizeMismatch = c.ignoreMismatch;
        const auto card = makeCard(c.row);
        const ProductCardElements& e = *card->elements();
        EXPECT_EQ(attachedButtons(e), c.buttons);
        EXPECT_EQ(onlyText(e.files.element()), c.filesText);
        // get() reaches a part whether or not it is attached, so classes and texts can be checked
        // on hidden parts too.
        EXPECT_EQ(e.files.get()->IsClassSet("missing"), c.missingClass);
        // The grid template has no repair-files label.
        EXPECT_EQ(c.row ? onlyText(e.repairFiles.get()) : "<no element>", c.row ? c.repairFilesText : "<no element>");
        // The version text is compared only while the update button shows; a hidden button counts
        // as an empty text.
        EXPECT_EQ(e.update.isAttached() ? onlyText(e.updateVersion) : "", c.versionText);
        EXPECT_EQ(onlyText(e.size.element()), "1.5 KB");
        // Without this the loop below would pass on an empty list.
        EXPECT_FALSE(e.placeholders.empty());
        for (const auto& placeholder : e.placeholders)
            EXPECT_FALSE(placeholder.isAttached());
        EXPECT_FALSE(e.actionsMenu.isAttached()); // the menu starts closed
    }
}

/** The ids of the attached elements among the task display's, in their order in the document. */
std::string taskElementsInOrder(const ProductCardElements& e)
{
    std::string ids;
    // Notes an element before going into its children, which gives document order. A detached part
    // is no child of the tree and so is missing from the string. The walk is a std::function
    // because a lambda cannot call itself by its own name.
    const std::function<void(Rml::Element*)> visit = [&](Rml::Element* parent) {
        for (int i = 0; i < parent->GetNumChildren(); ++i) {
            Rml::Element* child = parent->GetChild(i);
            const std::string id = child->GetId();
            if (id == "pause-btn" || id == "resume-btn" || id == "small-action-separator" || id == "cancel-btn"
                || id == "progress" || id == "import-label" || id == "progress-label")
                ids += ids.empty() ? id : " " + id;
            visit(child);
        }
    };
    visit(e.content);
    return ids;
}

/** The ids of the footer's attached buttons, marks and labels in their order in the document. */
std::string footerInOrder(const ProductCardElements& e)
{
    std::string ids;
    // The same walk as in taskElementsInOrder() with other ids. It catches a button that is
    // attached but in the wrong place, after the labels for instance.
    const std::function<void(Rml::Element*)> visit = [&](Rml::Element* parent) {
        for (int i = 0; i < parent->GetNumChildren(); ++i) {
            Rml::Element* child = parent->GetChild(i);
            const std::string id = child->GetId();
            if (id == "buy-btn" || id == "download-btn" || id == "repair-btn" || id == "update-btn"
                || id == "installed-label" || id == "installed-icon" || id == "size-label" || id == "num-files-label")
                ids += ids.empty() ? id : " " + id;
            visit(child);
        }
    };
    visit(e.content);
    return ids;
}

// Collects the state attributes in a fixed order. Two set at once give a string such as "cancel
// queue", so an attribute left over from an earlier state fails the comparison.
std::string stateOf(const Rml::Element* element)
{
    std::string states;
    for (const char* name : {"cancel", "install", "queue", "pause"})
        if (element->HasAttribute(name))
            states += states.empty() ? name : std::string(" ") + name;
    return states;
}

TEST_F(ProductCardTest, ImportPhasesAndTasksShowTheirLabelsStatesProgressAndOrder)
{
    // The figures shared by the import cases. 1000 bytes per second are 8000 bits, shown as "(8.0
    // kbps)".
    ImportState running;
    running.progress = 0.25;
    running.downloadSize = velk::model::Bytes{4096};
    running.installSize = velk::model::Bytes{8192};
    running.bytesPerSecond = velk::model::BytesPerSecond{1000};
    // Works on a copy of running, so changing one case leaves the others alone.
    const auto import = [&](Phase phase, bool cancelled = false) {
        ImportState state = running;
        state.phase = phase;
        state.isCancelled = cancelled;
        return state;
    };
    const auto task = [](ProductTaskType type, std::int64_t phase, bool canceling = false) {
        return makeTask(type, phase, canceling);
    };
    ImportState pausing = import(Phase::kDownloading);
    // The pause is asked for while the phase is still downloading. The card then says "Pausing..."
    // and offers neither pause nor resume until the phase follows.
    pausing.isPaused = true;
    struct Case {
        const char* name;
        std::optional<ImportState> import;
        std::optional<ProductTaskInfo> task;
        const char* order;
        const char* label;
        const char* state;
        const char* progressClasses;
        const char* speed;
    };
    // The order column lists the attached parts as they stand in the document. The progress label
    // belongs to imports alone, and an import that installs shows no speed although one is set.
    // Once a cancel is under way the cancel button is gone.
    const Case cases[] = {
        {"queued", import(Phase::kWaiting), {}, "import-label cancel-btn progress progress-label", "In Queue", "queue",
         "waiting", "(8.0 kbps)"},
        {"paused", import(Phase::kPaused), {},
         "import-label resume-btn small-action-separator cancel-btn progress progress-label", "Paused", "pause", "",
         "(8.0 kbps)"},
        {"downloading", import(Phase::kDownloading), {},
         "import-label pause-btn small-action-separator cancel-btn progress progress-label", "Downloading", "", "",
         "(8.0 kbps)"},
        {"installing", import(Phase::kInstalling), {},
         "import-label pause-btn small-action-separator cancel-btn progress progress-label", "Installing", "install",
         "", ""},
        {"cancelling", import(Phase::kDownloading, true), {}, "import-label progress progress-label", "Cancelling",
         "cancel", "", ""},
        {"removal queued", {}, task(ProductTaskType::kRemoving, 0), "import-label cancel-btn progress",
         "Waiting for removal", "queue", "waiting", ""},
        {"removing", {}, task(ProductTaskType::kRemoving, 1), "import-label cancel-btn progress", "Removing", "cancel",
         "endless", ""},
        {"removal cancel requested", {}, task(ProductTaskType::kRemoving, 1, true), "import-label progress",
         "Removing", "cancel", "endless", ""},
        {"scan queued", {}, task(ProductTaskType::kScanning, 0), "import-label cancel-btn progress",
         "Waiting for scan", "queue", "waiting", ""},
        {"scanning", {}, task(ProductTaskType::kScanning, 1), "import-label cancel-btn progress", "Scanning", "cancel",
         "endless", ""},
        {"taken into the queue before its import", {}, task(ProductTaskType::kDownloading, 0),
         "import-label cancel-btn progress", "In Queue", "queue", "waiting", ""},
        {"pausing", pausing, {}, "import-label cancel-btn progress progress-label", "Pausing...", "pause", "",
         "(8.0 kbps)"},
    };
    for (const bool row : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (row ? " (row)" : " (card)"));
            product() = makeProduct(kId, "Product", true, ProductExists::kComplete);
            // Imports and tasks live in the service, not in the card, so a state left by the last
            // case would show in the new card.
            f.service->imports.clear();
            f.service->tasks.clear();
            const auto card = makeCard(row);
            const ProductCardElements& e = *card->elements();
            // Starting from an empty display means that the refresh below has to put the parts in.
            EXPECT_EQ(taskElementsInOrder(e), ""); // no task: the display is away
            if (c.import)
                f.service->imports[kId] = *c.import;
            if (c.task)
                f.service->tasks[kId] = *c.task;
            card->refreshState();
            // Every element has its own place: the label, pause or resume, separator, cancel,
            // progress, progress label.
            EXPECT_EQ(taskElementsInOrder(e), c.order);
            // The same after the tree showed another state (a pause, a resume, a pooled tree).
            for (const Phase other : {Phase::kDownloading, Phase::kPaused}) {
                // Shows a downloading or paused state first, which brings in the pause or resume
                // button and the separator, so the refresh back has to take out what does not
                // belong.
                f.service->imports[kId] = import(other);
                card->refreshState();
                // Erased and not just overwritten, since a case made of a task alone has no import
                // and would otherwise keep the other one.
                f.service->imports.erase(kId);
                if (c.import)
                    f.service->imports[kId] = *c.import;
                card->refreshState();
                EXPECT_EQ(taskElementsInOrder(e), c.order);
            }
            EXPECT_EQ(onlyText(e.importLabel.element()), c.label);
            EXPECT_EQ(stateOf(e.importLabel.get()), c.state);
            EXPECT_EQ(stateOf(e.progress.get()), c.state);
            // The state of the cancel button matters only while the button can be seen.
            if (e.cancel.isAttached()) {
                EXPECT_EQ(stateOf(e.cancel.get()), c.state);
            }
            std::string classes;
            // The names are joined without a space, so having both classes at once would match no
            // expectation.
            for (const char* name : {"waiting", "endless"})
                if (e.progress.get()->IsClassSet(name))
                    classes += name;
            EXPECT_EQ(classes, c.progressClasses);
            if (c.import) {
                EXPECT_EQ(onlyText(e.progressSpeed), c.speed);
                // A waiting import shows an empty bar although its progress is 0.25. The default
                // of -1 makes a missing attribute fail in both cases.
                const bool zero = c.import->phase == Phase::kWaiting && !c.import->isCancelled;
                EXPECT_DOUBLE_EQ(e.progress.get()->GetAttribute<double>("value", -1.0), zero ? 0.0 : 0.25);
            }
            // A task hides the product's buttons; a grid card also its size and files.
            EXPECT_FALSE(e.installedLabel.isAttached());
            // A row has room for its files label beside the task; in a grid card the task takes
            // that place.
            EXPECT_EQ(e.files.isAttached(), row);
            EXPECT_FALSE(e.repairFiles.isAttached());
        }
    }
}

TEST_F(ProductCardTest, AConfirmedRequestNotMadeYetShowsQueuedWithNothingToCancel)
{
    product() = makeProduct(kId, "Product", true, ProductExists::kMissing);
    const auto card = makeCard(false);
    const ProductCardElements& e = *card->elements();
    EXPECT_EQ(attachedButtons(e), "download select");
    // The user has said yes but the service has no import yet. The set in the controller covers
    // this gap, so that the download button does not come back for a moment.
    f.controller.answeredRequests.insert(velk::model::ProductId{kId});
    card->refreshState();
    // There is no cancel button, as the service has nothing yet that could be cancelled.
    EXPECT_EQ(taskElementsInOrder(e), "import-label progress");
    EXPECT_EQ(onlyText(e.importLabel.element()), "In Queue");
    EXPECT_EQ(stateOf(e.progress.get()), "queue");
    EXPECT_TRUE(e.progress.get()->IsClassSet("waiting"));
    EXPECT_EQ(attachedButtons(e), "select");
    // With the request gone and no import in its place, the card must return to where it was.
    f.controller.answeredRequests.clear();
    card->refreshState();
    EXPECT_EQ(taskElementsInOrder(e), "");
    EXPECT_EQ(attachedButtons(e), "download select");
}

// A product whose install is still being checked (the marker of its folder is being read) shows
// as a scan waiting, with nothing to cancel, never as missing: no Download button, and the menu's
// items that act on the product stay disabled until the check ends.
TEST_F(ProductCardTest, AnInstallStillBeingCheckedShowsAsAWaitingScanNotAsMissing)
{
    using Item = ProductCardElements::MenuItem;
    // The record says missing all through the test. Only the service's checking set keeps the card
    // from showing that.
    product() = makeProduct(kId, "Product", true, ProductExists::kMissing);
    // Makes the scan item apply to the product, so that its being disabled below can come only
    // from the check.
    f.service->findable.insert(kId);
    f.service->checking.insert(kId);
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "row" : "card");
        const auto card = makeCard(row);
        const ProductCardElements& e = *card->elements();
        EXPECT_EQ(taskElementsInOrder(e), "import-label progress");
        EXPECT_EQ(onlyText(e.importLabel.element()), "Waiting for scan");
        EXPECT_EQ(stateOf(e.progress.get()), "queue");
        EXPECT_EQ(stateOf(e.importLabel.get()), "queue");
        EXPECT_TRUE(e.progress.get()->IsClassSet("waiting"));
        EXPECT_EQ(attachedButtons(e), "select");
        EXPECT_TRUE(e.menuItems[Item::kScan]->IsClassSet("disabled"));
        f.service->checking.erase(kId);
        card->refreshState();
        EXPECT_EQ(taskElementsInOrder(e), "");
        EXPECT_EQ(attachedButtons(e), "download select");
        EXPECT_FALSE(e.menuItems[Item::kScan]->IsClassSet("disabled"));
        // Put back for the second layout, whose card has to start in the checking state again.
        f.service->checking.insert(kId);
    }
}

/** What the service answers for a card's product, as its rules give it in one state. */
struct MenuCase {
    // The fields up to removable are put into the service and the record; the last two are what
    // the menu must show.
    const char* state;
    bool owned;
    ProductExists exists;
    std::optional<SemanticVersion> installed;
    bool task;   // a scan runs
    bool import; // a download is queued
    bool inspectable;
    bool repairs;
    bool updates;
    bool findable;
    bool removable;
    // The ids of the disabled items in the order of kMenuItemIds, with a space between them.
    const char* disabled;
    // The update item can be shown and still be disabled, as in the scanning row. In the table it
    // is shown exactly where version 1.0.0 is installed.
    bool updateShown;
};

// Each menu item is enabled exactly when its action applies, in every state a card shows; a disabled
// item looks disabled whatever else it is (the danger of "Remove" included) and takes no click.
TEST_F(ProductCardTest, EachMenuItemIsEnabledExactlyWhenItsActionAppliesAndADisabledOneLooksAndActsSo)
{
    // The products here offer 1.1.0, so v(1) is up to date and v(0) is one behind.
    const auto v = [](int minor) { return std::optional(SemanticVersion::make(1, minor, 0)); };
    const std::optional<SemanticVersion> none;
    const MenuCase cases[] = {
        {"not owned", false, ProductExists::kMissing, none, false, false, false, false, false, false, false,
         "action-inspect action-open action-repair action-view-missing action-update action-scan action-remove", false},
        {"owned, not installed", true, ProductExists::kMissing, none, false, false, true, false, false, true, false,
         "action-open action-repair action-view-missing action-update action-remove", false},
        {"owned, nothing inspectable", true, ProductExists::kMissing, none, false, false, false, false, false, true, false,
         "action-inspect action-open action-repair action-view-missing action-update action-remove", false},
        {"installed", true, ProductExists::kComplete, v(1), false, false, true, false, false, true, true,
         "action-repair action-view-missing action-update", false},
        {"installed, update", true, ProductExists::kComplete, v(0), false, false, true, false, true, true, true,
         "action-repair action-view-missing", true},
        {"files missing", true, ProductExists::kIncomplete, v(1), false, false, true, true, false, true, true,
         "action-update", false},
        {"files missing, update", true, ProductExists::kIncomplete, v(0), false, false, true, false, true, true, true,
         "action-repair", true},
        {"files missing, nothing inspectable", true, ProductExists::kIncomplete, v(1), false, false, false, true, false,
         true, true, "action-inspect action-view-missing action-update", false},
        {"scanning", true, ProductExists::kIncomplete, v(0), true, false, true, false, false, false, false,
         "action-open action-repair action-view-missing action-update action-scan action-remove", true},
        {"download queued", true, ProductExists::kMissing, none, false, true, true, false, false, false, false,
         "action-open action-repair action-view-missing action-update action-scan action-remove", false},
    };
    product() = makeProduct(kId, "Product", false);
    // One card goes through all the states, so each refresh must also undo the marks that the
    // state before it left.
    const auto card = makeCard(false);
    const ProductCardElements& e = *card->elements();
    const auto& items = e.menuItems;
    const auto click = [this](Rml::Element* element) {
        // Mouse input is matched against the last layout. Moving away and running a frame first
        // makes sure that an item of a menu just opened has its place before the click.
        f.engine.GetContext().ProcessMouseMove(999, 599, 0);
        f.frame();
        f.engine.Click(*element);
    };
    // The button toggles the menu, so it is pressed only while the menu is closed. The result
    // tells whether the menu is open afterwards.
    const auto openMenu = [&] {
        if (!e.actionsMenu.isAttached())
            click(e.actionsButton.get());
        f.frame();
        return e.actionsMenu.isAttached();
    };

    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.state);
        auto& p = product();
        p = makeProduct(kId, "Product", c.owned, c.exists);
        p.install.version = c.installed;
        auto& s = *f.service;
        s.tasks.clear();
        s.imports.clear();
        if (c.task)
            s.tasks[kId] = makeTask(ProductTaskType::kScanning, 1);
        if (c.import)
            s.imports[kId] = ImportState{};
        // insert() and erase() return different types, so both sides of the conditional are cast
        // to void to make it compile.
        const auto put = [](std::set<std::uint64_t>& set, bool in) { in ? (void)set.insert(kId) : (void)set.erase(kId); };
        put(s.inspectable, c.inspectable);
        // The service keeps what is blocked, the table what is allowed, so repair and update are
        // put in negated.
        put(s.repairBlocked, !c.repairs);
        put(s.updateBlocked, !c.updates);
        put(s.findable, c.findable);
        put(s.removable, c.removable);
        // The refresh comes after the whole state is in place; a refresh halfway would show a mix
        // of two rows.
        card->refreshState();
        ASSERT_TRUE(openMenu());

        std::string disabled;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i]->IsClassSet("disabled"))
                disabled += (disabled.empty() ? "" : " ") + std::string(ProductCardElements::kMenuItemIds[i]);
        EXPECT_EQ(disabled, c.disabled);
        // GetLocalProperty() sees just the properties set on the element itself. No value, or
        // another one than "block", counts as the item being hidden.
        const Rml::Property* display = items[ProductCardElements::kUpdate]->GetLocalProperty("display");
        EXPECT_EQ(display != nullptr && display->ToString() == "block", c.updateShown);

        // One look for every disabled item, another for every enabled plain one; "Remove" enabled
        // has its own.
        const auto shown = [&](std::size_t i) { return i != ProductCardElements::kUpdate || c.updateShown; };
        const auto colour = [&](std::size_t i) { return items[i]->GetComputedValues().color(); };
        // The store item serves as the model of a plain enabled item because no row of the table
        // disables it.
        const Rml::Colourb plain = colour(ProductCardElements::kStore);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // A hidden update item has no look to compare.
            if (!shown(i))
                continue;
            const bool off = items[i]->IsClassSet("disabled");
            const bool danger = i == ProductCardElements::kRemove;
            if (off) {
                EXPECT_NE(colour(i), plain) << ProductCardElements::kMenuItemIds[i];
            } else if (!danger) {
                EXPECT_EQ(colour(i), plain) << ProductCardElements::kMenuItemIds[i];
            }
            // Visits each pair once, with j below i.
            for (std::size_t j = 0; j < i; ++j) {
                // Pairs of two enabled items are passed over, because an enabled "Remove" may
                // differ from the plain ones. What remains has at least one disabled item.
                if (!shown(j) || (!off && !items[j]->IsClassSet("disabled")))
                    continue;
                const std::string pair = std::string(ProductCardElements::kMenuItemIds[i]) + " and "
                                         + ProductCardElements::kMenuItemIds[j];
                // Two disabled items must match, which makes a disabled "Remove" lose its danger
                // colour; a disabled and an enabled one must differ.
                if (off && items[j]->IsClassSet("disabled")) {
                    EXPECT_EQ(colour(i), colour(j)) << pair;
                } else {
                    EXPECT_NE(colour(i), colour(j)) << pair;
                }
            }
        }

        // A disabled item takes no click: the menu under it does, which closes it.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i]->IsClassSet("disabled") || !shown(i))
                continue;
            // Opened again in each round, since the click on the item before closed the menu.
            ASSERT_TRUE(openMenu());
            // Cleared after opening, so that the check counts what the click on the item did and
            // nothing else.
            s.calls.clear();
            click(items[i]);
            EXPECT_TRUE(s.calls.empty()) << ProductCardElements::kMenuItemIds[i];
            // "Remove" would first ask and not act, so the confirmations are checked as well.
            EXPECT_TRUE(s.confirmations.empty()) << ProductCardElements::kMenuItemIds[i];
            EXPECT_FALSE(e.actionsMenu.isAttached()) << ProductCardElements::kMenuItemIds[i];
        }
        if (e.actionsMenu.isAttached())
            click(e.actionsButton.get());
    }
}

/** The text of an element's subtree as laid out: its text nodes in document order, with a space
    where one ends a visible distance (a space's width at least) before the next begins. */
std::string shownText(Rml::Element* root)
{
    std::string text;
    float lastRight = 0.f;
    const std::function<void(Rml::Element*)> visit = [&](Rml::Element* element) {
        for (int i = 0; i < element->GetNumChildren(); ++i) {
            Rml::Element* child = element->GetChild(i);
            if (!Rml::Detail::IsTextNode(*child)) {
                visit(child);
                continue;
            }
            const std::string piece = static_cast<const Rml::Detail::ElementText*>(child)->GetText();
            // The gap runs from the right edge of the last text node to the left edge of this one,
            // so the nodes must have been laid out and should stand on one line; a node that
            // begins further left gets no space.
            const float left = child->GetAbsoluteOffset(Rml::BoxArea::Border).x;
            // A quarter of the font size stands for the width of a space. At 16 px that is 4 px,
            // so a gap of 4 px adds a space and one of 2 px does not.
            const float space = 0.25f * element->GetComputedValues().font_size();
            // The small tolerance keeps rounding in the layout from losing a gap that is exactly a
            // space wide.
            if (!text.empty() && left - lastRight >= space - 0.01f)
                text += ' ';
            text += piece;
            lastRight = left + child->GetBox().GetSize(Rml::BoxArea::Border).x;
        }
    };
    visit(root);
    return text;
}

TEST_F(ProductCardTest, FooterTextsKeepTheirSpacesAndTheSizeIsTheInspectorsFigure)
{
    ImportState downloading;
    downloading.phase = Phase::kDownloading;
    downloading.progress = 0.5;
    // Half of 972 bytes is the 486 B expected below. 12345 bytes per second are 98760 bits, shown
    // as 98.8 kbps.
    downloading.downloadSize = velk::model::Bytes{972};
    downloading.bytesPerSecond = velk::model::BytesPerSecond{12345};
    ImportState sizedDownload = downloading;
    sizedDownload.downloadSize = velk::model::Bytes{31437};
    // Half of 30925 bytes is about 15.1 KB; half of the download size would have read 15.4 KB,
    // which tells the two apart.
    sizedDownload.installSize = velk::model::Bytes{30925};
    ImportState unmeasured = downloading;
    // No value at all, as opposed to a rate of 0. The parentheses go away with it.
    unmeasured.bytesPerSecond.reset();
    struct Case {
        const char* name;
        std::function<void(velk::model::ProductData&)> product;
        std::optional<ImportState> import;
        std::function<Rml::Element*(const ProductCardElements&)> element;
        const char* text;
    };
    // The product column changes the record before the card is built. The element column is a
    // function because the elements exist only once the card does.
    const Case cases[] = {
        {"the update's versions",
         [](auto& p) {
             p.install.exists = ProductExists::kComplete;
             p.install.version = SemanticVersion::make(1, 0, 0);
             p.hasUpdate = true;
         },
         {}, [](const auto& e) { return e.update.element(); }, "Update V1.0.0 -> V1.1.0"},
        {"the download's amount and rate", [](auto&) {}, downloading,
         [](const auto& e) { return e.progressLabel.element(); }, "486 B / 972 B (98.8 kbps)"},
        // 30.7 KB of archives unpack to 30.2 KB: the card says what the inspector says.
        {"the size",
         [](auto& p) {
             p.totalSize = 31437;
             p.totalExtractedSize = 30925;
         },
         {}, [](const auto& e) { return e.size.element(); }, "30.2 KB"},
        // ... and its download counts against the same figure, not the archives' 30.7 KB.
        {"a download's amount against the size",
         [](auto& p) {
             p.totalSize = 31437;
             p.totalExtractedSize = 30925;
         },
         sizedDownload, [](const auto& e) { return e.progressLabel.element(); }, "15.1 KB / 30.2 KB (98.8 kbps)"},
        // A rate not measured yet reads as none, not as 0.
        {"a download before its rate is known", [](auto&) {}, unmeasured,
         [](const auto& e) { return e.progressLabel.element(); }, "486 B / 972 B"},
    };
    for (const bool row : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (row ? " (row)" : " (card)"));
            auto& p = product();
            p = makeProduct(kId, "Product", true, ProductExists::kMissing);
            // Applied on top of a fresh record, so each case states only what it needs to differ.
            c.product(p);
            f.service->imports.clear();
            if (c.import)
                f.service->imports[kId] = *c.import;
            const auto card = makeCard(row);
            // shownText() measures gaps between texts, so the card needs a layout first.
            f.frame();
            Rml::Element* element = c.element(*card->elements());
            // Stops here if the label is not available, since shownText() would walk into a null
            // element.
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(shownText(element), c.text);
        }
    }
    f.service->imports.clear();
}

// The grid fills its rows from the left, its last row too, and the titles of cards with and
// without a type line stand on the same line.
TEST_F(ProductCardTest, AGridLinesUpItsCardsAndTheirTitles)
{
    // Narrow enough for three cards in a row, so the fourth begins the second row.
    f.container->SetProperty("width", "700px");
    f.cards->SetClass("grid-view", true);
    std::vector<std::unique_ptr<ProductCard>> cards;
    for (std::uint64_t id = 1; id <= 4; ++id) {
        product(id) = makeProduct(id, "Product", true, ProductExists::kMissing);
        // Just the first card gets a type line; the other three go without one.
        if (id == 1)
            product(id).variantName = "Deluxe";
        cards.push_back(makeCard(false, id));
    }
    f.frame();
    const auto offset = [](Rml::Element* element) { return element->GetAbsoluteOffset(Rml::BoxArea::Border); };
    // Three cards a row: the fourth starts the second row where the first starts the first.
    const auto first = offset(cards[0]->getElement());
    const auto fourth = offset(cards[3]->getElement());
    // Unless the fourth card really stands in a lower row, comparing its left edge with the first
    // card's would prove nothing.
    ASSERT_GT(fourth.y, first.y);
    EXPECT_EQ(fourth.x, first.x);
    for (std::size_t i = 1; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        // Measured from the top of the title's own card, so cards of different rows can be
        // compared. Card 0 has the type line, so each comparison sets a card without one against
        // it.
        const auto titleOf = [&](std::size_t card) {
            return offset(cards[card]->elements()->title.element()).y - offset(cards[card]->getElement()).y;
        };
        EXPECT_EQ(titleOf(i), titleOf(0));
    }
}

// "Fetching Product Details..." stands on the figures' line while the product has no task; a
// task's own line (its label, bar and amount) then takes the card's footer, so that neither text
// is cut at the card's edge.
TEST_F(ProductCardTest, TheFetchingLabelGivesWayToATasksLine)
{
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "row" : "card");
        product() = makeProduct(kId, "Product", true, ProductExists::kMissing);
        // Stays set through the whole round, so the label's going and coming back depends on the
        // import alone.
        f.service->fetching.insert(kId);
        f.service->imports.clear();
        const auto card = makeCard(row);
        f.frame();
        const auto& e = *card->elements();
        EXPECT_TRUE(e.actionLabel.isAttached());
        EXPECT_EQ(shownText(e.actionLabel.element()), "Fetching Product Details...");

        ImportState queued;
        queued.phase = Phase::kWaiting;
        queued.downloadSize = velk::model::Bytes{77824};
        // The import starts while the details are still being fetched, so both want the card's
        // footer at once.
        f.service->imports[kId] = queued;
        card->refreshState();
        f.frame();
        EXPECT_FALSE(e.actionLabel.isAttached());
        EXPECT_TRUE(e.progressLabel.isAttached());
        EXPECT_EQ(shownText(e.importLabel.element()), "In Queue");

        // The task ends while the details are still fetched: the label is back.
        f.service->imports.clear();
        card->refreshState();
        f.frame();
        EXPECT_TRUE(e.actionLabel.isAttached());
        // The next layout sets it again for its own product state; left in place it would outlast
        // this round.
        f.service->fetching.clear();
    }
}

// An install that could not be marked says so on the figures' line, a row naming what stands where
// its record belongs as it lies in the install folder (a grid card has no room for it); fetching
// details takes that line first, a task's own line takes the footer, and the line goes once nothing
// is in the way.
TEST_F(ProductCardTest, AnInstallThatCouldNotBeMarkedSaysWhatIsInTheWay)
{
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "row" : "card");
        product() = makeProduct(kId, "Product", true, ProductExists::kComplete);
        // Here the last part of the path is enough to name the record in a row.
        f.service->recordsInTheWay[kId] = "/content/Brand/Product/.product_version";
        const auto card = makeCard(row);
        f.frame();
        const auto& e = *card->elements();
        EXPECT_TRUE(e.actionLabel.isAttached());
        EXPECT_EQ(shownText(e.actionLabel.element()), row ? "Not marked: .product_version" : "Not marked");

        // Both reasons for a label now hold, and fetching wins. The record stays in the way
        // meanwhile.
        f.service->fetching.insert(kId);
        card->refreshState();
        f.frame();
        EXPECT_EQ(shownText(e.actionLabel.element()), "Fetching Product Details...");
        f.service->fetching.clear();

        // A scan that just waits is already enough to take the footer.
        f.service->tasks[kId] = makeTask(ProductTaskType::kScanning, 0);
        card->refreshState();
        f.frame();
        EXPECT_FALSE(e.actionLabel.isAttached());
        f.service->tasks.clear();

        // The row keeps two parts of this path, because the last one alone would be a bare "7".
        f.service->recordsInTheWay[kId] = "/content/Product/.product_install_protocols/7";
        card->refreshState();
        f.frame();
        EXPECT_EQ(shownText(e.actionLabel.element()), row ? "Not marked: .product_install_protocols/7" : "Not marked");

        // The refresh after this must detach the label, not just empty its text.
        f.service->recordsInTheWay.clear();
        card->refreshState();
        f.frame();
        EXPECT_FALSE(e.actionLabel.isAttached());
    }
}

// Until the versions arrive (or when their request failed) a product has no figures: its size
// line is empty, neither "0 B" nor a version, and fills once they come.
TEST_F(ProductCardTest, TheSizeLineStaysEmptyUntilTheVersionsFiguresArrive)
{
    struct Case {
        const char* name;
        bool row;
        ProductExists exists;
        const char* filesText;
    };
    const Case cases[] = {
        {"grid, missing", false, ProductExists::kMissing, "120 files"},
        {"row, missing", true, ProductExists::kMissing, "120 files"},
        {"grid, partial", false, ProductExists::kIncomplete, "3 of 120 files mismatches"},
        {"row, complete", true, ProductExists::kComplete, "120 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& p = product();
        p = makeProduct(kId, "Product", true, c.exists);
        if (c.exists != ProductExists::kMissing)
            p.install.version = SemanticVersion::make(1, 0, 0);
        if (c.exists == ProductExists::kIncomplete)
            p.install.problemCount = 3;
        // A copy, not a reference, taken before the figures are removed below; it is what arrives
        // later.
        const auto figures = p;
        // An absent value means that the figure is not known yet, which differs from a size or
        // count of 0.
        p.totalSize.reset();
        p.totalExtractedSize.reset();
        p.totalAssets.reset();
        const auto card = makeCard(c.row);
        const ProductCardElements& e = *card->elements();
        EXPECT_EQ(onlyText(e.size.element()), "");
        EXPECT_EQ(onlyText(e.files.element()), "");
        // The partial product has three problems on record, but without a total there is no line
        // to mark as missing.
        EXPECT_FALSE(e.files.get()->IsClassSet("missing"));
        EXPECT_FALSE(e.repairFiles.isAttached());

        // p refers into the service's record, so this is the moment when the figures arrive there.
        p = figures;
        // The figures belong to the product's details, so this call and not refreshState() has to
        // bring them in.
        card->updateProductDetails();
        EXPECT_EQ(onlyText(e.size.element()), "1.5 KB");
        EXPECT_EQ(onlyText(e.files.element()), c.filesText);
    }
}

TEST_F(ProductCardTest, PlaceholderModeSwapsTheProductsElementsForThePlaceholderLayout)
{
    auto& p = product();
    p = makeProduct(kId, "Product", true, ProductExists::kComplete);
    p.brandName = "Maker";
    p.variantName = "Figure";
    // A running removal attaches the progress bar, its label and the cancel button, so placeholder
    // mode has task parts to take away as well.
    f.service->tasks[kId] = makeTask(ProductTaskType::kRemoving, 1);
    const auto card = makeCard(true);
    const ProductCardElements& e = *card->elements();
    // The parts a row shows in this state. The local name hides the fixture's product() for the
    // rest of the test, so the record is reached through p.
    const std::vector<const velk::util::rml::DetachableElement*> product = {
        &e.select, &e.image, &e.title, &e.type, &e.brand, &e.actionsButton, &e.size, &e.files,
        &e.progress, &e.importLabel, &e.cancel};
    // Checked before the switch, so that the later absence is known to come from placeholder mode.
    for (const auto* part : product)
        EXPECT_TRUE(part->isAttached());

    card->setPlaceholder(true);
    for (const auto* part : product)
        EXPECT_FALSE(part->isAttached());
    for (const auto& placeholder : e.placeholders)
        EXPECT_TRUE(placeholder.isAttached());
    // The image element outlives its place in the tree, so its picture has to be taken off
    // separately.
    EXPECT_FALSE(e.image.get()->HasAttribute("src"));
    card->refreshState(); // a task event meanwhile shows nothing of the product
    EXPECT_FALSE(e.progress.isAttached());
    EXPECT_FALSE(e.actionsButton.isAttached());

    // The card must rebuild everything from the product: the parts, the picture and the texts
    // checked below.
    card->setPlaceholder(false);
    for (const auto* part : product)
        EXPECT_TRUE(part->isAttached());
    for (const auto& placeholder : e.placeholders)
        EXPECT_FALSE(placeholder.isAttached());
    // The product has no thumbnail of its own here, so the shared picture is set again.
    EXPECT_EQ(e.image.get()->GetAttribute<Rml::String>("src", ""), "/svg/product-thumbnail-placeholder.svg");
    EXPECT_EQ(onlyText(e.brand.element()), "BY MAKER");
    // The type keeps its spelling, while the brand above is put into capitals behind "BY".
    EXPECT_EQ(onlyText(e.type.element()), "Figure");
}

TEST_F(ProductCardTest, NamesAreUpperCasedInAsciiOnlyAndShownLiterally)
{
    // Just a to z change, so the accented letter keeps its lower case beside the capitals.
    EXPECT_EQ(velk::util::rml::toUpperAscii("<b>{{x}}</b> é"), "<B>{{X}}</B> é");
    // Bytes above 0x7f (negative chars) stay, and so does every UTF-8 sequence.
    EXPECT_EQ(velk::util::rml::toUpperAscii("\xff\x80ßäz\xc3\xa9"), "\xff\x80ßäZ\xc3\xa9");

    auto& p = product();
    p = makeProduct(kId, "<b>{{x}}</b> é", false);
    p.brandName = "<i>a&amp;b</i>";
    const auto card = makeCard(false);
    const ProductCardElements& e = *card->elements();
    // Tags and double braces stand as typed, so the name went in as text and was neither parsed as
    // markup nor bound as data.
    EXPECT_EQ(onlyText(e.title.element()), "<B>{{X}}</B> é");
    // The entity is not decoded either; it is merely put into capitals along with the rest of the
    // name.
    EXPECT_EQ(onlyText(e.brand.element()), "BY <I>A&AMP;B</I>");
    EXPECT_TRUE(e.title.get()->IsClassSet("centered"));   // no type label
    EXPECT_TRUE(e.brand.get()->IsClassSet("below-title"));
}

TEST_F(ProductCardTest, ATreeMovesBetweenCardsWithItsHandlesAndEachCardShowsItsOwnProduct)
{
    product(1) = makeProduct(1, "First", false);
    product(2) = makeProduct(2, "Second", true, ProductExists::kMissing);
    const auto first = makeCard(false, 1);
    // Built without makeCard(), which would give the card a tree of its own. It has to be empty to
    // take the first card's tree.
    auto second = std::make_unique<ProductCard>(&f.controller, velk::model::ProductId{2}, false, f.service);
    second->attachTo(f.cards);
    // Kept just to compare addresses, which shows whether the tree moved or was built anew.
    const Rml::Element* content = first->elements()->content;

    auto tree = first->detachElement();
    ASSERT_NE(tree, nullptr);
    // After giving up its tree the card still has its own element in the container, now without
    // children.
    EXPECT_EQ(first->elements(), nullptr);
    EXPECT_EQ(first->getElement()->GetNumChildren(), 0);
    // Null means that the tree was accepted; a tree that is not taken comes back as the result.
    EXPECT_EQ(second->setElement(std::move(tree)), nullptr);
    ASSERT_NE(second->elements(), nullptr);
    EXPECT_EQ(second->elements()->content, content); // the same tree, not a new one
    // The tree last showed the first product, so the texts must be filled in again for the second.
    EXPECT_EQ(onlyText(second->elements()->title.element()), "SECOND");
    EXPECT_EQ(attachedButtons(*second->elements()), "download select");
    // The button the tree showed for no product before takes its own place, ahead of the labels.
    EXPECT_EQ(footerInOrder(*second->elements()), "download-btn size-label num-files-label");

    // A card showing a tree hands an offered one back untouched.
    auto spare = std::make_unique<ProductCardElements>();
    // Read before the move, because spare is empty afterwards.
    auto* spareAddress = spare.get();
    EXPECT_EQ(second->setElement(std::move(spare)).get(), spareAddress);

    // Detached from its container the card keeps its element and comes back to the end.
    second->detachFromContainer();
    // While detached the card reports no element, although it keeps one with its tree.
    EXPECT_EQ(second->getElement(), nullptr);
    second->attachTo(f.cards);
    EXPECT_EQ(f.cards->GetLastChild(), second->getElement());
    EXPECT_EQ(second->elements()->content, content);
}

TEST_F(ProductCardTest, ACardThatGivesUpItsTreeDropsItsOwnThumbnailButNotTheSharedPlaceholder)
{
    // Registers the names as the renderer receives them. The image's src begins with a slash,
    // which is gone by then.
    f.engine.Render().AddTexture("svg/product-thumbnail-placeholder.svg", {8, 8});
    f.engine.Render().AddTexture("https://h/3.png", {8, 8});
    product(1) = makeProduct(1, "First", false);
    product(2) = makeProduct(2, "Second", false);
    product(3) = makeProduct(3, "Third", false);
    // Just the third card has a picture of its own; the first two share the placeholder.
    product(3).thumbnailUrl = "https://h/3.png";
    const auto first = makeCard(false, 1);
    const auto second = makeCard(false, 2);
    const auto third = makeCard(false, 3);
    // Draws one frame on an empty log and returns the texture loads and releases it caused. The
    // multiset counts repeats, so a picture loaded twice would show. Cutting at " -> " drops what
    // differs from run to run.
    const auto drawn = [&] {
        f.engine.Render().ClearLog();
        f.engine.Step(0);
        f.engine.GetContext().Render();
        std::multiset<std::string> textures;
        for (const auto& line : f.engine.Render().Log())
            if (line.starts_with("LoadTexture") || line.starts_with("ReleaseTexture"))
                textures.insert(line.substr(0, line.find(" -> ")));
        return textures;
    };
    // Two cards use the placeholder, yet it is loaded once.
    EXPECT_EQ(drawn(), (std::multiset<std::string>{"LoadTexture https://h/3.png",
                                                   "LoadTexture svg/product-thumbnail-placeholder.svg"}));

    // The first and third cards scroll away: the second still draws the placeholder as it was.
    (void)first->detachElement();
    (void)third->detachElement();
    // A new load here would mean that the placeholder was released along with the first card,
    // though the second still shows it.
    EXPECT_EQ(drawn().count("LoadTexture svg/product-thumbnail-placeholder.svg"), 0u);
    // The report names textures that are still held, so the third card's picture must be gone from
    // it.
    EXPECT_EQ(f.engine.Render().LeakReport().find("https://h/3.png"), std::string::npos);
}

// Actions -----------------------------------------------------------------------------------

TEST_F(ProductCardTest, EveryListenerReachesItsOperation)
{
    auto& p = product();
    p = makeProduct(kId, "Product", true, ProductExists::kMissing);
    // A folder that does not exist, so the open item ends in a notification and not in a started
    // program.
    p.install.location = "/nowhere/at/all";
    const auto card = makeCard(true);
    const ProductCardElements& e = *card->elements();
    // Sends the event straight to the element. That reaches buttons which are not attached in this
    // state and menu items that are disabled, so each listener can be tried without its own setup.
    const auto click = [&](Rml::Element* element) {
        f.service->calls.clear();
        element->DispatchEvent("click", Rml::Dictionary());
        return f.service->calls;
    };
    using Calls = std::vector<std::string>;
    using Item = ProductCardElements::MenuItem;
    const std::string id = std::to_string(kId);

    EXPECT_EQ(click(e.select.get()), Calls{"select " + id});
    // The same button now has to deselect, because the service reports the product as selected.
    f.service->selected.insert(kId);
    EXPECT_EQ(click(e.select.get()), Calls{"deselect " + id});
    EXPECT_EQ(click(e.menuItems[Item::kInspect]), Calls{"inspect " + id});
    // 13 is the key of the notification about an install location that cannot be found.
    EXPECT_EQ(click(e.menuItems[Item::kOpen]), Calls{"notify 13"});
    // The action is set first and then the operation starts as a dry run. The codes seen here are
    // 0 for download, 1 for repair and 2 for update.
    EXPECT_EQ(click(e.menuItems[Item::kRepair]), (Calls{"action 1", "repair " + id + " dry"}));
    EXPECT_EQ(click(e.menuItems[Item::kViewMissing]), Calls{"inspectMissing " + id});
    EXPECT_EQ(click(e.menuItems[Item::kUpdate]), (Calls{"action 2", "update " + id + " dry"}));
    EXPECT_EQ(click(e.menuItems[Item::kScan]), Calls{"find " + id});
    // The removal itself does not start here; the click just asks for confirmation.
    EXPECT_EQ(click(e.menuItems[Item::kRemove]), Calls{"confirm"});
    EXPECT_EQ(click(e.menuItems[Item::kStore]), Calls{"store " + id});
    EXPECT_EQ(click(e.buy.get()), Calls{"store " + id});
    EXPECT_EQ(click(e.download.get()), (Calls{"action 0", "download(/elsewhere) " + id + " dry"}));
    EXPECT_EQ(click(e.repair.get()), (Calls{"action 1", "repair " + id + " dry"}));
    EXPECT_EQ(click(e.update.get()), (Calls{"action 2", "update " + id + " dry"}));
    EXPECT_EQ(click(e.pause.get()), Calls{"pause " + id});
    EXPECT_EQ(click(e.resume.get()), Calls{"resume " + id});
    EXPECT_EQ(click(e.cancel.get()), Calls{"cancel " + id});

    // The actions button toggles the menu (the clicks above bubbled to it too).
    const bool wasOpen = e.actionsMenu.isAttached();
    // Compared with the state before, since the clicks above may have left the menu either open or
    // closed.
    click(e.actionsButton.get());
    EXPECT_NE(e.actionsMenu.isAttached(), wasOpen);
    if (!e.actionsMenu.isAttached())
        click(e.actionsButton.get());
    ASSERT_TRUE(e.actionsMenu.isAttached());
    e.actionsButton.get()->DispatchEvent("blur", Rml::Dictionary());
    EXPECT_FALSE(e.actionsMenu.isAttached());
}

TEST_F(ProductCardTest, AMenuItemsClickRunsItsActionThenClosesTheMenuAndOtherMenusHearOfIt)
{
    product() = makeProduct(kId, "Product", true, ProductExists::kComplete);
    f.service->inspectable.insert(kId);
    const auto card = makeCard(false);
    const ProductCardElements& e = *card->elements();
    int closeOtherMenus = 0;
    velk::util::rml::EventRegisters registers;
    // Listens on the document, where the message has to arrive for the menus of other cards to
    // hear it.
    velk::util::rml::addEventRegister(registers, f.document, "closeOtherMenus",
                                      [&closeOtherMenus](Rml::Event&) { ++closeOtherMenus; });
    // Real mouse input: the pointer comes from elsewhere onto the element laid out last frame.
    const auto click = [this](Rml::Element* element) {
        f.engine.GetContext().ProcessMouseMove(999, 599, 0);
        f.frame();
        f.engine.Click(*element);
    };

    click(e.actionsButton.get());
    ASSERT_TRUE(e.actionsMenu.isAttached());
    // Opening announces itself exactly once.
    EXPECT_EQ(closeOtherMenus, 1);
    f.service->calls.clear();
    click(e.menuItems[ProductCardElements::kInspect]);
    EXPECT_EQ(f.service->calls, std::vector<std::string>{"inspect 7"});
    EXPECT_FALSE(e.actionsMenu.isAttached());

    // A disabled item takes no click: the menu under it does, which closes it.
    f.service->inspectable.clear();
    // The item's class follows what the service allows only at the next refresh.
    card->refreshState();
    click(e.actionsButton.get());
    ASSERT_TRUE(e.actionsMenu.isAttached());
    f.service->calls.clear();
    click(e.menuItems[ProductCardElements::kInspect]);
    EXPECT_TRUE(f.service->calls.empty());
    EXPECT_FALSE(e.actionsMenu.isAttached());

    // Clicking elsewhere blurs the button and closes the menu.
    click(e.actionsButton.get());
    ASSERT_TRUE(e.actionsMenu.isAttached());
    click(e.title.get());
    EXPECT_FALSE(e.actionsMenu.isAttached());

    // An item whose action takes the focus, as a dialog it opens does, leaves the menu closed.
    f.service->inspectable.insert(kId);
    card->refreshState();
    Rml::ElementPtr made = f.document->CreateElement("p");
    made->SetAttribute("tabindex", "0");
    // The document owns the element from here on; the plain pointer is good while the document
    // keeps it.
    Rml::Element* dialog = f.document->AppendChild(std::move(made));
    // A second listener on the item, beside the card's own. It moves the focus while the click is
    // still being handled, which blurs the actions button in the middle of it.
    velk::util::rml::addEventRegister(registers, e.menuItems[ProductCardElements::kInspect], "click",
                                      [dialog](Rml::Event&) { dialog->Focus(); });
    click(e.actionsButton.get());
    ASSERT_TRUE(e.actionsMenu.isAttached());
    click(e.menuItems[ProductCardElements::kInspect]);
    // Shows that the focus really moved, so the menu's being closed is checked for the case meant
    // here.
    EXPECT_EQ(f.engine.GetContext().GetFocusElement(), dialog);
    EXPECT_FALSE(e.actionsMenu.isAttached());
}

TEST_F(ProductCardTest, CancelTakesTheFirstClickWhileTheProgressTextsChangeUnderThePointer)
{
    // The press lands on Cancel; a progress update with longer texts comes before the release, as
    // it does several times a second during a download.
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "row" : "card");
        auto& p = product();
        p = makeProduct(kId, "Product", true, ProductExists::kMissing);
        p.brandName = "Maker";
        p.variantName = "Figure";
        ImportState state;
        state.phase = Phase::kDownloading;
        // The first state has no progress and no rate, so the texts are short when the press
        // comes.
        state.downloadSize = velk::model::Bytes{972};
        f.service->imports[kId] = state;
        const auto card = makeCard(row);
        const ProductCardElements& e = *card->elements();
        f.frame();
        Rml::Element* cancel = e.cancel.element();
        ASSERT_NE(cancel, nullptr);
        // The button's place before the update, to be compared exactly afterwards.
        const Rml::Vector2f before = cancel->GetAbsoluteOffset(Rml::BoxArea::Border);
        if (!row) {
            // Below the header's last line, not over it.
            Rml::Element* brand = e.brand.element();
            const float brandBottom =
                brand->GetAbsoluteOffset(Rml::BoxArea::Border).y + brand->GetBox().GetSize(Rml::BoxArea::Border).y;
            EXPECT_GE(before.y, brandBottom);
        }
        // The middle of the button as laid out in the last frame, in the context's coordinates.
        const Rml::Vector2f centre = before + cancel->GetBox().GetSize(Rml::BoxArea::Border) * 0.5f;
        auto& context = f.engine.GetContext();
        context.ProcessMouseMove(static_cast<int>(centre.x), static_cast<int>(centre.y), 0);
        // Only the press. The engine makes a click of it if the release comes over the same
        // element.
        context.ProcessMouseButtonDown(0, 0);

        state.progress = 0.5;
        state.bytesPerSecond = velk::model::BytesPerSecond{12345};
        f.service->imports[kId] = state;
        card->refreshState();
        f.frame();
        // Makes sure that the texts did change between press and release.
        EXPECT_EQ(onlyText(e.progressSpeed), "(98.8 kbps)");
        EXPECT_EQ(cancel->GetAbsoluteOffset(Rml::BoxArea::Border), before); // the button stays where it was pressed
        // Leaves room for just what the release causes.
        f.service->calls.clear();
        // The pointer has not moved, but the window reports it again before the release.
        context.ProcessMouseMove(static_cast<int>(centre.x), static_cast<int>(centre.y), 0);
        // Had the refresh replaced or moved the button, this release would hit something else and
        // no click would follow.
        context.ProcessMouseButtonUp(0, 0);
        EXPECT_EQ(f.service->calls, std::vector<std::string>{"cancel 7"});
        // The second layout begins without an import and sets its own.
        f.service->imports.clear();
    }
}

TEST_F(ProductCardTest, TheLowestVisibleCardOpensItsMenuUpwardsAndScrolledUpDownwards)
{
    std::vector<std::unique_ptr<ProductCard>> cards;
    // Twelve cards make three rows, more than the view is high, so the container can be scrolled.
    for (std::uint64_t id = 1; id <= 12; ++id) {
        product(id) = makeProduct(id, "Product", true, ProductExists::kComplete);
        cards.push_back(makeCard(false, id));
    }
    f.container->SetProperty("height", "500px");
    f.frame();
    // Rows of four cards 312 px apart in a 500 px view: the second row's menu reaches below it.
    ProductCard& low = *cards[4];
    const ProductCardElements& e = *low.elements();
    e.actionsButton.get()->DispatchEvent("click", Rml::Dictionary());
    ASSERT_TRUE(e.actionsMenu.isAttached());
    // The side is chosen in the frame after the opening, when the menu has a layout that can be
    // measured.
    f.frame();
    // Both the card and the menu are marked, and both marks must agree.
    EXPECT_TRUE(low.getElement()->IsClassSet("actions-from-bottom"));
    EXPECT_TRUE(e.actionsMenu.element()->IsClassSet("from-bottom"));

    // Scrolled so the row sits at the top, the menu fits below the button.
    e.actionsButton.get()->DispatchEvent("blur", Rml::Dictionary());
    // The second row begins about 312 px down, so it now stands some 12 px below the top of the
    // view.
    f.container->SetScrollTop(300);
    f.frame();
    e.actionsButton.get()->DispatchEvent("click", Rml::Dictionary());
    EXPECT_FALSE(low.getElement()->IsClassSet("actions-from-bottom")); // cleared when it opens
    f.frame();
    // Checked again after the frame, because the queued placement could have set the class a
    // second time.
    EXPECT_FALSE(low.getElement()->IsClassSet("actions-from-bottom"));
    EXPECT_FALSE(e.actionsMenu.element()->IsClassSet("from-bottom"));
}

TEST_F(ProductCardTest, APlacementQueuedForACardGoneOrWithoutItsTreeTouchesNothing)
{
    product() = makeProduct(kId, "Product", true, ProductExists::kComplete);
    auto card = makeCard(false);
    // Opens the menu, which queues the choice of its side for the next frame step.
    card->elements()->actionsButton.get()->DispatchEvent("click", Rml::Dictionary());
    card.reset(); // the placement is still queued
    // Runs the queued step after the card is gone, so it must not reach for the card any more.
    f.frame();

    auto other = makeCard(false);
    other->elements()->actionsButton.get()->DispatchEvent("click", Rml::Dictionary());
    // This card lives on but has no elements when the step runs, so the step has nothing to
    // measure.
    auto tree = other->detachElement(); // to the pool before the frame step
    ASSERT_NE(tree, nullptr);
    f.frame();
    EXPECT_FALSE(other->getElement()->IsClassSet("actions-from-bottom"));
    // The pooled tree comes back with its menu closed.
    other->setElement(std::move(tree));
    // The tree left the card with its menu open, and the next card to use it must not inherit
    // that.
    EXPECT_FALSE(other->elements()->actionsMenu.isAttached());
}

TEST_F(ProductCardTest, OpeningTheInstallFolderStartsTheOpenerWithThatPathOrShowsInaccessibleLocation)
{
    RecordingOpener opener;
    TemporaryDirectory folders;
    auto& p = product();
    p = makeProduct(kId, "Product", true, ProductExists::kComplete);
    const auto card = makeCard(false);
    Rml::Element* open = card->elements()->menuItems[ProductCardElements::kOpen];

    // Both names hold a command that a shell would run in place of the text. The path must reach
    // the opener as one argument, unchanged.
    for (const std::string name : {"$(touch x)", "a`id`b"}) {
        SCOPED_TRACE(name);
        const auto folder = folders.path() / name;
        std::filesystem::create_directory(folder);
        // No refresh follows, so the click has to use the location as it stands in the record at
        // that moment.
        p.install.location = folder.native();
        open->DispatchEvent("click", Rml::Dictionary());
        EXPECT_EQ(opener.next(), std::vector<std::string>{folder.native()});
    }
    // A shell would have run touch and left a file x, either beside the folders or in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(folders.path() / "x"));
    EXPECT_FALSE(std::filesystem::exists("x"));

    // A deleted folder, and a file where the folder was, count as gone.
    const auto gone = folders.path() / "gone";
    p.install.location = gone.native();
    // The folder was not created, so this click gives the first of the two notifications.
    open->DispatchEvent("click", Rml::Dictionary());
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // click.
    std::ofstream(gone) << "not a folder";
    open->DispatchEvent("click", Rml::Dictionary());
    // One for each of the last two clicks; the folders opened above added none.
    ASSERT_EQ(f.service->notifications.size(), 2u);
    for (const auto& [key, details] : f.service->notifications) {
        EXPECT_EQ(key, 13);
        EXPECT_EQ(details.title, "Inaccessible location");
        EXPECT_EQ(details.description,
                  "Install location can no longer be found. Please connect relevant devices or scan a new location.");
    }
}

TEST_F(ProductCardTest, TheRemovalConfirmationNamesTheProductAndItsFolder)
{
    struct Case {
        const char* name;
        // The inputs are what the record says, where it says it, and where an install left files.
        // The description is the text the dialog must show.
        ProductExists exists;
        std::optional<std::string> location;
        std::optional<std::string> leftover; ///< where an install left files
        const char* description;
    };
    // The folder follows the name after "in", and that part is dropped when no folder is known. In
    // the last case both places are known and the one with the leftover files is named, since
    // those are what would be removed.
    const Case cases[] = {
        {"installed", ProductExists::kComplete, "/content/Solar Drums", std::nullopt,
         "Are you sure you want to remove all files from this product? \"Solar Drums\" in /content/Solar Drums"},
        {"no folder known", ProductExists::kComplete, std::nullopt, std::nullopt,
         "Are you sure you want to remove all files from this product? \"Solar Drums\""},
        {"left by an install, never looked for", ProductExists::kMissing, std::nullopt, "/content/Acme/Solar Drums",
         "Are you sure you want to remove all files from this product? \"Solar Drums\" in /content/Acme/Solar Drums"},
        {"left by an install below where it was looked for", ProductExists::kMissing, "/content",
         "/content/Acme/Solar Drums",
         "Are you sure you want to remove all files from this product? \"Solar Drums\" in /content/Acme/Solar Drums"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& p = product();
        p = makeProduct(kId, "Solar Drums", true, c.exists);
        p.install.location = c.location;
        // Leftovers and confirmations live in the service and would carry over from the case
        // before.
        f.service->leftovers.clear();
        if (c.leftover)
            f.service->leftovers[kId] = *c.leftover;
        f.service->confirmations.clear();
        const auto card = makeCard(false);
        card->elements()->menuItems[ProductCardElements::kRemove]->DispatchEvent("click", Rml::Dictionary());
        // An assertion, because front() needs an entry. Exactly one also rules out a second dialog
        // for the same click.
        ASSERT_EQ(f.service->confirmations.size(), 1u);
        EXPECT_EQ(f.service->confirmations.front().title, "Confirm Removal");
        EXPECT_EQ(f.service->confirmations.front().description, c.description);
    }
}

TEST_F(ProductCardTest, TheRemovalConfirmationsYesRemovesTheProduct)
{
    product() = makeProduct(kId, "Product", true, ProductExists::kComplete);
    const auto card = makeCard(false);
    card->elements()->menuItems[ProductCardElements::kRemove]->DispatchEvent("click", Rml::Dictionary());
    ASSERT_EQ(f.service->confirmations.size(), 1u);
    // Nothing has been removed at this point; the click has done no more than ask.
    EXPECT_EQ(f.service->calls, std::vector<std::string>{"confirm"});
    // A copy, so the details and their callback stay usable whatever the service does with its
    // list.
    const auto details = f.service->confirmations.front();
    EXPECT_EQ(details.title, "Confirm Removal");
    EXPECT_EQ(details.description, "Are you sure you want to remove all files from this product? \"Product\"");
    EXPECT_EQ(details.yesText, "Remove");
    EXPECT_EQ(details.noText, "Cancel");
    EXPECT_TRUE(details.isDangerous);
    ASSERT_TRUE(details.yesCallback);
    EXPECT_FALSE(details.noCallback); // declining does nothing
    // Plays the part of the dialog when the user agrees, handing the callback the controller and
    // the details.
    details.yesCallback(&f.controller, &details);
    // The removal comes exactly once, and after the question.
    EXPECT_EQ(f.service->calls, (std::vector<std::string>{"confirm", "remove 7"}));
}

} // namespace
} // namespace tovlin::test

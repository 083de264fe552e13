/*
 * Checks the download, repair and update handler end to end through what the user would see. A
 * scripted action stands in for the service: it returns prepared results and logs whether each
 * call was a dry or a real run and with which location. The handler's reactions are read back from
 * the document model as text, so a test case is a sequence of strings to compare. A placeholder
 * confirmation opened beforehand shows whether the handler declined, and queued callbacks have to
 * be run step by step before their effects can be read. Separate tests cover the queued state
 * between answer and request, and the display form of long paths.
 */
#include "util/model/ActionHandles.h"

#include "model/ProductsService.h"
#include "support/TestLogger.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/NotificationDetails.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/ShownModel.h"
#include "util/rml/ViewFixture.h"

#include <Rml/ElementDocument.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using velk::model::DownloadCustomLocation;
using velk::model::DownloadProductErrorType;
using velk::model::DownloadProductErrors;
using velk::model::DownloadProductResult;
using velk::model::DryRun;
using velk::model::ProductId;
using velk::model::VolumeOperationDetail;
using velk::util::model::AlertDetails;
using velk::util::model::ControllerContext;
using velk::util::model::DownloadActionType;
using velk::util::model::handleDownloadAction;
using E = DownloadProductErrorType;

// The total is fixed, so a case is described by free against required bytes: volume(900'000, 10)
// has ample room, while volume(10, 20) needs twice what is free.
VolumeOperationDetail volume(std::int64_t free, std::int64_t required)
{
    VolumeOperationDetail detail;
    detail.label = "Data";
    detail.totalBytes = 1'000'000;
    detail.freeBytes = free;
    detail.requiredBytes = required;
    return detail;
}

/** A result for `count` products. */
DownloadProductResult result(DownloadProductErrors errors, int count = 1, std::string install = "/c/Product",
                             std::string defaultInstall = "/c/Default")
{
    DownloadProductResult r;
    r.errors = errors;
    // Ids run upwards from 100, so a count of 3 gives 100, 101 and 102. The test of queued
    // products names 100 and 101 itself and depends on this numbering.
    for (int i = 0; i < count; ++i)
        r.productIds.insert(ProductId{static_cast<std::uint64_t>(100 + i)});
    r.installLocation = std::move(install);
    r.defaultInstallLocation = std::move(defaultInstall);
    return r;
}

// Takes the result by value, so a freshly built one can be wrapped in place. A volume passed as
// nullopt stays unset; the repair case with an install volume alone expects one disk row instead
// of two.
DownloadProductResult withVolumes(DownloadProductResult r, std::optional<VolumeOperationDetail> download,
                                  std::optional<VolumeOperationDetail> install)
{
    r.downloadVolume = std::move(download);
    r.installVolume = std::move(install);
    return r;
}

// Gives the location as the log shows it: "-" when the action got none, "/c/Product" for an exact
// location, and "base /c/A" when the path is a parent location, as the cases with several products
// expect.
std::string locationText(const std::optional<DownloadCustomLocation>& location)
{
    if (!location)
        return "-";
    return (location->isParentLocation ? "base " : "") + location->path;
}

/** The confirmation the documents show, as one line. */
std::string confirmationText(const ShownModel& shown)
{
    // Reads the first confirmation alone; callers check beforehand that exactly one is open.
    const std::string alert = "confirmAlerts[0].";
    std::vector<std::string> options;
    bool browse = false;
    for (std::size_t i = 0; i < shown.size(alert + "chooserOptions"); ++i) {
        // The browse entry is taken out of the list and reported as a flag at the end of the line,
        // so the options in an expected string are locations or the text that replaces them.
        const std::string option = shown.text(alert + "chooserOptions[" + std::to_string(i) + "]");
        if (option == "Browse custom location...")
            browse = true;
        else
            options.push_back(option);
    }
    // Counts the visible disk rows, giving 0, 1 or 2. It does not tell which of the two is shown
    // when the count is 1.
    const int rows = int(shown.is(alert + "primaryDisk.show")) + int(shown.is(alert + "secondaryDisk.show"));
    // The plain and the HTML description are joined into one field. When both are empty the line
    // holds two spaces between the bars, which the expected strings for a single product have to
    // repeat exactly.
    std::string text = fmt::format("confirm {} | {} | {} | {} | {} | box {} | dangerous {} | rows {}",
                                   shown.text(alert + "tittle"), shown.text(alert + "chooserLabelText"),
                                   fmt::join(options, ";"), shown.text(alert + "chooserValue"),
                                   shown.text(alert + "desc") + shown.text(alert + "descHtml"),
                                   shown.is(alert + "doNotAskAgain") ? 1 : 0, shown.is(alert + "isDangerous") ? 1 : 0,
                                   rows);
    // The warning comes before the browse flag and both are left out when absent, so an expected
    // line ends in "rows 0", "rows 0 | browse" or "rows 0 | warning text | browse".
    if (const std::string warning = shown.text(alert + "longPathWarningMessage"); !warning.empty())
        text += " | " + warning;
    if (browse)
        text += " | browse";
    return text;
}

/** One run of the handler with a fresh controller, service and binder: a confirmation that is
    already on screen tells whether the handler declined it. */
struct HandlerRun : InspectDocumentFixture {
    // The setting is put in place before the handler is called, and the placeholder confirmation
    // is opened last, so every run starts with "Previous" requested and not yet declined.
    explicit HandlerRun(bool confirmSetting)
    {
        makeBinder();
        controller.productsService->setInstallLocationConfirmation(confirmSetting);
        openPrevious();
    }

    void openPrevious()
    {
        // The no callback is the probe: it runs when this confirmation is declined and sets the
        // flag. The yes callback does nothing. Because the lambda keeps this object's address, the
        // run must stay where it was constructed while the confirmation can still be answered.
        AlertDetails previous;
        previous.title = "Previous";
        previous.yesCallback = [](auto, auto) {};
        previous.noCallback = [this](auto, auto) { declinedPrevious = true; };
        controller.requestConfirmation(previous);
    }

    velk::util::model::ProductsServiceRmlDataBinder& binder() { return *controller.getProductsServiceDataBinder(); }
    ShownModel shown() { return ShownModel(&engine.GetContext(), [this] { update(); }); }
    /** Runs the binder's callbacks as a click on a document calling `script` would. */
    void callFromDocument(const std::string& script) { ASSERT_TRUE(shown().call(script)) << script; }
    /** Whether a confirmation other than "Previous" is open. */
    bool handlersConfirmationOpen()
    {
        // Needs exactly one open confirmation, so a handler's confirmation stacked beside
        // "Previous" would count as not open.
        return shown().size("confirmAlerts") == 1 && shown().text("confirmAlerts[0].tittle") != "Previous";
    }

    /** Runs the queued update callbacks as two frame steps would. */
    void flush()
    {
        // One pass is not enough: a confirmed request is made in the second step after the alert
        // has closed, as the test of queued products checks pass by pass.
        controller.runRmlUpdateCallbacks();
        controller.runRmlUpdateCallbacks();
    }

    /** The keys under which a toast is shown: another toast under such a key only pulses it. */
    std::set<int> keysShown()
    {
        // Finds the keys by trying them: a probe toast that leaves the count unchanged hit a key
        // already in use. Otherwise the probe was added at the end, at index `before`, and is
        // closed again so that the next key starts from the same count. Keys outside 0 to 20 go
        // unnoticed.
        std::set<int> keys;
        for (int key = 0; key <= 20; ++key) {
            const std::size_t before = shown().size("notifications");
            controller.displayNotification(key, {"Probe", "Probe"});
            if (shown().size("notifications") == before)
                keys.insert(key);
            else
                callFromDocument("notificationClosed(" + std::to_string(before) + ")");
        }
        return keys;
    }
    /** The toasts shown as "toast key title: description", in order; each is closed on the way
        (the last first), which tells its key: the one under which a new toast shows again. */
    std::vector<std::string> takeToasts()
    {
        // Walks from the last toast to the first, so closing one does not shift the indexes of
        // those still to be read, while writing to toasts[i] keeps the result in display order.
        std::vector<std::string> toasts(shown().size("notifications"));
        for (std::size_t i = toasts.size(); i-- > 0;) {
            const std::string at = "notifications[" + std::to_string(i) + "].";
            const std::string title = shown().text(at + "tittle");
            const std::string description = shown().text(at + "desc");
            // The key is not readable from the model, so it is found by difference. With keys 2
            // and 3 in use, closing the toast at index 1 leaves 2, and the closed toast is
            // reported under 3. Both sets are ordered, as set_difference requires.
            const std::set<int> keys = keysShown();
            callFromDocument("notificationClosed(" + std::to_string(i) + ")");
            std::vector<int> closed;
            std::ranges::set_difference(keys, keysShown(), std::back_inserter(closed));
            toasts[i] = fmt::format("toast {} {}: {}", fmt::join(closed, ","), title, description);
        }
        return toasts;
    }

    /** What the handler showed since the last record: toasts (closed once read), a new
        confirmation, a decline. */
    void record()
    {
        // Queued updates have to run first, or a toast or confirmation still waiting in the queue
        // would be missing from the log.
        flush();
        for (const std::string& toast : takeToasts())
            log.push_back(toast);
        // An open confirmation is looked for before a decline, so a handler that asks is logged by
        // its question and not as declined. If neither holds, nothing is added: "download without
        // asking" expects just its two action calls.
        if (handlersConfirmationOpen())
            log.push_back(confirmationText(shown()));
        else if (declinedPrevious && shown().size("confirmAlerts") == 0)
            log.push_back("declined");
    }

    /** Answers the confirmation on screen "yes" (the box ticked or not), as the binder does once
        the alert has closed; a new confirmation on screen shows whether the real run declines. */
    void answerYes(bool ticked)
    {
        // A failed assertion leaves this function but not the test calling it; the log then lacks
        // "yes" and what follows, so the comparison there fails as well.
        ASSERT_TRUE(handlersConfirmationOpen());
        // The box can start ticked, as it does in the cases whose setting is off, so it is toggled
        // only when its state differs from the wanted one.
        if (shown().is("confirmAlerts[0].doNotAskAgain") != ticked)
            callFromDocument("toggleConfirmDoNoAskAgain()");
        // Answered and closed; the callback runs two frame steps later.
        callFromDocument("confirmReply(true); confirmClosed()");
        for (int index = 0; index < 8; ++index)
            callFromDocument("notificationClosed(" + std::to_string(index) + ")");
        // The first placeholder has served its purpose for the dry run. Resetting the flag and
        // opening another before the yes callback runs makes any later "declined" belong to the
        // real run.
        declinedPrevious = false;
        openPrevious();
        // Logged before the flush, because the real call writes its own entry during it and has to
        // come after "yes".
        log.push_back("yes");
        flush(); // the yes callback's steps; what it declines calls back in `record`
        record();
        // Read after the real run, this shows what the answer did to the setting: a ticked box
        // leaves it off, an unticked one on, even if it was off before.
        log.push_back(std::string("setting ") + (controller.productsService->getInstallLocationConfirmation() ? "on" : "off"));
    }

    std::vector<std::string> log;
    bool declinedPrevious = false;
};

// One scenario: the setting at the start, the results the action hands out in order, an optional
// answer, and the complete log expected at the end.
struct Case {
    const char* name;
    DownloadActionType type;
    bool confirmSetting;
    std::vector<DownloadProductResult> results; // one per call of the action
    std::optional<bool> answerYesTicked;        // answer the confirmation "yes", ticked or not
    std::vector<std::string> expected;
};

// Runs each scenario through the handler and compares calls, toasts, questions and declines in the
// order they happened.
TEST(ActionHandlesTest, TheDryRunsErrorsDecideWhatFollows)
{
    const auto none = DownloadProductErrors{};
    const std::string longPath =
        "This operation will create files with long paths that might not be supported by other applications.";
    const std::string hint = "Please go to the settings page to configure a valid location.";
    // In the first case the dry run reports no errors and two volumes, so with the setting on the
    // handler asks, offers the default and the product's location and shows two disk rows. The yes
    // with an unticked box then causes a real call with /c/Product and leaves the setting on. With
    // the setting off, the same error-free download goes straight from "dry -" to "real -". For
    // several products the chosen path is passed as a base location.
    const std::vector<Case> cases{
        {"download asks with both volumes",
         DownloadActionType::kDownload, true,
         {withVolumes(result(none), volume(900'000, 10), volume(900'000, 10)), result(none)}, false,
         {"dry -", "confirm Download Product | Choose location for install: | /c/Default;/c/Product | /c/Product |  | box 0 | dangerous 0 | rows 2 | browse",
          "yes", "real /c/Product", "setting on"}},
        {"equal locations are offered once",
         DownloadActionType::kDownload, true, {result(none, 1, "/c/Same", "/c/Same")}, std::nullopt,
         {"dry -", "confirm Download Product | Choose location for install: | /c/Same | /c/Same |  | box 0 | dangerous 0 | rows 0 | browse"}},
        {"download without asking",
         DownloadActionType::kDownload, false, {result(none), result(none)}, std::nullopt, {"dry -", "real -"}},
        {"repair never asks without errors",
         DownloadActionType::kRepair, true, {result(none), result(none)}, std::nullopt, {"dry -", "real -"}},
        {"update never asks without errors",
         DownloadActionType::kUpdate, true, {result(none, 3), result(none, 3)}, std::nullopt, {"dry -", "real -"}},
        {"too little space asks even for a repair with the setting off; a ticked box keeps it off",
         DownloadActionType::kRepair, false,
         {withVolumes(result(E::kNotEnoughSpace), std::nullopt, volume(10, 20)), result(E::kNotEnoughSpace)}, true,
         {"dry -", "confirm Repair Product | Install location: | /c/Product | /c/Product |  | box 1 | dangerous 1 | rows 1",
          "yes", "real /c/Product", "toast 0 Repair Failed: An unexpected error has occurred. Please try again.",
          "declined", "setting off"}},
        {"an unticked box turns the setting back on",
         DownloadActionType::kDownload, false, {result(E::kNotEnoughSpace), result(none)}, false,
         {"dry -", "confirm Download Product | Choose location for install: | /c/Default;/c/Product | /c/Product |  | box 1 | dangerous 0 | rows 0 | browse",
          "yes", "real /c/Product", "setting on"}},
        {"long paths of an installed product stay silent",
         DownloadActionType::kDownload, true, {result({E::kAssetLongPath, E::kAlreadyInstalled})}, std::nullopt,
         {"dry -", "declined"}},
        {"nothing to do stays silent", DownloadActionType::kUpdate, true, {result(E::kNoop, 5)}, std::nullopt,
         {"dry -", "declined"}},
        {"another task fails", DownloadActionType::kDownload, true, {result(E::kAnotherProductTask)}, std::nullopt,
         {"dry -", "toast 0 Download Failed: An unexpected error has occurred. Please try again.", "declined"}},
        // A refused repair or update is titled for what was asked.
        {"another task fails a repair", DownloadActionType::kRepair, true, {result(E::kAnotherProductTask)},
         std::nullopt, {"dry -", "toast 0 Repair Failed: An unexpected error has occurred. Please try again.", "declined"}},
        {"an update without an install fails", DownloadActionType::kUpdate, true,
         {result(E::kNoInstalationToUpdate)}, std::nullopt,
         {"dry -", "toast 0 Update Failed: An unexpected error has occurred. Please try again.", "declined"}},
        {"a location that cannot be made is reported instead of missing ones",
         DownloadActionType::kDownload, true,
         {result({E::kContentLocationMissing, E::kDefaultDownloadLocationCreateFailed})}, std::nullopt,
         {"dry -", "toast 3 Invalid Download Location: Cannot create the download location directory. " + hint, "declined"}},
        {"both locations cannot be made",
         DownloadActionType::kDownload, true,
         {result({E::kDefaultContentLocationCreateFailed, E::kDefaultDownloadLocationCreateFailed, E::kUnexpected})},
         std::nullopt,
         {"dry -", "toast 2 Invalid Content Location: Cannot create the content location directory. " + hint,
          "toast 3 Invalid Download Location: Cannot create the download location directory. " + hint, "declined"}},
        {"missing locations, the install location under the download location's key",
         DownloadActionType::kDownload, true,
         {result({E::kContentLocationMissing, E::kDownloadLocationMissing, E::kCustomInstallLocationMissing})},
         std::nullopt,
         {"dry -", "toast 2 Invalid Content Location: The content location no longer exists. " + hint,
          "toast 3 Invalid Download Location: The download location no longer exists. " + hint, "declined"}},
        {"the install location alone", DownloadActionType::kDownload, true,
         {result(E::kCustomInstallLocationMissing)}, std::nullopt,
         {"dry -", "toast 3 Invalid Install Location: Chosen location no longer exists. Please choose a valid install location.",
          "declined"}},
        {"several products in various locations",
         DownloadActionType::kRepair, true, {result(E::kNotEnoughSpace, 2, "/c/A"), result(none, 2)}, false,
         {"dry -", "confirm Repair Products | Install locations: | Various locations... | /c/A | You are about the repair 2 products. | box 0 | dangerous 0 | rows 0",
          "yes", "real base /c/A", "setting on"}},
        {"long-path folders in display form",
         DownloadActionType::kDownload, true, {result(none, 1, R"(\\?\UNC\srv\s\x)", R"(\\?\C:\x)")}, std::nullopt,
         {"dry -", R"(confirm Download Product | Choose location for install: | C:\x;\\srv\s\x | \\srv\s\x |  | box 0 | dangerous 0 | rows 0 | browse)"}},
        {"long paths ask with the warning; the real run then fails on them",
         DownloadActionType::kDownload, true, {result(E::kAssetLongPath, 3, "/c/Base", "/c/Base"), result(E::kAssetLongPath, 3)},
         false,
         {"dry -", "confirm Download Products | Choose base location for installations: | /c/Base | /c/Base | You are about the download and install 3 products. | box 0 | dangerous 1 | rows 0 | " + longPath + " | browse",
          "yes", "real base /c/Base", "toast 0 Download Failed: An unexpected error has occurred. Please try again.", "declined", "setting on"}},
        {"a real run that finds a location missing",
         DownloadActionType::kUpdate, false, {result(none), result(E::kDownloadLocationMissing)}, std::nullopt,
         {"dry -", "real -", "toast 3 Invalid Download Location: The download location no longer exists. " + hint, "declined"}},
        {"a real run with nothing to do", DownloadActionType::kRepair, false, {result(none), result(E::kProductNotFound)},
         std::nullopt, {"dry -", "real -", "declined"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLogger quiet;
        // A new run for each case keeps toasts, confirmations and the changed setting of one case
        // from reaching the next.
        HandlerRun run(c.confirmSetting);
        std::size_t calls = 0;
        const velk::util::model::DownloadAction action =
            [&](gsl::not_null<ControllerContext*>, const std::optional<DownloadCustomLocation>& location, DryRun dryRun) {
                run.log.push_back((dryRun == DryRun::kYes ? "dry " : "real ") + locationText(location));
                // A call beyond the prepared results gets a default result and does not raise the
                // counter. Such an extra call is caught by its additional log entry, while the
                // counter check at the end catches calls that never came.
                return calls < c.results.size() ? c.results[calls++] : DownloadProductResult{};
            };
        handleDownloadAction(&run.controller, c.type, true, false, action, std::nullopt);
        run.record();
        // Tests whether an answer is given, not its value: false still answers yes, with the box
        // unticked.
        if (c.answerYesTicked)
            run.answerYes(*c.answerYesTicked);
        EXPECT_EQ(run.log, c.expected);
        EXPECT_EQ(calls, c.results.size());
    }
}

// From the user's "yes" until the request is made (two frame steps after the alert has closed),
// the products of the request show queued; the answer takes effect no earlier than before.
TEST(ActionHandlesTest, AConfirmedRequestsProductsShowQueuedFromTheAnswerUntilTheRequestIsMade)
{
    const DownloadProductResult dry = withVolumes(result(DownloadProductErrors{}, 2), volume(900'000, 10), volume(900'000, 10));
    // Has to match the ids that result() builds for a count of 2.
    const std::vector<ProductId> products{ProductId{100}, ProductId{101}};
    // True when all the given products are marked as answered; a partly filled set counts as not
    // answered.
    const auto answered = [](const ControllerContext& controller, const std::vector<ProductId>& ids) {
        return std::ranges::all_of(ids, [&](ProductId id) { return controller.answeredRequests.contains(id); });
    };
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        HandlerRun run(true);
        std::vector<std::string> steps;
        const velk::util::model::DownloadAction action =
            [&](gsl::not_null<ControllerContext*> controller, const std::optional<DownloadCustomLocation>&, DryRun dryRun) {
                // Looks at the set during the real call itself, so the products must still be
                // marked at the moment the request is made, not merely until shortly before.
                if (dryRun == DryRun::kNo)
                    steps.push_back(answered(*controller, products) ? "real while queued" : "real");
                return dryRun == DryRun::kYes ? dry : result(DownloadProductErrors{}, 2);
            };
        handleDownloadAction(&run.controller, DownloadActionType::kDownload, true, false, action, std::nullopt);
        ASSERT_TRUE(run.handlersConfirmationOpen());
        // Asking alone must not mark anything as queued; the user has not answered yet.
        EXPECT_TRUE(run.controller.answeredRequests.empty());
        run.callFromDocument(yes ? "confirmReply(true); confirmClosed()" : "confirmReply(false); confirmClosed()");
        // Answered: not made yet, shown queued at once.
        EXPECT_TRUE(steps.empty());
        // Checked before any callback pass, so the marking has to happen with the answer itself.
        // After a "no" the products must not be marked.
        EXPECT_EQ(answered(run.controller, products), yes);
        // The first of the two steps must not make the request yet; the second one does after a
        // "yes", and after a "no" the list stays empty.
        run.controller.runRmlUpdateCallbacks();
        EXPECT_TRUE(steps.empty());
        run.controller.runRmlUpdateCallbacks();
        EXPECT_EQ(steps, yes ? std::vector<std::string>{"real while queued"} : std::vector<std::string>{});
        // Nothing may stay marked once the request is made, or the products would go on showing as
        // queued.
        EXPECT_TRUE(run.controller.answeredRequests.empty());
    }
}

TEST(ActionHandlesTest, LongPathsAreShownWithoutTheirPrefix)
{
    using velk::util::model::displayFormOfPath;
    // For a network path the whole prefix including UNC is replaced by two backslashes, so server
    // and share remain readable as a normal network path.
    EXPECT_EQ(displayFormOfPath(R"(\\?\UNC\srv\s\x)"), R"(\\srv\s\x)");
    // For a drive path the four prefix characters are simply dropped.
    EXPECT_EQ(displayFormOfPath(R"(\\?\C:\x)"), R"(C:\x)");
    EXPECT_EQ(displayFormOfPath("/home/u/x"), "/home/u/x");
    // Already in display form: the two leading backslashes alone are not taken for the prefix.
    EXPECT_EQ(displayFormOfPath(R"(\\srv\s\x)"), R"(\\srv\s\x)");
    // The bare prefix is the shortest input that matches, and nothing remains of it.
    EXPECT_EQ(displayFormOfPath(R"(\\?\)"), "");
    EXPECT_EQ(displayFormOfPath(""), "");
}

} // namespace
} // namespace tovlin::test

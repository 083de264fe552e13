/*
 * Pins what the alert builders return for download and install confirmations and for product
 * removals. The tests feed hand-made volume figures through one helper to makeAlert, then read
 * back the disk rows, the danger flag, the texts and the callbacks. Bad input does not stop a
 * builder: it logs a failed check and still returns an alert, so a TestLogger has to exist before
 * the call whose checks are read. The expected strings are exact, so rewording a text or a checked
 * condition in the builders means changing them here too.
 */
#include "util/model/AlertDetails.h"

#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::VolumeOperationDetail;
using velk::util::model::AlertDetails;
using velk::util::model::makeAlert;
using velk::util::model::makeAlertProductRemove;

// The four figures share one type and are told apart only by position: total, free, required,
// extra. The builder adds the last two together before it compares them with the free bytes.
VolumeOperationDetail volume(std::string label, std::int64_t total, std::int64_t free, std::int64_t required,
                             std::int64_t extra)
{
    VolumeOperationDetail detail;
    detail.label = std::move(label);
    detail.totalBytes = total;
    detail.freeBytes = free;
    detail.requiredBytes = required;
    detail.extraRequiredBytes = extra;
    return detail;
}

// A callback that does nothing but is not null, since an empty one makes the builders log a failed
// "callback != nullptr" check.
const auto kYes = [](auto, const AlertDetails*) {};

// Fixes every argument except the volumes and the warning, so a test varies only what it is about.
// The chooser values asserted in the first test come from here; change both together.
AlertDetails alertWith(const std::optional<VolumeOperationDetail>& download,
                       const std::optional<VolumeOperationDetail>& install, std::string warning = {})
{
    return makeAlert(download, install, true, "Download Products", "You are about the download and install 2 products.",
                     "Choose base location for installations:", {"/a", "/b"}, true, "/b", std::move(warning), true,
                     [](auto, const auto&) {}, kYes);
}

TEST(AlertDetailsTest, DiskRowsFollowTheVolumesGiven)
{
    // Needs 100 + 20 = 120 billion bytes with 100 billion free. The required bytes alone would
    // equal the free ones, and the extra bytes push it clearly over.
    const auto tight = volume("Data", 500'000'000'000, 100'000'000'000, 100'000'000'000, 20'000'000'000);
    const auto roomy = volume("System", 1'000'000'000'000, 900'000'000'000, 1'000, 0);
    // Needs 300 + 100 = 400 bytes and has exactly 400 free. The row is expected to lack space, so
    // free must be strictly greater than required.
    const auto exact = volume("Exact", 1'000, 400, 300, 100);
    const auto unknown = volume("", 0, 0, 0, 0);

    struct Case {
        const char* name;
        std::optional<VolumeOperationDetail> download;
        std::optional<VolumeOperationDetail> install;
        std::vector<std::string> rows; // label:volume:hasRequiredSpace
        bool dangerous;
        std::vector<std::string> checks;
        // Stays empty for the cases where no row lacks space, which then leave it out of their
        // initialisers.
        std::string lacking = {}; // the sentence naming the disks that lack the space
    };
    // The labels depend on which volumes are given: an install volume alone is plain "Location",
    // while a download volume is "Download Location" even when alone, which also fails the check
    // that an install volume exists. One lacking row is enough to make the alert dangerous. The
    // sentence leaves out the parentheses when the volume has no label.
    const std::vector<Case> cases{
        {"both", roomy, tight, {"Download Location:System:1", "Install Location:Data:0"}, true, {},
         "Not enough free space on the install location's disk (Data)."},
        {"both lacking", tight, exact, {"Download Location:Data:0", "Install Location:Exact:0"}, true, {},
         "Not enough free space on the download location's disk (Data). Not enough free space on the install "
         "location's disk (Exact)."},
        {"both with space", roomy, roomy, {"Download Location:System:1", "Install Location:System:1"}, false, {}},
        {"free equal to required", std::nullopt, exact, {"Location:Exact:0"}, true, {},
         "Not enough free space on the location's disk (Exact)."},
        {"only install", std::nullopt, roomy, {"Location:System:1"}, false, {}},
        {"only download", roomy, std::nullopt, {"Download Location:System:1"}, false, {"install.has_value()"}},
        {"size unknown", std::nullopt, unknown, {"Location::0"}, true, {"occupied >= 0.0 && occupied <= 1.0"},
         "Not enough free space on the location's disk."},
        {"no volume", std::nullopt, std::nullopt, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger for each case, so the checks compared below are those of this case's alert
        // alone.
        TestLogger log;
        const AlertDetails alert = alertWith(c.download, c.install);
        std::vector<std::string> rows;
        for (const auto* row : {&alert.diskUsage.primary, &alert.diskUsage.secondary}) {
            // An absent row adds nothing, so the list's length also tells how many rows were made.
            // The tight install volume becomes "Install Location:Data:0".
            if (*row)
                rows.push_back((*row)->label + ":" + (*row)->volumeLabel + ":" + ((*row)->hasRequiredSpace ? "1" : "0"));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(alert.isDangerous, c.dangerous);
        EXPECT_EQ(velk::util::model::lackingSpaceText(alert.diskUsage), c.lacking);
        EXPECT_EQ(failedChecks(log), c.checks);
        // The chooser fields hold whether rows exist or not.
        EXPECT_TRUE(alert.diskUsage.isBaseLocation);
        EXPECT_EQ(alert.diskUsage.chooserLabel, "Choose base location for installations:");
        EXPECT_THAT(alert.diskUsage.chooserOptions, ElementsAre("/a", "/b"));
        EXPECT_TRUE(alert.diskUsage.canBrowse);
        // The second option, so a builder that simply took the first one would fail here.
        EXPECT_EQ(alert.diskUsage.chooserValue, "/b");
        EXPECT_TRUE(alert.diskUsage.doNotAskAgain);
        EXPECT_NE(alert.diskUsage.locationCallback, nullptr);
        EXPECT_EQ(alert.yesText, "Continue");
        EXPECT_EQ(alert.noText, "Cancel");
        EXPECT_NE(alert.yesCallback, nullptr);
        EXPECT_EQ(alert.noCallback, nullptr);
        EXPECT_FALSE(alert.isDescriptionHtml);
        EXPECT_FALSE(alert.isLargeAlert);
    }
}

TEST(AlertDetailsTest, ARowShowsTheVolumesFiguresWithOneDecimal)
{
    const AlertDetails alert =
        alertWith(std::nullopt, volume("Data", 500'000'000'000, 100'000'000'000, 100'000'000'000, 20'000'000'000));
    ASSERT_TRUE(alert.diskUsage.primary.has_value());
    const auto& row = *alert.diskUsage.primary;
    // (500 - 100) / 500 billion bytes in use gives 0.8.
    EXPECT_DOUBLE_EQ(row.occupied, 0.8);
    // Sizes are divided by 1024 three times: 400 billion used bytes give 372.5 and the total of
    // 500 billion gives 465.7.
    EXPECT_EQ(row.spaceLabel, "372.5 GB / 465.7 GB");
    EXPECT_EQ(row.freeSpaceLabel, "93.1 GB free space");
    // Required and extra bytes together: 120 billion / 1024³ = 111.76, shown as 111.8.
    EXPECT_EQ(row.requiredSpaceLabel, "111.8 GB required space");
    EXPECT_FALSE(row.hasRequiredSpace);
    EXPECT_TRUE(alert.isDangerous);

    // A volume of unknown size still gets its row, with the share reported but kept.
    TestLogger log;
    const AlertDetails unknown = alertWith(std::nullopt, volume("", 0, 0, 5, 0));
    ASSERT_TRUE(unknown.diskUsage.primary.has_value());
    // The share is 0 / 0, which is NaN. NaN compares false with everything, so the range check
    // below fails and the value needs isnan rather than an equality test.
    EXPECT_TRUE(std::isnan(unknown.diskUsage.primary->occupied));
    EXPECT_EQ(unknown.diskUsage.primary->spaceLabel, "0 B / 0 B");
    EXPECT_THAT(failedChecks(log), ElementsAre("occupied >= 0.0 && occupied <= 1.0"));
}

TEST(AlertDetailsTest, ALongPathWarningAloneMakesTheAlertDangerous)
{
    TestLogger log;
    // With no volumes there is no row that could lack space, so the danger flag can come only from
    // the warning.
    const AlertDetails alert = alertWith(std::nullopt, std::nullopt, "This operation will create files with long paths");
    EXPECT_FALSE(alert.diskUsage.primary.has_value());
    EXPECT_FALSE(alert.diskUsage.secondary.has_value());
    EXPECT_EQ(alert.diskUsage.longPathWarning, "This operation will create files with long paths");
    EXPECT_TRUE(alert.isDangerous);

    // A missing yes callback is reported; the alert is still made.
    const AlertDetails without = makeAlert(std::nullopt, std::nullopt, false, "t", "d", "l", {}, false, "", "", false, {}, {});
    EXPECT_EQ(without.title, "t");
    // One logger covers both alerts, so the single entry also shows that the first, made without
    // volumes but with a callback, failed no check.
    EXPECT_THAT(failedChecks(log), ElementsAre("callback != nullptr"));
}

TEST(AlertDetailsTest, RemovalAlertsSpeakOfWhatIsRemoved)
{
    struct Case {
        bool isMultiple;
        bool isSelection;
        const char* description;
    };
    // The selection flag changes the text only when several products are meant; for one product
    // both values give the same question.
    for (const auto& c : {Case{false, false, "Are you sure you want to remove all files from this product?"},
                          Case{false, true, "Are you sure you want to remove all files from this product?"},
                          Case{true, true, "Are you sure you want to remove all files from the selected products?"},
                          Case{true, false, "Are you sure you want to remove all files from products matching the filters?"}}) {
        SCOPED_TRACE(c.description);
        const AlertDetails alert = makeAlertProductRemove(c.isMultiple, c.isSelection, kYes);
        EXPECT_EQ(alert.title, "Confirm Removal");
        EXPECT_EQ(alert.description, c.description);
        EXPECT_EQ(alert.yesText, "Remove");
        EXPECT_EQ(alert.noText, "Cancel");
        EXPECT_TRUE(alert.isDangerous);
        EXPECT_FALSE(alert.isDescriptionHtml);
        EXPECT_FALSE(alert.isLargeAlert);
        EXPECT_FALSE(alert.diskUsage.primary.has_value());
        EXPECT_TRUE(alert.diskUsage.chooserOptions.empty());
        EXPECT_EQ(alert.diskUsage.locationCallback, nullptr);
        EXPECT_NE(alert.yesCallback, nullptr);
        EXPECT_EQ(alert.noCallback, nullptr);
    }
    // Made after the loop, so it holds only the check failed by the call with an empty callback.
    TestLogger log;
    (void)makeAlertProductRemove(true, false, {});
    EXPECT_THAT(failedChecks(log), ElementsAre("callback != nullptr"));
}

} // namespace
} // namespace tovlin::test

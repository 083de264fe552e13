/*
 * Builds the values that describe a confirmation, from the numbers of a volume up to the finished
 * alert. makeAlert turns the volumes into disk rows through AlertDiskUsageGroup, adds the chooser
 * and derives from both whether the alert is dangerous. lackingSpaceText later reads the same rows
 * to say in words which disk is too small. Removals have no disk rows and get their own short
 * builder.
 */
#include "util/model/AlertDetails.h"

#include "debug/Log.h"
#include "model/Identities.h"
#include "util/text/Formatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace velk::util::model {
namespace {

std::string bytesText(std::int64_t bytes)
{
    return text::formatBytes(velk::model::Bytes{bytes}, 1);
}

} // namespace

// With 1000 bytes in total, 250 free and 200 + 50 required, 750 are used, occupied is 0.75, and
// hasRequiredSpace is false because 250 is not more than 250.
AlertDiskUsage::AlertDiskUsage(std::string_view label_, const velk::model::VolumeOperationDetail& volume)
    : label(label_)
    , volumeLabel(volume.label)
{
    const std::int64_t total = volume.totalBytes;
    const std::int64_t free = volume.freeBytes;
    const std::int64_t used = total - free;
    const std::int64_t required = volume.requiredBytes + volume.extraRequiredBytes;

    // Divides as double, so a total of zero does not trap: 0 / 0 gives NaN, which fails the check
    // below, as both comparisons are false.
    occupied = static_cast<double>(used) / static_cast<double>(total);
    QUARN_CHECK(occupied >= 0.0 && occupied <= 1.0);

    spaceLabel = fmt::format("{} / {}", bytesText(used), bytesText(total));
    freeSpaceLabel = fmt::format("{} free space", bytesText(free));
    requiredSpaceLabel = fmt::format("{} required space", bytesText(required));
    hasRequiredSpace = free > required;
}

AlertDiskUsageGroup::AlertDiskUsageGroup(const std::optional<velk::model::VolumeOperationDetail>& download,
                                         const std::optional<velk::model::VolumeOperationDetail>& install)
{
    // The labels are more than titles: lackingSpaceText puts them, in lower case, into its
    // sentence.
    if (download && install) {
        primary.emplace("Download Location", *download);
        secondary.emplace("Install Location", *install);
        return;
    }
    if (install) {
        primary.emplace("Location", *install);
        return;
    }
    QUARN_CHECK(install.has_value());
    // Only the download volume: its own row rather than none.
    if (download)
        primary.emplace("Download Location", *download);
}

AlertDetails makeAlert(const std::optional<velk::model::VolumeOperationDetail>& primary,
                       const std::optional<velk::model::VolumeOperationDetail>& secondary, bool isBaseLocation,
                       std::string title, std::string description, std::string chooserLabel,
                       std::vector<std::string> chooserOptions, bool canBrowse, std::string chooserValue,
                       std::string longPathWarning, bool doNotAskAgain, AlertLocationCallback locationCallback,
                       AlertCallback callback)
{
    QUARN_CHECK(callback != nullptr);
    AlertDetails details;
    details.yesText = "Continue";
    details.noText = "Cancel";
    details.title = std::move(title);
    details.description = std::move(description);
    // Assigns the whole group, so it must come before the chooser fields are set below. Without
    // volumes the default group stays, and the constructor's check for an install volume is not
    // run.
    if (primary || secondary)
        details.diskUsage = AlertDiskUsageGroup(primary, secondary);

    auto& group = details.diskUsage;
    group.isBaseLocation = isBaseLocation;
    group.chooserLabel = std::move(chooserLabel);
    group.chooserOptions = std::move(chooserOptions);
    group.canBrowse = canBrowse;
    group.chooserValue = std::move(chooserValue);
    group.longPathWarning = std::move(longPathWarning);
    group.doNotAskAgain = doNotAskAgain;
    group.locationCallback = std::move(locationCallback);

    const auto lacksSpace = [](const std::optional<AlertDiskUsage>& row) { return row && !row->hasRequiredSpace; };
    // A row that does not exist lacks nothing. Uses the group's own warning, since the parameter
    // has been moved from.
    details.isDangerous = lacksSpace(group.primary) || lacksSpace(group.secondary) || !group.longPathWarning.empty();
    details.yesCallback = std::move(callback);
    return details;
}

std::string lackingSpaceText(const AlertDiskUsageGroup& group)
{
    std::string text;
    // Points at the optionals, so a missing row is skipped as well as one with enough space. Two
    // short rows give two sentences with a space between them.
    for (const auto* row : {&group.primary, &group.secondary}) {
        if (!row->has_value() || (*row)->hasRequiredSpace)
            continue;
        std::string owner = (*row)->label;
        // Takes unsigned char, because std::tolower is undefined for negative values. "Install
        // Location" becomes "install location".
        std::ranges::transform(owner, owner.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string& volume = (*row)->volumeLabel;
        text += fmt::format("{}Not enough free space on the {}'s disk{}.", text.empty() ? "" : " ", owner,
                            volume.empty() ? std::string() : " (" + volume + ")");
    }
    return text;
}

AlertDetails makeAlertProductRemove(bool isMultiple, bool isSelection, AlertCallback callback)
{
    QUARN_CHECK(callback != nullptr);
    AlertDetails details;
    details.title = "Confirm Removal";
    // isSelection counts only when isMultiple is set.
    if (!isMultiple)
        details.description = "Are you sure you want to remove all files from this product?";
    else if (isSelection)
        details.description = "Are you sure you want to remove all files from the selected products?";
    else
        details.description = "Are you sure you want to remove all files from products matching the filters?";
    details.yesText = "Remove";
    details.noText = "Cancel";
    details.isDangerous = true;
    details.yesCallback = std::move(callback);
    return details;
}

} // namespace velk::util::model

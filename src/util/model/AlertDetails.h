#pragma once

#include "model/DownloadProduct.h"
#include "model/VolumeOperationDetail.h"

#include <gsl/pointers>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::util::model {

class ControllerContext;
struct AlertDetails;

/** One disk row of a confirmation. */
struct AlertDiskUsage {
    AlertDiskUsage(std::string_view label, const velk::model::VolumeOperationDetail& volume);

    std::string label;
    std::string volumeLabel;
    double occupied = 0.0;
    std::string spaceLabel;
    std::string freeSpaceLabel;
    std::string requiredSpaceLabel;
    bool hasRequiredSpace = false;
};

/** The disk rows and the location chooser of a confirmation. */
struct AlertDiskUsageGroup {
    AlertDiskUsageGroup() = default;
    AlertDiskUsageGroup(const std::optional<velk::model::VolumeOperationDetail>& download,
                        const std::optional<velk::model::VolumeOperationDetail>& install);

    std::optional<AlertDiskUsage> primary;
    std::optional<AlertDiskUsage> secondary;
    bool isBaseLocation = false;
    std::string chooserLabel;
    std::vector<std::string> chooserOptions;
    bool canBrowse = false;
    std::string chooserValue;
    std::string longPathWarning;
    bool doNotAskAgain = false;
    std::function<void(gsl::not_null<ControllerContext*>, const velk::model::DownloadCustomLocation&)> locationCallback;
};

/** One modal confirmation: texts, the look of its yes button, disk rows and the callbacks. */
struct AlertDetails {
    using Callback = std::function<void(gsl::not_null<ControllerContext*>, const AlertDetails*)>;

    std::string title;
    std::string description;
    bool isDescriptionHtml = false;
    std::string yesText = "Yes";
    std::string noText = "No";
    bool isDangerous = false;
    bool isLargeAlert = false;
    AlertDiskUsageGroup diskUsage;
    Callback yesCallback;
    Callback noCallback;
};

/** The confirmation of removing one product (false, false), the selection (true, true) or all
    products matching the filters (true, false). */
[[nodiscard]] AlertDetails makeAlertProductRemove(bool isMultiple, bool isSelection, AlertDetails::Callback callback);

} // namespace velk::util::model

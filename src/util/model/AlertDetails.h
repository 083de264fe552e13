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

/** Runs after a confirmation was answered, with a copy of the alert's details. */
using AlertCallback = std::function<void(gsl::not_null<ControllerContext*>, const AlertDetails*)>;
/** Runs when the user picks another location in a confirmation's chooser. */
using AlertLocationCallback =
    std::function<void(gsl::not_null<ControllerContext*>, const velk::model::DownloadCustomLocation&)>;

/** One disk row of a confirmation: how full a volume is and what the request needs on it. */
struct AlertDiskUsage {
    /** The row for `volume` under the title `label`; sizes with one decimal. */
    AlertDiskUsage(std::string_view label, const velk::model::VolumeOperationDetail& volume);

    std::string label;
    std::string volumeLabel;
    /** Used share of the volume; outside 0..1 (reported) for a volume whose size is unknown. */
    double occupied = 0.0;
    std::string spaceLabel;
    std::string freeSpaceLabel;
    std::string requiredSpaceLabel;
    /** More bytes are free than the request needs (equal is not enough). */
    bool hasRequiredSpace = false;
};

/** The disk rows and the location chooser of a confirmation. */
struct AlertDiskUsageGroup {
    AlertDiskUsageGroup() = default;
    /** Both volumes: "Download Location" and "Install Location"; only one: a single row
        ("Location" for the install volume, "Download Location" for the download volume); none: no
        rows. A missing install volume is reported. */
    AlertDiskUsageGroup(const std::optional<velk::model::VolumeOperationDetail>& download,
                        const std::optional<velk::model::VolumeOperationDetail>& install);

    std::optional<AlertDiskUsage> primary;
    std::optional<AlertDiskUsage> secondary;
    /** A location picked in the chooser is a parent folder for several products. */
    bool isBaseLocation = false;
    std::string chooserLabel;
    std::vector<std::string> chooserOptions;
    /** The chooser also offers "Browse custom location...". */
    bool canBrowse = false;
    std::string chooserValue;
    /** Empty: no warning. */
    std::string longPathWarning;
    bool doNotAskAgain = false;
    AlertLocationCallback locationCallback;
};

/** One modal confirmation: its texts, the look of its yes button, the disk rows with the
    location chooser, and what runs after the answer. A plain value. */
struct AlertDetails {
    using Callback = AlertCallback;

    std::string title;
    std::string description;
    /** The description is markup rather than text. */
    bool isDescriptionHtml = false;
    std::string yesText = "Yes";
    std::string noText = "No";
    bool isDangerous = false;
    /** The larger layout, for alerts without disk rows. */
    bool isLargeAlert = false;
    AlertDiskUsageGroup diskUsage;
    AlertCallback yesCallback;
    /** Runs after the answer no or a close without answer. */
    AlertCallback noCallback;
    /** The products whose download, repair or update the yes answer requests: shown queued from
        the answer until its callback has run. */
    std::vector<velk::model::ProductId> requestedProducts;
};

/** The confirmation of a download, repair or update: "Continue" and "Cancel", disk rows for the
    volumes given, the chooser as given; dangerous when a row lacks the space or a long-path
    warning is shown. */
[[nodiscard]] AlertDetails makeAlert(const std::optional<velk::model::VolumeOperationDetail>& primary,
                                     const std::optional<velk::model::VolumeOperationDetail>& secondary,
                                     bool isBaseLocation, std::string title, std::string description,
                                     std::string chooserLabel, std::vector<std::string> chooserOptions,
                                     bool canBrowse, std::string chooserValue, std::string longPathWarning,
                                     bool doNotAskAgain, AlertLocationCallback locationCallback,
                                     AlertCallback callback);

/** The sentence that names each disk row lacking the space the request needs ("Not enough free
    space on the install location's disk (Data)."); empty when every row has it. */
[[nodiscard]] std::string lackingSpaceText(const AlertDiskUsageGroup& group);

/** The confirmation of a removal: of one product, of the selection (`isSelection`) or of all
    products matching the filters. */
[[nodiscard]] AlertDetails makeAlertProductRemove(bool isMultiple, bool isSelection, AlertCallback callback);

} // namespace velk::util::model

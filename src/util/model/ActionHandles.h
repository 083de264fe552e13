#pragma once

#include "model/DownloadProduct.h"
#include "model/DryRun.h"

#include <gsl/pointers>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::util::model {

class ControllerContext;

/** The kind of a download request; its verb appears in the confirmation's text. */
enum class DownloadActionType : int {
    kDownload = 0, ///< "download and install"
    kRepair = 1,   ///< "repair"
    kUpdate = 2,   ///< "update"
};

/** One request of the product service: evaluated (`DryRun::kYes`) or performed (`DryRun::kNo`),
    for the custom location given (repairs and updates ignore it). */
using DownloadAction = std::function<velk::model::DownloadProductResult(
    gsl::not_null<ControllerContext*>, const std::optional<velk::model::DownloadCustomLocation>&, velk::model::DryRun)>;

/** Runs a download, repair or update of the user interface: first as a dry run, then, as its
    errors decide, shows a notification, stays silent, asks for a confirmation with a location
    chooser, or performs it at once. `isMultiple` and `isSelection` are only passed on to a re-run
    for another location; `location` is empty on every first call. Message thread. */
void handleDownloadAction(gsl::not_null<ControllerContext*> ctxController, DownloadActionType type, bool isMultiple,
                          bool isSelection, const DownloadAction& action,
                          const std::optional<velk::model::DownloadCustomLocation>& location);

/** A path as the chooser shows it: "\\?\UNC\" becomes "\\", another "\\?\" prefix goes, other
    paths stay as they are. */
[[nodiscard]] std::string displayFormOfPath(std::string_view path);

} // namespace velk::util::model

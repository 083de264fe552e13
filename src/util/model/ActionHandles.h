#pragma once

#include "model/DownloadProduct.h"
#include "model/DryRun.h"

#include <gsl/pointers>

#include <cstdint>
#include <functional>
#include <optional>

namespace velk::util::model {

class ControllerContext;

/** The kind of a download-type request of the user interface. */
enum class DownloadActionType : std::int64_t {
    kDownload = 0,
    kRepair = 1,
    kUpdate = 2,
};

/** Evaluates (dry run) and then performs a download, repair or update request, with the
    notifications and confirmation its evaluation calls for. */
void handleDownloadAction(
    gsl::not_null<ControllerContext*> context, DownloadActionType type, bool isMultiple, bool isSelection,
    const std::function<velk::model::DownloadProductResult(gsl::not_null<ControllerContext*>,
                                                           const std::optional<velk::model::DownloadCustomLocation>&,
                                                           velk::model::DryRun)>& action,
    const std::optional<velk::model::DownloadCustomLocation>& location);

} // namespace velk::util::model

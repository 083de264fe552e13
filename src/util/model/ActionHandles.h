#pragma once

#include "model/DownloadProduct.h"
#include "model/DryRun.h"

#include <gsl/pointers>

#include <functional>
#include <optional>

namespace velk::util::model {

class ControllerContext;

/** The kind of a download request. */
enum class DownloadActionType : int {
    kDownload = 0,
    kRepair = 1,
    kUpdate = 2,
};

/** One facade request, run first as a dry run and then for real. */
using DownloadAction = std::function<velk::model::DownloadProductResult(
    gsl::not_null<ControllerContext*>, const std::optional<velk::model::DownloadCustomLocation>&, velk::model::DryRun)>;

/** Evaluates `action` as a dry run and then notifies, asks for a confirmation or performs it.
    Message thread. */
void handleDownloadAction(gsl::not_null<ControllerContext*> context, DownloadActionType type, bool isMultiple,
                          bool isSelection, const DownloadAction& action,
                          const std::optional<velk::model::DownloadCustomLocation>& location);

} // namespace velk::util::model

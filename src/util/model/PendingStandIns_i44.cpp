// Temporary definitions of functions built on another branch; removed when that branch is merged.

#include "util/model/ActionHandles.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/NotificationDetails.h"

namespace velk::util::model {

// Both flags are ignored: the result carries just the yes callback, and the other fields keep
// their defaults.
AlertDetails makeAlertProductRemove(bool, bool, AlertDetails::Callback callback)
{
    AlertDetails details;
    details.yesCallback = std::move(callback);
    return details;
}

// The action is never called, so no download starts and no result comes back.
void handleDownloadAction(
    gsl::not_null<ControllerContext*>, DownloadActionType, bool, bool,
    const std::function<velk::model::DownloadProductResult(gsl::not_null<ControllerContext*>,
                                                           const std::optional<velk::model::DownloadCustomLocation>&,
                                                           velk::model::DryRun)>&,
    const std::optional<velk::model::DownloadCustomLocation>&)
{
}

void ControllerContext::displayNotification(int, const NotificationDetails&) {}

// Neither callback in the details is run from here, so code that waits for an answer gets none.
void ControllerContext::requestConfirmation(const AlertDetails&) {}

} // namespace velk::util::model

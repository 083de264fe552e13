/*
 * Turns a request to download, repair or update products into a notification, a confirmation, a
 * quiet end or the real run. handleDownloadAction first runs the action dry, sorts the error bits
 * of the result by the masks below, and then stops or goes on to requestConfirmation or perform. A
 * confirmation carries two closures: one performs the action at the accepted location, the other
 * starts the whole evaluation again for a newly picked one. Neither closure keeps a context; both
 * are handed one when they run.
 */
#include "util/model/ActionHandles.h"

#include "debug/Log.h"
#include "model/ProductsService.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/model/NotificationDetails.h"
#include "util/model/detail/ProductsServiceRmlDataBinderNotifications.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velk::util::model {
namespace {

using velk::model::DownloadCustomLocation;
using velk::model::DownloadProductErrorType;
using velk::model::DownloadProductErrors;
using velk::model::DownloadProductResult;
using velk::model::DryRun;
using Error = DownloadProductErrorType;

// The masks must match the bits of DownloadProductErrorType. One result can carry bits of several
// groups, so the order in which they are tested decides what the user sees. The two failure masks
// differ by 0x01F9 - 0x01A9 = 0x0050: in a dry run those two bits still lead to a confirmation, in
// the real run they are failures.
constexpr std::uint64_t kDryRunFailure = 0x01A9;  // unexpected, no packages, another task, no installation, not owned
constexpr std::uint64_t kRealRunFailure = 0x01F9; // the same, too little space and long paths
constexpr std::uint64_t kSilent = 0x4006;         // not found, already installed, nothing to do
constexpr std::uint64_t kCreateFailed = 0x3000;
constexpr std::uint64_t kMissing = 0x0E00;

constexpr int kFailureKey = 0;
constexpr int kContentLocationKey = 2;
// Also the key of the notice for a missing custom install location.
constexpr int kDownloadLocationKey = 3;

bool any(DownloadProductErrors errors, std::uint64_t mask)
{
    return (errors.bits() & mask) != 0;
}

const char* verbOf(DownloadActionType type)
{
    switch (type) {
    case DownloadActionType::kDownload: return "download and install";
    case DownloadActionType::kRepair: return "repair";
    case DownloadActionType::kUpdate: return "update";
    }
    // Reached only by a value outside the enumerators; the sentence built from it then has no
    // verb.
    return "";
}

/** A notification of one location error. */
struct LocationNotice {
    DownloadProductErrorType error;
    int key;
    const char* title;
    const char* description;
};

constexpr LocationNotice kCreateFailedNotices[] = {
    {Error::kDefaultContentLocationCreateFailed, kContentLocationKey, "Invalid Content Location",
     "Cannot create the content location directory. Please go to the settings page to configure a valid location."},
    {Error::kDefaultDownloadLocationCreateFailed, kDownloadLocationKey, "Invalid Download Location",
     "Cannot create the download location directory. Please go to the settings page to configure a valid location."},
};
constexpr LocationNotice kMissingNotices[] = {
    {Error::kContentLocationMissing, kContentLocationKey, "Invalid Content Location",
     "The content location no longer exists. Please go to the settings page to configure a valid location."},
    {Error::kDownloadLocationMissing, kDownloadLocationKey, "Invalid Download Location",
     "The download location no longer exists. Please go to the settings page to configure a valid location."},
    {Error::kCustomInstallLocationMissing, kDownloadLocationKey, "Invalid Install Location",
     "Chosen location no longer exists. Please choose a valid install location."},
};

/** Shows the notifications of the location errors; whether there were any. The locations that
    cannot be made are reported instead of the missing ones. */
bool showLocationNotifications(ControllerContext& context, DownloadProductErrors errors)
{
    if (!any(errors, kCreateFailed | kMissing))
        return false;
    // One table is used, never both. Bits 0x1200 match both masks (0x1000 and 0x0200), and only
    // the first is reported, because kCreateFailed is tested first.
    const std::span<const LocationNotice> notices =
        any(errors, kCreateFailed) ? std::span<const LocationNotice>(kCreateFailedNotices) : kMissingNotices;
    for (const auto& notice : notices) {
        if (errors.isSet(notice.error))
            context.displayNotification(notice.key, {notice.title, notice.description});
    }
    // Also ends a confirmation that is still open, as when the re-run for a picked location finds
    // that this location is missing.
    context.declineConfirmation();
    return true;
}

/** What a request of the type asks of a product. */
velk::model::ProductTaskSubType taskOf(DownloadActionType type)
{
    switch (type) {
    case DownloadActionType::kRepair: return velk::model::ProductTaskSubType::kRepair;
    case DownloadActionType::kUpdate: return velk::model::ProductTaskSubType::kUpdate;
    case DownloadActionType::kDownload: break;
    }
    // kDownload leaves the switch to end here, so a value outside the enum counts as a download
    // too.
    return velk::model::ProductTaskSubType::kDownload;
}

/** The toast of a refused request, titled for what was asked. */
void showFailure(ControllerContext& context, DownloadActionType type)
{
    context.displayNotification(kFailureKey, {std::string(binder::failedTaskTitle(taskOf(type))),
                                              "An unexpected error has occurred. Please try again."});
    context.declineConfirmation();
}

/** The real run and what its errors show. */
void perform(gsl::not_null<ControllerContext*> context, DownloadActionType type, const DownloadAction& action,
             const std::optional<DownloadCustomLocation>& location)
{
    // The real run is judged anew, because disk and products can have changed since the dry run.
    // Location errors come first, then failures, then the silent ones; bits outside these groups
    // show nothing here.
    const DownloadProductResult result = action(context, location, DryRun::kNo);
    const DownloadProductErrors errors = result.errors;
    if (errors.none() || showLocationNotifications(*context, errors))
        return;
    if (any(errors, kRealRunFailure))
        showFailure(*context, type);
    else if (any(errors, kSilent))
        context->declineConfirmation();
}

/** What a confirmation of the request says and offers. */
struct Request {
    DownloadActionType type;
    // A reference: a Request must not outlive the result it was built from. The callers pass a
    // temporary that lives for one call.
    const DownloadProductResult& result;
    bool longPath;
    bool confirm;
};

std::string describe(ControllerContext& context, const Request& request, bool single)
{
    const char* verb = verbOf(request.type);
    if (!single)
        return fmt::format("You are about the {} {} products.", verb, request.result.productIds.size());
    // Exactly one id is present here, so begin() can be dereferenced. A product the service does
    // not know gives an empty description, and the confirmation is still shown.
    const auto* product = context.productsService->getProduct(*request.result.productIds.begin());
    if (product == nullptr)
        return {};
    if (product->variantName)
        return fmt::format("You are about to {} {} - {}.", verb, product->name, *product->variantName);
    return fmt::format("You are about to {} {}.", verb, product->name);
}

// Builds the alert from the result of the dry run. An empty product list is not single, so it gets
// the plural texts.
void requestConfirmation(gsl::not_null<ControllerContext*> context, const Request& request,
                         AlertLocationCallback locationCallback, AlertCallback confirmCallback)
{
    const auto& result = request.result;
    const bool single = result.productIds.size() == 1;
    const bool download = request.type == DownloadActionType::kDownload;

    std::vector<std::string> options;
    // Skips empty paths and repeats. It compares the display forms, so a default location equal to
    // the install location is listed once, even if only one of them came with a long-path prefix.
    const auto offer = [&options](std::string option) {
        if (!option.empty() && std::ranges::find(options, option) == options.end())
            options.push_back(std::move(option));
    };
    // Only a download can choose its place, with the default location first in the list. For a
    // repair or update of several products one fixed text stands in for their paths.
    if (download) {
        offer(displayFormOfPath(result.defaultInstallLocation));
        offer(displayFormOfPath(result.installLocation));
    } else if (single) {
        offer(displayFormOfPath(result.installLocation));
    } else {
        offer("Various locations...");
    }

    const char* label = download ? (single ? "Choose location for install:" : "Choose base location for installations:")
                                 : (single ? "Install location:" : "Install locations:");
    const char* title = "";
    switch (request.type) {
    case DownloadActionType::kDownload: title = single ? "Download Product" : "Download Products"; break;
    case DownloadActionType::kRepair: title = single ? "Repair Product" : "Repair Products"; break;
    case DownloadActionType::kUpdate: title = single ? "Update Product" : "Update Products"; break;
    }
    // This text and the link warning below share one string, joined by a space. Any text in it
    // also makes makeAlert mark the alert as dangerous.
    std::string warning =
        request.longPath
            ? "This operation will create files with long paths that might not be supported by other applications."
            : "";
    // A link where the install makes or enters its folders is refused by the install: said here,
    // before anything is fetched.
    if (!result.linkOnTheWay.empty())
        warning += fmt::format("{}{} is a link to another folder, and nothing is installed through links. Replace it "
                               "with a folder, or choose another location.",
                               warning.empty() ? "" : " ", displayFormOfPath(result.linkOnTheWay));

    // With more than one product the picked folder is a parent folder. The negated setting goes in
    // as doNotAskAgain, and the confirm callback negates it again: true becomes false, then true,
    // so an untouched choice leaves the setting as it was.
    AlertDetails details = makeAlert(result.downloadVolume, result.installVolume, result.productIds.size() > 1, title,
                                     describe(*context, request, single), label, std::move(options), download,
                                     displayFormOfPath(result.installLocation), std::move(warning), !request.confirm,
                                     std::move(locationCallback), std::move(confirmCallback));
    // Set after makeAlert, which has no parameter for it.
    details.requestedProducts.assign(result.productIds.begin(), result.productIds.end());
    context->requestConfirmation(details);
}

} // namespace

// Removes the Windows long-path prefix for display: "\\?\C:\Data" becomes "C:\Data" and
// "\\?\UNC\server\share" becomes "\\server\share". Other paths come back unchanged.
std::string displayFormOfPath(std::string_view path)
{
    constexpr std::string_view kLongUnc = R"(\\?\UNC\)";
    constexpr std::string_view kLong = R"(\\?\)";
    // Must be tested before kLong, which is a prefix of it; otherwise a network path would come
    // out as "UNC\server\share".
    if (path.starts_with(kLongUnc))
        return std::string(R"(\\)") + std::string(path.substr(kLongUnc.size()));
    if (path.starts_with(kLong))
        return std::string(path.substr(kLong.size()));
    return std::string(path);
}

void handleDownloadAction(gsl::not_null<ControllerContext*> ctxController, DownloadActionType type, bool isMultiple,
                          bool isSelection, const DownloadAction& action,
                          const std::optional<DownloadCustomLocation>& location)
{
    QUARN_CHECK(action != nullptr);
    QUARN_CHECK(ctxController->productsService != nullptr);
    if (action == nullptr || ctxController->productsService == nullptr)
        return;
    // The setting matters only for a download whose dry run has no errors. Errors that reach the
    // end of this function ask the user whatever it says.
    const bool confirm = ctxController->productsService->getInstallLocationConfirmation();

    // Captures the action by value, because the alert is answered after this function has returned
    // and the caller's reference may be gone by then.
    AlertCallback confirmCallback = [action, type](gsl::not_null<ControllerContext*> context,
                                                   const AlertDetails* details) {
        if (context->productsService == nullptr || details == nullptr)
            return;
        const auto& disk = details->diskUsage;
        // Stored before the run, so the choice is kept even if the run fails.
        context->productsService->setInstallLocationConfirmation(!disk.doNotAskAgain);
        perform(context, type, action,
                DownloadCustomLocation{.isParentLocation = disk.isBaseLocation, .path = disk.chooserValue});
    };
    // Runs while its alert is current, and the re-run replaces that alert with this closure: it
    // works on copies and touches nothing of its own once the re-run has started.
    AlertLocationCallback locationCallback = [action, type, isMultiple, isSelection](
                                                 gsl::not_null<ControllerContext*> context,
                                                 const DownloadCustomLocation& chosen) {
        const DownloadAction keptAction = action;
        const std::optional<DownloadCustomLocation> keptLocation = chosen;
        handleDownloadAction(context, type, isMultiple, isSelection, keptAction, keptLocation);
    };

    // The dry run decides everything below; both closures are already built but go unused unless a
    // confirmation is requested.
    const DownloadProductResult dryRun = action(ctxController, location, DryRun::kYes);
    const DownloadProductErrors errors = dryRun.errors;
    if (errors.none()) {
        if (type == DownloadActionType::kDownload && confirm) {
            requestConfirmation(ctxController, {type, dryRun, false, confirm}, std::move(locationCallback),
                                std::move(confirmCallback));
            return;
        }
        // A re-run for a location picked in a confirmation replaces that confirmation.
        if (location)
            ctxController->declineConfirmation();
        // A location can be set here with the setting off: the first alert was shown for an error
        // such as a long path, and the newly picked place has none. The request then starts
        // without a further question.
        perform(ctxController, type, action, location);
        return;
    }
    if (showLocationNotifications(*ctxController, errors))
        return;
    if (any(errors, kDryRunFailure)) {
        showFailure(*ctxController, type);
        return;
    }
    // Tested after the failures, so a result with bits of both groups is shown as a failure.
    if (any(errors, kSilent)) {
        ctxController->declineConfirmation();
        return;
    }
    // What is left can still be accepted by the user. Only the long path needs a flag, since the
    // alert works out from the volumes whether space is lacking.
    requestConfirmation(ctxController, {type, dryRun, errors.isSet(Error::kAssetLongPath), confirm},
                        std::move(locationCallback), std::move(confirmCallback));
}

} // namespace velk::util::model

#pragma once

// The texts of the toasts the binder shows for model events, by key.

#include "model/DownloadProduct.h"
#include "model/FailedRequest.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::util::model::binder {

struct NotificationText {
    int key;
    std::string_view title;
    std::string_view description;
    /** The closing sentence that blames the connection: a request that failed for another known
        cause names that cause in its place. */
    std::string_view connectionAdvice = {};
};

/** The toast of each model event that reports a failure, by its key (1 and 13 have none here). */
inline constexpr NotificationText kNotifications[] = {
    {0, "Download Failed",
     "Make sure that this device is connected to the internet and please validate the Content and Download "
     "locations settings."},
    {2, "Missing Content Location", "Make sure to mount any missing volumes or configure a new content location."},
    {3, "Missing Download Location", "Make sure to mount any missing volumes or configure a new download location."},
    {4, "Failed Check for Updates", "Couldn't retrieve the latest version details."},
    {5, "Product Providers Error", "Couldn't retrieve product providers information."},
    {6, "Failed Partner Connection", "Couldn't retrive connection information.",
     "Please make sure that you are authenticated and have internet access."},
    {7, "User Account Error", "Couldn't retrieve user account information."},
    {8, "Connection Error", "Could not retrieve product data from server.",
     "Make sure that this device is connected to the internet."},
    {9, "Connection Error", "Authentication request failed.",
     "Make sure that this device is connected to the internet."},
    {10, "Removal Error", "Failed to remove the requested product. Please try again."},
    {11, "Invalid Content Location",
     "Make sure that the chosen directory is correct and can be accessed by the file system."},
    {12, "Invalid Download Location",
     "Make sure that the chosen directory is correct and can be accessed by the file system."},
};

/** The title of the toast of a download, repair or update that failed or was refused: it names
    what was asked. */
constexpr std::string_view failedTaskTitle(velk::model::ProductTaskSubType task)
{
    switch (task) {
    case velk::model::ProductTaskSubType::kRepair: return "Repair Failed";
    case velk::model::ProductTaskSubType::kUpdate: return "Update Failed";
    case velk::model::ProductTaskSubType::kDownload: break;
    }
    return kNotifications[0].title;
}

/** The toast of the key; null when no model event shows one under it. */
constexpr const NotificationText* findNotificationText(int key)
{
    for (const NotificationText& text : kNotifications)
        if (text.key == key)
            return &text;
    return nullptr;
}

/** The whole text of a toast: its description, then its connection advice. */
inline std::string fullDescription(const NotificationText& text)
{
    if (text.connectionAdvice.empty())
        return std::string(text.description);
    return std::string(text.description) + " " + std::string(text.connectionAdvice);
}

inline constexpr std::string_view kServerUnreachable =
    "Cannot reach the server. Make sure that this device is connected to the internet.";
inline constexpr std::string_view kAnswerUnreadable = "The server's answer could not be read. Please try again later.";
inline constexpr std::string_view kServerFailed = "The server failed on the request. Please try again later.";
inline constexpr std::string_view kCertificateRejected = "The server's certificate is not trusted. Make sure that "
                                                         "this device's date and time are correct, or contact support.";

/** The characters of a path that one line of a toast holds: a longer path is cut in the middle. */
inline constexpr std::size_t kToastPathCharacters = 36;

/** The hint of the list that could not be loaded when the server could not be reached. */
inline constexpr std::string_view kProductsNotLoadedHint =
    "Make sure that this device is connected to the internet, then try again.";

/** The sentence that says why a request failed, for a cause the server or its answer gave;
    empty for a connection that failed and for a cause that is not known. */
constexpr std::string_view requestFailureSentence(velk::model::FailedRequest request,
                                                  velk::model::DownloadFailureCause cause)
{
    using velk::model::DownloadFailureCause;
    switch (cause) {
    case DownloadFailureCause::kServerRefused:
        // The client details are asked for with nothing but the program's client id.
        if (request == velk::model::FailedRequest::kClientDetails)
            return "The server refused the request: it may not accept this program's client. Please contact "
                   "support.";
        return "The server refused the request. Please try again later.";
    case DownloadFailureCause::kServerFailed:
        return kServerFailed;
    case DownloadFailureCause::kAnswerUnreadable:
        return kAnswerUnreadable;
    case DownloadFailureCause::kCertificateRejected:
        return kCertificateRejected;
    case DownloadFailureCause::kServerUnreachable:
    case DownloadFailureCause::kUnknown:
    case DownloadFailureCause::kArchiveDamaged:
    case DownloadFailureCause::kCannotWrite:
    case DownloadFailureCause::kLinkOnTheWay:
    case DownloadFailureCause::kAssetListRefused:
    case DownloadFailureCause::kArchiveRefused:
    case DownloadFailureCause::kArchiveIsLink:
    case DownloadFailureCause::kFileOfAnotherProduct:
    case DownloadFailureCause::kRecordIsLink:
    case DownloadFailureCause::kTransfersCut:
        break;
    }
    return {};
}

} // namespace velk::util::model::binder

#pragma once

#include "backend/ErrorStatus.h"
#include "model/Identities.h"
#include "model/ProductTask.h"
#include "model/VolumeOperationDetail.h"
#include "util/FlagSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace velk::model {

/** Why a download, update or repair cannot proceed (bit numbers of DownloadProductErrors). */
enum class DownloadProductErrorType : std::uint16_t {
    kUnexpected = 0,              ///< no task thread or backend client; a resume without import state
    kProductNotFound = 1,         ///< the product, or the version the request needs, is unknown
    kAlreadyInstalled = 2,        ///< download: present on disk; repair: not partly present
    kNoProductPackages = 3,       ///< not set by single requests
    kNotEnoughSpace = 4,          ///< a target volume has no more free bytes than needed there
    kAnotherProductTask = 5,      ///< the product has a task; every resume that cannot resume
    kAssetLongPath = 6,           ///< asset paths would reach 260 (folders 248) characters
    kNoInstalationToUpdate = 7,   ///< update: nothing installed, or nothing newer
    kProductNotOwned = 8,         ///< the user does not own the product
    kContentLocationMissing = 9,  ///< no usable content location or install folder
    kDownloadLocationMissing = 10,
    kCustomInstallLocationMissing = 11,
    kDefaultContentLocationCreateFailed = 12,
    kDefaultDownloadLocationCreateFailed = 13,
    kNoop = 14, ///< a bulk request found nothing to do
};
using DownloadProductErrors = util::FlagSet<DownloadProductErrorType>;

/** A user-chosen install location replacing the one the service would choose. A plain value. */
struct DownloadCustomLocation {
    /** true: `path` is a parent folder in which the product gets its own folder; false: `path` is
        the install folder itself. */
    bool isParentLocation = false;
    std::string path;
};

/** The answer to a download, update, repair or resume request. The volumes and the five folder
    texts are filled only by dry runs that passed the folder preparation. A plain value. */
struct DownloadProductResult {
    DownloadProductErrors errors;
    /** The download folder's volume, when the archives need space there. */
    std::optional<VolumeOperationDetail> downloadVolume;
    /** The install location's volume, when anything is needed there. */
    std::optional<VolumeOperationDetail> installVolume;
    std::string installLocation;
    std::string defaultInstallLocation;
    std::string contentLocation;
    std::string customParentLocation;
    std::string existingInstallLocation;
    /** A dry run's: the first link on the way from the install folder's root to the install
        folder, which the install would refuse; empty when there is none. */
    std::string linkOnTheWay;
    std::unordered_set<ProductId> productIds;
};

/** Why a download, update or repair that started did not finish, or why a backend request
    failed (`failureCauseOf`; a request fails only for the first three causes, kAnswerUnreadable and
    kCertificateRejected). */
enum class DownloadFailureCause : std::uint8_t {
    kUnknown = 0,           ///< none of the causes below was seen
    kServerUnreachable = 1, ///< the server did not answer, also after the retries: try again later
    kServerRefused = 2,     ///< the server refused a request (its status, a sign-in it does not accept)
    kArchiveDamaged = 3,    ///< an archive was not the package it should be (deleted, fetched again next time)
    kCannotWrite = 4,       ///< a folder could not be written: `DownloadFailure::folder` names it
    kAnswerUnreadable = 5,  ///< the server answered with something the request cannot read or use
    kCertificateRejected = 6, ///< the server's certificate is not trusted (not retried: it would be the same)
    /** A folder on the way to the install folder, or the install folder itself, is a link: nothing
        is written through it; `DownloadFailure::folder` names it. The user must replace it. */
    kLinkOnTheWay = 7,
    /** The product's list of files names a path outside its install folder: nothing was
        unpacked. The same list would be refused again. */
    kAssetListRefused = 8,
    /** An archive names entries that cannot be written below the install folder (outside it, or
        with characters no file name may hold): deleted, not unpacked. The same archive would be
        refused again. */
    kArchiveRefused = 9,
    /** An archive's name in the download folder is a link: nothing is written, read or removed
        through it; `DownloadFailure::folder` names it. The user must remove it. */
    kArchiveIsLink = 10,
    /** A repair or update would have replaced a file that another product's install protocol in
        the same folder records: nothing of that archive was written, and the file stays the other
        product's; `DownloadFailure::folder` names the file. Typically the product was recorded in
        another product's folder. */
    kFileOfAnotherProduct = 11,
    /** The server failed on a request (a status of 500 to 599): not a refusal; try again later. */
    kServerFailed = 12,
    /** The server answered, but the archive's transfers were cut off before it was whole, also
        at the last retry: try again later. */
    kTransfersCut = 13,
    /** A link stands where the product's install record (its install protocol file) belongs:
        nothing is recorded through it; `DownloadFailure::folder` names it. The user must remove
        it. */
    kRecordIsLink = 14,
};

/** What a failed backend request says of the server; nothing for a transfer its receiver
    stopped. Any thread. */
[[nodiscard]] constexpr std::optional<DownloadFailureCause> failureCauseOf(backend::ErrorStatus status) noexcept
{
    switch (status) {
    case backend::ErrorStatus::kCanceled:
        return std::nullopt;
    case backend::ErrorStatus::kNoResponse:
        return DownloadFailureCause::kServerUnreachable;
    case backend::ErrorStatus::kInvalidResponse:
        return DownloadFailureCause::kAnswerUnreadable;
    case backend::ErrorStatus::kCertificateRejected:
        return DownloadFailureCause::kCertificateRejected;
    case backend::ErrorStatus::kServerError:
        return DownloadFailureCause::kServerFailed;
    case backend::ErrorStatus::kTransferCut:
        return DownloadFailureCause::kTransfersCut;
    case backend::ErrorStatus::kNotAuthenticated:
    case backend::ErrorStatus::kBadRequest:
    case backend::ErrorStatus::kRedirect:
    case backend::ErrorStatus::kUnauthorized:
    case backend::ErrorStatus::kRangeRefused:
        break;
    }
    return DownloadFailureCause::kServerRefused;
}

/** The cause of a failed import, with the folder a write failed in. A plain value. */
struct DownloadFailure {
    DownloadFailureCause cause = DownloadFailureCause::kUnknown;
    std::string folder; ///< for kCannotWrite, kLinkOnTheWay, kArchiveIsLink and kRecordIsLink; the file for kFileOfAnotherProduct
    /** The product whose import failed, once its import has ended. */
    std::optional<ProductId> productId{};
    /** What was asked of the product: a download, a repair or an update. */
    ProductTaskSubType task = ProductTaskSubType::kDownload;
};

} // namespace velk::model

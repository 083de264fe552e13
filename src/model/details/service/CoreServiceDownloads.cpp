// Download, update and repair requests: their checks, the dry run's evaluation (sizes, volumes,
// path lengths), the folders they prepare, the import they hand to the import controller, and the
// pause, resume and cancel of one download.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/Product.h"
#include "model/details/service/ProductFolders.h"
#include "model/events/Events.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"

#include <algorithm>

namespace velk::model::details::service {
namespace {

using Error = DownloadProductErrorType;

/** A result carrying only the flags. */
DownloadProductResult failed(DownloadProductErrors errors)
{
    DownloadProductResult result;
    result.errors = errors;
    return result;
}

// An empty path counts as no folder without the file system being asked, so an unset location and
// a vanished one get the same answer.
bool isFolder(const std::string& path)
{
    return !path.empty() && util::files::isDirectory(path);
}

/** Creates the folder with its parents; whether it exists as a folder afterwards. */
bool createFolder(const std::string& path)
{
    // The error_code overload keeps a refused creation from throwing. The code is not read:
    // create_directories also returns false when the folder was already there, so only the look at
    // the disk afterwards tells success from failure.
    std::error_code error;
    std::filesystem::create_directories(util::files::utf8ToWidePath(util::files::toLongPath(path)), error);
    return isFolder(path);
}

/** A chosen folder as the system reaches it, spelled without "." or "..": made absolute, ".."
    resolved where the system resolves it (the part up to the last ".." is made canonical, so a
    link of the user's before it leads where it leads), and no trailing separator. The text
    unchanged when it cannot be made so. */
std::string normalChosenPath(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // A relative path is completed against the process's current directory. An empty one is given
    // back as it came by the test below, whatever absolute makes of it.
    const auto absolute = fs::absolute(util::files::utf8ToWidePath(path), error);
    if (error || path.empty())
        return path;
    fs::path resolved;
    fs::path rest;
    // Only a path with ".." needs the file system. Resolving it by text alone would take "link/.."
    // for the folder that holds the link, while the system goes to the parent of the folder the
    // link leads to.
    bool hasStepBack = false;
    for (const auto& component : absolute)
        hasStepBack = hasStepBack || component == "..";
    if (hasStepBack) {
        // The components up to and including the last "..", then the rest as written.
        std::vector<fs::path> components(absolute.begin(), absolute.end());
        // The base of a reverse iterator points one past the element found, so `last` is the first
        // component after the last "..". For "/a/link/../b/c" the head becomes "/a/link/.." and
        // the rest "b/c"; with link leading to /data/x the result is "/data/b/c".
        const auto last = std::find(components.rbegin(), components.rend(), fs::path("..")).base();
        fs::path head;
        for (auto component = components.begin(); component != last; ++component)
            head /= *component;
        for (auto component = last; component != components.end(); ++component)
            rest /= *component;
        // weakly_canonical resolves the part that exists and normalizes the remainder by text, so
        // a head that is partly missing on disk is no error by itself.
        resolved = fs::weakly_canonical(head, error);
        if (error)
            return path;
    } else {
        resolved = absolute;
    }
    // No ".." is left in either part here, so normalizing by text drops only "." and doubled
    // separators and cannot step across a link.
    auto normal = (resolved / rest).lexically_normal();
    // Appending an empty `rest` leaves a trailing separator, which shows as an empty file name:
    // "/a/b/" becomes "/a/b". A bare root such as "/" has no relative path and keeps its
    // separator, without which it would name something else.
    if (normal.has_relative_path() && normal.filename().empty())
        normal = normal.parent_path();
    return util::files::toUtf8Path(normal);
}

/** Longest asset path and asset folder path of an install reach the system's limits (260 and
    248 characters) under the location. 0 means unknown: no check unless both are known. */
bool arePathsTooLong(std::int64_t maxPathLength, std::int64_t maxDirectoryPathLength, const std::string& location)
{
    if (maxPathLength <= 0 || maxDirectoryPathLength <= 0)
        return false;
    const auto length = static_cast<std::int64_t>(util::files::getPathLengthWithoutPrefix(location));
    // The 1 is the separator between the location and the relative path. With a longest asset path
    // of 200, a location of 58 characters gives 259 and fits, while one of 59 gives 260 and is too
    // long. The folder limit works alike: 188 + 1 + 59 = 248 is refused.
    return maxPathLength + 1 + length >= 260 || maxDirectoryPathLength + 1 + length >= 248;
}

} // namespace

// Checks --------------------------------------------------------------------------------------

DownloadProductErrors CoreService::getDownloadProductErrors(ProductId id) const
{
    // Flags are gathered rather than returned at the first hit, so the caller learns of several
    // obstacles at once. Only an unknown product ends the checks early, because the later ones
    // read its data. No flag set means the download may go ahead.
    DownloadProductErrors errors;
    // A partner without an entry is treated like one whose location is marked invalid.
    // createImportFolders clears that mark when it finds a chosen content folder gone, so later
    // requests are refused here already.
    const auto location = m_locations.find(id.partnerId());
    if (location == m_locations.end() || !location->second.isValid)
        errors.set(Error::kContentLocationMissing);
    if (!m_isDownloadLocationValid)
        errors.set(Error::kDownloadLocationMissing);
    const auto* product = getProduct(id);
    if (product == nullptr)
        return errors.set(Error::kProductNotFound);
    if (!product->isOwned)
        errors.set(Error::kProductNotOwned);
    // An incomplete install is refused as well as a whole one: it is the case repairProduct takes.
    if (product->install.exists != ProductExists::kMissing)
        errors.set(Error::kAlreadyInstalled);
    // Knowing the product is not enough: downloadProduct takes the version id, the sizes and the
    // package list from the target version's record.
    if (!m_productManager.getProductVersion(product->targetVersionId))
        errors.set(Error::kProductNotFound);
    // A paused download keeps its task registered and so sets this flag; resumeDownloadProduct
    // relies on that.
    if (m_productTasks.contains(id))
        errors.set(Error::kAnotherProductTask);
    return errors;
}

// Asks whether an update may be offered or started. With useUpdateFlag the product's hasUpdate
// decides, without it the installed version is compared with the target; updateProduct uses the
// comparison. The content location is not looked at here: createImportFolders refuses a missing
// one when the request runs.
DownloadProductErrors CoreService::getUpdateProductErrors(ProductId id, bool useUpdateFlag) const
{
    DownloadProductErrors errors;
    if (!m_isDownloadLocationValid)
        errors.set(Error::kDownloadLocationMissing);
    const auto* product = getProduct(id);
    if (product == nullptr)
        return errors.set(Error::kProductNotFound);
    if (!product->isOwned)
        errors.set(Error::kProductNotOwned);
    if (product->install.exists == ProductExists::kMissing)
        errors.set(Error::kNoInstalationToUpdate);
    // In the comparison an unknown installed version is taken as equal to the target, so it never
    // counts as older. Installed 2 with target 3 passes, since 2 < 3; installed unknown with
    // target 3 compares 3 < 3 and is refused.
    if (useUpdateFlag) {
        if (!product->hasUpdate)
            errors.set(Error::kNoInstalationToUpdate);
    } else if (product->install.exists == ProductExists::kMissing ||
               !(product->install.version.value_or(product->targetVersion) < product->targetVersion)) {
        errors.set(Error::kNoInstalationToUpdate);
    }
    if (!m_productManager.getProductVersion(product->targetVersionId))
        errors.set(Error::kProductNotFound);
    // The installed version's record decides what the update removes afterwards: without it (its
    // fetch failed) the update is not offered, as a repair is not.
    if (product->install.exists != ProductExists::kMissing) {
        const auto installed = m_productManager.getProduct(id)->installedVersionId();
        if (!installed || !m_productManager.getProductVersion(*installed))
            errors.set(Error::kProductNotFound);
    }
    if (m_productTasks.contains(id))
        errors.set(Error::kAnotherProductTask);
    return errors;
}

// Lets only an incomplete install through; a missing install gets kAlreadyInstalled too, so that
// flag does not prove the product is there. The record asked for is the installed version's, not
// the target's, because a repair fetches the packages of what is installed.
DownloadProductErrors CoreService::getRepairProductErrors(ProductId id) const
{
    DownloadProductErrors errors;
    if (!m_isDownloadLocationValid)
        errors.set(Error::kDownloadLocationMissing);
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return errors.set(Error::kProductNotFound);
    if (!product->data().isOwned)
        errors.set(Error::kProductNotOwned);
    if (product->data().install.exists != ProductExists::kIncomplete)
        errors.set(Error::kAlreadyInstalled);
    const auto installed = product->installedVersionId();
    if (!installed || !m_productManager.getProductVersion(*installed))
        errors.set(Error::kProductNotFound);
    if (m_productTasks.contains(id))
        errors.set(Error::kAnotherProductTask);
    return errors;
}

// Requests ------------------------------------------------------------------------------------

std::vector<AssetPackageId> CoreService::knownPackageIds(ProductVersionId versionId) const
{
    // Unknown package ids come back as an empty list, which is no error: makeImportCallbacks then
    // has the import ask the backend for the version's packages.
    const auto packages = m_productManager.getVersionPackageIds(versionId);
    return packages ? std::vector<AssetPackageId>(packages->begin(), packages->end()) : std::vector<AssetPackageId>{};
}

DownloadProductResult CoreService::downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& customLocation,
                                                   DryRun dryRun)
{
    // A refused request ends here, before a folder is created or a task registered.
    if (const auto errors = getDownloadProductErrors(id); errors.any())
        return failed(errors);
    const auto* product = getProduct(id);
    // The checks above have already found the product and its target version, so a miss here means
    // the records disagree; it is answered with kUnexpected instead of dereferencing nothing.
    QUARN_CHECK(product != nullptr);
    if (product == nullptr)
        return failed(Error::kUnexpected);
    const auto targetVersion = m_productManager.getProductVersion(product->targetVersionId);
    if (!targetVersion.has_value()) {
        QUARN_CHECK(targetVersion.has_value());
        return failed(Error::kUnexpected);
    }
    // The fields by position: no previous version, the version to fetch, not a repair, its
    // packages, the whole version, and no install root yet. downloadPackages works out the root
    // and keeps it with the request.
    const DownloadRequest request{std::nullopt, targetVersion->id, false, knownPackageIds(targetVersion->id), true, {}};
    // The chosen folder is kept as the system reaches it: "x/../Parent/" and "./Parent" name the
    // folders an install below it can be written in.
    auto chosen = customLocation;
    if (chosen)
        chosen->path = normalChosenPath(chosen->path);
    return downloadPackages(request, *product, *targetVersion, chosen, dryRun, false);
}

// An update takes no chosen folder. Without one, createImportFolders goes by defaultInstallFolder,
// which answers with the recorded install folder as long as it exists on disk.
DownloadProductResult CoreService::updateProduct(ProductId id, DryRun dryRun)
{
    if (const auto errors = getUpdateProductErrors(id, false); errors.any())
        return failed(errors);
    const auto* product = m_productManager.getProduct(id);
    QUARN_CHECK(product != nullptr);
    if (product == nullptr)
        return failed(Error::kUnexpected);
    const auto installed = product->installedVersionId();
    QUARN_CHECK(installed.has_value());
    const auto targetVersion = m_productManager.getProductVersion(product->data().targetVersionId);
    if (!targetVersion.has_value()) {
        QUARN_CHECK(targetVersion.has_value());
        return failed(Error::kUnexpected);
    }
    // The previous version's id is what makes this request an update: it decides the task's sub
    // type and lets the import's last clean-up remove files the new version no longer has.
    const DownloadRequest request{installed, targetVersion->id, false, knownPackageIds(targetVersion->id), true, {}};
    return downloadPackages(request, product->data(), *targetVersion, std::nullopt, dryRun, false);
}

DownloadProductResult CoreService::repairProduct(ProductId id, DryRun dryRun)
{
    if (const auto errors = getRepairProductErrors(id); errors.any())
        return failed(errors);
    const auto* product = m_productManager.getProduct(id);
    QUARN_CHECK(product != nullptr);
    if (product == nullptr)
        return failed(Error::kUnexpected);
    const auto installedVersionId = product->installedVersionId();
    // Without an installed version id the record stays empty as well, so the one test below covers
    // both cases.
    const auto installedVersion =
        installedVersionId ? m_productManager.getProductVersion(*installedVersionId) : std::nullopt;
    if (!installedVersion.has_value()) {
        QUARN_CHECK(installedVersion.has_value());
        return failed(Error::kUnexpected);
    }
    // The missing packages and, unless size differences are ignored, those with files of the
    // wrong size; in the order of the version's list.
    const auto missingPackages = product->getMissingAssetPackages();
    QUARN_CHECK(missingPackages.has_value() && !missingPackages->empty());
    std::vector<AssetPackageId> packageIds;
    if (missingPackages) {
        // First the missing packages in the order of the version's list, then those the list does
        // not name. With a list of 5, 3, 9 and 3, 5, 7 missing, the request holds 5, 3, 7. The
        // second loop's search keeps a package from being asked for twice.
        for (const auto packageId : knownPackageIds(installedVersion->id))
            if (missingPackages->contains(packageId))
                packageIds.push_back(packageId);
        for (const auto packageId : *missingPackages)
            if (std::ranges::find(packageIds, packageId) == packageIds.end())
                packageIds.push_back(packageId);
    }
    // An empty list fetches the packages of the installed version, not of the target.
    const DownloadRequest request{std::nullopt, installedVersion->id, true, std::move(packageIds), false, {}};
    return downloadPackages(request, product->data(), *installedVersion, std::nullopt, dryRun, false);
}

// The common path of download, update, repair and resume. It prepares the folders, then either
// evaluates the request for a dry run or registers the task, keeps the request for a resume and
// hands the import to the controller. The callers have done the checks; the task must not be
// registered yet.
DownloadProductResult CoreService::downloadPackages(const DownloadRequest& request, const ProductData& product,
                                                    const ProductVersion& version,
                                                    std::optional<DownloadCustomLocation> customLocation, DryRun dryRun,
                                                    bool isResume)
{
    // Tested before the folders, so a service that cannot run an import leaves the disk untouched.
    if (!m_taskThread || !m_apiClient)
        return failed(Error::kUnexpected);

    // The previous version's leftovers are removed after the install only when both versions can
    // list their assets.
    bool removePreviousAssets = false;
    if (request.previousVersionId) {
        // An update goes only with the installed version's record (its checks ask for it; a
        // resume may come after the record was dropped).
        const auto previousVersion = m_productManager.getProductVersion(*request.previousVersionId);
        if (!previousVersion)
            return failed(Error::kProductNotFound);
        // Decides only whether the clean-up compares the two asset lists. It deletes what the
        // previous list has and the new one lacks, so an empty new list would condemn all the
        // previous files; hence both counts must be known and above 0. Stale install protocol
        // records are handled without this flag.
        removePreviousAssets = previousVersion->type == 0 && previousVersion->totalAssets.value_or(0) > 0 &&
                               version.type == 0 && version.totalAssets.value_or(0) > 0;
    }
    // A partial fetch always goes into the existing folders.
    if (!request.isWholeVersion)
        customLocation.reset();

    // This runs for a dry run too: an evaluation may create default folders or a chosen install
    // folder, and may mark a missing location as invalid.
    auto folders = createImportFolders(product, customLocation, request.installRoot);
    if (!folders)
        return failed(folders.error());
    // A dry run leaves before the task is registered and before the request is kept, so it does
    // not disturb a later real request.
    if (dryRun == DryRun::kYes)
        return evaluateDownload(request, product, version, *folders);

    // The repair flag is asked first: a repair carries no previous version and would otherwise be
    // registered as a plain download.
    const auto subType = request.isRepair           ? ProductTaskSubType::kRepair
                         : request.previousVersionId ? ProductTaskSubType::kUpdate
                                                     : ProductTaskSubType::kDownload;
    // The request checks refuse a product that has a task, and a resume clears its own task just
    // before it comes here.
    QUARN_CHECK(!getProductTaskType(product.id).has_value());
    registerProductTask(product.id, ProductTaskType::kDownloading, true, subType, std::nullopt);

    ImportController::DownloadDetails details{version.id, Bytes{version.totalSize}, Bytes{version.totalExtractedSize}};
    // A partial fetch replaces the version's totals by the sums of its packages. Packages of 40
    // and 10 bytes that unpack to 100 and 30 give 50 to download and 130 to install. A package
    // without a record adds nothing to either sum.
    if (!request.isWholeVersion) {
        details.downloadSize = {};
        details.installSize = {};
        for (const auto packageId : request.packageIds) {
            const auto info = m_productManager.getPackage(packageId);
            QUARN_CHECK(info.has_value());
            if (info) {
                details.downloadSize.value += info->size;
                details.installSize.value += info->extractedSize;
            }
        }
    }
    // Kept for a resume, which must fetch what this request fetches, below the same folder.
    auto kept = request;
    // The root is worked out once, at the first start. A resume brings it back in the request, so
    // a content location changed in the meantime does not move it; applyImportEnd records the
    // install with the same root.
    if (kept.installRoot.empty())
        kept.installRoot = importRoot(product, folders->installLocation);
    // The callbacks are made before `kept` and the install location are moved from: they copy the
    // root and the folder they need, and after the moves both would be unspecified.
    auto callbacks = makeImportCallbacks(kept, product, removePreviousAssets, folders->installLocation);
    // In place before the import starts, since the import's end and a later resume look the
    // request up by product. An older request of the product is replaced.
    m_downloadRequests.insert_or_assign(product.id, std::move(kept));
    if (isResume)
        m_importController.resume(product.id, details, std::move(callbacks), std::move(folders->installLocation));
    else
        m_importController.import(product.id, details, std::move(callbacks), std::move(folders->installLocation));
    // A result without flags says only that the import was handed over. How it ended is handled
    // later by applyImportEnd, which broadcasts a failure.
    return {};
}

DownloadProductResult CoreService::evaluateDownload(const DownloadRequest& request, const ProductData& product,
                                                    const ProductVersion& version, const ImportFolders& folders) const
{
    std::int64_t downloadSize = 0;
    std::int64_t installSize = 0;
    std::int64_t maxPathLength = 0;
    std::int64_t maxDirectoryPathLength = 0;
    // A whole version has its figures in its own record. For single packages the sizes add up,
    // while the path lengths take the maximum, because one path that is too long is enough to make
    // an install fail the limit.
    if (request.isWholeVersion) {
        downloadSize = version.totalSize;
        installSize = version.totalExtractedSize;
        maxPathLength = version.assetMaxPathLength;
        maxDirectoryPathLength = version.assetDirectoryMaxPathLength;
    } else {
        for (const auto packageId : request.packageIds) {
            const auto info = m_productManager.getPackage(packageId);
            QUARN_CHECK(info.has_value());
            if (!info)
                continue;
            downloadSize += info->size;
            installSize += info->extractedSize;
            maxPathLength = std::max(maxPathLength, info->assetMaxPathLength);
            maxDirectoryPathLength = std::max(maxDirectoryPathLength, info->assetDirectoryMaxPathLength);
        }
        QUARN_CHECK(static_cast<std::int64_t>(maxPathLength) >= 0);
        QUARN_CHECK(static_cast<std::int64_t>(maxDirectoryPathLength) >= 0);
    }
    // A size of 0 is flagged but does not stop the evaluation; a need that comes out as 0 leaves
    // its volume out of the result.
    QUARN_CHECK(static_cast<std::int64_t>(downloadSize) > 0);
    QUARN_CHECK(static_cast<std::int64_t>(installSize) > 0);

    // Volume facts of the nearest existing folder (the install folder may not exist yet).
    auto downloadVolume = m_volumeQuery(m_downloadLocation);
    auto installVolume = m_volumeQuery(folders.installLocation);
    // Serial number and label must both match for the two folders to count as one volume.
    const bool sameVolume =
        downloadVolume.serialNumber == installVolume.serialNumber && downloadVolume.label == installVolume.label;
    // On one volume the archives and the unpacked files compete for the same space, so the whole
    // need is put on the install volume. With 4 GB to download and 10 GB to install that is 0 and
    // 14 GB; on two volumes it is 4 and 10 GB.
    const std::int64_t downloadNeed = sameVolume ? 0 : downloadSize;
    const std::int64_t installNeed = sameVolume ? downloadSize + installSize : installSize;

    DownloadProductResult result;
    if (downloadNeed > 0) {
        // Free space exactly equal to the need is already too little.
        if (downloadVolume.freeBytes <= downloadNeed)
            result.errors.set(Error::kNotEnoughSpace);
        downloadVolume.requiredBytes = 0;
        downloadVolume.extraRequiredBytes = downloadNeed;
        result.downloadVolume = downloadVolume;
    }
    if (installNeed > 0) {
        if (installVolume.freeBytes <= installNeed)
            result.errors.set(Error::kNotEnoughSpace);
        // The two figures tell lasting from passing use: the installed files stay, the archives
        // are removed by the clean-up. For 4 GB and 10 GB on one volume this gives 10 required and
        // 4 extra. The download volume above therefore has 0 required and its whole need as extra.
        installVolume.requiredBytes = installSize;
        installVolume.extraRequiredBytes = sameVolume ? downloadSize : 0;
        result.installVolume = installVolume;
    }
    if (arePathsTooLong(maxPathLength, maxDirectoryPathLength, folders.installLocation))
        result.errors.set(Error::kAssetLongPath);
    // The locations are filled in also when error flags were set above, so a refused evaluation
    // still names the folders it was about.
    result.productIds.insert(product.id);
    result.installLocation = folders.installLocation;
    result.defaultInstallLocation = folders.defaultInstallLocation;
    result.contentLocation = folders.contentLocation;
    result.customParentLocation = folders.customParentLocation;
    result.existingInstallLocation = folders.existingInstallLocation;
    // What the install will refuse, said before anything is fetched.
    const std::string root = !request.installRoot.empty()            ? request.installRoot
                             : !folders.customParentLocation.empty() ? folders.customParentLocation
                                                                     : importRoot(product, folders.installLocation);
    if (const auto location = util::files::RootedLocation::open(root, folders.installLocation)) {
        // The outer value is missing when the way could not be looked at, the inner one when it
        // holds no link. Only a link that was found is reported, and it sets no error flag.
        if (const auto link = location->root().firstLink(location->folder()); link && *link)
            result.linkOnTheWay = location->fullPath(**link);
    }
    return result;
}

// Folders -------------------------------------------------------------------------------------

std::string CoreService::installRootOf(const Product& product) const
{
    const auto location = product.location();
    // Without a recorded folder there is nothing to derive a root from, and the answer is empty.
    if (!location)
        return {};
    const auto folders = programFolders();
    auto recorded = product.installRoot();
    // A folder of the user's own keeps its parent as root, unless it now lies where the program
    // makes product folders.
    if (recorded && product.isUsersFolder() && !folderHolding(*location, folders))
        return std::move(*recorded);
    auto root = installRootForLocation(*location, product.data(), separatesByBrand(product.data()), folders);
    // A recorded root above that one (a chosen parent, the folder a user's scan looked in) stays;
    // one below it is a brand or product folder, whose links the program's own folders must not
    // follow.
    if (recorded) {
        // No value means the recorded root does not lie below the derived one; empty or "." means
        // it is the same folder. In both cases the recorded root stays. With /games derived, a
        // recorded /data is kept, while a recorded /games/Brand gives way to /games.
        const auto below = util::files::folderBelowRoot(root, *recorded);
        if (!below || below->empty() || *below == ".")
            return std::move(*recorded);
    }
    return root;
}

std::string CoreService::installRootFor(const ProductData& product, const std::string& location) const
{
    return installRootForLocation(location, product, separatesByBrand(product), programFolders());
}

FoundInstallRoot CoreService::foundRootFor(const Product& product, const std::string& location) const
{
    // Recorded folders are compared as text below, so the long path prefix has to go first or the
    // product's own folder would not be recognised.
    const auto clean = util::files::removeLongPathPrefix(location);
    // The recorded install's folder keeps its root (an older record's is derived by names).
    if (product.location() == clean && product.installedVersionId()) {
        auto root = installRootOf(product);
        // installRootOf may have replaced the recorded root, for instance when the folder now lies
        // where the program makes product folders. The folder counts as the user's own only while
        // the recorded root still stands. This is read before `root` is moved into the result.
        const bool usersFolder = product.isUsersFolder() && product.installRoot() == root;
        return {std::move(root), usersFolder};
    }
    auto folders = programFolders();
    // The product's own chosen parent: the program makes product folders there.
    if (product.installRoot() && !product.isUsersFolder())
        folders.push_back(installRootOf(product));
    // The other products are gone through only when no folder known so far holds this one, which
    // spares the common case a walk over all of them.
    if (!folderHolding(clean, folders)) {
        // Another install's folder, or a folder inside one: below that install's root.
        for (const auto* other : m_productManager.getAllProducts()) {
            // The folders are compared as recorded (a prefix first: thousands of products).
            if (other->id == product.id() || other->install.exists == ProductExists::kMissing || !other->install.location
                || !clean.starts_with(*other->install.location))
                continue;
            // The text prefix is only a quick sieve: "/games/App" also begins "/games/App2/x".
            // folderBelowRoot settles whether the folder really lies inside the other install.
            const auto below = util::files::folderBelowRoot(*other->install.location, clean);
            if (!below)
                continue;
            // An install in a user's own folder adds no root, because the program makes no product
            // folders there.
            if (const auto* record = m_productManager.getProduct(other->id); record != nullptr && !record->isUsersFolder())
                folders.push_back(installRootOf(*record));
        }
    }
    return foundInstallRoot(clean, folders);
}

// The partner's setting wins over the one stored with the product, which serves only while the
// partner is not in the list of available partners.
bool CoreService::separatesByBrand(const ProductData& product) const
{
    const auto partner = std::ranges::find(m_availablePartners, product.id.partnerId(), &Partner::id);
    return partner != m_availablePartners.end() ? partner->separateProductsByBrand : product.separateProductsByBrand;
}

// The set locations and the defaults together, so an install below a default folder is still
// recognised after another location was chosen. A partner that uses its default contributes the
// same folder twice.
std::vector<std::string> CoreService::programFolders() const
{
    std::vector<std::string> folders;
    folders.reserve(m_locations.size() + m_defaultLocations.contentLocations.size());
    for (const auto& [partner, location] : m_locations)
        folders.push_back(location.location);
    for (const auto& [partner, location] : m_defaultLocations.contentLocations)
        folders.push_back(location);
    return folders;
}

std::string CoreService::importRoot(const ProductData& product, const std::string& installLocation) const
{
    const auto* record = m_productManager.getProduct(product.id);
    // An install location that is not recorded compares unequal to the given text, so such a
    // product falls through to the derived root.
    const bool isRecordedFolder = record != nullptr && product.install.exists != ProductExists::kMissing
                                  && product.install.location == util::files::removeLongPathPrefix(installLocation);
    if (isRecordedFolder)
        return installRootOf(*record);
    return installRootFor(product, installLocation);
}

// Gives nothing for a partner that is not available; the callers report that as a missing
// location.
std::optional<std::string> CoreService::productFolderIn(const std::string& parent, const ProductData& product) const
{
    const auto partner = std::ranges::find(m_availablePartners, product.id.partnerId(), &Partner::id);
    if (partner == m_availablePartners.end())
        return std::nullopt;
    return productFolderPath(parent, product, separatesByBrand(product));
}

std::optional<std::string> CoreService::defaultInstallFolder(const ProductData& product) const
{
    // The recorded folder wins only while it exists on disk, which keeps updates and repairs where
    // the product is. Once it is gone, the product's folder in the partner's content location
    // takes over.
    if (product.install.exists != ProductExists::kMissing && product.install.location && isFolder(*product.install.location))
        return product.install.location;
    const auto location = m_locations.find(product.id.partnerId());
    if (location == m_locations.end() || location->second.location.empty())
        return std::nullopt;
    return productFolderIn(location->second.location, product);
}

// Settles where a request installs and makes sure the folders it starts from exist. Problems are
// gathered as flags and returned together; folders created up to then stay. On success, the
// install, default and content locations are filled in, the chosen parent and the existing install
// only where they apply.
std::expected<CoreService::ImportFolders, DownloadProductErrors> CoreService::createImportFolders(
    const ProductData& product, const std::optional<DownloadCustomLocation>& customLocation,
    const std::string& installRoot)
{
    const PartnerId partner = product.id.partnerId();
    const auto location = m_locations.find(partner);
    const auto defaultLocation = m_defaultLocations.contentLocations.find(partner);
    if (location == m_locations.end() || defaultLocation == m_defaultLocations.contentLocations.end())
        return std::unexpected(Error::kContentLocationMissing);

    DownloadProductErrors errors;
    // A location other than the default must already exist and is never created here. When it is
    // gone it is marked invalid, so the next download check refuses at once. The default folder is
    // made on demand instead.
    if (location->second.location != defaultLocation->second) {
        if (!isFolder(location->second.location)) {
            location->second.isValid = false;
            broadcastEvent<events::DownloadLocationsValidatyChangedOnDownload>();
            errors.set(Error::kContentLocationMissing);
        }
    } else {
        if (!createFolder(location->second.location)) {
            quarn::debug::logWarn("Cannot create the content folder {}", location->second.location);
            errors.set(Error::kDefaultContentLocationCreateFailed);
        }
    }
    if (m_downloadLocation != m_defaultLocations.downloadLocation) {
        if (!isFolder(m_downloadLocation)) {
            m_isDownloadLocationValid = false;
            broadcastEvent<events::DownloadLocationsValidatyChangedOnDownload>();
            errors.set(Error::kDownloadLocationMissing);
        }
    } else {
        if (!createFolder(m_downloadLocation)) {
            quarn::debug::logWarn("Cannot create the download folder {}", m_downloadLocation);
            errors.set(Error::kDefaultDownloadLocationCreateFailed);
        }
    }
    // Needed even with a chosen folder, because the result reports the default location beside the
    // chosen one.
    const auto defaultInstall = defaultInstallFolder(product);
    if (!defaultInstall)
        errors.set(Error::kContentLocationMissing);
    if (customLocation) {
        // A chosen parent has to exist already. A chosen install folder is created unless it
        // equals the default one, which is accepted without being made here.
        const bool usable = customLocation->isParentLocation
                                ? isFolder(customLocation->path)
                                : (defaultInstall == customLocation->path
                                   || createChosenInstallFolder(product, customLocation->path, installRoot));
        if (!usable)
            errors.set(Error::kCustomInstallLocationMissing);
    }
    // Past this point defaultInstall holds a value, since its absence set a flag; the dereferences
    // below depend on that.
    if (errors.any())
        return std::unexpected(errors);

    ImportFolders folders;
    if (!customLocation) {
        folders.installLocation = *defaultInstall;
    } else if (customLocation->isParentLocation) {
        // This can fail although a default folder was found: that one may be the recorded install
        // folder, for which the partner is not asked.
        const auto inParent = productFolderIn(customLocation->path, product);
        if (!inParent)
            return std::unexpected(Error::kCustomInstallLocationMissing);
        folders.installLocation = *inParent;
        folders.customParentLocation = customLocation->path;
    } else {
        folders.installLocation = customLocation->path;
    }
    folders.defaultInstallLocation = *defaultInstall;
    folders.contentLocation = location->second.location;
    // Named only while it is on disk, so a recorded folder that has vanished is not presented as
    // an existing install.
    if (product.install.location && isFolder(*product.install.location))
        folders.existingInstallLocation = *product.install.location;
    return folders;
}

bool CoreService::createChosenInstallFolder(const ProductData& product, const std::string& folder,
                                            const std::string& installRoot) const
{
    // Made below the folder it is made in, never through a link: a link on the way is left to the
    // import, which names it before anything is fetched.
    const std::string root = installRoot.empty() ? importRoot(product, folder) : installRoot;
    // The root is the user's: made with its parents as they are spelled.
    if (!createFolder(root))
        return false;
    const auto location = util::files::RootedLocation::open(root, folder);
    if (!location)
        return false;
    const auto made = location->root().createFolders(location->folder());
    // A link counts as success although the folder was not made. Other failures return false,
    // which createImportFolders turns into kCustomInstallLocationMissing.
    return made || made.error().isLink();
}

// Pause, resume, cancel -----------------------------------------------------------------------

bool CoreService::canPauseDownloadProduct(ProductId id) const
{
    const auto state = m_importController.getImportState(id);
    // The pause flag and the paused phase are tested separately; either one alone rules out
    // another pause.
    return state && !state->isPaused && !state->isCancelled && state->phase != ImportState::Phase::kPaused;
}

bool CoreService::canResumeDownloadProduct(ProductId id) const
{
    // A pausing import stays the current download until applyImportEnd has handled its end. Before
    // that a resume is refused, even if the controller already reports the paused phase.
    if (m_currentDownload == id)
        return false;
    const auto state = m_importController.getImportState(id);
    return state && !state->isCancelled && state->phase == ImportState::Phase::kPaused;
}

void CoreService::pauseDownloadProduct(ProductId id)
{
    if (!canPauseDownloadProduct(id))
        return;
    m_importController.pause(id);
    // Usually the task stays registered while the download is paused, which keeps the product's
    // place in the queue. It is cleared here only when the controller holds no import of the
    // product after the pause.
    if (!m_importController.getImportState(id))
        clearProductTask(id, ProductTaskType::kDownloading, true);
    broadcastEvent<events::CanPauseOrResumeAllDownloadsChanged>();
}

DownloadProductResult CoreService::resumeDownloadProduct(ProductId id)
{
    // If a fresh download would be allowed, the product has no task at all, so there is no paused
    // download to go on with.
    if (getDownloadProductErrors(id).none())
        return failed(Error::kAnotherProductTask);
    const auto task = m_productTasks.find(id);
    if (!canResumeDownloadProduct(id) || task == m_productTasks.end() || task->second.type != ProductTaskType::kDownloading)
        return failed(Error::kAnotherProductTask);
    QUARN_CHECK(m_currentDownload != id);
    const auto state = m_importController.getImportState(id);
    // The request as it was made: an update stays an update, a repair fetches its packages of
    // the installed version again.
    const auto stored = m_downloadRequests.find(id);
    if (!state || stored == m_downloadRequests.end())
        return failed(Error::kUnexpected);
    // A copy, because downloadPackages replaces this entry of m_downloadRequests while it works
    // from the request.
    const DownloadRequest request = stored->second;
    // Checked before the task is let go: a refused resume leaves the download paused.
    const auto* product = m_productManager.getProduct(id);
    QUARN_CHECK(product != nullptr);
    // The version comes from the kept request, not from the product's target, which may have moved
    // on during the pause.
    const auto version = m_productManager.getProductVersion(request.versionId);
    if (product == nullptr || !version) {
        QUARN_CHECK(version.has_value());
        return failed(Error::kUnexpected);
    }
    // downloadPackages asks the same, but only after the task has been cleared, when a refusal
    // would no longer leave the download paused.
    if (request.previousVersionId && !m_productManager.getProductVersion(*request.previousVersionId))
        return failed(Error::kProductNotFound);
    // downloadPackages registers the task anew and expects none to be there.
    clearProductTask(id, ProductTaskType::kDownloading, false);

    std::optional<DownloadCustomLocation> customLocation;
    // The folder the import was using is passed as the install folder itself, not as a parent, so
    // the resume does not append a product folder to it. For a repair downloadPackages drops it
    // and uses the existing folder.
    if (state->installLocation)
        customLocation = DownloadCustomLocation{false, *state->installLocation};
    return downloadPackages(request, product->data(), *version, std::move(customLocation), DryRun::kNo, true);
}

} // namespace velk::model::details::service

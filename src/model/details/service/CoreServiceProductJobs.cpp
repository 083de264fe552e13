// Scans and removals: the requests, the jobs on the serial job queue and their outcomes; the
// product content tree the inspector shows, the group tree and the size of the product list.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/InstallProtocolFile.h"
#include "model/details/Product.h"
#include "model/details/ProductVersionFile.h"
#include "model/details/service/ContentTree.h"
#include "model/details/service/ProductGroupTree.h"
#include "model/details/service/ProductFolders.h"
#include "model/events/Events.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <unordered_map>

namespace velk::model::details::service {

namespace {

/** The location's version marker without the product; a failure is a failed check (a link on
    the way, or another entry in the marker's place, is outside input: the marker's read names
    it). What stands at the marker's place and is none, by its full path. */
std::optional<std::string> unmarkProduct(const util::files::RootedLocation& location, ProductId id)
{
    const auto versionFileError = unmarkProductVersionFile(location, id);
    if (versionFileError != ProductVersionFileError::kLinkOnTheWay
        && versionFileError != ProductVersionFileError::kNotAMarkerFile)
        QUARN_CHECK(!versionFileError.has_value());
    return versionFileError ? markerPlaceTaken(location, *versionFileError) : std::nullopt;
}

/** Whether the folder is one of the kept folders (each found where its path leads). */
bool isKeptFolder(const platform::RootedEntryStatus& folder, const std::vector<std::string>& kept)
{
    for (const auto& keptFolder : kept) {
        if (keptFolder.empty())
            continue;
        const auto opened = platform::RootedFolder::open(util::files::utf8ToWidePath(util::files::toLongPath(keptFolder)));
        if (!opened)
            continue;
        const auto status = opened->status({});
        if (status && status->kind == platform::RootedEntryKind::kDirectory && status->device == folder.device
            && status->inode == folder.inode)
            return true;
    }
    return false;
}

/** Deletes the folder below the root when it is an empty real folder that is none of the kept
    ones; true when it is gone. The root itself is the user's and stays. Deleting an empty folder
    is one step from the root that fails when anything arrived in it meanwhile, or when a link
    stands at its place or on the way (never followed). */
bool removeIfEmpty(const platform::RootedFolder& root, const std::filesystem::path& relative,
                   const std::vector<std::string>& kept)
{
    if (relative.empty() || relative == ".")
        return false;
    const auto status = root.status(relative);
    if (!status || status->kind != platform::RootedEntryKind::kDirectory || isKeptFolder(*status, kept))
        return false;
    return root.removeFolder(relative).has_value();
}

/** removeIfEmpty for a folder given by its full path, reached from its parent (the parent's path
    is the user's, as an install root's is); the folder itself is never followed. */
bool removeIfEmptyByPath(const std::filesystem::path& folder, const std::vector<std::string>& kept)
{
    if (!folder.has_parent_path() || folder.filename().empty())
        return false;
    const auto parent = platform::RootedFolder::open(folder.parent_path());
    return parent && removeIfEmpty(*parent, folder.filename(), kept);
}

/** After a removal: the product's folder when nothing is left in it (another product's marker or
    files, a file of the user's keep it), then the brand folder above it when that is left empty
    too. Each is removed from the install root without following links; a folder that is the root
    itself (or holds it) is removed from its own parent, as the root's path is the user's. The kept
    folders (content and download locations) stay even when empty. Marker writer thread. */
void removeEmptyProductFolder(const util::files::RootedLocation& location, const std::optional<std::string>& brandFolder,
                              const std::vector<std::string>& kept)
{
    const auto& folder = location.folder();
    auto rootPath = location.root().path();
    if (rootPath.has_relative_path() && rootPath.filename().empty())
        rootPath = rootPath.parent_path();
    const bool isRoot = folder.empty() || folder == ".";
    if (isRoot ? !removeIfEmptyByPath(rootPath, kept) : !removeIfEmpty(location.root(), folder, kept))
        return;
    if (!brandFolder)
        return;
    const auto parent = isRoot ? std::filesystem::path{} : folder.parent_path();
    if (!parent.empty()) {
        if (util::files::toUtf8Path(parent.filename()) == *brandFolder)
            removeIfEmpty(location.root(), parent, kept);
        return;
    }
    // The brand folder is the root (or, for a removed root, the root's parent).
    const auto brandPath = isRoot ? rootPath.parent_path() : rootPath;
    if (util::files::toUtf8Path(brandPath.filename()) == *brandFolder)
        removeIfEmptyByPath(brandPath, kept);
}

} // namespace

// Scans ---------------------------------------------------------------------------------------

bool CoreService::canFindProduct(ProductId id) const
{
    const auto* product = getProduct(id);
    return product != nullptr && product->isOwned && !getProductTaskInfo(id).has_value();
}

void CoreService::findProduct(ProductId id, const std::string& directory, bool userRequested)
{
    if (!canFindProduct(id))
        return;
    registerProductTask(id, ProductTaskType::kScanning, userRequested, std::nullopt, std::nullopt);
    makeFindProductTask(id, directory, userRequested);
}

void CoreService::findProductBrowseForDirectory(ProductId id)
{
    if (getProduct(id) != nullptr && !getProductTaskInfo(id).has_value())
        broadcastEvent<events::ProductFindBrowseForDirectory>(id);
}

void CoreService::recheckInstallLocations(const std::vector<ProductId>& ids)
{
    for (const auto id : ids) {
        const auto* product = getProduct(id);
        if (product != nullptr && product->install.location.has_value())
            findProduct(id, *product->install.location, false);
    }
}

void CoreService::findInstallsTheCacheMissed(const std::vector<ProductId>& ids)
{
    if (!m_markerReadQueue)
        return;
    // The products cache is a cache: an install's marker can reach the disk without it. Only the
    // texts that name the folder are copied here (a page's slice brings thousands of products);
    // the folder is made and its marker read on the marker reads' queue, which no scan holds up.
    struct Candidate {
        ProductId id;
        std::string name;
        std::string brandName;
        std::optional<std::string> variantName;
        bool flat = false;
        bool separateByBrand = false;
        std::size_t parent = 0; ///< index in `parents`
    };
    std::vector<Candidate> candidates;
    std::vector<std::string> parents; // one per partner met
    std::unordered_map<PartnerId, std::size_t> parentIndexes;
    for (const auto id : ids) {
        const auto* product = getProduct(id);
        if (product == nullptr || !product->isOwned || product->install.exists != ProductExists::kMissing)
            continue;
        const auto location = m_locations.find(id.partnerId());
        const auto partner = std::ranges::find(m_availablePartners, id.partnerId(), &Partner::id);
        if (location == m_locations.end() || location->second.location.empty() || partner == m_availablePartners.end())
            continue;
        if (candidates.empty())
            candidates.reserve(ids.size());
        const auto [parent, isNew] = parentIndexes.try_emplace(id.partnerId(), parents.size());
        if (isNew)
            parents.push_back(location->second.location);
        candidates.push_back({id, product->name, product->brandName, product->variantName, product->flat,
                              separatesByBrand(*product), parent->second});
    }
    if (candidates.empty())
        return;
    // Until its marker is read the product is being checked: its card must not offer it as
    // missing meanwhile.
    std::vector<ProductId> checked;
    checked.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        checked.push_back(candidate.id);
        ++m_installChecks[candidate.id];
        broadcastEvent<events::ProductServerFetchTypesChanged>(candidate.id);
    }
    ++m_installMarkerReads;
    updateIsFetchingFromServer();
    m_markerReadQueue->post([self = shared_from_this(), candidates = std::move(candidates), parents = std::move(parents),
                             checked = std::move(checked), remoteVersion = m_remoteDataVersion, markers = m_markerWrites,
                             markersPosted = m_markerWrites->lastPosted()]() mutable {
        markers->waitFor(markersPosted);
        std::vector<std::tuple<ProductId, std::string, SemanticVersion>> marked;
        // Folders with the product's install protocol but no marker: an install that did not
        // end (the program was killed while it unpacked) left its files there.
        std::vector<InstallLeftover> unfinished;
        std::vector<ProductId> unfinishedIds;
        ProductData names;
        for (auto& candidate : candidates) {
            names.id = candidate.id;
            names.name = std::move(candidate.name);
            names.brandName = std::move(candidate.brandName);
            names.variantName = std::move(candidate.variantName);
            names.flat = candidate.flat;
            auto folder = productFolderPath(parents[candidate.parent], names, candidate.separateByBrand);
            if (const auto version = readMarkedVersion(parents[candidate.parent], folder, candidate.id)) {
                marked.emplace_back(candidate.id, std::move(folder), *version);
            } else if (auto leftover = findInstallLeftover({parents[candidate.parent]}, folder, candidate.id)) {
                unfinished.push_back(std::move(*leftover));
                unfinishedIds.push_back(candidate.id);
            }
        }
        applyOnMessageThread(self, [marked = std::move(marked), unfinished = std::move(unfinished),
                                    unfinishedIds = std::move(unfinishedIds), checked = std::move(checked),
                                    remoteVersion](CoreService& service) mutable {
            --service.m_installMarkerReads;
            // A reset meanwhile has a catalogue of its own, whose arrival looks again.
            if (!service.isOutdatedRequest(remoteVersion)) {
                // The list takes the installs found in one pass.
                const auto listChanges = service.m_productManager.holdListChanges();
                for (const auto& [id, folder, version] : marked)
                    service.restoreMarkedInstall(id, folder, version);
                for (std::size_t i = 0; i < unfinished.size(); ++i) {
                    const auto* product = service.m_productManager.getProduct(unfinishedIds[i]);
                    if (product != nullptr && product->data().install.exists == ProductExists::kMissing)
                        service.m_installLeftovers.insert_or_assign(unfinishedIds[i], std::move(unfinished[i]));
                }
            }
            for (const auto id : checked) {
                const auto check = service.m_installChecks.find(id);
                if (check != service.m_installChecks.end() && --check->second <= 0)
                    service.m_installChecks.erase(check);
                service.broadcastEvent<events::ProductServerFetchTypesChanged>(id);
            }
            service.updateIsFetchingFromServer();
        });
    });
}

void CoreService::restoreMarkedInstall(ProductId id, const std::string& folder, SemanticVersion version)
{
    auto* product = m_productManager.getProduct(id);
    if (product == nullptr || product->data().install.exists != ProductExists::kMissing)
        return;
    // As a restored record is: on disk until its scan says otherwise, which shows it being checked.
    const auto& versions = product->versionDescriptions();
    const auto found = std::ranges::find(versions, version, &ProductVersionDescription::version);
    if (found != versions.end()) {
        const auto versionId = found->id;
        const auto record = m_productManager.getProductVersion(versionId);
        if (product->setAsComplete(util::files::removeLongPathPrefix(folder), versionId, record)) {
            m_contentTrees.erase(id);
            broadcastEvent<events::ProductExistChanged>(id);
        }
        if (!record)
            fetchProductVersions({versionId}, {}, false);
    }
    findProduct(id, folder, false);
}

void CoreService::findAllOwnedProductsOnContentLocation(PartnerId partner)
{
    const auto entry = m_locations.find(partner);
    if (entry == m_locations.end())
        return;
    const std::string location = entry->second.location;
    if (m_productManager.startTrack(partner))
        fetchOwnedProducts(partner, std::nullopt);
    if (m_fetchingOwnedPartners.contains(partner))
        m_findOwnedOnArrivalPartners.insert(partner);

    // The ids first: registering a task can change the lists. findProduct skips the products
    // that are not owned or have a task already (so each is scanned once).
    std::vector<ProductId> ids;
    for (const auto products : {getVisibleProducts(), getAllProducts()}) {
        for (const auto* product : products) {
            if (product->id.partnerId() == partner)
                ids.push_back(product->id);
        }
    }
    for (const auto id : ids)
        findProduct(id, location, true);
}

void CoreService::makeFindProductTask(ProductId id, const std::string& directory, bool userRequested)
{
    if (!m_jobQueue)
        return;
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr) {
        QUARN_CHECK(product != nullptr);
        return;
    }
    QUARN_CHECK(getProductTaskType(id) == ProductTaskType::kScanning);
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end()) {
        QUARN_CHECK(taskEntry != m_productTasks.end());
        return;
    }
    if (!m_scanCache)
        m_scanCache = std::make_shared<ScanCache>();

    const auto& data = product->data();
    ScanData scan;
    scan.productName = data.name;
    scan.variantName = data.variantName.value_or(std::string());
    scan.location = directory;
    scan.root = directory;
    scan.flat = data.flat;
    scan.productId = id;
    for (const auto& version : product->versionDescriptions()) {
        if (version.hasAccess)
            scan.versions.emplace_back(version.id, version.version);
    }
    scan.scanCache = *m_scanCache;
    const auto cancelFlag = taskEntry->second.cancelFlag;
    const auto jobStarted = taskEntry->second.jobStarted;
    scan.cancel = cancelFlag;
    // The asset wait gives up the moment the scan is cancelled, so the job queue never stalls on
    // a request nobody answers.
    scan.getAssets = [weak = weak_from_this(), id, cancelFlag](ProductVersionId versionId) -> std::optional<ProductAssets> {
        const auto service = weak.lock();
        if (!service)
            return std::nullopt;
        AsyncDataRequest<ProductAssets> request;
        auto result = request.result();
        makeVersionAssetsDataRequest(service, versionId, {id, ProductTaskType::kScanning}, std::move(request));
        return result.wait(cancelFlag.get());
    };
    const std::uint32_t depth = userRequested ? 3 : 0;
    // What an install left is read from its folder's root, as a removal of it reaches it
    // (removalRootOf): the folders the root is decided by are taken here, the folder is found on
    // the job queue.
    auto folders = programFolders();
    if (product->installRoot() && !product->isUsersFolder())
        folders.push_back(installRootOf(*product));
    auto leftoverRootOf = [folders = std::move(folders),
                           recorded = product->installedVersionId() ? product->location() : std::nullopt,
                           recordedRoot = foundRootFor(*product, product->location().value_or(std::string()))](
                              const std::string& folder) {
        return recorded == util::files::removeLongPathPrefix(folder) ? recordedRoot
                                                                     : foundInstallRoot(folder, folders);
    };

    m_jobQueue->post([self = shared_from_this(), scan = std::move(scan), depth, userRequested, cancelFlag, jobStarted,
                      leftoverRootOf = std::move(leftoverRootOf), markers = m_markerWrites,
                      markersPosted = m_markerWrites->lastPosted()]() {
        const ProductId productId = scan.productId;
        if (!beginTaskJob(self, productId, ProductTaskType::kScanning, cancelFlag, jobStarted))
            return;
        // The scan reads the folder's marker as the writes decided before it left it.
        markers->waitFor(markersPosted);
        auto result = scanProduct(scan, depth);
        // Nothing found where an install of the product left its marker or its protocol (a
        // removal that did not end): what is left can still be removed.
        std::optional<InstallLeftover> leftover;
        if (result && result->exists == ProductExists::kMissing && !cancelFlag->isCancelled()) {
            if (result->foundOnDirectory)
                leftover = findInstallLeftover(leftoverRootOf(*result->foundOnDirectory), *result->foundOnDirectory,
                                               productId);
            if (!leftover)
                leftover = findInstallLeftover(leftoverRootOf(scan.location), scan.location, productId);
        }
        // Whether the scan was cancelled is read where the cancellation happens: one cancelled
        // after the job ended reports nothing either.
        applyOnMessageThread(self, [id = productId, userRequested, directory = scan.location, result = std::move(result),
                                    cancelFlag, leftover = std::move(leftover)](CoreService& service) mutable {
            if (service.isTaskOfJob(id, cancelFlag))
                service.applyScanResult(id, userRequested, directory, result, cancelFlag->isCancelled(),
                                        std::move(leftover));
        });
    });
}

std::optional<CoreService::InstallLeftover> CoreService::findInstallLeftover(const FoundInstallRoot& root,
                                                                             const std::string& folder, ProductId id)
{
    if (folder.empty())
        return std::nullopt;
    const auto location = util::files::RootedLocation::open(root.root, folder);
    if (!location)
        return std::nullopt;
    auto marked = readMarkedVersion(*location, id);
    const auto protocol = location->root().status(location->child(kInstallProtocolDirectoryName)
                                                  / util::files::utf8ToWidePath(std::to_string(id.variantId())));
    const bool hasProtocol = protocol && protocol->kind == platform::RootedEntryKind::kFile;
    if (!marked && !hasProtocol)
        return std::nullopt;
    return InstallLeftover{util::files::removeLongPathPrefix(folder), marked, root};
}

void CoreService::applyScanResult(ProductId id, bool userRequested, const std::string& directory,
                                  const std::expected<ScanResult, ScanError>& result, bool cancelled,
                                  std::optional<InstallLeftover> leftover)
{
    auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return;
    // A cancelled scan reports nothing, whatever it returned.
    if (cancelled || (!result && result.error() == ScanError::kCancelled)) {
        if (m_productTasks.contains(id))
            clearProductTask(id, ProductTaskType::kScanning, std::nullopt);
        return;
    }
    // What an install left is forgotten once the product is found, or its folder holds nothing
    // of it any more; a scan elsewhere that finds nothing keeps it.
    const bool found = result && result->exists != ProductExists::kMissing;
    if (leftover) {
        m_installLeftovers.insert_or_assign(id, std::move(*leftover));
    } else if (const auto known = m_installLeftovers.find(id); known != m_installLeftovers.end()
               && (found || known->second.location == util::files::removeLongPathPrefix(directory))) {
        m_installLeftovers.erase(known);
    }
    clearProductTask(id, ProductTaskType::kScanning, true);

    const bool foundNothing = result ? result->exists == ProductExists::kMissing
                                     : result.error() == ScanError::kLocationNotFound;
    if (!result && !foundNothing) {
        // What is known of the install stays; a refused asset list is named.
        publishScanFailure(id, result.error() == ScanError::kAssetListRefused ? DownloadFailureCause::kAssetListRefused
                                                                              : DownloadFailureCause::kUnknown,
                           directory);
        return;
    }
    if (foundNothing) {
        const auto mode = userRequested ? Product::MissingMode::kClearRemembered : Product::MissingMode::kRememberLocated;
        const bool changed = product->setAsMissing(mode, directory);
        broadcastEvent<events::ProductScanFoundNothing>(id);
        if (changed) {
            m_contentTrees.erase(id);
            broadcastEvent<events::ProductExistChanged>(id);
        }
        return;
    }

    QUARN_CHECK(result->foundOnDirectory.has_value());
    if (!result->versionId.has_value()) {
        QUARN_CHECK(result->versionId.has_value());
        publishScanFailure(id, DownloadFailureCause::kUnknown, directory);
        return;
    }
    const auto versionId = *result->versionId;
    const auto& location = result->foundOnDirectory.value_or(directory);
    const auto version = m_productManager.getProductVersion(versionId);
    // The root of the folder the product was found in; the recorded folder keeps the root
    // recorded with it.
    const auto root = foundRootFor(*product, location);
    if (!version.has_value())
        fetchProductVersions({versionId}, {}, false);

    if (result->isMarkedOnly) {
        // The marker's word, unchecked: an install recorded there at that version keeps its
        // grade, any other becomes the marker's. The marker stays as it is.
        const auto& data = product->data();
        if (data.install.exists == ProductExists::kMissing || product->location() != location
            || product->installedVersionId() != versionId) {
            if (product->setAsComplete(location, versionId, version, root.root, root.usersFolder)) {
                m_contentTrees.erase(id);
                broadcastEvent<events::ProductExistChanged>(id);
            }
        }
        publishScanFailure(id, DownloadFailureCause::kAssetListRefused, location);
        return;
    }

    if (result->exists != ProductExists::kIncomplete) {
        QUARN_CHECK(result->exists == ProductExists::kComplete);
        const bool changed = product->setAsComplete(location, versionId, version, root.root, root.usersFolder);
        setupProductVersionFileMarker(id, InstallVersionTaskType::kScan);
        broadcastEvent<events::ProductScanFoundComplete>(id);
        if (changed) {
            m_contentTrees.erase(id);
            broadcastEvent<events::ProductExistChanged>(id);
        }
        return;
    }

    if (!result->mismatchAssetIndexes.has_value()) {
        QUARN_CHECK(result->mismatchAssetIndexes.has_value());
        publishScanFailure(id, DownloadFailureCause::kUnknown, directory);
        return;
    }
    const auto& assets = result->scannedAssets.allAssets;
    QUARN_CHECK(assets.size() >= result->mismatchAssetIndexes->size());
    std::unordered_set<AssetPackageId> missingPackages;
    std::unordered_set<AssetPackageId> sizeMismatchPackages;
    for (const auto& mismatch : *result->mismatchAssetIndexes) {
        if (mismatch.index >= assets.size()) {
            QUARN_CHECK(mismatch.index < assets.size());
            continue;
        }
        auto& packages = mismatch.kind == FileMismatchKind::kMissing ? missingPackages : sizeMismatchPackages;
        packages.insert(assets[mismatch.index].packageId);
    }
    const auto packageIds = m_productManager.getVersionPackageIds(versionId).value_or(std::span<const AssetPackageId>());
    const bool changed = product->setAsIncomplete(location, versionId, version, std::move(missingPackages),
                                                  std::move(sizeMismatchPackages), *result->mismatchAssetIndexes,
                                                  packageIds, root.root, root.usersFolder);
    setupProductVersionFileMarker(id, InstallVersionTaskType::kScan);
    m_contentTrees.erase(id);
    broadcastEvent<events::ProductScanFoundPartial>(id);
    if (changed)
        broadcastEvent<events::ProductExistChanged>(id);
}

void CoreService::publishScanFailure(ProductId id, DownloadFailureCause cause, const std::string& folder)
{
    m_lastScanFailure =
        DownloadFailure{.cause = cause, .folder = util::files::removeLongPathPrefix(folder), .productId = id};
    broadcastEvent<events::ProductScanFailed>(id);
}

std::optional<std::string> CoreService::getInstallRecordInTheWay(ProductId id) const
{
    const auto found = m_installRecordsInTheWay.find(id);
    if (found == m_installRecordsInTheWay.end())
        return std::nullopt;
    return found->second;
}

void CoreService::setInstallRecordInTheWay(ProductId id, std::optional<std::string> entry)
{
    const auto found = m_installRecordsInTheWay.find(id);
    if (entry ? found != m_installRecordsInTheWay.end() && found->second == *entry : found == m_installRecordsInTheWay.end())
        return;
    if (entry)
        m_installRecordsInTheWay.insert_or_assign(id, std::move(*entry));
    else
        m_installRecordsInTheWay.erase(found);
    broadcastEvent<events::ProductServerFetchTypesChanged>(id);
}

// Removals ------------------------------------------------------------------------------------

bool CoreService::canRemoveProduct(ProductId id) const
{
    const auto* product = getProduct(id);
    return product != nullptr && (product->install.exists != ProductExists::kMissing || m_installLeftovers.contains(id))
           && !getProductTaskInfo(id).has_value();
}

std::optional<std::string> CoreService::getRemovalFolder(ProductId id) const
{
    auto target = removalTarget(id);
    if (!target)
        return std::nullopt;
    return std::move(target->first);
}

std::optional<std::string> CoreService::getInstallLinkOnTheWay(ProductId id) const
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr || product->data().install.exists == ProductExists::kMissing || !product->location())
        return std::nullopt;
    const auto location = util::files::RootedLocation::open(installRootOf(*product), *product->location());
    if (!location)
        return std::nullopt;
    const auto link = location->root().firstLink(location->folder());
    if (!link || !*link)
        return std::nullopt;
    return location->fullPath(**link);
}

std::optional<std::pair<std::string, std::optional<ProductVersionId>>> CoreService::removalTarget(ProductId id) const
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return std::nullopt;
    const auto& data = product->data();
    if (data.install.exists != ProductExists::kMissing) {
        if (!data.install.location.has_value())
            return std::nullopt;
        return std::pair{*data.install.location, product->installedVersionId()};
    }
    const auto leftover = m_installLeftovers.find(id);
    if (leftover == m_installLeftovers.end())
        return std::nullopt;
    // The version the marker names, else the one remembered of the install; without either the
    // protocol alone says what to delete.
    std::optional<ProductVersionId> versionId;
    if (leftover->second.markedVersion) {
        const auto& versions = product->versionDescriptions();
        const auto marked = std::ranges::find(versions, *leftover->second.markedVersion, &ProductVersionDescription::version);
        if (marked != versions.end())
            versionId = marked->id;
    }
    if (!versionId && product->location() == leftover->second.location)
        versionId = product->installedVersionId();
    return std::pair{leftover->second.location, versionId};
}

FoundInstallRoot CoreService::removalRootOf(const Product& product, const std::string& location) const
{
    if (product.data().install.exists == ProductExists::kMissing) {
        const auto leftover = m_installLeftovers.find(product.id());
        if (leftover != m_installLeftovers.end() && leftover->second.location == location)
            return leftover->second.root;
    }
    return foundRootFor(product, location);
}

void CoreService::removeProduct(ProductId id)
{
    if (!canRemoveProduct(id))
        return;
    const auto target = removalTarget(id);
    const bool installed = m_productManager.getProduct(id)->data().install.exists != ProductExists::kMissing;
    if (!target || (installed && !target->second.has_value())) {
        QUARN_CHECK(target.has_value() && (!installed || target->second.has_value()));
        return;
    }
    const auto& productVersionId = target->second;
    registerProductTask(id, ProductTaskType::kRemoving, true, std::nullopt, productVersionId);
    if (!productVersionId) {
        makeRemoveProductTask(id);
        return;
    }
    ensureProductContents(*productVersionId, false);
    if (m_productManager.hasVersionContents(*productVersionId).value_or(false))
        makeRemoveProductTask(id);
}

void CoreService::startWaitingRemoveTasks(ProductVersionId versionId)
{
    for (const auto productId : m_productManager.getVersionProducts(versionId)) {
        const auto task = m_productTasks.find(productId);
        if (task != m_productTasks.end() && task->second.type == ProductTaskType::kRemoving
            && task->second.versionId == versionId && m_currentRemove != productId)
            makeRemoveProductTask(productId);
    }
}

void CoreService::makeRemoveProductTask(ProductId id)
{
    if (!m_jobQueue)
        return;
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr) {
        QUARN_CHECK(product != nullptr);
        return;
    }
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end()) {
        QUARN_CHECK(taskEntry != m_productTasks.end());
        return;
    }
    QUARN_CHECK(taskEntry->second.type == ProductTaskType::kRemoving);
    QUARN_CHECK(std::ranges::find(m_removeQueue, id) != m_removeQueue.end());
    // The install, or what one left where the product is no longer found.
    const auto target = removalTarget(id);
    if (!target.has_value()) {
        QUARN_CHECK(target.has_value());
        return;
    }
    const auto& data = product->data();
    const auto& productVersionId = taskEntry->second.versionId;
    const auto root = removalRootOf(*product, target->first);
    // The brand level exists only for products that a partner separates by brand, and never
    // above a folder of the user's own; otherwise a folder named like the brand would be taken
    // for it.
    const auto brandFolder = separatesByBrand(data) && !root.usersFolder ? brandFolderName(data) : std::nullopt;
    // Folders that stay even when a removal leaves them empty: the ones the settings name.
    std::vector<std::string> kept{m_downloadLocation};
    for (const auto& [partner, contentLocation] : m_locations)
        kept.push_back(contentLocation.location);

    m_jobQueue->post([self = shared_from_this(), id, flat = data.flat, cancelFlag = taskEntry->second.cancelFlag,
                      jobStarted = taskEntry->second.jobStarted, location = target->first,
                      root = root.root, brandFolder,
                      assets = productVersionId ? m_productManager.getVersionContents(*productVersionId) : std::nullopt,
                      kept = std::move(kept), markers = m_markerWrites,
                      beforeFolderRemoval = m_emptiedFolderRemovalHook]() {
        if (!beginTaskJob(self, id, ProductTaskType::kRemoving, cancelFlag, jobStarted))
            return;

        using Failure = RemoveInstalledFilesFailure;
        std::expected<RemovedCounts, Failure> result = std::unexpected(Failure{RemoveInstalledFilesError::kLocationNotFound, {}});
        // What stands where the product's marker or protocol record belongs, left as it is.
        std::optional<std::string> recordInTheWay;
        // Everything is reached from the folder the install folder was made in, never through a
        // link on the way.
        auto rooted = util::files::RootedLocation::open(root, location);
        if (rooted) {
            // The marker changes only on the writer that makes every marker write (another
            // product's write in the folder must not run at the same time), after the writes
            // decided before. First: a write the program did not live to finish left a temporary
            // file, one more entry of the folder, which would keep it.
            const auto& markerFolder = *rooted;
            markers->run(self->m_productsCacheWriter, [&markerFolder] { removeLeftoverMarkerTemporaries(markerFolder); });
            std::vector<PackageAsset> entries;
            if (assets) {
                entries.reserve(assets->allAssets.size());
                for (const auto& asset : assets->allAssets)
                    entries.push_back({asset.path, asset.size, asset.scannable});
            }
            auto protocolLocation = util::files::RootedLocation::open(root, location);
            auto protocol = protocolLocation ? InstallProtocolFile::create(std::move(*protocolLocation), id.variantId(), !flat)
                                             : nullptr;
            if (protocol) {
                protocol->load();
                for (const auto& [path, sizes] : protocol->records()) {
                    for (const auto size : sizes)
                        entries.push_back({path, size, true});
                }
            }
            result = entries.empty() ? std::expected<RemovedCounts, Failure>(
                                           std::unexpected(Failure{RemoveInstalledFilesError::kNothingToRemove, {}}))
                                     : removeInstalledFiles(*rooted, entries, brandFolder, *cancelFlag);
            const auto folder = rooted->root().status(rooted->folder());
            if (protocol)
                recordInTheWay = protocol->entryInTheWay();
            if (result && folder && folder->kind == platform::RootedEntryKind::kDirectory) {
                markers->run(self->m_productsCacheWriter, [&markerFolder, &recordInTheWay, id] {
                    if (auto marker = unmarkProduct(markerFolder, id))
                        recordInTheWay = std::move(marker);
                });
                if (protocol)
                    protocol->removeProtocolFile();
                // A folder the removal left empty goes too, on the writer: no marker write of the
                // folder's is under way meanwhile.
                markers->run(self->m_productsCacheWriter, [&markerFolder, &brandFolder, &kept, &beforeFolderRemoval] {
                    if (beforeFolderRemoval)
                        beforeFolderRemoval();
                    removeEmptyProductFolder(markerFolder, brandFolder, kept);
                });
            }
        }
        // Files a removal deleted before it saw a late cancellation are reported as removed.
        applyOnMessageThread(self, [id, location, result, cancelFlag,
                                    recordInTheWay = std::move(recordInTheWay)](CoreService& service) mutable {
            if (service.isTaskOfJob(id, cancelFlag))
                service.applyRemoveResult(id, location, result, std::move(recordInTheWay));
        });
    });
}

void CoreService::applyRemoveResult(ProductId id, const std::string& location,
                                    const std::expected<RemovedCounts, RemoveInstalledFilesFailure>& result,
                                    std::optional<std::string> recordInTheWay)
{
    auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return;
    if (!result && result.error().error == RemoveInstalledFilesError::kCancelled) {
        if (m_productTasks.contains(id))
            clearProductTask(id, ProductTaskType::kRemoving, std::nullopt);
        return;
    }
    clearProductTask(id, ProductTaskType::kRemoving, true);
    if (!result) {
        m_lastRemoveFailure =
            result.error().error == RemoveInstalledFilesError::kLinkOnTheWay
                ? DownloadFailure{.cause = DownloadFailureCause::kLinkOnTheWay, .folder = result.error().link}
                : DownloadFailure{};
        broadcastEvent<events::ProductRemoveFailed>(id);
        return;
    }
    m_installLeftovers.erase(id);
    if (product->setAsMissing(Product::MissingMode::kClearRemembered, location)) {
        m_contentTrees.erase(id);
        broadcastEvent<events::ProductExistChanged>(id);
    }
    // The folder the user's entry keeps stays: the card says what was left in the record's place.
    setInstallRecordInTheWay(id, std::move(recordInTheWay));
    if (result->filesRemoved > 0)
        broadcastEvent<events::ProductRemoveComplete>(id);
    else
        broadcastEvent<events::ProductRemoveFoundNothing>(id);
}

// Content tree --------------------------------------------------------------------------------

const std::vector<ContentNode>* CoreService::getProductContents(ProductId id)
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return nullptr;
    const auto version = product->isLocated() ? product->installedVersionId().value_or(product->currentVersionId())
                                              : product->data().targetVersionId;
    if (!m_productManager.hasVersionContents(version).value_or(false))
        return nullptr;
    if (const auto cached = m_contentTrees.find(id); cached != m_contentTrees.end())
        return &cached->second;
    auto assets = m_productManager.getContentList(id, version);
    if (!assets.has_value()) {
        QUARN_CHECK(assets.has_value());
        return nullptr;
    }
    return &m_contentTrees.insert_or_assign(id, buildContentTree(std::move(*assets))).first->second;
}

// Group tree and list size ----------------------------------------------------------------------

std::optional<std::vector<ProductGroupNode>> CoreService::getProductGroupsTree() const
{
    const auto* groups = m_productManager.getProductGroups(getTargetPartnerId());
    if (groups == nullptr)
        return std::nullopt;
    return buildProductGroupTree(*groups);
}

ProductsSize CoreService::getProductsSize() const
{
    auto size = m_productManager.getProductsSize(getTargetPartnerId());
    size.isSearchFailed = m_isSearchFailed;
    // A failed search whose criteria the list does not answer lists nothing, whatever the status
    // counters say.
    if (m_isSearchFailed && !m_listedSearch) {
        size.count = 0;
        size.isFinal = true;
        size.visibleCount.reset();
    }
    // The text belongs to the list, not to the search box: a search under way for another text
    // leaves it until that search's first page is listed.
    if (m_listedSearch)
        size.searchText = m_listedSearch->query.searchText;
    else if (m_isSearchFailed)
        size.searchText = m_failedSearchText;
    else
        size.searchText = m_productManager.getSearchQuery().searchText;
    return size;
}

} // namespace velk::model::details::service

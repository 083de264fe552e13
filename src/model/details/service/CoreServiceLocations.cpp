// Content and download locations: defaults, validation, the settings keys, and the leftover
// archives of download folders.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/Events.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"

#include <algorithm>

namespace velk::model::details::service {
namespace {

/** Whether the path names something that is not a folder. */
bool isExistingNonFolder(const std::string& path)
{
    return util::files::pathExists(path) && !util::files::isDirectory(path);
}

/** Whether the file name is that of a package archive: "tvpack_" any text ".zip". */
bool isPackageArchiveName(std::string_view name)
{
    constexpr std::string_view kPrefix = "tvpack_";
    constexpr std::string_view kExtension = ".zip";
    return name.size() >= kPrefix.size() + kExtension.size() && name.starts_with(kPrefix) && name.ends_with(kExtension);
}

/** Deletes the package archives lying directly in the folder; nothing for a folder that is not
    there. They are listed and removed from the folder held open (its own path is the user's): a
    link named as an archive goes itself, what it leads to stays. A file that cannot be deleted is
    reported and the others still tried. */
void removeDownloadArchives(const std::string& folder)
{
    if (folder.empty())
        return;
    const auto location = util::files::RootedLocation::open(folder);
    if (!location)
        return;
    const auto& root = location->root();
    std::vector<std::filesystem::path> archives;
    // A listing cut short still removes what it found.
    (void)root.list(".", [&](const platform::RootedEntry& entry) {
        if ((entry.kind == platform::RootedEntryKind::kFile || entry.kind == platform::RootedEntryKind::kLink)
            && isPackageArchiveName(entry.name))
            archives.push_back(location->child(entry.name));
    });
    for (const auto& archive : archives) {
        const bool didDelete = root.removeFile(archive).has_value();
        QUARN_CHECK(didDelete);
    }
}

/** Whether a file can be made in the existing folder; a folder yet to be made counts as writable
    (it is made, or its failure reported, when a download needs it). */
bool isWritableOrMissing(const std::string& path)
{
    return !util::files::pathExists(path) || util::files::canWriteInFolder(path);
}

} // namespace

bool CoreService::isValidContentLocation(const std::string& path, const std::optional<std::string>& defaultPath) const
{
    if (path.empty() || isExistingNonFolder(path) || !util::files::isValidDirectoryPath(path))
        return false;
    // Only absolute paths in normalised form: a relative path never equals the full path made of it
    // (and is not given to juce::File, which only takes absolute ones).
    if (!util::files::utf8ToWidePath(path).is_absolute() || juce::File(path).getFullPathName().toStdString() != path)
        return false;
    if (defaultPath == path)
        return true;
    return util::files::pathExists(path);
}

bool CoreService::isUsableLocation(const std::string& path, const std::optional<std::string>& defaultPath) const
{
    if (path.empty() || isExistingNonFolder(path))
        return false;
    if (defaultPath == path)
        return true;
    return util::files::pathExists(path);
}

Locations CoreService::currentLocations() const
{
    Locations locations;
    for (const auto& [partner, entry] : m_locations)
        locations.contentLocations.emplace(partner, entry.location);
    locations.downloadLocation = m_downloadLocation;
    return locations;
}

bool CoreService::applyLocations(const Locations& request, bool validate)
{
    const auto defaultContentLocation = [this](PartnerId partner) -> std::optional<std::string> {
        const auto found = m_defaultLocations.contentLocations.find(partner);
        return found == m_defaultLocations.contentLocations.end() ? std::nullopt : std::optional(found->second);
    };

    std::unordered_map<PartnerId, ContentLocation> locations;
    for (const auto& [partner, path] : request.contentLocations)
        locations.emplace(partner, ContentLocation{path, true});
    std::string downloadLocation = request.downloadLocation;
    bool isContentRejected = false;
    bool isDownloadRejected = false;

    if (validate) {
        m_unwritableLocation.reset();
        // A changed folder must take files: one that cannot be written is refused when chosen,
        // not when a download fails in it.
        const auto isWritableChange = [this](const std::string& path, const std::string* current) {
            if ((current != nullptr && *current == path) || isWritableOrMissing(path))
                return true;
            quarn::debug::logWarn("Location refused: cannot write to {}", path);
            if (!m_unwritableLocation)
                m_unwritableLocation = path;
            return false;
        };
        for (auto& [partner, entry] : locations) {
            const auto current = m_locations.find(partner);
            const auto* currentPath = current != m_locations.end() ? &current->second.location : nullptr;
            if (isValidContentLocation(entry.location, defaultContentLocation(partner)) &&
                isWritableChange(entry.location, currentPath))
                continue;
            if (currentPath != nullptr)
                entry.location = *currentPath;
            isContentRejected = true;
        }
        if (!isValidContentLocation(downloadLocation, m_defaultDownloadLocation) ||
            !isWritableChange(downloadLocation, &m_downloadLocation)) {
            downloadLocation = m_downloadLocation;
            isDownloadRejected = true;
        }
    }

    for (auto& [partner, entry] : locations) {
        if (isUsableLocation(entry.location, defaultContentLocation(partner))) {
            if (isContentRejected)
                broadcastEvent<events::ContentLocationChangeFailed>();
            continue;
        }
        entry.isValid = false;
        if (const auto current = m_locations.find(partner);
            current != m_locations.end() && current->second.location != entry.location)
            broadcastEvent<events::ContentLocationNotFound>();
    }

    const bool isDownloadValid = isUsableLocation(downloadLocation, m_defaultDownloadLocation);
    if (!isDownloadValid) {
        // A folder already known to be missing is not announced again.
        if (downloadLocation != m_downloadLocation || m_isDownloadLocationValid)
            broadcastEvent<events::DownloadLocationNotFound>();
    } else if (isDownloadRejected) {
        broadcastEvent<events::DownloadLocationChangeFailed>();
    }

    if (validate) {
        if (downloadLocation != m_downloadLocation) {
            // Downloads under way keep writing to the old folder: its leftovers go once none is left.
            std::erase(m_retiredDownloadLocations, downloadLocation);
            if (!m_downloadLocation.empty() &&
                std::find(m_retiredDownloadLocations.begin(), m_retiredDownloadLocations.end(), m_downloadLocation) ==
                    m_retiredDownloadLocations.end())
                m_retiredDownloadLocations.push_back(m_downloadLocation);
            removeRetiredDownloadArchives();
        }
        for (const auto& [partner, entry] : locations) {
            const auto current = m_locations.find(partner);
            if (current == m_locations.end() || current->second.location != entry.location)
                m_partnersWithoutContentLocation.erase(partner);
        }
    }

    m_locations = std::move(locations);
    m_downloadLocation = std::move(downloadLocation);
    m_isDownloadLocationValid = isDownloadValid;

    if (validate)
        persistLocationProperties();
    broadcastEvent<events::DownloadLocationsChanged>();
    return true;
}

void CoreService::setContentLocation(PartnerId id, std::string_view path)
{
    const auto locationOf = [this](PartnerId partner) -> std::optional<std::string> {
        const auto found = m_locations.find(partner);
        return found == m_locations.end() ? std::nullopt : std::optional(found->second.location);
    };
    const auto before = locationOf(id);
    auto request = currentLocations();
    request.contentLocations[id] = std::string(path);
    applyLocations(request, true);
    if (locationOf(id) != before) {
        // The new folder may hold the partner's products.
        m_requestedContentLocationPartner = id;
        broadcastEvent<events::RequestScanAllMissingOwnedProducts>();
    }
}

void CoreService::setDownloadLocation(std::string_view path)
{
    auto request = currentLocations();
    request.downloadLocation = std::string(path);
    applyLocations(request, true);
}

void CoreService::persistLocationProperties()
{
    if (!m_settingsFile)
        return;
    if (m_availablePartners.empty()) {
        m_settingsFile->removeValue(kSettingProductParentFolder);
    } else {
        std::vector<PartnerId> stored;
        for (const auto& [partner, entry] : m_locations) {
            if (m_partnersWithoutContentLocation.contains(partner))
                continue;
            m_settingsFile->setValue(contentLocationKey(partner), juce::String(entry.location));
            stored.push_back(partner);
        }
        if (stored.empty()) {
            m_settingsFile->removeValue(kSettingProductParentFolder);
        } else {
            // Partner 1's location, else that of the stored partner with the lowest id.
            const bool isFirstStored = std::find(stored.begin(), stored.end(), PartnerId{1}) != stored.end();
            const PartnerId keyPartner = isFirstStored ? PartnerId{1}
                                                       : *std::min_element(stored.begin(), stored.end(),
                                                                           [](PartnerId a, PartnerId b) { return a.value < b.value; });
            m_settingsFile->setValue(kSettingProductParentFolder, juce::String(m_locations.at(keyPartner).location));
        }
    }
    m_settingsFile->setValue(kSettingDownloadFolder, juce::String(m_downloadLocation));
    saveSettingsFile();
}

void CoreService::requestDownloadLocation()
{
    broadcastEvent<events::RequestDownloadLocation>();
}

void CoreService::requestContentLocation(PartnerId id)
{
    m_requestedContentLocationPartner = id;
    broadcastEvent<events::RequestContentLocation>();
}

void CoreService::requestContentLocationWithScan(PartnerId id)
{
    m_requestedContentLocationPartner = id;
    broadcastEvent<events::RequestContentLocationWithScan>();
}

void CoreService::requestScanAllMissingOwnedProducts(PartnerId id)
{
    m_requestedContentLocationPartner = id;
    broadcastEvent<events::RequestScanAllMissingOwnedProducts>();
}

const ContentLocation* CoreService::getTargetContentLocation() const
{
    if (!m_targetPartnerId)
        return nullptr;
    const auto found = m_locations.find(*m_targetPartnerId);
    return found == m_locations.end() ? nullptr : &found->second;
}

void CoreService::syncRemoveDownloadTemporaryFiles()
{
    removeDownloadArchives(m_downloadLocation);
}

void CoreService::removeAllDownloadArchives()
{
    syncRemoveDownloadTemporaryFiles();
    for (const auto& folder : std::exchange(m_retiredDownloadLocations, {}))
        removeDownloadArchives(folder);
}

void CoreService::removeRetiredDownloadArchives()
{
    if (!m_downloadQueue.empty())
        return;
    for (const auto& folder : std::exchange(m_retiredDownloadLocations, {}))
        removeDownloadArchives(folder);
}

} // namespace velk::model::details::service

// The settings file: the stored settings applied after sign-in, and the switches.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/Events.h"

namespace velk::model::details::service {
namespace {

/** The one count of concurrent imports and the one flow the settings allow. */
constexpr std::int64_t kConcurrentImports = 2;
constexpr ImportFlow kImportFlow = ImportFlow::kSequential;

/** A stored integer (text in decimal; anything else reads as 0), or the default when missing. */
std::int64_t readInteger(const juce::PropertiesFile& file, const char* key, std::int64_t defaultValue)
{
    if (!file.containsKey(key))
        return defaultValue;
    return file.getValue(key).getLargeIntValue();
}

} // namespace

void CoreService::saveSettingsFile()
{
    if (!m_settingsFile || (!m_settingsFile->needsToBeSaved() && !m_settingsSaveFailed->load()))
        return;
    m_settingsFile->setNeedsToBeSaved(false);
    // The disk may be slow (a save forces the file to it): the values as they are now are
    // written beside the message thread, each save after the ones asked for before. Every save
    // writes all values, so the last one's result says whether the disk holds them.
    m_productsCacheWriter.post([write = m_writeSettingsFile, failed = m_settingsSaveFailed,
                                options = m_settingsFileOptions, properties = m_settingsFile->getAllProperties()] {
        const bool written = write(options, properties);
        failed->store(!written);
        if (!written)
            quarn::debug::logWarn("Cannot write the settings file {}; it is written again with the next save",
                                  options.getDefaultFile().getFullPathName().toStdString());
    });
}

void CoreService::saveSettingsFileAtTheEnd()
{
    saveSettingsFile();
    m_productsCacheWriter.waitForPostedJobs();
    // Only when the last save failed: once more before the values are let go.
    saveSettingsFile();
    m_productsCacheWriter.waitForPostedJobs();
}

std::optional<std::string> CoreService::storedContentLocation(PartnerId partner) const
{
    if (!m_settingsFile)
        return std::nullopt;
    // Without the parent folder no location is stored; partner 1's is the parent folder unless
    // it has a key of its own.
    auto parent = m_settingsFile->getValue(kSettingProductParentFolder).toStdString();
    if (parent.empty())
        return std::nullopt;
    if (auto own = m_settingsFile->getValue(contentLocationKey(partner)).toStdString(); !own.empty())
        return own;
    if (partner == PartnerId{1})
        return parent;
    return std::nullopt;
}

void CoreService::loadSettingsProperties()
{
    if (!m_settingsFile)
        return;
    const auto contentParent = m_settingsFile->getValue(kSettingProductParentFolder).toStdString();
    const auto downloadFolder = m_settingsFile->getValue(kSettingDownloadFolder).toStdString();

    if (contentParent.empty()) {
        // No location is stored: every partner keeps its default.
        m_partnersWithoutContentLocation.clear();
        for (const auto& partner : m_availablePartners)
            m_partnersWithoutContentLocation.insert(partner.id);
    } else {
        Locations request = currentLocations();
        request.downloadLocation = downloadFolder.empty() ? m_defaultDownloadLocation : downloadFolder;
        std::unordered_set<PartnerId> stored;
        for (auto& [partner, path] : request.contentLocations) {
            if (auto value = storedContentLocation(partner)) {
                path = std::move(*value);
                stored.insert(partner);
            }
        }
        if (request.contentLocations.empty())
            request.contentLocations.emplace(PartnerId{1}, contentParent);
        applyLocations(request, false);

        m_partnersWithoutContentLocation.clear();
        for (const auto& partner : m_availablePartners) {
            if (!stored.contains(partner.id))
                m_partnersWithoutContentLocation.insert(partner.id);
        }
    }

    const auto importFlow = importFlowFromInt(readInteger(*m_settingsFile, kSettingImportFlow, toInt(getImportFlow())));
    QUARN_CHECK(importFlow.has_value());
    if (importFlow)
        setImportFlow(*importFlow);
    setDownloadNumConcurrentThreads(
        readInteger(*m_settingsFile, kSettingConcurrentDownloads, getDownloadNumConcurrentThreads()));
    setShowNonFeaturedUpdates(m_settingsFile->getBoolValue(kSettingShowNonFeaturedUpdates, getShowNonFeaturedUpdates()));
    setIgnoreFileSizeMismatch(m_settingsFile->getBoolValue(kSettingIgnoreFileSizeMismatch, getIgnoreFileSizeMismatch()));
    setInstallLocationConfirmation(m_settingsFile->getBoolValue(kSettingInstallLocationConfirmation, true));

    if (const auto selected = readInteger(*m_settingsFile, kSettingSelectedPartnerId, 0); selected != 0)
        m_storedSelectedPartnerId = selected;
}

void CoreService::setInstallLocationConfirmation(bool value)
{
    if (value == m_installLocationConfirmation)
        return;
    m_installLocationConfirmation = value;
    broadcastEvent<events::InstallLocationConfirmationChanged>();
    if (m_settingsFile) {
        m_settingsFile->setValue(kSettingInstallLocationConfirmation, value);
        saveSettingsFile();
    }
}

void CoreService::setShowNonFeaturedUpdates(bool value)
{
    auto walk = m_productManager.beginShowNonFeaturedUpdates(value);
    if (!walk)
        return;
    // The switch holds its new value at once; the products follow it a slice per step, behind the
    // catalogue work posted before.
    broadcastEvent<events::ShowNonFeaturedUpdatesChanged>();
    if (m_settingsFile) {
        m_settingsFile->setValue(kSettingShowNonFeaturedUpdates, value);
        saveSettingsFile();
    }
    postSlices([this, walk = std::make_shared<ProductManager::NonFeaturedSwitchInSlices>(std::move(*walk))](
                   StepTimer::Clock::time_point deadline) {
        const auto result = m_productManager.addShowNonFeaturedSlice(*walk, deadline);
        if (!result)
            return false;
        endShowNonFeaturedUpdates(*result);
        return true;
    });
}

void CoreService::endShowNonFeaturedUpdates(const ProductManager::SetShowNonFeaturedVerionsResult& result)
{
    for (const auto productId : result.changedProducts)
        broadcastEvent<events::ProductExistChanged>(productId);
    if (result.listAction == ProductManager::ListAction::kListChanged) {
        m_selection.clear();
        broadcastEvent<events::ProductsListChanged>();
        broadcastEvent<events::SelectionChanged>();
    } else if (result.listAction == ProductManager::ListAction::kNewSearchNeeded) {
        searchProducts({});
    }
    fetchProductVersions(result.wantedVersions, {}, false);
    broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
}

void CoreService::setIgnoreFileSizeMismatch(bool)
{
    // The switch only ever goes on: the settings offer no way back.
    if (m_productManager.getIgnoreFileSizeMismatch())
        return;
    m_productManager.setIgnoreFileSizeMismatch(true);
    m_contentTrees.clear();
    if (m_settingsFile) {
        m_settingsFile->setValue(kSettingIgnoreFileSizeMismatch, true);
        saveSettingsFile();
    }
    broadcastEvent<events::IgnoreFileMismatchChanged>();
    broadcastEvent<events::ProductsListChanged>();
}

void CoreService::setDownloadNumConcurrentThreads(std::int64_t)
{
    if (m_importController.getNumConcurrentImports() == kConcurrentImports)
        return;
    m_importController.setNumConcurrentImports(kConcurrentImports);
    if (m_settingsFile) {
        m_settingsFile->setValue(kSettingConcurrentDownloads, juce::var(static_cast<juce::int64>(kConcurrentImports)));
        saveSettingsFile();
    }
    broadcastEvent<events::ImportNumConcurrentThreadsChanged>();
}

void CoreService::setImportFlow(ImportFlow)
{
    if (m_importController.getFlow() == kImportFlow)
        return;
    m_importController.setFlow(kImportFlow);
    if (m_settingsFile) {
        m_settingsFile->setValue(kSettingImportFlow, juce::var(static_cast<juce::int64>(toInt(kImportFlow))));
        saveSettingsFile();
    }
    broadcastEvent<events::ImportFlowChanged>();
}

} // namespace velk::model::details::service

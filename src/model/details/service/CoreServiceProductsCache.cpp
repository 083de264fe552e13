// The products cache file: the product manager's saved records between runs, written 500 ms after
// the last change and read by a full refresh. A write keeps from the file it replaces the records
// of the products still to come: those of every partner whose owned list is not in.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/ProductsCacheStream.h"
#include "model/details/ProductsCacheTree.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <utility>

namespace velk::model::details::service {
namespace {

/** Reports a failed check of the cache file under the expression text its log lines have always
    carried, which names no variable of this code. */
void reportCacheCheck(const char* expression, std::uint32_t line)
{
    quarn::debug::reportAssertion(expression, quarn::debug::trimSourcePath(__FILE__), line);
}

/** The records of the products cache file, or nothing when it gives none (missing, a folder,
    not opened, empty, cut or damaged, or a tree the manager refuses). Any thread. */
std::optional<SavedInfos> readProductsCacheFile(const juce::File& path)
{
    if (!path.existsAsFile())
        return std::nullopt;
    juce::FileInputStream inputStream(path);
    if (!inputStream.openedOk()) {
        QUARN_CHECK(inputStream.openedOk());
        return std::nullopt;
    }
    // Checked throughout: a cut or damaged file gives no tree, never a part of one.
    const auto tree = readProductsCacheTree(inputStream);
    if (!tree.isValid())
        return std::nullopt;
    // A tree of another kind or version: the saved records waiting now stay.
    auto records = readSavedInfos(tree);
    if (!records)
        reportCacheCheck("!didChange.has_value()", __LINE__);
    return records;
}

} // namespace

std::optional<juce::File> CoreService::productsCachePath() const
{
    if (!m_saveDirectory)
        return std::nullopt;
    return util::files::toLongPath(juce::File(*m_saveDirectory)).getChildFile("ProductsCache");
}

void CoreService::saveProductCacheToDisk()
{
    const auto path = productsCachePath();
    if (!path)
        return;
    // The tree belongs to the products, so it is made here, a slice per step (a catalogue of
    // 100,000 products takes a tenth of a second). Once whole, nobody else holds it, so it is
    // written elsewhere. A change while a tree is being made takes a new tree once that one is
    // written: started again at every change, a run of changes (installs one after the other)
    // would keep any tree from reaching the disk.
    if (m_productsCacheSnapshot) {
        m_productsCacheSnapshotAgain = true;
        return;
    }
    m_productsCacheSnapshotAgain = false;
    m_productsCacheChangedDuringSnapshot = false;
    m_productsCacheSnapshot = ProductsCacheSnapshot{makeSavedInfoRoot(), 0, *path};
    postSlices([this](StepTimer::Clock::time_point deadline) { return continueProductsCacheSnapshot(deadline); });
}

void CoreService::saveProductCacheIfChanged()
{
    // A tree under way takes every change made before it began taking records.
    const bool isChanged = m_productsCacheSnapshot ? m_productsCacheChangedDuringSnapshot : m_productsCacheSavePending.load();
    if (isChanged)
        saveProductCacheToDisk();
}

bool CoreService::continueProductsCacheSnapshot(std::chrono::steady_clock::time_point deadline)
{
    if (!m_productsCacheSnapshot)
        return true;
    auto& snapshot = *m_productsCacheSnapshot;
    snapshot.next = m_productManager.appendSavedRecords(snapshot.root, snapshot.next, deadline);
    if (snapshot.next < m_productManager.getAllProducts().size())
        return false;
    finishProductsCacheSnapshot();
    if (std::exchange(m_productsCacheSnapshotAgain, false))
        saveProductCacheToDisk();
    return true;
}

void CoreService::finishProductsCacheSnapshot()
{
    if (!m_productsCacheSnapshot)
        return;
    auto snapshot = std::move(*m_productsCacheSnapshot);
    m_productsCacheSnapshot.reset();
    m_productManager.appendSavedRecords(snapshot.root, snapshot.next, StepTimer::Clock::time_point::max());
    // A change after this tree began taking records may have missed it: the next tree takes it.
    if (!m_productsCacheSnapshotAgain && !std::exchange(m_productsCacheChangedDuringSnapshot, false))
        m_productsCacheSavePending = false;
    ++m_productsCacheWritesPosted;
    // Products still to come have their records only in the file: every product of a partner
    // whose owned list is not in (not opened in this run, or not yet whole).
    m_productsCacheWriter.post([tree = std::move(snapshot.root), path = std::move(snapshot.path),
                                whole = m_productManager.getPartnersWithEverySavedRecord()]() mutable {
        if (path.existsAsFile()) {
            juce::FileInputStream previous(path);
            if (previous.openedOk())
                keepRecordsMissingFrom(tree, readProductsCacheTree(previous), whole);
        }
        juce::MemoryOutputStream bytes;
        tree.writeToStream(bytes);
        tree = {};
        // Into a new file beside it, on the disk before it replaces the old one: a crash or a
        // full disk leaves the previous file whole.
        const bool written = util::files::replaceFileContent(
            path.getFullPathName().toStdString(),
            std::string_view(static_cast<const char*>(bytes.getData()), bytes.getDataSize()),
            platform::FileAccess::kOwnerOnly);
        if (!written)
            reportCacheCheck("outputStream.openedOk()", __LINE__);
    });
}

void CoreService::waitForProductsCacheWrite()
{
    finishProductsCacheSnapshot();
    // Changes the finished tree may have missed go into one more, made whole now.
    if (m_productsCacheSnapshotAgain) {
        saveProductCacheToDisk();
        finishProductsCacheSnapshot();
    }
    m_productsCacheWriter.waitForPostedJobs();
}

void CoreService::loadProductsDiskCache(std::function<void(CoreService&)> then)
{
    const auto path = productsCachePath();
    if (!path || path->getFullPathName().isEmpty()) {
        then(*this);
        return;
    }
    // On the cache writer, after the writes posted before: the newest saved records are those of
    // a write still under way, whose tree is made whole first. A catalogue of 100,000 products
    // takes a fifth of a second to read.
    finishProductsCacheSnapshot();
    ++m_productsCacheReads;
    m_productsCacheWriter.post([self = weak_from_this(), path = *path, remoteVersion = m_remoteDataVersion,
                                then = std::move(then)]() mutable {
        auto records = readProductsCacheFile(path);
        auto service = self.lock();
        if (!service)
            return;
        applyOnMessageThread(std::move(service), [remoteVersion, records = std::move(records),
                                                  then = std::move(then)](CoreService& core) mutable {
            --core.m_productsCacheReads;
            // A reset meanwhile has a catalogue of its own: the records wait for its refresh.
            if (records && !core.isOutdatedRequest(remoteVersion))
                core.m_productManager.setSavedInfos(std::move(*records));
            then(core);
        });
    });
}

} // namespace velk::model::details::service

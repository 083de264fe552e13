/*
 * Keeps the faults that tests switch on and hands them to the server as it answers requests.
 * Setters store a switch under one mutex, and the take methods look it up, copy it out and use up
 * a count in the same locked step, so two requests cannot share the last count. Route-bound
 * switches sit in lists searched oldest first, while transfer and image switches are single slots
 * that a later call overwrites. Two waits, for held requests and for held archive pieces, sleep on
 * condition variables until a release, a clear or the final stop wakes them.
 */
#include "localbackend/FaultSwitches.h"

namespace velk::localbackend {
namespace {

/** Counts below kAlways mean nothing; keep them from running forever. */
int normalisedTimes(int times) noexcept
{
    // So -1 stays -1, 3 stays 3 and -2 becomes 0. Without this, -2 in a plain counter such as
    // m_dropsLeft would be neither 0 nor kAlways, and counting down would move it further from 0.
    return times < FaultSwitches::kAlways ? 0 : times;
}

/** The route whose pages `spoilProductPages` spoils. */
constexpr std::string_view kProductVariantsPath = "/client/api/v3/productvariants";
/** The route whose pages `spoilAssetLists` spoils. */
constexpr std::string_view kAssetsPath = "/client/api/v2/assets";

} // namespace

void FaultSwitches::setRouteStatus(RouteMatch route, int status, int times)
{
    // A switch with count 0 must not enter the list: take hands out a matching value before it
    // looks at the count, so it would still apply once.
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_answers.push_back({std::move(route), RouteAnswer(status), times});
}

void FaultSwitches::setRouteResponse(RouteMatch route, CannedResponse response, int times)
{
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_answers.push_back({std::move(route), RouteAnswer(std::move(response)), times});
}

void FaultSwitches::dropAnswers(RouteMatch route, int times)
{
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_answers.push_back({std::move(route), RouteAnswer(DroppedAnswer{}), times});
}

void FaultSwitches::failNextRequest(RouteMatch route, int status)
{
    // Appended behind the switches already listed, so an older one that matches the same request
    // is used first.
    setRouteStatus(std::move(route), status, 1);
}

void FaultSwitches::setRouteDelay(RouteMatch route, std::chrono::milliseconds delay, int times)
{
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_delays.push_back({std::move(route), delay, times});
}

void FaultSwitches::holdRequests(RouteMatch route, int times)
{
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    // The bool carries no information; awaitRequestRelease only asks whether take found a matching
    // hold.
    m_holds.push_back({std::move(route), true, times});
}

void FaultSwitches::releaseHeldRequests(std::uint64_t count)
{
    {
        const std::lock_guard lock(m_mutex);
        m_requestsReleased += count;
    }
    // Wakes all waiters, since count may cover several. With three requests held and a count of 2,
    // two take a release each and the third finds 0 and sleeps on.
    m_heldReleased.notify_all();
}

bool FaultSwitches::awaitRequestRelease(std::string_view method, std::string_view path, const QueryParameters& query)
{
    std::unique_lock lock(m_mutex);
    // The hold's count is used up here, on arrival, not when the request is let go.
    if (!take(m_holds, method, path, query))
        return true;
    // Remembers which clear came last, so that a clear during the wait can be told from a release.
    // The wait gives up the mutex, which lets other threads get in to do either.
    const auto cleared = m_holdsCleared;
    m_heldReleased.wait(lock, [&] { return m_stopping || m_requestsReleased > 0 || m_holdsCleared != cleared; });
    if (m_stopping)
        return false;
    // A request freed by a clear takes no release: clear has set the counter to 0, and lowering an
    // unsigned 0 would wrap to a huge number and let later held requests through.
    if (m_holdsCleared == cleared)
        --m_requestsReleased;
    return true;
}

void FaultSwitches::dropArchiveTransfers(std::uint64_t afterBytes, int times)
{
    const std::lock_guard lock(m_mutex);
    m_dropAfterBytes = afterBytes;
    // Replaces the earlier drop switch, count included; a count of 0 turns it off.
    m_dropsLeft = normalisedTimes(times);
}

void FaultSwitches::stallArchiveTransfers(std::chrono::milliseconds duration, std::uint64_t afterBytes, int times)
{
    const std::lock_guard lock(m_mutex);
    m_stall = duration;
    m_stallAfterBytes = afterBytes;
    m_stallsLeft = normalisedTimes(times);
}

void FaultSwitches::throttleArchiveTransfers(std::uint64_t bytesPerStep, std::chrono::milliseconds step)
{
    const std::lock_guard lock(m_mutex);
    m_throttleBytes = bytesPerStep;
    m_throttleStep = step;
}

void FaultSwitches::holdArchiveTransfers(bool hold)
{
    {
        const std::lock_guard lock(m_mutex);
        m_holdArchives = hold;
        // Reset in both directions, so pieces released before a hold begins do not count towards
        // it.
        m_piecesReleased = 0;
    }
    m_pieceReleased.notify_all();
}

void FaultSwitches::releaseArchivePieces(std::uint64_t count)
{
    {
        const std::lock_guard lock(m_mutex);
        m_piecesReleased += count;
    }
    m_pieceReleased.notify_all();
}

bool FaultSwitches::awaitArchivePiece()
{
    std::unique_lock lock(m_mutex);
    // The mutex is free while this sleeps, so switches can be changed and other transfers can go
    // on.
    m_pieceReleased.wait(lock, [this] { return m_stopping || !m_holdArchives || m_piecesReleased > 0; });
    if (m_stopping)
        return false;
    // With the hold off there may be no released piece to take, and lowering 0 would wrap around.
    if (m_holdArchives)
        --m_piecesReleased;
    return true;
}

void FaultSwitches::stopWaits()
{
    {
        const std::lock_guard lock(m_mutex);
        // Nothing here sets this back, not even clear, so a wait that starts after the stop ends
        // at once too.
        m_stopping = true;
    }
    m_pieceReleased.notify_all();
    m_heldReleased.notify_all();
}

void FaultSwitches::setIgnoreRange(bool ignore)
{
    const std::lock_guard lock(m_mutex);
    m_ignoreRange = ignore;
}

void FaultSwitches::setRangeFault(RangeFault fault)
{
    const std::lock_guard lock(m_mutex);
    m_rangeFault = fault;
}

void FaultSwitches::spoilPartner(std::int64_t partnerId, PartnerDefect defect, int times)
{
    const std::lock_guard lock(m_mutex);
    // Unlike the route switches, a count of 0 has an effect here: it removes the partner's defect.
    if (normalisedTimes(times) == 0)
        m_partnerDefects.erase(partnerId);
    else
        m_partnerDefects.insert_or_assign(partnerId, SpoiltPartner{defect, times});
}

std::unordered_map<std::int64_t, PartnerDefect> FaultSwitches::takePartnerDefects()
{
    const std::lock_guard lock(m_mutex);
    std::unordered_map<std::int64_t, PartnerDefect> defects;
    for (auto it = m_partnerDefects.begin(); it != m_partnerDefects.end();) {
        defects.emplace(it->first, it->second.defect);
        // A count of 2 goes to 1 and the entry stays; the next call brings it to 0 and erases it,
        // after its defect was copied out. erase returns the following entry, so the loop must not
        // advance again.
        if (it->second.remaining != kAlways && --it->second.remaining == 0)
            it = m_partnerDefects.erase(it);
        else
            ++it;
    }
    return defects;
}

void FaultSwitches::spoilProductPages(ProductPageDefect defect, QueryParameters query, int times)
{
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    // takeProductPageDefect passes the same path and method, so only the query tells these
    // switches apart.
    m_pageDefects.push_back({{std::string(kProductVariantsPath), "GET", std::move(query)}, defect, times});
}

std::optional<ProductPageDefect> FaultSwitches::takeProductPageDefect(const QueryParameters& query)
{
    const std::lock_guard lock(m_mutex);
    return take(m_pageDefects, "GET", kProductVariantsPath, query);
}

void FaultSwitches::spoilAssetLists(AssetListDefect defect, QueryParameters query, int times)
{
    if (normalisedTimes(times) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    m_assetListDefects.push_back({{std::string(kAssetsPath), "GET", std::move(query)}, defect, times});
}

std::optional<AssetListDefect> FaultSwitches::takeAssetListDefect(const QueryParameters& query)
{
    const std::lock_guard lock(m_mutex);
    return take(m_assetListDefects, "GET", kAssetsPath, query);
}

void FaultSwitches::setChunkedArchiveTransfers(bool chunked)
{
    const std::lock_guard lock(m_mutex);
    m_chunkedArchives = chunked;
}

void FaultSwitches::growArchive(std::int64_t packageId, std::uint16_t extraBytes)
{
    const std::lock_guard lock(m_mutex);
    if (extraBytes == 0)
        m_archiveGrowth.erase(packageId);
    else
        m_archiveGrowth[packageId] = extraBytes;
}

void FaultSwitches::setEndlessPaging(bool endless)
{
    const std::lock_guard lock(m_mutex);
    m_endlessPaging = endless;
}

void FaultSwitches::oversizeImages(OversizedImage image, int times)
{
    const std::lock_guard lock(m_mutex);
    m_oversizedImage = image;
    m_oversizedImagesLeft = normalisedTimes(times);
}

std::uint64_t FaultSwitches::oversizedImageBytesSent() const
{
    const std::lock_guard lock(m_mutex);
    return m_oversizedImageBytesSent;
}

void FaultSwitches::clear()
{
    const std::lock_guard lock(m_mutex);
    m_answers.clear();
    m_delays.clear();
    m_holds.clear();
    m_requestsReleased = 0;
    // Held requests compare this number with the one they saw on arrival. With the releases just
    // set to 0, it is what lets them go.
    ++m_holdsCleared;
    // Notifying under the lock is fine: woken threads need the mutex to go on, so they see the
    // state after the whole reset.
    m_heldReleased.notify_all();
    m_dropsLeft = 0;
    m_stallsLeft = 0;
    m_throttleBytes = 0;
    m_holdArchives = false;
    m_piecesReleased = 0;
    m_ignoreRange = false;
    m_rangeFault = RangeFault::kNone;
    m_partnerDefects.clear();
    m_pageDefects.clear();
    m_assetListDefects.clear();
    m_chunkedArchives = false;
    m_archiveGrowth.clear();
    m_endlessPaging = false;
    m_oversizedImagesLeft = 0;
    m_oversizedImageBytesSent = 0;
    m_pieceReleased.notify_all();
}

// The caller must hold m_mutex, as this takes no lock itself. The definition can stay out of the
// header because the template is private and its calls are all in this file.
template <typename T>
std::optional<T> FaultSwitches::take(
    std::vector<Counted<T>>& switches, std::string_view method, std::string_view path, const QueryParameters& query)
{
    for (auto it = switches.begin(); it != switches.end(); ++it) {
        if (!it->route.matches(method, path, query))
            continue;
        // Copied, not moved, because the switch may stay in the list for further requests; the
        // copy also outlives the erase below.
        T value = it->value;
        // kAlways is tested first so that it is never counted down. A count of 1 reaches 0 and the
        // switch goes, which makes the next matching one the oldest.
        if (it->remaining != kAlways && --it->remaining <= 0)
            switches.erase(it);
        return value;
    }
    return std::nullopt;
}

std::optional<RouteAnswer> FaultSwitches::takeAnswer(
    std::string_view method, std::string_view path, const QueryParameters& query)
{
    const std::lock_guard lock(m_mutex);
    return take(m_answers, method, path, query);
}

std::optional<std::chrono::milliseconds> FaultSwitches::takeDelay(
    std::string_view method, std::string_view path, const QueryParameters& query)
{
    const std::lock_guard lock(m_mutex);
    return take(m_delays, method, path, query);
}

ArchiveTransferPlan FaultSwitches::takeArchivePlan()
{
    const std::lock_guard lock(m_mutex);
    ArchiveTransferPlan plan;
    plan.chunked = m_chunkedArchives;
    plan.throttleBytes = m_throttleBytes;
    plan.throttleStep = m_throttleStep;
    // Drop and stall are counted apart, so one transfer can get both and use up one of each. The
    // plan is a copy: later changes to these switches leave a transfer already planned as it was.
    if (m_dropsLeft != 0) {
        plan.dropAfterBytes = m_dropAfterBytes;
        if (m_dropsLeft != kAlways)
            --m_dropsLeft;
    }
    if (m_stallsLeft != 0) {
        plan.stall = m_stall;
        plan.stallAfterBytes = m_stallAfterBytes;
        if (m_stallsLeft != kAlways)
            --m_stallsLeft;
    }
    return plan;
}

bool FaultSwitches::isIgnoringRange() const
{
    const std::lock_guard lock(m_mutex);
    return m_ignoreRange;
}

RangeFault FaultSwitches::rangeFault() const
{
    const std::lock_guard lock(m_mutex);
    return m_rangeFault;
}

std::uint16_t FaultSwitches::archiveGrowth(std::int64_t packageId) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_archiveGrowth.find(packageId);
    // growArchive erases the entry for 0 extra bytes, so a missing entry and no growth are the
    // same.
    return found == m_archiveGrowth.end() ? 0 : found->second;
}

bool FaultSwitches::isEndlessPaging() const
{
    const std::lock_guard lock(m_mutex);
    return m_endlessPaging;
}

std::optional<OversizedImage> FaultSwitches::takeOversizedImage()
{
    const std::lock_guard lock(m_mutex);
    if (m_oversizedImagesLeft == 0)
        return std::nullopt;
    if (m_oversizedImagesLeft != kAlways)
        --m_oversizedImagesLeft;
    return m_oversizedImage;
}

void FaultSwitches::countOversizedImageBytes(std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_oversizedImageBytesSent += bytes;
}

} // namespace velk::localbackend

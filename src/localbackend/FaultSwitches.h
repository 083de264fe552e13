#pragma once

#include "localbackend/RouteMatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace velk::localbackend {

/** How archive requests with a "Range" header are answered while a range fault is on. */
enum class RangeFault : std::uint8_t {
    kNone,          ///< the range as asked: 206 with "Content-Range"
    kUnsatisfiable, ///< 416 with "Content-Range: bytes */<size>", as from a server that will not resume
    kFromStart,     ///< 206 with the whole archive and "Content-Range: bytes 0-<last>/<size>"
};

/** What is wrong with one partner's entry of the partners answer while it is spoilt. */
enum class PartnerDefect : std::uint8_t {
    kEmptyDisplayName, ///< "displayName" is ""
    kNoDisplayName,    ///< no "displayName" key
    kNoId,             ///< no "id" key
};

/** What is wrong with a product-variants page while it is spoilt. */
enum class ProductPageDefect : std::uint8_t {
    kNumbersAsTexts, ///< every number of the page (its index, totals and the products' ids) is its decimal text
    /** The page's totals count one product more (and the pages that takes), the items as they
        are: the answer of a list that grew while it was paged. */
    kTotalGrown,
};

/** What is wrong with an asset-list page while it is spoilt. */
enum class AssetListDefect : std::uint8_t {
    /** Every asset's path climbs out of the product's folder: "../" before the path it has. */
    kPathsOutside,
};

/** What one archive transfer is to suffer, decided when its answer starts. A plain value. */
struct ArchiveTransferPlan {
    /** Close the connection without finishing once this many body bytes have been sent. */
    std::optional<std::uint64_t> dropAfterBytes;
    /** Pause this long once `stallAfterBytes` body bytes have been sent (0: before the first). */
    std::chrono::milliseconds stall{0};
    std::uint64_t stallAfterBytes = 0;
    /** Send the body with chunked transfer coding, without "Content-Length". */
    bool chunked = false;
    /** Send at most this many body bytes at a time (0: no limit), each piece after `throttleStep`. */
    std::uint64_t throttleBytes = 0;
    std::chrono::milliseconds throttleStep{0};
};

/** How the image answers are oversized while the switch is on. A plain value. */
struct OversizedImage {
    /** Body bytes: the image's PNG followed by zero bytes. */
    std::uint64_t bytes = 0;
    /** Sent with chunked transfer coding, without "Content-Length". */
    bool chunked = false;
};

/** A whole answer that replaces what a route would serve. A plain value. */
struct CannedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    /** Further headers, e.g. "Location" for a redirect. */
    std::vector<std::pair<std::string, std::string>> headers;
};

/** A request that gets no answer: its connection is closed after the status line and headers,
    before the body they announce, as when a network in between drops it. */
struct DroppedAnswer {
    friend bool operator==(const DroppedAnswer&, const DroppedAnswer&) = default;
};

/** What a switched route answers instead: a status (with a small JSON error body), a canned
    answer, or nothing (the connection closed). */
using RouteAnswer = std::variant<int, CannedResponse, DroppedAnswer>;

/** The fault switches of the local backend: statuses, delays and broken transfers that tests
    switch on to see how a client copes.

    Thread: every method may be called from any thread, also while the server is answering;
    a switch takes effect from the next request that reaches the point where it is consulted.
    Counted switches ("times") are used up one per affected request; kAlways never runs out. */
class FaultSwitches {
public:
    static constexpr int kAlways = -1;

    /** Answers every matching request (up to `times` of them) with `status` and a small JSON
        error body instead of serving it. 401 answers carry a "WWW-Authenticate" header. Later
        calls add further switches; the oldest matching one that is not used up applies. */
    void setRouteStatus(RouteMatch route, int status, int times = kAlways);
    /** Answers every matching request (up to `times` of them) with the canned answer instead
        of serving it: for bodies a real backend might send that the catalogue never does
        (wrong page totals, missing keys, no JSON, redirects). Shares the list and the order of
        `setRouteStatus`. */
    void setRouteResponse(RouteMatch route, CannedResponse response, int times = kAlways);
    /** Closes the connection of every matching request (up to `times` of them) before its
        answer's body: the client sees the answer cut off, as from a network that dropped it.
        Shares the list and the order of `setRouteStatus`. */
    void dropAnswers(RouteMatch route, int times = kAlways);
    /** One-off status (401 or 403, or any other) for the next request the route matches. */
    void failNextRequest(RouteMatch route, int status);
    /** Holds every matching request (up to `times`) for `delay` before it is answered (before
        a status switch applies). The wait ends early when the server stops. */
    void setRouteDelay(RouteMatch route, std::chrono::milliseconds delay, int times = kAlways);

    /** Holds every matching request (up to `times` of them), once it is recorded and before a
        delay or an answer switch applies, until `releaseHeldRequests` lets it go: a request that
        stays under way exactly as long as a test says. The wait ends early when the server stops
        (the request is then answered 503) and when the switches are cleared. */
    void holdRequests(RouteMatch route, int times = kAlways);
    /** Lets `count` more held requests go, whichever take them first, now or when they come. */
    void releaseHeldRequests(std::uint64_t count = 1);

    /** Cuts the next `times` archive transfers after `afterBytes` body bytes: the connection
        is closed without the rest. A transfer whose body is not longer still counts. */
    void dropArchiveTransfers(std::uint64_t afterBytes, int times = 1);
    /** Pauses the next `times` archive transfers for `duration` once `afterBytes` body bytes
        have been sent (0: right after the headers). */
    void stallArchiveTransfers(std::chrono::milliseconds duration, std::uint64_t afterBytes = 0, int times = 1);
    /** While on (bytesPerStep above 0), archive bodies are sent `bytesPerStep` bytes at a time,
        each piece after a pause of `step`: a slow transfer that a client can interrupt at any
        point. */
    void throttleArchiveTransfers(std::uint64_t bytesPerStep, std::chrono::milliseconds step);
    /** While on, each piece of an archive body (of the throttle's size while throttled) waits
        until `releaseArchivePieces` lets it go: a transfer that moves exactly as far as a test
        says, however slowly the client takes it. Off lets every waiting and later piece go, and
        forgets pieces released but not taken. Waits end when the server stops. */
    void holdArchiveTransfers(bool hold);
    /** Lets `count` more pieces of held archive transfers go, whichever transfers take them. */
    void releaseArchivePieces(std::uint64_t count = 1);
    /** While on, archive requests with a "Range" header get 200 and the whole archive. */
    void setIgnoreRange(bool ignore);
    /** While on (not kNone), archive requests with a "Range" header are answered as the fault
        says; an ignored range (setIgnoreRange) goes first. */
    void setRangeFault(RangeFault fault);
    /** The next `times` partners answers carry the partner's entry with the defect, the other
        entries as the catalogue has them. A later call for the same partner replaces its switch. */
    void spoilPartner(std::int64_t partnerId, PartnerDefect defect, int times = kAlways);
    /** The next `times` product-variants pages asked for with the query parameters of `query`
        (others may be present; empty: every page) are sent with the defect, as a proxy in between
        might have mangled them. Later calls add further switches; the oldest matching one that is
        not used up applies. A request answered by a status or canned answer switch is not counted. */
    void spoilProductPages(ProductPageDefect defect, QueryParameters query = {}, int times = kAlways);
    /** The next `times` asset-list pages asked for with the query parameters of `query` (others
        may be present; empty: every page) are sent with the defect, as a proxy in between might
        have mangled them. Later calls add further switches; the oldest matching one that is not
        used up applies. A request answered by a status or canned answer switch is not counted. */
    void spoilAssetLists(AssetListDefect defect, QueryParameters query = {}, int times = kAlways);
    /** While on, archives are sent with chunked transfer coding and without "Content-Length"
        (ranges are still answered with 206 and "Content-Range"). */
    void setChunkedArchiveTransfers(bool chunked);
    /** From now on the package's archive is `extraBytes` longer, for its download address (size
        and checksum) and for its transfers alike, as when a package is replaced between two
        attempts of a download: a zip comment of that length is added, the files stay the same.
        0 restores the catalogue's archive. Archives served from a file are not changed. */
    void growArchive(std::int64_t packageId, std::uint16_t extraBytes);
    /** While on, every page of product variants, assets and packages claims a next page. */
    void setEndlessPaging(bool endless);
    /** The next `times` image answers (product thumbnails, partner icons and wide logos) are
        `image.bytes` long, sent in pieces as the client takes them. */
    void oversizeImages(OversizedImage image, int times = 1);
    /** Body bytes of oversized images sent so far, since the last clear: less than the images'
        length when the client stopped taking them. */
    [[nodiscard]] std::uint64_t oversizedImageBytesSent() const;

    /** Switches everything off. */
    void clear();

    /** For the server: the answer a request is to get instead, using up one count. */
    [[nodiscard]] std::optional<RouteAnswer> takeAnswer(
        std::string_view method, std::string_view path, const QueryParameters& query);
    /** For the server: the delay a request is to wait, using up one count. */
    [[nodiscard]] std::optional<std::chrono::milliseconds> takeDelay(
        std::string_view method, std::string_view path, const QueryParameters& query);
    /** For the server: waits while a hold matches the request (using up one count), until it
        is released; false when the server stops first. */
    [[nodiscard]] bool awaitRequestRelease(std::string_view method, std::string_view path, const QueryParameters& query);
    /** For the server: whether archive requests with a "Range" get the whole archive (200). */
    [[nodiscard]] bool isIgnoringRange() const;
    /** For the server: how a "Range" of an archive request that is not ignored is answered. */
    [[nodiscard]] RangeFault rangeFault() const;
    /** For the server: the plan of an archive transfer that starts now (not of a refused range),
        using up one count of each transfer switch. */
    [[nodiscard]] ArchiveTransferPlan takeArchivePlan();
    /** For the server: waits until the next piece of an archive body may go (at once while
        transfers are not held), using up one released piece; false when the server stops first. */
    [[nodiscard]] bool awaitArchivePiece();
    /** For the server, as it stops: ends every wait for a piece, now and later. */
    void stopWaits();
    /** For the server: the defects of the partners answer that starts now, by partner id, using
        up one count of each. */
    [[nodiscard]] std::unordered_map<std::int64_t, PartnerDefect> takePartnerDefects();
    /** For the server: the defect of the product-variants page answered now, using up one count. */
    [[nodiscard]] std::optional<ProductPageDefect> takeProductPageDefect(const QueryParameters& query);
    /** For the server: the defect of the asset-list page answered now, using up one count. */
    [[nodiscard]] std::optional<AssetListDefect> takeAssetListDefect(const QueryParameters& query);
    /** For the server: the bytes the package's archive is grown by (0: none). */
    [[nodiscard]] std::uint16_t archiveGrowth(std::int64_t packageId) const;
    [[nodiscard]] bool isEndlessPaging() const;
    /** For the server: how the image answer that starts now is oversized, using up one count. */
    [[nodiscard]] std::optional<OversizedImage> takeOversizedImage();
    /** For the server: counts body bytes of an oversized image that went out. */
    void countOversizedImageBytes(std::uint64_t bytes);

private:
    template <typename T>
    struct Counted {
        RouteMatch route;
        T value;
        int remaining = kAlways;
    };

    template <typename T>
    static std::optional<T> take(std::vector<Counted<T>>& switches, std::string_view method, std::string_view path,
        const QueryParameters& query);

    mutable std::mutex m_mutex;
    std::vector<Counted<RouteAnswer>> m_answers; // guarded by m_mutex
    std::vector<Counted<std::chrono::milliseconds>> m_delays; // guarded by m_mutex
    std::vector<Counted<bool>> m_holds; // guarded by m_mutex
    std::uint64_t m_requestsReleased = 0; // guarded by m_mutex; released and not yet taken
    std::uint64_t m_holdsCleared = 0; // guarded by m_mutex; raised by clear, which lets every held request go
    std::condition_variable m_heldReleased; // signalled when held requests may go or waits end
    std::uint64_t m_dropAfterBytes = 0; // guarded by m_mutex
    int m_dropsLeft = 0; // guarded by m_mutex
    std::chrono::milliseconds m_stall{0}; // guarded by m_mutex
    std::uint64_t m_stallAfterBytes = 0; // guarded by m_mutex
    int m_stallsLeft = 0; // guarded by m_mutex
    std::uint64_t m_throttleBytes = 0; // guarded by m_mutex
    std::chrono::milliseconds m_throttleStep{0}; // guarded by m_mutex
    bool m_holdArchives = false; // guarded by m_mutex
    std::uint64_t m_piecesReleased = 0; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::condition_variable m_pieceReleased; // signalled when a held piece may go or waits end
    bool m_ignoreRange = false; // guarded by m_mutex
    RangeFault m_rangeFault = RangeFault::kNone; // guarded by m_mutex
    struct SpoiltPartner {
        PartnerDefect defect;
        int remaining = kAlways;
    };
    std::unordered_map<std::int64_t, SpoiltPartner> m_partnerDefects; // guarded by m_mutex
    std::vector<Counted<ProductPageDefect>> m_pageDefects; // guarded by m_mutex
    std::vector<Counted<AssetListDefect>> m_assetListDefects; // guarded by m_mutex
    bool m_chunkedArchives = false; // guarded by m_mutex
    std::unordered_map<std::int64_t, std::uint16_t> m_archiveGrowth; // guarded by m_mutex
    bool m_endlessPaging = false; // guarded by m_mutex
    OversizedImage m_oversizedImage; // guarded by m_mutex
    int m_oversizedImagesLeft = 0; // guarded by m_mutex
    std::uint64_t m_oversizedImageBytesSent = 0; // guarded by m_mutex
};

} // namespace velk::localbackend

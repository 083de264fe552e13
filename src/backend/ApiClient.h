#pragma once

#include "backend/AccountRecords.h"
#include "backend/AuthorizationData.h"
#include "backend/CatalogueRecords.h"
#include "backend/ContentClientCache.h"
#include "backend/ErrorStatus.h"
#include "backend/NetworkTimeout.h"
#include "backend/PackageDownloadEndpointRequest.h"
#include "backend/PackageDownloadResult.h"
#include "backend/PackageRecords.h"
#include "backend/PackageTransferTiming.h"
#include "backend/ProductVariantsQuery.h"
#include "backend/PurchaseFilter.h"
#include "backend/RefreshTokenData.h"
#include "backend/TaskProgress.h"
#include "backend/TlsTrust.h"
#include "backend/TokenData.h"
#include "backend/UserDataRequest.h"
#include "model/Identities.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velk::backend {

/** The client of the maker's backend (REST under "/client/api/" on the content host) and of its
    identity service (token, logout and sign-in page below the authorisation base URL), over
    HTTPS with JSON bodies.

    It holds the sign-in of one user as a set of tokens (in memory only) and tells its owner of
    every change through three callbacks. Authenticated requests send the access token as a
    bearer token, refresh it first when it has expired, and after a 401 or 403 refresh once and
    send once more. They share one connection to the content host, kept open between requests
    while keep-alive is on; the identity service's requests and the static requests open a
    connection of their own each time. Every exchange writes a request and an outcome line to
    the log (tag "ApiClient"); tokens, form fields and the "Authorization" header never do.

    Failures are values: requests return std::expected of the result and ErrorStatus, token
    operations an optional ErrorStatus (empty means success). Nothing throws.

    Thread: an instance has no lock; it is used by one thread at a time (the product service's
    task thread), and its callbacks run synchronously on that thread. The static operations
    touch no instance and may run on any thread at the same time. Ownership: the private part is
    held by shared ownership and made in the constructor; the owner holds the client itself and
    clears the callbacks before dropping it. */
class ApiClient {
public:
    using ErrorStatus = backend::ErrorStatus;
    using TokenData = backend::TokenData;
    using AuthorizationData = backend::AuthorizationData;
    using RefreshTokenData = backend::RefreshTokenData;
    using ProductVariantsQuery = backend::ProductVariantsQuery;
    using UserDataRequest = backend::UserDataRequest;
    using PurchaseFilter = backend::PurchaseFilter;
    using PurchaseFilters = backend::PurchaseFilters;
    using PackageDownloadEndpoint = backend::PackageDownloadEndpoint;
    using PackageDownloadEndpointRequest = backend::PackageDownloadEndpointRequest;
    using PackageDownloadResult = backend::PackageDownloadResult;

    /** A request's result or its failure kind. */
    template<typename T>
    using Result = std::expected<T, ErrorStatus>;

    using RefreshTokenCallback = std::function<void(const RefreshTokenData&)>;
    using SignInCallback = std::function<void()>;

    /** Called by downloadPackage before every attempt: the download address and where the file
        on disk stands, or a failure kind that becomes the attempt's result. */
    using EndpointRequestFunction = std::function<Result<PackageDownloadEndpointRequest>()>;
    /** Called by downloadPackage with every chunk of the archive, in order, and the progress of
        the current transfer; during the waits between attempts once per second with an empty
        chunk. Answers false to stop. */
    using ContentReceiver = std::function<bool(std::span<const char> chunk, TaskProgress progress)>;
    /** Called by downloadPartnerThumbnailBatch with each URL and its body (nothing when the
        request failed or the body is empty). Answers false to stop the batch. */
    using ThumbnailCallback = std::function<bool(std::string_view url, std::optional<std::string> body)>;

    /** A client for the identity service at `authBaseUrl` (an origin followed by a path, as the
        client details announce it) and the backend at `contentHost` (an "https://" origin).
        `networkTimeout`: the connection, read and write time-out of its connections (longer in
        tests that hold a request). Never fails: an empty argument, or a base URL without origin
        or path, is reported as a failed check and construction goes on. No connection is opened
        yet. Any thread. */
    ApiClient(std::string_view authBaseUrl, std::string contentHost, TlsTrust trust = {},
              std::chrono::milliseconds networkTimeout = kNetworkTimeout);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Connection ---------------------------------------------------------------------------

    /** Whether tokens are held. */
    [[nodiscard]] bool isAuthenticated() const noexcept;

    /** Keeps the content-host connection open between requests from now on. */
    void enableKeepAlive();

    /** Whether the content-host connection is kept open between requests. */
    [[nodiscard]] bool isKeepAliveEnabled() const noexcept;

    /** Stops keeping the content-host connection open. With `closeConnection` and an open
        connection, sends one last GET of the client details (no token) that asks the server to
        close it, and returns whether any response came; otherwise returns true. Returns true at
        once when keep-alive was off. */
    bool disableKeepAlive(bool closeConnection);

    // Sign-in tokens -------------------------------------------------------------------------

    /** Exchanges an authorisation code for tokens. Errors: kNotAuthenticated for an empty code,
        client id or redirect URI (nothing sent); kBadRequest while tokens are held (nothing sent,
        the held sign-in stays, a warning is logged); the failure kind of the token endpoint;
        kBadRequest for an unusable answer. Fires the signed-in and refresh-token callbacks on
        success. */
    std::optional<ErrorStatus> authenticate(const AuthorizationData& data);

    /** Replaces the tokens with new ones obtained with a refresh token; the held tokens are
        dropped before the request, so a failure leaves the client signed out. Errors:
        kNotAuthenticated for an empty token or client id (nothing changes); the failure kind of
        the token endpoint; kBadRequest for an unusable answer. Callbacks as for authenticate,
        and signed-out when a failure ends a held sign-in. */
    std::optional<ErrorStatus> refreshTokens(const RefreshTokenData& data);

    /** Ends the sign-in at the identity service: drops the tokens, then sends the logout.
        Success without a request when no tokens are held. Fires no callback. */
    std::optional<ErrorStatus> logout();

    /** logout() followed by the signed-out callback, when tokens were held; the logout's
        result. */
    std::optional<ErrorStatus> signOut();

    /** The sign-in page's address: the authorisation host, base path and "/auth". */
    [[nodiscard]] std::string getAuthUrl() const;

    /** Replaces the callable fired with the new refresh token and client id after every grant;
        an empty one clears it. */
    void setRefreshTokenCallback(RefreshTokenCallback callback);
    /** Replaces the callable fired when tokens are obtained while none were held. */
    void setSignedInCallback(SignInCallback callback);
    /** Replaces the callable fired when held tokens are lost by a failed grant or a sign-out. */
    void setSignedOutCallback(SignInCallback callback);

    // Static requests (no instance, no token, a connection of their own) ----------------------

    /** GET "/client/api/v3/clientdetails" with "clientId" from the origin of `contentUrl`.
        Errors: HTTP failure kinds; kInvalidResponse for a body that is not JSON or lacks a
        required key. Any thread. */
    [[nodiscard]] static Result<ClientAppDetails> makeClientAppDetailsRequest(std::string_view contentUrl,
                                                                              std::string_view clientId,
                                                                              const TlsTrust& trust = {});

    /** One entry of the partners answer that was left out. A plain value. */
    struct DroppedPartner {
        /** Its place in the answer, from 0. */
        std::size_t position = 0;
        /** What names it: its place and whichever of id, display name and alias it has, e.g.
            `entry 1 (id 2, alias "b")`. */
        std::string entry;
        /** Why it cannot be used, e.g. `an empty "displayName"`. */
        std::string reason;

        friend bool operator==(const DroppedPartner&, const DroppedPartner&) = default;
    };

    /** The partners answer: the usable partners in order, and the entries left out (without an
        id, a display name or another required key). A plain value. */
    struct PartnerList {
        std::vector<Partner> partners;
        std::vector<DroppedPartner> dropped;
    };

    /** GET "/client/api/v3/partners" from the origin of `contentUrl`: the usable partners in
        order (unusable ones are dropped, each with a warning naming it and why). Errors: HTTP
        failure kinds; kInvalidResponse for a body that is not a JSON array. Any thread. */
    [[nodiscard]] static Result<std::vector<Partner>> getPartners(std::string_view contentUrl,
                                                                  const TlsTrust& trust = {});
    /** `getPartners` that also names the entries dropped. Any thread. */
    [[nodiscard]] static Result<PartnerList> getPartnerList(std::string_view contentUrl, const TlsTrust& trust = {});

    // Downloads (no instance, no token) -------------------------------------------------------

    /** Downloads one package archive to the caller's receiver, resuming and retrying.

        Every attempt first calls `makeEndpointRequest`; its failure kind is the attempt's result,
        `alreadyComplete` ends the download with success at once. Otherwise the archive is fetched
        from the endpoint's address on a connection of its own, with "Range: bytes=<offset>-" when
        the offset is above 0, and every chunk goes to `contentReceiver` as it arrives (nothing is
        held in memory). Only bytes that continue the file at the offset reach the receiver: of a
        200 answer to a range request the first `offset` bytes are dropped. An attempt that ends
        without a response gives kNoResponse, one whose answer began and then timed out (6 s
        without data) or ended before the package was whole gives kTransferCut; both are retried,
        asking for the address and offset again, up to 4 attempts in all, after waits of 2, 6 and
        10 s during which the receiver is called once a second with an empty chunk (false ends the
        download with kNoResponse).

        Errors: the endpoint request's own failure kind; kUnauthorized for a 401 or 403 answer,
        kServerError for a status of 500 to 599, kBadRequest for any other refused status (200,
        or 206 on a resumed transfer, are taken);
        kRangeRefused when a resumed transfer is answered 416 or with a 206 whose "Content-Range"
        does not continue the file at the offset or is of another size (nothing reaches the
        receiver: the caller drops the bytes on disk and starts over); kCertificateRejected when
        the download server's certificate is not accepted (another attempt would meet the same
        one); kCanceled when the
        receiver answers false during a transfer; kInvalidResponse for an unusable request
        record (no address, an offset outside the package), an address that is no HTTPS origin, a
        "Content-Length" that is not a number, and more bytes than the package holds;
        kNoResponse or kTransferCut when the fourth attempt fails for lack of a complete answer,
        as that attempt failed; kBadRequest when a callable is empty (a failed check). Only
        kNoResponse and kTransferCut are retried. An offset equal to the
        package size is success without a transfer.

        Success: the `totalSize` of the last request record. Thread: the caller's (an import
        thread), which it blocks for the transfer and the waits; both callables run on it and are
        released when the call returns. Reentrant: downloads may run on several threads at once.
        The archive's address is logged without its query, which may carry a signature. `trust`:
        the certificate authorities the connections trust besides the system's. `timing`: the
        transfer's time-out and the step of the waits, shortened only by tests. */
    [[nodiscard]] static Result<PackageDownloadResult> downloadPackage(EndpointRequestFunction makeEndpointRequest,
                                                                       ContentReceiver contentReceiver,
                                                                       const TlsTrust& trust = {},
                                                                       const PackageTransferTiming& timing = {});

    /** GET of an absolute "https://" URL without token, on the kept-alive connection of `cache`
        for its origin (the cache is made in the holder when it is empty, and the connection when
        the origin has none). The body (empty for a 204), or nothing for any failure (logged at
        level error), a body over 16 MiB included: that one is stopped while it arrives, never
        held whole. Thread: any; calls sharing one cache must not overlap. */
    [[nodiscard]] static std::optional<std::string> downloadContent(std::string_view url,
                                                                    std::unique_ptr<ContentClientCache>& cache,
                                                                    const TlsTrust& trust = {});

    /** Fetches the icon and the horizontal thumbnail (when present) of every partner: one
        connection per origin, each URL once (in ascending order within its origin), the last
        request of an origin asking the server to close. `callback` gets each URL with its body,
        or nothing when the request failed or the body is empty or over 16 MiB (stopped while it
        arrives); when it answers false nothing
        further is fetched. No partners: no request. Thread: any; the callable runs on it and is
        released when the call returns. */
    static void downloadPartnerThumbnailBatch(const std::vector<Partner>& partners, ThumbnailCallback callback,
                                              const TlsTrust& trust = {});

    // Authenticated requests -----------------------------------------------------------------
    // Each needs tokens (kNotAuthenticated, nothing sent, without), returns the failure kind of
    // its exchange or of a failed refresh, and kInvalidResponse for a body that is not JSON.

    /** POST "/client/api/v3/users" with the application's facts. kNotAuthenticated also when
        the platform, its version or the application version is empty. */
    [[nodiscard]] Result<UserData> getUserData(const UserDataRequest& request);

    /** GET "/client/api/v2/users/connect"; an answer without "state" gives an empty state. */
    [[nodiscard]] Result<ConnectState> getConnectState();

    /** GET "/client/api/v3/productGroups" for a partner: the valid groups, possibly none. */
    [[nodiscard]] Result<std::vector<ProductGroup>> getProductGroups(std::int64_t partnerId);

    /** GET "/client/api/v3/productvariants": one page of a partner's catalogue (size at least 1,
        index at least 0). kInvalidResponse when the page cannot be read (`readProductPage`) or
        when its index, totals or next/previous flags do not answer the request. */
    [[nodiscard]] Result<ProductCollection> getProductVariants(const ProductVariantsQuery& query);

    /** POST "/client/api/v3/productvariantversions" with the ids: the valid versions.
        kBadRequest for an empty set (nothing sent); kInvalidResponse when no valid version
        comes back. */
    [[nodiscard]] Result<std::vector<ProductVersion>> getProductVersions(
        const std::unordered_set<model::ProductVersionId>& ids);

    /** GET "/client/api/v2/assets" for a version, page after page: every asset in page order.
        Switches keep-alive on and leaves it on. kInvalidResponse for a page that is not JSON
        or whose paging contradicts the first page (at most 10,000 pages); any failure drops the
        whole listing. */
    [[nodiscard]] Result<std::vector<AssetInfo>> getAssets(model::ProductVersionId id);

    /** GET "/client/api/v2/packages" for a version, as getAssets; kInvalidResponse also when
        the first page holds no package. */
    [[nodiscard]] Result<std::vector<PackageInfo>> getPackages(model::ProductVersionId id);

    /** GET "/client/api/v2/packages/{id}/download": where the package's archive lies.
        kBadRequest when the answer lacks a key or its URL is unusable. */
    [[nodiscard]] Result<PackageDownloadEndpoint> getPackageDownloadEndpoint(std::int64_t packageId);

private:
    struct PImpl;

    /** Whether a failed POST's body may appear in the log. */
    enum class RequestBodyLog { kOmit, kLog };

    [[nodiscard]] Result<std::string> makeContentGetRequest(std::string_view path,
                                                            std::vector<std::pair<std::string, std::string>> query);
    [[nodiscard]] Result<std::string> makeContentPostRequest(std::string_view path, std::string body,
                                                             RequestBodyLog bodyLog);
    /** The token handling shared by every authenticated request around one send step. */
    [[nodiscard]] Result<std::string> withTokens(const std::function<Result<std::string>()>& send);

    template<typename Record>
    [[nodiscard]] Result<std::vector<Record>> getVersionListing(std::string_view path, model::ProductVersionId id);

    /** One POST of form fields to the identity service on a connection of its own. */
    [[nodiscard]] Result<std::string> postIdentityForm(std::string_view endpoint,
                                                       std::vector<std::pair<std::string, std::string>> headers,
                                                       std::vector<std::pair<std::string, std::string>> form) const;
    /** Stores the tokens of a grant's answer and fires the callbacks. */
    std::optional<ErrorStatus> acceptGrant(const Result<std::string>& answer, const std::string& clientId,
                                           bool hadTokens);

    std::shared_ptr<PImpl> m_pimpl;
    std::string m_authHost;
    std::string m_authBasePath;
    std::string m_contentHost;
    std::optional<TokenData> m_tokens;
    RefreshTokenCallback m_refreshTokenCallback;
    SignInCallback m_signedInCallback;
    SignInCallback m_signedOutCallback;
    TlsTrust m_trust;
};

} // namespace velk::backend

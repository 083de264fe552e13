/*
 * Answers the client API in JSON: client details, partners, the user record, product groups,
 * product pages, versions, asset and package listings, and download links. `addBackendRoutes`
 * binds each handler to the shared server context and puts the bearer token check in front of all
 * but the first two paths. A handler checks its input first and, when something is wrong, writes
 * the error response itself and returns. Otherwise it reads the catalogue and builds JSON, which
 * the fault switches may distort on a few routes. The handlers hold the context by reference, so
 * it must outlive the routes.
 */
#include "localbackend/detail/Encoding.h"
#include "localbackend/detail/Routes.h"
#include "util/text/StringHelpers.h"

#include <algorithm>
#include <unordered_set>

namespace velk::localbackend::detail {
namespace {

using nlohmann::json;

/** Checks the bearer token; answers 401 and returns false when it is missing or unusable. */
bool isAuthorised(Exchange& exchange, ServerContext& context)
{
    // A missing header reads as an empty string, so it needs no test of its own and ends in the
    // same 401 as a wrong scheme.
    const std::string header = exchange.request.get_header_value("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    // The size must exceed the scheme, not just equal it: "Bearer " alone is 7 characters and is
    // refused here, so the token cut off below holds at least one character.
    const bool hasScheme = header.size() > kScheme.size() && util::text::startsWithIgnoringCase(header, kScheme);
    if (!hasScheme) {
        // Only a request without a usable scheme gets this challenge header from here; a token
        // that was sent but refused is answered with invalid_token below.
        exchange.response.set_header("WWW-Authenticate", "Bearer realm=\"tovlin\"");
        sendJson(exchange.response, 401, json{{"error", "unauthorized"}, {"message", "bearer token required"}});
        return false;
    }
    // The view points into `header`, which lives until the function returns. There is no default
    // case, so a compiler that checks switches over enums can point out a state added later.
    switch (context.identity.checkAccessToken(std::string_view(header).substr(kScheme.size()))) {
    case AccessTokenState::kValid:
        return true;
    case AccessTokenState::kExpired:
        sendError(exchange.response, 401, "invalid_token", "the access token has expired");
        return false;
    case AccessTokenState::kUnknown:
        break;
    }
    sendError(exchange.response, 401, "invalid_token", "unknown access token");
    return false;
}

/** A required integer query parameter at or above `minimum`; answers 400 naming the parameter
    when it is missing or not such an integer. */
std::optional<std::int64_t> requiredInteger(Exchange& exchange, std::string_view name, std::int64_t minimum)
{
    // An empty result means that the error response is already written, so a caller must return
    // without writing another.
    const std::string* text = exchange.queryValue(name);
    if (text == nullptr) {
        sendError(exchange.response, 400, "bad_request", "missing query parameter " + std::string(name));
        return std::nullopt;
    }
    // Text that is no integer and an integer that is too small share one answer, which names the
    // limit: pageIndex=-1 with a minimum of 0 is refused like pageIndex=x.
    const auto value = parseInteger(*text);
    if (!value || *value < minimum) {
        sendError(exchange.response, 400, "bad_request",
            "query parameter " + std::string(name) + " must be an integer of at least " + std::to_string(minimum));
        return std::nullopt;
    }
    return value;
}

/** The page envelope: the items of page `pageIndex` of `count` items in pages of `pageSize`. */
struct PageWindow {
    std::int64_t totalPages = 0;
    // The window is half open: it holds the items from `first` up to, but not including, `end`.
    // Equal values mean an empty page.
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Needs a page size of at least 1, because it divides by it, and a page index of at least 0,
// because a negative one would turn into a huge unsigned number; the callers check both. For 45
// items in pages of 20 there are 3 pages: page 2 covers 40 to 45, and page 3 is past the end and
// gets the empty window 45 to 45.
PageWindow pageWindow(std::uint64_t count, std::int64_t pageIndex, std::int64_t pageSize)
{
    const auto size = static_cast<std::uint64_t>(pageSize);
    // Rounds up through the remainder instead of adding `size - 1` to the count, a sum that could
    // overflow.
    const std::uint64_t pages = count / size + (count % size != 0 ? 1 : 0);
    PageWindow window{static_cast<std::int64_t>(pages), count, count};
    if (static_cast<std::uint64_t>(pageIndex) < pages) {
        window.first = static_cast<std::uint64_t>(pageIndex) * size; // below count, so no overflow
        // The size is cut to what is left before it is added, so a huge page size cannot overflow:
        // 5 items with the largest size end at 0 + 5.
        window.end = std::min(count, window.first + std::min(size, count - window.first));
    }
    return window;
}

// `window` gives only the number of pages here; the caller has already picked the items. With 3
// pages, page 1 has a next page (1 < 2) and page 2 has none; an empty list has none either (0 < -1
// is false). `endless` keeps the flag true on every page, so a client that trusts it alone never
// stops.
json pageJson(json items, const PageWindow& window, std::int64_t pageIndex, std::uint64_t count, bool endless)
{
    return json{{"items", std::move(items)}, {"pageIndex", pageIndex}, {"totalPages", window.totalPages},
        {"totalCount", count}, {"hasPreviousPage", pageIndex > 0},
        {"hasNextPage", endless || pageIndex < window.totalPages - 1}};
}

/** Every number in the value, at any depth, turned into its decimal text. */
void turnNumbersIntoTexts(json& value)
{
    // A number is replaced by its own JSON text, so 12 becomes "12". Texts, booleans and nulls
    // stay as they are, and in objects only the values are visited, not the keys.
    if (value.is_number()) {
        value = value.dump();
        return;
    }
    if (value.is_structured()) {
        for (auto& element : value)
            turnNumbersIntoTexts(element);
    }
}

// Builds one entry of a product page. The outer id and name belong to the variant, those under
// productDetails to the product; a variant without a name or thumbnail lacks the key instead of
// carrying a null.
json productJson(const FixtureProduct& product, const std::string& baseUrl)
{
    // Only the short form of each version goes here; `versionJson` gives the sizes and path
    // lengths when a client asks for versions by id.
    json versions = json::array();
    for (const auto& version : product.versions)
        versions.push_back({{"id", version.id}, {"version", version.version}, {"hasAccess", version.hasAccess}});
    json item{{"id", product.variantId},
        {"purchaseUrl", baseUrl + "/store/products/" + std::to_string(product.variantId)},
        {"productDetails",
            {{"id", product.detailsId}, {"name", product.name}, {"flat", product.flat},
                {"brandName", product.brandName}}},
        {"versions", std::move(versions)}};
    if (product.variantName)
        item["name"] = *product.variantName;
    // The link is given under the same flag that `productThumbnail` tests before it serves the
    // image, so the two must change together.
    if (product.hasThumbnail)
        item["thumbnailUrl"] = baseUrl + "/content/products/" + std::to_string(product.variantId) + "/thumbnail.png";
    return item;
}

// The asset total is counted from the version's own list, so it agrees with the totalCount that
// `versionListing` reports for the same version.
json versionJson(const FixtureVersion& version)
{
    return json{{"id", version.id}, {"version", version.version}, {"type", version.type},
        {"featured", version.featured}, {"releaseDateUnix", version.releaseDateUnix}, {"totalSize", version.totalSize},
        {"totalAssets", version.assets.size()}, {"totalExtractedSize", version.totalExtractedSize},
        {"assetMaxPathLength", version.assetMaxPathLength},
        {"assetDirectoryMaxPathLength", version.assetDirectoryMaxPathLength}};
}

void clientDetails(Exchange& exchange, ServerContext& context)
{
    // The clientId is optional: a request without one passes, and only a value that differs from
    // the configured one is refused.
    if (const std::string* clientId = exchange.queryValue("clientId");
        clientId && *clientId != context.identity.options().clientId) {
        sendError(exchange.response, 400, "unknown_client", "unknown clientId");
        return;
    }
    // The file name in the download link is built from this version, and `installerPage` accepts
    // only a name built the same way, so a change to the pattern must be made in both places.
    const std::string& version = context.latestAppVersion;
    sendJson(exchange.response, 200,
        json{{"currentVersion", version}, {"mandatoryUpdate", context.mandatoryUpdate},
            {"downloadUrl", context.baseUrl + "/downloads/tovlin-setup-" + version + ".exe"},
            {"changelog", "## " + version + "\n\n- Served by the local backend.\n"},
            {"authBaseUrl", context.baseUrl + "/identity"}});
}

void partners(Exchange& exchange, ServerContext& context)
{
    // Fetched once for the whole answer, then looked up by partner id in the loop.
    const auto defects = context.faults.takePartnerDefects();
    // Starting from an array makes an empty catalogue come out as [] and not as null.
    json list = json::array();
    for (const auto& partner : context.catalogue.partners()) {
        const std::string images = context.baseUrl + "/content/partners/" + std::to_string(partner.id);
        json item{{"id", partner.id}, {"displayName", partner.displayName}, {"authAlias", partner.authAlias},
            {"iconThumbnailUrl", images + "/icon.png"}, {"separateProductsByBrand", partner.separateProductsByBrand}};
        if (partner.hasWideThumbnail)
            item["horizontalThumbnailUrl"] = images + "/wide.png";
        if (partner.hasRedirect)
            item["redirectUrl"] = context.baseUrl + "/partners/" + partner.authAlias;
        // Defects are applied once the item is complete, so that the key to blank or erase is
        // there. An empty display name and a missing one are separate cases, since a client may
        // handle one and stumble over the other.
        if (const auto defect = defects.find(partner.id); defect != defects.end()) {
            switch (defect->second) {
            case PartnerDefect::kEmptyDisplayName:
                item["displayName"] = "";
                break;
            case PartnerDefect::kNoDisplayName:
                item.erase("displayName");
                break;
            case PartnerDefect::kNoId:
                item.erase("id");
                break;
            }
        }
        list.push_back(std::move(item));
    }
    sendJson(exchange.response, 200, list);
}

// The body is only checked; none of its texts reach the answer, which is built from the catalogue
// alone.
void userRecord(Exchange& exchange, ServerContext& context)
{
    // The last argument turns exceptions off: a malformed body gives a discarded value, which is
    // not an object, so it fails the checks below and ends as a 400.
    const json body = json::parse(exchange.request.body, nullptr, false);
    // The order of the tests matters: indexing a const JSON object with a missing key is undefined
    // behaviour, so `contains` has to come before `body[key]`.
    const auto isText = [&](const char* key, bool mayBeEmpty) {
        return body.is_object() && body.contains(key) && body[key].is_string()
            && (mayBeEmpty || !body[key].get_ref<const std::string&>().empty());
    };
    // appHash may be empty but must be present as a text; the other three must also hold at least
    // one character.
    if (!isText("platform", false) || !isText("platformVersion", false) || !isText("appVersion", false)
        || !isText("appHash", true)) {
        sendError(exchange.response, 400, "bad_request",
            "expected a JSON object with the texts platform, platformVersion, appVersion and appHash");
        return;
    }
    json accounts = json::array();
    // Partners that are not linked are left out, so the list can be empty while the request still
    // succeeds.
    for (const auto& partner : context.catalogue.partners()) {
        if (partner.isLinked)
            accounts.push_back({{"partnerId", partner.id}, {"email", "local.user@" + partner.authAlias + ".example"},
                {"username", "local-user"}});
    }
    sendJson(
        exchange.response, 200, json{{"authUserId", context.catalogue.userId()}, {"partners", std::move(accounts)}});
}

// Makes a new token on each call and does not store it. The context is not used, but the parameter
// has to stay to fit the handler type that `authorised` takes.
void connectState(Exchange& exchange, ServerContext&)
{
    sendJson(exchange.response, 200, json{{"state", randomToken(16)}});
}

void productGroups(Exchange& exchange, ServerContext& context)
{
    // The lowest possible minimum switches the range check off, so any integer that parses is
    // passed on to the catalogue, negative ones included.
    const auto partnerId = requiredInteger(exchange, "partnerId", std::numeric_limits<std::int64_t>::min());
    if (!partnerId)
        return;
    json list = json::array();
    for (const auto& group : context.catalogue.groups(*partnerId)) {
        json item{{"id", group.id}, {"name", group.name}, {"sortWeight", group.sortWeight}};
        // A group without a parent lacks the key instead of carrying a null.
        if (group.parentId)
            item["parentId"] = *group.parentId;
        list.push_back(std::move(item));
    }
    sendJson(exchange.response, 200, list);
}

// Checks the whole query, lets the catalogue select the matching products, and turns one page of
// them into JSON, with a possible defect put in at the end.
void productVariants(Exchange& exchange, ServerContext& context)
{
    const auto partnerId = requiredInteger(exchange, "partnerId", std::numeric_limits<std::int64_t>::min());
    // Each parameter is read only when the one before it was good, so the first bad one writes the
    // only error response. An empty `sort` therefore stands for a failure in any of the four.
    const auto pageIndex = partnerId ? requiredInteger(exchange, "pageIndex", 0) : std::nullopt;
    const auto pageSize = pageIndex ? requiredInteger(exchange, "pageSize", 1) : std::nullopt;
    const auto sort = pageSize ? requiredInteger(exchange, "sort", 0) : std::nullopt;
    if (!sort)
        return;
    // `requiredInteger` knows only a lower limit, so the upper one is tested here.
    if (*sort > 7) {
        sendError(exchange.response, 400, "bad_request", "sort must be a code from 0 to 7");
        return;
    }
    ProductQuery query{*partnerId, *sort, false, false, std::nullopt, {}};
    if (const std::string* filter = exchange.queryValue("filter")) {
        // The loop runs while `start` is at most the size, so the text after the last comma is
        // checked even when it is empty. "0,1" gives the parts "0" and "1" and stops at start 4;
        // "0," and an empty filter both yield an empty part and are refused.
        for (std::size_t start = 0; start <= filter->size();) {
            // Without a further comma `find` gives npos, which is cut to the size so that the last
            // part ends with the text.
            const std::size_t comma = std::min(filter->find(',', start), filter->size());
            const std::string_view part = std::string_view(*filter).substr(start, comma - start);
            if (part == "0") {
                query.purchased = true;
            } else if (part == "1") {
                query.notPurchased = true;
            } else {
                sendError(
                    exchange.response, 400, "bad_request", "filter must list 0 (purchased) and/or 1 (not purchased)");
                return;
            }
            start = comma + 1;
        }
    }
    if (const std::string* group = exchange.queryValue("productGroupId")) {
        // Unreadable text also gives an empty value here, so it is refused at once; otherwise it
        // would look like a request without a group.
        query.productGroupId = parseInteger(*group);
        if (!query.productGroupId) {
            sendError(exchange.response, 400, "bad_request", "productGroupId must be an integer");
            return;
        }
    }
    if (const std::string* text = exchange.queryValue("textFilter"))
        query.textFilter = *text;

    const auto listed = context.catalogue.query(query);
    // Only the entries inside the window are looked up and turned into JSON; a page past the end
    // gives an empty list with status 200, not an error.
    const PageWindow window = pageWindow(listed->size(), *pageIndex, *pageSize);
    json items = json::array();
    for (std::uint64_t i = window.first; i < window.end; ++i)
        items.push_back(productJson(context.catalogue.product((*listed)[i]), context.baseUrl));
    // Asked for only after all parameters have passed, so a request refused with a 400 never
    // reaches the switch.
    const auto defect = context.faults.takeProductPageDefect(exchange.query);
    const bool grown = defect == ProductPageDefect::kTotalGrown;
    // A grown total claims one item more than there is, while the items stay those of the real
    // window. With 40 products in pages of 20 the answer claims 41 items and 3 pages, and page 2
    // comes back empty.
    const std::uint64_t claimed = listed->size() + (grown ? 1 : 0);
    const PageWindow claimedWindow = grown ? pageWindow(claimed, *pageIndex, *pageSize) : window;
    json page = pageJson(std::move(items), claimedWindow, *pageIndex, claimed, context.faults.isEndlessPaging());
    // Done last, so that the numbers of the envelope, such as pageIndex and totalCount, become
    // texts too.
    if (defect == ProductPageDefect::kNumbersAsTexts)
        turnNumbersIntoTexts(page);
    sendJson(exchange.response, 200, page);
}

void productVersions(Exchange& exchange, ServerContext& context)
{
    const json body = json::parse(exchange.request.body, nullptr, false);
    // A malformed body is not an array and fails here. An empty array passes, because no element
    // breaks the rule, and is answered with an empty list.
    const bool isIdList
        = body.is_array() && std::ranges::all_of(body, [](const json& id) { return id.is_number_integer(); });
    if (!isIdList) {
        sendError(exchange.response, 400, "bad_request", "expected a JSON array of version ids");
        return;
    }
    json list = json::array();
    std::unordered_set<std::int64_t> seen;
    for (const json& id : body) {
        const auto versionId = id.get<std::int64_t>();
        // A repeated id is listed once, at its first place: [5, 5, 7] is handled as 5, 7. Ids the
        // catalogue does not know are skipped, so the answer can be shorter than the request.
        if (!seen.insert(versionId).second)
            continue;
        if (const auto version = context.catalogue.findVersion(versionId))
            list.push_back(versionJson(*version));
    }
    sendJson(exchange.response, 200, list);
}

/** The assets or packages of a version, one page. */
void versionListing(Exchange& exchange, ServerContext& context, bool packages)
{
    // Chained as in `productVariants`: an empty page index covers a failure in either parameter,
    // and the response is already written.
    const auto versionId
        = requiredInteger(exchange, "productVariantVersionId", std::numeric_limits<std::int64_t>::min());
    const auto pageIndex = versionId ? requiredInteger(exchange, "pageIndex", 0) : std::nullopt;
    if (!pageIndex)
        return;
    // The configured size is read once, so the whole answer uses one value, and raised to at least
    // 1, because `pageWindow` divides by it.
    std::int64_t pageSize = std::max<std::int64_t>(1, context.listingPageSize.load());
    // The page size is optional here, but one that is sent must be valid; it is not silently
    // replaced by the configured size.
    if (exchange.queryValue("pageSize")) {
        const auto requested = requiredInteger(exchange, "pageSize", 1);
        if (!requested)
            return;
        pageSize = *requested;
    }
    // `hasAccess` plays no part in a listing; it is `packageDownload` that refuses a version
    // without access.
    const auto version = context.catalogue.findVersion(*versionId);
    if (!version) {
        sendError(exchange.response, 404, "not_found", "unknown product variant version");
        return;
    }
    const std::uint64_t count = packages ? version->packages.size() : version->assets.size();
    const PageWindow window = pageWindow(count, *pageIndex, pageSize);
    std::optional<AssetListDefect> defect;
    // Asked for only on asset listings, so a package listing in between does not touch this
    // switch.
    if (!packages)
        defect = context.faults.takeAssetListDefect(exchange.query);
    json items = json::array();
    for (std::uint64_t i = window.first; i < window.end; ++i) {
        if (packages) {
            const auto& package = version->packages[i];
            items.push_back({{"id", package.id}, {"size", package.size}, {"extractedSize", package.extractedSize},
                {"assetMaxPathLength", package.assetMaxPathLength},
                {"assetDirectoryMaxPathLength", package.assetDirectoryMaxPathLength}});
        } else {
            const auto& asset = version->assets[i];
            // Comparing an empty optional with a value is false, so the normal case needs no extra
            // test. With the defect on, each path of the page climbs out of its folder: "a/b.txt"
            // becomes "../a/b.txt".
            const std::string path = defect == AssetListDefect::kPathsOutside ? "../" + asset.path : asset.path;
            items.push_back({{"packageId", asset.packageId}, {"path", path}, {"size", asset.size},
                {"scannable", asset.scannable}});
        }
    }
    sendJson(exchange.response, 200,
        pageJson(std::move(items), window, *pageIndex, count, context.faults.isEndlessPaging()));
}

void packageDownload(Exchange& exchange, ServerContext& context)
{
    const auto packageId = parseInteger(exchange.request.matches[1].str());
    // Without a readable id the lookup is skipped, and both cases end in the same 404. Access is
    // tested only once the version is known.
    const auto version = packageId ? context.catalogue.findVersionOfPackage(*packageId) : std::nullopt;
    if (!version) {
        sendError(exchange.response, 404, "not_found", "unknown package");
        return;
    }
    if (!version->hasAccess) {
        sendError(exchange.response, 403, "forbidden", "the user has no access to this version");
        return;
    }
    // The catalogue and the archives are separate stores, so a package the catalogue knows can
    // still lack an archive.
    const auto archive = context.archives.find(*packageId);
    if (!archive) {
        sendError(exchange.response, 404, "not_found", "unknown archive");
        return;
    }
    // The link leads to `archiveDownload`, which finds the archive by the same id and sends the
    // same hash as its ETag.
    sendJson(exchange.response, 200,
        json{{"url", context.baseUrl + "/archives/" + std::to_string(*packageId) + ".zip"}, {"size", archive->size},
            {"checksum", archive->sha256}});
}

} // namespace

void addBackendRoutes(const AddRoute& add, ServerContext& context)
{
    // Both wrappers take a plain function pointer and return a closure that copies the pointer but
    // only refers to the context.
    const auto open = [&context](void (*handler)(Exchange&, ServerContext&)) {
        return [&context, handler](Exchange& exchange) { handler(exchange, context); };
    };
    // The handler runs only after the check succeeds; on failure `isAuthorised` has already
    // written the 401.
    const auto authorised = [&context](void (*handler)(Exchange&, ServerContext&)) {
        return [&context, handler](Exchange& exchange) {
            if (isAuthorised(exchange, context))
                handler(exchange, context);
        };
    };
    add("GET", "/client/api/v3/clientdetails", open(clientDetails));
    add("GET", "/client/api/v3/partners", open(partners));
    add("POST", "/client/api/v3/users", authorised(userRecord));
    add("GET", "/client/api/v2/users/connect", authorised(connectState));
    add("GET", "/client/api/v3/productGroups", authorised(productGroups));
    add("GET", "/client/api/v3/productvariants", authorised(productVariants));
    add("POST", "/client/api/v3/productvariantversions", authorised(productVersions));
    // `versionListing` has a third parameter, so a lambda fixes it. The lambda must capture
    // nothing, or it would no longer convert to the function pointer `authorised` expects.
    add("GET", "/client/api/v2/packages",
        authorised([](Exchange& e, ServerContext& c) { versionListing(e, c, true); }));
    add("GET", "/client/api/v2/assets", authorised([](Exchange& e, ServerContext& c) { versionListing(e, c, false); }));
    // At most 18 digits are matched, so the id always fits a signed 64-bit integer.
    add("GET", R"(/client/api/v2/packages/(\d{1,18})/download)", authorised(packageDownload));
}

} // namespace velk::localbackend::detail

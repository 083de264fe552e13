/*
 * Generates a fake shop catalogue by hashing a seed with product, version and asset numbers
 * instead of storing records. product() derives a product and its version list, assetPlans()
 * derives the life of its files over those versions, and makeVersion() and buildArchive() both
 * read these plans, one to list packages and sizes, the other to write the zip bytes. The find
 * methods take an id apart arithmetically and regenerate the record behind it. Only query() and
 * archive() keep results, in two most-recent-first lists, each with its own mutex, and both do the
 * slow work with the mutex released.
 */
#include "localbackend/FixtureCatalogue.h"

#include "localbackend/StoredZipWriter.h"
#include "localbackend/detail/Encoding.h"
#include "util/text/StringHelpers.h"


#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace velk::localbackend {
namespace {

// Larger than any version number, so a plan that keeps this value in removedIn or changedIn is
// never removed or never changed.
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
// Must not exceed 16, because findVersion() recovers the version number as a remainder by 16.
constexpr std::uint32_t kMaxVersions = 4;
// Must not exceed 8, because package ids leave room for eight packages per version.
constexpr std::uint32_t kMaxPackages = 3;
constexpr std::size_t kQueryCacheEntries = 16;

// Salts that keep the properties of one product independent of each other.
enum Salt : std::uint64_t {
    // The numeric values enter the hashes, so reordering the salts or inserting one in the middle
    // gives a different catalogue for the same seed; add new ones at the end.
    kSaltName = 1,
    kSaltBrand,
    kSaltVariant,
    kSaltFlags,
    kSaltVersions,
    kSaltAssets,
    kSaltAsset,
    kSaltContent,
    kSaltUser,
};

// Names are picked by hash modulo the table size, so adding, removing or moving an entry renames
// products under an existing seed.
constexpr std::array<std::string_view, 24> kAdjectives{"Amber", "Silent", "Golden", "Hollow", "Crimson", "Velvet",
    "Frozen", "Wild", "Gentle", "Iron", "Misty", "Bright", "Ancient", "Lucid", "Rustic", "Electric", "Coral",
    "Midnight", "Solar", "Quiet", "Copper", "Northern", "Deep", "Lush"};
constexpr std::array<std::string_view, 24> kNouns{"Forest", "Harbor", "Strings", "Keys", "Canyon", "Meadow", "Engine",
    "Choir", "Drums", "Garden", "Summit", "River", "Bells", "Tides", "Circuit", "Orchard", "Lantern", "Piano", "Voices",
    "Dunes", "Workshop", "Glacier", "Reeds", "Atlas"};
constexpr std::array<std::string_view, 10> kBrands{"Korvelando", "Northwind Audio", "Bluefield", "Cedar & Pine",
    "Lumen Works", "Orbital Sound", "Riverstone", "Quiet Harbor", "Ember Labs", "Tall Tree"};
constexpr std::array<std::string_view, 5> kVariants{"Standard", "Deluxe", "Lite", "Pro", "Expansion"};

struct PartnerName {
    std::string_view displayName;
    std::string_view alias;
};
// The length of this table is also the upper limit the constructor puts on partnerCount.
constexpr std::array<PartnerName, 8> kPartnerNames{{{"Korvelando", "korvelando"}, {"Northwind Market", "northwind"},
    {"Bluefield Store", "bluefield"}, {"Cedar Exchange", "cedar"}, {"Lumen Shop", "lumen"},
    {"Orbital Outlet", "orbital"}, {"Riverstone Depot", "riverstone"}, {"Harbor Goods", "harbor"}}};

// Three top groups, each with two children: ids partner × 100 + 1..9.
constexpr std::array<std::string_view, 9> kGroupNames{
    "Instruments", "Effects", "Environments", "Keys", "Strings", "Reverbs", "Delays", "Forests", "Cities"};

// A pattern for asset paths: folder, stem, number and extension join to a path such as
// Audio/Loops/loop_03.wav.
struct FolderKind {
    std::string_view folder;
    std::string_view stem;
    std::string_view extension;
    bool scannable;
};
constexpr std::array<FolderKind, 8> kFolderKinds{
    {{"Textures", "bark", ".png", true}, {"Audio/Loops", "loop", ".wav", true},
        {"Audio/One Shots", "hit", ".wav", true}, {"Presets/Factory", "preset", ".preset", true},
        {"Scenes/Props", "prop", ".obj", true}, {"Documentation", "readme", ".txt", false},
        {"Samples/Sustain", "note", ".flac", true}, {"Impulses", "room", ".ir", true}}};

constexpr std::uint64_t splitMix(std::uint64_t x) noexcept
{
    // All arithmetic is on unsigned 64-bit values, so overflow wraps and the result is the same on
    // every platform.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

/** A hash of the seed, a salt and up to three numbers. */
constexpr std::uint64_t hashOf(
    std::uint64_t seed, std::uint64_t salt, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0) noexcept
{
    // The salt sits in the top byte, and each number is mixed in before the next, so swapping a
    // and b gives another hash. Omitted numbers count as zero: a call with only a equals one with
    // b and c set to 0, so callers sharing a salt must differ in some number.
    return splitMix(splitMix(splitMix(splitMix(seed ^ (salt << 56)) ^ a) ^ b) ^ c);
}

/** Fills the span with bytes that follow from the key. */
void fillContent(std::span<char> bytes, std::uint64_t key) noexcept
{
    // The key is the start of a counter, and each step hashes the next counter value into eight
    // bytes.
    std::uint64_t state = key;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t word = splitMix(state++);
        std::memcpy(bytes.data() + i, &word, 8);
    }
    // Writes the last 0 to 7 bytes from one more word; for 20 bytes the loop fills 16 and this
    // copies 4.
    const std::uint64_t word = splitMix(state);
    std::memcpy(bytes.data() + i, &word, bytes.size() - i);
}

// Only the text is lowered here, so the needle must already be lower case or it will not match.
bool containsIgnoringCase(std::string_view text, std::string_view lowerNeedle)
{
    return util::text::toLowerCopy(std::string(text)).find(lowerNeedle) != std::string::npos;
}

std::int64_t directoryLength(std::string_view path)
{
    // For Audio/Loops/loop_03.wav the last slash is at position 11, which is the length of the
    // folder part without that slash. A path without a folder gives 0.
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : static_cast<std::int64_t>(slash);
}

/** The top group above a leaf group (ids partner × 100 + 4..9 lie below + 1..3). */
constexpr std::int64_t parentGroup(std::int64_t leafGroupId) noexcept
{
    // Integer division pairs the leaves: 206 has base 200 and gives 200 + 1 + 2 / 2 = 202, and 207
    // gives 202 as well. Only leaf ids may be passed in.
    const std::int64_t partnerBase = leafGroupId / 100 * 100;
    return partnerBase + 1 + (leafGroupId - partnerBase - 4) / 2;
}

} // namespace

/** One asset file of a product over all its versions. */
struct FixtureCatalogue::AssetPlan {
    // Position of the asset within its product; it goes into the content hash, so the bytes do not
    // depend on the path.
    std::uint32_t key = 0;
    std::uint32_t packageNumber = 0;
    std::string path;
    std::uint64_t size = 0; // before the change
    std::uint64_t changedSize = 0; // from `changedIn` on
    std::uint32_t introducedIn = 0;
    std::uint32_t removedIn = kNever;
    std::uint32_t changedIn = kNever;
    bool scannable = true;

    // The range is half open: with introducedIn 1 and removedIn 3 the asset is in versions 1 and
    // 2.
    [[nodiscard]] bool isIn(std::uint32_t version) const noexcept
    {
        return introducedIn <= version && version < removedIn;
    }
    // Feeds the content hash, so a changed asset gets new bytes even when both sizes happen to be
    // equal.
    [[nodiscard]] std::uint32_t revision(std::uint32_t version) const noexcept { return version >= changedIn ? 1 : 0; }
    [[nodiscard]] std::uint64_t sizeIn(std::uint32_t version) const noexcept
    {
        return version >= changedIn ? changedSize : size;
    }
};

// The options, partners and user id are written only here, which is why the const methods read
// them without a lock; the mutexes cover just the caches.
FixtureCatalogue::FixtureCatalogue(CatalogueOptions options) : m_options(options)
{
    auto& o = m_options;
    o.productCount = std::clamp<std::uint32_t>(o.productCount, 1, 1u << 24);
    o.partnerCount = std::clamp<std::uint32_t>(o.partnerCount, 1, static_cast<std::uint32_t>(kPartnerNames.size()));
    // The maximum has to be clamped before the minimum, which uses it as its upper bound. A
    // minimum of 500 with a maximum of 100 becomes 100, so the size range is never empty.
    o.maxAssetSize = std::clamp<std::uint32_t>(o.maxAssetSize, 1, 64u << 20);
    o.minAssetSize = std::clamp<std::uint32_t>(o.minAssetSize, 1, o.maxAssetSize);
    o.maxAssetsPerProduct = std::clamp<std::uint32_t>(o.maxAssetsPerProduct, 1, 64);

    for (std::uint32_t i = 0; i < o.partnerCount; ++i) {
        FixturePartner partner;
        partner.id = i + 1;
        partner.displayName = kPartnerNames[i].displayName;
        partner.authAlias = kPartnerNames[i].alias;
        partner.hasWideThumbnail = i % 2 == 0;
        partner.separateProductsByBrand = i != 0;
        partner.hasRedirect = i != 0;
        partner.isLinked = o.partnerCount == 1 || i + 1 < o.partnerCount;
        m_partners.push_back(std::move(partner));
    }
    const std::uint64_t userHash = hashOf(o.seed, kSaltUser);
    // The hash is passed as its eight bytes in memory, so the digits follow the byte order of the
    // machine.
    m_userId = "user-" + detail::toHex(std::string_view(reinterpret_cast<const char*>(&userHash), sizeof userHash));
}

std::vector<FixtureGroup> FixtureCatalogue::groups(std::int64_t partnerId) const
{
    if (partnerId < 1 || partnerId > static_cast<std::int64_t>(m_partners.size()))
        return {};
    std::vector<FixtureGroup> result;
    // Counting up puts the top groups 1 to 3 ahead of their children 4 to 9. For partner 2, group
    // 206 gets parent 202.
    for (std::int64_t g = 1; g <= static_cast<std::int64_t>(kGroupNames.size()); ++g) {
        FixtureGroup group{
            partnerId * 100 + g, std::string(kGroupNames[static_cast<std::size_t>(g - 1)]), std::nullopt, g * 10};
        if (g > 3)
            group.parentId = parentGroup(group.id);
        result.push_back(std::move(group));
    }
    return result;
}

// The index is not checked here; callers with an id from outside go through findProduct().
// Repeated calls with one index give equal products, which the id lookups and buildArchive() rely
// on.
FixtureProduct FixtureCatalogue::product(std::uint32_t index) const
{
    const std::uint64_t seed = m_options.seed;
    FixtureProduct product;
    product.index = index;
    product.variantId = static_cast<std::int64_t>(index) + 1;
    // Deals products to the partners in turn: with 3 partners, index 7 goes to partner 2. query()
    // steps through the indexes by the same rule, so the two must change together.
    product.partnerId = static_cast<std::int64_t>(index % m_options.partnerCount) + 1;
    product.detailsId = product.variantId;

    const std::uint64_t nameHash = hashOf(seed, kSaltName, index);
    product.name = std::string(kAdjectives[nameHash % kAdjectives.size()]) + " "
        + std::string(kNouns[(nameHash >> 16) % kNouns.size()]);
    // There are 24 × 24 = 576 word pairs, and each further block of 576 indexes gets a number:
    // index 600 is in round 1 and ends in 2. Within a block two products may still share a name.
    if (const std::uint32_t round = index / static_cast<std::uint32_t>(kAdjectives.size() * kNouns.size()); round > 0)
        product.name += " " + std::to_string(round + 1);
    product.brandName = kBrands[hashOf(seed, kSaltBrand, index) % kBrands.size()];
    // An even hash gives a variant name, about half of the products; the shift keeps that parity
    // bit out of the choice of name.
    if (const std::uint64_t variantHash = hashOf(seed, kSaltVariant, index); variantHash % 2 == 0)
        product.variantName = std::string(kVariants[(variantHash >> 8) % kVariants.size()]);

    // One hash supplies several properties, each from a different shift, so changing a shift or
    // modulus changes that property across the catalogue.
    const std::uint64_t flags = hashOf(seed, kSaltFlags, index);
    product.flat = flags % 5 == 0;
    const bool partnerLinked = m_partners[static_cast<std::size_t>(product.partnerId - 1)].isLinked;
    // Product 0 belongs to partner 1, which is linked whatever the partner count, so a catalogue
    // always has at least one owned product. Others of linked partners are owned about half the
    // time.
    product.isOwned = partnerLinked && (index == 0 || (flags >> 8) % 10 < 5);
    product.hasThumbnail = (flags >> 16) % 10 != 0;
    product.groupId = product.partnerId * 100 + 4 + static_cast<std::int64_t>((flags >> 24) % 6);

    const std::uint64_t versionHash = hashOf(seed, kSaltVersions, index);
    const auto count = static_cast<std::uint32_t>(1 + versionHash % kMaxVersions);
    // About one in ten products with several versions withholds the newest one, giving an owned
    // product whose latest version has no access.
    const bool newestNotOwned = count > 1 && (versionHash >> 8) % 10 == 0;
    std::uint32_t major = 1 + static_cast<std::uint32_t>((versionHash >> 12) % 2);
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (k > 0) {
            // The number k is at least 1 here, which keeps this hash apart from versionHash, where
            // it counts as 0. Steps 3, 8 and 0 after 1.0.0 give 1.1.0, 1.1.1 and 2.0.0, so
            // versions always rise.
            const std::uint64_t step = hashOf(seed, kSaltVersions, index, k) % 10;
            if (step < 2) {
                ++major;
                minor = patch = 0;
            } else if (step < 6) {
                ++minor;
                patch = 0;
            } else {
                ++patch;
            }
        }
        const bool hasAccess = product.isOwned && !(newestNotOwned && k + 1 == count);
        // Variant 5 with k = 2 gets id 5 × 16 + 3 = 83, which findVersion() takes apart again.
        product.versions.push_back({product.variantId * 16 + k + 1,
            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), hasAccess});
    }
    return product;
}

std::optional<FixtureProduct> FixtureCatalogue::findProduct(std::int64_t variantId) const
{
    if (variantId < 1 || variantId > static_cast<std::int64_t>(m_options.productCount))
        return std::nullopt;
    return product(static_cast<std::uint32_t>(variantId - 1));
}

// Plans depend only on the seed, the options and the two arguments. makeVersion() and
// buildArchive() must pass the same version count, or the listed files and the archive would
// differ.
std::vector<FixtureCatalogue::AssetPlan> FixtureCatalogue::assetPlans(
    std::uint32_t index, std::uint32_t versionCount) const
{
    const std::uint64_t seed = m_options.seed;
    const std::uint64_t productHash = hashOf(seed, kSaltAssets, index);
    const std::uint32_t most = m_options.maxAssetsPerProduct;
    const std::uint32_t fewest = std::max<std::uint32_t>(1, most / 4);
    // With a maximum of 12 the count lies between 3 and 12; the lower bound of 1 covers maximums
    // below 4.
    const auto count = static_cast<std::uint32_t>(fewest + productHash % (most - fewest + 1));
    // Never more packages than assets, so dealing the assets out in turn gives each package at
    // least one plan.
    const auto packages = static_cast<std::uint32_t>(1 + (productHash >> 16) % std::min(kMaxPackages, count));
    // The + 1 makes the maximum size reachable and keeps the modulus above zero when both limits
    // are equal.
    const std::uint64_t sizeRange = std::uint64_t(m_options.maxAssetSize) - m_options.minAssetSize + 1;

    std::vector<AssetPlan> plans;
    plans.reserve(count);
    for (std::uint32_t a = 0; a < count; ++a) {
        const std::uint64_t h = hashOf(seed, kSaltAsset, index, a);
        const auto& kind = kFolderKinds[h % kFolderKinds.size()];
        AssetPlan plan;
        plan.key = a;
        plan.packageNumber = a % packages;
        // The number keeps every path of the product distinct, also without regard to case.
        char number[16];
        std::snprintf(number, sizeof number, "%02u", a);
        plan.path = std::string(kind.folder) + "/" + std::string(kind.stem) + "_" + number + std::string(kind.extension);
        plan.scannable = kind.scannable;
        plan.size = m_options.minAssetSize + (h >> 8) % sizeRange;
        plan.changedSize = m_options.minAssetSize + (h >> 32) % sizeRange;
        // Asset 0 is exempt from late introduction and from removal, so each version has at least
        // one file and its package 0 is never empty. The version count check also keeps the
        // modulus from being zero.
        if (a > 0 && versionCount > 1 && (h >> 40) % 8 == 0)
            plan.introducedIn = 1 + static_cast<std::uint32_t>((h >> 44) % (versionCount - 1));
        // Removal comes at least one version after introduction, so no asset is planned that never
        // appears. With 4 versions and introducedIn 1, the modulus is 2 and removedIn is 2 or 3.
        if (a > 0 && versionCount > plan.introducedIn + 1 && (h >> 48) % 10 == 0)
            plan.removedIn = plan.introducedIn + 1
                + static_cast<std::uint32_t>((h >> 52) % (versionCount - plan.introducedIn - 1));
        // The change is drawn independently of the asset's life. If it falls at or before
        // introducedIn, the asset exists only in its changed form; at or after removedIn, it has
        // no effect.
        if (versionCount > 1 && (h >> 56) % 4 == 0)
            plan.changedIn = 1 + static_cast<std::uint32_t>((h >> 58) % (versionCount - 1));
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::int64_t FixtureCatalogue::releaseDate(std::uint32_t index, std::uint32_t number) const
{
    // The last number, 2, separates this hash from the other uses of the versions salt. The
    // version number is left out on purpose: all versions share one start and one spacing of 30 to
    // 31 days, so dates rise with the number.
    const std::uint64_t dateHash = hashOf(m_options.seed, kSaltVersions, index, 0, 2);
    return 1'500'000'000 + static_cast<std::int64_t>(dateHash % 150'000'000)
        + static_cast<std::int64_t>(number) * (30 * 24 * 3600 + static_cast<std::int64_t>((dateHash >> 32) % 86400));
}

// The number must be below the size of the product's version list; findVersion() checks this
// before calling.
FixtureVersion FixtureCatalogue::makeVersion(const FixtureProduct& product, std::uint32_t number) const
{
    const std::uint64_t seed = m_options.seed;
    const auto versionCount = static_cast<std::uint32_t>(product.versions.size());
    const auto& summary = product.versions[number];

    FixtureVersion version;
    version.id = summary.id;
    version.variantId = product.variantId;
    version.version = summary.version;
    version.type = "Managed";
    // The first version is always featured, later ones about seven times in ten.
    version.featured = number == 0 || hashOf(seed, kSaltVersions, product.index, number, 1) % 10 < 7;
    version.releaseDateUnix = releaseDate(product.index, number);
    version.hasAccess = summary.hasAccess;

    const std::vector<AssetPlan> plans = assetPlans(product.index, versionCount);
    // Going through the packages outside and the plans inside is what groups version.assets by
    // package.
    for (std::uint32_t p = 0; p < kMaxPackages; ++p) {
        FixturePackage package;
        package.id = version.id * 8 + p + 1;
        StoredZipSize zipSize;
        bool any = false;
        for (const auto& plan : plans) {
            if (plan.packageNumber != p || !plan.isIn(number))
                continue;
            any = true;
            const std::uint64_t size = plan.sizeIn(number);
            // The size is worked out from path length and file size alone, so listing a version
            // generates no file content. The files counted here must be the ones buildArchive()
            // adds, in the same order.
            zipSize.addEntry(plan.path.size(), size);
            package.extractedSize += size;
            package.assetMaxPathLength
                = std::max(package.assetMaxPathLength, static_cast<std::int64_t>(plan.path.size()));
            package.assetDirectoryMaxPathLength
                = std::max(package.assetDirectoryMaxPathLength, directoryLength(plan.path));
            version.assets.push_back({package.id, plan.path, size, plan.scannable});
        }
        // A package whose files are all absent from this version is left out, and the others keep
        // their numbers. Version 83 without package 1 lists ids 665 and 667, so ids may have gaps.
        if (!any)
            continue;
        package.size = zipSize.bytes;
        version.totalSize += package.size;
        version.totalExtractedSize += package.extractedSize;
        version.assetMaxPathLength = std::max(version.assetMaxPathLength, package.assetMaxPathLength);
        version.assetDirectoryMaxPathLength
            = std::max(version.assetDirectoryMaxPathLength, package.assetDirectoryMaxPathLength);
        version.packages.push_back(package);
    }
    return version;
}

std::optional<FixtureVersion> FixtureCatalogue::findVersion(std::int64_t versionId) const
{
    // The smallest valid id is 1 × 16 + 0 + 1 = 17. Returning early also keeps the subtraction
    // below from overflowing on extreme negative values.
    if (versionId < 17)
        return std::nullopt;
    const auto found = findProduct((versionId - 1) / 16);
    // For id 83, 82 / 16 gives variant 5 and 82 % 16 gives version number 2.
    const auto number = static_cast<std::uint32_t>((versionId - 1) % 16);
    if (!found || number >= found->versions.size())
        return std::nullopt;
    return makeVersion(*found, number);
}

std::optional<FixtureVersion> FixtureCatalogue::findVersionOfPackage(std::int64_t packageId) const
{
    if (packageId < 1)
        return std::nullopt;
    auto version = findVersion((packageId - 1) / 8);
    // The division maps eight ids to each version, so the id must also be looked up among the
    // packages that exist. Id 667 leads to version 83, but is valid only if package 2 has files
    // there.
    if (!version || std::ranges::none_of(version->packages, [&](const auto& p) { return p.id == packageId; }))
        return std::nullopt;
    return version;
}

std::uint64_t FixtureCatalogue::newestTotalSize(std::uint32_t index) const
{
    const FixtureProduct item = product(index);
    // Plans all assets of the newest version, which makes sorting by size dearer per product than
    // the other orders.
    return makeVersion(item, static_cast<std::uint32_t>(item.versions.size() - 1)).totalSize;
}

std::shared_ptr<const std::vector<std::uint32_t>> FixtureCatalogue::query(const ProductQuery& query) const
{
    const std::string lowerText = util::text::toLowerCopy(query.textFilter);
    // The text comes last because it may contain the separator itself; the fields before it
    // cannot, so different queries never share a key. Using the lowered text lets Pro and PRO
    // share one entry.
    const std::string key = std::to_string(query.partnerId) + '|' + std::to_string(query.sort) + '|'
        + std::to_string(query.purchased) + std::to_string(query.notPurchased) + '|'
        + (query.productGroupId ? std::to_string(*query.productGroupId) : std::string("-")) + '|' + lowerText;
    {
        const std::lock_guard lock(m_queryMutex);
        const auto hit = std::ranges::find(m_queryCache, key, &decltype(m_queryCache)::value_type::first);
        if (hit != m_queryCache.end()) {
            // Moving the node to the front leaves the iterator valid, so it can still be read for
            // the return.
            m_queryCache.splice(m_queryCache.begin(), m_queryCache, hit);
            return hit->second;
        }
    }

    // Sort keys of the listed products, computed once per product.
    struct Entry {
        std::uint32_t index;
        std::int64_t number; // release date or size
        std::string text; // name or variant name
    };
    std::vector<Entry> entries;
    const bool anyPurchase = query.purchased == query.notPurchased;
    const auto partnerCount = m_options.partnerCount;
    // An unknown partner skips the loop and yields an empty list, which is cached like any other
    // result.
    if (query.partnerId >= 1 && query.partnerId <= static_cast<std::int64_t>(partnerCount)) {
        // Visits just this partner's products: partner 2 of 3 has indexes 1, 4, 7 and so on.
        for (auto index = static_cast<std::uint32_t>(query.partnerId - 1); index < m_options.productCount;
             index += partnerCount) {
            FixtureProduct item = product(index);
            // Exactly one flag is set here, so purchased alone tells which ownership is wanted.
            if (!anyPurchase && item.isOwned != query.purchased)
                continue;
            // Products sit only in leaf groups, so checking the group and its parent covers the
            // whole tree.
            if (query.productGroupId && item.groupId != *query.productGroupId
                && parentGroup(item.groupId) != *query.productGroupId)
                continue;
            if (!lowerText.empty() && !containsIgnoringCase(item.name, lowerText)
                && !containsIgnoringCase(item.brandName, lowerText)
                && !(item.variantName && containsIgnoringCase(*item.variantName, lowerText)))
                continue;
            Entry entry{index, 0, {}};
            switch (query.sort) {
            case 2:
            case 3:
                entry.number = static_cast<std::int64_t>(newestTotalSize(index));
                break;
            case 4:
            case 5:
                // The name can be moved out because the text filter above has already used it.
                entry.text = std::move(item.name);
                break;
            case 6:
            case 7:
                // Products without a variant name sort as empty text, so they come first in
                // ascending order.
                entry.text = item.variantName.value_or(std::string());
                break;
            default:
                // Also reached by sort values outside 0 to 7, which the descending test below
                // treats like 0, newest first.
                entry.number = releaseDate(index, static_cast<std::uint32_t>(item.versions.size() - 1));
                break;
            }
            entries.push_back(std::move(entry));
        }
    }
    const bool descending
        = query.sort == 0 || query.sort == 3 || query.sort == 5 || query.sort == 7 || query.sort < 0 || query.sort > 7;
    const bool byText = query.sort >= 4 && query.sort <= 7;
    // Equal keys fall back to the ascending index in both directions, which makes the order
    // complete and repeatable although the sort is not stable. Sizes 900, 900 and 1200 at indexes
    // 1, 4 and 7, sorted descending, give 7, 1, 4.
    std::ranges::sort(entries, [&](const Entry& a, const Entry& b) {
        const int order = byText ? a.text.compare(b.text) : (a.number < b.number ? -1 : a.number > b.number ? 1 : 0);
        if (order != 0)
            return descending ? order > 0 : order < 0;
        return a.index < b.index;
    });

    auto result = std::make_shared<std::vector<std::uint32_t>>();
    result->reserve(entries.size());
    for (const auto& entry : entries)
        result->push_back(entry.index);

    const std::lock_guard lock(m_queryMutex);
    // Another thread may have stored the same query while the mutex was free. Its list is
    // returned, so a key appears only once in the cache.
    const auto raced = std::ranges::find(m_queryCache, key, &decltype(m_queryCache)::value_type::first);
    if (raced != m_queryCache.end())
        return raced->second;
    m_queryCache.emplace_front(key, result);
    // Each call adds at most one entry, so dropping one is enough. Callers still holding the
    // dropped list keep it alive through their shared pointer.
    if (m_queryCache.size() > kQueryCacheEntries)
        m_queryCache.pop_back();
    return result;
}

// The package must be one of version.packages, since the search result is used directly; archive()
// ensures this by getting the version from findVersionOfPackage().
std::string FixtureCatalogue::buildArchive(const FixtureVersion& version, std::int64_t packageId) const
{
    const auto package = std::ranges::find(version.packages, packageId, &FixturePackage::id);
    const FixtureProduct item = product(static_cast<std::uint32_t>(version.variantId - 1));
    // Undoes the id arithmetic: version 83 of variant 5 gives 83 - 80 - 1 = 2, and package 667
    // gives 667 - 664 - 1 = 2.
    const auto number = static_cast<std::uint32_t>(version.id - version.variantId * 16 - 1);
    const auto packageNumber = static_cast<std::uint32_t>(packageId - version.id * 8 - 1);

    StoredZipWriter writer(package->size);
    for (const auto& plan : assetPlans(item.index, static_cast<std::uint32_t>(item.versions.size()))) {
        if (plan.packageNumber != packageNumber || !plan.isIn(number))
            continue;
        // The version number enters only through the revision, so a file keeps identical bytes
        // from version to version until its change.
        const std::uint64_t contentKey
            = hashOf(m_options.seed, kSaltContent, item.index, plan.key, plan.revision(number));
        writer.add(
            plan.path, plan.sizeIn(number), [contentKey](std::span<char> bytes) { fillContent(bytes, contentKey); });
    }
    return writer.finish();
}

std::shared_ptr<const PackageArchive> FixtureCatalogue::archive(std::int64_t packageId) const
{
    {
        const std::lock_guard lock(m_archiveMutex);
        const auto hit = std::ranges::find(m_archiveCache, packageId, &decltype(m_archiveCache)::value_type::first);
        if (hit != m_archiveCache.end()) {
            m_archiveCache.splice(m_archiveCache.begin(), m_archiveCache, hit);
            return hit->second;
        }
    }
    const auto version = findVersionOfPackage(packageId);
    if (!version)
        return nullptr;
    // Built outside the lock: two first requests for one package may both build it.
    auto built = std::make_shared<PackageArchive>();
    built->bytes = buildArchive(*version, packageId);
    built->sha256 = detail::sha256Hex(built->bytes);

    const std::lock_guard lock(m_archiveMutex);
    const auto raced = std::ranges::find(m_archiveCache, packageId, &decltype(m_archiveCache)::value_type::first);
    // The first stored archive wins and this copy is discarded, so its bytes are not added to the
    // total twice.
    if (raced != m_archiveCache.end())
        return raced->second;
    m_archiveCache.emplace_front(packageId, built);
    m_archiveCacheBytes += built->bytes.size();
    // The newest archive stays even if it alone exceeds the budget. With a budget of 100, a new
    // archive of 80 beside an old one of 60 makes 140, so the old one goes and 80 remain.
    while (m_archiveCacheBytes > m_options.archiveCacheBytes && m_archiveCache.size() > 1) {
        // The size must be subtracted before the entry is removed, as it is read from that entry.
        m_archiveCacheBytes -= m_archiveCache.back().second->bytes.size();
        m_archiveCache.pop_back();
    }
    return built;
}

} // namespace velk::localbackend

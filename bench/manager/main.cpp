// Times what the product manager does with 10,000 and with 100,000 generated products of one
// partner: the pages of a search filtered locally (kInstalled, saved records restored as products
// arrive), a change of the status filter (kRepairs, the same pages again), storing every version
// record at once, switching non-featured updates on and off, the list filtered by kAvailable
// following the states of its products (a burst of 1 % of them found installed in one step, as the
// start's marker reads find them, and then one removed), the content list of a version of 20,000
// assets, and saving and loading the products cache tree through the value-tree stream writer and
// the checked reader.
//
// Each size is measured in a process of its own, three times, the sizes taking turns: a machine
// whose speed drifts over the run (a virtual machine's host, for one) then weighs on both sides of
// the ratio alike, and neither size runs on a heap the other one left. In each process every
// operation runs in eight rounds, the fastest of all processes counting: four start with cold
// caches (a buffer larger than the caches is written first, as other work on the message thread
// would), four with whatever the previous step left in them. With warm caches the 10,000-product
// data fits in the caches and the 100,000-product data does not, so the warm ratio mixes the cache
// cliff into the scaling; the cold ratio compares like with like. A last row reads every product
// once, which is linear by construction, to show the size of that cliff. The longest call is the
// slowest single call seen at 100,000 (a page, one slice of a switch of the update rule, or a whole
// operation otherwise), the first round's first touch of fresh memory included; a switch of the
// update rule runs in slices of the product service's budget, its longest slice counting. Each row
// says where the program runs the operation: the product service adds pages and version records,
// switches the update rule and makes the cache tree in slices of a time budget, and writes and
// reads the cache off the message thread; a line gives the longest call of those the program runs
// whole on the message thread. The last line is the worst cold ratio of the cost per product at
// 100,000 to that at 10,000 (1 = linear).

#include "model/details/Product.h"
#include "model/details/ProductManager.h"
#include "model/details/ProductsCacheStream.h"

#include "support/BenchSupport.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace velk::model;
using namespace velk::model::details;
using Init = ProductManager::Init;

namespace {

constexpr PartnerId kPartner{1};
constexpr std::int64_t kPageSize = 2048;
constexpr int kRounds = 8;
constexpr std::size_t kEvictionBytes = 256u << 20;
constexpr std::uint32_t kContentAssets = 20'000;
constexpr int kContentPackages = 10;
/** The time one slice of catalogue work may take in the product service. */
constexpr std::chrono::milliseconds kSliceBudget{2};

ProductVersionId versionOf(std::uint32_t variant, int major)
{
    return ProductVersionId{static_cast<std::int64_t>(variant) * 4 + major};
}

/** What one product is on disk: 30 % complete, 10 % incomplete, 10 % an older version, the rest
    (and every product not owned) missing. */
enum class Disk { kMissing, kComplete, kIncomplete, kOlder };

Disk diskOf(std::uint32_t variant)
{
    switch (variant % 10) {
    case 0: case 1: case 2: return Disk::kComplete;
    case 3: return Disk::kIncomplete;
    case 4: return Disk::kOlder;
    default: return Disk::kMissing;
    }
}

bool isOwned(std::uint32_t variant)
{
    return variant % 5 != 4 || diskOf(variant) != Disk::kMissing;
}

Init recordOf(std::uint32_t variant)
{
    const bool owned = isOwned(variant);
    Init init{ProductId::make(kPartner, variant), fmt::format("Generated Product {}", variant), "Korvelando", true,
              fmt::format("https://img.example/{}.png", variant), fmt::format("https://shop.example/{}", variant),
              std::nullopt, false, versionOf(variant, 3), {}};
    for (int major = 3; major >= 1; --major)
        init.versions.push_back({versionOf(variant, major), SemanticVersion::make(static_cast<std::uint16_t>(major), 0, 0), owned});
    return init;
}

struct Catalogue {
    std::uint32_t count = 0;
    std::vector<Init> records;
    std::vector<ProductVersion> versions;
    juce::ValueTree saved; ///< the install states a previous run left
};

Catalogue generate(std::uint32_t count)
{
    Catalogue catalogue;
    catalogue.count = count;
    catalogue.records.reserve(count);
    for (std::uint32_t variant = 1; variant <= count; ++variant) {
        catalogue.records.push_back(recordOf(variant));
        for (int major = 1; major <= 3; ++major) {
            ProductVersion version;
            version.id = versionOf(variant, major);
            version.version = SemanticVersion::make(static_cast<std::uint16_t>(major), 0, 0);
            version.featured = (variant + static_cast<std::uint32_t>(major)) % 3 == 0;
            version.totalSize = 1'000'000 * major;
            version.totalExtractedSize = 2'000'000 * major;
            version.totalAssets = 100;
            catalogue.versions.push_back(version);
        }
    }

    ProductManager previous;
    previous.setupAndAddProducts(previous.getSearchTrack(), catalogue.records);
    const AssetPackageId packages[] = {AssetPackageId{1}, AssetPackageId{2}};
    for (std::uint32_t variant = 1; variant <= count; ++variant) {
        auto* product = previous.getProduct(ProductId::make(kPartner, variant));
        const auto location = fmt::format("D:\\Content\\Generated Product {}", variant);
        switch (diskOf(variant)) {
        case Disk::kComplete: product->setAsComplete(location, versionOf(variant, 3), std::nullopt); break;
        case Disk::kOlder: product->setAsComplete(location, versionOf(variant, 1), std::nullopt); break;
        case Disk::kIncomplete:
            product->setAsIncomplete(location, versionOf(variant, 3), std::nullopt, {packages[0]}, {},
                                     {{3, FileMismatchKind::kMissing}}, packages);
            break;
        case Disk::kMissing: break;
        }
    }
    catalogue.saved = previous.toValueTree();
    return catalogue;
}

/** The catalogue in pages of 2048, as the backend sends them. */
struct Page {
    std::vector<Init> records;
    PagesTracker::PageInfo info;
};

std::vector<Page> pagesOf(const Catalogue& catalogue)
{
    const auto total = static_cast<std::int64_t>(catalogue.records.size());
    const auto totalPages = PagesTracker::pagesFor(total, kPageSize);
    std::vector<Page> pages;
    for (std::int64_t index = 0; index < totalPages; ++index) {
        const auto begin = catalogue.records.begin() + index * kPageSize;
        const auto end = catalogue.records.begin() + std::min(total, (index + 1) * kPageSize);
        pages.push_back({{begin, end}, {index, end - begin, totalPages, total}});
    }
    return pages;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Adds every page to the search track; the time of the longest page goes to longest. */
void addPages(ProductManager& manager, std::vector<Page> pages, double& longest)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto& page = pages[i];
        const auto start = Clock::now();
        const auto result = i == 0 ? manager.addFirstPage(manager.getSearchTrack(), std::move(page.records), page.info)
                                   : manager.addNextPage(manager.getSearchTrack(), std::move(page.records), page.info);
        longest = std::max(longest, secondsSince(start));
        if (!result) {
            fmt::print(stderr, "page {} was refused\n", i);
            std::exit(1);
        }
    }
}

/** One product whose target version has 20,000 assets in 10 packages, located incomplete in it. */
ProductId addContentProduct(ProductManager& manager, std::uint32_t variant)
{
    auto record = recordOf(variant);
    manager.setupAndAddProducts(manager.getSearchTrack(), {record});
    const auto version = versionOf(variant, 3);
    std::vector<AssetPackage> packages;
    std::vector<AssetPackageId> ids;
    for (int package = 0; package < kContentPackages; ++package) {
        packages.push_back({AssetPackageId{1'000'000 + package}, 1, 1, 0, 0});
        ids.push_back(packages.back().id);
    }
    manager.setVersionPackages(version, packages);
    std::vector<FileMismatch> mismatches;
    for (int package = 0; package < kContentPackages; ++package) {
        std::vector<PackageAsset> assets;
        for (std::uint32_t i = 0; i < kContentAssets / kContentPackages; ++i)
            assets.push_back({fmt::format("Pack {:02}/Set {:03}/Item {:04}.wav", package, i / 20, i), 4096 + i, true});
        manager.setPackageAssets(packages[static_cast<std::size_t>(package)].id, std::move(assets));
    }
    for (std::uint64_t index = 7; index < kContentAssets; index += 100)
        mismatches.push_back({index, index % 200 == 7 ? FileMismatchKind::kMissing : FileMismatchKind::kFileSizeMismatch});
    auto* product = manager.getProduct(record.id);
    product->setAsIncomplete("D:\\Content\\Big", version, std::nullopt, {ids[0]}, {ids[1]}, std::move(mismatches), ids);
    manager.setInspectSearchFilter("set 0");
    return record.id;
}

struct Timing {
    std::vector<double> cold;
    std::vector<double> warm;
    double longestCall = 0;

    /** The fastest round: other processes on the machine only ever add time. */
    [[nodiscard]] double best(bool isCold) const { return std::ranges::min(isCold ? cold : warm); }
};

/** Writes and reads a buffer larger than the caches, so the next step finds none of its data
    there. */
void evictCaches()
{
    static std::vector<std::uint8_t> buffer(kEvictionBytes);
    static std::uint8_t value = 0;
    ++value;
    std::ranges::fill(buffer, value);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < buffer.size(); i += 64)
        sum += buffer[i];
    if (sum == 0)
        std::exit(1);
}

/** Not a manager operation: one read of every product's data, the least any operation over the
    whole catalogue does. Its ratio shows what the memory hierarchy alone adds at 100,000. */
const char* const kReference = "reference: read every product";

const char* const kOperations[] = {"pages (kInstalled)", "status filter change", "updateProductVersions",
                                   "setShowNonFeaturedUpdates", "list follows 1 % found", "list follows a removal",
                                   "getContentList (20,000)", "save cache tree", "load cache tree"};

/** Where each operation runs in the program: the product service adds pages and version records,
    switches the update rule and makes the cache tree in slices of a time budget (a step of the
    message thread each), and writes the cache on its cache writer; the others run whole on the
    message thread. */
const char* whereItRuns(const std::string& name)
{
    if (name == "pages (kInstalled)" || name == "status filter change" || name == "updateProductVersions" ||
        name == "setShowNonFeaturedUpdates")
        return "message thread, time-budgeted slices";
    if (name == "save cache tree")
        return "tree in slices; written off the message thread";
    if (name == "load cache tree")
        return "read off the message thread; its records handed over whole";
    return "message thread, whole";
}

std::map<std::string, Timing> measure(const Catalogue& catalogue)
{
    std::map<std::string, Timing> timings;
    const auto pages = pagesOf(catalogue);
    for (int round = 0; round < kRounds; ++round) {
        ProductManager manager;
        if (!manager.loadValueTree(catalogue.saved)) {
            fmt::print(stderr, "the saved tree did not load\n");
            std::exit(1);
        }
        manager.setExclusiveStatusFilter(ProductExclusiveStatusFilter::kInstalled);
        // An operation made of one call counts whole as its longest call; the page operations
        // note their longest page themselves.
        const bool isCold = round % 2 == 0;
        const auto time = [&](const char* name, auto&& operation) {
            auto& timing = timings[name];
            if (isCold)
                evictCaches();
            const auto start = Clock::now();
            const bool isOneCall = operation(timing);
            const auto seconds = secondsSince(start);
            (isCold ? timing.cold : timing.warm).push_back(seconds);
            if (isOneCall)
                timing.longestCall = std::max(timing.longestCall, seconds);
        };

        auto copy = pages;
        time(kOperations[0], [&](Timing& timing) {
            addPages(manager, std::move(copy), timing.longestCall);
            return false;
        });
        if (manager.getWaitingSavedInfoCount() != 0 || manager.getVisibleProducts().empty()) {
            fmt::print(stderr, "the saved records were not all restored\n");
            std::exit(1);
        }
        copy = pages;
        time(kOperations[1], [&](Timing& timing) {
            manager.setExclusiveStatusFilter(ProductExclusiveStatusFilter::kRepairs);
            addPages(manager, std::move(copy), timing.longestCall);
            return false;
        });
        auto versions = catalogue.versions;
        time(kOperations[2], [&](Timing&) {
            manager.updateProductVersions(std::move(versions));
            return true;
        });
        time(kOperations[3], [&](Timing& timing) {
            for (const bool show : {true, false}) {
                auto start = Clock::now();
                auto walk = manager.beginShowNonFeaturedUpdates(show);
                if (!walk)
                    std::exit(1);
                // The switch's first slice counts its beginning too.
                while (!manager.addShowNonFeaturedSlice(*walk, start + kSliceBudget)) {
                    timing.longestCall = std::max(timing.longestCall, secondsSince(start));
                    start = Clock::now();
                }
                timing.longestCall = std::max(timing.longestCall, secondsSince(start));
            }
            return false;
        });

        // The list of kAvailable: 1 % of its products, spread over it, are found installed in one
        // step, then the first of them is removed again and joins the list at its place.
        manager.setExclusiveStatusFilter(ProductExclusiveStatusFilter::kAvailable);
        double unused = 0;
        addPages(manager, pages, unused);
        const auto available = manager.getVisibleProducts();
        std::vector<Product*> found;
        for (std::size_t i = 0; i < catalogue.count / 100; ++i)
            found.push_back(manager.getProduct(available[i * available.size() / (catalogue.count / 100)]->id));
        const auto locationOf = [](const Product& product) {
            return fmt::format("D:\\Content\\Generated Product {}", product.id().variantId());
        };
        time(kOperations[4], [&](Timing&) {
            const auto changes = manager.holdListChanges();
            for (auto* product : found)
                product->setAsComplete(locationOf(*product), product->data().targetVersionId, std::nullopt);
            return true;
        });
        time(kOperations[5], [&](Timing&) {
            found.front()->setAsMissing(Product::MissingMode::kClearRemembered, locationOf(*found.front()));
            return true;
        });
        if (manager.getVisibleProducts().size() != available.size() - found.size() + 1) {
            fmt::print(stderr, "the list did not follow its products\n");
            std::exit(1);
        }

        time(kReference, [&](Timing&) {
            std::int64_t sum = 0;
            for (const auto* data : manager.getAllProducts())
                sum += toInt(data->install.exists);
            if (sum == 0)
                std::exit(1);
            return true;
        });

        const auto big = addContentProduct(manager, catalogue.count + 1);
        time(kOperations[6], [&](Timing&) {
            const auto list = manager.getContentList(big, versionOf(catalogue.count + 1, 3));
            if (!list || list->empty())
                std::exit(1);
            return true;
        });

        juce::MemoryOutputStream stream;
        time(kOperations[7], [&](Timing&) {
            manager.toValueTree().writeToStream(stream);
            return true;
        });
        ProductManager next;
        time(kOperations[8], [&](Timing&) {
            const auto tree = readProductsCacheTree(
                std::span(static_cast<const std::uint8_t*>(stream.getData()), stream.getDataSize()));
            if (!next.loadValueTree(tree) || next.getWaitingSavedInfoCount() != catalogue.count + 1)
                std::exit(1);
            return true;
        });
    }
    return timings;
}

/** Measures the catalogue of `count` products in this process and prints, for each operation,
    its name, then its fastest cold and warm round and its longest call in seconds, tab-separated. */
int measureInThisProcess(std::uint32_t count)
{
    // Freed memory stays with the process, as it does in a running application: without this,
    // glibc hands large blocks back to the system at once, and every round of the large catalogue
    // pays for fresh pages (about 14 us per 4 KiB page in a virtual machine) while the small one
    // reuses its heap, which says more about the allocator than about the manager.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    const auto timings = measure(generate(count));
    for (const auto& [name, timing] : timings)
        fmt::print("{}\t{:.9f}\t{:.9f}\t{:.9f}\n", name, timing.best(true), timing.best(false), timing.longestCall);
    return 0;
}

/** Runs this benchmark's measurement of `count` products in a new process and adds its figures
    to the timings. */
void measureInChild(std::uint32_t count, std::map<std::string, Timing>& timings)
{
    const auto output = std::filesystem::temp_directory_path() / fmt::format("tovlin-bench-manager-{}", getpid());
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    tovlin::bench::runCommand({self, "--measure", std::to_string(count)}, {.outputPath = output.string()});
    std::ifstream file(output);
    std::string line;
    while (std::getline(file, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            tovlin::bench::fail(fmt::format("unexpected measurement line: {}", line));
        std::istringstream figures(line.substr(tab + 1));
        double cold = 0;
        double warm = 0;
        double longestCall = 0;
        if (!(figures >> cold >> warm >> longestCall))
            tovlin::bench::fail(fmt::format("unexpected measurement line: {}", line));
        auto& timing = timings[line.substr(0, tab)];
        timing.cold.push_back(cold);
        timing.warm.push_back(warm);
        timing.longestCall = std::max(timing.longestCall, longestCall);
    }
    std::filesystem::remove(output);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--measure")
        return measureInThisProcess(static_cast<std::uint32_t>(std::stoul(argv[2])));

    constexpr std::uint32_t kSmall = 10'000;
    constexpr std::uint32_t kLarge = 100'000;
    constexpr int kPasses = 3;
    fmt::print("measuring {} and {} products, {} processes each ...\n", kSmall, kLarge, kPasses);
    std::fflush(stdout);
    std::map<std::string, Timing> atSmall;
    std::map<std::string, Timing> atLarge;
    for (int pass = 0; pass < kPasses; ++pass) {
        measureInChild(kSmall, atSmall);
        measureInChild(kLarge, atLarge);
    }

    fmt::print("{:<30} {:>22} {:>22} {:>12} {:>12}  {}\n", "best of rounds, cold | warm", "10,000", "100,000",
               "longest call", "ratio", "in the program");
    const auto ratioOf = [&](const std::string& name, bool isCold) {
        // Cost per product at 100,000 over the cost per product at 10,000.
        return (atLarge[name].best(isCold) / kLarge) / (atSmall[name].best(isCold) / kSmall);
    };
    const auto row = [&](const std::string& name, const std::string& longestCall) {
        fmt::print("{:<30} {:>8.2f} | {:>8.2f} ms {:>8.2f} | {:>8.2f} ms {:>12} {:>5.2f} | {:>4.2f}  {}\n", name,
                   atSmall[name].best(true) * 1e3, atSmall[name].best(false) * 1e3, atLarge[name].best(true) * 1e3,
                   atLarge[name].best(false) * 1e3, longestCall, ratioOf(name, true), ratioOf(name, false),
                   name == kReference ? "" : whereItRuns(name));
    };
    double worstCold = 0;
    double worstWarm = 0;
    double longest = 0;
    std::string longestName;
    double longestWhole = 0;
    std::string longestWholeName;
    for (const auto* name : kOperations) {
        worstCold = std::max(worstCold, ratioOf(name, true));
        worstWarm = std::max(worstWarm, ratioOf(name, false));
        const auto longestCall = atLarge[name].longestCall;
        if (longestCall > longest) {
            longest = longestCall;
            longestName = name;
        }
        if (std::string_view(whereItRuns(name)) == "message thread, whole" && longestCall > longestWhole) {
            longestWhole = longestCall;
            longestWholeName = name;
        }
        row(name, fmt::format("{:.2f} ms", longestCall * 1e3));
    }
    row(kReference, "");
    fmt::print("longest single call at 100,000: {:.1f} ms ({})\n", longest * 1e3, longestName);
    fmt::print("longest single call at 100,000 that the program runs whole on the message thread: {:.1f} ms ({}; "
               "target under 8 ms)\n",
               longestWhole * 1e3, longestWholeName);
    fmt::print("worst warm ratio: {:.2f}\n", worstWarm);
    fmt::print("manager: {:.2f} (worst cost per product at 100,000 over that at 10,000, cold caches; 1 is linear, "
               "target at most 1.2; lower is better)\n",
               worstCold);
    return 0;
}

// Scans a generated product folder of 100,000 files in 5,000 folders against its asset list (the
// product scan at depth 0: an early-stop grading, then the full walk) and, in the same run, times
// `find DIR -type f -printf '%s %p\n'` over the same folder. Both run warm, in alternating order,
// for a few rounds; the last line is the ratio of the median times. The tree is generated once
// and kept in the build folder.

#include "model/details/ProductScan.h"

#include "support/BenchSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// One generated file list drives the whole benchmark: it is written to disk once as the tree, and
// it is also turned into the asset list the scan checks against. Both uses must agree in paths and
// sizes, so the list comes from a fixed seed and not from reading the folder. Each timed function
// returns seconds for one complete pass, and main collects these into two lists whose medians it
// compares.
extern char** environ;

namespace fs = std::filesystem;
using namespace velk::model;
using namespace velk::model::details;

using namespace tovlin::bench;

namespace {

constexpr int kTopFolders = 50;
constexpr int kSubFoldersEach = 99;     // 50 + 50 * 99 = 5,000 folders
constexpr int kFilesPerFolder = 20;     // 5,000 * 20 = 100,000 files
constexpr int kPackages = 10;
constexpr int kRounds = 7;

// Repeated entries act as weights: a uniform pick gives "wav" three times in five.
const char* const kExtensions[] = {"wav", "wav", "wav", "png", "preset"};

struct GeneratedFile {
    std::string path;
    std::int64_t size = 0;
};

/** The tree's files in a fixed order with fixed sizes (the same on every run). */
std::vector<GeneratedFile> treeFiles()
{
    std::vector<GeneratedFile> files;
    files.reserve(kTopFolders * (kSubFoldersEach + 1) * kFilesPerFolder);
    // The standard fixes this engine's output for a given seed, so a later run computes the same
    // names and sizes as the tree already on disk. After changing the seed, the constants or the
    // order of the draws, delete the kept tree, because main only checks that it exists.
    std::mt19937_64 random(20240611);
    const auto addFiles = [&](const std::string& folder) {
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const auto* extension = kExtensions[random() % std::size(kExtensions)];
            // The size is 1 to 2048 bytes, so no file is empty and each fits in the 4096-byte
            // buffer that generateTree writes from.
            files.push_back({fmt::format("{}/item_{:02}.{}", folder, i, extension),
                             static_cast<std::int64_t>(1 + random() % 2048)});
        }
    };
    for (int top = 0; top < kTopFolders; ++top) {
        const auto topFolder = fmt::format("Pack {:02}", top);
        addFiles(topFolder);
        for (int sub = 0; sub < kSubFoldersEach; ++sub)
            addFiles(fmt::format("{}/Set {:02}", topFolder, sub));
    }
    return files;
}

// Builds the tree under a ".partial" name and renames it at the end, so an interrupted run never
// leaves a half-written folder that main would take for the finished one.
void generateTree(const fs::path& root, const std::vector<GeneratedFile>& files)
{
    fmt::print("generating {} ...\n", root.string());
    std::fflush(stdout);
    const auto partial = fs::path(root.string() + ".partial");
    fs::remove_all(partial);
    const std::string content(4096, 'x');
    for (const auto& file : files) {
        const auto path = partial / file.path;
        fs::create_directories(path.parent_path());
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A short write counts as a failure too, since the scan compares sizes.
        if (descriptor < 0 || ::write(descriptor, content.data(), static_cast<std::size_t>(file.size)) != file.size) {
            fmt::print(stderr, "cannot write {}\n", path.string());
            std::exit(1);
        }
        ::close(descriptor);
    }
    fs::rename(partial, root);
}

// Deals the files out to the packages in turn: file 13 goes to packages[3], whose id is 4, and
// each package gets 10,000 files. An asset index is the file's position in allAssets, so both
// loops' order must stay that of the list.
ProductAssets assetsOf(const std::vector<GeneratedFile>& files)
{
    ProductAssets assets;
    assets.allAssets.reserve(files.size());
    for (int package = 0; package < kPackages; ++package)
        assets.packages.push_back({AssetPackageId{package + 1}, {}});
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& package = assets.packages[i % kPackages];
        package.assetIndexes.push_back(static_cast<std::int64_t>(i));
        assets.allAssets.push_back({package.id, files[i].path, files[i].size, true});
    }
    return assets;
}

// The time includes filling ScanData and the copy of the asset list made by the callback. The
// result is checked after the clock stops, and an incomplete product ends the run, so a scan that
// gave up early can't pass as a fast one.
double runOurs(const fs::path& root, const ProductAssets& assets)
{
    const auto start = std::chrono::steady_clock::now();
    ScanData data;
    data.productName = "Bench Product";
    data.location = root.string();
    data.productId = ProductId::make(PartnerId{1}, 1);
    data.versions = {{ProductVersionId{1}, SemanticVersion::make(1, 0, 0)}};
    data.getAssets = [&assets](ProductVersionId) { return std::optional<ProductAssets>(assets); };
    const auto result = scanProduct(data, 0);
    const auto elapsed = seconds(std::chrono::steady_clock::now() - start);
    if (!result || result->exists != ProductExists::kComplete || result->mismatchAssetIndexes) {
        fmt::print(stderr, "the scan did not find the product complete\n");
        std::exit(1);
    }
    return elapsed;
}

double runFind(const fs::path& root)
{
    return runCommand({"find", root.string(), "-type", "f", "-printf", "%s %p\n"}, {.discardOutput = true}).seconds;
}

} // namespace

int main()
{
    const fs::path data = TOVLIN_BENCH_DATA_DIR;
    fs::create_directories(data);
    const auto root = data / "scan-bench-tree";
    const auto files = treeFiles();
    if (!fs::exists(root))
        generateTree(root, files);
    const auto assets = assetsOf(files);
    fmt::print("tree: {} files in {} folders\n", files.size(), kTopFolders * (kSubFoldersEach + 1));

    // Warm the caches of the system (and the program) before timing.
    runOurs(root, assets);
    runFind(root);

    std::vector<double> ours;
    std::vector<double> find;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds start with our scan and odd rounds with find, so neither side always
            // benefits from running second.
            const bool oursNow = (round + turn) % 2 == 0;
            const auto elapsed = oursNow ? runOurs(root, assets) : runFind(root);
            (oursNow ? ours : find).push_back(elapsed);
            fmt::print("round {} {:<5} {:.1f} ms\n", round + 1, oursNow ? "ours" : "find", elapsed * 1000);
            std::fflush(stdout);
        }
    }
    fmt::print("median: ours {:.1f} ms, find {:.1f} ms\n", median(ours) * 1000, median(find) * 1000);
    fmt::print("scan: {:.2f} (our product scan / find's listing, median times, 100,000 files; lower is better)\n",
               median(ours) / median(find));
    return 0;
}

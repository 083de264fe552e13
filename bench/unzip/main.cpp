// Unzips a generated archive of about 500 MB and 50,000 entries with our unzip and with Info-ZIP's
// "unzip -q", alternating, each into a fresh folder, and prints the ratio of the median times.
// The archive is generated once and kept in the build folder.

#include "util/files/Unzip.h"

#include "support/BenchSupport.h"

#include "support/ZipWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

using namespace tovlin::bench;

namespace {

// runOurs() requires exactly this many written files, and main() reuses an archive it finds. After
// changing this number, delete the kept archive, or the count check ends the run.
constexpr int kEntries = 50000;
constexpr int kRounds = 3;

/** Text-like content: compresses about as well as presets and documents do. */
std::string compressibleData(std::mt19937_64& random, std::size_t size)
{
    static const std::vector<std::string> words = {"volume", "cutoff", "resonance", "attack", "decay", "sustain",
                                                   "release", "0.25", "1.0", "-12dB", "<preset>", "</preset>",
                                                   "name=\"Pad\"", "lfo", "rate", "depth", "\n", "    "};
    std::string data;
    // The loop adds whole words, so it can overshoot: from size - 1, the longest word (10
    // characters) and its space reach size + 10, within this reserve.
    data.reserve(size + 16);
    while (data.size() < size) {
        data += words[random() % words.size()];
        data += ' ';
    }
    data.resize(size);
    return data;
}

/** Noise: samples and images that do not compress. */
std::string incompressibleData(std::mt19937_64& random, std::size_t size)
{
    // Each step writes 8 bytes even when fewer are wanted: for size 65 the last write starts at 64
    // and ends at 71, inside the 73 bytes. The resize then drops the surplus.
    std::string data(size + 8, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const auto value = random();
        std::memcpy(data.data() + i, &value, 8);
    }
    data.resize(size);
    return data;
}

void generateArchive(const fs::path& path)
{
    fmt::print("generating {} ...\n", path.string());
    std::fflush(stdout);
    // main() generates only when the final name is missing, so the archive gets that name after
    // the last entry. An interrupted run leaves just the partial file, which the next one
    // truncates.
    const auto partial = fs::path(path.string() + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        std::vector<char> buffer(1 << 20);
        out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        tovlin::test::ZipWriter writer(out);
        // A fixed seed repeats the same sizes, kinds and contents when the archive is generated
        // again with the same standard library.
        std::mt19937_64 random(20240601);
        std::exponential_distribution<double> sizes(1.0 / 12000.0);
        for (int i = 0; i < kEntries; ++i) {
            // The draws average 12,000 bytes, so 50,000 entries come to roughly 600 MB before
            // compression. Adding 64 rules out empty entries, and the cap bounds the rare huge
            // draw.
            const auto size = std::min<std::size_t>(static_cast<std::size_t>(sizes(random)) + 64, 2'000'000);
            const bool sample = random() % 4 != 0;
            // Spreads the entries over 20 packs of 50 numbered folders: entry 1234, if a sample,
            // becomes "Pack 14/Samples/011/item_01234.wav". The entry number keeps each name
            // unique.
            auto name = fmt::format("Pack {:02}/{}/{:03}/item_{:05}.{}", i % 20, sample ? "Samples" : "Presets",
                                    (i / 20) % 50, i, sample ? "wav" : "preset");
            writer.add({.name = std::move(name),
                        .data = sample ? incompressibleData(random, size) : compressibleData(random, size),
                        .deflate = !sample});
        }
        writer.finish();
    }
    fs::rename(partial, path);
}

double runOurs(const fs::path& archive, const fs::path& destination)
{
    const auto start = std::chrono::steady_clock::now();
    const auto result = velk::util::files::unzip(archive.string(), destination.string(), {},
                                                 velk::util::files::ReplacePolicy::kReplace);
    // Taken before the checks, so they cost no measured time. An incomplete run ends the
    // benchmark, since its time would look too good; an error of -1 means only the count was
    // wrong.
    const auto elapsed = seconds(std::chrono::steady_clock::now() - start);
    if (result.error || !result.writtenFiles || result.writtenFiles->size() != kEntries) {
        fmt::print(stderr, "our unzip failed (error {}, {} files)\n", result.error ? static_cast<int>(*result.error) : -1,
                   result.writtenFiles ? result.writtenFiles->size() : 0);
        std::exit(1);
    }
    return elapsed;
}

double runInfoZip(const fs::path& archive, const fs::path& destination)
{
    // -q also keeps the printing of 50,000 names out of the time.
    return runCommand({"unzip", "-q", archive.string(), "-d", destination.string()}).seconds;
}

} // namespace

int main()
{
    const fs::path data = TOVLIN_BENCH_DATA_DIR;
    fs::create_directories(data);
    const auto archive = data / "unzip-bench.zip";
    if (!fs::exists(archive))
        generateArchive(archive);
    fmt::print("archive: {:.0f} MB, {} entries\n", static_cast<double>(fs::file_size(archive)) / 1e6, kEntries);

    std::vector<double> ours;
    std::vector<double> infoZip;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps who goes first: ours in rounds 1 and 3, Info-ZIP in round 2.
            const bool oursNow = (round + turn) % 2 == 0;
            const auto destination = data / "unzip-bench-out";
            // Deleting comes before the sync, so its disk writes are also flushed before timing
            // starts.
            fs::remove_all(destination);
            ::sync(); // the previous run's writeback must not land in this one's time
            const auto elapsed = oursNow ? runOurs(archive, destination) : runInfoZip(archive, destination);
            (oursNow ? ours : infoZip).push_back(elapsed);
            fmt::print("round {} {:<8} {:.3f} s\n", round + 1, oursNow ? "ours" : "Info-ZIP", elapsed);
            std::fflush(stdout);
        }
    }
    fs::remove_all(data / "unzip-bench-out");
    // Below 1 ours is faster: 1.5 s against 2 s gives 0.75.
    const auto ratio = median(ours) / median(infoZip);
    fmt::print("median: ours {:.3f} s, Info-ZIP {:.3f} s\n", median(ours), median(infoZip));
    fmt::print("unzip: {:.2f} (our unzip / Info-ZIP's unzip -q, median times, {:.0f} MB in {} entries; lower is "
               "better)\n",
               ratio, static_cast<double>(fs::file_size(archive)) / 1e6, kEntries);
    return 0;
}

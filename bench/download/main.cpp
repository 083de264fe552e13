// Downloads an archive from a local backend over loopback TLS with ApiClient::downloadPackage and
// with curl (trusting the backend's CA), first for a 64 MiB and then for a 1 GiB archive: one untimed
// run each that checks the file's bytes, then alternating rounds. Both write to a file. Prints every
// run, the medians and the peak resident memory of this process (client and server) and of curl
// alone (through GNU time) after each size; the last line is "download: <our MB/s / curl's MB/s>
// (...)" for the 1 GiB archive.
// The archives are generated once and kept in the build folder; the server streams them from disk.

#include "backend/ApiClient.h"
#include "localbackend/LocalBackend.h"

#include "support/BenchSupport.h"

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace fs = std::filesystem;

using namespace tovlin::bench;

namespace {

constexpr int kRounds = 5;
constexpr std::size_t kWriteBuffer = 1 << 20;

struct ArchiveSize {
    const char* name;
    std::uint64_t bytes;
    std::int64_t packageId; ///< not in the catalogue, so nothing else answers for it
};

/** Noise (archives of samples and images do not compress), written in blocks. */
void generateArchive(const fs::path& path, std::uint64_t size)
{
    fmt::print("generating {} ...\n", path.string());
    std::fflush(stdout);
    const auto partial = fs::path(path.string() + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        std::mt19937_64 random(20240601);
        std::vector<std::uint64_t> block(kWriteBuffer / 8);
        for (std::uint64_t written = 0; written < size; written += kWriteBuffer) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(kWriteBuffer, size - written)));
        }
    }
    fs::rename(partial, path);
}

/** Whether two files hold the same bytes. */
bool sameContent(const fs::path& a, const fs::path& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> left(kWriteBuffer);
    std::vector<char> right(kWriteBuffer);
    while (first && second) {
        first.read(left.data(), static_cast<std::streamsize>(left.size()));
        second.read(right.data(), static_cast<std::streamsize>(right.size()));
        if (first.gcount() != second.gcount() || std::memcmp(left.data(), right.data(), left.size()) != 0)
            return false;
    }
    return first.eof() && second.eof();
}

/** Our download, writing through a buffered file as a caller's receiver would. */
double runOurs(velk::localbackend::LocalBackend& backend, const ArchiveSize& archive, const fs::path& output)
{
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (file == nullptr)
        fail("cannot create " + output.string());
    std::vector<char> buffer(kWriteBuffer);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    const velk::backend::PackageDownloadEndpoint endpoint{
        backend.baseUrl(), "/archives/" + std::to_string(archive.packageId) + ".zip",
        static_cast<std::int64_t>(archive.bytes), {}};

    const auto start = std::chrono::steady_clock::now();
    const auto result = velk::backend::ApiClient::downloadPackage(
        [&]() -> velk::backend::ApiClient::Result<velk::backend::PackageDownloadEndpointRequest> {
            return velk::backend::PackageDownloadEndpointRequest{endpoint, archive.bytes, 0, false};
        },
        [&](std::span<const char> chunk, velk::backend::TaskProgress) {
            return chunk.empty() || std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
        },
        {backend.caFile()});
    const bool closed = std::fclose(file) == 0;
    const auto elapsed = seconds(std::chrono::steady_clock::now() - start);
    if (!result || !closed)
        fail(fmt::format("our download failed: {}", result ? "close" : velk::backend::toString(result.error())));
    return elapsed;
}

/** A curl download; with `measurePeakMemory`, curl's own peak resident memory is measured too
    (the timed runs go without, as measuring adds a process start). */
CommandRun runCurl(velk::localbackend::LocalBackend& backend, const ArchiveSize& archive, const fs::path& output,
                   bool measurePeakMemory = false)
{
    const std::string url = backend.baseUrl() + "/archives/" + std::to_string(archive.packageId) + ".zip";
    return runCommand({"curl", "-sS", "--fail", "--cacert", backend.caFile().string(), "-o", output.string(), url},
                      {.measurePeakMemory = measurePeakMemory});
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main()
{
    const fs::path data = fs::path(TOVLIN_BENCH_DATA_DIR) / "download";
    fs::create_directories(data);
    const ArchiveSize sizes[] = {{"64 MiB", 64ull << 20, 1}, {"1 GiB", 1ull << 30, 2}};

    auto started = velk::localbackend::LocalBackend::start({});
    if (!started)
        fail("cannot start the local backend: " + started.error().detail);
    auto& backend = **started;

    double ratio = 0;
    for (const auto& archive : sizes) {
        const auto source = data / fmt::format("archive-{}.bin", archive.bytes);
        if (!fs::exists(source) || fs::file_size(source) != archive.bytes)
            generateArchive(source, archive.bytes);
        if (!backend.serveArchiveFile(archive.packageId, source))
            fail("the backend cannot serve " + source.string());

        // Untimed: the first transfer of a size warms the caches; both files are checked, and
        // curl's peak memory is measured.
        long curlPeakKiB = 0;
        for (const bool oursNow : {true, false}) {
            const auto output = data / (oursNow ? "out-ours.bin" : "out-curl.bin");
            if (oursNow)
                runOurs(backend, archive, output);
            else
                curlPeakKiB = runCurl(backend, archive, output, true).peakResidentKiB;
            if (!sameContent(source, output))
                fail(fmt::format("{} wrote a different file", oursNow ? "our download" : "curl"));
        }
        std::vector<double> ours;
        std::vector<double> curl;
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (round + turn) % 2 == 0;
                const auto output = data / (oursNow ? "out-ours.bin" : "out-curl.bin");
                fs::remove(output);
                ::sync(); // the previous run's writeback must not land in this one's time
                const double elapsed
                    = oursNow ? runOurs(backend, archive, output) : runCurl(backend, archive, output).seconds;
                (oursNow ? ours : curl).push_back(elapsed);
                fmt::print("{} round {} {:<5} {:.3f} s  {:.0f} MB/s\n", archive.name, round + 1,
                           oursNow ? "ours" : "curl", elapsed, static_cast<double>(archive.bytes) / 1e6 / elapsed);
                std::fflush(stdout);
            }
        }
        fs::remove(data / "out-ours.bin");
        fs::remove(data / "out-curl.bin");
        const double oursRate = static_cast<double>(archive.bytes) / 1e6 / median(ours);
        const double curlRate = static_cast<double>(archive.bytes) / 1e6 / median(curl);
        ratio = oursRate / curlRate;
        fmt::print("{} median: ours {:.0f} MB/s, curl {:.0f} MB/s, ratio {:.2f}\n", archive.name, oursRate, curlRate,
                   ratio);
        fmt::print("{} peak resident memory: this process (client and server) {} MiB, curl alone {} MiB\n",
                   archive.name, peakResidentKiB() / 1024, curlPeakKiB / 1024);
        std::fflush(stdout);
    }
    fmt::print("download: {:.2f} (ours / curl throughput, 1 GiB over loopback TLS, both writing a file; higher is "
               "better)\n",
               ratio);
    return 0;
}

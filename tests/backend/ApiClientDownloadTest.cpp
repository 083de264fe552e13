/*
 * Downloads package archives with ApiClient::downloadPackage while the local backend cuts, stalls,
 * shortens, refuses or replaces the transfers. A PackageFileDownload supplies the two callbacks
 * the download works through, one that names the package's address and one that receives the
 * bytes, and records the file, the waits and the calls. The tests compare that record with the
 * client's log and the Range headers the server saw, which tells a resume from a fresh start and a
 * retry from an immediate end.
 */
#include "backend/ApiClientFixture.h"
#include "backend/PackageFileDownload.h"
#include "debug/Log.h"
#include "localbackend/detail/Encoding.h"
#include "support/FileContent.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryDirectory.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

using velk::backend::ApiClient;
using velk::backend::ErrorStatus;
using velk::backend::PackageDownloadEndpoint;
using velk::backend::toString;
using velk::backend::PackageTransferTiming;
using velk::localbackend::CannedResponse;
using velk::localbackend::FaultSwitches;
using velk::localbackend::RouteMatch;
using tovlin::test::PackageFileDownload;
using namespace std::chrono_literals;

namespace {

/** Where the transfers are cut or stalled. */
constexpr std::uint64_t kCutAfter = 5000;

// Serves two purposes: it selects the route whose answers are replaced, and it picks the archive
// requests out of the server's record.
const RouteMatch kArchives{"/archives/*", "GET", {}};

/** Waits of a millisecond a step; the production time-out. */
const PackageTransferTiming kQuickWaits{.waitStep = 1ms};

// Chooses one package per test and keeps its bytes as the reference for what ends up on disk.
class ApiClientDownloadTest : public tovlin::test::ApiClientFixture {
protected:
    void SetUp() override
    {
        ApiClientFixture::SetUp();
        const auto& catalogue = backend().catalogue();
        // An id of 0 means nothing was found yet, so the search ends after the first product with
        // a fitting package.
        for (std::uint32_t index = 0; index < catalogue.productCount() && packageId == 0; ++index) {
            for (const auto& summary : catalogue.product(index).versions) {
                const auto version = catalogue.findVersion(summary.id);
                for (const auto& package : version->packages) {
                    // More than 15000 bytes are needed: a transfer cut three times after 5000
                    // bytes each must still have a rest to fetch in the fourth.
                    if (version->hasAccess && package.size > 3 * kCutAfter) {
                        packageId = package.id;
                        break;
                    }
                }
            }
        }
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an id
        // of 0.
        ASSERT_NE(packageId, 0) << "no owned package above " << 3 * kCutAfter << " bytes";
        // Held in a string of the fixture's own, so the tests still compare with the starting
        // bytes after growArchive has changed what the server sends.
        archive = catalogue.archive(packageId)->bytes;
    }

    /** The package's address as the backend hands it out now. */
    std::function<PackageFileDownload::Result()> askTheBackend()
    {
        // The client is a member because the returned function uses it later, during the download.
        // A second call replaces it for functions handed out earlier too.
        client = makeClient();
        signIn(*client);
        return [this] { return client->getPackageDownloadEndpoint(packageId); };
    }

    /** The package's address as it is at the start, whatever the backend says later. */
    std::function<PackageFileDownload::Result()> fixedEndpoint(std::string domain = {})
    {
        // The size is that of the archive at the start. After growArchive the address therefore
        // still states the old size, which the cases with replaced or overlong archives depend on.
        PackageDownloadEndpoint endpoint{domain.empty() ? backend().baseUrl() : domain,
                                         "/archives/" + std::to_string(packageId) + ".zip",
                                         static_cast<std::int64_t>(archive.size()), "checksum"};
        return [endpoint] { return endpoint; };
    }

    /** Starts a case of a table afresh: the switches and the log cleared, `fault` switched on, a
        folder of its own for the archive. */
    std::unique_ptr<PackageFileDownload> startCase(const std::string& name,
                                                   const std::function<void(FaultSwitches&)>& fault,
                                                   std::function<PackageFileDownload::Result()> endpoint)
    {
        backend().faults().clear();
        logger.clear();
        fault(backend().faults());
        // Case names serve as folder names and must differ within a table. In a shared folder a
        // case would find its predecessor's file and resume it instead of starting from nothing.
        std::filesystem::create_directories(folder.path() / name);
        return std::make_unique<PackageFileDownload>(folder.path() / name, packageId, std::move(endpoint));
    }

    ApiClient::Result<velk::backend::PackageDownloadResult> download(PackageFileDownload& file,
                                                                     const PackageTransferTiming& timing = kQuickWaits,
                                                                     const velk::backend::TlsTrust& trusted = trust())
    {
        // Drops earlier requests, so that rangesAsked() afterwards lists this download alone,
        // without sign-in or previous cases.
        backend().requests().clear();
        return ApiClient::downloadPackage(file.endpointFunction(), file.receiver(), trusted, timing);
    }

    /** The "Range" header of every archive request, "-" where there was none. */
    static std::vector<std::string> rangesAsked()
    {
        std::vector<std::string> ranges;
        for (const auto& request : backend().requests().matching(kArchives))
            ranges.push_back(request.header("Range").value_or("-"));
        return ranges;
    }

    // Counts failed checks by their source text in the log. The expression must be spelled exactly
    // as in the checked code, quotes included, or the count is 0 whatever happened.
    std::size_t failedChecks(const std::string& expression) const
    {
        return logger.count(quarn::debug::kCritical, "Assertion \"" + expression + "\" failed");
    }

    tovlin::test::TemporaryDirectory folder;
    std::int64_t packageId = 0;
    std::string archive;
    // Filled by askTheBackend() and null in tests that use a fixed endpoint.
    std::unique_ptr<ApiClient> client;
};

// Puts a result into words for failure messages; a template, so results with other value types fit
// too.
template<typename T>
std::string outcome(const std::expected<T, ErrorStatus>& result)
{
    return result ? "success" : std::string(toString(result.error()));
}

/** An origin on a port where nothing listens: the port stays bound, so nobody else takes it. */
class ClosedPort {
public:
    ClosedPort()
    {
        // The socket is bound but never put into listening state, so TCP refuses connections to it
        // at once.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The braces leave the port at 0, which lets bind choose a free one. getsockname then
        // writes the chosen port back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        // The port is stored in network byte order and has to be converted before it is printed.
        origin = "https://localhost:" + std::to_string(ntohs(address.sin_port));
    }
    // Closing gives the port back to the system, so the object must outlive the downloads that use
    // its origin.
    ~ClosedPort() { ::close(m_socket); }
    // A copy would close the same descriptor a second time.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::string origin;

private:
    int m_socket = -1;
};

} // namespace

// Each case breaks the first transfer after 5000 bytes, and the second one must complete the file.
// The archive on disk has to match byte for byte, however the server answers the resume.
TEST_F(ApiClientDownloadTest, BrokenTransfersResumeToTheWholeArchive)
{
    struct Case {
        const char* name;
        std::function<void(FaultSwitches&)> fault;
        // Cases that do not set it keep the production time-out. The stall of 5 seconds needs 300
        // ms here to count as a break.
        std::chrono::milliseconds timeout = PackageTransferTiming{}.networkTimeout;
    };
    const Case cases[] = {
        {"dropped", [](FaultSwitches& faults) { faults.dropArchiveTransfers(kCutAfter); }},
        {"range ignored on resume",
         [](FaultSwitches& faults) {
             // The resume is answered with the whole archive from byte 0. The 5000 bytes already
             // on disk must not appear twice in the file.
             faults.dropArchiveTransfers(kCutAfter);
             faults.setIgnoreRange(true);
         }},
        {"stalled beyond the time-out", [](FaultSwitches& faults) { faults.stallArchiveTransfers(5s, kCutAfter); },
         300ms},
        {"chunked without length",
         [](FaultSwitches& faults) {
             faults.dropArchiveTransfers(kCutAfter);
             faults.setChunkedArchiveTransfers(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = startCase(c.name, c.fault, fixedEndpoint());
        auto& file = *started;

        const auto result = download(file, {c.timeout, 1ms});

        ASSERT_TRUE(result) << outcome(result);
        EXPECT_EQ(result->totalSize, archive.size());
        EXPECT_EQ(tovlin::test::readText(file.lastFile), archive);
        // Two requests: the first asks for everything, the second starts at byte 5000, the first
        // one not yet on disk.
        EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"-", "bytes=" + std::to_string(kCutAfter) + "-"}));
        // One entry per attempt: no wait before the first, then the 2 steps that computeRetryDelay
        // gives for retry 1.
        EXPECT_EQ(file.waitedSteps, (std::vector<int>{0, 2}));
        EXPECT_EQ(file.progress.back(), 1.0);
        const std::string offset = "\n\tCounter: 1\n\tOffset: " + std::to_string(kCutAfter);
        // A download that ends whole logs its retry and the transfer that broke off as warnings,
        // no error.
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "ApiClient Package Download retry" + offset), 1u);
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "ApiClient Package Download Endpoint retry" + offset), 1u);
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "ApiClient GET None Response"), 1u);
        EXPECT_EQ(logger.count(quarn::debug::kError), 0u);
        // The case is recognised by its name, so renaming it in the table means changing this line
        // as well.
        const bool hasLength = std::string(c.name) != "chunked without length";
        // Both transfers of the chunked case arrive without the header, so the check fails once
        // for each.
        EXPECT_EQ(failedChecks("res.has_header(\"Content-Length\")"), hasLength ? 0u : 2u);
        // With no length to measure against, even the first progress report is 1.0.
        if (!hasLength) {
            EXPECT_EQ(file.progress.front(), 1.0);
        }
    }
}

TEST_F(ApiClientDownloadTest, EachRetryLineNamesTheRetryItAnnounces)
{
    // Three transfers cut after delivering data: each retry resumes, and the waits grow with it.
    const auto started = startCase("cut three times", [](FaultSwitches& faults) { faults.dropArchiveTransfers(kCutAfter, 3); },
                                   fixedEndpoint());
    auto& file = *started;

    const auto result = download(file);

    ASSERT_TRUE(result) << outcome(result);
    // The waits grow although each attempt delivers new bytes: progress does not set the retry
    // counter back.
    EXPECT_EQ(file.waitedSteps, (std::vector<int>{0, 2, 6, 10}));
    std::vector<std::string> retries;
    for (const auto& line : logger.lines()) {
        // Picks the lines that announce a retry and cuts off what the logger puts before the
        // message, so the texts can be compared whole.
        if (line.level == quarn::debug::kWarn && line.text.find(" retry\n") != std::string::npos)
            retries.push_back(line.text.substr(line.text.find("ApiClient")));
    }
    std::vector<std::string> expected;
    // Retry n starts at n times 5000, so the offsets are 5000, 10000 and 15000. The endpoint is
    // asked for again before each transfer, which fixes the order of the two lines.
    for (std::uint64_t retry = 1; retry <= 3; ++retry) {
        const std::string counted = " retry\n\tCounter: " + std::to_string(retry) + "\n\tOffset: " + std::to_string(retry * kCutAfter);
        expected.push_back("ApiClient Package Download Endpoint" + counted);
        expected.push_back("ApiClient Package Download" + counted);
    }
    EXPECT_EQ(retries, expected);
}

TEST_F(ApiClientDownloadTest, AWholeFileIsNotFetchedAgain)
{
    PackageFileDownload file(folder.path(), packageId, fixedEndpoint());
    // The file name depends on the package's size, so the complete file has to lie under the name
    // that pathFor gives for it, or the download would not find it.
    folder.write(file.pathFor(static_cast<std::int64_t>(archive.size())).filename().string(), archive);

    const auto result = download(file);

    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->totalSize, archive.size());
    // The address is still asked for once, because the expected size comes with it, but no archive
    // request follows.
    EXPECT_TRUE(rangesAsked().empty());
    EXPECT_EQ(file.endpointRequests, 1);
}

TEST_F(ApiClientDownloadTest, APackageReplacedBetweenAttemptsIsFetchedAnew)
{
    PackageFileDownload file(folder.path(), packageId, askTheBackend());
    backend().faults().dropArchiveTransfers(kCutAfter);
    // The argument counts the requests already made, so at 1 the archive grows after the first
    // transfer broke off and before the second address is given out.
    file.beforeEndpointRequest = [this](int made) {
        if (made == 1)
            backend().faults().growArchive(packageId, 300);
    };

    const auto result = download(file);

    ASSERT_TRUE(result) << outcome(result);
    // Asked again after the download, to compare the file with the size and checksum the backend
    // now states.
    const auto grown = client->getPackageDownloadEndpoint(packageId);
    ASSERT_TRUE(grown);
    EXPECT_EQ(result->totalSize, archive.size() + 300);
    // The new size leads to another file name, so the 5000 bytes of the old archive are not
    // continued with bytes of the new one.
    EXPECT_EQ(file.lastFile, file.pathFor(grown->size));
    EXPECT_EQ(velk::localbackend::detail::sha256Hex(tovlin::test::readText(file.lastFile)), grown->checksum);
    EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"-", "-"})) << "the new file starts empty";
}

TEST_F(ApiClientDownloadTest, RefusedAndUnusableAnswersEndTheDownloadAtOnce)
{
    // Both ends are inclusive, as in the Content-Range header, hence the + 1: a part from 0 to 9
    // has 10 bytes.
    const auto partOf = [this](std::uint64_t first, std::uint64_t last) {
        CannedResponse answer{206, archive.substr(first, last - first + 1), "application/zip", {}};
        answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last)
                                                         + "/" + std::to_string(archive.size()));
        return answer;
    };
    struct Case {
        const char* name;
        std::uint64_t offset; ///< bytes already on disk
        std::function<void(FaultSwitches&)> fault;
        ErrorStatus error;
        // A piece of the log text that tells which check ended the download, since several cases
        // share an error.
        std::string logged;
        // Empty stands for the local backend's own origin.
        std::string domain = {};
        /** Whether bytes of the body may have reached the file before the fault showed. */
        bool bodyRead = false;
        /** Whether the client trusts the local backend's CA. */
        bool isTrusted = true;
    };
    // The offset decides what some answers mean. A 416 is a bad request when no range was asked,
    // but kRangeRefused when 100 bytes were to be continued; 401, 403, 404 and the 5xx answers map
    // to the same error either way.
    const Case cases[] = {
        {"403", 0, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 403); }, ErrorStatus::kUnauthorized,
         "ApiClient GET Response Handler"},
        {"401 on resume", 100, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 401); },
         ErrorStatus::kUnauthorized, "ApiClient GET Response Handler"},
        {"404", 0, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 404); }, ErrorStatus::kBadRequest,
         "ApiClient GET Response Handler"},
        {"503", 0, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 503); }, ErrorStatus::kServerError,
         "ApiClient GET Response Handler"},
        {"500 on resume", 100, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 500); },
         ErrorStatus::kServerError, "ApiClient GET Response Handler"},
        {"206 without a range asked", 0,
         [&](FaultSwitches& faults) { faults.setRouteResponse(kArchives, partOf(0, archive.size() - 1)); },
         ErrorStatus::kBadRequest, "ApiClient GET Response Handler"},
        {"416 without a range asked", 0, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 416); },
         ErrorStatus::kBadRequest, "ApiClient GET Response Handler"},
        // A resume the server will not continue: the caller is told to start the file over.
        {"416 on resume", 100, [](FaultSwitches& faults) { faults.setRouteStatus(kArchives, 416); },
         ErrorStatus::kRangeRefused, "ApiClient Package Download resume refused"},
        {"206 from another offset", 100,
         [&](FaultSwitches& faults) { faults.setRouteResponse(kArchives, partOf(50, archive.size() - 1)); },
         ErrorStatus::kRangeRefused, "does not start at the offset"},
        {"206 of a replaced archive", 100,
         [this](FaultSwitches& faults) { faults.growArchive(packageId, 10); }, ErrorStatus::kRangeRefused,
         "is of another size than the package"},
        {"200 longer than the package", 0,
         [this](FaultSwitches& faults) {
             // The announced length is 5 bytes over the package's size, so the answer is refused
             // before any of its body reaches the file.
             faults.setRouteResponse(kArchives, {200, archive + "extra", "application/zip", {}});
         },
         ErrorStatus::kInvalidResponse, "the answer is longer than the package"},
        {"chunked answer longer than the package", 0,
         [this](FaultSwitches& faults) {
             // Chunked transfers announce no length. The 10 surplus bytes show only while the body
             // is read, when earlier ones may already be on disk.
             faults.setChunkedArchiveTransfers(true);
             faults.growArchive(packageId, 10);
         },
         ErrorStatus::kInvalidResponse, "more bytes than the package holds", {}, true},
        {"plain HTTP address", 0, [](FaultSwitches&) {}, ErrorStatus::kInvalidResponse, "Not an HTTPS origin",
         "http://localhost:1"},
        // The system's roots alone do not know the local backend's CA: another attempt would meet
        // the same certificate.
        {"certificate not trusted", 0, [](FaultSwitches&) {}, ErrorStatus::kCertificateRejected,
         "ApiClient Package Download certificate rejected", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = startCase(c.name, c.fault, fixedEndpoint(c.domain));
        auto& file = *started;
        // Puts the first 100 bytes under the name the download will look for, so its very first
        // request is a resume.
        if (c.offset > 0) {
            const auto name = file.pathFor(static_cast<std::int64_t>(archive.size())).filename().string();
            folder.write(std::string(c.name) + "/" + name, archive.substr(0, c.offset));
        }

        const auto result = download(file, kQuickWaits, c.isTrusted ? trust() : velk::backend::TlsTrust{});

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error) << toString(result.error());
        EXPECT_EQ(file.endpointRequests, 1) << "no retry";
        EXPECT_EQ(file.emptyCalls, 0) << "no wait";
        EXPECT_TRUE(logger.contains(c.logged)) << c.logged;
        const std::string written = tovlin::test::readText(file.lastFile);
        EXPECT_LT(written.size(), archive.size()) << "never more than the package";
        if (!c.bodyRead) {
            EXPECT_EQ(written, archive.substr(0, c.offset)) << "nothing appended";
        }
        // A refused transfer is the server's answer, not a broken promise of the client.
        EXPECT_EQ(failedChecks("false"), 0u);
    }
}

TEST_F(ApiClientDownloadTest, MissingAnswersAreTriedFourTimesWithGrowingWaits)
{
    struct Case {
        const char* name;
        std::function<void(FaultSwitches&)> fault;
        std::string domain;
        std::string logged;
        /** Without any answer the server was not reached; answers that began were cut. */
        ErrorStatus error;
    };
    // Declared before the table and alive until the test ends, so the port stays closed for all
    // four attempts.
    const ClosedPort closed;
    const Case cases[] = {
        {"no connection", [](FaultSwitches&) {}, closed.origin, "ApiClient GET None Response",
         ErrorStatus::kNoResponse},
        {"connections dropped in the body",
         [](FaultSwitches& faults) { faults.dropArchiveTransfers(kCutAfter, FaultSwitches::kAlways); }, {},
         "ApiClient GET None Response", ErrorStatus::kTransferCut},
        {"answers cut short", [this](FaultSwitches& faults) {
             // To HTTP this is a complete answer of 5000 bytes. That it falls short shows only
             // against the size of the package.
             faults.setRouteResponse(kArchives, {200, archive.substr(0, kCutAfter), "application/zip", {}});
         }, {}, "ApiClient Package Download incomplete", ErrorStatus::kTransferCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = startCase(c.name, c.fault, fixedEndpoint(c.domain));
        auto& file = *started;

        const auto result = download(file);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error) << toString(result.error());
        // The first attempt and three retries make four entries; after the fourth failure the
        // download gives up without another wait.
        EXPECT_EQ(file.waitedSteps, (std::vector<int>{0, 2, 6, 10})) << "waits of 2, 6 and 10 seconds";
        // The receiver is called without data once per waited step: 2 + 6 + 10 = 18.
        EXPECT_EQ(file.emptyCalls, 18);
        // The attempts that another follows are warnings; the last one's is the error.
        EXPECT_EQ(logger.count(quarn::debug::kWarn, c.logged), 3u);
        EXPECT_EQ(logger.count(quarn::debug::kError, c.logged), 1u);
    }
    // After the first attempt the short answers delivered nothing new: each retry counts on.
    EXPECT_TRUE(logger.contains("ApiClient Package Download retry\n\tCounter: 3"));
}

TEST_F(ApiClientDownloadTest, AReceiverStopsTheDownloadDuringAWaitOrAWrite)
{
    // During a wait, at the first of its once-a-second calls (production clocks).
    const ClosedPort closed;
    PackageFileDownload waiting(folder.path(), packageId, fixedEndpoint(closed.origin));
    waiting.answerWhileWaiting = [] { return false; };
    // Called without a timing argument, unlike in download(), whose steps of a millisecond would
    // leave the real once-a-second call untested.
    const auto stopped = ApiClient::downloadPackage(waiting.endpointFunction(), waiting.receiver(), trust());
    ASSERT_FALSE(stopped);
    // Stopping during a wait reports the error of the attempt before it, not kCanceled.
    EXPECT_EQ(stopped.error(), ErrorStatus::kNoResponse);
    EXPECT_EQ(waiting.endpointRequests, 1);
    // The first wait would have made two such calls; the false answer to the first one ends it.
    EXPECT_EQ(waiting.emptyCalls, 1);

    // A write that fails (a full disk) makes the receiver answer false: the download ends at once.
    PackageFileDownload writing(folder.path(), packageId, fixedEndpoint());
    ApiClient::Result<velk::backend::PackageDownloadResult> result;
    {
        // The limit lives in a block of its own, so it covers the download and is gone before the
        // checks. The result is declared outside to outlast it.
        const tovlin::test::FileSizeLimit limit(kCutAfter);
        result = download(writing);
    }
    ASSERT_FALSE(result);
    // Here the receiver turned down data in the middle of a transfer, so the error is kCanceled
    // and no retry follows.
    EXPECT_EQ(result.error(), ErrorStatus::kCanceled);
    EXPECT_EQ(writing.endpointRequests, 1);
    EXPECT_EQ(rangesAsked().size(), 1u);
    // The bytes that still fitted under the limit stay in the file.
    EXPECT_EQ(tovlin::test::readText(writing.lastFile), archive.substr(0, kCutAfter));
    EXPECT_TRUE(logger.contains("ApiClient GET Request Canceled"));
}

// The waits follow 4 * n - 2 for retry n: 2, 6 and 10.
TEST_F(ApiClientDownloadTest, RetryDelaysGrowByFourSeconds)
{
    EXPECT_EQ(velk::backend::computeRetryDelay(1), 2);
    EXPECT_EQ(velk::backend::computeRetryDelay(2), 6);
    EXPECT_EQ(velk::backend::computeRetryDelay(3), 10);
    // Retries count from 1. For 0 the formula would give -2; the function answers 0 instead and
    // logs a failed check, the only one of the four calls to do so.
    EXPECT_EQ(velk::backend::computeRetryDelay(0), 0);
    EXPECT_EQ(failedChecks("counter > 0"), 1u);
}

// Event coverage of the service suite: each test process records the event types its harnesses
// delivered and the tests it ran; the report merges the records of every process.

#include "model/details/service/EventCoverage.h"

#include "model/events/Events.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;

/** The event types that no test reaches through the service as it is wired, with the reason the
    report gives for each. */
const std::map<std::string, std::string>& exceptions()
{
    const std::string neverPublished = "never published: the user interface subscribes to it, nothing publishes it";
    static const std::map<std::string, std::string> reasons{
        {"ImportFlowChanged", "reached through the import-controller seam only: the settings pin flow 0"},
        {"ImportNumConcurrentThreadsChanged",
         "reached through the import-controller seam only: the settings pin 2 threads"},
        {"ProductGroupsRefreshError", neverPublished},
        {"ProductThumbnailChanged", neverPublished},
        {"RequestDisplayDownloadLocation", neverPublished},
    };
    return reasons;
}

std::mutex g_mutex;
std::set<std::string> g_seen; // guarded by g_mutex

std::string testName(const ::testing::TestInfo& info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

/** Writes this process's record: "test <name>" per test it ran, "event <type>" per type seen. */
class CoverageRecorder : public ::testing::Environment {
public:
    void TearDown() override
    {
        const char* directory = std::getenv("TOVLIN_EVENT_COVERAGE_DIR");
        if (directory == nullptr || *directory == '\0')
            return;
        std::error_code error;
        fs::create_directories(directory, error);
        std::ofstream out(fs::path(directory) / ("process-" + std::to_string(::getpid()) + ".txt"));
        const auto& unitTest = *::testing::UnitTest::GetInstance();
        for (int suite = 0; suite < unitTest.total_test_suite_count(); ++suite) {
            const auto& testSuite = *unitTest.GetTestSuite(suite);
            for (int test = 0; test < testSuite.total_test_count(); ++test) {
                if (testSuite.GetTestInfo(test)->should_run())
                    out << "test " << testName(*testSuite.GetTestInfo(test)) << '\n';
            }
        }
        const std::lock_guard lock(g_mutex);
        for (const auto& name : g_seen)
            out << "event " << name << '\n';
    }
};

[[maybe_unused]] const auto* const g_recorder = ::testing::AddGlobalTestEnvironment(new CoverageRecorder);

TEST(EventCoverage, Report)
{
    // ctest runs this once more after the whole suite, with the records of every process.
    const char* directory = std::getenv("TOVLIN_EVENT_COVERAGE_DIR");
    if (std::getenv("TOVLIN_EVENT_COVERAGE_REPORT") == nullptr || directory == nullptr) {
        std::cout << "Event coverage: reported by service.EventCoverageReport after the whole suite\n";
        return;
    }
    std::set<std::string> seen;
    std::set<std::string> ran;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (!entry.path().filename().string().starts_with("process-"))
            continue;
        std::ifstream in(entry.path());
        std::string kind;
        std::string name;
        while (in >> kind >> name)
            (kind == "event" ? seen : ran).insert(name);
    }
    std::size_t tests = 0;
    std::size_t missingTests = 0;
    const auto& unitTest = *::testing::UnitTest::GetInstance();
    for (int suite = 0; suite < unitTest.total_test_suite_count(); ++suite) {
        const auto& testSuite = *unitTest.GetTestSuite(suite);
        for (int test = 0; test < testSuite.total_test_count(); ++test) {
            const auto name = testName(*testSuite.GetTestInfo(test));
            if (name == "EventCoverage.Report")
                continue;
            ++tests;
            missingTests += ran.contains(name) ? 0 : 1;
        }
    }

    std::vector<std::string> unseen;
    std::size_t total = 0;
    std::size_t seenTypes = 0;
#define TOVLIN_COVERAGE_CHECK(Name)                                                                  \
    ++total;                                                                                         \
    seenTypes += seen.contains(#Name) ? 1 : 0;                                                       \
    if (!seen.contains(#Name) && !exceptions().contains(#Name)) {                                   \
        unseen.push_back(#Name);                                                                     \
    }
    VELK_ALL_EVENTS(TOVLIN_COVERAGE_CHECK)
#undef TOVLIN_COVERAGE_CHECK

    std::ostringstream report;
    report << "Event coverage of the service suite (" << tests - missingTests << " of " << tests
              << " tests recorded): " << seenTypes << " of " << total
              << " event types seen\n";
    for (const auto& [name, reason] : exceptions())
        report << "  exception " << name << (seen.contains(name) ? " (seen)" : "") << ": " << reason << '\n';
    for (const auto& name : unseen)
        report << "  not seen  " << name << '\n';
    std::cout << report.str();
    std::ofstream(fs::path(directory) / "report.txt") << report.str();
    // Only a run of the whole suite can tell an unreached event type; a partial run just reports.
    if (missingTests == 0) {
        EXPECT_TRUE(unseen.empty()) << unseen.size() << " event types no test saw";
    }
}

} // namespace

void noteEventSeen(std::string_view name)
{
    const std::lock_guard lock(g_mutex);
    g_seen.emplace(name);
}

} // namespace tovlin::test

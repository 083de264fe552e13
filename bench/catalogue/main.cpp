// The catalogue of 100,000 products of one partner through the product service's facade, against
// a local backend over TLS, driven as the product list would drive it: after a stored sign-in has
// started the service (its first page, the owned products and their version records), a full
// refresh is searched and paged to its end by moving the last visible product to the end of the
// list after each page; then a text filter is searched and paged to its end, a status filter the
// service applies itself (kAvailable, pages of 2,048 fetched on at once) is searched to its end,
// and the filters are cleared.
//
// This process is the message thread: every message is dispatched one at a time and timed, and so
// is every facade call. It prints the start-up from the stored sign-in to the first screen of
// products (the first page's products available to the list) and to idle, the time to the
// refresh's first page and to its last, the longest message-thread steps with the phase they fell
// in, and, last, the longest single step.

#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <fmt/format.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace juce {
// The message loop's own step: dispatches what is ready (a message, at most), or returns false.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velk::model::ProductsService;

constexpr std::uint32_t kProducts = 100'000;
constexpr auto kPhaseTimeout = std::chrono::minutes(5);

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/** The processor time this thread has used, in milliseconds. */
double threadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/** The page faults this thread has taken (memory touched for the first time). */
long threadPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

/** One step on the message thread: its wall-clock time, the processor time it used (the wall
    time less what other threads and programs took from it), the pages it touched first, and its
    phase. */
struct Step {
    double wallMs = 0;
    double cpuMs = 0;
    long pageFaults = 0;
    std::string phase;

    friend bool operator>(const Step& a, const Step& b) { return a.wallMs > b.wallMs; }
};

[[noreturn]] void fail(const std::string& text)
{
    fmt::print(stderr, "catalogue: {}\n", text);
    std::exit(1);
}

/** Every step that ran on the message thread, with the phase it fell in. */
class Steps {
public:
    void setPhase(std::string phase) { m_phase = std::move(phase); }

    /** Runs a call on the message thread and records how long it took. */
    void run(const std::function<void()>& call)
    {
        timed([&] {
            call();
            return true;
        });
    }

    /** Dispatches messages one at a time, each a step, until the predicate holds. */
    void pumpUntil(const std::function<bool()>& predicate)
    {
        const auto deadline = Clock::now() + kPhaseTimeout;
        while (!predicate()) {
            if (Clock::now() > deadline)
                fail("no progress in " + m_phase);
            if (!timed([] { return juce::dispatchNextMessageOnSystemQueue(true); }))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    /** The longest steps, longest first. */
    [[nodiscard]] std::vector<Step> longest(std::size_t count) const
    {
        auto steps = m_longest;
        std::sort(steps.begin(), steps.end(), std::greater<>());
        steps.resize(std::min(count, steps.size()));
        return steps;
    }
    /** The step that used the most processor time. */
    [[nodiscard]] Step busiest() const
    {
        Step busiest;
        for (const auto& step : m_longest)
            busiest = step.cpuMs > busiest.cpuMs ? step : busiest;
        return busiest;
    }
    [[nodiscard]] std::size_t count() const noexcept { return m_count; }

private:
    /** Runs the step and records it when it says it did something. */
    bool timed(const std::function<bool()>& step)
    {
        // The readings' own system calls stay outside the step's wall-clock time.
        const auto faultsStart = threadPageFaults();
        const auto cpuStart = threadCpuMilliseconds();
        const auto start = Clock::now();
        if (!step())
            return false;
        const auto wallMs = millisecondsSince(start);
        const auto cpuMs = threadCpuMilliseconds() - cpuStart;
        record(wallMs, cpuMs, threadPageFaults() - faultsStart);
        return true;
    }

    void record(double wallMs, double cpuMs, long pageFaults)
    {
        ++m_count;
        // A step under 1 ms is no candidate for the longest.
        if (wallMs >= 1.0)
            m_longest.push_back({wallMs, cpuMs, pageFaults, m_phase});
    }

    std::string m_phase;
    std::vector<Step> m_longest;
    std::size_t m_count = 0;
};

/** Counts deliveries of one event type. */
template<typename Event>
struct Counter {
    explicit Counter(velk::model::events::EventSubscriber& subscriber)
    {
        subscriber.subscribe<Event>([this](const Event&) { ++count; });
    }
    std::size_t count = 0;
};

} // namespace

int main()
{
    auto* messageManager = juce::MessageManager::getInstance();
    messageManager->setCurrentThreadAsMessageThread();

    velk::localbackend::LocalBackendOptions backendOptions;
    backendOptions.catalogue.productCount = kProducts;
    backendOptions.catalogue.partnerCount = 1;
    auto started = velk::localbackend::LocalBackend::start(backendOptions);
    if (!started)
        fail("the local backend did not start: " + started.error().detail);
    auto& backend = **started;

    const auto directory = fs::temp_directory_path() / fmt::format("tovlin-bench-catalogue-{}", ::getpid());
    fs::create_directories(directory);

    // A stored sign-in, as the settings file holds one after an earlier run.
    juce::PropertiesFile::Options settingsOptions;
    settingsOptions.applicationName = "Tovlin";
    settingsOptions.filenameSuffix = ".settings";
    settingsOptions.folderName = juce::String((directory / "settings").string());
    settingsOptions.storageFormat = juce::PropertiesFile::storeAsBinary;
    {
        const auto tokens = backend.identity().issueTokens();
        juce::PropertiesFile file(settingsOptions);
        file.setValue(velk::model::details::service::kSettingRefreshToken, juce::String(tokens.refreshToken));
        file.setValue(velk::model::details::service::kSettingClientId, juce::String(tokens.clientId));
        if (!file.save())
            fail("cannot write the settings file");
    }

    velk::model::events::EventBroadcaster bus;
    velk::model::events::EventSubscriber subscriber(&bus);
    Counter<velk::model::events::ProductServiceStarted> serviceStarted(subscriber);
    Counter<velk::model::events::ProductsNewSearchBegin> newSearches(subscriber);

    const std::string save = (directory / "save").string();
    const std::string content = (directory / "content").string();
    const std::string downloads = (directory / "downloads").string();
    const ProductsService::Settings settings{
        .authClientId = backend.identity().options().clientId,
        .version = "1.0.0",
        .hash = "bench",
        .platform = "Linux",
        .platformVersion = "bench",
        .contentHost = backend.baseUrl(),
        .saveDirectory = save,
        .contentLocationParentPath = content,
        .downloadLocationParentPath = downloads,
        .propertiesFileOptions = settingsOptions,
        .defaultPartnerId = velk::model::PartnerId{1},
        .trust = velk::backend::TlsTrust{backend.caFile()},
    };
    auto service = std::make_unique<ProductsService>(
        &bus, settings, [](std::string_view) {}, [](std::string) { return true; },
        [](std::string&&, const std::string&) { return true; });

    Steps steps;
    const auto idle = [&] { return !service->isFetchingFromServer(); };
    const auto visible = [&] { return service->getVisibleProducts().size(); };
    const auto total = [&](const std::string& text) {
        // The catalogue compares with the lower-case text, as its route hands it over.
        return backend.catalogue().query({1, 0, false, false, std::nullopt, juce::String(text).toLowerCase().toStdString()})->size();
    };
    // The list moves its last visible product to the end of what it shows after every page.
    const auto pageToTheEnd = [&](std::size_t expected) {
        while (visible() < expected) {
            const auto shown = visible();
            steps.run([&] { service->updateLastVisibleProduct(static_cast<std::int64_t>(shown) - 1); });
            steps.pumpUntil([&] { return visible() != shown; });
        }
    };

    steps.setPhase("start-up (sign-in, first page, owned products, versions)");
    const auto startTime = Clock::now();
    steps.run([&] { service->initialize(); });
    // The first screen: the list has the first page's products to show.
    steps.pumpUntil([&] { return serviceStarted.count > 0 && newSearches.count > 0 && visible() > 0; });
    const double firstScreenMs = millisecondsSince(startTime);
    steps.pumpUntil(idle);
    const double startMs = millisecondsSince(startTime);

    steps.setPhase("full refresh, first page");
    const auto refreshTime = Clock::now();
    const auto searchesBefore = newSearches.count;
    steps.run([&] { service->refreshAllProducts(); });
    steps.pumpUntil([&] { return newSearches.count > searchesBefore; });
    const double firstPageMs = millisecondsSince(refreshTime);
    steps.setPhase("full refresh, further pages");
    pageToTheEnd(total(""));
    const double allPagesMs = millisecondsSince(refreshTime);
    steps.setPhase("full refresh, owned products and versions");
    steps.pumpUntil(idle);

    steps.setPhase("text filter");
    const std::string text = "Amber";
    const auto searchesBeforeText = newSearches.count;
    steps.run([&] { service->setSearchFilter(text); });
    steps.pumpUntil([&] { return newSearches.count > searchesBeforeText; });
    pageToTheEnd(total(text));
    steps.pumpUntil(idle);
    const auto textMatches = visible();

    steps.setPhase("status filter kAvailable (filtered here)");
    steps.run([&] { service->setSearchFilter(""); });
    steps.run([&] { service->setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter::kAvailable); });
    steps.pumpUntil(idle);
    const auto available = visible();

    steps.setPhase("filters cleared");
    steps.run([&] { service->clearProductExclusiveStatusFilter(); });
    steps.pumpUntil([&] { return visible() > 0; });
    steps.pumpUntil(idle);

    fmt::print("start-up with {} products: stored sign-in to the first screen of products {:.0f} ms (target under "
               "1000 ms), to idle {:.0f} ms\n",
               kProducts, firstScreenMs, startMs);
    fmt::print("full refresh: first page {:.1f} ms, all {} products {:.0f} ms\n", firstPageMs, total(""), allPagesMs);
    fmt::print("text filter \"{}\": {} of {} products; status filter kAvailable: {} products\n", text, textMatches,
               total(text), available);
    fmt::print("message-thread steps: {}; the longest:\n", steps.count());
    const auto longest = steps.longest(8);
    for (const auto& step : longest)
        fmt::print("  {:8.1f} ms ({:5.1f} ms processor time, {:5} page faults)  {}\n", step.wallMs, step.cpuMs,
                   step.pageFaults, step.phase);
    const auto busiest = steps.busiest();
    fmt::print("the most processor time in one step: {:.1f} ms ({:.1f} ms wall-clock), {}\n", busiest.cpuMs,
               busiest.wallMs, busiest.phase);

    service.reset();
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    std::error_code error;
    fs::remove_all(directory, error);

    const Step worst = longest.empty() ? Step{} : longest.front();
    fmt::print("catalogue: {:.1f} ms (longest single message-thread step, wall-clock, with {} products, in \"{}\"; "
               "target at most 8 ms; lower is better)\n",
               worst.wallMs, kProducts, worst.phase);
    return 0;
}

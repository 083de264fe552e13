// The program itself in a window, with a stored sign-in: the program as the end-to-end test builds
// it (backend address and certificate authority from the environment, the layout probe), built in
// Release, on an Xvfb server of its own (Mesa llvmpipe draws), against a local backend in this
// process with 1,000 and then 100,000 products of one partner.
//
// For each catalogue the program starts twice with the same user folders: the first start fills
// Mesa's shader cache, as the first run after installing does; a start with a stored sign-in is
// a later one. Each start is timed from starting the program to the first product card with its
// title laid out (the probe's layout; a card shows placeholders before) and to that title drawn
// (the first capture of the title's box, in the window, that equals the picture it keeps). After
// the later start it waits until the backend has answered nothing for 2 s (thumbnails, version
// records) and reads the processor time the program (all its threads) uses over 10 s without
// input, nothing asked of it meanwhile; the X server's is printed beside it. The last line is the
// largest idle figure and the longest later start.
//
// bench_window [--products N]... runs only the given catalogue sizes.

#include "Layout.h"
#include "XSession.h"

#include "application/GenerateSettings.h"
#include "localbackend/LocalBackend.h"
#include "model/details/service/SettingsKeys.h"
#include "support/BenchSupport.h"
#include "support/ProgramFolders.h"
#include "support/ChildProcess.h"

#include <juce_data_structures/juce_data_structures.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovlin::bench::fail;

constexpr auto kIdleMeasure = 10s;
constexpr auto kQuietBeforeIdle = 2s;
constexpr double kIdleTargetPercent = 3.0;
constexpr double kStartTargetSeconds = 1.5;

/** The processor time of a process (user and system, all its threads) in seconds, or of one
    thread of it; -1 when it is gone. */
double processCpuSeconds(pid_t pid, pid_t owner = 0)
{
    std::ifstream file(owner == 0 ? "/proc/" + std::to_string(pid) + "/stat"
                                  : "/proc/" + std::to_string(owner) + "/task/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return -1.0;
    // The command name in brackets may hold spaces: the fields after it start at the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        else if (index == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/** The processor time of each thread of a process in seconds, by thread id, with its name. */
std::map<std::string, std::pair<std::string, double>> threadCpuSeconds(pid_t pid)
{
    std::map<std::string, std::pair<std::string, double>> threads;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        const std::string id = entry.path().filename().string();
        const double seconds = processCpuSeconds(static_cast<pid_t>(std::stol(id)), pid);
        if (seconds >= 0)
            threads[id] = {name, seconds};
    }
    return threads;
}

/** A box of the probe's layout in window pixels: the first element with id `then` inside the
    first with id `within`. The layout gives screen pixels; the host sits below the menu bar, at
    the window's left edge. */
std::optional<tovlin::e2e::Box> probedBox(const tovlin::e2e::Layout& layout, const std::string& within,
                                          const std::string& then, int windowHeight)
{
    const std::size_t outer = layout.findId(within);
    const std::size_t node = outer == tovlin::e2e::Layout::npos ? outer : layout.findId(then, outer);
    if (node == tovlin::e2e::Layout::npos || !layout.host)
        return std::nullopt;
    const tovlin::e2e::Box& box = layout.box(node);
    const int menuBar = windowHeight - layout.host->height;
    return tovlin::e2e::Box{box.x - layout.host->x, box.y - layout.host->y + menuBar, box.width, box.height};
}

/** What one start of the program showed. */
struct Start {
    /** From starting the program to the first card laid out, and to its title drawn. */
    double laidOutSeconds = 0.0;
    double shownSeconds = 0.0;
};

/** The user's folders, a local backend with a catalogue of `products`, and the program started
    against them with a stored sign-in. */
class Session {
public:
    Session(std::uint32_t products, tovlin::e2e::XSession& x)
        : m_x(x)
    {
        velk::localbackend::LocalBackendOptions options;
        options.identity.clientId = "client-app";
        options.catalogue.productCount = products;
        options.catalogue.partnerCount = 1;
        options.serverThreads = 16;
        options.onAnswer = [this](std::string_view, std::string_view, int) {
            m_lastAnswer = Clock::now().time_since_epoch().count();
        };
        auto started = velk::localbackend::LocalBackend::start(std::move(options));
        if (!started)
            fail("the local backend did not start: " + started.error().detail);
        m_backend = std::move(*started);

        m_work = tovlin::bench::prepareProgramFolders("/tmp/tovlin-bench-window-XXXXXX", x.displayName(), *m_backend);
        if (m_work.empty())
            fail("cannot make a temporary folder in /tmp");
    }
    ~Session()
    {
        m_program.reset();
        m_backend.reset();
        std::error_code ignored;
        fs::remove_all(m_work, ignored);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /** Starts the program with a stored sign-in (a refresh token of its own) and waits for the
        first card on screen. */
    Start start()
    {
        storeSignIn();
        Start result;
        const auto started = Clock::now();
        m_program = std::make_unique<tovlin::test::ChildProcess>(TOVLIN_BENCH_WINDOW_PROGRAM, std::vector<std::string>{});
        if (!m_program->isRunning())
            fail("the program did not start");
        // A card shows placeholders until its product is there: the first card is the first title.
        tovlin::e2e::Layout layout;
        while (!layout.contains("tittle")) {
            if (Clock::now() - started > 60s)
                fail(fmt::format("no product card within 60 s; the program said:\n{}\nits layout:\n{}",
                                 m_program->output(), layout.text));
            m_program->readUntil("\x01", 1ms); // keeps its output pipe from filling up
            layout = tovlin::e2e::readLayout(probe().string());
            if (!layout.contains("tittle"))
                std::this_thread::sleep_for(10ms);
        }
        result.laidOutSeconds = tovlin::bench::seconds(Clock::now() - started);

        // The card's title on screen: the time of the first of the captures of its box that equal
        // the one the title keeps (before, the box shows the screen before or nothing drawn yet).
        const auto windows = m_x.windows("Tovlin");
        if (windows.empty())
            fail("the program's window is not mapped");
        const auto window = windows.front();
        const auto title = probedBox(layout, "card-content", "tittle", m_x.shape(window).height);
        if (!title)
            fail("no title in the first card:\n" + layout.text);
        std::vector<std::pair<double, tovlin::e2e::Picture>> captures;
        const auto captured = Clock::now();
        while (Clock::now() - captured < 10s) {
            captures.emplace_back(tovlin::bench::seconds(Clock::now() - started), m_x.capture(window, *title));
            const auto still = std::ranges::find_if(captures, [&](const auto& capture) {
                return capture.second == captures.back().second;
            });
            if (captures.back().first - still->first >= 1.0)
                break;
            std::this_thread::sleep_for(5ms);
        }
        std::size_t first = captures.size() - 1;
        while (first > 0 && captures[first - 1].second == captures.back().second)
            --first;
        result.shownSeconds = first == 0 ? result.laidOutSeconds : captures[first].first;
        return result;
    }

    /** Asks the program to quit and waits for its end. */
    void stop()
    {
        m_program->signal(SIGTERM);
        if (!m_program->waitForExit(30s))
            fail("the program did not end within 30 s of SIGTERM");
        m_program.reset();
    }

    /** Waits until the backend has answered nothing for a while, then the share of one core the
        program and the X server used over the idle time. */
    std::pair<double, double> idlePercent(pid_t serverPid)
    {
        const auto settling = Clock::now();
        while (Clock::now() - Clock::time_point(Clock::duration(m_lastAnswer.load())) < kQuietBeforeIdle) {
            if (Clock::now() - settling > 120s)
                fail("the backend was still asked after two minutes");
            m_program->readUntil("\x01", 100ms);
        }
        const pid_t pid = m_program->pid();
        const double programBefore = processCpuSeconds(pid);
        const double serverBefore = processCpuSeconds(serverPid);
        const auto threadsBefore = threadCpuSeconds(pid);
        const auto idleStart = Clock::now();
        while (Clock::now() - idleStart < kIdleMeasure)
            m_program->readUntil("\x01", 100ms);
        const double wall = tovlin::bench::seconds(Clock::now() - idleStart);
        const double programAfter = processCpuSeconds(pid);
        const double serverAfter = processCpuSeconds(serverPid);
        // Where the time went, by thread (the busiest three).
        std::vector<std::pair<double, std::string>> busiest;
        for (const auto& [id, thread] : threadCpuSeconds(pid)) {
            const auto before = threadsBefore.find(id);
            const double spent = thread.second - (before != threadsBefore.end() ? before->second.second : 0.0);
            if (spent > 0)
                busiest.emplace_back(100.0 * spent / std::max(1e-9, tovlin::bench::seconds(Clock::now() - idleStart)),
                                     thread.first);
        }
        std::ranges::sort(busiest, std::greater<>());
        busiest.resize(std::min<std::size_t>(busiest.size(), 3));
        std::string threads;
        for (const auto& [percent, name] : busiest)
            threads += fmt::format("{}{} {:.1f} %", threads.empty() ? "" : ", ", name, percent);
        fmt::print("  idle threads: {}\n", threads.empty() ? "none busy" : threads);
        if (programBefore < 0 || programAfter < 0)
            fail(fmt::format("the program ended; it said:\n{}", m_program->output()));
        return {100.0 * (programAfter - programBefore) / wall, 100.0 * (serverAfter - serverBefore) / wall};
    }

private:
    [[nodiscard]] fs::path probe() const { return m_work / "probe.sock"; }

    /** A new refresh token in the program's settings file (each is good once). */
    void storeSignIn()
    {
        if (!tovlin::bench::storeSignIn(m_work, *m_backend))
            fail("cannot write the settings file");
    }

    tovlin::e2e::XSession& m_x;
    std::atomic<Clock::rep> m_lastAnswer{Clock::now().time_since_epoch().count()};
    std::unique_ptr<velk::localbackend::LocalBackend> m_backend;
    fs::path m_work;
    std::unique_ptr<tovlin::test::ChildProcess> m_program;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::uint32_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--products" && i + 1 < argc)
            sizes.push_back(static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        else
            fail("usage: bench_window [--products N]...");
    }
    if (sizes.empty())
        sizes = {1'000, 100'000};
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        fail("Xvfb not found (run scripts/setup)");

    // Only what the program needs: no desktop variables, no BROWSER.
    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("LANG", "C.UTF-8", 1);

    tovlin::e2e::XSession x(1600, 1200);
    x.movePointer(1599, 1199); // outside the window: nothing hovered
    double idle = 0.0;
    double startup = 0.0;
    for (const auto products : sizes) {
        Session session(products, x);
        // The first start fills Mesa's shader cache (in the user's cache folder), as a first run
        // after installing does; a start with a stored sign-in is a later one.
        const Start first = session.start();
        session.stop();
        const Start later = session.start();
        const auto [program, server] = session.idlePercent(x.serverPid());
        session.stop();
        fmt::print("{:>7} products: first start {:.2f} s to the first card drawn ({:.2f} s laid out); "
                   "later start {:.2f} s ({:.2f} s laid out); idle {:.1f} % of one core over {} s "
                   "(X server {:.1f} %)\n",
                   products, first.shownSeconds, first.laidOutSeconds, later.shownSeconds, later.laidOutSeconds,
                   program, kIdleMeasure.count(), server);
        std::fflush(stdout);
        idle = std::max(idle, program);
        startup = std::max(startup, later.shownSeconds);
    }
    fmt::print("window: {:.1f} % (the idle program's processor time over 10 s, % of one core, target {} %; "
               "a later start to the first card drawn {:.2f} s, target {} s; lower is better)\n",
               idle, kIdleTargetPercent, startup, kStartTargetSeconds);
    return 0;
}

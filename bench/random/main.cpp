// Random input to the program itself in a window: the program as the window benchmark builds it,
// with a stored sign-in, on an Xvfb server of its own at 1600x1000, against a local backend in this
// process with 100,000 products over three partners (two the user has: Korvelando, and Northwind
// Market with brand folders). After the first card it sends real input through XTest, chosen by
// a seeded generator: wheel bursts, a search typed and cleared, partner tab switches, product
// category and view filter choices, sorting, the grid/list switch, Refresh, card clicks, Escape,
// with pauses between. Each action goes to actions.txt in the output folder with its time.
//
// The program's stall watch (StallWatch.cpp) writes each message it could not run for 8 ms or more
// to stalls.txt: every step of the message thread longer than that is inside one of these. With
// --perf, `perf record` samples the message thread's stacks over the whole run (same clock), and
// records where it blocked (sched_switch), and
// bench/random/stalls.py says what the thread did in each stall and which action came before it.
// The layout probe's answers are themselves long steps on the message thread: the stalls they
// cause are left out (actions.txt names them "probe").
//
// bench_random [--seed N] [--minutes M] [--products N] [--out FOLDER] [--perf]
// The last line is the longest stall that no probe caused.

#include "Clock.h"
#include "Layout.h"
#include "XSession.h"

#include "application/GenerateSettings.h"
#include "localbackend/LocalBackend.h"
#include "model/details/service/SettingsKeys.h"
#include "support/BenchSupport.h"
#include "support/ProgramFolders.h"
#include "support/ChildProcess.h"

#include <juce_data_structures/juce_data_structures.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovlin::bench::fail;
using tovlin::bench::monotonicNanoseconds;
using tovlin::e2e::Box;
using tovlin::e2e::Layout;
using tovlin::e2e::LayoutNode;

/** Real input on the X server through XTest. */
class Input {
public:
    // The other methods use m_display without a check, so a failed open has to end here. This is a
    // connection of its own, apart from any the program holds.
    explicit Input(const std::string& display)
        : m_display(XOpenDisplay(display.c_str()))
    {
        if (m_display == nullptr)
            fail("cannot open the display " + display);
    }
    // The object owns the connection. Copying is deleted because two copies would close the same
    // one twice.
    ~Input() { XCloseDisplay(m_display); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Screen -1 means the screen the pointer is on, and the last 0 is no delay. Xlib buffers
    // requests, so without the flush the motion could stay in this process until some later call.
    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XFlush(m_display);
    }
    void click(int x, int y)
    {
        move(x, y);
        // The pause gives the program time to take in the motion before the press comes, as with a
        // real hand.
        std::this_thread::sleep_for(30ms);
        button(1);
    }
    /** Wheel notches (down when `down`), `gap` apart. */
    void wheel(bool down, int notches, std::chrono::milliseconds gap)
    {
        // X reports the wheel as buttons: 4 is a notch up, 5 a notch down. The call blocks for the
        // whole burst, so 80 notches 30 ms apart take about 2.4 s.
        for (int i = 0; i < notches; ++i) {
            button(down ? 5 : 4);
            std::this_thread::sleep_for(gap);
        }
    }
    // The key codes come from the server's current keyboard mapping. Control is the only modifier
    // handled, so a symbol that needs Shift would arrive as the plain key. Control goes down
    // before the key and up after it, or it would stay held for all later input.
    void key(KeySym symbol, bool control = false)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        const KeyCode ctrl = XKeysymToKeycode(m_display, XK_Control_L);
        if (control)
            XTestFakeKeyEvent(m_display, ctrl, True, 0);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        if (control)
            XTestFakeKeyEvent(m_display, ctrl, False, 0);
        XFlush(m_display);
    }
    /** Lower-case letters and spaces, `gap` apart. */
    void type(std::string_view text, std::chrono::milliseconds gap)
    {
        for (const char c : text) {
            // The key symbols of a to z are consecutive, so 'c' gives XK_a + 2, which is XK_c. Any
            // other character except the space would give an unrelated symbol.
            key(c == ' ' ? XK_space : static_cast<KeySym>(XK_a + (c - 'a')));
            std::this_thread::sleep_for(gap);
        }
    }

private:
    // One full press and release, sent together: a click for button 1, one notch for buttons 4 and
    // 5.
    void button(unsigned int number)
    {
        XTestFakeButtonEvent(m_display, number, True, 0);
        XTestFakeButtonEvent(m_display, number, False, 0);
        XFlush(m_display);
    }

    Display* m_display;
};

// Search terms from one letter to nine. They may hold only what Input::type can send, lower-case
// letters and spaces, and none may outgrow the ten BackSpaces that act() uses to empty the field.
constexpr std::array<std::string_view, 22> kTerms{
    "amber",  "silent", "golden", "copper", "cor",    "north",  "northwind", "harbor", "keys", "river",  "piano",
    "deluxe", "pro",    "lite",   "a",      "e",      "ri",     "zzq",       "qu",     "tall", "bluefield", "s"};

// One benchmark run: construct, then start(), play() and stop(), in that order. The places of the
// controls are read from the layout probe as seldom as possible and then reused, because a probe
// itself holds the message thread. All input is sent from the calling thread, and each action is
// logged before its input goes out.
class Run {
public:
    // The folder `out` must exist already, since actions.txt is opened in it here. The X server is
    // made first, as the input connection and the program's folders both need its display name.
    Run(std::uint32_t products, fs::path out, std::uint64_t seed)
        : m_x(1600, 1000)
        , m_input(m_x.displayName())
        , m_out(std::move(out))
        , m_random(seed)
    {
        velk::localbackend::LocalBackendOptions options;
        options.identity.clientId = "client-app";
        options.catalogue.productCount = products;
        options.serverThreads = 16;
        auto started = velk::localbackend::LocalBackend::start(std::move(options));
        if (!started)
            fail("the local backend did not start: " + started.error().detail);
        // The backend has to be running before the program's folders are prepared, because they
        // are set up from it.
        m_backend = std::move(*started);

        m_work = tovlin::bench::prepareProgramFolders("/tmp/tovlin-bench-random-XXXXXX", m_x.displayName(), *m_backend);
        if (m_work.empty())
            fail("cannot make a temporary folder in /tmp");
        ::setenv("TOVLIN_STALL_LOG", (m_out / "stalls.txt").string().c_str(), 1);
        m_actions.open(m_out / "actions.txt");
        // The last pixel of the 1600x1000 screen, counted from 0, so the pointer rests in the
        // corner until the first action moves it.
        m_x.movePointer(1599, 999);
    }
    // Ends things from the outside in: the profiler, the program it watches, then the backend the
    // program talks to. Left to the members' own destructors, these would end only after this
    // body, with the work folder already deleted under them. The output folder stays, as main
    // reads it afterwards.
    ~Run()
    {
        m_perf.reset();
        m_program.reset();
        m_backend.reset();
        std::error_code ignored;
        fs::remove_all(m_work, ignored);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The sign-in is written before the program starts so that it is there when the program first
    // looks. Returns once a product card is visible and the controls are known, which play()
    // depends on.
    void start(bool perf, int perfFrequency)
    {
        if (!tovlin::bench::storeSignIn(m_work, *m_backend))
            fail("cannot write the settings file");
        m_program = std::make_unique<tovlin::test::ChildProcess>(TOVLIN_BENCH_RANDOM_PROGRAM, std::vector<std::string>{});
        if (!m_program->isRunning())
            fail("the program did not start");
        if (perf) {
            // perf stops on SIGINT: the signal must reach it, whatever this thread blocks or ignores.
            sigset_t all;
            // A blocked signal and an ignored one both stay so across exec, so perf would inherit
            // either state from this process. Both are therefore undone before it is started.
            sigfillset(&all);
            ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
            std::signal(SIGINT, SIG_DFL);
            // On Linux a process's first thread has the process id as its thread id, so -t with
            // the pid samples that one thread alone. The mono clock makes perf's times comparable
            // with those in actions.txt and stalls.txt.
            m_perf = std::make_unique<tovlin::test::ChildProcess>(
                "/usr/bin/perf", std::vector<std::string>{"record", "-q", "-e", "cpu-clock", "-e", "sched:sched_switch", "-F",
                                                          std::to_string(perfFrequency), "-g",
                                                          "--clockid", "mono", "-t", std::to_string(m_program->pid()),
                                                          "-o", (m_out / "perf.data").string()});
        }
        const auto started = Clock::now();
        for (;;) {
            // The limit is tested only between probes, and a probe may wait 60 s itself, so giving
            // up can take about 150 s.
            if (Clock::now() - started > 90s)
                fail("no product card within 90 s; the program said:\n" + m_program->output());
            drain(10ms);
            const auto layout = probe("first card");
            // A visible node with the id "tittle" counts as a product card. The spelling has to
            // match the id in the layout exactly.
            if (layout.host && !findAll(layout, [](const LayoutNode& node) { return node.id == "tittle"; }).empty()) {
                learn(layout);
                break;
            }
        }
        fmt::print("first card after {:.1f} s\n", tovlin::bench::seconds(Clock::now() - started));
        std::fflush(stdout);
    }

    /** Random actions until the time is up. */
    void play(std::chrono::seconds length)
    {
        // The time is tested only between actions, so the last action and its pause can run past
        // the end. The pause of 40 to 1500 ms also reads the program's output.
        const auto end = Clock::now() + length;
        while (Clock::now() < end) {
            if (!m_program->isRunning())
                fail("the program ended; it said:\n" + m_program->output());
            act();
            drain(std::chrono::milliseconds(pick(40, 1500)));
        }
    }

    /** Stops the profiler and the program. */
    void stop()
    {
        // The profiler is stopped first, while the program still runs, and gets up to 120 s to
        // finish its data file. A slow perf is only reported, but a program that ignores SIGTERM
        // fails the run.
        if (m_perf) {
            m_perf->signal(SIGINT);
            if (!m_perf->waitForExit(120s))
                fmt::print("perf did not end within 120 s\n");
        }
        m_program->signal(SIGTERM);
        if (!m_program->waitForExit(60s))
            fail("the program did not end within 60 s of SIGTERM");
    }

    [[nodiscard]] pid_t programPid() const { return m_program->pid(); }

private:
    template <typename Match>
    static std::vector<Box> findAll(const Layout& layout, Match match)
    {
        // Boxes without any area are left out, as there is nothing in them to click. The result
        // keeps the order of the layout's nodes, which learn() relies on to tell two like buttons
        // apart.
        std::vector<Box> boxes;
        for (const auto& node : layout.nodes) {
            if (match(node) && node.box.width > 0 && node.box.height > 0)
                boxes.push_back(node.box);
        }
        return boxes;
    }

    /** The boxes under the first node with the id `within` that match. */
    template <typename Match>
    static std::vector<Box> findUnder(const Layout& layout, const std::string& within, Match match)
    {
        const auto& nodes = layout.nodes;
        std::vector<Box> boxes;
        const std::size_t top = layout.findId(within);
        if (top == Layout::npos)
            return boxes;
        // The nodes are listed parent first, so a node's descendants are the run of deeper nodes
        // right after it. With depths 2, 3, 4, 3, 2 and the first as top, the middle three are
        // searched and the last ends the loop.
        for (std::size_t i = top + 1; i < nodes.size() && nodes[i].depth > nodes[top].depth; ++i) {
            if (match(nodes[i]) && nodes[i].box.width > 0 && nodes[i].box.height > 0)
                boxes.push_back(nodes[i].box);
        }
        return boxes;
    }

    /** The fixed controls, and the current partner's filter rows. */
    void learn(const Layout& layout)
    {
        const auto byClass = [&](const std::string& name) {
            return findAll(layout, [&name](const LayoutNode& node) { return node.hasClass(name); });
        };
        const auto byId = [&](const std::string& name) {
            return findAll(layout, [&name](const LayoutNode& node) { return node.id == name; });
        };
        // The fixed controls are taken from the first layout only. Later calls, made after a
        // switch to a new partner, add just that partner's filter rows.
        if (m_tabs.empty()) {
            m_tabs = byClass("header-partner-tab");
            m_search = byId("product-search-filter");
            const auto icons = byClass("single-icon-btn");
            // The two buttons share a class and are told apart by order: the first switches grid
            // and list, the second the sort order. With fewer than two, m_gridToggle stays empty
            // and the check below ends the run.
            if (icons.size() >= 2) {
                m_gridToggle = {icons[0]};
                m_sortOrder = {icons[1]};
            }
            m_sortMenu = byClass("sort-dropdown");
            m_refresh = byClass("refresh-items-btn");
            m_container = byId("products-container");
            m_clear = byId("product-group-clear-btn");
            const auto viewClear = byId("product-filter-view-clear-btn");
            m_clear.insert(m_clear.end(), viewClear.begin(), viewClear.end());
            if (m_tabs.empty() || m_search.empty() || m_gridToggle.empty() || m_refresh.empty() || m_container.empty())
                fail("the layout lacks a control the run uses");
        }
        const auto top = findUnder(layout, "product-group-table-top",
                                   [](const LayoutNode& node) { return node.hasClass("product-group-row"); });
        const auto bottom = findUnder(layout, "product-group-table-bottom",
                                      [](const LayoutNode& node) { return node.hasClass("product-group-row"); });
        // The rows are filed under m_partner, so it must name the partner on show before this is
        // called. Rows of the top table come before those of the bottom one.
        m_rows[m_partner] = top;
        m_rows[m_partner].insert(m_rows[m_partner].end(), bottom.begin(), bottom.end());
        log(fmt::format("learnt {} tabs, {} filter rows", m_tabs.size(), m_rows[m_partner].size()));
    }

    /** The probe's layout; without a host when the probe did not answer. */
    Layout probe(std::string_view why)
    {
        // stallsOf() finds the span of a probe by these two log lines, so their wording is part of
        // the file's format. "probe done" is written even when no answer came in 60 s.
        log(fmt::format("probe {}", why));
        auto layout = tovlin::e2e::readLayout((m_work / "probe.sock").string(), 60s);
        log("probe done");
        return layout;
    }

    // Both ends are included, and low must not exceed high. Every random choice draws from
    // m_random, so adding or moving a call changes all the choices after it for the same seed.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    // The list must not be empty, or the range would be 0 to -1. The reference is into the list
    // itself.
    const Box& any(const std::vector<Box>& boxes) { return boxes[static_cast<std::size_t>(pick(0, static_cast<int>(boxes.size()) - 1))]; }
    void clickIn(const Box& box)
    {
        // Aims at the middle half of the box, away from its edges: for x 100 and width 40 the
        // click falls between 110 and 130.
        m_input.click(box.x + pick(box.width / 4, box.width * 3 / 4), box.y + pick(box.height / 4, box.height * 3 / 4));
    }

    // One action a line, as "<nanoseconds> <text>", so the text must hold no line break. The flush
    // keeps the line in the file should the run end early.
    void log(const std::string& text)
    {
        m_actions << monotonicNanoseconds() << ' ' << text << '\n';
        m_actions.flush();
    }

    // Waits by reading the program's output instead of sleeping, so output is taken in meanwhile.
    // The marker is a byte not expected in that output, which lets the read last until its
    // timeout; should it return early, the loop reads on for the time left.
    void drain(std::chrono::milliseconds time)
    {
        const auto end = Clock::now() + time;
        while (Clock::now() < end)
            m_program->readUntil("\x01", std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    }

    void act()
    {
        const Box& area = m_container.front();
        // The bounds below are running totals out of 100: wheel 30, search 15, clearing 7, tabs 8,
        // filters 8, grid switch 4, sorting 4, refresh 4, clicks 12 and Escape 8. Changing one
        // share means moving every bound after it.
        const int choice = pick(0, 99);
        if (choice < 30) {
            // Three bursts in four go down, so the list moves on through the products instead of
            // hovering near the top.
            const bool down = pick(0, 3) != 0;
            const int notches = pick(3, 80);
            const int gap = pick(2, 30);
            log(fmt::format("wheel {} {} notches {} ms apart", down ? "down" : "up", notches, gap));
            // The wheel acts on what lies under the pointer, so the pointer goes into the product
            // area first. The margin of 20 needs an area at least 40 wide and high.
            m_input.move(area.x + pick(20, area.width - 20), area.y + pick(20, area.height - 20));
            m_input.wheel(down, notches, std::chrono::milliseconds(gap));
        } else if (choice < 45) {
            const std::string term(kTerms[static_cast<std::size_t>(pick(0, kTerms.size() - 1))]);
            const int gap = pick(20, 250);
            const bool enter = pick(0, 2) == 0;
            log(fmt::format("search \"{}\" {} ms a key{}", term, gap, enter ? " and Return" : ""));
            clickIn(m_search.front());
            // Control+A selects what an earlier search left, so the first letter typed replaces it
            // and terms do not pile up.
            m_input.key(XK_a, true);
            m_input.type(term, std::chrono::milliseconds(gap));
            if (enter)
                m_input.key(XK_Return);
        } else if (choice < 52) {
            const bool backspaces = pick(0, 1) == 0;
            log(backspaces ? "clear the search with BackSpace" : "clear the search with Control+A, Delete");
            clickIn(m_search.front());
            if (backspaces) {
                // Ten rounds are enough for the longest terms, "northwind" and "bluefield", at
                // nine letters. End comes before each BackSpace because the click may have put the
                // caret in the middle of the text, where BackSpace would leave the rest.
                for (int i = 0; i < 10; ++i) {
                    m_input.key(XK_End);
                    m_input.key(XK_BackSpace);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(20, 150)));
                }
            } else {
                m_input.key(XK_a, true);
                m_input.key(XK_Delete);
            }
        } else if (choice < 60) {
            const int tab = pick(0, static_cast<int>(m_tabs.size()) - 1);
            log(fmt::format("partner tab {}", tab));
            clickIn(m_tabs[static_cast<std::size_t>(tab)]);
            // Set before learn(), which files the rows under it. The tab drawn may be the one
            // already open.
            m_partner = tab;
            if (!m_rows.contains(m_partner)) {
                // Only a partner without stored rows costs a probe. The 3 s let its filter rows
                // appear before the layout is read.
                drain(3s);
                if (const auto layout = probe("filter rows"); layout.host)
                    learn(layout);
            }
        } else if (choice < 68) {
            // A partner with no stored rows gets an empty list here and so takes the clearing
            // branch. With rows, one draw in five clears as well.
            const auto& rows = m_rows[m_partner];
            if (rows.empty() || pick(0, 4) == 0) {
                log("clear a filter selection");
                clickIn(any(m_clear));
            } else {
                const std::size_t row = static_cast<std::size_t>(pick(0, static_cast<int>(rows.size()) - 1));
                log(fmt::format("filter row {}", row));
                clickIn(rows[row]);
            }
        } else if (choice < 72) {
            log("grid/list switch");
            clickIn(m_gridToggle.front());
        } else if (choice < 76) {
            // Without a sort menu in the layout, this action is always the order button.
            if (pick(0, 1) == 0 || m_sortMenu.empty()) {
                log("sort order");
                clickIn(m_sortOrder.front());
            } else {
                const int item = pick(0, 3);
                log(fmt::format("sort by item {}", item));
                const Box& menu = m_sortMenu.front();
                clickIn(menu);
                // Gives the menu time to open before the click on an item.
                std::this_thread::sleep_for(300ms);
                // The menu's items lie below its button, about a button's height apart.
                m_input.click(menu.x + menu.width / 2, menu.y + menu.height + 18 + item * menu.height);
            }
        } else if (choice < 80) {
            log("refresh");
            clickIn(m_refresh.front());
        } else if (choice < 92) {
            // Anywhere in the product area, so the click may land on a card, on a control within
            // one or between them.
            const int x = area.x + pick(10, area.width - 10);
            const int y = area.y + pick(10, area.height - 10);
            log(fmt::format("click at {},{}", x, y));
            m_input.click(x, y);
        } else {
            log("Escape");
            m_input.key(XK_Escape);
        }
    }

    // The order matters: m_input connects to the server that m_x runs, so it must be built after
    // it and is destroyed before it.
    tovlin::e2e::XSession m_x;
    Input m_input;
    fs::path m_out;
    std::mt19937_64 m_random;
    std::ofstream m_actions;
    std::unique_ptr<velk::localbackend::LocalBackend> m_backend;
    fs::path m_work;
    std::unique_ptr<tovlin::test::ChildProcess> m_program;
    std::unique_ptr<tovlin::test::ChildProcess> m_perf;

    // Places in the coordinates that XTest is given, kept for the whole run. They hold only as
    // long as the window and its controls stay where the first layout had them.
    std::vector<Box> m_tabs, m_search, m_gridToggle, m_sortOrder, m_sortMenu, m_refresh, m_container, m_clear;
    // Filter rows by tab index, as the rows differ from partner to partner.
    std::map<int, std::vector<Box>> m_rows;
    // The index of the tab last clicked; the first tab is taken to be open at the start.
    int m_partner = 0;
};

/** The stalls no probe caused, longest first: (milliseconds, posted ns, the action before). */
std::vector<std::tuple<double, std::int64_t, std::string>> stallsOf(const fs::path& out)
{
    // Both files must be complete, so this is called after the run has ended. The actions were
    // logged by one thread on a clock that does not go back, so they are in order of time.
    std::vector<std::pair<std::int64_t, std::string>> actions;
    {
        std::ifstream file(out / "actions.txt");
        for (std::string line; std::getline(file, line);) {
            const std::size_t space = line.find(' ');
            actions.emplace_back(std::stoll(line.substr(0, space)), line.substr(space + 1));
        }
    }
    // A probe's answer runs on the message thread: a stall that overlaps a probe is the probe's.
    std::vector<std::pair<std::int64_t, std::int64_t>> probes;
    for (const auto& [at, text] : actions) {
        // The end line is tested first because "probe done" also starts with "probe ". A probe is
        // open-ended until its end line is seen, so one that never finished covers everything
        // after it.
        if (text == "probe done" && !probes.empty())
            probes.back().second = at;
        else if (text.starts_with("probe "))
            probes.emplace_back(at, std::numeric_limits<std::int64_t>::max());
    }
    std::vector<std::tuple<double, std::int64_t, std::string>> stalls;
    std::ifstream file(out / "stalls.txt");
    long long posted = 0, ran = 0;
    while (file >> posted >> ran) {
        // Two spans overlap when each begins before the other ends. A probe from 100 to 200 rules
        // out a stall from 150 to 300, but not one from 200 to 300.
        if (std::ranges::any_of(probes, [&](const auto& probe) { return probe.first < ran && probe.second > posted; }))
            continue;
        std::string before = "(none)";
        // Keeps the last input logged at or before the moment the message was posted. Probe and
        // learnt lines are no input and are passed over. An action is logged as it begins, so a
        // wheel burst named as 2 s before may still have been going on.
        for (const auto& [at, text] : actions) {
            if (at > posted)
                break;
            if (!text.starts_with("probe") && !text.starts_with("learnt"))
                before = fmt::format("{} ({:.2f} s before)", text, static_cast<double>(posted - at) / 1e9);
        }
        stalls.emplace_back(static_cast<double>(ran - posted) / 1e6, posted, before);
    }
    // Tuples compare by their first member, so the longest stall comes first; equal lengths put
    // the later one first.
    std::ranges::sort(stalls, std::greater<>());
    return stalls;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = 1;
    int minutes = 15;
    std::uint32_t products = 100'000;
    fs::path out = "bench-random";
    bool perf = false;
    int perfFrequency = 497;
    // An option that lacks its value fails its own test and ends in the usage message. The numbers
    // are not checked: text that is no number reads as 0.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (argument == "--minutes" && i + 1 < argc)
            minutes = std::atoi(argv[++i]);
        else if (argument == "--products" && i + 1 < argc)
            products = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (argument == "--perf")
            perf = true;
        else if (argument == "--perf-frequency" && i + 1 < argc)
            perfFrequency = std::atoi(argv[++i]);
        else
            fail("usage: bench_random [--seed N] [--minutes M] [--products N] [--out FOLDER] [--perf "
                 "[--perf-frequency HZ]]");
    }
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        fail("Xvfb not found (run scripts/setup)");
    if (perf && ::access("/usr/bin/perf", X_OK) != 0)
        fail("--perf needs /usr/bin/perf");
    // Made absolute so that the paths handed to the program and to perf do not depend on their
    // working folder.
    out = fs::absolute(out);
    fs::create_directories(out);

    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("LANG", "C.UTF-8", 1);

    fmt::print("seed {}, {} min, {} products, output in {}\n", seed, minutes, products, out.string());
    std::fflush(stdout);
    {
        // The block ends the run before its files are read: by then the program has stopped and
        // actions.txt is closed.
        Run run(products, out, seed);
        run.start(perf, perfFrequency);
        fmt::print("program {}\n", run.programPid());
        std::fflush(stdout);
        run.play(std::chrono::minutes(minutes));
        run.stop();
    }
    const auto stalls = stallsOf(out);
    // At most the 15 longest are listed, while the last line counts them all.
    for (std::size_t i = 0; i < std::min<std::size_t>(stalls.size(), 15); ++i) {
        const auto& [milliseconds, posted, before] = stalls[i];
        fmt::print("  stall {:.0f} ms at {} after {}\n", milliseconds, posted, before);
    }
    // With no stall left after the probes are taken out, the result is 0 ms.
    fmt::print("random: {:.0f} ms (the longest message-thread stall of {} over 8 ms in {} min of random input, "
               "seed {}; target 8 ms, lower is better)\n",
               stalls.empty() ? 0.0 : std::get<0>(stalls.front()), stalls.size(), minutes, seed);
    return 0;
}

// The whole program end to end: tovlin_e2e (the program with the layout probe) on an Xvfb server of
// the test's own, with a temporary HOME and runtime folder, the local backend in this process, the
// program's URL scheme and a recording browser for https registered in that HOME. The tests are
// the steps of one session, run in order; the steps after a fatal failure are skipped.

#include "Screens.h"
#include "XSession.h"

#include "localbackend/LocalBackend.h"
#include "support/ChildProcess.h"
#include "support/PictureCompare.h"
#include "util/text/StringHelpers.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tovlin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Tovlin";

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode(const fs::path& path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777u) : 0u;
}

/** Runs a helper program to its end; its exit status (-1: it did not end within 60 s). */
int runToEnd(const std::string& program, std::vector<std::string> arguments, std::string* output = nullptr)
{
    test::ChildProcess child(program, std::move(arguments));
    child.readUntil("\x01", 60s); // its output, up to the end of the pipe
    const auto status = child.waitForExit(30s);
    if (output != nullptr)
        *output = child.output();
    return status.value_or(-1);
}

/** Everything one session of the program needs, made once for the suite. */
struct Session {
    fs::path work;
    fs::path runtime;
    fs::path data;
    fs::path probe;
    fs::path browserLog;
    std::unique_ptr<XSession> x;
    std::unique_ptr<velk::localbackend::LocalBackend> backend;
    std::unique_ptr<test::ChildProcess> program;
    XSession::Window window = 0;
    /** The product downloaded in step 3 (its card's title) and the folder it went to. */
    std::string productTitle;
    fs::path installFolder;
    /** The version downloaded in step 3 as the backend lists it, and the entries of its archives
        (name, bytes) as the backend serves them. */
    velk::localbackend::FixtureVersion version;
    std::map<std::string, std::string> archivedFiles;
    /** The file step 4 deleted, below the install folder. */
    std::string deletedFile;
    /** The brand-separating partner's product installed into a chosen parent in step 6f (its
        card's title) and its install folder, which the runs after it must keep. */
    std::string chosenParentTitle;
    fs::path chosenParentFolder;
    /** Codes and tokens seen in the session, which the log must never hold. */
    std::vector<std::string> secrets;
    /** Cleared by the first step that fails fatally: later steps are skipped. */
    bool intact = true;
    std::string setUpFailure;

    /** The probe's layout; reads what the program wrote meanwhile, so its pipe never fills up. */
    [[nodiscard]] Layout layout() const
    {
        program->readUntil("\x01", 1ms);
        return readLayout(probe.string());
    }
    [[nodiscard]] fs::path socket() const { return runtime / "Tovlin" / "instance.sock"; }
    [[nodiscard]] fs::path logFile() const { return data / "Korvelando" / "Tovlin" / "logs" / "main.jsonl"; }
};

Session* session = nullptr;

/** Makes the temporary HOME, the environment every child inherits, the URL scheme and the browser. */
void prepareHome(Session& s)
{
    // A path of fixed length wherever the build lies: the screens show paths, and a longer one
    // wraps differently. The files are small (the fixture products are kilobytes).
    char pattern[] = "/tmp/tovlin-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a temporary folder in /tmp");
    s.work = pattern;
    s.runtime = s.work / "runtime";
    s.data = s.work / "data";
    s.probe = s.work / "probe.sock";
    s.browserLog = s.work / "browser.log";
    for (const char* folder : {"home", "runtime", "data", "config", "cache", "backend"})
        fs::create_directories(s.work / folder);
    fs::permissions(s.runtime, fs::perms::owner_all);

    // Only what the program and xdg-open need: no desktop variables (xdg-open's generic mode), no
    // BROWSER, and a PATH without zenity or kdialog (JUCE's own folder chooser).
    std::vector<std::pair<std::string, std::string>> keep;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LP_NUM_THREADS",
                             "MESA_SHADER_CACHE_DISABLE", tovlin::test::kUpdateGoldensVariable}) {
        if (const char* value = std::getenv(name))
            keep.emplace_back(name, value);
    }
    ::clearenv();
    for (const auto& [name, value] : keep)
        ::setenv(name.c_str(), value.c_str(), 1);
    const std::vector<std::pair<const char*, std::string>> variables{
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"DISPLAY", s.x->displayName()},
        {"HOME", (s.work / "home").string()},
        {"XDG_RUNTIME_DIR", s.runtime.string()},
        {"XDG_DATA_HOME", s.data.string()},
        {"XDG_CONFIG_HOME", (s.work / "config").string()},
        {"XDG_CACHE_HOME", (s.work / "cache").string()},
        {"TOVLIN_E2E_CONTENT_HOST", s.backend->baseUrl()},
        {"TOVLIN_E2E_CA_FILE", s.backend->caFile().string()},
        {"TOVLIN_E2E_PROBE", s.probe.string()},
        {"TOVLIN_E2E_BROWSER_LOG", s.browserLog.string()},
    };
    for (const auto& [name, value] : variables)
        ::setenv(name, value.c_str(), 1);

    std::string output;
    if (runToEnd(TOVLIN_SOURCE_DIR "/scripts/install-url-scheme", {TOVLIN_E2E_PROGRAM}, &output) != 0)
        throw std::runtime_error("install-url-scheme failed: " + output);
    const fs::path applications = s.data / "applications";
    std::ofstream(applications / "e2e-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" TOVLIN_E2E_BROWSER " %u\n"
           "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/https;\n";
    if (runToEnd("/usr/bin/xdg-mime", {"default", "e2e-browser.desktop", "x-scheme-handler/https"}, &output) != 0)
        throw std::runtime_error("xdg-mime failed: " + output);
}

/** The backend's requests so far, one "METHOD path" a line, for failure messages. */
std::string backendRequests()
{
    std::string text;
    for (const auto& request : session->backend->requests().all())
        text += request.method + " " + request.path + "\n";
    return text;
}

std::vector<velk::localbackend::RecordedRequest> tokenRequests()
{
    std::vector<velk::localbackend::RecordedRequest> found;
    for (auto& request : session->backend->requests().all()) {
        if (request.method == "POST" && request.path.ends_with("/identity/token"))
            found.push_back(std::move(request));
    }
    return found;
}

/** The regular files of a folder and its subfolders but ".product_version" and the temporary
    file it is written through (the program writes it beside its window's thread, so it may be
    under way when the card already shows the product installed). */
std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name != ".product_version" && !name.starts_with(".product_version.tmp-"))
            files.push_back(it->path());
    }
    std::ranges::sort(files);
    return files;
}

/** The version of the first archive the program fetched (the last with `last`); nothing before
    it fetched one. */
std::optional<velk::localbackend::FixtureVersion> downloadedVersion(bool last = false)
{
    constexpr std::string_view kPrefix = "/archives/";
    constexpr std::string_view kSuffix = ".zip";
    auto requests = session->backend->requests().all();
    if (last)
        std::ranges::reverse(requests);
    for (const auto& request : requests) {
        const std::string_view path = request.path;
        if (request.method != "GET" || !path.starts_with(kPrefix) || !path.ends_with(kSuffix))
            continue;
        const std::string_view number = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
        std::int64_t packageId = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), packageId);
        if (error == std::errc{} && end == number.data() + number.size())
            return session->backend->catalogue().findVersionOfPackage(packageId);
    }
    return std::nullopt;
}

/** The entries of every archive of the version, read from the archives the backend serves: entry
    name to bytes. Adds a failure when an archive cannot be read or two archives hold one name. */
std::map<std::string, std::string> archiveEntries(const velk::localbackend::FixtureVersion& version)
{
    std::map<std::string, std::string> entries;
    for (const auto& package : version.packages) {
        const auto archive = session->backend->catalogue().archive(package.id);
        if (archive == nullptr) {
            ADD_FAILURE() << "the backend has no archive of package " << package.id;
            continue;
        }
        juce::MemoryInputStream stream(archive->bytes.data(), archive->bytes.size(), false);
        juce::ZipFile zip(stream);
        for (int i = 0; i < zip.getNumEntries(); ++i) {
            const std::string name = zip.getEntry(i)->filename.toStdString();
            const std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
            juce::MemoryBlock block;
            if (entry == nullptr
                || entry->readIntoMemoryBlock(block) != static_cast<std::size_t>(entry->getTotalLength())) {
                ADD_FAILURE() << "cannot read " << name << " of package " << package.id;
                continue;
            }
            std::string bytes;
            if (!block.isEmpty())
                bytes.assign(static_cast<const char*>(block.getData()), block.getSize());
            if (!entries.emplace(name, std::move(bytes)).second)
                ADD_FAILURE() << name << " is in two packages";
        }
    }
    return entries;
}

/** How the install folder differs from the archives' entries: missing files, files with other
    bytes and files no archive holds (the install's version marker and protocol records aside),
    one a line; empty when it holds exactly the entries. */
std::string differencesFromArchives(const fs::path& folder, const std::map<std::string, std::string>& entries)
{
    std::string differences;
    for (const auto& [name, bytes] : entries) {
        const fs::path file = folder / name;
        if (!fs::is_regular_file(file))
            differences += "missing: " + name + "\n";
        else if (readText(file) != bytes)
            differences += "other bytes: " + name + " (" + std::to_string(fs::file_size(file))
                           + " bytes, the archive's " + std::to_string(bytes.size()) + ")\n";
    }
    for (const fs::path& file : filesIn(folder)) {
        const fs::path relative = file.lexically_relative(folder);
        if (*relative.begin() != ".product_install_protocols" && !entries.contains(relative.generic_string()))
            differences += "in no archive: " + relative.generic_string() + "\n";
    }
    return differences;
}

/** The folder holding the first ".product_version" below `root` (by default the session's, outside
    the backend's); empty when there is none. */
fs::path findInstallFolder(const fs::path& root = session->work)
{
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(root, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->path().filename() == ".product_version")
            return entry->path().parent_path();
    }
    return {};
}

/** The text of the card's title, or "". */
std::string cardTitle(const Layout& layout, std::size_t card)
{
    const std::size_t title = card == Layout::npos ? Layout::npos : layout.findId("tittle", card);
    if (title == Layout::npos || title + 1 >= layout.nodes.size() || !layout.nodes[title + 1].text)
        return {};
    return *layout.nodes[title + 1].text;
}

/** The card whose title is `title`; npos when it is not shown. */
std::size_t findCard(const Layout& layout, const std::string& title)
{
    for (std::size_t i = 0; i < layout.nodes.size(); ++i) {
        if (layout.nodes[i].id == "card-content" && cardTitle(layout, i) == title)
            return i;
    }
    return Layout::npos;
}

/** Waits until the card whose title is `title` shows the element with the id. */
bool awaitCardShowing(const std::string& title, const std::string& id, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            const Layout layout = session->layout();
            const std::size_t card = findCard(layout, title);
            return card != Layout::npos && layout.findId(id, card) != Layout::npos;
        },
        timeout);
}

void click(const Layout& layout, std::size_t node)
{
    const Box& box = layout.box(node);
    session->x->click(box.centreX(), box.centreY());
}

/** A text as the layout shows it: its first 40 characters (code points of UTF-8). */
std::string shownText(const std::string& text)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a character begins one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == 40)
            return text.substr(0, i);
    }
    return text;
}

/** The toast titled `title` that stands whole inside the user interface (a closed one keeps its
    place outside, on the right); npos when none does. */
std::size_t shownToast(const Layout& layout, const std::string& title)
{
    if (!layout.host)
        return Layout::npos;
    for (std::size_t i = 0; i < layout.nodes.size(); ++i) {
        const LayoutNode& node = layout.nodes[i];
        if (node.hasClass("notification") && node.box.width > 0
            && node.box.x + node.box.width <= layout.host->x + layout.host->width
            && layout.findText(title, i) != Layout::npos)
            return i;
    }
    return Layout::npos;
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new Session;
        try {
            session->x = std::make_unique<XSession>(1600, 1200);
            velk::localbackend::LocalBackendOptions options;
            options.identity.clientId = "client-app";
            options.serverThreads = 16;
            auto backend = velk::localbackend::LocalBackend::start(std::move(options));
            if (!backend)
                throw std::runtime_error("the local backend did not start: " + backend.error().detail);
            session->backend = std::move(*backend);
            prepareHome(*session);
            session->program = std::make_unique<test::ChildProcess>(TOVLIN_E2E_PROGRAM, std::vector<std::string>{});
        } catch (const std::exception& failure) {
            session->setUpFailure = failure.what();
        }
    }

    static void TearDownTestSuite()
    {
        const fs::path work = session->work;
        const bool keep = !session->intact || !session->setUpFailure.empty();
        delete session;
        if (keep)
            std::cerr << "the session's files are kept in " << work << "\n";
        else if (!work.empty())
            fs::remove_all(work);
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(session->setUpFailure, "");
        if (!session->intact)
            GTEST_SKIP() << "an earlier step failed";
    }

    /** A fatal failure ends the session's course; a differing screenshot does not. */
    void TearDown() override
    {
        if (HasFatalFailure())
            session->intact = false;
    }

    /** Waits until the probe's layout satisfies the condition; the last layout read. */
    template <typename Condition>
    static Layout awaitLayout(Condition condition, std::chrono::milliseconds timeout = 30s)
    {
        Layout layout;
        waitUntil(
            [&] {
                layout = session->layout();
                return condition(layout);
            },
            timeout);
        return layout;
    }

    /** Whether the picture shows more than one colour below the menu bar (the first frames of a
        new size are black). */
    static bool drawn(const Picture& picture)
    {
        const std::size_t start = std::min(picture.rgb.size(), std::size_t(picture.width) * 3 * 40);
        for (std::size_t i = start + 3; i < picture.rgb.size(); ++i) {
            if (picture.rgb[i] != picture.rgb[start + i % 3])
                return true;
        }
        return false;
    }

    /** Waits until the node `find` picks out keeps its box (animations and layout done) inside
        the user interface; the layout and the node, npos when it did not. */
    template <typename Find>
    static std::pair<Layout, std::size_t> awaitStill(Find find, std::chrono::milliseconds timeout = 30s)
    {
        std::optional<Box> previous;
        std::pair<Layout, std::size_t> found{Layout{}, Layout::npos};
        waitUntil(
            [&] {
                found.first = session->layout();
                found.second = find(found.first);
                if (found.second == Layout::npos || !found.first.host) {
                    previous.reset();
                    return false;
                }
                const Box box = found.first.box(found.second);
                const Box& host = *found.first.host;
                const bool still = previous && previous->x == box.x && previous->y == box.y
                                   && previous->width == box.width && previous->height == box.height;
                previous = box;
                return still && box.y >= host.y && box.x >= host.x;
            },
            timeout);
        return found;
    }

    /** Answers the confirmation whose text node is `question` with its first or second button. */
    static void answer(const std::string& questionText, bool yes)
    {
        const auto [layout, button] = awaitStill([&](const Layout& shown) {
            const std::size_t question = shown.findText(questionText);
            const std::size_t alert = question == Layout::npos ? Layout::npos : shown.ancestorWithClass(question, "alert");
            return alert == Layout::npos ? Layout::npos : shown.findClass(yes ? "yes-btn" : "no-btn", alert);
        });
        ASSERT_NE(button, Layout::npos) << layout.text;
        click(layout, button);
        const std::string& text = questionText;
        EXPECT_TRUE(waitUntil([&text] { return session->layout().findText(text) == Layout::npos; }, 30s))
            << "clicked at " << layout.box(button).centreX() << "," << layout.box(button).centreY() << "\n"
            << compareWithGolden(session->x->capture(session->window), "answer-failure", {}).value_or("");
    }

    /** Answers the confirmation whose text node is `question` from the keyboard: Escape ("No") or
        Return (its default button). */
    static void answerByKey(const std::string& questionText, bool escape)
    {
        const auto [layout, alert] = awaitStill([&](const Layout& shown) {
            const std::size_t question = shown.findText(questionText);
            return question == Layout::npos ? Layout::npos : shown.ancestorWithClass(question, "alert");
        });
        ASSERT_NE(alert, Layout::npos) << layout.text;
        session->x->type(escape ? "\x1b" : "", !escape);
        const std::string& text = questionText;
        EXPECT_TRUE(waitUntil([&text] { return session->layout().findText(text) == Layout::npos; }, 30s))
            << (escape ? "Escape" : "Return") << "\n"
            << compareWithGolden(session->x->capture(session->window), "answer-failure", {}).value_or("");
    }

    /** Opens the menu of the product's card (by default the one downloaded in step 3); the
        layout with the menu shown. */
    static Layout openCardMenu(const std::string& title = session->productTitle)
    {
        const Layout list = session->layout();
        const std::size_t card = findCard(list, title);
        const std::size_t button = card == Layout::npos ? Layout::npos : list.findId("actions-btn", card);
        if (button == Layout::npos)
            return list;
        click(list, button);
        return awaitLayout([&title](const Layout& layout) {
            const std::size_t shown = findCard(layout, title);
            return shown != Layout::npos && layout.findId("action-remove", shown) != Layout::npos;
        });
    }

    /** Waits for the list of the partner whose tab `tab` finds, once that tab is chosen, to offer
        a download; the layout and the first card's Download button, npos when none came. */
    static std::pair<Layout, std::size_t> firstCardOfferingADownload(const std::function<std::size_t(const Layout&)>& tab)
    {
        const Layout list = awaitLayout([&](const Layout& layout) {
            const std::size_t shown = tab(layout);
            return shown != Layout::npos && layout.nodes[shown].hasClass("checked") && layout.contains("download-btn");
        });
        return {list, list.findId("download-btn")};
    }

    /** Scan Location from the product's card menu, choosing `folder` in the folder chooser; then
        waits until the card offers a repair. */
    static void scanForRepair(const std::string& title, const fs::path& folder)
    {
        const Layout menu = openCardMenu(title);
        const std::size_t scan = menu.findId("action-scan", findCard(menu, title));
        ASSERT_NE(scan, Layout::npos) << menu.text;
        click(menu, scan);
        ASSERT_NO_FATAL_FAILURE(chooseFolder(folder, "Find product"));
        ASSERT_TRUE(awaitCardShowing(title, "repair-btn", 60s)) << session->layout().text;
    }

    /** Chooses `folder` in the folder chooser titled `title` that a click opened: JUCE's own
        chooser (no zenity or kdialog on the PATH) opens as a window of its own. The folder typed
        into its text box opens there (Return), and its first button but "Cancel" chooses it. */
    static void chooseFolder(const fs::path& folder, const std::string& title)
    {
        const auto textBox = [](const Layout& layout) {
            return std::ranges::find(layout.widgets, "textbox", &Widget::kind);
        };
        const Layout chooser = awaitLayout([&](const Layout& layout) { return textBox(layout) != layout.widgets.end(); });
        ASSERT_NE(textBox(chooser), chooser.widgets.end()) << chooser.text;
        EXPECT_EQ(session->x->windows(title).size(), 1u);
        session->x->click(textBox(chooser)->box.centreX(), textBox(chooser)->box.centreY());
        session->x->type(folder.string(), false);
        ASSERT_TRUE(waitUntil(
            [&] {
                const Layout layout = session->layout();
                const auto box = textBox(layout);
                return box != layout.widgets.end() && box->text == folder.string();
            },
            30s))
            << session->layout().text;
        session->x->type("", true);
        const auto chooseButton = std::ranges::find_if(chooser.widgets, [](const Widget& widget) {
            return widget.kind == "button" && widget.text != "Cancel";
        });
        ASSERT_NE(chooseButton, chooser.widgets.end()) << chooser.text;
        // Return opened the folder: the text box is empty again.
        ASSERT_TRUE(waitUntil(
            [&] {
                const Layout layout = session->layout();
                const auto box = textBox(layout);
                return box != layout.widgets.end() && box->text.empty();
            },
            30s))
            << session->layout().text;
        session->x->click(chooseButton->box.centreX(), chooseButton->box.centreY());
    }

    /** Clicks the card's Repair and waits until it shows the product installed, with no repair
        offered. */
    static void repair(const std::string& title)
    {
        const auto [list, button] = awaitStill([&title](const Layout& layout) {
            const std::size_t card = findCard(layout, title);
            return card == Layout::npos ? Layout::npos : layout.findId("repair-btn", card);
        });
        ASSERT_NE(button, Layout::npos) << list.text;
        click(list, button);
        ASSERT_TRUE(waitUntil(
            [&title] {
                const Layout layout = session->layout();
                const std::size_t card = findCard(layout, title);
                return card != Layout::npos && layout.findId("installed-label", card) != Layout::npos
                       && layout.findId("repair-btn", card) == Layout::npos;
            },
            120s))
            << "the card of " << title << " never showed it installed again:\n" << session->layout().text
            << "\nrequests:\n" << backendRequests();
    }

    /** Remove from the product's card menu, confirmed. */
    static void remove(const std::string& title)
    {
        const Layout menu = openCardMenu(title);
        const std::size_t item = menu.findId("action-remove", findCard(menu, title));
        ASSERT_NE(item, Layout::npos) << menu.text;
        click(menu, item);
        const Layout clicked = session->layout();
        const auto [confirmation, yes] = awaitStill([](const Layout& layout) { return layout.findClass("yes-btn"); });
        ASSERT_NE(yes, Layout::npos) << "the menu clicked:\n"
                                     << menu.text << "\njust after the click:\n"
                                     << clicked.text << "\nlast:\n"
                                     << confirmation.text;
        click(confirmation, yes);
    }

    /** Waits for the toast titled `title` with the description `description` (its beginning, as
        shown); the layout and the toast, npos when it did not come. */
    static std::pair<Layout, std::size_t> awaitToast(const std::string& title, const std::string& description)
    {
        return awaitStill([&](const Layout& layout) {
            const std::size_t toast = shownToast(layout, title);
            return toast != Layout::npos && layout.findText(shownText(description), toast) != Layout::npos
                       ? toast
                       : Layout::npos;
        });
    }

    /** Closes the shown toast titled `title` with its close button. */
    static void closeToast(const std::string& title)
    {
        const auto [layout, close] = awaitStill([&](const Layout& shown) {
            const std::size_t toast = shownToast(shown, title);
            return toast == Layout::npos ? Layout::npos : shown.findClass("notification-close-icon", toast);
        });
        ASSERT_NE(close, Layout::npos) << "no toast " << title << ":\n" << layout.text;
        click(layout, close);
        EXPECT_TRUE(waitUntil([&] { return shownToast(session->layout(), title) == Layout::npos; }, 30s))
            << "the toast " << title << " stayed:\n" << session->layout().text;
    }

    /** The layout once the confirmation with the location has come to rest: it slides down to
        140 pixels below the top, and a box that keeps its place between two reads of a busy
        program may still be on its way. Fails the test when it does not. */
    static Layout confirmationAtRest()
    {
        constexpr int kAlertRest = 140;
        const Layout confirmation = awaitLayout([](const Layout& layout) {
            const std::size_t alert = layout.findClass("alert");
            return alert != Layout::npos && layout.host && layout.box(alert).y - layout.host->y == kAlertRest
                   && layout.findClass("yes-btn", alert) != Layout::npos;
        });
        const std::size_t alert = confirmation.findClass("alert");
        EXPECT_NE(alert, Layout::npos) << confirmation.text;
        if (alert != Layout::npos) {
            EXPECT_EQ(confirmation.box(alert).y - confirmation.host->y, kAlertRest) << confirmation.text;
        }
        return confirmation;
    }

    /** Clicks the Download button of the product's card and answers the confirmation that may
        follow with Yes. */
    static void startDownload(const std::string& title)
    {
        const auto [list, download] = awaitStill([&](const Layout& layout) {
            const std::size_t card = findCard(layout, title);
            return card == Layout::npos ? Layout::npos : layout.findId("download-btn", card);
        });
        ASSERT_NE(download, Layout::npos) << "no Download on the card of " << title << ":\n" << list.text;
        click(list, download);
        const Layout asked = awaitLayout([&title](const Layout& layout) {
            const std::size_t card = findCard(layout, title);
            return layout.findClass("yes-btn") != Layout::npos
                   || (card != Layout::npos && layout.findId("download-btn", card) == Layout::npos);
        });
        if (asked.findClass("yes-btn") == Layout::npos)
            return;
        const Layout confirmation = confirmationAtRest();
        const std::size_t alert = confirmation.findClass("alert");
        ASSERT_NE(alert, Layout::npos) << confirmation.text;
        click(confirmation, confirmation.findClass("yes-btn", alert));
        EXPECT_TRUE(waitUntil([] { return session->layout().findClass("yes-btn") == Layout::npos; }, 30s))
            << "the confirmation stayed:\n" << session->layout().text;
    }

    /** Expects the open screen with its "Log in with ..." partner buttons in the small window;
        `when` names the moment in failure messages. */
    static void expectOpenScreenWithPartners(const std::string& when)
    {
        const Layout ready = awaitLayout([](const Layout& layout) {
            return layout.hasClass("open-screen-view", "ready") && layout.findText("Korvelando") != Layout::npos;
        });
        EXPECT_TRUE(ready.hasClass("open-screen-view", "ready") && ready.findText("Korvelando") != Layout::npos)
            << "no open screen with its partners " << when << ":\n" << ready.text << "\nrequests:\n"
            << backendRequests();
        const WindowShape shape = session->x->shape(session->window);
        EXPECT_EQ(shape.width, 900) << when;
        EXPECT_EQ(shape.height, 524) << when;
    }

    /** Expects no shown toast over a box of the class (the controls of the screen). */
    static void expectNothingCovered(const Layout& layout, const std::string& controlClass)
    {
        const auto overlaps = [](const Box& a, const Box& b) {
            return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
        };
        for (const LayoutNode& toast : layout.nodes) {
            if (!toast.hasClass("notification") || toast.box.width == 0)
                continue;
            for (const LayoutNode& control : layout.nodes) {
                if (control.hasClass(controlClass)) {
                    EXPECT_FALSE(overlaps(toast.box, control.box))
                        << "a toast covers a " << controlClass << ":\n" << layout.text;
                }
            }
        }
    }

    /** Signs in again through the open screen's partner button and the browser: a new code is
        exchanged and the product list comes back. */
    static void signInAgain()
    {
        const std::size_t exchanges = tokenRequests().size();
        const auto [open, partner] = awaitStill([](const Layout& layout) { return layout.findText("Korvelando"); });
        ASSERT_NE(partner, Layout::npos) << open.text;
        click(open, partner);
        ASSERT_TRUE(waitUntil([&] { return tokenRequests().size() > exchanges; }, 60s))
            << "no new sign-in:\n" << readText(session->browserLog) << "\nrequests:\n" << backendRequests();
        EXPECT_NE(tokenRequests().back().body.find("grant_type=authorization_code"), std::string::npos);
        for (const auto& tokens : session->backend->identity().issuedTokens()) {
            session->secrets.push_back(tokens.accessToken);
            session->secrets.push_back(tokens.refreshToken);
        }
        const Layout list = awaitLayout([](const Layout& layout) {
            return !layout.contains("open-screen-view") && layout.contains("card-content");
        });
        ASSERT_TRUE(!list.contains("open-screen-view") && list.contains("card-content"))
            << "no product list after signing in again:\n" << list.text;
        EXPECT_TRUE(waitUntil(
            [] {
                const WindowShape shape = session->x->shape(session->window);
                return shape.width == 1200 && shape.height == 924;
            },
            30s));
    }

    /** Compares the settled window with a golden, the boxes that show paths or disk figures masked. */
    static void expectGolden(const std::string& name, const Layout& layout)
    {
        std::vector<Box> masks;
        for (const LayoutNode& node : layout.nodes) {
            for (const char* pathClass : {"location-select", "disk-row", "alert-long-path-warning"}) {
                if (node.hasClass(pathClass))
                    masks.push_back(
                        {node.box.x - layout.host->x, node.box.y - layout.host->y + menuBarHeight(layout),
                         node.box.width, node.box.height});
            }
        }
        const auto failure = compareWithGolden(settledPicture(), name, masks);
        EXPECT_FALSE(failure) << *failure;
    }

    /** The rows above the user interface in the window (the menu bar). */
    static int menuBarHeight(const Layout& layout)
    {
        return session->x->shape(session->window).height - layout.host->height;
    }

    /** The window's picture once two captures in a row are equal (animations settled), the
        pointer moved first onto the interface's top-left corner, where nothing can be hovered (a
        pointer that leaves the window keeps the last hover, e.g. the one where it started). */
    static Picture settledPicture()
    {
        const Layout layout = awaitLayout([](const Layout& l) { return l.host.has_value(); });
        if (layout.host)
            session->x->movePointer(layout.host->x + 2, layout.host->y + 2);
        else
            session->x->movePointer(0, 0);
        Picture last;
        Picture current;
        int still = 0;
        waitUntil(
            [&] {
                last = std::move(current);
                current = session->x->capture(session->window);
                still = !current.rgb.empty() && current == last && drawn(current) ? still + 1 : 0;
                return still >= 5;
            },
            20s);
        return current;
    }
};

#ifdef TOVLIN_E2E_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#define SKIP_UNDER_SANITIZERS()                                                                                       \
    if (kSanitized)                                                                                                   \
    GTEST_SKIP() << "under the sanitizers only the start, the hand-over and the shutdown run"

TEST_F(ProgramEndToEnd, Step1OneWindowOfFixedSize)
{
    ASSERT_TRUE(session->program->isRunning());
    ASSERT_TRUE(waitUntil([] { return !session->x->windows(kTitle).empty(); }, 60s))
        << "no window \"Tovlin\"; output:\n" << session->program->output();
    const auto windows = session->x->windows(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    session->window = windows.front();
    WindowShape shape;
    waitUntil(
        [&shape] {
            shape = session->x->shape(session->window);
            return shape.width == 900 && shape.height == 524 && !shape.resizable;
        },
        60s);
    EXPECT_EQ(shape.width, 900);
    EXPECT_EQ(shape.height, 524);
    EXPECT_FALSE(shape.resizable);
    const Layout layout = awaitLayout([](const Layout& l) { return l.contains("open-screen-view"); });
    EXPECT_TRUE(layout.contains("open-screen-view")) << "no open screen:\n" << layout.text;
}

TEST_F(ProgramEndToEnd, Step1TheOpenScreenMatchesItsGolden)
{
    SKIP_UNDER_SANITIZERS();
    const Layout ready = awaitLayout([](const Layout& layout) {
        return layout.hasClass("open-screen-view", "ready") && layout.findText("Korvelando") != Layout::npos;
    });
    ASSERT_TRUE(ready.hasClass("open-screen-view", "ready"))
        << "the open screen never got ready:\n" << ready.text << "\nrequests:\n" << backendRequests();
    const auto failure = compareWithGolden(settledPicture(), "open-screen", {});
    EXPECT_FALSE(failure) << *failure;
}

TEST_F(ProgramEndToEnd, Step2SignInReachesTheRunningInstanceThroughTheRedirect)
{
    SKIP_UNDER_SANITIZERS();
    const Layout ready = awaitLayout([](const Layout& layout) {
        return layout.hasClass("open-screen-view", "ready") && layout.findText("Korvelando") != Layout::npos;
    });
    const std::size_t partner = ready.findText("Korvelando");
    ASSERT_NE(partner, Layout::npos) << ready.text;
    click(ready, partner);

    // The browser fetched the sign-in page and handed its redirect to xdg-open, which started the
    // program again: that start handed the redirect over and ended with status 0, no window.
    ASSERT_TRUE(waitUntil(
        [] {
            const std::string log = readText(session->browserLog);
            return log.find("handed over") != std::string::npos || log.find("no redirect") != std::string::npos;
        },
        60s))
        << "browser log:\n" << readText(session->browserLog);
    const std::string browser = readText(session->browserLog);
    ASSERT_EQ(browser.find("no redirect"), std::string::npos) << browser;
    EXPECT_NE(browser.find("opened " + session->backend->baseUrl() + "/identity/"), std::string::npos) << browser;
    EXPECT_NE(browser.find("client_id=client-app"), std::string::npos) << browser;
    EXPECT_NE(browser.find("handed over: status 0"), std::string::npos) << browser;
    const std::size_t code = browser.find("code=");
    ASSERT_NE(code, std::string::npos) << browser;
    session->secrets.push_back(browser.substr(code + 5, browser.find_first_of("&\n", code) - code - 5));
    EXPECT_EQ(session->x->windows(kTitle).size(), 1u);

    // The running instance exchanged the code with its verifier.
    ASSERT_TRUE(waitUntil([] { return !tokenRequests().empty(); }, 30s)) << backendRequests();
    const std::string body = tokenRequests().front().body;
    EXPECT_NE(body.find("grant_type=authorization_code"), std::string::npos) << body;
    EXPECT_NE(body.find("code_verifier="), std::string::npos) << body;
    for (const auto& tokens : session->backend->identity().issuedTokens()) {
        session->secrets.push_back(tokens.accessToken);
        session->secrets.push_back(tokens.refreshToken);
    }

    WindowShape shape;
    waitUntil(
        [&shape] {
            shape = session->x->shape(session->window);
            return shape.width == 1200 && shape.height == 924;
        },
        30s);
    EXPECT_EQ(shape.width, 1200);
    EXPECT_EQ(shape.height, 924);

    answer("Setup Content Location", false);
}

// Redirects that lack "code" or "kc_idp_hint" are outside input: the running instance takes
// them without a critical line (the last step reads the whole log) and stays as it was.
TEST_F(ProgramEndToEnd, Step2RedirectsWithoutCodeOrHintAreNoFailedChecks)
{
    SKIP_UNDER_SANITIZERS();
    for (const char* redirect : {"Korvelando-Tovlin://authentication?state=e2e-state",
                                 "Korvelando-Tovlin://authentication?code=e2e-code-0815&state=e2e-state"}) {
        SCOPED_TRACE(redirect);
        test::ChildProcess later(TOVLIN_E2E_PROGRAM, {redirect});
        later.readUntil("\x01", 60s);
        EXPECT_EQ(later.waitForExit(60s), std::optional<int>(0)) << later.output();
    }
    session->secrets.push_back("e2e-code-0815");
    EXPECT_EQ(session->x->windows(kTitle).size(), 1u);
}

TEST_F(ProgramEndToEnd, Step3AnOwnedProductIsDownloaded)
{
    SKIP_UNDER_SANITIZERS();
    // The first card that offers a download is one of an owned product.
    const Layout list = awaitLayout([](const Layout& layout) {
        return layout.findText("Setup Content Location") == Layout::npos && layout.contains("download-btn");
    });
    const std::size_t download = list.findId("download-btn");
    ASSERT_NE(download, Layout::npos) << list.text;
    session->productTitle = cardTitle(list, list.ancestorWithId(download, "card-content"));
    ASSERT_FALSE(session->productTitle.empty()) << list.text;
    expectGolden("product-list", list);
    click(list, download);

    const Layout confirmation = confirmationAtRest();
    const std::size_t yes = confirmation.findClass("yes-btn");
    ASSERT_NE(yes, Layout::npos) << confirmation.text;
    expectGolden("download-confirmation", confirmation);
    click(confirmation, yes);

    ASSERT_TRUE(awaitCardShowing(session->productTitle, "installed-label", 120s))
        << "the card of " << session->productTitle << " never showed it installed:\n" << session->layout().text;
    // The marker is written beside the window's thread, right after the install's end.
    ASSERT_TRUE(waitUntil([] { return !(session->installFolder = findInstallFolder()).empty(); }, 10s))
        << "no .product_version in " << session->work;

    // Every file of the version's archives is in the install folder with the archive's bytes.
    const auto version = downloadedVersion();
    ASSERT_TRUE(version) << "no archive was fetched:\n" << backendRequests();
    const auto product = session->backend->catalogue().findProduct(version->variantId);
    ASSERT_TRUE(product);
    EXPECT_TRUE(juce::String(product->name).toUpperCase().startsWith(session->productTitle))
        << product->name << " is not " << session->productTitle;
    session->version = *version;
    session->archivedFiles = archiveEntries(*version);
    ASSERT_EQ(session->archivedFiles.size(), version->assets.size()) << "the archives are not the version's assets";
    for (const auto& asset : version->assets) {
        const auto entry = session->archivedFiles.find(asset.path);
        ASSERT_NE(entry, session->archivedFiles.end()) << asset.path << " is in no archive";
        EXPECT_EQ(entry->second.size(), asset.size) << asset.path;
    }
    EXPECT_EQ(differencesFromArchives(session->installFolder, session->archivedFiles), "") << session->installFolder;
}

TEST_F(ProgramEndToEnd, Step4AScanAfterADeletedFileOffersRepair)
{
    SKIP_UNDER_SANITIZERS();
    // One of the files a scan looks for.
    const auto asset = std::ranges::find_if(session->version.assets, &velk::localbackend::FixtureAsset::scannable);
    ASSERT_NE(asset, session->version.assets.end()) << "the version has no scannable file";
    session->deletedFile = asset->path;
    ASSERT_TRUE(fs::remove(session->installFolder / session->deletedFile)) << session->deletedFile;
    scanForRepair(session->productTitle, session->installFolder.parent_path());
}

TEST_F(ProgramEndToEnd, Step5RepairBringsTheDeletedFileBack)
{
    SKIP_UNDER_SANITIZERS();
    repair(session->productTitle);
    const fs::path restored = session->installFolder / session->deletedFile;
    ASSERT_TRUE(fs::is_regular_file(restored)) << session->deletedFile << " is still missing";
    EXPECT_TRUE(readText(restored) == session->archivedFiles.at(session->deletedFile))
        << session->deletedFile << " came back with other bytes than its archive's";
    EXPECT_EQ(differencesFromArchives(session->installFolder, session->archivedFiles), "") << session->installFolder;
}

TEST_F(ProgramEndToEnd, Step6RemovingTheProductDeletesItsFiles)
{
    SKIP_UNDER_SANITIZERS();
    remove(session->productTitle);
    EXPECT_TRUE(waitUntil([] { return filesIn(session->installFolder).empty(); }, 60s))
        << session->installFolder << " still holds files";
}

/** Finds the header's tab of the partner at `position` (from 1): the tabs show the partners'
    pictures in the partners' order, Korvelando's first, Northwind Market's second. */
std::function<std::size_t(const Layout&)> partnerTab(int position)
{
    return [position](const Layout& layout) {
        int seen = 0;
        for (std::size_t i = 0; i < layout.nodes.size(); ++i) {
            if (layout.nodes[i].hasClass("header-partner-tab") && ++seen == position)
                return i;
        }
        return Layout::npos;
    };
}

/** Waits until the header's tab of the partner at `position` is the chosen one; whether it came. */
bool awaitPartnerTabChosen(int position)
{
    return waitUntil(
        [tab = partnerTab(position)] {
            const Layout layout = session->layout();
            const std::size_t shown = tab(layout);
            return shown != Layout::npos && layout.nodes[shown].hasClass("checked");
        },
        30s);
}

/** What the list says it shows the search results for (the first "search-term"), or "". */
std::string searchTerm(const Layout& layout)
{
    const std::size_t term = layout.findClass("search-term");
    if (term == Layout::npos || term + 1 >= layout.nodes.size() || !layout.nodes[term + 1].text)
        return {};
    return *layout.nodes[term + 1].text;
}

/** Clicks into the search field after its text and types `text` at `between` a key; false when
    there is no field. */
bool typeIntoSearchField(const std::string& text, std::chrono::milliseconds between)
{
    const Layout layout = session->layout();
    const std::size_t field = layout.findId("product-search-filter");
    if (field == Layout::npos)
        return false;
    const Box& box = layout.box(field);
    session->x->click(box.x + box.width - 4, box.centreY());
    session->x->type(text, false, between);
    return true;
}

TEST_F(ProgramEndToEnd, Step6aEveryKeyTypedIntoTheSearchFieldArrives)
{
    SKIP_UNDER_SANITIZERS();
    const std::string word = "abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(typeIntoSearchField(word, 40ms)) << session->layout().text;
    // The list names the text it searched for: the field's at the last key-up.
    const Layout searched = awaitLayout([&word](const Layout& layout) { return searchTerm(layout) == word; });
    EXPECT_EQ(searchTerm(searched), word) << searched.text;

    ASSERT_TRUE(typeIntoSearchField(std::string(word.size() + 2, '\b'), 0ms));
    const Layout cleared = awaitLayout([](const Layout& layout) {
        return searchTerm(layout).empty() && layout.contains("download-btn");
    });
    ASSERT_EQ(searchTerm(cleared), "") << cleared.text;
}

TEST_F(ProgramEndToEnd, Step6bACardShownAfterASearchOpensItsMenuShowsItsDownloadAndThenInstalled)
{
    SKIP_UNDER_SANITIZERS();
    // The last card offering a download, searched for by its name: it comes first in a new list,
    // shown with an element tree another card had before.
    const Layout list = awaitLayout([](const Layout& layout) { return layout.contains("download-btn"); });
    std::size_t download = Layout::npos;
    for (std::size_t i = 0; i < list.nodes.size(); ++i) {
        if (list.nodes[i].id == "download-btn")
            download = i;
    }
    ASSERT_NE(download, Layout::npos) << list.text;
    const std::string title = cardTitle(list, list.ancestorWithId(download, "card-content"));
    ASSERT_FALSE(title.empty()) << list.text;
    ASSERT_NE(title, cardTitle(list, list.findId("card-content"))) << "the card is first already:\n" << list.text;
    const std::string name = juce::String(title).toLowerCase().toStdString();
    ASSERT_TRUE(typeIntoSearchField(name, 0ms));
    const auto [found, card] = awaitStill([&](const Layout& layout) {
        return searchTerm(layout) == name && cardTitle(layout, layout.findId("card-content")) == title
                   ? layout.findId("card-content")
                   : Layout::npos;
    });
    ASSERT_NE(card, Layout::npos) << found.text;

    // Its menu opens, with every item.
    const std::size_t more = found.findId("actions-btn", card);
    ASSERT_NE(more, Layout::npos) << found.text;
    click(found, more);
    const Layout menu = awaitLayout([&title](const Layout& layout) {
        const std::size_t shown = findCard(layout, title);
        return shown != Layout::npos && layout.findId("action-remove", shown) != Layout::npos;
    });
    const std::size_t shown = findCard(menu, title);
    ASSERT_NE(shown, Layout::npos) << menu.text;
    for (const char* item : {"action-inspect", "action-open", "action-scan", "action-repair", "action-remove",
                             "action-store"})
        EXPECT_NE(menu.findId(item, shown), Layout::npos) << item << " is not in the menu:\n" << menu.text;
    const std::size_t titleNode = menu.findId("tittle", shown);
    ASSERT_NE(titleNode, Layout::npos) << menu.text;
    click(menu, titleNode);
    const Layout closed = awaitLayout([&title](const Layout& layout) {
        const std::size_t again = findCard(layout, title);
        return again != Layout::npos && layout.findId("action-remove", again) == Layout::npos;
    });
    ASSERT_EQ(closed.findId("action-remove", findCard(closed, title)), Layout::npos) << closed.text;

    // Its download shows its progress with Pause and Cancel while the archive is held back, then
    // the product installed.
    session->backend->faults().holdArchiveTransfers(true);
    const std::size_t start = closed.findId("download-btn", findCard(closed, title));
    ASSERT_NE(start, Layout::npos) << closed.text;
    click(closed, start);
    const auto downloading = [&title](const Layout& layout) {
        const std::size_t again = findCard(layout, title);
        return again != Layout::npos && layout.findId("progress", again) != Layout::npos
               && layout.findId("cancel-btn", again) != Layout::npos && layout.findId("pause-btn", again) != Layout::npos;
    };
    const Layout asked = awaitLayout([&downloading](const Layout& layout) {
        return layout.findClass("yes-btn") != Layout::npos || downloading(layout);
    });
    if (!downloading(asked)) { // the confirmation with the location
        const auto [confirmation, yes] = awaitStill([](const Layout& layout) { return layout.findClass("yes-btn"); });
        ASSERT_NE(yes, Layout::npos) << confirmation.text;
        click(confirmation, yes);
    }
    const Layout progress = awaitLayout(downloading);
    session->backend->faults().holdArchiveTransfers(false);
    EXPECT_TRUE(downloading(progress)) << progress.text;
    const Layout installed = awaitLayout(
        [&title](const Layout& layout) {
            const std::size_t again = findCard(layout, title);
            return again != Layout::npos && layout.findId("installed-label", again) != Layout::npos;
        },
        120s);
    EXPECT_NE(installed.findId("installed-label", findCard(installed, title)), Layout::npos)
        << "the card of " << title << " never showed it installed:\n" << installed.text;

    ASSERT_TRUE(typeIntoSearchField(std::string(name.size() + 2, '\b'), 0ms));
    const Layout cleared = awaitLayout([](const Layout& layout) { return searchTerm(layout).empty(); });
    EXPECT_EQ(searchTerm(cleared), "") << cleared.text;
}

// A download cancelled while the backend does not answer ends quietly; downloads that fail name
// their cause in a toast, and the card offers the download again. None of them is a failed
// check in the log (the last step reads it whole). The product then downloads whole.
TEST_F(ProgramEndToEnd, Step6cFailedDownloadsNameTheirCauseAndACancelAfterAnOutageIsQuiet)
{
    SKIP_UNDER_SANITIZERS();
    auto& faults = session->backend->faults();
    const std::string title = session->productTitle;
    const fs::path folder = session->installFolder;
    // The archive's transfers are cut: the download waits to try again, and the user cancels it.
    const auto archiveRequests = [] {
        return std::ranges::count_if(session->backend->requests().all(), [](const auto& request) {
            return request.method == "GET" && request.path.starts_with("/archives/");
        });
    };
    const auto before = archiveRequests();
    faults.dropArchiveTransfers(0, 1000);
    startDownload(title);
    ASSERT_TRUE(waitUntil([&] { return archiveRequests() > before; }, 30s)) << backendRequests();
    const auto [downloading, cancel] = awaitStill([&title](const Layout& layout) {
        const std::size_t card = findCard(layout, title);
        return card == Layout::npos ? Layout::npos : layout.findId("cancel-btn", card);
    });
    ASSERT_NE(cancel, Layout::npos) << downloading.text;
    click(downloading, cancel);
    const Layout cancelled = awaitLayout([&title](const Layout& layout) {
        const std::size_t card = findCard(layout, title);
        return card != Layout::npos && layout.findId("download-btn", card) != Layout::npos;
    });
    EXPECT_NE(cancelled.findId("download-btn", findCard(cancelled, title)), Layout::npos) << cancelled.text;
    faults.clear();
    EXPECT_EQ(shownToast(session->layout(), "Download Failed"), Layout::npos)
        << "a toast for a download the user cancelled:\n" << session->layout().text;

    // The toast names the product first, as the service knows it.
    const auto product = session->backend->catalogue().findProduct(session->version.variantId);
    ASSERT_TRUE(product);
    const std::string named = product->name + (product->variantName ? " - " + *product->variantName : "") + ": ";
    const std::string refused = "The server refused the download. Please try again later.";
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string description;
    };
    const std::vector<Case> cases{
        {"the download address fails on the server",
         [&] { faults.setRouteStatus({"/client/api/v2/packages/*/download", "GET", {}}, 500); },
         "The server failed on the download. Please try again later."},
        {"the archive is refused", [&] { faults.setRouteStatus({"/archives/*", "GET", {}}, 404); }, refused},
        // A file where the product's folder goes: no folder can be made there, whoever runs it.
        {"the product's folder cannot be made",
         [&] {
             fs::remove_all(folder);
             std::ofstream(folder) << "in the way";
         },
         // The toast cuts the long path in the middle to the 36 characters a toast gives a path.
         "Cannot write to " + velk::util::text::shortenPathInMiddle(folder.string(), 36)
             + ". Please validate the Content and Download locations settings."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.fault();
        startDownload(title);
        const auto [failed, toast] = awaitToast("Download Failed", named + testCase.description);
        ASSERT_NE(toast, Layout::npos) << "no toast naming the cause:\n" << failed.text << "\nrequests:\n"
                                       << backendRequests();
        const Layout again = awaitLayout([&title](const Layout& layout) {
            const std::size_t card = findCard(layout, title);
            return card != Layout::npos && layout.findId("download-btn", card) != Layout::npos;
        });
        EXPECT_NE(again.findId("download-btn", findCard(again, title)), Layout::npos) << again.text;
        closeToast("Download Failed");
        faults.clear();
    }
    fs::remove(folder);

    startDownload(title);
    const Layout installed = awaitLayout(
        [&title](const Layout& layout) {
            const std::size_t card = findCard(layout, title);
            return card != Layout::npos && layout.findId("installed-label", card) != Layout::npos;
        },
        120s);
    ASSERT_NE(installed.findId("installed-label", findCard(installed, title)), Layout::npos)
        << "the card of " << title << " never showed it installed:\n" << installed.text;
    EXPECT_EQ(differencesFromArchives(folder, session->archivedFiles), "") << folder;
}

// A partner that keeps products in brand folders, whose content folder does not exist yet: its
// first download through the location box installs below that folder, a file found missing by
// Scan Location comes back with Repair, and Remove takes the product's files and the folders it
// leaves empty.
TEST_F(ProgramEndToEnd, Step6eAPartnerWithBrandFoldersInstallsRepairsAndRemovesInAnEmptyContentFolder)
{
    SKIP_UNDER_SANITIZERS();
    const fs::path content = session->installFolder.parent_path().parent_path() / "Northwind Market";
    ASSERT_FALSE(fs::exists(content)) << content;
    const auto secondTab = partnerTab(2);
    const auto [tabs, tab] = awaitStill(secondTab);
    ASSERT_NE(tab, Layout::npos) << tabs.text;
    click(tabs, tab);
    answer("Setup Content Location", false);

    // The first card of the partner's list offering a download.
    const auto [list, download] = firstCardOfferingADownload(secondTab);
    ASSERT_NE(download, Layout::npos) << list.text;
    const std::string title = cardTitle(list, list.ancestorWithId(download, "card-content"));
    ASSERT_FALSE(title.empty()) << list.text;
    startDownload(title);
    ASSERT_TRUE(awaitCardShowing(title, "installed-label", 120s))
        << "the card of " << title << " never showed it installed:\n" << session->layout().text
        << "\nrequests:\n" << backendRequests();
    EXPECT_EQ(shownToast(session->layout(), "Download Failed"), Layout::npos) << session->layout().text;

    // In its product folder below its brand folder, with its archives' files.
    const auto version = downloadedVersion(true);
    ASSERT_TRUE(version.has_value());
    const auto product = session->backend->catalogue().findProduct(version->variantId);
    ASSERT_TRUE(product.has_value());
    fs::path folder;
    ASSERT_TRUE(waitUntil([&] { return !(folder = findInstallFolder(content)).empty(); }, 10s))
        << "no .product_version below " << content;
    EXPECT_EQ(folder.parent_path(), content / product->brandName) << folder;
    const auto files = archiveEntries(*version);
    EXPECT_EQ(differencesFromArchives(folder, files), "") << folder;

    // A file found missing comes back with Repair.
    const auto asset = std::ranges::find_if(version->assets, &velk::localbackend::FixtureAsset::scannable);
    ASSERT_NE(asset, version->assets.end());
    ASSERT_TRUE(fs::remove(folder / asset->path)) << asset->path;
    scanForRepair(title, folder);
    repair(title);
    EXPECT_EQ(differencesFromArchives(folder, files), "") << folder;

    // Remove takes the files, then the product and brand folders it left empty.
    remove(title);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(folder.parent_path()); }, 60s))
        << folder.parent_path() << " is still there";
    EXPECT_TRUE(fs::is_directory(content));

    // Back to the first partner, whose list the later steps read.
    const auto [header, first] = awaitStill([](const Layout& layout) { return layout.findClass("header-partner-tab"); });
    ASSERT_NE(first, Layout::npos) << header.text;
    click(header, first);
}

// Each partner's installs outlive runs that open on the other partner (steps 6f, 6g and 6h): a
// Northwind Market product installed through the box into a parent chosen with "Browse custom
// location..."; then Korvelando's tab, so the start after the sign-out and sign-in of the next step
// opens on Korvelando.
TEST_F(ProgramEndToEnd, Step6fAPartnerWithBrandFoldersInstallsIntoAChosenParent)
{
    SKIP_UNDER_SANITIZERS();
    const fs::path chosen = session->work / "chosen parent";
    fs::create_directories(chosen);
    const auto secondTab = partnerTab(2);
    const auto [tabs, tab] = awaitStill(secondTab);
    ASSERT_NE(tab, Layout::npos) << tabs.text;
    click(tabs, tab);
    const auto [list, download] = firstCardOfferingADownload(secondTab);
    ASSERT_NE(download, Layout::npos) << list.text;
    const std::string title = cardTitle(list, list.ancestorWithId(download, "card-content"));
    ASSERT_FALSE(title.empty()) << list.text;
    click(list, download);

    // The box's folder list, then its last entry, which opens the folder chooser.
    const Layout box = confirmationAtRest();
    const std::size_t select = box.findClass("location-select");
    ASSERT_NE(select, Layout::npos) << box.text;
    click(box, select);
    const auto [menu, browse] = awaitStill([](const Layout& layout) {
        const std::size_t entry = layout.findText("Browse custom location...");
        return entry != Layout::npos && layout.box(entry).width > 0 ? entry : Layout::npos;
    });
    ASSERT_NE(browse, Layout::npos) << menu.text;
    click(menu, browse);
    ASSERT_NO_FATAL_FAILURE(chooseFolder(chosen, "Select install location"));
    // The box asks again with a folder below the chosen parent (its text cut as the layout cuts it).
    const std::string chosenText = shownText((chosen / "").string());
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::ranges::any_of(session->layout().nodes, [&](const LayoutNode& node) {
                return node.text && node.text->starts_with(chosenText);
            });
        },
        30s))
        << session->layout().text;
    const Layout again = confirmationAtRest();
    const std::size_t yes = again.findClass("yes-btn");
    ASSERT_NE(yes, Layout::npos) << again.text;
    click(again, yes);
    ASSERT_TRUE(awaitCardShowing(title, "installed-label", 120s))
        << "the card of " << title << " never showed it installed:\n" << session->layout().text
        << "\nrequests:\n" << backendRequests();

    // Below the chosen parent, in its brand folder.
    fs::path folder;
    ASSERT_TRUE(waitUntil([&] { return !(folder = findInstallFolder(chosen)).empty(); }, 10s))
        << "no .product_version below " << chosen;
    EXPECT_EQ(folder.parent_path().parent_path(), chosen) << folder;
    session->chosenParentTitle = title;
    session->chosenParentFolder = folder;

    const auto [header, first] = awaitStill(partnerTab(1));
    ASSERT_NE(first, Layout::npos) << header.text;
    click(header, first);
    ASSERT_TRUE(awaitPartnerTabChosen(1)) << session->layout().text;
}

TEST_F(ProgramEndToEnd, Step6SignOutShowsTheOpenScreenAndSignInWorksAgain)
{
    SKIP_UNDER_SANITIZERS();
    const auto [list, settings] = awaitStill([](const Layout& layout) { return layout.findClass("header-settings-icon"); });
    ASSERT_NE(settings, Layout::npos) << list.text;
    click(list, settings);
    const auto [page, logOut] = awaitStill([](const Layout& layout) { return layout.findClass("logout-btn"); });
    ASSERT_NE(logOut, Layout::npos) << page.text;
    click(page, logOut);
    // Escape answers "No": the settings stay, signed in.
    answerByKey("Confirm Logout", true);
    const auto [kept, logOutAgain] = awaitStill([](const Layout& layout) { return layout.findClass("logout-btn"); });
    ASSERT_NE(logOutAgain, Layout::npos) << kept.text;
    click(kept, logOutAgain);
    answerByKey("Confirm Logout", false); // Return: "Yes"
    expectOpenScreenWithPartners("after the sign-out");
    EXPECT_EQ(session->layout().findClass("notification"), Layout::npos) << "a toast after a sign-out the user chose";

    // A redirect of no sign-in begun here is ignored: no sign-in, no toast.
    test::ChildProcess ignored(TOVLIN_E2E_PROGRAM,
                               {"Korvelando-Tovlin://authentication?kc_idp_hint=korvelando&code=e2e-code-4712&state=e2e"});
    session->secrets.push_back("e2e-code-4712");
    ignored.readUntil("\x01", 60s);
    EXPECT_EQ(ignored.waitForExit(60s), std::optional<int>(0)) << ignored.output();
    expectOpenScreenWithPartners("after a redirect of no sign-in begun here");
    EXPECT_EQ(session->layout().findClass("notification"), Layout::npos) << session->layout().text;
    signInAgain();
}

// The start after the sign-in opened on Korvelando, whose owned list came in whole: the product of
// step 3 removed and installed again there writes the products cache, which must keep the
// Northwind Market install of step 6f.
TEST_F(ProgramEndToEnd, Step6gAnInstallInAStartOnTheOtherPartner)
{
    SKIP_UNDER_SANITIZERS();
    const std::string& title = session->productTitle;
    ASSERT_TRUE(awaitPartnerTabChosen(1)) << session->layout().text;
    ASSERT_TRUE(awaitCardShowing(title, "installed-label", 60s)) << session->layout().text;
    remove(title);
    ASSERT_TRUE(awaitCardShowing(title, "download-btn", 60s)) << session->layout().text;
    startDownload(title);
    ASSERT_TRUE(awaitCardShowing(title, "installed-label", 120s))
        << "the card of " << title << " never showed it installed:\n" << session->layout().text
        << "\nrequests:\n" << backendRequests();
}

TEST_F(ProgramEndToEnd, Step6ASessionTheBackendEndsReturnsToTheOpenScreenWithANote)
{
    SKIP_UNDER_SANITIZERS();
    // The access token is refused (401) and so is the refresh token (400) at the next request.
    session->backend->identity().expireAccessTokens();
    session->backend->identity().expireRefreshTokens();
    const auto [list, refresh] = awaitStill([](const Layout& layout) { return layout.findClass("refresh-items-btn"); });
    ASSERT_NE(refresh, Layout::npos) << list.text;
    click(list, refresh);
    expectOpenScreenWithPartners("after the session ended");
    const Layout note = awaitLayout([](const Layout& layout) { return layout.findText("Session Ended") != Layout::npos; });
    ASSERT_NE(note.findText("Session Ended"), Layout::npos) << "no note of the ended session:\n" << note.text;
    expectNothingCovered(note, "partner-login-row");
    signInAgain();
    EXPECT_EQ(session->layout().findText("Session Ended"), Layout::npos) << session->layout().text;
}

// The start after that sign-in opened on Korvelando too; Northwind Market's tab then shows the
// product of step 6f installed where it lies, with Remove offered.
TEST_F(ProgramEndToEnd, Step6hThePartnerNotOpenedInTheRunsBeforeShowsItsInstall)
{
    SKIP_UNDER_SANITIZERS();
    const std::string& title = session->chosenParentTitle;
    ASSERT_FALSE(title.empty());
    const auto [tabs, tab] = awaitStill(partnerTab(2));
    ASSERT_NE(tab, Layout::npos) << tabs.text;
    click(tabs, tab);
    ASSERT_TRUE(awaitCardShowing(title, "installed-label", 120s))
        << "the card of " << title << " does not show it installed:\n" << session->layout().text
        << "\nrequests:\n" << backendRequests();
    const Layout menu = openCardMenu(title);
    const std::size_t item = menu.findId("action-remove", findCard(menu, title));
    ASSERT_NE(item, Layout::npos) << menu.text;
    EXPECT_FALSE(menu.nodes[item].hasClass("disabled")) << menu.text;
    EXPECT_TRUE(fs::is_regular_file(session->chosenParentFolder / ".product_version"));

    // The menu closed, back to the first partner.
    session->x->type("\x1b", false);
    const auto [header, first] = awaitStill(partnerTab(1));
    ASSERT_NE(first, Layout::npos) << header.text;
    click(header, first);
}

// The start-up after a sign-out meets a refused client details request, then a partners answer
// with no usable partner: each leaves its toast and the open screen's Retry, which the user
// clicks; neither is a failed check in the log (the last step reads it whole). The session then
// ends on the open screen with its partners.
TEST_F(ProgramEndToEnd, Step6dRefusedStartUpRequestsAndUnusablePartnersOfferRetry)
{
    SKIP_UNDER_SANITIZERS();
    auto& faults = session->backend->faults();
    faults.setRouteStatus({"/client/api/v3/clientdetails", "GET", {}}, 500);
    const auto [list, settings] = awaitStill([](const Layout& layout) { return layout.findClass("header-settings-icon"); });
    ASSERT_NE(settings, Layout::npos) << list.text;
    click(list, settings);
    const auto [page, logOut] = awaitStill([](const Layout& layout) { return layout.findClass("logout-btn"); });
    ASSERT_NE(logOut, Layout::npos) << page.text;
    click(page, logOut);
    answer("Confirm Logout", true);

    struct Case {
        const char* name;
        std::string title;
        std::string description;
        std::function<void()> nextFault;
    };
    const std::vector<Case> cases{
        {"the client details fail on the server", "Failed Check for Updates",
         "Couldn't retrieve the latest version details.",
         [&] {
             faults.setRouteResponse({"/client/api/v3/partners", "GET", {}},
                                     {.status = 200,
                                      .body = R"([{"id": 1, "authAlias": "korvelando"}])",
                                      .contentType = "application/json",
                                      .headers = {}});
         }},
        {"the partners have no display name", "Product Providers Error",
         "Couldn't retrieve product providers information.", [] {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto [failed, toast] = awaitToast(testCase.title, testCase.description);
        ASSERT_NE(toast, Layout::npos) << failed.text << "\nrequests:\n" << backendRequests();
        EXPECT_FALSE(failed.hasClass("open-screen-view", "ready")) << failed.text;
        expectNothingCovered(failed, "login-btn");
        faults.clear();
        testCase.nextFault();
        const auto [open, retry] = awaitStill([](const Layout& layout) {
            const std::size_t button = layout.findId("login-btn");
            return button != Layout::npos && !layout.nodes[button].hasClass("loading")
                           && !layout.nodes[button].hasClass("disabled")
                       ? button
                       : Layout::npos;
        });
        ASSERT_NE(retry, Layout::npos) << "no Retry:\n" << open.text;
        click(open, retry);
    }
    expectOpenScreenWithPartners("after Retry");
}

TEST_F(ProgramEndToEnd, HandOverUnderTheSanitizers)
{
    if (!kSanitized)
        GTEST_SKIP() << "the sign-in step hands the redirect over through the browser and xdg-open";
    // A later start with a redirect hands it to the running instance and ends with status 0, no window.
    // The redirect names the partner as a real one does; its code and state are unknown to the backend.
    test::ChildProcess later(TOVLIN_E2E_PROGRAM,
                             {"Korvelando-Tovlin://authentication?kc_idp_hint=korvelando&code=e2e-code-4711&state=e2e-state"});
    session->secrets.push_back("e2e-code-4711");
    later.readUntil("\x01", 60s);
    EXPECT_EQ(later.waitForExit(60s), std::optional<int>(0)) << later.output();
    EXPECT_EQ(session->x->windows(kTitle).size(), 1u);
}

TEST_F(ProgramEndToEnd, Step7ClosingEndsTheProgramCleanly)
{
    session->x->requestClose(session->window);
    const auto status = session->program->waitForExit(60s);
    session->program->readUntil("\x01", 1s);
    ASSERT_EQ(status, std::optional<int>(0)) << "output:\n" << session->program->output();
    EXPECT_TRUE(session->x->windows(kTitle).empty());
    EXPECT_FALSE(fs::exists(session->socket()));

    const fs::path log = session->logFile();
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(mode(log.parent_path()), 0700u);
    EXPECT_EQ(mode(log), 0600u);
    std::istringstream lines(readText(log));
    for (std::string line; std::getline(lines, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(entry.is_object()) << "not a JSON object: " << line;
        EXPECT_NE(entry.value("level", ""), "critical") << line;
        for (const std::string& secret : session->secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << "the log holds a code or token: " << line;
    }
    // The logs and the settings file are the user's alone (images and downloads need not be).
    for (const fs::path& folder : {log.parent_path(), session->work / "config" / "Korvelando"}) {
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
            }
        }
    }
    EXPECT_EQ(mode(session->work / "config" / "Korvelando" / "Tovlin"), 0700u);
    for (const auto& entry : fs::recursive_directory_iterator(session->work)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("tvpack_") && name.ends_with(".zip")) << entry.path();
    }
}

} // namespace
} // namespace tovlin::e2e

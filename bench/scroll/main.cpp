// The product list of the signed-in view with 100,000 products in the local backend's catalogue
// (33,334 of them the signed-in partner's: 261 pages of 128), in the program's seven documents with
// its own elements, its binder and its render interface, laid out with the embedded Inter and
// recorded into the render context (recording is the message thread's part of a frame). This
// process is the message thread; the service talks to the backend as in the program. The recorded
// frames are replayed as the program's render thread does, on an EGL surfaceless OpenGL context
// (Mesa llvmpipe, which keeps its textures in this process as it does in the program on an X
// server), between the steps that are timed.
//
// With 1, 10, 100 and all 261 pages loaded into the list, in grid and in list view, one wheel notch
// over the list is timed at the top, in the middle and at the end: the wheel event (the scroll),
// then the frame step as the host runs it (the engine's update and layout, the deferred work with
// refreshVisibleProductCards, the second update, the recording of the frame). Each figure is the
// median of several steps; wall-clock time, with the thread's processor time beside it. The
// switches between the views are timed once each: the click's handler and each frame step after
// it until one leaves nothing to do at once; the longest of these steps and the time until the
// new view was drawn are printed. With the last number of pages, in each view, two sorts (the
// order turned over and back) and a Refresh are timed from their click: each message and each
// frame step for 2.5 s; the longest of these steps, and the most processor time one took, are
// printed (with when it began on the monotonic clock, for `perf record -k CLOCK_MONOTONIC`), and
// so are those of the messages and frame steps while each number of pages comes in.
//
// Memory: the heap in use (malloc's count) and the resident size before and after malloc_trim, at a fresh
// sign-in (once the partner's owned products are in), with each number of pages, and after a
// sign-out and a sign-in; a loaded card's cost is the growth of the heap from the fresh sign-in to
// the last number of pages over the cards added, the decoded images of the image cache left out.
// The targets: with all pages loaded at most 100 MB resident above the fresh sign-in with the
// image cache's 50 MB budget included (so at most 50 MB besides the image cache, which this
// benchmark fills only with the thumbnails of the places it scrolls to), and after a sign-out and
// a sign-in within 30 MB of the fresh sign-in. The local backend runs in this process; what it
// holds between requests is small (a few MB).
//
// "--pages 1,10" measures only the numbers given; "--memory" skips the timed steps; "--end-at
// fresh|loaded|again" ends the process right after that memory reading (at the fresh sign-in, with
// the last number of pages, after the sign-out and sign-in), so that a heap profiler's report of
// what was never freed shows what is held there.
//
// The last line is the longest median step.

#include "application/Settings.h"
#include "application/SignInUrls.h"
#include "gfx/RenderContext.h"
#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "model/details/service/SettingsKeys.h"
#include "platform/FreeMemory.h"
#include "util/model/ControllerContext.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/rml/CounterDecorator.h"
#include "util/rml/FileInterface.h"
#include "util/rml/GuiContext.h"
#include "util/rml/ImageElements.h"
#include "util/rml/ResourceControllerRmlUiRenderInterface.h"
#include "util/rml/TextEditorElement.h"

#include "gfx/support/EglContext.h"
#include "gfx/support/Framebuffer.h"
#include "support/BenchSupport.h"

#include <Rml/Context.h>
#include <Rml/Core.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>
#include <Rml/SystemInterface.h>

#include <juce_events/juce_events.h>

#include <fmt/format.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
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
using tovlin::bench::fail;
using tovlin::bench::median;

constexpr std::uint32_t kProducts = 100'000;
constexpr std::int64_t kPageSize = 128;
constexpr int kWidth = 1200;
constexpr int kHeight = 900;
/** Wheel steps timed at each place; the median counts. */
constexpr int kSteps = 31;
constexpr int kWarmUpSteps = 4;
constexpr auto kWaitLimit = std::chrono::minutes(5);

/** The seven documents in the host's load order. */
const std::vector<std::string> kDocuments = {"gui/manage-products.rml", "gui/product-inspect.rml", "gui/settings.rml",
                                             "gui/open-screen.rml",     "gui/connect.rml",         "gui/alert.rml",
                                             "gui/notifications.rml"};

double threadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/** The heap in use (bytes malloc handed out and not yet got back). */
double heapMiB()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

/** The resident size; after malloc_trim (the allocator gives back the free pages of every arena)
    when `trim`. */
double residentMiB(bool trim)
{
    if (trim)
        ::malloc_trim(0);
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (file == nullptr || std::fscanf(file, "%ld %ld", &size, &resident) != 2)
        fail("scroll: cannot read /proc/self/statm");
    std::fclose(file);
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/** The engine's messages are kept quiet: a warning is counted, not printed. */
class QuietSystem final : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override
    {
        if (type == Rml::Log::LT_ERROR || type == Rml::Log::LT_ASSERT)
            fmt::print(stderr, "engine: {}\n", message);
        else if (type == Rml::Log::LT_WARNING)
            ++warnings;
        return true;
    }
    int warnings = 0;
};

/** The program's user interface without a window: the engine with the program's interfaces,
    elements and documents, the binder, and the frame step's work. */
class Program {
public:
    Program(const velk::application::Settings& settings, const velk::backend::TlsTrust& trust)
    {
        std::string failure;
        m_gpu = tovlin::test::EglContext::open(failure);
        if (!m_gpu)
            fail("scroll: no OpenGL context: " + failure);
        m_framebuffer = std::make_unique<tovlin::test::Framebuffer>(quarn::gfx::SizeI{kWidth, kHeight});
        velk::util::model::ControllerContext::Options options;
        options.trust = trust;
        m_controller = std::make_unique<velk::util::model::ControllerContext>(&settings, [](std::string_view) {}, options);
        m_controller->initGfx(quarn::gfx::makeGpuRenderContext());
        if (auto initialized = m_controller->getRenderContext()->initialize(); !initialized)
            fail(fmt::format("scroll: the render context did not start on the GPU: {}", initialized.error().message()));
        m_controller->registerSetWindowSize([](bool, int, int) {});
        Rml::SetSystemInterface(&m_system);
        Rml::SetRenderInterface(m_controller->getRenderInterface());
        Rml::SetFileInterface(m_controller->getFileInterface());
        if (!Rml::Initialise())
            fail("scroll: the engine did not start");
        if (!Rml::LoadFontFace("fonts/inter.ttf", true))
            fail("scroll: the embedded font did not load");
        m_context = Rml::CreateContext("app", {kWidth, kHeight});
        if (m_context == nullptr)
            fail("scroll: no engine context");
        m_gui = {m_context, m_controller->getRenderContext(), 0};
        m_textEditor = std::make_unique<velk::util::rml::GenericElementInstancer<velk::util::rml::TextEditorElement>>(m_gui);
        Rml::Factory::RegisterElementInstancer("texteditor", m_textEditor.get());
        m_fill = std::make_unique<velk::util::rml::CounterDecoratorInstancer>(m_gui, true);
        m_stroke = std::make_unique<velk::util::rml::CounterDecoratorInstancer>(m_gui, false);
        Rml::Factory::RegisterDecoratorInstancer("product-counter-fill", m_fill.get());
        Rml::Factory::RegisterDecoratorInstancer("product-counter-stroke", m_stroke.get());
        velk::util::rml::registerImageElements(m_images);

        m_controller->makeProductsServiceDataBinder(m_context);
        int zIndex = 1;
        for (const auto& path : kDocuments) {
            Rml::ElementDocument* document = m_context->LoadDocument(path);
            if (document == nullptr)
                fail("scroll: cannot load " + path);
            document->Show();
            document->SetProperty("z-index", std::to_string(zIndex++));
        }
        m_controller->setupDocumentsOnProductsServiceDataBinder();
        Rml::ElementDocument* root = m_context->GetDocument("root");
        m_list = root != nullptr ? root->GetElementById("products-container") : nullptr;
        m_cards = root != nullptr ? root->GetElementById("products-container-cards") : nullptr;
        if (m_list == nullptr || m_cards == nullptr)
            fail("scroll: the manage-products document has no product list");
        m_viewToggle = findByEvent(*root, "toggleGridView()");
        if (m_viewToggle == nullptr)
            fail("scroll: the manage-products document has no view toggle");
        frame();
    }

    ~Program()
    {
        m_controller->clearDocumentsOnProductsServiceDataBinder();
        m_controller->destroyProductsServiceDataBinder();
        Rml::Shutdown();
        m_controller->shutdownGfx();
    }

    velk::model::ProductsService& service() { return *m_controller->productsService; }

    /** The frame step's work when the engine asked for a frame: update, the deferred work (and a
        second update after it), then the frame's recording. */
    void frame()
    {
        m_context->Update();
        if (m_controller->runRmlUpdateCallbacks())
            m_context->Update();
        auto* renderContext = m_controller->getRenderContext();
        renderContext->beginFrame({kWidth, kHeight}, 1.0f);
        m_context->Render();
        renderContext->endFrame();
    }

    /** The render thread's part of the last recorded frame: its replay on the GPU, which also
        makes the textures asked for and destroys those released (the second frame taken over
        after their release; a replay of a frame already taken over destroys nothing). */
    void present()
    {
        if (auto rendered = m_controller->getRenderContext()->render(m_framebuffer->swapchain()); !rendered)
            fail(fmt::format("scroll: a frame could not be replayed: {}", rendered.error().message()));
        m_lastPresent = Clock::now();
    }

    /** Replays the last frame unless one was replayed within a display refresh. */
    void presentAtRefresh()
    {
        if (Clock::now() - m_lastPresent >= std::chrono::milliseconds(16))
            present();
    }

    /** One notch of a mouse wheel over the list (48 dp down, or up), then the frame it asks for. */
    void wheel(bool down)
    {
        m_context->ProcessMouseWheel({0.0f, down ? 1.0f : -1.0f}, 0);
        frame();
    }

    /** Moves the pointer over the middle of the list. */
    void pointAtList()
    {
        const Rml::Vector2f corner = m_list->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f size = m_list->GetBox().GetSize(Rml::BoxArea::Border);
        m_context->ProcessMouseMove(static_cast<int>(corner.x + size.x / 2), static_cast<int>(corner.y + size.y / 2), 0);
        frame();
        present();
    }

    void scrollTo(float top)
    {
        m_list->SetScrollTop(top);
        frame();
        frame();
        present();
    }
    [[nodiscard]] float scrollRange() { return std::max(0.0f, m_list->GetScrollHeight() - m_list->GetClientHeight()); }
    [[nodiscard]] float scrollTop() { return m_list->GetScrollTop(); }
    [[nodiscard]] bool isGridView() const { return m_cards->IsClassSet("grid-view"); }
    /** The list's slots (only those near the view have their elements in the document). */
    [[nodiscard]] int slots() const
    {
        return static_cast<int>(m_controller->getProductsServiceDataBinder()->productSlotCount());
    }

    /** A switch between grid and list: the click's handler and the frame steps after it, each a
        step of the message thread, until a frame step has nothing left to do. */
    struct Switch {
        double shownMs = 0;   ///< from the click to the end of the frame step that drew the new view
        double longestMs = 0; ///< the longest message-thread step on the way
        int steps = 0;
    };
    Switch toggleView()
    {
        Switch result;
        const auto start = Clock::now();
        const auto timed = [&](const std::function<void()>& work) {
            const auto stepStart = Clock::now();
            work();
            const auto end = Clock::now();
            result.longestMs = std::max(result.longestMs, std::chrono::duration<double, std::milli>(end - stepStart).count());
            result.shownMs = std::chrono::duration<double, std::milli>(end - start).count();
            ++result.steps;
        };
        timed([&] { m_viewToggle->DispatchEvent("click", Rml::Dictionary()); });
        // The frame step the click asks for, then those its work asks for at once.
        constexpr int kMostFrames = 600;
        for (int frames = 0; frames < kMostFrames; ++frames) {
            timed([&] { frame(); });
            if (m_context->GetNextUpdateDelay() > 0)
                break;
        }
        present();
        return result;
    }

    /** The message-thread steps of some work, each a message or a frame step, timed. */
    struct Steps {
        double longestMs = 0;    ///< the longest message-thread step
        double longestCpuMs = 0; ///< the most processor time a step took
        std::string longestWhat;
        double longestAt = 0; ///< when the longest step began, in seconds of the monotonic clock
        int steps = 0;

        /** Runs one step; `work` says whether there was one. */
        bool time(const char* what, const std::function<bool()>& work)
        {
            const auto start = Clock::now();
            const double cpuStart = threadCpuMilliseconds();
            const bool ran = work();
            const double cpuMs = threadCpuMilliseconds() - cpuStart;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!ran)
                return false;
            if (ms > longestMs) {
                longestMs = ms;
                longestWhat = what;
                longestAt = std::chrono::duration<double>(start.time_since_epoch()).count();
            }
            longestCpuMs = std::max(longestCpuMs, cpuMs);
            ++steps;
            return true;
        }
    };

    /** A change of the list a click asks for (a sort, a Refresh): the click's handler, then each
        message and each frame step for `span`. */
    Steps changeList(const std::string& script, std::chrono::milliseconds span)
    {
        Rml::Element* target = findByEvent(*m_context->GetDocument("root"), script);
        if (target == nullptr)
            fail("scroll: the manage-products document has no " + script);
        Steps result;
        result.time("the click", [&] {
            target->DispatchEvent("click", Rml::Dictionary());
            return true;
        });
        const auto end = Clock::now() + span;
        pumpUntil([&] { return Clock::now() >= end; }, "nothing", &result);
        return result;
    }

    /** Runs messages and frames until `done` holds; each step timed into `steps` when given. */
    void pumpUntil(const std::function<bool()>& done, const std::string& what, Steps* steps = nullptr)
    {
        Steps untimed;
        Steps& timing = steps != nullptr ? *steps : untimed;
        const auto deadline = Clock::now() + kWaitLimit;
        while (!done()) {
            if (Clock::now() > deadline)
                fail("scroll: no progress while waiting for " + what);
            bool any = false;
            for (int i = 0; i < 64 && timing.time("a message", [] { return juce::dispatchNextMessageOnSystemQueue(true); }); ++i)
                any = true;
            timing.time("a frame step", [&] {
                frame();
                return true;
            });
            presentAtRefresh();
            if (!any)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /** Runs messages and frames for a while, so work the last step started settles. */
    void settle(std::chrono::milliseconds time)
    {
        const auto end = Clock::now() + time;
        pumpUntil([&] { return Clock::now() > end; }, "nothing");
    }

    /** Answers a confirmation on screen (one a sign-in may ask) "no" and lets it slide out. */
    void declineConfirmation()
    {
        m_controller->declineConfirmation();
        settle(std::chrono::milliseconds(1500));
    }

    [[nodiscard]] int warnings() const { return m_system.warnings; }
    /** The decoded images the image cache holds in memory. */
    [[nodiscard]] double imageCacheMiB() const
    {
        return static_cast<double>(m_controller->getRenderInterface()->imageBytesInUse()) / (1024.0 * 1024.0);
    }

private:
    static Rml::Element* findByEvent(Rml::Element& element, const std::string& script)
    {
        if (element.GetAttribute<Rml::String>("data-event-click", "") == script)
            return &element;
        for (int i = 0; i < element.GetNumChildren(); ++i) {
            if (Rml::Element* found = findByEvent(*element.GetChild(i), script))
                return found;
        }
        return nullptr;
    }

    // The GPU outlives the render context (which the destructor shuts down) and the framebuffer.
    std::unique_ptr<tovlin::test::EglContext> m_gpu;
    std::unique_ptr<tovlin::test::Framebuffer> m_framebuffer;
    Clock::time_point m_lastPresent;
    QuietSystem m_system;
    std::unique_ptr<velk::util::model::ControllerContext> m_controller;
    Rml::Context* m_context = nullptr;
    velk::util::rml::GuiContext m_gui;
    std::unique_ptr<velk::util::rml::GenericElementInstancer<velk::util::rml::TextEditorElement>> m_textEditor;
    std::unique_ptr<velk::util::rml::CounterDecoratorInstancer> m_fill;
    std::unique_ptr<velk::util::rml::CounterDecoratorInstancer> m_stroke;
    velk::util::rml::ImageElementInstancers m_images;
    Rml::Element* m_list = nullptr;
    Rml::Element* m_cards = nullptr;
    Rml::Element* m_viewToggle = nullptr;
};

struct Timing {
    double wallMs = 0;
    double cpuMs = 0;
};

/** Medians of `kSteps` wheel notches from `top`: down, or up at the end of the list. */
Timing timeWheel(Program& program, float top, bool down)
{
    program.scrollTo(top);
    program.pointAtList();
    // Untimed notches first: what the first frames at a place load (thumbnails, glyphs) is not a step's.
    for (int i = 0; i < kWarmUpSteps; ++i) {
        program.wheel(down == (i % 2 == 0));
        program.present();
    }
    std::vector<double> wall, cpu;
    for (int i = 0; i < kSteps; ++i) {
        const float before = program.scrollTop();
        const double cpuStart = threadCpuMilliseconds();
        const auto start = Clock::now();
        program.wheel(down);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpu.push_back(threadCpuMilliseconds() - cpuStart);
        program.present();
        if (program.scrollTop() == before)
            fail(fmt::format("scroll: a wheel notch did not move the list (at {})", before));
    }
    return {median(wall), median(cpu)};
}

/** 33334 as "33,334". */
std::string withThousands(std::int64_t value)
{
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

struct Memory {
    double heap = 0;
    double resident = 0; ///< after malloc_trim
    double images = 0;
    double untrimmed = 0; ///< resident before malloc_trim
};

} // namespace

int main(int argc, char** argv)
{
    // As the program does at its start.
    velk::platform::mergeFreedChunksAtOnce();
    // "--pages 1,10" measures only these numbers of pages (all four by default).
    std::vector<std::int64_t> pageCounts = {1, 10, 100, 261};
    bool timesSteps = true;
    std::string endAt;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--memory") {
            timesSteps = false;
        } else if (argument == "--end-at" && i + 1 < argc) {
            endAt = argv[++i];
            if (endAt != "fresh" && endAt != "loaded" && endAt != "again")
                fail("scroll: --end-at takes fresh, loaded or again");
        } else if (argument == "--pages" && i + 1 < argc) {
            pageCounts.clear();
            const std::string list = argv[++i];
            for (std::size_t start = 0; start < list.size();) {
                const std::size_t end = std::min(list.find(',', start), list.size());
                pageCounts.push_back(std::stoll(list.substr(start, end - start)));
                start = end + 1;
            }
        } else {
            fail("usage: bench_scroll [--pages N,N...] [--memory] [--end-at fresh|loaded|again]");
        }
    }
    // Ends the process at once (no destructor runs): what is allocated now stays unfreed.
    const auto endHere = [&](const std::string& place) {
        if (endAt != place)
            return;
        std::fflush(stdout);
        std::_Exit(0);
    };
    auto* messageManager = juce::MessageManager::getInstance();
    messageManager->setCurrentThreadAsMessageThread();

    const std::string redirectUri =
        velk::application::buildAuthRedirectUri(velk::application::makeAuthRedirectUri(), "", std::nullopt);
    velk::localbackend::LocalBackendOptions backendOptions;
    backendOptions.serverThreads = 8;
    backendOptions.identity.redirectUri = redirectUri;
    backendOptions.catalogue.productCount = kProducts;
    auto started = velk::localbackend::LocalBackend::start(backendOptions);
    if (!started)
        fail("scroll: the local backend did not start: " + started.error().detail);
    auto& backend = **started;

    const auto folder = fs::temp_directory_path() / fmt::format("tovlin-bench-scroll-{}", ::getpid());
    fs::create_directories(folder);
    velk::application::Settings settings;
    settings.name = "Tovlin";
    settings.version = "1.0.0";
    settings.platform = "Linux";
    settings.platformVersion = "bench";
    settings.propertiesFileOptions.applicationName = "Tovlin";
    settings.propertiesFileOptions.filenameSuffix = ".settings";
    settings.propertiesFileOptions.folderName = juce::String((folder / "settings").string());
    settings.propertiesFileOptions.storageFormat = juce::PropertiesFile::storeAsBinary;
    settings.saveDirectory = (folder / "save").string();
    settings.defaultLocations = {(folder / "content").string(), (folder / "downloads").string()};
    settings.authRedirectUri = velk::application::makeAuthRedirectUri();
    settings.computeAuthRedirectUri = [uri = settings.authRedirectUri](std::string_view hint,
                                                                        const std::optional<std::string_view>& callback) {
        return velk::application::buildAuthRedirectUri(uri, hint, callback);
    };
    settings.contentHost = backend.baseUrl();
    settings.authClientId = backend.identity().options().clientId;
    settings.defaultPartnerId = 1;

    int warnings = 0;
    {
        Program program(settings, velk::backend::TlsTrust{backend.caFile()});
        auto& service = program.service();
        const auto listed = [&] { return static_cast<std::int64_t>(service.getListedProducts().size()); };
        const auto signIn = [&](const std::string& what) {
            const auto challenge = service.beginSignIn();
            if (!challenge)
                fail("scroll: no sign-in challenge");
            const auto& identity = backend.identity().options();
            const auto code =
                backend.identity().authorize({identity.clientId, identity.redirectUri, challenge->codeChallenge, "S256"});
            if (!code)
                fail("scroll: the identity service gave no code");
            service.signIn({*code, identity.clientId, identity.redirectUri, challenge->state}, std::nullopt);
            program.pumpUntil([&] { return listed() > 0 && program.slots() == listed() && !service.isFetchingFromServer(); },
                              what);
            program.settle(std::chrono::milliseconds(500));
            program.declineConfirmation();
        };

        service.initialize();
        program.pumpUntil([&] { return service.getAuthUrl().has_value(); }, "the client details");
        signIn("the first page after a sign-in");
        const auto total = static_cast<std::int64_t>(service.getProductsSize().count);
        const auto memoryNow = [&] {
            // Two frames, each replayed: a replay destroys what was released before the frame before
            // the one it takes over, and only a new frame is taken over.
            for (int i = 0; i < 2; ++i) {
                program.frame();
                program.present();
            }
            const double untrimmed = residentMiB(false);
            return Memory{heapMiB(), residentMiB(true), program.imageCacheMiB(), untrimmed};
        };
        const Memory fresh = memoryNow();
        const std::int64_t freshCards = listed();
        fmt::print("signed in: {} products in the signed-in view ({} pages of {}), {} loaded\n", total,
                   (total + kPageSize - 1) / kPageSize, kPageSize, freshCards);
        fmt::print("memory at a fresh sign-in: heap {:.1f} MiB, resident {:.1f} MiB ({:.1f} before malloc_trim), images in the "
                   "image cache {:.1f} MiB\n",
                   fresh.heap, fresh.resident, fresh.untrimmed, fresh.images);
        std::fflush(stdout);
        endHere("fresh");

        // Pages come in as the end of the list is asked for; each message and frame step on the way
        // is timed.
        const auto loadPages = [&](std::int64_t pages) {
            Program::Steps steps;
            const std::int64_t first = listed();
            const std::int64_t wanted = std::min(total, pages * kPageSize);
            while (listed() < wanted) {
                const std::int64_t before = listed();
                service.updateLastVisibleProduct(before - 1);
                program.pumpUntil([&] { return listed() != before && program.slots() == listed(); }, "a page", &steps);
            }
            program.pumpUntil([&] { return !service.isFetchingFromServer(); }, "the pages' details", &steps);
            program.settle(std::chrono::milliseconds(300));
            return std::pair{first, steps};
        };

        struct Row {
            std::int64_t pages;
            std::int64_t cards;
            bool grid;
            std::string place;
            Timing timing;
        };
        std::vector<Row> rows;
        Program::Switch longestSwitch;
        double longestListChange = 0;
        double mostListChangeCpu = 0;
        std::map<std::int64_t, Memory> memory;
        std::map<std::int64_t, std::int64_t> cardsAt;
        double longestPageStep = 0;
        double mostPageStepCpu = 0;
        for (const std::int64_t pages : pageCounts) {
            const auto [before, pageSteps] = loadPages(pages);
            const std::int64_t cards = listed();
            if (timesSteps && cards > before) {
                fmt::print("cards {} to {} came in over {} message-thread steps, the longest {:.1f} ms ({}, at {:.3f} s), "
                           "the most processor time a step took {:.1f} ms\n",
                           before + 1, cards, pageSteps.steps, pageSteps.longestMs, pageSteps.longestWhat,
                           pageSteps.longestAt, pageSteps.longestCpuMs);
                longestPageStep = std::max(longestPageStep, pageSteps.longestMs);
                mostPageStepCpu = std::max(mostPageStepCpu, pageSteps.longestCpuMs);
            }
            cardsAt[pages] = cards;
            for (int view = 0; view < 2; ++view) {
                const float range = program.scrollRange();
                const std::vector<std::pair<std::string, std::pair<float, bool>>> places = {
                    {"top", {0.0f, true}},
                    {"middle", {range / 2, true}},
                    {"end", {std::max(0.0f, range), false}},
                };
                for (const auto& [place, start] : places) {
                    if (!timesSteps) {
                        // The same places, their thumbnails loaded, without the timing.
                        program.scrollTo(start.first);
                        program.pointAtList();
                        program.settle(std::chrono::milliseconds(200));
                        continue;
                    }
                    const Timing timing = timeWheel(program, start.first, start.second);
                    rows.push_back({pages, cards, program.isGridView(), place, timing});
                    fmt::print("{:3} pages ({:5} cards), {} view, {:6}: {:7.2f} ms ({:6.2f} ms processor time)\n", pages,
                               cards, program.isGridView() ? "grid" : "list", place, timing.wallMs, timing.cpuMs);
                    std::fflush(stdout);
                }
                if (timesSteps && pages == pageCounts.back()) {
                    for (const char* script : {"toggleSortOrder()", "toggleSortOrder()", "refreshProducts()"}) {
                        const Program::Steps change = program.changeList(script, std::chrono::milliseconds(2500));
                        fmt::print("{:3} pages ({:5} cards), {} view: {} took {} message-thread steps, the longest "
                                   "{:.1f} ms ({}, at {:.3f} s), the most processor time a step took {:.1f} ms\n",
                                   pages, cards, program.isGridView() ? "grid" : "list", script, change.steps,
                                   change.longestMs, change.longestWhat, change.longestAt, change.longestCpuMs);
                        std::fflush(stdout);
                        longestListChange = std::max(longestListChange, change.longestMs);
                        mostListChangeCpu = std::max(mostListChangeCpu, change.longestCpuMs);
                    }
                }
                const Program::Switch viewSwitch = program.toggleView();
                fmt::print("{:3} pages ({:5} cards): the switch to the {} view showed it after {:.1f} ms in {} "
                           "message-thread steps, the longest {:.1f} ms\n",
                           pages, cards, program.isGridView() ? "grid" : "list", viewSwitch.shownMs, viewSwitch.steps,
                           viewSwitch.longestMs);
                std::fflush(stdout);
                if (viewSwitch.longestMs > longestSwitch.longestMs)
                    longestSwitch = viewSwitch;
            }
            // What the scrolling asked of the backend is in, as after loading the pages.
            program.pumpUntil([&] { return !service.isFetchingFromServer(); }, "the details the scrolling asked for");
            program.settle(std::chrono::milliseconds(300));
            memory[pages] = memoryNow();
            fmt::print("memory with {} pages: heap {:.1f} MiB, resident {:.1f} MiB ({:.1f} before malloc_trim), images in "
                       "the image cache {:.1f} MiB\n",
                       pages, memory[pages].heap, memory[pages].resident, memory[pages].untrimmed, memory[pages].images);
            std::fflush(stdout);
            if (pages == pageCounts.back())
                endHere("loaded");
        }

        service.signOut();
        program.pumpUntil([&] { return listed() == 0; }, "the sign-out");
        program.settle(std::chrono::milliseconds(500));
        signIn("the first page after signing in again");
        const Memory again = memoryNow();
        fmt::print("memory after a sign-out and a sign-in: heap {:.1f} MiB, resident {:.1f} MiB ({:.1f} before malloc_trim), "
                   "images in the image cache {:.1f} MiB\n",
                   again.heap, again.resident, again.untrimmed, again.images);
        endHere("again");
        const std::int64_t most = pageCounts.back();
        const Memory& loaded = memory[most];
        const double addedCards = static_cast<double>(cardsAt[most] - freshCards);
        if (addedCards > 0)
            fmt::print("a loaded card costs {:.2f} KiB of heap besides the image cache's images ({:+.1f} MiB of heap for "
                       "{} more cards)\n",
                       (loaded.heap - loaded.images - fresh.heap + fresh.images) * 1024.0 / addedCards,
                       loaded.heap - loaded.images - fresh.heap + fresh.images, cardsAt[most] - freshCards);
        // The targets are in MB (10^6 bytes); the figures above in MiB.
        constexpr double kMBInMiB = 1e6 / (1024.0 * 1024.0);
        fmt::print("{} pages loaded: {:+.1f} MiB resident against the fresh sign-in after malloc_trim ({:+.1f} before it), {:+.1f} MiB besides the image cache's "
                   "images (target: at most 100 MB = {:.1f} MiB with the image cache's 50 MB budget included, so at most "
                   "{:.1f} MiB besides it)\n",
                   most, loaded.resident - fresh.resident, loaded.untrimmed - fresh.untrimmed,
                   loaded.resident - fresh.resident - loaded.images + fresh.images,
                   100 * kMBInMiB, 50 * kMBInMiB);
        fmt::print("after a sign-out and a sign-in: {:+.1f} MiB resident against the fresh sign-in after malloc_trim ({:+.1f} "
                   "before it), {:+.1f} MiB of heap (target: within 30 MB = {:.1f} MiB)\n",
                   again.resident - fresh.resident, again.untrimmed - fresh.untrimmed, again.heap - fresh.heap, 30 * kMBInMiB);
        std::fflush(stdout);
        warnings = program.warnings();
        fmt::print("engine warnings: {}\n", warnings);
        if (!timesSteps) {
            fmt::print("scroll: no step timed (--memory)\n");
            std::fflush(stdout);
        } else {
            double worst = 0;
            std::string worstWhere;
            double worstRatio = 0;
            for (const Row& row : rows) {
                if (row.timing.wallMs > worst) {
                    worst = row.timing.wallMs;
                    worstWhere = fmt::format("{} pages, {} view, {}", row.pages, row.grid ? "grid" : "list", row.place);
                }
                if (row.pages != pageCounts.back() || row.pages == 1)
                    continue;
                for (const Row& first : rows) {
                    if (first.pages == 1 && first.grid == row.grid && first.place == row.place && first.timing.wallMs > 0)
                        worstRatio = std::max(worstRatio, row.timing.wallMs / first.timing.wallMs);
                }
            }
            fmt::print("longest median step: {:.2f} ms ({}); {} pages against 1 page: at most {:.2f} times (target at "
                       "most 1.5 with 261)\n",
                       worst, worstWhere, pageCounts.back(), worstRatio);
            fmt::print("longest step of a view switch: {:.1f} ms (target at most 50 ms), that switch showed the new view "
                       "after {:.1f} ms (target within 300 ms)\n",
                       longestSwitch.longestMs, longestSwitch.shownMs);
            fmt::print("longest message-thread step of a sort or a Refresh with {} pages: {:.1f} ms, the most processor "
                       "time a step took {:.1f} ms (target at most 8 ms)\n",
                       pageCounts.back(), longestListChange, mostListChangeCpu);
            fmt::print("longest message-thread step while pages came in: {:.1f} ms, the most processor time a step took "
                       "{:.1f} ms (target at most 8 ms)\n",
                       longestPageStep, mostPageStepCpu);
            fmt::print("scroll: {:.2f} (longest message-thread scroll step with up to {} cards loaded; target at most 8 "
                       "ms; lower is better)\n",
                       worst, withThousands(cardsAt[pageCounts.back()]));
            std::fflush(stdout);
        }
    }
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}

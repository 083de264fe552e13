// The document engine's benchmark: generated documents in the shapes of the program's (the product
// grid of the manage-products page with its card pool, the asset table, the toasts), laid out with
// fixed font metrics unless noted, drawn through a render interface that only counts. One thread;
// times are the thread's CPU time (the machine is shared: waiting for a core is left out), each
// figure the median over its rounds. Prints each measure with its target, the figure and
// the engine's work counters; the last line is the largest ratio of a measured time to its target.

#include "testing/ManualClockSystem.h"
#include "testing/MemoryFileInterface.h"
#include "text/FontEngineFixed.h"

#include "support/BenchSupport.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"

#include <fmt/format.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

using namespace tovlin::bench;

// Every allocation through operator new is counted, so the allocation counters below do not
// depend on the machine's load.
namespace {
// Constant-initialised, so allocations made by static initialisers before main find a working
// counter. Relaxed order is enough, because the measures only subtract one reading from another on
// the same thread.
std::atomic<std::uint64_t> g_allocations{0};
/** The bytes held through operator new (as the allocator sizes the blocks). */
std::atomic<std::int64_t> g_live_bytes{0};

// Takes the block's size off the live count before freeing it, since the size cannot be asked for
// afterwards. It uses the same malloc_usable_size that operator new added, so a block that comes
// and goes leaves the count where it was.
void Release(void* memory) noexcept
{
    if (memory)
        g_live_bytes.fetch_sub(std::int64_t(malloc_usable_size(memory)), std::memory_order_relaxed);
    std::free(memory);
}
} // namespace

// The replacements pair malloc with free; g++ takes the inlined free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Counted before malloc is tried, so a request that ends in bad_alloc counts too.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for 0 bytes must still give a non-null pointer, while malloc(0) may return null,
    // which would be taken for a failure here. Hence 1 byte is asked for.
    if (void* memory = std::malloc(size ? size : 1)) {
        g_live_bytes.fetch_add(std::int64_t(malloc_usable_size(memory)), std::memory_order_relaxed);
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    // Forwards to the single-object form, which counts; counting here as well would enter each
    // array twice.
    return ::operator new(size);
}
void operator delete(void* memory) noexcept
{
    Release(memory);
}
void operator delete[](void* memory) noexcept
{
    Release(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    // The size handed in is ignored: the live count was raised by the usable size, which can be
    // larger than the requested one, so subtracting the argument would let the count drift.
    Release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    Release(memory);
}
#pragma GCC diagnostic pop

namespace {

using Rml::String;

/** Counts what the engine asks of it and draws nothing. */
class CountingRender final : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex>, Rml::Span<const int>) override
    {
        // Handles come from the counter that the textures use as well, so no two live handles are
        // equal. The increment comes first, which makes the first handle 1 and keeps 0, the
        // engine's value for no handle, from being given out.
        ++compiled;
        return ++m_next;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override { ++drawn; }
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i& dimensions, const String&) override
    {
        // The name is ignored and a size made up, so a texture needs no image file here.
        dimensions = {64, 64};
        return ++m_next;
    }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override { return ++m_next; }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}

    std::uint64_t compiled = 0;
    std::uint64_t drawn = 0;

private:
    std::uintptr_t m_next = 0;
};

/** The program makes svg and img elements of its own, so each gets OnUpdate. */
class StandIn final : public Rml::Element {
public:
    using Element::Element;

protected:
    void OnUpdate() override {}
};

/** The engine with a manual clock, in-memory files and the counting render interface; one context
    of 1200 x 900. `font` (the bytes of a face) empty: fixed metrics; else FreeType with that face
    as the fallback. */
class Engine {
public:
    explicit Engine(const String& font = "")
    {
        // The interfaces are set before Initialise, which needs them in place. The element
        // instancers are registered before any document is loaded, because a document's elements
        // are made while it is parsed.
        Rml::SetSystemInterface(&m_system);
        Rml::SetFileInterface(&files);
        Rml::SetRenderInterface(&render);
        // Null leaves the engine to its default font engine; the fixed metrics are used just when
        // no font bytes were given.
        Rml::SetFontEngineInterface(font.empty() ? static_cast<Rml::FontEngineInterface*>(&m_fonts) : nullptr);
        if (!Rml::Initialise())
            fail("the engine did not start");
        // m_standIns is registered by address, so it has to be a member that lives until Shutdown
        // has run.
        Rml::Factory::RegisterElementInstancer("svg", &m_standIns);
        Rml::Factory::RegisterElementInstancer("img", &m_standIns);
        context = Rml::CreateContext("main", {1200, 900});
        if (!context)
            fail("no context");
        if (!font.empty()) {
            // The face is served from memory under a made-up path, so the load below goes through
            // the same file interface as the documents.
            files.Add("fonts/inter.otf", font);
            if (!Rml::LoadFontFace("fonts/inter.otf", true))
                fail("the font did not load");
        }
    }
    ~Engine()
    {
        // Shutdown runs first, while the interfaces are still set and the members behind them
        // still exist; the members are destroyed after this body. Clearing the pointers afterwards
        // keeps the engine's globals from pointing into a dead object before the next round makes
        // a new Engine.
        Rml::Shutdown();
        Rml::SetFontEngineInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
        Rml::SetFileInterface(nullptr);
        Rml::SetSystemInterface(nullptr);
    }
    // The engine's globals hold addresses of this object's members, which a copy would not take
    // over.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Rml::ElementDocument* Load(const String& path)
    {
        Rml::ElementDocument* document = context->LoadDocument(path);
        if (!document)
            fail("the document " + path + " did not load");
        // A loaded document stays hidden until it is shown. No Update is called here, since
        // several measures time the first one themselves.
        document->Show();
        return document;
    }
    // Time passes for the engine only through this call, so animations advance by the same step
    // however long a round takes on the CPU.
    void Advance(double seconds) { m_system.Advance(seconds); }

    // Public so that a measure can add its documents before calling Load.
    Rml::Testing::MemoryFileInterface files;
    CountingRender render;
    Rml::Context* context = nullptr;

private:
    Rml::Testing::ManualClockSystem m_system;
    Rml::FixedMetricsFontEngine m_fonts;
    Rml::ElementInstancerGeneric<StandIn> m_standIns;
};

/** The CPU time of this thread, in milliseconds. */
double NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds are joined in milliseconds: 2 s and 500,000 ns give 2000.5.
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

/** The allocations so far (operator new calls). */
std::uint64_t Allocations()
{
    return g_allocations.load(std::memory_order_relaxed);
}

/** The minor page faults of this process so far: fresh memory touched. */
std::uint64_t PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A running total for the whole process, so callers take a reading before and after and
    // subtract.
    return std::uint64_t(usage.ru_minflt);
}

/** Allocations per element restyled and fresh pages, for the first-Update rows. */
String AllocationCounters(std::uint64_t allocations, std::uint64_t faults, const Rml::Debug::Stats& stats)
{
    // The divisor is at least 1, so an Update that restyled nothing does not divide by zero. For
    // example, 1500 allocations over 300 restyled elements print 5.0 per element.
    return fmt::format("; allocations {} ({:.1f} per element restyled), page faults {}", allocations,
                       double(allocations) / double(std::max<std::uint64_t>(stats.elements_restyled, 1)), faults);
}

template<typename Call>
double TimeMs(Call&& call)
{
    // Runs the call once. Setup that must not count, such as advancing the clock or resetting the
    // statistics, belongs before it, outside the callable.
    const double start = NowMs();
    call();
    return NowMs() - start;
}

/** The program's findChildElementById: depth first below `root`. */
Rml::Element* FindChild(Rml::Element* root, const String& id)
{
    // A child's id is compared before its subtree is searched, and root's own id is not looked at.
    // Every card carries the same ids, so a lookup has to start at the card; from the document it
    // would stop at the first card's element. Returns null when nothing matches.
    for (int i = 0; i < root->GetNumChildren(); ++i) {
        Rml::Element* child = root->GetChild(i);
        if (child->GetId() == id)
            return child;
        if (Rml::Element* found = FindChild(child, id))
            return found;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Documents

constexpr int kSlots = 500;
// The pool has to stay within kSlots as it moves down the grid, see the scroll steps in
// MeasureGrid.
constexpr int kCards = 40;

const char* const kSheet = R"(
body { display: block; width: 100%; height: 100%; font-size: 14px; color: #e0e0e0; }
div { display: block; }
#list { width: 100%; height: 100%; overflow-y: auto; }
#grid { display: flex; flex-wrap: wrap; padding: 10px; }
.slot { width: 280px; height: 360px; margin: 5px; }
.product-card { position: relative; width: 280px; height: 360px; background-color: #2b2b30; border: 1px #50505a;
                border-radius: 8px; }
.product-card.installed { border-color: #3d6cf0; }
.card-thumb { position: relative; height: 120px; }
.card-thumb img { display: block; width: 280px; height: 120px; }
.badge { position: absolute; right: 8px; top: 8px; width: 16px; height: 16px; }
.card-info { padding: 8px; }
.card-name { display: block; font-size: 16px; color: #ffffff; }
.row { display: flex; height: 14px; }
.label { width: 100px; color: #a0a0a8; }
.value { flex: 1; }
.card-progress { height: 8px; margin: 4px 8px; background-color: #404048; overflow: hidden; }
.endless-progress { position: relative; width: 40%; height: 8px; background-color: #3d6cf0; left: -40%; }
.endless-progress.downloading { animation: 1.2s linear infinite endless; }
@keyframes endless { from { left: -40%; } to { left: 100%; } }
.card-actions { display: flex; flex-wrap: wrap; padding: 4px 8px; }
.action { display: flex; width: 64px; height: 20px; }
.action.disabled { opacity: 0.4; }
.action svg { display: inline-block; width: 12px; height: 12px; }
.card-footer { display: flex; padding: 0 8px; }
.card-footer span { flex: 1; }

#assets { width: 100%; height: 100%; overflow-y: auto; }
.asset-row { display: flex; height: 24px; }
.asset-row.row--even { background-color: #303036; }
.asset-row.offscreen { visibility: hidden; }
.asset-name { flex: 3; }
.asset-size, .asset-type { flex: 1; }
.asset-expand { width: 16px; height: 16px; }

.notification { display: block; height: 80px; }
.notification.notimer { border: 1px #50505a; }
)";

/** The card template: about 70 elements in the shape of the program's product card. */
String CardTemplate()
{
    // The parts add up to 69 elements, text aside: the card, 3 for the thumb, 4 for the info block
    // with its spans, 30 in ten rows, 3 for the progress, the actions box, 24 in eight actions and
    // 3 for the footer. CardIds and RefreshCard look these ids up, so a renamed id has to change
    // there too.
    String body = R"(<div id="card" class="product-card">
<div class="card-thumb"><img id="thumb" src="thumb.png"/><svg id="badge" class="badge"/></div>
<div class="card-info"><span id="name" class="card-name">Name</span><span id="brand">Brand</span><span id="type">Type</span>)";
    for (int i = 0; i < 10; ++i)
        body += fmt::format(R"(<div class="row"><span id="l{0}" class="label">Label</span><span id="v{0}" class="value">Value</span></div>)", i);
    body += R"(</div><div class="card-progress"><div id="progress" class="endless-progress"/><span id="progress-label"></span></div>
<div class="card-actions">)";
    for (int i = 0; i < 8; ++i)
        body += fmt::format(R"(<div id="a{}" class="action"><svg class="icon"/><span>Action</span></div>)", i);
    body += R"(</div><div class="card-footer"><span id="size">0 B</span><span id="date">-</span></div></div>)";
    // The template's name is what the slots ask for with src="card".
    return R"(<template name="card" content="card"><head></head><body>)" + body + "</body></template>";
}

// The file names in the links must match those given in AddFiles. The grid element is left empty
// and filled by MakeGrid.
const char* const kGridDocument = R"(<rml><head><title>Manage products</title>
<link type="text/rcss" href="bench.rcss"/><link type="text/template" href="card.rml"/></head>
<body><div id="list"><div id="grid"></div></div></body></rml>)";

/** The element ids a card's refresh looks up (about 30). */
std::vector<String> CardIds()
{
    // Gives 9 + 10 + 8 = 27 ids. The row labels l0 to l9 are not among them, although RefreshCard
    // looks those up as well.
    std::vector<String> ids = {"thumb", "badge", "name", "brand", "type", "progress", "progress-label", "size", "date"};
    for (int i = 0; i < 10; ++i)
        ids.push_back(fmt::format("v{}", i));
    for (int i = 0; i < 8; ++i)
        ids.push_back(fmt::format("a{}", i));
    return ids;
}

/** A full details refresh of one card for product `product`: about 40 setter calls. */
void RefreshCard(Rml::Element* card, int product)
{
    // Every value follows from the product number, so a card that moves to another slot gets new
    // contents. Product 40, for example, is not installed, shows "Brand 6", "Plugin" and "Queued",
    // has "403 MB" in v3 and "5 GB" as its size, and has actions a0 and a4 disabled. The lookups
    // are not checked for null, so the card must come from CardTemplate.
    card->SetClass("installed", product % 3 == 0);
    FindChild(card, "thumb")->SetAttribute("src", fmt::format("/https://cdn/p{}.png", product));
    FindChild(card, "badge")->SetClass("visible", product % 2 == 0);
    FindChild(card, "name")->SetInnerText(fmt::format("Product {}", product));
    FindChild(card, "brand")->SetInnerText(fmt::format("Brand {}", product % 17));
    FindChild(card, "type")->SetInnerText(product % 2 ? "Asset pack" : "Plugin");
    for (int i = 0; i < 10; ++i) {
        Rml::Element* label = FindChild(card, fmt::format("l{}", i));
        // The label's text does not depend on the product, so from the second refresh of a card
        // on, this sets the text it already has. That keeps setters without effect in the measured
        // load.
        label->SetInnerText(fmt::format("Field {}", i));
        FindChild(card, fmt::format("v{}", i))->SetInnerText(fmt::format("{} MB", product * 10 + i));
    }
    for (int i = 0; i < 8; ++i)
        FindChild(card, fmt::format("a{}", i))->SetClass("disabled", (product + i) % 4 == 0);
    FindChild(card, "progress-label")->SetInnerText(product % 5 ? "" : "Queued");
    FindChild(card, "size")->SetInnerText(fmt::format("{} GB", product % 9 + 1));
    FindChild(card, "date")->SetInnerText(fmt::format("2026-{:02}-01", product % 12 + 1));
}

void AddFiles(Engine& engine)
{
    // Must run before Load, since the documents name these files in their links.
    engine.files.Add("bench.rcss", kSheet);
    engine.files.Add("card.rml", CardTemplate());
    engine.files.Add("grid.rml", kGridDocument);
}

/** The manage-products page: 500 slots, the first 40 holding a card of product = slot. */
struct Grid {
    // The pointers do not own anything: the elements belong to the document, so a Grid can be used
    // only as long as its Engine exists.
    Rml::ElementDocument* document = nullptr;
    Rml::Element* list = nullptr;
    std::vector<Rml::Element*> slots;
    std::vector<Rml::Element*> cards; // cards[i] lives in slots[first + i]
};

Grid MakeGrid(Engine& engine)
{
    // Builds the page without an Update, so the caller can time the first one or run it untimed.
    // The cards are already filled in when this returns.
    Grid grid;
    grid.document = engine.Load("grid.rml");
    grid.list = grid.document->GetElementById("list");
    Rml::Element* container = grid.document->GetElementById("grid");
    String slots;
    for (int i = 0; i < kSlots; ++i)
        slots += R"(<div class="slot"></div>)";
    // The slot tags follow one another without whitespace, so child i of the container is slot i,
    // which the loop below relies on.
    container->SetInnerRML(slots);
    for (int i = 0; i < kSlots; ++i)
        grid.slots.push_back(container->GetChild(i));
    for (int i = 0; i < kCards; ++i) {
        grid.slots[std::size_t(i)]->SetInnerRML(R"(<template src="card"> </template>)");
        // The template's card is the slot's first child; RefreshCard needs that element as the
        // root of its lookups.
        Rml::Element* card = grid.slots[std::size_t(i)]->GetFirstChild();
        RefreshCard(card, i);
        grid.cards.push_back(card);
    }
    return grid;
}

// ---------------------------------------------------------------------------------------------
// Results

struct Row {
    String measure;
    String target;
    // main divides measured_ms by this, so both must be in the same unit. The unit need not be
    // milliseconds: the {{ }} text row stores bytes per byte of text in both. The target string is
    // only printed.
    double target_ms = 0.0;
    double measured_ms = 0.0;
    String figure;
    String counters;
};

String Counters(const Rml::Debug::Stats& stats, bool geometry = false)
{
    String text = fmt::format("restyled {}, laid out {}, cache hits {}, box layouts worked out {}", stats.elements_restyled,
                              stats.boxes_laid_out, stats.layout_cache_hits, stats.box_layouts_computed);
    if (geometry)
        text += fmt::format(", geometry compiled {}", stats.geometry_compiled);
    return text;
}

String RenderCounters(const Rml::Debug::Stats& stats)
{
    // These are the statistics that tell what a Render did; Counters has those of an Update.
    return fmt::format("painted {}, subtrees culled {}, paint orders collected {}", stats.elements_painted,
                       stats.subtrees_culled, stats.paint_orders_collected);
}

String Ms(double ms)
{
    // Below 1 ms the figure is in whole microseconds: 0.05 gives "50 us" and 1.5 gives "1.50 ms".
    // Rounding comes after the choice, so 0.9996 gives "1000 us".
    return ms < 1.0 ? fmt::format("{:.0f} us", ms * 1000.0) : fmt::format("{:.2f} ms", ms);
}

// ---------------------------------------------------------------------------------------------
// Measures

constexpr int kRounds = 7;

/** (a) first Update of the grid, and the scroll step through the card pool. */
void MeasureGrid(std::vector<Row>& rows)
{
    std::vector<double> first;
    for (int round = 0; round < kRounds; ++round) {
        // A new engine in every round, so that each first Update starts without styles or layouts
        // kept from the round before.
        Engine engine;
        AddFiles(engine);
        MakeGrid(engine);
        // Reset after the page is built, so the counters hold the Update's work and not that of
        // the setters.
        Rml::Debug::ResetStats();
        const std::uint64_t allocations = Allocations();
        const std::uint64_t faults = PageFaults();
        first.push_back(TimeMs([&] { engine.context->Update(); }));
        // The time is the median over the rounds, but the counters are those of the last round,
        // read while its statistics are still current.
        if (round == kRounds - 1) {
            const double ms = median(first);
            const Rml::Debug::Stats& stats = Rml::Debug::GetStats();
            rows.push_back({"(a) grid: first Update", "<= 15 ms", 15.0, ms, Ms(ms),
                            Counters(stats) + AllocationCounters(Allocations() - allocations, PageFaults() - faults, stats)});
        }
    }

    Engine engine;
    AddFiles(engine);
    Grid grid = MakeGrid(engine);
    // The slots get their positions in this Update, and slot_top below reads them.
    engine.context->Update();
    engine.context->Render();

    // Each step scrolls 320 px. The pool follows the view, as the program's card list does: its
    // cards hold the rows from the one above the view's first row on, so the cards of a row that
    // falls further behind move to the row past the pool's end, with a full details refresh each.
    const auto slot_top = [&](int slot) {
        // The slot's top in the scrolled content, in pixels. Adding the scroll offset undoes the
        // shift that scrolling gives the slot, so the result is the same at every position: the
        // first slot lies at 15 (10 padding and 5 margin) unscrolled, and after scrolling by 320
        // it is -305 + 320 = 15 again.
        return grid.slots[std::size_t(slot)]->GetAbsoluteOffset(Rml::BoxArea::Border).y
               - grid.list->GetAbsoluteOffset(Rml::BoxArea::Padding).y + grid.list->GetScrollTop();
    };
    // Counts the slots that share the first one's top. A slot takes 290 px with its margins and
    // the grid has 1200 - 20 = 1180 px inside its padding, which gives 4 columns. The bound keeps
    // the index inside the slots if they were all in one row.
    int columns = 1;
    while (columns < kSlots && slot_top(columns) == slot_top(0))
        ++columns;
    // The distance between two rows, margins included: 360 + 2 x 5 = 370 px with this sheet.
    const float row_height = slot_top(columns) - slot_top(0);
    constexpr int kSteps = 40;
    std::vector<double> updates, renders, moved_cards;
    std::vector<Rml::Debug::Stats> stats;
    Rml::Debug::Stats step_render;
    int first_slot = 0;
    for (int step = 0; step < kSteps; ++step) {
        engine.Advance(1.0 / 60.0);
        Rml::Debug::ResetStats();
        // Timing starts after the clock and the statistics are set, so the update figure covers
        // the scrolling, the card moves with their refreshes, and the Update.
        const double start = NowMs();
        grid.list->SetScrollTop(grid.list->GetScrollTop() + 320.f);
        // The row at the view's top, rounded down. After the third step the offset is 960, so (960
        // - 15) / 370 = 2.55 gives row 2.
        const int view_row = int((grid.list->GetScrollTop() - slot_top(0)) / row_height);
        int moved = 0;
        // Moves a row of cards while the pool starts more than one row above the view. In the
        // first two steps view_row is 0 and 1 and nothing moves; in the third it is 2, so row 0
        // moves and the pool then starts at row 1. A loop rather than a test, so a scroll past
        // several rows would still catch up.
        while (first_slot / columns < view_row - 1) {
            for (int i = 0; i < columns; ++i) {
                Rml::Element* card = grid.cards[std::size_t(i)];
                // RemoveChild hands over ownership, and AppendChild passes it to the new slot, so
                // the card's elements are kept and not built again.
                Rml::ElementPtr taken = grid.slots[std::size_t(first_slot + i)]->RemoveChild(card);
                // The slot just past the pool's end: with first_slot 0 the four cards go to slots
                // 40 to 43. After 40 steps of 320 px the view is at row 34 and the pool ends at
                // slot 171, well inside the 500.
                const int slot = first_slot + kCards + i;
                grid.slots[std::size_t(slot)]->AppendChild(std::move(taken));
                RefreshCard(card, slot);
            }
            // The moved cards now sit at the pool's end, so they go to the back of the vector.
            // Together with raising first_slot this keeps cards[i] in slots[first_slot + i]; doing
            // one without the other would make the next RemoveChild ask the wrong slot.
            std::rotate(grid.cards.begin(), grid.cards.begin() + columns, grid.cards.end());
            first_slot += columns;
            moved += columns;
        }
        moved_cards.push_back(double(moved));
        engine.context->Update();
        const double updated = NowMs();
        // Copied before Render, whose work would otherwise be added to the Update's counters.
        const Rml::Debug::Stats after_update = Rml::Debug::GetStats();
        engine.context->Render();
        updates.push_back(updated - start);
        renders.push_back(NowMs() - updated);
        stats.push_back(after_update);
        // Overwritten in every step, so the Render row shows the counters of the last step, while
        // its time is the median.
        step_render = Rml::Debug::GetStats();
    }
    // The median of one statistic over the steps, chosen by a pointer to the member. Steps that
    // move a row of cards and steps that move none do very different amounts of work, so a single
    // step would not be typical.
    const auto middle = [&](auto member) {
        std::vector<double> values;
        for (const auto& s : stats)
            values.push_back(double(s.*member));
        return std::uint64_t(median(values));
    };
    // Only the four members that Counters prints are filled in.
    Rml::Debug::Stats typical;
    typical.elements_restyled = middle(&Rml::Debug::Stats::elements_restyled);
    typical.boxes_laid_out = middle(&Rml::Debug::Stats::boxes_laid_out);
    typical.layout_cache_hits = middle(&Rml::Debug::Stats::layout_cache_hits);
    const double moved = median(moved_cards);
    const double update = median(updates), render = median(renders);
    rows.push_back({"(a) grid scroll step: setters + Update", "<= 3 ms", 3.0, update, Ms(update),
                    Counters(typical)
                        + fmt::format(" (restyle target <= 700); cards moved {} (they hold about {} boxes: 71 each)", moved,
                                      71 * moved)});
    rows.push_back({"(a) grid scroll step: Render", "<= 3 ms", 3.0, render, Ms(render), RenderCounters(step_render)});

    // (d) idle frames on the same page, the pool's cards in view.
    std::vector<double> idle, still;
    std::uint64_t on_update = 0, compiled = 0;
    Rml::Debug::Stats still_stats;
    // The clock moves on between frames but nothing else does: no card here has the class
    // "downloading", so no animation runs. An odd number of rounds gives the median a middle
    // value.
    for (int round = 0; round < 101; ++round) {
        engine.Advance(1.0 / 60.0);
        Rml::Debug::ResetStats();
        idle.push_back(TimeMs([&] { engine.context->Update(); }));
        // Read between Update and Render, so it holds the calls of this round's Update; the
        // statistics were reset at the start of the round.
        on_update = Rml::Debug::GetStats().on_update_calls;
        still.push_back(TimeMs([&] { engine.context->Render(); }));
        // Covers the Update and the Render of this round, since there is no reset between them.
        compiled = Rml::Debug::GetStats().geometry_compiled;
        still_stats = Rml::Debug::GetStats();
    }
    const double idle_ms = median(idle), still_ms = median(still);
    rows.push_back({"(d) grid: idle Update", "<= 50 us", 0.05, idle_ms, Ms(idle_ms), fmt::format("OnUpdate calls {}", on_update)});
    rows.push_back({"(d) grid: Render, nothing changed", "<= 2 ms, 0 CompileGeometry", 2.0, still_ms, Ms(still_ms),
                    fmt::format("geometry compiled {}, ", compiled) + RenderCounters(still_stats)});
}

/** (c) building one card tree without an Update. */
void MeasureCardBuild(std::vector<Row>& rows)
{
    Engine engine;
    AddFiles(engine);
    Grid grid = MakeGrid(engine);
    // Settles the page first, so the cards are built into a document with no pending work from its
    // own creation.
    engine.context->Update();
    const std::vector<String> ids = CardIds();
    std::vector<double> times;
    std::vector<double> allocations;
    // Faults are summed over all 101 cards and divided at the end, because a single card may touch
    // no fresh page at all.
    const std::uint64_t faults = PageFaults();
    for (int i = 0; i < 101; ++i) {
        // Slots 40 to 140, which the pool has left empty, so every round builds a new tree and
        // replaces none.
        Rml::Element* slot = grid.slots[std::size_t(kCards + i)];
        const std::uint64_t before = Allocations();
        // The timed part is what the program does for a new card: the template, a lookup of every
        // id in CardIds, and a full refresh with its own lookups.
        times.push_back(TimeMs([&] {
            slot->SetInnerRML(R"(<template src="card"> </template>)");
            Rml::Element* card = slot->GetFirstChild();
            for (const String& id : ids) {
                if (!FindChild(card, id))
                    fail("the card has no " + id);
            }
            RefreshCard(card, kCards + i);
        }));
        allocations.push_back(double(Allocations() - before));
    }
    const double ms = median(times);
    rows.push_back({"(c) build one card tree", "<= 0.3 ms", 0.3, ms, Ms(ms),
                    fmt::format("{} lookups; allocations {}, page faults {:.1f} per card", ids.size(), median(allocations),
                                double(PageFaults() - faults) / 101.0)});
}

/** (b) the asset table with 5,000 rows. */
void MeasureAssetTable(std::vector<Row>& rows)
{
    constexpr int kRows = 5000;
    // Must equal the .asset-row height in kSheet, see visibility_pass.
    constexpr float kAssetRowHeight = 24.f;
    // The rows are filled through GetChild(0) to GetChild(2), so the order name, size, type
    // matters here.
    const String document = R"(<rml><head><title>Assets</title><link type="text/rcss" href="bench.rcss"/></head>
<body><div id="assets"><div id="asset-template" class="asset-row"><span class="asset-name"></span>
<span class="asset-size"></span><span class="asset-type"></span><div class="asset-expand"></div></div></div></body></rml>)";

    // Handed to the rows by address, so it is declared outside the rounds and outlives every
    // Engine that refers to it.
    struct NoOp final : Rml::EventListener {
        void ProcessEvent(Rml::Event&) override {}
    } listener;

    std::vector<double> builds, firsts;
    for (int round = 0; round < kRounds; ++round) {
        Engine engine;
        AddFiles(engine);
        engine.files.Add("assets.rml", document);
        Rml::ElementDocument* doc = engine.Load("assets.rml");
        Rml::Element* table = doc->GetElementById("assets");
        // Taken out of the table so that it is not shown or counted as a row. The pointer now owns
        // it, and being declared after the engine it is destroyed before the engine shuts down.
        Rml::ElementPtr row_template = table->RemoveChild(doc->GetElementById("asset-template"));
        // Cleared before cloning, or 5,000 rows would share the id.
        row_template->SetId("");
        // Lays out the empty page now, so the first Update timed below is about the rows.
        engine.context->Update();
        std::vector<Rml::Element*> asset_rows;
        builds.push_back(TimeMs([&] {
            for (int i = 0; i < kRows; ++i) {
                // A row is filled in while it is still outside the document and appended last.
                Rml::ElementPtr row = row_template->Clone();
                row->GetChild(0)->SetInnerText(fmt::format("Assets/Textures/asset_{}.png", i));
                // Spreads the sizes over 0 to 8999: row 2000 gives 14000 % 9000 = 5000 KB.
                row->GetChild(1)->SetInnerText(fmt::format("{} KB", i * 7 % 9000));
                row->GetChild(2)->SetInnerText("Texture");
                row->SetClass("row--even", i % 2 == 0);
                row->AddEventListener(Rml::EventId::Click, &listener);
                // The table takes ownership; the pointer kept here lets visibility_pass reach a
                // row without walking the table.
                asset_rows.push_back(table->AppendChild(std::move(row)));
            }
        }));
        Rml::Debug::ResetStats();
        const std::uint64_t allocations = Allocations();
        const std::uint64_t faults = PageFaults();
        firsts.push_back(TimeMs([&] { engine.context->Update(); }));
        // A copy, as the scroll steps below reset the statistics before the next reset of interest
        // would be due.
        const Rml::Debug::Stats first_stats = Rml::Debug::GetStats();
        const std::uint64_t first_allocations = Allocations() - allocations;
        const std::uint64_t first_faults = PageFaults() - faults;

        // The scroll steps run in the last round only, on the table it has just built.
        if (round < kRounds - 1)
            continue;
        const double build = median(builds), first = median(firsts);
        rows.push_back({"(b) asset table: build 5,000 rows", "<= 40 ms", 40.0, build, Ms(build), ""});
        rows.push_back({"(b) asset table: first Update", "<= 80 ms", 80.0, first, Ms(first),
                        Counters(first_stats) + AllocationCounters(first_allocations, first_faults, first_stats)});

        // refreshVisibleRows: rows outside the view (and a margin of one view) get "offscreen".
        const auto visibility_pass = [&] {
            // Positions are calculated from the row number, so no layout is asked for. With the
            // view at 2400 and 900 high, rows ending above 1500 or starting below 4200 are hidden,
            // which leaves rows 62 to 175. A row that only touches a limit stays visible.
            const float top = table->GetScrollTop();
            const float height = table->GetClientHeight();
            for (int i = 0; i < kRows; ++i) {
                const float y = float(i) * kAssetRowHeight;
                asset_rows[std::size_t(i)]->SetClass("offscreen", y + kAssetRowHeight < top - height || y > top + 2 * height);
            }
        };
        // Sets the classes for the starting position outside the timing; otherwise the first step
        // would pay for hiding nearly the whole table.
        visibility_pass();
        engine.context->Update();
        engine.context->Render();
        std::vector<double> steps, laid_out, hits, restyled;
        Rml::Debug::Stats step_stats;
        for (int step = 0; step < 40; ++step) {
            engine.Advance(1.0 / 60.0);
            Rml::Debug::ResetStats();
            steps.push_back(TimeMs([&] {
                // A step is 240 px, ten rows, so about ten rows become hidden and ten visible once
                // the view is past its margin. The first Update applies the scroll, and the second
                // one restyles the rows whose class has changed.
                table->SetScrollTop(table->GetScrollTop() + 240.f);
                engine.context->Update();
                visibility_pass();
                engine.context->Update();
                engine.context->Render();
            }));
            const Rml::Debug::Stats& stats = Rml::Debug::GetStats();
            laid_out.push_back(double(stats.boxes_laid_out));
            hits.push_back(double(stats.layout_cache_hits));
            restyled.push_back(double(stats.elements_restyled));
            step_stats = stats;
        }
        const double step_ms = median(steps);
        // 900 / 24 = 37.5 is cut to 37, and 1 is added for the partly visible row: 38 rows, so a
        // target of 76.
        const int visible = int(900.f / kAssetRowHeight) + 1;
        rows.push_back({"(b) asset table: refreshVisibleRows step", "<= 5 ms", 5.0, step_ms, Ms(step_ms),
                        fmt::format("restyled {}, laid out {} (target <= {} = 2 x visible rows), cache hits {}; ",
                                    median(restyled), median(laid_out), 2 * visible, median(hits))
                            + RenderCounters(step_stats)});
    }
}

/** DirtyVariable("notifications") with 20 entries, next to a variable nobody changes. */
void MeasureNotifications(std::vector<Row>& rows)
{
    // The data model reaches the members through the names registered below, which must match the
    // it.… expressions in the markup letter for letter.
    struct Toast {
        String tittle, desc, src = "svg/warning-icon.svg";
        bool closeOnlyOnClick = true;
    };
    Engine engine;
    AddFiles(engine);
    // Each entry has four views of its own: the class, the icon's src and the two texts. With the
    // data-for itself, 20 entries make the 81 that the row reports.
    engine.files.Add("notifications.rml", R"(<rml><head><title>Notifications</title><link type="text/rcss" href="bench.rcss"/></head>
<body><div data-model="ProductsService"><span id="version">{{installedVersion}}</span>
<div class="notification" data-for="notifications" data-class-notimer="it.closeOnlyOnClick">
<svg class="notification-icon" data-attr-src="'/' + it.src"/><span class="notification-text">{{it.tittle}}</span>
<span class="notification-desc">{{it.desc}}</span></div></div></body></rml>)");
    std::vector<Toast> toasts;
    for (int i = 0; i < 20; ++i)
        toasts.push_back({fmt::format("Toast {}", i), "Something happened.", "svg/warning-icon.svg", true});
    String version = "1.1.0";
    // The model has to exist before the document is loaded, because data-model is resolved as the
    // elements are made. The types go in this order for a similar reason: the struct before the
    // array of it, and the array before the variable bound to it.
    Rml::DataModelConstructor constructor = engine.context->CreateDataModel("ProductsService");
    auto toast = constructor.RegisterStruct<Toast>();
    toast.RegisterMember("tittle", &Toast::tittle).RegisterMember("desc", &Toast::desc).RegisterMember("src", &Toast::src)
        .RegisterMember("closeOnlyOnClick", &Toast::closeOnlyOnClick);
    constructor.RegisterArray<std::vector<Toast>>();
    constructor.Bind("notifications", &toasts);
    constructor.Bind("installedVersion", &version);
    Rml::DataModelHandle handle = constructor.GetModelHandle();
    engine.Load("notifications.rml");
    // Creates the 20 entries, so that the rounds time the change of a list already shown.
    engine.context->Update();

    std::vector<double> times;
    std::uint64_t evaluated = 0;
    for (int round = 0; round < 101; ++round) {
        // Changes one entry a round, in turn (round 25 changes entry 5), to a text not used
        // before, so there is always something new to show. The whole list is marked dirty all the
        // same.
        toasts[std::size_t(round % 20)].desc = fmt::format("Changed {}", round);
        engine.Advance(1.0 / 60.0);
        Rml::Debug::ResetStats();
        times.push_back(TimeMs([&] {
            handle.DirtyVariable("notifications");
            engine.context->Update();
        }));
        evaluated = Rml::Debug::GetStats().data_views_evaluated;
    }
    const double ms = median(times);
    rows.push_back({"DirtyVariable(\"notifications\"), 20 entries -> Update", "<= 0.3 ms", 0.3, ms, Ms(ms),
                    fmt::format("views evaluated {} (the list's: 1 data-for + 20 x 4 item views = 81)", evaluated)});
}

/** 40 visible cards, each with an infinite endless-progress animation. */
void MeasureAnimations(std::vector<Row>& rows)
{
    Engine engine;
    AddFiles(engine);
    Grid grid = MakeGrid(engine);
    // RefreshCard leaves the progress bar's classes alone, so the animation is switched on
    // separately for each card.
    for (Rml::Element* card : grid.cards)
        FindChild(card, "progress")->SetClass("downloading", true);
    // Starts the animations before the timed rounds.
    engine.context->Update();
    engine.context->Render();
    std::vector<double> times;
    Rml::Debug::Stats stats;
    for (int round = 0; round < 101; ++round) {
        // The animation takes 1.2 s, so 72 of these steps make a cycle and the bar moves by a
        // little under 2% of its container in each. Without the advance the Update would find
        // nothing to animate.
        engine.Advance(1.0 / 60.0);
        Rml::Debug::ResetStats();
        times.push_back(TimeMs([&] { engine.context->Update(); }));
        stats = Rml::Debug::GetStats();
    }
    const double ms = median(times);
    rows.push_back({"40 cards with an endless-progress animation -> Update", "<= 1 ms", 1.0, ms, Ms(ms), Counters(stats)});
}

/** Flex containers nested 24 deep around a one-character leaf (columns, rows, or the two in
    turn), alone or beside an absolute box whose containing block is the body: an Update after the
    leaf's text changed, which lays out every level again. */
void MeasureChains(std::vector<Row>& rows)
{
    constexpr int kDepth = 24;
    struct Chain {
        const char* name;
        const char* (*direction)(int level);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Chain. The
    // alternating chain starts with a column at level 0.
    const Chain chains[] = {
        {"column", [](int) { return "column"; }},
        {"row", [](int) { return "row"; }},
        {"alternating", [](int level) { return level % 2 ? "row" : "column"; }},
    };
    const auto measure = [&](const Chain& chain, bool absolute) {
        Engine engine;
        // A sheet of its own instead of bench.rcss, where div is a block and not a flex container.
        engine.files.Add("chain.rcss", "body { display: block; font-size: 14px; } div { display: flex; } "
                                       ".column { flex-direction: column; } .row { flex-direction: row; }");
        String body;
        for (int level = 0; level < kDepth; ++level)
            body += fmt::format(R"(<div class="{}">)", chain.direction(level));
        body += R"(<span id="leaf">x</span>)";
        // Placed next to the leaf, inside the innermost container, while no div around it is
        // positioned.
        if (absolute)
            body += R"(<div style="position: absolute; right: 0; bottom: 0; width: 10px; height: 10px"></div>)";
        for (int level = 0; level < kDepth; ++level)
            body += "</div>";
        engine.files.Add("chain.rml", R"(<rml><head><title>Chain</title><link type="text/rcss" href="chain.rcss"/></head><body>)"
                                          + body + "</body></rml>");
        Rml::Element* leaf = engine.Load("chain.rml")->GetElementById("leaf");
        engine.context->Update();
        std::vector<double> times;
        Rml::Debug::Stats stats;
        for (int round = 0; round < 101; ++round) {
            // The leaf starts as "x" and round 0 sets "y", so the text really changes in every
            // round. Setting it is left out of the time.
            leaf->SetInnerText(round % 2 ? "x" : "y");
            Rml::Debug::ResetStats();
            times.push_back(TimeMs([&] { engine.context->Update(); }));
            stats = Rml::Debug::GetStats();
        }
        const double ms = median(times);
        rows.push_back({fmt::format("{}-deep {} chain of flex containers{}: relayout", kDepth, chain.name,
                                    absolute ? " with an absolute leaf of the body" : ""),
                        "<= 1 ms", 1.0, ms, Ms(ms), Counters(stats)});
    };
    // Six rows in all: the three chains without the absolute box, then the three with it, each on
    // its own engine.
    for (const bool absolute : {false, true}) {
        for (const Chain& chain : chains)
            measure(chain, absolute);
    }
}

/** What grows with a document's size alone: a text of 200,000 {{ }} (bytes held per byte of text,
    bound and shown), one element with 40,000 attributes and a sheet of 40,000 rules (document
    load and first Update). The targets are a few times the linear cost, far below a quadratic one. */
void MeasureLongInputs(std::vector<Row>& rows)
{
    {
        constexpr int kExpressions = 200'000;
        Engine engine;
        String value = "v";
        Rml::DataModelConstructor constructor = engine.context->CreateDataModel("model");
        constructor.Bind("value", &value);
        String text;
        // The two forms have 17 and 9 characters, 26 a pair, so the text comes to 2,600,000 bytes.
        for (int i = 0; i < kExpressions; ++i)
            text += i % 2 ? "{{value}}" : "{{ value + '!' }}"; // one word: little for layout to hold
        engine.files.Add("text.rml", R"(<rml><head><title>Text</title></head><body><div data-model="model">)" + text +
                                         "</div></body></rml>");
        // Read after the file was added, so the source text held by the file interface does not
        // count. Memory freed again during the load cancels out, which leaves what the document
        // holds.
        const std::int64_t before = g_live_bytes.load(std::memory_order_relaxed);
        engine.Load("text.rml");
        engine.context->Update();
        const double per_byte = double(g_live_bytes.load(std::memory_order_relaxed) - before) / double(text.size());
        // The doubled braces are fmt's escape and print as {{ }}. The number fields of this row
        // hold bytes per byte instead of milliseconds.
        rows.push_back({fmt::format("{{{{ }}}} text, {} expressions ({} KB): bytes held per byte of text", kExpressions,
                                    text.size() / 1024),
                        "<= 4", 4.0, per_byte, fmt::format("{:.1f}", per_byte), "the element's text and its view"});
    }
    // Times a load from parsing to the first Update. Every round has a new engine, so the sheet is
    // parsed again and not taken from an earlier round.
    const auto load = [&](const char* measure, double target_ms, const String& sheet, const String& body) {
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            Engine engine;
            engine.files.Add("long.rcss", sheet);
            engine.files.Add("long.rml", R"(<rml><head><title>Long</title><link type="text/rcss" href="long.rcss"/></head><body>)" +
                                             body + "</body></rml>");
            times.push_back(TimeMs([&] {
                engine.Load("long.rml");
                engine.context->Update();
            }));
        }
        const double ms = median(times);
        rows.push_back({measure, fmt::format("<= {} ms", target_ms), target_ms, ms, Ms(ms), ""});
    };
    constexpr int kCount = 40'000;
    String attributes;
    // Every name is different, so the element really ends up with kCount attributes and none
    // replaces another.
    for (int i = 0; i < kCount; ++i)
        attributes += fmt::format(R"( data-a{}="{}")", i, i);
    load("one element with 40,000 attributes: load + first Update", 100.0, "div { display: block; }",
         "<div" + attributes + "/>");
    String rules;
    // The doubled braces print as single ones. The rules have distinct classes, and the widths
    // repeat after 500.
    for (int i = 0; i < kCount; ++i)
        rules += fmt::format(".c{} {{ width: {}px; }}\n", i, i % 500);
    // One element that matches a single rule, so the cost is in the sheet and not in the document.
    load("a sheet of 40,000 rules: load + first Update", 200.0, rules, R"(<div class="c1">x</div>)");
}

/** (a) first Update and Render with FreeType and HarfBuzz, cold caches (a new engine each round). */
void MeasureFreeType(std::vector<Row>& rows)
{
    std::ifstream in(RML_INTER_FONT, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A missing or unreadable file also ends up as an empty string. Without this check the Engine
    // would take the empty string as a request for fixed metrics, and the row would show times
    // without FreeType.
    if (bytes.str().empty())
        fail(String("cannot read the font ") + RML_INTER_FONT);
    std::vector<double> times;
    std::uint64_t compiled = 0;
    for (int round = 0; round < kRounds; ++round) {
        Engine engine(bytes.str());
        AddFiles(engine);
        MakeGrid(engine);
        Rml::Debug::ResetStats();
        // Unlike the grid's first-Update row, this includes the first Render.
        times.push_back(TimeMs([&] {
            engine.context->Update();
            engine.context->Render();
        }));
        compiled = Rml::Debug::GetStats().geometry_compiled;
    }
    const double ms = median(times);
    rows.push_back({"(a) grid: first Update + Render, FreeType, cold", "<= 40 ms", 40.0, ms, Ms(ms),
                    fmt::format("geometry compiled {}", compiled)});
}

} // namespace

/** bench_rml [MEASURE...]: runs the named groups only (grid, card, assets, notifications,
    animations, freetype, chains, long), all without a name. */
int main(int argc, char** argv)
{
    const std::vector<String> chosen(argv + 1, argv + argc);
    // Runs a group when its name was given or when no names were given at all. The order is that
    // of the calls below, whatever the order of the arguments, and naming a group twice still runs
    // it once.
    const auto run = [&](const String& name, void (*measure)(std::vector<Row>&), std::vector<Row>& rows) {
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end())
            measure(rows);
    };
    std::vector<Row> rows;
    run("grid", MeasureGrid, rows);
    run("card", MeasureCardBuild, rows);
    run("assets", MeasureAssetTable, rows);
    run("notifications", MeasureNotifications, rows);
    run("animations", MeasureAnimations, rows);
    run("freetype", MeasureFreeType, rows);
    run("chains", MeasureChains, rows);
    run("long", MeasureLongInputs, rows);
    // Every group adds at least one row, so no rows means that none of the names matched. A wrong
    // name next to a right one is passed over silently.
    if (rows.empty())
        fail("bench_rml: no such measure; the measures are grid, card, assets, notifications, animations, freetype, chains, "
             "long");

    fmt::print("| measure | target | figure | ratio | counters |\n|---|---|---|---|---|\n");
    double worst = 0.0;
    String worst_measure;
    for (const Row& row : rows) {
        // Both values of a row share a unit, so ratios can be compared across rows: 12 ms against
        // a target of 15 gives 0.80, and above 1 the target is missed.
        const double ratio = row.measured_ms / row.target_ms;
        // Strictly greater, so of two equal ratios the earlier row is named.
        if (ratio > worst) {
            worst = ratio;
            worst_measure = row.measure;
        }
        fmt::print("| {} | {} | {} | {:.2f} | {} |\n", row.measure, row.target, row.figure, ratio, row.counters);
    }
    fmt::print("rml: {:.2f} (largest ratio of a measured time to its target: {})\n", worst, worst_measure);
    // A missed target does not change the exit status; whoever runs this has to read the ratio
    // from the last line.
    return 0;
}

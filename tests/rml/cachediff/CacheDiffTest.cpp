/*
 * Edits a document at random and compares two text dumps of its layout after each edit. A
 * MutationRun owns one engine holding one fixture; Mutate changes the tree and returns a label,
 * then Compare lays the result out twice, first with the cache switched on and then with it off.
 * The test body pairs seeds with fixtures, collects the labels and stops at the first pair of
 * dumps that differ. The cache switch belongs to Debug and not to an engine, so it outlives a run
 * and has to be left on.
 */
#include "testing/HeadlessEngine.h"

#include "Rml/Debug.h"
#include "Rml/ElementDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// The layout cache's differential test: seeded runs of random mutations (classes and attributes
// toggled, texts changed, elements inserted and removed, the context resized, containers
// scrolled) over the golden fixtures. After every Update the dump laid out with the cache must
// equal a fresh layout of the same tree without it. A failure names the seed and the mutations up
// to the first differing dump, the shortest prefix that fails.

namespace Rml::Testing {
namespace {

namespace fs = std::filesystem;

// Seeds go from 1 to kRuns inclusive, so a full pass makes 200 * 50 = 10000 mutations, with one
// comparison after each.
constexpr int kRuns = 200;
constexpr int kMutations = 50;

/** Rules the mutations switch on and off, linked into every fixture. */
constexpr const char* kMutationSheet = R"(
.wide { width: 150px; } .pad { padding: 3px 5px; border: 2px #ffffff; }
.flex { display: flex; flex-wrap: wrap; gap: 4px; } .column { display: flex; flex-direction: column; }
.grow { flex: 1 1 20px; } .gone { display: none; } .inline { display: inline-block; }
.abs { position: absolute; right: 4px; top: 6px; width: 30px; } .rel { position: relative; left: 3px; }
.clip { overflow: auto; height: 30px; } [tall] { height: 45px; } [narrow] { max-width: 60px; }
)";

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
String ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Appends the descendants in document order, each parent before its children, without the root
// itself. The pointers do not own their elements, so a list is good only until the tree changes;
// Mutate therefore gathers a new one on each call.
void CollectElements(Element& element, Vector<Element*>& out)
{
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        Element* child = element.GetChild(i);
        if (child->GetTagName() == "#text")
            continue;
        out.push_back(child);
        CollectElements(*child, out);
    }
}

class MutationRun {
public:
    // The style sheets have to be in the engine's file store before Load, because the document
    // refers to them by name.
    MutationRun(unsigned seed, const fs::path& fixture) : m_random(seed)
    {
        const fs::path dir = fixture.parent_path();
        String source = ReadText(fixture);
        const DumpSettings settings = ReadDumpSettings(source);
        // The link goes in just before the closing head tag, after whatever the fixture's head
        // already holds. A fixture must contain that tag: otherwise find returns npos and insert
        // throws std::out_of_range.
        const std::size_t head = source.find("</head>");
        source.insert(head, R"(<link type="text/rcss" href="mutations.rcss"/>)");
        HeadlessEngine::Options options;
        options.dimensions = settings.dimensions;
        m_engine = std::make_unique<HeadlessEngine>(options);
        // Sheets are stored under their bare file name, without the folder.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".rcss")
                m_engine->Files().Add(entry.path().filename().string(), ReadText(entry.path()));
        }
        m_engine->Files().Add("mutations.rcss", kMutationSheet);
        m_document = m_engine->Load(source, fixture.filename().string());
    }
    // Covers a run that ends between the two halves of Compare, for instance by an exception, so
    // that later tests still start with the cache on.
    ~MutationRun() { Debug::SetLayoutCache(true); }

    bool Loaded() const { return m_document != nullptr; }

    /** One random mutation; returns what it did. */
    String Mutate()
    {
        Vector<Element*> elements;
        CollectElements(*m_document, elements);
        // With no elements left the document itself is the target, and no random number is drawn
        // for the choice.
        Element* target = elements.empty() ? m_document : elements[Pick(elements.size())];
        // Built before the mutation, since the target may no longer exist once case 4 has removed
        // it.
        const String label = target->GetTagName() + (target->GetId().empty() ? "" : "#" + target->GetId());
        static const char* const kClasses[] = {"wide", "pad", "flex", "column", "grow", "gone",
                                               "inline", "abs", "rel", "clip"};
        switch (Pick(8)) {
        case 0: {
            const String name = kClasses[Pick(std::size(kClasses))];
            const bool on = !target->IsClassSet(name);
            target->SetClass(name, on);
            return (on ? "class +" : "class -") + name + " on " + label;
        }
        case 1: {
            const char* name = Pick(2) ? "tall" : "narrow";
            if (target->HasAttribute(name))
                target->RemoveAttribute(name);
            else
                target->SetAttribute(name, String("1"));
            return String("attribute ") + name + " toggled on " + label;
        }
        case 2: {
            // Two words of 0 to 29 and 0 to 11 letters, so line breaks can move. When both lengths
            // are 0 the text is a single space.
            const String text = String(Pick(30), 'w') + " " + String(Pick(12), 'v');
            target->SetInnerText(text);
            return "text \"" + text + "\" in " + label;
        }
        case 3: {
            ElementPtr child = m_document->CreateElement("div");
            child->SetClass(kClasses[Pick(std::size(kClasses))], true);
            child->SetInnerText("new " + std::to_string(Pick(100)));
            // Pick needs a count of at least 1, so a target without children passes null instead
            // of a random child.
            Element* before = target->GetNumChildren() > 0 ? target->GetChild(int(Pick(std::size_t(target->GetNumChildren())))) : nullptr;
            target->InsertBefore(std::move(child), before);
            return "insert into " + label;
        }
        // The document is the target only when it has no elements left; it stays, because the run
        // still needs it, and the step then changes nothing.
        case 4:
            if (target != m_document)
                target->GetParentNode()->RemoveChild(target);
            return "remove " + label;
        case 5: {
            // Widths run from 200 to 499 and heights from 150 to 349.
            const Vector2i dimensions(200 + int(Pick(300)), 150 + int(Pick(200)));
            m_engine->GetContext().SetDimensions(dimensions);
            return "resize to " + std::to_string(dimensions.x) + "x" + std::to_string(dimensions.y);
        }
        case 6: {
            const float top = float(Pick(80));
            target->SetScrollTop(top);
            return "scroll " + label + " to " + std::to_string(int(top));
        }
        default: {
            const String width = std::to_string(20 + Pick(200)) + "px";
            target->SetProperty("width", width);
            return "width " + width + " on " + label;
        }
        }
    }

    /** The dump after an update with the cache, and a fresh one without it. */
    std::pair<String, String> Compare()
    {
        // The cached pass must come first, while the tree still carries what earlier passes left
        // behind. DirtyLayout then requests a second layout of a tree that has not changed since
        // the first Step.
        Debug::SetLayoutCache(true);
        m_engine->Step(0);
        const String cached = m_engine->DumpLayout();
        Debug::SetLayoutCache(false);
        m_document->DirtyLayout();
        m_engine->Step(0);
        const String fresh = m_engine->DumpLayout();
        Debug::SetLayoutCache(true);
        return {cached, fresh};
    }

    HeadlessEngine& Engine() { return *m_engine; }

private:
    // Returns an index from 0 to count - 1. A count of 0 would wrap round to the largest size_t.
    // The standard fixes the output of mt19937 but not the distribution's algorithm, so a seed
    // repeats its choices only with the same standard library.
    std::size_t Pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random); }

    std::mt19937 m_random;
    std::unique_ptr<HeadlessEngine> m_engine;
    // Set by Load and not owned here; null means the fixture did not load.
    ElementDocument* m_document = nullptr;
};

TEST(CacheDiff, CachedLayoutEqualsFreshLayoutAfterRandomMutations)
{
    Vector<fs::path> fixtures;
    for (const fs::directory_entry& entry : fs::directory_iterator(RML_GOLDEN_DIR)) {
        if (entry.path().extension() == ".rml")
            fixtures.push_back(entry.path());
    }
    // Directory order is unspecified; sorting ties each seed to the same fixture for as long as
    // the set of fixtures stays the same.
    std::ranges::sort(fixtures);
    // Also guards the remainder below against a division by zero.
    ASSERT_FALSE(fixtures.empty());

    std::uint64_t hits = 0;
    for (unsigned seed = 1; seed <= kRuns; ++seed) {
        const fs::path& fixture = fixtures[seed % fixtures.size()];
        MutationRun run(seed, fixture);
        ASSERT_TRUE(run.Loaded()) << fixture;
        // Lays out the untouched fixture, so that the first mutation already meets a tree with a
        // finished layout.
        run.Compare();
        StringList done;
        for (int step = 0; step < kMutations; ++step) {
            done.push_back(run.Mutate());
            // Reset after the mutation, so the hits added below come from this Compare alone.
            Debug::ResetStats();
            const auto [cached, fresh] = run.Compare();
            if (cached != fresh) {
                std::ostringstream prefix;
                for (std::size_t i = 0; i < done.size(); ++i)
                    prefix << "  " << i + 1 << ". " << done[i] << '\n';
                // FAIL returns from the test, so later seeds do not run after a difference.
                FAIL() << "seed " << seed << " (" << fixture.filename().string() << "): the layout with the cache "
                       << "differs after " << done.size() << " mutations:\n"
                       << prefix.str() << "with the cache:\n" << cached << "fresh:\n" << fresh;
            }
            hits += Debug::GetStats().layout_cache_hits;
        }
        EXPECT_EQ(run.Engine().Shutdown(), "");
    }
    // The runs reuse boxes at all (the fresh layouts count none).
    EXPECT_GT(hits, 0u);
}

} // namespace
} // namespace Rml::Testing

/*
 * Runs the asset table against a headless document and an in-memory catalogue. The table tests
 * fill the catalogue, build a table over the fixture's document, call setProduct and read the rows
 * back as elements. A click only posts a rebuild, so a test must lay the document out, click, and
 * then run the queued messages before the new rows can be seen. Two short suites at the end check
 * that the inspect document loads and that a liveness watch notices its owner's end.
 */
#include "util/rml/AssetTable.h"

#include "ViewFixture.h"
#include "support/JuceEnvironment.h"
#include "util/LivenessToken.h"
#include "util/rml/ElementLookup.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Property.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using velk::model::FileMismatchKind;
using velk::model::ProductId;
using velk::util::rml::AssetEntry;
using velk::util::rml::AssetTable;
using velk::util::rml::findChildElementById;

constexpr ProductId kProduct{42};

class AssetTableTest : public ::testing::Test, public InspectDocumentFixture {
protected:
    // The entry is stored under the same number it carries as its id, so a lookup by key and the
    // product's own id agree.
    AssetTableTest() { catalogue.products[kProduct.value].id = kProduct; }

    // Tests change the catalogue after this call and expect the next setProduct to see it, so the
    // source has to read the fixture's catalogue and not a snapshot. The callback captures the
    // fixture, which outlives the tables made inside a test body.
    std::unique_ptr<AssetTable> makeTable()
    {
        return std::make_unique<AssetTable>(&controller, document, [this] { ++rowsChanged; },
                                            makeCatalogueSource(catalogue));
    }

    /** The rows' file names, in table order; a marker for a row without its label. */
    static std::vector<std::string> rowNames(const AssetTable& table)
    {
        std::vector<std::string> names;
        for (int index = 0; index < table.table()->GetNumChildren(); ++index)
            names.push_back(onlyText(findChildElementById(table.table()->GetChild(index), "file-name-label")));
        return names;
    }

    // Entries go beyond the rows: once a folder is closed, entries() still holds its children
    // while the table has no rows for them.
    static std::vector<std::string> entryNames(const AssetTable& table)
    {
        std::vector<std::string> names;
        for (const AssetEntry& entry : table.entries())
            names.push_back(entry.name);
        return names;
    }

    // The index counts rows, not entries; the two differ as soon as a folder is closed.
    Rml::Element* row(const AssetTable& table, int index) const { return table.table()->GetChild(index); }

    int rowsChanged = 0;
};

TEST_F(AssetTableTest, WhileContentsAreFetchedAtMost200PlaceholdersStandInAndStay)
{
    // The product has no contents yet, so this total is what the number of placeholders comes
    // from: 1000 is cut down to 200.
    catalogue.products[kProduct.value].totalAssets = 1000;
    auto table = makeTable();
    ASSERT_NE(table->table(), nullptr);
    EXPECT_EQ(table->table()->GetNumChildren(), 0);

    table->setProduct(kProduct, false);
    ASSERT_EQ(table->table()->GetNumChildren(), 200);
    EXPECT_TRUE(table->isShowingPlaceholders());
    EXPECT_TRUE(row(*table, 0)->IsClassSet("placeholder-asset-row"));
    // The pointers are kept to compare identity. A second setProduct without contents must leave
    // the same 200 elements in place, not build equal new ones.
    std::vector<Rml::Element*> before;
    for (int index = 0; index < 200; ++index)
        before.push_back(row(*table, index));

    table->setProduct(kProduct, false);
    ASSERT_EQ(table->table()->GetNumChildren(), 200);
    for (int index = 0; index < 200; ++index)
        ASSERT_EQ(row(*table, index), before[static_cast<std::size_t>(index)]) << index;
    // Two setProduct calls give two notifications, so the callback runs even when the placeholders
    // were left as they are.
    EXPECT_EQ(rowsChanged, 2);

    // The contents arrive: rows replace the placeholders.
    catalogue.contents[kProduct.value] = {file("a.pak")};
    table->setProduct(kProduct, false);
    EXPECT_FALSE(table->isShowingPlaceholders());
    EXPECT_THAT(rowNames(*table), ElementsAre("a.pak"));
    table->reset();
    EXPECT_EQ(table->table()->GetNumChildren(), 0);
    EXPECT_TRUE(table->entries().empty());
}

TEST_F(AssetTableTest, TheProblemFilterFollowsTheFileSizeMismatchSetting)
{
    catalogue.contents[kProduct.value] = {file("ok.pak"), file("gone.pak", 10, FileMismatchKind::kMissing),
                                          file("short.pak", 10, FileMismatchKind::kFileSizeMismatch)};
    // One combination of the two switches, with the names expected in table order.
    struct Case {
        bool showMissing;
        bool ignoreFileSizeMismatch;
        std::vector<std::string> names;
    };
    // With showMissing off the other switch has no effect and three rows appear. With it on,
    // gone.pak is listed both times, while short.pak drops out when size mismatches are ignored.
    for (const Case& entry : {Case{false, false, {"ok.pak", "gone.pak", "short.pak"}},
                              Case{false, true, {"ok.pak", "gone.pak", "short.pak"}},
                              Case{true, true, {"gone.pak"}},
                              Case{true, false, {"gone.pak", "short.pak"}}}) {
        SCOPED_TRACE(::testing::Message() << "missing only " << entry.showMissing << ", ignore "
                                          << entry.ignoreFileSizeMismatch);
        catalogue.ignoreFileSizeMismatch = entry.ignoreFileSizeMismatch;
        // A table is made for each case, so it starts without the entries of the case before.
        auto table = makeTable();
        table->setProduct(kProduct, entry.showMissing);
        EXPECT_EQ(rowNames(*table), entry.names);
    }
    // Classes mark the findings; sizes use three digits.
    auto table = makeTable();
    // The last case left ignoreFileSizeMismatch at false, so the classes below are checked with
    // size mismatches being reported.
    table->setProduct(kProduct, false);
    EXPECT_TRUE(row(*table, 1)->IsClassSet("missing"));
    EXPECT_FALSE(row(*table, 1)->IsClassSet("file-size-mismatch"));
    EXPECT_TRUE(row(*table, 2)->IsClassSet("file-size-mismatch"));
    EXPECT_FALSE(row(*table, 0)->IsClassSet("missing"));
    EXPECT_EQ(onlyText(findChildElementById(row(*table, 0), "file-size-label")), "1.000 KB");
}

TEST_F(AssetTableTest, ADeepPassingFileListsEveryFolderOnTheWayAndIndentsByDepth)
{
    // Only deep.pak is a finding. With the filter on, a, b and c are listed because they lead to
    // it, while clean and both fine.pak files are left out.
    catalogue.contents[kProduct.value] = {
        folder("clean", {file("fine.pak")}),
        folder("a", {file("fine.pak"), folder("b", {folder("c", {file("deep.pak", 5, FileMismatchKind::kMissing)})})}),
    };
    auto table = makeTable();
    table->setProduct(kProduct, true);
    // Entries and rows give the same four names, so the filter leaves nodes out of the entries too
    // and does not just hide their rows.
    EXPECT_THAT(entryNames(*table), ElementsAre("a", "b", "c", "deep.pak"));
    EXPECT_THAT(rowNames(*table), ElementsAre("a", "b", "c", "deep.pak"));
    EXPECT_TRUE(row(*table, 0)->IsClassSet("branch"));
    EXPECT_TRUE(row(*table, 0)->IsClassSet("open"));
    EXPECT_FALSE(row(*table, 3)->IsClassSet("branch"));

    // The indent is set on the icon element itself, hence the local property. deep.pak lies three
    // folders down and has 45dp, which makes 15dp a level; the top folder has 0dp.
    const Rml::Property* margin = findChildElementById(row(*table, 3), "expand-icon")->GetLocalProperty("margin-left");
    ASSERT_NE(margin, nullptr);
    EXPECT_EQ(margin->ToString(), "45dp");
    EXPECT_EQ(findChildElementById(row(*table, 0), "expand-icon")->GetLocalProperty("margin-left")->ToString(), "0dp");

    // A search text opens the whole tree too.
    catalogue.searchFilter = "deep";
    // With the problem filter off, the whole tree counts: clean, its fine.pak, a, its fine.pak, b,
    // c and deep.pak make seven rows, although only one name contains the search text.
    table->setProduct(kProduct, false);
    EXPECT_EQ(table->table()->GetNumChildren(), 7);
}

TEST_F(AssetTableTest, ClickingAFolderShowsItsChildrenClosedAndClickingAgainHidesItsTree)
{
    // The rebuild posted by a click needs the binder; without one it does nothing, as a later test
    // shows.
    makeBinder();
    catalogue.contents[kProduct.value] = {
        folder("a", {folder("b", {file("inner.pak")}), file("x.pak")}),
        file("top.pak"),
    };
    auto table = makeTable();
    table->setProduct(kProduct, false);
    EXPECT_THAT(rowNames(*table), ElementsAre("a", "top.pak"));

    // Lays the document out first so that the click lands on the row's current place, then runs
    // the posted rebuild. The row is looked up by index each time because a rebuild replaces the
    // elements. ASSERT_TRUE leaves only the lambda, so a failure here does not end the test.
    const auto clickRow = [&](int index) {
        update();
        engine.Click(*row(*table, index));
        ASSERT_TRUE(runQueuedMessages());
    };
    // Opening a shows its direct children b and x.pak. Folder b starts closed, so inner.pak has no
    // row yet.
    clickRow(0);
    EXPECT_THAT(rowNames(*table), ElementsAre("a", "b", "x.pak", "top.pak"));
    EXPECT_TRUE(row(*table, 0)->IsClassSet("open"));
    EXPECT_FALSE(row(*table, 1)->IsClassSet("open"));
    EXPECT_TRUE(controller.needsProductViewRefresh);

    clickRow(1); // b opens
    EXPECT_THAT(rowNames(*table), ElementsAre("a", "b", "inner.pak", "x.pak", "top.pak"));
    clickRow(0); // a closes with everything below it
    EXPECT_THAT(rowNames(*table), ElementsAre("a", "top.pak"));
    // A copy, to compare with after the next click. The entries are a, b, inner.pak, x.pak and
    // top.pak, so index 1 is b, which was open and must be collapsed along with a, and index 2 is
    // inner.pak.
    const std::vector<AssetEntry> closed = table->entries();
    EXPECT_TRUE(closed[1].collapsed);
    EXPECT_FALSE(closed[2].visible);

    // A file row changes no entry, and its rows are still made again.
    row(*table, 1)->SetClass("stale", true);
    clickRow(1);
    EXPECT_EQ(table->entries(), closed);
    EXPECT_THAT(rowNames(*table), ElementsAre("a", "top.pak"));
    // The class was put on the old element by the test, so its absence shows that the row was made
    // anew.
    EXPECT_FALSE(row(*table, 1)->IsClassSet("stale"));
}

TEST_F(AssetTableTest, RowsOutsideTheScrolledBandAreHiddenWithoutTheirParts)
{
    std::vector<velk::model::ContentNode> files;
    for (int index = 0; index < 40; ++index)
        files.push_back(file("file-" + std::to_string(index) + ".pak"));
    catalogue.contents[kProduct.value] = files;
    auto table = makeTable();
    table->setProduct(kProduct, false);
    // A band of exactly ten rows: the eleventh row's top lies on its bottom edge.
    Rml::Element* band = table->scrollContainer();
    ASSERT_NE(band, nullptr);
    // Without this the flex layout could resize the band and the height set next would not hold.
    // 240px is ten rows of 24px.
    band->SetProperty("flex", "none");
    band->SetProperty("height", "240px");
    update();
    ASSERT_EQ(band->GetClientHeight(), 240.f);
    // Row 10 starts exactly 240px below the band's top, so it touches the edge without any of it
    // showing. The comparison below depends on this exact position.
    ASSERT_EQ(row(*table, 10)->GetAbsoluteOffset(Rml::BoxArea::Border).y,
              band->GetAbsoluteOffset(Rml::BoxArea::Border).y + 240.f);

    // The layout has to be current before this call, because it picks rows by where they lie. The
    // update after it lays out the result for the size check.
    table->refreshVisibleRows();
    update();
    for (int index = 0; index < 40; ++index) {
        SCOPED_TRACE(index);
        Rml::Element* element = row(*table, index);
        // Touching the edge counts as in view: rows 0 to 10 keep their parts, rows 11 to 39 lose
        // icon, name and size.
        const bool inView = index <= 10;
        EXPECT_EQ(element->GetLocalProperty("visibility")->ToString(), inView ? "visible" : "hidden");
        EXPECT_EQ(findChildElementById(element, "expand-icon") != nullptr, inView);
        EXPECT_EQ(findChildElementById(element, "file-name-label") != nullptr, inView);
        EXPECT_EQ(findChildElementById(element, "file-size-label") != nullptr, inView);
    }
    // A hidden row without its parts still takes its full 24px, so the rows after it do not move
    // and the scroll range stays the same.
    EXPECT_EQ(row(*table, 11)->GetBox().GetSize(Rml::BoxArea::Border).y, 24.f);

    // Scrolled to the end: the first rows go, the last come back in their order.
    band->SetScrollTop(10000);
    // The offset asked for is far past the end, since 40 rows of 24px make 960px; the band stops
    // at its last rows.
    update();
    table->refreshVisibleRows();
    EXPECT_EQ(findChildElementById(row(*table, 0), "file-name-label"), nullptr);
    Rml::Element* last = row(*table, 39);
    EXPECT_EQ(onlyText(findChildElementById(last, "file-name-label")), "file-39.pak");
    // Order is checked as well as presence: a label put back before its icon would show to the
    // left of it.
    Rml::Element* nameBox = findChildElementById(last, "file-name-label")->GetParentNode();
    EXPECT_EQ(nameBox->GetChild(0)->GetId(), "expand-icon");
    EXPECT_EQ(nameBox->GetChild(1)->GetId(), "file-name-label");

    // A band that does not scroll shows every row whole.
    band->SetProperty("height", "2000px");
    update();
    table->refreshVisibleRows();
    for (int index = 0; index < 40; ++index)
        EXPECT_NE(findChildElementById(row(*table, index), "file-size-label"), nullptr) << index;
}

TEST_F(AssetTableTest, NamesWithMarkupShowLiterally)
{
    // These names hold tags, an ampersand and data binding braces, which RmlUi would act on if
    // they were set as markup. They must come back character for character.
    catalogue.contents[kProduct.value] = {folder("<b>x</b>&", {file("<img src=\"/x.png\"/>{{userEmail}}")})};
    // A folder starts closed; the search text opens it, so the file gets its own row at index 1.
    catalogue.searchFilter = "x";
    auto table = makeTable();
    table->setProduct(kProduct, false);
    Rml::Element* label = findChildElementById(row(*table, 0), "file-name-label");
    EXPECT_EQ(onlyText(label), "<b>x</b>&");
    EXPECT_EQ(onlyText(findChildElementById(row(*table, 1), "file-name-label")), "<img src=\"/x.png\"/>{{userEmail}}");
}

TEST_F(AssetTableTest, ARebuildPostedByAClickDoesNothingOnceTheTableWasReplaced)
{
    makeBinder();
    catalogue.contents[kProduct.value] = {folder("a", {file("x.pak")})};
    auto table = makeTable();
    table->setProduct(kProduct, false);
    update();
    // This posts a rebuild for the first table, and the queue is deliberately not run yet.
    engine.Click(*row(*table, 0));

    // The document is set up again before the posted rebuild runs.
    table = makeTable();
    ASSERT_TRUE(runQueuedMessages());
    // No setProduct was called on the new table, so it must still be empty after the old table's
    // message has run.
    EXPECT_EQ(table->table()->GetNumChildren(), 0);
    EXPECT_FALSE(controller.needsProductViewRefresh);

    // Without a binder a posted rebuild does nothing either.
    table->setProduct(kProduct, false);
    controller.destroyProductsServiceDataBinder();
    update();
    row(*table, 0)->SetClass("stale", true);
    engine.Click(*row(*table, 0));
    ASSERT_TRUE(runQueuedMessages());
    // The marker class is still there, so the row is the same element and no rebuild took place.
    EXPECT_TRUE(row(*table, 0)->IsClassSet("stale"));
}

TEST_F(AssetTableTest, ADocumentWithoutTheTableIgnoresEveryCall)
{
    Rml::ElementDocument* other = engine.Load("<rml><body><div id=\"x\"/></body></rml>");
    ASSERT_NE(other, nullptr);
    // The lookup finds no table element in this document, so table() stays null, and the calls
    // return without running the callback.
    AssetTable table(&controller, other, [this] { ++rowsChanged; }, makeCatalogueSource(catalogue));
    table.setProduct(kProduct, false);
    table.refreshVisibleRows();
    table.reset();
    EXPECT_EQ(table.table(), nullptr);
    EXPECT_EQ(rowsChanged, 0);
}

class InspectDocumentTest : public ::testing::Test, public InspectDocumentFixture {};

TEST_F(InspectDocumentTest, TheDocumentItsTemplatesAndRulesLoadWithoutWarnings)
{
    // Only the data model is missing here (the binder makes it).
    std::vector<std::string> warnings;
    // The fixture loaded the document while it was being built, so its messages are already here
    // when the test starts.
    for (const auto& message : engine.System().Messages())
        if (message.text.find("there is no data model") == std::string::npos)
            warnings.push_back(message.text);
    EXPECT_THAT(warnings, ::testing::IsEmpty());
    for (const char* id : {"inspect-search-container", "search-input", "search-placeholder", "inspect-contents-table",
                           "product-inspect-control-panel"})
        EXPECT_NE(findChildElementById(document, id), nullptr) << id;
    EXPECT_EQ(document->GetId(), "product-inspect-document");
    EXPECT_EQ(document->GetElementById("search-input")->GetTagName(), "texteditor");
}

TEST(LivenessTokenTest, AWatchSeesTheOwnerDie)
{
    // The optional lets the test choose when the owner dies: reset() destroys the token while both
    // watches stay in scope.
    std::optional<velk::util::LivenessToken> token(std::in_place);
    const auto watch = token->watch();
    // A copy has to follow the owner as the first watch does, not keep the answer from the moment
    // it was copied.
    const auto copy = watch;
    EXPECT_TRUE(watch.isAlive());
    token.reset();
    EXPECT_FALSE(watch.isAlive());
    EXPECT_FALSE(copy.isAlive());
}

} // namespace
} // namespace tovlin::test

/*
 * Works the group tree and the filter list by clicking rows, expanders and clear buttons, and
 * checks which rows, classes and counter boxes the document then holds. The inherited groups
 * object is the data behind the table: tests fill its tree and sizes, and read the chosen group
 * and filter back from it. After changing that data a test publishes an event or builds a new
 * table before it looks at the elements. The click helpers run the queued messages before they
 * return, so the next expectation sees the result.
 */
#include "util/rml/ProductGroupTable.h"

#include "StatusViewsFixture.h"
#include "support/JuceEnvironment.h"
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
using velk::model::ProductExclusiveStatusFilter;
using velk::model::ProductGroupId;
using velk::model::ProductGroupNode;
using velk::util::rml::findChildElementById;
using velk::util::rml::ProductGroupTable;
namespace events = velk::model::events;

constexpr ProductGroupId kRoot{10};
constexpr ProductGroupId kChild{11};
constexpr ProductGroupId kGrandchild{12};
constexpr ProductGroupId kOther{20};

// Starts with a tree three levels deep beside a root without children. In table order the groups
// are Root, Child, Grandchild and Other, so entries 1 and 2 of groupEntries() are the subtree
// under Root.
class ProductGroupTableTest : public ::testing::Test, public StatusViewsFixture {
protected:
    ProductGroupTableTest()
    {
        groups.tree = std::vector<ProductGroupNode>{
            {"Root", kRoot, {{"Child", kChild, {{"Grandchild", kGrandchild, {}}}}}},
            {"Other", kOther, {}},
        };
    }

    /** The rows' names, in table order. */
    static std::vector<std::string> names(Rml::Element* table)
    {
        std::vector<std::string> result;
        for (int index = 0; index < table->GetNumChildren(); ++index)
            result.push_back(onlyText(findChildElementById(table->GetChild(index), "name-label")));
        return result;
    }

    // Returns the first row whose name matches exactly, or null when there is none, as for a group
    // under a closed parent. Indexes shift as groups open: Other is at 2 at first and at 3 once
    // Child is open.
    static Rml::Element* rowNamed(Rml::Element* table, const std::string& name)
    {
        for (int index = 0; index < table->GetNumChildren(); ++index)
            if (onlyText(findChildElementById(table->GetChild(index), "name-label")) == name)
                return table->GetChild(index);
        return nullptr;
    }

    /** The counter boxes a row shows ("repairs 2", "updates 3"), in document order; empty
        without markers. */
    static std::vector<std::string> counters(Rml::Element* row)
    {
        std::vector<std::string> shown;
        Rml::Element* overlay = findChildElementById(row, "markers-overlay");
        if (overlay == nullptr)
            return shown;
        for (int index = 0; index < overlay->GetNumChildren(); ++index) {
            Rml::Element* box = overlay->GetChild(index);
            const std::string kind = box->GetId() == "repairs-counter-box" ? "repairs " : "updates ";
            shown.push_back(kind + onlyText(box));
        }
        return shown;
    }

    // Clicks and then runs the queued messages, so that a change travelling over the bus has
    // reached the table on return. A failed ASSERT leaves only this helper and not the test that
    // called it, so later expectations still run.
    void click(Rml::Element* element)
    {
        ASSERT_NE(element, nullptr);
        update();
        engine.Click(*element);
        ASSERT_TRUE(runQueuedMessages());
        deliver();
    }

    // Aims at the icon inside the row. The same click also reaches the row itself, so on a group
    // it both toggles the children and makes that group the filter.
    void clickExpander(Rml::Element* table, const std::string& name)
    {
        Rml::Element* row = rowNamed(table, name);
        ASSERT_NE(row, nullptr) << name;
        click(findChildElementById(row, "expand-icon"));
    }
};

TEST_F(ProductGroupTableTest, RootsOpenDeeperGroupsClosedAndEveryFilterShown)
{
    makeBinder();
    auto table = makeGroupTable();
    EXPECT_EQ(rowsChanged, 1);
    Rml::Element* top = table->groupTable();
    EXPECT_THAT(names(top), ElementsAre("Root", "Child", "Other"));
    Rml::Element* root = top->GetChild(0);
    EXPECT_TRUE(root->IsClassSet("root"));
    EXPECT_TRUE(root->IsClassSet("branch"));
    EXPECT_TRUE(root->IsClassSet("open"));
    Rml::Element* child = top->GetChild(1);
    EXPECT_FALSE(child->IsClassSet("root"));
    EXPECT_TRUE(child->IsClassSet("branch"));
    EXPECT_FALSE(child->IsClassSet("open"));
    EXPECT_FALSE(top->GetChild(2)->IsClassSet("branch"));
    EXPECT_THAT(names(table->filterTable()), ElementsAre("My Products", "Available", "Installed", "Updates", "Repairs", "Shop"));

    // The grandchild gets a row once its parent opens, indented two levels.
    clickExpander(top, "Child");
    EXPECT_THAT(names(top), ElementsAre("Root", "Child", "Grandchild", "Other"));
    Rml::Element* grandchild = top->GetChild(2);
    // A root's icon sits at 4dp and the grandchild's at 36dp, so two levels add 32dp; the
    // grandchild's name starts 20dp after its icon.
    EXPECT_EQ(findChildElementById(grandchild, "expand-icon")->GetLocalProperty("left")->ToString(), "36dp");
    EXPECT_EQ(findChildElementById(grandchild, "name-label")->GetLocalProperty("margin-left")->ToString(), "56dp");
    EXPECT_EQ(findChildElementById(top->GetChild(0), "expand-icon")->GetLocalProperty("left")->ToString(), "4dp");
    // The expander's click reached the row too: the group became the filter.
    EXPECT_EQ(groups.groupFilter, kChild);
    EXPECT_TRUE(top->GetChild(1)->IsClassSet("checked"));
}

TEST_F(ProductGroupTableTest, CollapsingHidesTheSubtreeAndExpandingShowsOnlyTheDirectChildren)
{
    makeBinder();
    auto table = makeGroupTable();
    Rml::Element* top = table->groupTable();
    clickExpander(top, "Child");
    // Root closes while Child is still open, which is the case that matters: Child must not come
    // back open later.
    clickExpander(top, "Root");
    EXPECT_THAT(names(top), ElementsAre("Root", "Other"));
    // Entries 1 and 2 are Child and Grandchild. Closing Root marks both as collapsed and not only
    // as hidden, which is why opening Root again brings back Child closed and no Grandchild.
    for (std::size_t index : {1u, 2u}) {
        EXPECT_TRUE(table->groupEntries()[index].collapsed);
        EXPECT_FALSE(table->groupEntries()[index].visible);
    }
    clickExpander(top, "Root");
    EXPECT_THAT(names(top), ElementsAre("Root", "Child", "Other"));
    EXPECT_FALSE(rowNamed(top, "Child")->IsClassSet("open"));

    // A groups change brings the tree back to its first state.
    clickExpander(top, "Child");
    // An ASSERT, since the reset below proves nothing unless Grandchild was on show before it.
    ASSERT_THAT(names(top), ElementsAre("Root", "Child", "Grandchild", "Other"));
    publish(events::ProductGroupsChanged{});
    EXPECT_THAT(names(top), ElementsAre("Root", "Child", "Other"));
    EXPECT_FALSE(rowNamed(top, "Child")->IsClassSet("open"));
    // One report came from building the table and one from the groups event; the four expander
    // clicks added none.
    EXPECT_EQ(rowsChanged, 2);
}

TEST_F(ProductGroupTableTest, CountersShowWhereTheUserCanSeeThem)
{
    makeBinder();
    groups.sizes = {.installed = 9, .updates = 3, .repairs = 2};
    auto table = makeGroupTable();
    Rml::Element* filters = table->filterTable();
    const auto shown = [&] {
        std::vector<std::string> rows;
        for (int index = 0; index < filters->GetNumChildren(); ++index) {
            Rml::Element* row = filters->GetChild(index);
            for (const std::string& counter : counters(row))
                rows.push_back(onlyText(findChildElementById(row, "name-label")) + ": " + counter);
        }
        return rows;
    };
    EXPECT_THAT(shown(), ElementsAre("Updates: updates 3", "Repairs: repairs 2"));
    EXPECT_EQ(findChildElementById(rowNamed(filters, "Shop"), "markers-overlay"), nullptr);
    for (int index = 0; index < table->groupTable()->GetNumChildren(); ++index)
        EXPECT_EQ(findChildElementById(table->groupTable()->GetChild(index), "markers-overlay"), nullptr);

    // Closing Installed takes the Updates and Repairs rows away, so their counts move up to it,
    // repairs first.
    clickExpander(filters, "Installed");
    EXPECT_THAT(shown(), ElementsAre("Installed: repairs 2", "Installed: updates 3"));

    publish(events::ProductGroupsChanged{});
    clickExpander(filters, "My Products");
    EXPECT_THAT(shown(), ElementsAre("My Products: repairs 2", "My Products: updates 3"));

    // A count of 0 shows no box; both 0 show no markers at all.
    groups.sizes = {.installed = 9, .updates = 0, .repairs = 2};
    // The counters event keeps the open and closed state: the repairs count stays on My Products
    // instead of returning to the Repairs row.
    publish(events::ProductExclusiveStatusCountersChanged{});
    EXPECT_THAT(shown(), ElementsAre("My Products: repairs 2"));
    groups.sizes = {};
    publish(events::ProductExclusiveStatusCountersChanged{});
    EXPECT_THAT(shown(), ElementsAre());
    // counters() gives an empty list both for a missing overlay and for one without boxes, so the
    // absence of the overlay is checked separately.
    EXPECT_EQ(findChildElementById(rowNamed(filters, "My Products"), "markers-overlay"), nullptr);
}

TEST_F(ProductGroupTableTest, ClicksSelectFiltersAndGroupsAndTheMarksFollowTheBus)
{
    makeBinder();
    auto table = makeGroupTable();
    Rml::Element* filters = table->filterTable();
    Rml::Element* groupClear = groupDocument->GetElementById("product-group-clear-btn");
    Rml::Element* filterClear = groupDocument->GetElementById("product-filter-view-clear-btn");
    EXPECT_TRUE(groupClear->IsClassSet("disabled"));
    EXPECT_TRUE(filterClear->IsClassSet("disabled"));

    click(rowNamed(filters, "Installed"));
    EXPECT_EQ(groups.viewFilter, ProductExclusiveStatusFilter::kInstalled);
    EXPECT_TRUE(rowNamed(filters, "Installed")->IsClassSet("checked"));
    EXPECT_FALSE(rowNamed(filters, "Shop")->IsClassSet("checked"));
    EXPECT_FALSE(filterClear->IsClassSet("disabled"));
    EXPECT_TRUE(groupClear->IsClassSet("disabled"));

    // Every filter row selects its own value.
    const std::pair<const char*, ProductExclusiveStatusFilter> rows[] = {
        {"Shop", ProductExclusiveStatusFilter::kShop},         {"My Products", ProductExclusiveStatusFilter::kMyProducts},
        {"Available", ProductExclusiveStatusFilter::kAvailable}, {"Updates", ProductExclusiveStatusFilter::kUpdates},
        {"Repairs", ProductExclusiveStatusFilter::kRepairs},
    };
    // A click replaces the earlier filter with no clearing in between. The last pass leaves
    // Repairs chosen, which is why that row is the one checked after the filter is cleared.
    for (const auto& [name, filter] : rows) {
        click(rowNamed(filters, name));
        EXPECT_EQ(groups.viewFilter, filter) << name;
        EXPECT_TRUE(rowNamed(filters, name)->IsClassSet("checked")) << name;
    }

    click(filterClear);
    EXPECT_FALSE(groups.viewFilter.has_value());
    EXPECT_TRUE(filterClear->IsClassSet("disabled"));
    EXPECT_FALSE(rowNamed(filters, "Repairs")->IsClassSet("checked"));

    click(rowNamed(table->groupTable(), "Other"));
    EXPECT_EQ(groups.groupFilter, kOther);
    EXPECT_TRUE(rowNamed(table->groupTable(), "Other")->IsClassSet("checked"));
    EXPECT_FALSE(groupClear->IsClassSet("disabled"));
    click(groupClear);
    EXPECT_FALSE(groups.groupFilter.has_value());
    EXPECT_FALSE(rowNamed(table->groupTable(), "Other")->IsClassSet("checked"));
    EXPECT_TRUE(groupClear->IsClassSet("disabled"));
}

TEST_F(ProductGroupTableTest, WithoutAGroupTreeOrAnElementThereAreNoRows)
{
    groups.tree.reset();
    auto table = makeGroupTable();
    EXPECT_EQ(table->groupTable()->GetNumChildren(), 0);
    EXPECT_EQ(table->filterTable()->GetNumChildren(), 0);
    EXPECT_EQ(rowsChanged, 0);

    // A document lacking a clear button: nothing at all, not even on later events.
    groupDocument->GetElementById("product-filter-view-clear-btn")->GetParentNode()->RemoveChild(
        groupDocument->GetElementById("product-filter-view-clear-btn"));
    // A tree is present this time, so the missing button is the only reason left for the empty
    // table.
    groups.tree = std::vector<ProductGroupNode>{{"Root", kRoot, {}}};
    table = makeGroupTable();
    publish(events::ProductGroupsChanged{});
    // The table's own handle is null, while the element itself is still in the document and has
    // gained no rows.
    EXPECT_EQ(table->groupTable(), nullptr);
    EXPECT_EQ(groupDocument->GetElementById("product-group-table-top")->GetNumChildren(), 0);
    EXPECT_EQ(rowsChanged, 0);
}

// Before any group tree exists the clear buttons have nothing to clear: both are disabled, and
// they are again when the tree goes away while a group and a filter are chosen.
TEST_F(ProductGroupTableTest, WithoutAGroupTreeTheClearButtonsAreDisabled)
{
    makeBinder();
    groups.tree.reset();
    auto table = makeGroupTable();
    Rml::Element* groupClear = groupDocument->GetElementById("product-group-clear-btn");
    Rml::Element* filterClear = groupDocument->GetElementById("product-filter-view-clear-btn");
    EXPECT_TRUE(groupClear->IsClassSet("disabled"));
    EXPECT_TRUE(filterClear->IsClassSet("disabled"));

    groups.tree = std::vector<ProductGroupNode>{{"Root", kRoot, {}}};
    // The table was built without a tree, so the rows clicked next exist only once this event has
    // made it read the groups again.
    publish(events::ProductGroupsChanged{});
    click(rowNamed(table->filterTable(), "Installed"));
    click(rowNamed(table->groupTable(), "Root"));
    // Both buttons have to be enabled here, or the last two expectations would pass without the
    // tree's removal having done anything.
    ASSERT_FALSE(groupClear->IsClassSet("disabled"));
    ASSERT_FALSE(filterClear->IsClassSet("disabled"));

    groups.tree.reset();
    publish(events::ProductGroupsChanged{});
    EXPECT_TRUE(groupClear->IsClassSet("disabled"));
    EXPECT_TRUE(filterClear->IsClassSet("disabled"));
}

TEST_F(ProductGroupTableTest, GroupNamesWithMarkupShowLiterally)
{
    // The name holds both a tag and RmlUi's double brace data expression. Inserted as markup, the
    // tag would turn into an element and drop out of the text, so getting the full string back
    // shows that the name was written as plain text.
    groups.tree = std::vector<ProductGroupNode>{{"<b>{{x}}</b>", kRoot, {}}};
    auto table = makeGroupTable();
    EXPECT_THAT(names(table->groupTable()), ElementsAre("<b>{{x}}</b>"));
}

} // namespace
} // namespace tovlin::test

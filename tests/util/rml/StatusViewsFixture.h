/*
 * Test scaffolding that runs the status table and the product group table against in-memory state
 * instead of a real service. A test fills the plain state structs, builds a table from the
 * fixture, and the table pulls its data through a fake source that holds a reference to that
 * state. Calls going the other way are either logged as text, for the status table, or applied to
 * the state and broadcast, for the group table. Editing a state struct directly announces nothing,
 * so a test follows such an edit with a published event when the views should hear of it.
 */
#pragma once

#include "ViewFixture.h"
#include "model/ProductData.h"
#include "model/events/Events.h"
#include "util/rml/ProductGroupTable.h"
#include "util/rml/StatusTable.h"

#include <Rml/ElementDocument.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovlin::test {

/** What the service holds for the status table; the fake source reads it live and logs the
    actions asked of it. */
struct StatusState {
    std::vector<velk::model::ProductId> downloads;
    std::vector<velk::model::ProductId> finds;
    std::vector<velk::model::ProductId> removes;
    // Independent of the queues: nothing here checks that the current product is also listed in
    // the downloads.
    std::optional<velk::model::ProductId> current;
    // This map and the ones below are keyed by the raw number inside a product id, so the key and
    // the id of the stored data have to be matched by the test.
    std::map<std::uint64_t, velk::model::ProductData> products;
    std::map<std::uint64_t, velk::model::ImportState> imports;
    std::map<std::uint64_t, velk::model::ProductTaskInfo> tasks;
    // Membership alone decides the answer. An id may be in both this set and the resumable one, or
    // in neither, whatever the download queue holds.
    std::set<std::uint64_t> pausable;
    std::set<std::uint64_t> resumable;
    bool baseline = false;
    std::vector<velk::model::ProductId> fetches;
    // Kept in call order and never cleared by the fake source. Actions on everything appear as the
    // bare method name, those on one product as the name, a space and the id.
    std::vector<std::string> actions;
};

class FakeStatusSource final : public velk::util::rml::StatusTable::Source {
public:
    // Keeps a reference, not a copy, so the state must outlive the source and edits made after
    // construction show up in the next read.
    explicit FakeStatusSource(StatusState& state) : m_state(state) {}

    std::vector<velk::model::ProductId> getDownloadQueue() const override { return m_state.downloads; }
    std::vector<velk::model::ProductId> getFindQueue() const override { return m_state.finds; }
    std::vector<velk::model::ProductId> getRemoveQueue() const override { return m_state.removes; }
    std::optional<velk::model::ProductId> getCurrentDownload() const override { return m_state.current; }
    // Returns a pointer into the map, or null for an unknown id. Map nodes stay put when other
    // products are added, but erasing this entry or clearing the map leaves the pointer dangling.
    const velk::model::ProductData* getProduct(velk::model::ProductId id) const override
    {
        const auto found = m_state.products.find(id.value);
        return found != m_state.products.end() ? &found->second : nullptr;
    }
    // An absent entry becomes an empty optional, which keeps "no import" distinct from any stored
    // state value.
    std::optional<velk::model::ImportState> getImportState(velk::model::ProductId id) const override
    {
        const auto found = m_state.imports.find(id.value);
        return found != m_state.imports.end() ? std::optional(found->second) : std::nullopt;
    }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(velk::model::ProductId id) const override
    {
        const auto found = m_state.tasks.find(id.value);
        return found != m_state.tasks.end() ? std::optional(found->second) : std::nullopt;
    }
    bool canPauseDownloadProduct(velk::model::ProductId id) const override { return m_state.pausable.contains(id.value); }
    bool canResumeDownloadProduct(velk::model::ProductId id) const override
    {
        return m_state.resumable.contains(id.value);
    }
    bool isFetchingAllProductsBaseline() const override { return m_state.baseline; }
    std::vector<velk::model::ProductId> getServerFetchProducts() const override { return m_state.fetches; }

    // Actions are recorded without being carried out: the queues and the pausable and resumable
    // sets stay as they were. To show the result of a pause, a test changes the state itself.
    void cancelAllDownloads() override { m_state.actions.push_back("cancelAllDownloads"); }
    void pauseAllDownloads() override { m_state.actions.push_back("pauseAllDownloads"); }
    void resumeAllDownloads() override { m_state.actions.push_back("resumeAllDownloads"); }
    void cancelAllScans() override { m_state.actions.push_back("cancelAllScans"); }
    void cancelAllRemoves() override { m_state.actions.push_back("cancelAllRemoves"); }
    void cancelProductTask(velk::model::ProductId id) override { log("cancelProductTask", id); }
    void pauseDownloadProduct(velk::model::ProductId id) override { log("pauseDownloadProduct", id); }
    void resumeDownloadProduct(velk::model::ProductId id) override { log("resumeDownloadProduct", id); }

private:
    // Builds the entry from the raw id, so pausing product 7 records "pauseDownloadProduct 7".
    void log(const char* action, velk::model::ProductId id)
    {
        m_state.actions.push_back(std::string(action) + " " + std::to_string(id.value));
    }

    StatusState& m_state;
};

/** What the service holds for the group table. Setting a filter behaves as the service does: a
    change publishes its event on the bus, setting what is set changes nothing. */
struct GroupState {
    // Empty means there is no tree at all, which differs from a tree holding zero nodes.
    std::optional<std::vector<velk::model::ProductGroupNode>> tree;
    std::optional<velk::model::ProductGroupId> groupFilter;
    std::optional<velk::model::ProductExclusiveStatusFilter> viewFilter;
    velk::model::details::ProductStatusSets::Sizes sizes;
};

class FakeGroupSource final : public velk::util::rml::ProductGroupTable::Source {
public:
    // Both references are stored, so the state and the bus must outlive the source.
    FakeGroupSource(GroupState& state, velk::model::events::EventBroadcaster& bus) : m_state(state), m_bus(bus) {}

    std::optional<std::vector<velk::model::ProductGroupNode>> getProductGroupsTree() const override { return m_state.tree; }
    std::optional<velk::model::ProductGroupId> getProductGroupFilter() const override { return m_state.groupFilter; }
    std::optional<velk::model::ProductExclusiveStatusFilter> getProductExclusiveStatusFilter() const override
    {
        return m_state.viewFilter;
    }
    velk::model::details::ProductStatusSets::Sizes getStatusSetSizes() const override { return m_state.sizes; }
    void setProductGroupFilter(velk::model::ProductGroupId group) override
    {
        // An empty optional compares unequal to any group, so the first set counts as a change.
        // Setting group 5 twice broadcasts once.
        if (m_state.groupFilter != group) {
            // Stored before the broadcast, so a listener that reads the filter back while handling
            // the event gets the new value.
            m_state.groupFilter = group;
            m_bus.broadcast(velk::model::events::ProductGroupFilterChanged{});
        }
    }
    void clearProductGroupFilter() override
    {
        if (m_state.groupFilter) {
            m_state.groupFilter.reset();
            m_bus.broadcast(velk::model::events::ProductGroupFilterChanged{});
        }
    }
    void setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter filter) override
    {
        if (m_state.viewFilter != filter) {
            m_state.viewFilter = filter;
            m_bus.broadcast(velk::model::events::ProductExclusiveStatusFilterChanged{});
        }
    }
    void clearProductExclusiveStatusFilter() override
    {
        // Clearing an unset filter broadcasts nothing, so a repeated clear yields one event in
        // total.
        if (m_state.viewFilter) {
            m_state.viewFilter.reset();
            m_bus.broadcast(velk::model::events::ProductExclusiveStatusFilterChanged{});
        }
    }

private:
    GroupState& m_state;
    velk::model::events::EventBroadcaster& m_bus;
};

/** A settings-like document with the status table in its scroll container, and a
    manage-products-like one with the two group tables and their clear buttons, beside it so that
    clicks reach both. */
inline constexpr const char* kStatusDocument = R"(<rml><head>
<link type="text/rcss" href="/css/default.rcss"/>
<link type="text/rcss" href="/css/app.rcss"/>
<link type="text/template" href="/gui/status-row-template.rml"/>
<link type="text/template" href="/gui/status-sub-row-template.rml"/>
</head><body id="settings-doc" style="width: 1000px;">
<div class="status-table-container" style="height: 2000px; width: 1000px;"><table id="status-table"></table></div>
</body></rml>)";

// The left offset of 1000px equals the status body's width, so this body starts where that one
// ends and spans 1000 to 1200 across.
inline constexpr const char* kGroupDocument = R"(<rml><head>
<link type="text/rcss" href="/css/default.rcss"/>
<link type="text/rcss" href="/css/app.rcss"/>
<link type="text/template" href="/gui/product-group-row-template.rml"/>
</head><body id="root" style="position: absolute; left: 1000px; top: 0; width: 200px;">
<div class="product-group-container">
<table id="product-group-table-top" class="product-group-table"></table>
<div id="product-group-clear-btn" class="widget-actions">Clear Selection</div>
<table id="product-group-table-bottom" class="product-group-table"></table>
<div id="product-filter-view-clear-btn" class="widget-actions">Clear Selection</div>
</div>
</body></rml>)";

/** The inspect fixture's engine and controller with both documents loaded; events reach the
    views with `deliver`. */
struct StatusViewsFixture : InspectDocumentFixture {
    // Members declared further down are initialised before this body runs, so their null defaults
    // do not overwrite the loaded documents.
    StatusViewsFixture()
    {
        statusDocument = engine.Load(kStatusDocument);
        groupDocument = engine.Load(kGroupDocument);
        update();
    }

    std::unique_ptr<velk::util::rml::StatusTable> makeStatusTable()
    {
        return std::make_unique<velk::util::rml::StatusTable>(&controller, statusDocument,
                                                              std::make_unique<FakeStatusSource>(status));
    }
    // The callback captures the fixture and the source refers to its state and bus, so the
    // returned table must be destroyed before the fixture.
    std::unique_ptr<velk::util::rml::ProductGroupTable> makeGroupTable()
    {
        return std::make_unique<velk::util::rml::ProductGroupTable>(
            &controller, groupDocument, [this] { ++rowsChanged; },
            std::make_unique<FakeGroupSource>(groups, *controller.getEventBroadcaster()));
    }

    // With no argument the type must be named and a default event is sent; with one, the type is
    // deduced.
    template<typename E>
    void publish(E event = {})
    {
        controller.getEventBroadcaster()->broadcast(event);
        deliver();
    }
    void deliver() { controller.getEventBroadcaster()->handleUpdateNowIfNeeded(); }

    Rml::ElementDocument* statusDocument = nullptr;
    Rml::ElementDocument* groupDocument = nullptr;
    StatusState status;
    GroupState groups;
    // Counts callbacks from every group table made by this fixture and is not reset between them.
    int rowsChanged = 0;
};

} // namespace tovlin::test

/*
 * Checks how service state turns into the values and flags that the RmlUi documents show. The
 * plain tests pass hand-made facts to free rule functions and compare the results, with no engine
 * or service running. The fixture tests build the binder and its documents, start the service and
 * then push from both ends: they dispatch element events or publish model events, and read back
 * service getters, element attributes and the shown model. Order matters there: documents exist
 * before the service starts, sign-in comes next, and pending service events are delivered before
 * the model is read.
 */
#include "BinderFixture.h"

#include "model/ProductData.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"
#include "support/JuceEnvironment.h"
#include "util/model/ReleaseNotes.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/ElementInstancer.h>
#include <Rml/Factory.h>
#include <Rml/Input.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovlin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velk::model::PartnerId;
using velk::model::ProductId;
using velk::model::details::SemanticVersion;
namespace binder = velk::util::model::binder;

TEST(BinderStateRules, TheActionScopeFollowsTheSelectionOnlyWhenAsked)
{
    struct Case {
        bool selectedOnly;
        std::int64_t count;
        bool follows;
        bool expected;
    };
    // The rows fit one rule: with follows set the result is count > 0, otherwise it is
    // selectedOnly && count > 0. So {true, 2, false} keeps true, while {true, 0, false} gives
    // false although no switch was asked for.
    const Case cases[] = {
        {false, 1, true, true},   // the first selection switches to the selection
        {true, 0, true, false},   // the last deselection switches back
        {true, 2, false, true},   // "Selected Only" with a selection
        {false, 2, false, false}, // "All Products" while products are selected stays until the next change
        {true, 0, false, false},  // never the selection when nothing is selected
    };
    for (const auto& c : cases)
        EXPECT_EQ(binder::nextSelectedOnly(c.selectedOnly, c.count, c.follows), c.expected)
            << c.selectedOnly << " " << c.count << " " << c.follows;
}

TEST(BinderStateRules, AllProductsActionsFollowListCompletenessAndCounters)
{
    // The six flags are given by position here and in the rows below, so reordering the members of
    // ActionFlags would change what a row means without a compile error.
    const binder::ActionFlags all{true, true, true, true, true, true};
    // A list that is not complete, with every location and target in order. The three counters and
    // listComplete keep their defaults, and the "counters 0" rows depend on those defaults being 0
    // and false.
    binder::ListActionFacts base;
    base.hasTargetPartner = true;
    base.ownedProductsKnown = true;
    base.anyQueuedTask = true;
    base.contentLocationValid = true;
    base.downloadLocationValid = true;
    // Each row changes its own copy, so base stays as set above and one row cannot affect the
    // next.
    const auto with = [&](auto change) {
        auto facts = base;
        change(facts);
        return facts;
    };
    const auto counters = [](binder::ListActionFacts& f) { f.onDiskCounter = f.updateCounter = f.repairCounter = 3; };
    struct Case {
        const char* name;
        binder::ListActionFacts facts;
        binder::ActionFlags expected;
    };
    // Read the rows against base. Counters at 0 clear the third, fourth and sixth flags. An
    // invalid download location clears the first alone, unknown owned products the first and
    // fifth, and empty queues the second alone. Without a target partner just the second remains.
    // For a complete list the listed flags come on top: none listed gives no action even with
    // counters at 3, and all listed with counters 0 still gives {true, true, false, false, true,
    // false}.
    const Case cases[] = {
        {"incomplete, counters 0", base, {true, true, false, false, true, false}},
        {"incomplete, counters above 0", with(counters), all},
        {"incomplete, download location invalid", with([&](auto& f) { counters(f); f.downloadLocationValid = false; }),
         {false, true, true, true, true, true}},
        {"incomplete, owned products unknown", with([&](auto& f) { counters(f); f.ownedProductsKnown = false; }),
         {false, true, true, true, false, true}},
        {"no target partner", with([&](auto& f) { counters(f); f.hasTargetPartner = false; }),
         {false, true, false, false, false, false}},
        {"complete, no listed product qualifies", with([&](auto& f) { counters(f); f.listComplete = true; }), {}},
        {"complete, every action qualifies", with([&](auto& f) { counters(f); f.listComplete = true; f.listed = all; }),
         all},
        {"complete, counters 0", with([&](auto& f) { f.listComplete = true; f.listed = all; }),
         {true, true, false, false, true, false}},
        {"empty queues", with([&](auto& f) { counters(f); f.anyQueuedTask = false; }), {true, false, true, true, true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(binder::listActionFlags(c.facts), c.expected) << c.name;
}

TEST(BinderStateRules, ImportPhasesAndTheUpdatePanel)
{
    using Phase = velk::model::ImportState::Phase;
    struct PhaseCase {
        Phase phase;
        binder::ImportPhase expected;
    };
    // No phase sets more than one flag. A paused import is recognised by all four being false, and
    // downloading while installing has the fourth flag instead of the second and third together.
    const PhaseCase phases[] = {
        {Phase::kWaiting, {true, false, false, false}},
        {Phase::kPaused, {false, false, false, false}},
        {Phase::kDownloading, {false, true, false, false}},
        {Phase::kInstalling, {false, false, true, false}},
        {Phase::kDownloadingAndInstalling, {false, false, false, true}},
    };
    for (const auto& c : phases) {
        velk::model::ImportState state;
        state.phase = c.phase;
        // Set for every phase, so the record has to report canceling whatever the phase is.
        state.isCancelled = true;
        const auto record = binder::makeImportState(ProductId{5}, state);
        EXPECT_EQ(record.phase.isWaiting, c.expected.isWaiting) << static_cast<int>(c.phase);
        EXPECT_EQ(record.phase.isDownloading, c.expected.isDownloading) << static_cast<int>(c.phase);
        EXPECT_EQ(record.phase.isInstalling, c.expected.isInstalling) << static_cast<int>(c.phase);
        EXPECT_EQ(record.phase.isMixedImporting, c.expected.isMixedImporting) << static_cast<int>(c.phase);
        EXPECT_TRUE(record.isCanceling);
        EXPECT_EQ(record.productId, ProductId{5});
    }

    const auto running = SemanticVersion::make(1, 2, 3);
    const auto latest = [](SemanticVersion version, bool mandatory) {
        return std::optional(velk::model::LatestVersionInfo{version, mandatory, "https://x/setup.exe", std::nullopt});
    };
    // The panel needs a known latest version that is both newer than the running one and
    // mandatory. Against 1.2.3, a mandatory 1.3.0 shows it; an optional 1.3.0, a mandatory 1.2.3
    // and a mandatory 1.2.2 do not.
    EXPECT_FALSE(binder::showsUpdatePanel(running, std::nullopt));
    EXPECT_TRUE(binder::showsUpdatePanel(running, latest(SemanticVersion::make(1, 3, 0), true)));
    EXPECT_FALSE(binder::showsUpdatePanel(running, latest(SemanticVersion::make(1, 3, 0), false)));
    EXPECT_FALSE(binder::showsUpdatePanel(running, latest(running, true)));
    EXPECT_FALSE(binder::showsUpdatePanel(running, latest(SemanticVersion::make(1, 2, 2), true)));
}

TEST(BinderStateRules, ASettingsTabShowsItsFlagAloneAndAnotherValueNone)
{
    using binder::SettingsTab;
    for (const SettingsTab tab :
         {SettingsTab::kMainTab, SettingsTab::kVersionTab, SettingsTab::kStatusTab, SettingsTab::kAccountTab}) {
        // A fresh Data for each tab, so a flag that is true can come from this call alone.
        binder::Data data;
        EXPECT_TRUE(binder::showSettingsTab(data, tab));
        EXPECT_EQ(data.settingsMainTabVisible, tab == SettingsTab::kMainTab);
        EXPECT_EQ(data.settingsVersionTabVisible, tab == SettingsTab::kVersionTab);
        EXPECT_EQ(data.settingsStatusTabVisible, tab == SettingsTab::kStatusTab);
        EXPECT_EQ(data.settingsAccountTabVisible, tab == SettingsTab::kAccountTab);
    }
    binder::Data data;
    // The cast makes a value that is none of the tabs above. The function reports that by
    // returning false, and no flag is set.
    EXPECT_FALSE(binder::showSettingsTab(data, static_cast<SettingsTab>(7)));
    EXPECT_FALSE(data.settingsMainTabVisible || data.settingsVersionTabVisible || data.settingsStatusTabVisible
                 || data.settingsAccountTabVisible);
}

TEST(ReleaseNotes, UnderscoresStayAndMarkupIsReducedToPlainFormatting)
{
    // Markdown usually reads underscores as emphasis. Here they must come through unchanged, or
    // identifiers such as snake_case_name would lose characters.
    EXPECT_THAT(velk::util::model::releaseNotesRml("Fixed _word_ and __both__ in snake_case_name"),
                HasSubstr("Fixed _word_ and __both__ in snake_case_name"));
    EXPECT_THAT(velk::util::model::releaseNotesRml("**bold** <b>x</b>"), HasSubstr("<b>x</b>"));
    // In RML a data-event-click attribute binds a callback and double braces read a model
    // variable, so notes carrying either would act on the application instead of being plain text.
    // The image must go together with its path.
    const auto hostile = velk::util::model::releaseNotesRml(
        "<div data-event-click=\"signOut()\">x</div>\n\n<img src=\"/etc/passwd\">\n\n{{userEmail}}");
    EXPECT_THAT(hostile, Not(HasSubstr("data-event")));
    EXPECT_THAT(hostile, Not(HasSubstr("img")));
    EXPECT_THAT(hostile, Not(HasSubstr("passwd")));
    EXPECT_THAT(hostile, Not(HasSubstr("{{")));
    EXPECT_THAT(velk::util::model::releaseNotesRml("## 2.0\n\n- one\n- two"),
                ::testing::AllOf(HasSubstr("<h2>2.0</h2>"), HasSubstr("<li>one</li>")));

    // Notes that escaping makes longer than data-rml takes keep their paragraphs, cut visibly.
    const auto braces = velk::util::model::releaseNotesRml("# 1.2\n\n" + std::string(60 * 1024, '{') + "\n\n- last");
    // The 61440 braces grow to six characters each as "&#123;", about 368640 in all, which is over
    // the 262144 allowed here. The result therefore has to be cut.
    EXPECT_LE(braces.size(), 256u * 1024u);
    EXPECT_TRUE(braces.starts_with("<h1>1.2</h1><p>&#123;&#123;")) << braces.substr(0, 40);
    // The cut falls after a whole entity, then come a space, an ellipsis in UTF-8 and the closing
    // tag. Cutting inside "&#123;" or leaving the paragraph open would give broken RML. The list
    // item after the braces no longer fits.
    EXPECT_TRUE(braces.ends_with("&#123; \xE2\x80\xA6</p>"))
        << braces.substr(braces.size() - std::min<std::size_t>(braces.size(), 40));
}

/** A text field that counts the writes of its "value" attribute. */
class CountingField : public Rml::Element {
public:
    using Rml::Element::Element;
    void OnAttributeChange(const Rml::ElementAttributes& changed) override
    {
        // The base class handles the change first, as it would without the counter. Only the
        // attributes being written arrive in changed, so writes of other attributes are not
        // counted.
        Rml::Element::OnAttributeChange(changed);
        if (changed.contains("value"))
            ++valueWrites;
    }
    int valueWrites = 0;
};

// BinderFixture brings the engine, controller and document helpers used below. GoogleTest creates
// a new object for each TEST_F, so members of the fixture do not carry over between tests.
class BinderStateUpdatesTest : public ::testing::Test, public BinderFixture {};

TEST_F(BinderStateUpdatesTest, SearchFieldsFeedTheServiceAndTheirPlaceholders)
{
    // Outlives the engine, which releases the fields through it.
    static Rml::ElementInstancerGeneric<CountingField> fields;
    // Must come before the documents are made: the tag's instancer is looked up when an element is
    // created, so a later registration would leave other elements in place and the dynamic_cast
    // below would yield null.
    Rml::Factory::RegisterElementInstancer("texteditor", &fields);
    makeBinderAndDocuments();
    ASSERT_TRUE(startService());

    struct Field {
        const char* document;
        const char* field;
        const char* placeholder;
        std::function<std::string()> serviceFilter;
    };
    const Field searchFields[] = {
        {"root", "product-search-filter", "product-search-placeholder", [&] { return service().getSearchFilter(); }},
        {"product-inspect-document", "search-input", "search-placeholder",
         [&] { return service().getInspectSearchFilter(); }},
    };
    for (const auto& f : searchFields) {
        SCOPED_TRACE(f.field);
        auto* field = dynamic_cast<CountingField*>(document(f.document)->GetElementById(f.field));
        ASSERT_NE(field, nullptr);
        Rml::Element* placeholder = document(f.document)->GetElementById(f.placeholder);
        ASSERT_NE(placeholder, nullptr);
        // Read on demand from the element's property. No update() runs between an event and this
        // check, so the placeholder has to switch while the event is being handled.
        const auto visibility = [&] { return placeholder->GetProperty("visibility")->ToString(); };

        // Typing: the field writes its value, each key-up hands it to the service.
        for (const char* text : {"a", "ab"}) {
            field->SetAttribute("value", std::string(text));
            // Sampled after the test's own write and before the key-up, so any increase comes from
            // the binder writing the value back.
            const int writes = field->valueWrites;
            field->DispatchEvent(Rml::EventId::Keyup, Rml::Dictionary());
            EXPECT_EQ(f.serviceFilter(), text);
            EXPECT_EQ(field->valueWrites, writes); // an equal value is not written back
            EXPECT_EQ(visibility(), "hidden");
        }
        field->SetAttribute("value", std::string());
        field->DispatchEvent(Rml::EventId::Change, Rml::Dictionary());
        EXPECT_EQ(visibility(), "visible");
        EXPECT_EQ(f.serviceFilter(), "ab"); // a change alone does not search

        // Key presses go to the focused element, so the field must hold the focus before Escape
        // can be seen to take it away.
        ASSERT_TRUE(field->Focus());
        EXPECT_EQ(engine->GetContext().GetFocusElement(), field);
        engine->GetContext().ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
        EXPECT_NE(engine->GetContext().GetFocusElement(), field);
    }

    // The product search marks "searchFilter" without asking for an update (with the field and its
    // placeholder already in step; the open screen's endless spinner goes first: it asks for every
    // frame).
    document("open-screen")->Close();
    Rml::Element* productField = document("root")->GetElementById("product-search-filter");
    // The loop left this field empty while the service still holds "ab". Writing "ab" again brings
    // the two back in step.
    productField->SetAttribute("value", std::string("ab"));
    productField->DispatchEvent(Rml::EventId::Change, Rml::Dictionary());
    update();
    update();
    const double before = engine->GetContext().GetNextUpdateDelay();
    // A delay of 0 would mean a frame is already wanted, and the comparison after the event would
    // then prove nothing.
    ASSERT_GT(before, 0.0);
    publish(velk::model::events::ProductSearchFilterChanged{});
    // The variable is marked dirty but the delay stays as it was, so the new value waits for the
    // next frame that something else causes.
    EXPECT_TRUE(engine->GetContext().GetDataModel("ProductsService").GetModelHandle().IsVariableDirty("searchFilter"));
    EXPECT_EQ(engine->GetContext().GetNextUpdateDelay(), before);
    EXPECT_EQ(shown().text("searchFilter"), "ab");
    EXPECT_EQ(document("root")->GetElementById("product-search-filter")->GetAttribute<int>("maxlength", 0), 255);
}

TEST_F(BinderStateUpdatesTest, AFilterEventLateAfterTypingKeepsTheNewerKeysAndAnOutsideChangeReachesTheField)
{
    makeBinderAndDocuments();
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    // The inspector's field follows the service while a product is inspected.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service().getListedProducts().empty(); }));
    publish(velk::model::events::ProductInspect{service().getListedProducts().front()});
    ASSERT_TRUE(shown().is("productInspect.hasValue"));
    // Service events wait on this bus until handleUpdateNowIfNeeded() delivers them, which lets
    // the test put a keystroke between a change and its event.
    auto& bus = *controller->getEventBroadcaster();

    struct Field {
        const char* document;
        const char* field;
        std::function<std::string()> serviceFilter;
        std::function<void(const std::string&)> setElsewhere;
    };
    const Field searchFields[] = {
        {"root", "product-search-filter", [&] { return service().getSearchFilter(); },
         [&](const std::string& text) { service().setSearchFilter(text); }},
        {"product-inspect-document", "search-input", [&] { return service().getInspectSearchFilter(); },
         [&](const std::string& text) { service().setInspectSearchFilter(text); }},
    };
    for (const auto& f : searchFields) {
        SCOPED_TRACE(f.field);
        Rml::Element* field = document(f.document)->GetElementById(f.field);
        ASSERT_NE(field, nullptr);
        // The default tells a missing attribute apart from an empty text.
        const auto value = [field] { return field->GetAttribute<Rml::String>("value", "<none>"); };

        // "c" went to the service at its key-up; "d" is typed before the service's event of "c"
        // is delivered, and its own key-up comes after it.
        field->SetAttribute("value", std::string("abc"));
        field->DispatchEvent(Rml::EventId::Keyup, Rml::Dictionary());
        ASSERT_EQ(f.serviceFilter(), "abc");
        // Without a pending event the next steps would not test a late delivery.
        ASSERT_TRUE(bus.isUpdatePending());
        // No key-up follows yet, so the service still holds "abc" while the field shows "abcd".
        // Delivering the event must not put the older text back.
        field->SetAttribute("value", std::string("abcd"));
        bus.handleUpdateNowIfNeeded();
        EXPECT_EQ(value(), "abcd");
        field->DispatchEvent(Rml::EventId::Keyup, Rml::Dictionary());
        bus.handleUpdateNowIfNeeded();
        EXPECT_EQ(f.serviceFilter(), "abcd");
        EXPECT_EQ(value(), "abcd");

        // A filter the service gets from elsewhere is shown in the field.
        f.setElsewhere("xyz");
        bus.handleUpdateNowIfNeeded();
        EXPECT_EQ(value(), "xyz");
        // Typing goes on from there.
        field->SetAttribute("value", std::string("xyzw"));
        field->DispatchEvent(Rml::EventId::Keyup, Rml::Dictionary());
        bus.handleUpdateNowIfNeeded();
        EXPECT_EQ(f.serviceFilter(), "xyzw");
        EXPECT_EQ(value(), "xyzw");
    }
}

TEST_F(BinderStateUpdatesTest, SignedInTheModelShowsAccountsLocationsAndTheSelection)
{
    makeBinderAndDocuments({}, {"actionItemsAll"});
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    const auto& partners = service().getAvailablePartners();
    ASSERT_EQ(partners.size(), 3u);
    ASSERT_FALSE(service().getAccountEmail(partners[2].id).has_value()); // the last partner is not linked
    // All three partners get a location, the unlinked one too, so its absence from the rows below
    // comes from the missing account and not from a missing location.
    for (std::size_t i = 0; i < partners.size(); ++i) {
        const auto location = folder.path() / ("content-" + std::to_string(i));
        std::filesystem::create_directories(location);
        service().setContentLocation(partners[i].id, location.string());
    }
    ASSERT_TRUE(pumpMessagesUntil([&] { return service().getContentLocations().size() == 3; }));

    publish(velk::model::events::UserAccountsChanged{});
    EXPECT_EQ(shown().text("userEmail"), service().getAccountEmail(service().getTargetPartnerId()).value());
    publish(velk::model::events::DownloadLocationsChanged{});
    // The documents read partner ids in their published form.
    constexpr std::int64_t kPublished = std::int64_t{4} << 32;
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < shown().size("contentLocations"); ++i) {
        const std::string row = "contentLocations[" + std::to_string(i) + "]";
        // The published form adds 4 << 32, which is 17179869184. An id of 1 would be read as
        // 17179869185, and the subtraction gives 1 back.
        rows.push_back(shown().number(row + ".partner.id") - kPublished);
        EXPECT_TRUE(shown().is(row + ".partner.isConnected"));
        EXPECT_THAT(shown().text(row + ".hint"), ::testing::AnyOf("+/BRAND-NAME/PRODUCT-NAME", "+/PRODUCT-NAME"));
    }
    EXPECT_THAT(rows, ::testing::ElementsAre(partners[0].id.value, partners[1].id.value));
    Rml::Element* downloadField = document("settings-doc")->GetElementById("downloadLocationInput");
    EXPECT_EQ(downloadField->GetNumChildren(), 1);
    EXPECT_FALSE(downloadField->IsClassSet("error"));

    // The selection: first product selected switches the scope to it, "All Products" stays until the
    // next change, the last deselection switches back.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service().getListedProducts().empty(); }, std::chrono::seconds(30)));
    // Keeps the first owned product in list order; ids for which the service returns no product
    // are skipped.
    std::optional<ProductId> owned;
    for (const auto id : service().getListedProducts())
        if (const auto* product = service().getProduct(id); product != nullptr && product->isOwned && !owned)
            owned = id;
    ASSERT_TRUE(owned.has_value());
    // Its version record arrives after the list.
    ASSERT_TRUE(pumpMessagesUntil([&] { return service().getDownloadProductErrors(*owned).none(); },
                                  std::chrono::seconds(30)));
    auto& bus = *controller->getEventBroadcaster();
    // Selecting leaves an event on the bus, and the model shows the new scope and counter once
    // that event is delivered.
    service().select(*owned);
    bus.handleUpdateNowIfNeeded();
    EXPECT_TRUE(shown().is("multiSelection.isSelectedOnly"));
    EXPECT_GE(shown().number("multiSelection.selectionCounter"), 1);
    EXPECT_TRUE(shown().is("multiSelection.canDownload")); // owned and not on disk, with valid locations
    EXPECT_TRUE(shown().is("multiSelection.isAnyActionEnabled"));
    // A small document bound to the same data model, so a click in it runs the model's own
    // actionItemsAll callback.
    Rml::ElementDocument* menu = engine->Load(
        "<rml><body data-model='ProductsService'><p id='all' data-event-click='actionItemsAll'>all</p></body></rml>");
    ASSERT_NE(menu, nullptr);
    menu->GetElementById("all")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary()); // "All Products"
    EXPECT_FALSE(shown().is("multiSelection.isSelectedOnly"));
    // The selection itself has not changed since the click. The event alone makes the scope follow
    // it again, as in the rule's row {false, 1, true}.
    publish(velk::model::events::SelectionChanged{});
    EXPECT_TRUE(shown().is("multiSelection.isSelectedOnly"));
    // With the count at 0 the scope goes back to all products, as in the rule's row {true, 0,
    // true}.
    service().deselectAll();
    bus.handleUpdateNowIfNeeded();
    EXPECT_FALSE(shown().is("multiSelection.isSelectedOnly"));
    EXPECT_EQ(shown().number("multiSelection.selectionCounter"), 0);
}

} // namespace
} // namespace tovlin::test

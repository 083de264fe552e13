#include "data/DataFixture.h"
#include "testing/Input.h"

#include "Rml/Debug.h"

namespace Rml::Testing {
namespace {

class DataControllers : public DataFixture {
protected:
    void SetUp() override
    {
        DataFixture::SetUp();
        for (const char* name : {"confirmReply", "alertBgkFadeOut", "menuOpen", "setTargetPartner", "setSortBy"})
            Record(name);
        // As the program's handler: records, then sends "close" from the element whose listener runs.
        ASSERT_TRUE(constructor.BindEventCallback("alertClick", [this](DataModelHandle, Event& event, const VariantList& arguments) {
            calls.push_back({"alertClick", arguments, event.GetCurrentElement()});
            event.GetCurrentElement()->DispatchEvent("close", {});
        }));
    }

    /** Every element a block at least 10 px high, so each can be clicked at its centre; a label
        inside a checkbox is hidden, so a click on the box reaches the box. */
    ElementDocument* Load(const String& body_rml)
    {
        return DataFixture::Load(body_rml, "* { display: block; min-height: 10px; } .label { display: none; }");
    }

    /** Moves the mouse onto the element, then presses and releases the left button. */
    static void Click(Element* element) { Testing::Click(*element); }

    Element* First(const String& class_name) const
    {
        const ElementList elements = ByClass(class_name);
        return elements.empty() ? nullptr : elements.front();
    }
};

// Row 14: scripts call their callbacks in order with typed arguments; events bubble to ancestors.
TEST_F(DataControllers, EventScriptsCallTheirCallbacksInOrderWithTypedArguments)
{
    data.partners = {{{7}, "Seven", false, {}}};
    ASSERT_TRUE(Load(R"rml(<div id="container" data-model="ProductsService" data-event-close="alertBgkFadeOut">
        <div class="alert" data-for="it : partners">
            <span class="yes" data-event-click="alertClick; confirmReply(true)"/>
            <span class="bare" data-event-click="menuOpen"/>
            <span class="partner" data-event-click="setTargetPartner(it.id)"/>
            <span class="sort" data-event-click="setSortBy('2')"/>
            <span class="unknown" data-event-click="unknownCallback(); menuOpen()"/>
        </div>
    </div>)rml"));
    Element* container = ById("container");

    Click(First("yes"));
    EXPECT_EQ(CallNames(), (StringList{"alertClick", "alertBgkFadeOut", "confirmReply"}));
    EXPECT_TRUE(calls[0].arguments.empty());
    EXPECT_EQ(calls[1].current, container); // "close" bubbled up from the button
    ASSERT_EQ(calls[2].arguments.size(), 1u);
    EXPECT_EQ(calls[2].arguments[0].GetType(), Variant::BOOL);
    EXPECT_TRUE(calls[2].arguments[0].Get<bool>());

    calls.clear();
    Click(First("bare"));
    Click(First("partner"));
    Click(First("sort"));
    ASSERT_EQ(CallNames(), (StringList{"menuOpen", "setTargetPartner", "setSortBy"}));
    EXPECT_TRUE(calls[0].arguments.empty());
    ASSERT_EQ(calls[1].arguments.size(), 1u);
    EXPECT_EQ(calls[1].arguments[0].GetType(), Variant::INT64);
    EXPECT_EQ(calls[1].arguments[0].Get<std::int64_t>(), kPartnerTag + 7);
    ASSERT_EQ(calls[2].arguments.size(), 1u);
    EXPECT_EQ(calls[2].arguments[0].GetType(), Variant::STRING);
    EXPECT_EQ(calls[2].arguments[0].Get<String>(), "2");

    // An unbound name is skipped with one warning; the rest of the script runs each time.
    calls.clear();
    Click(First("unknown"));
    Click(First("unknown"));
    EXPECT_EQ(CallNames(), (StringList{"menuOpen", "menuOpen"}));
    EXPECT_EQ(Warnings("unknownCallback"), 1u);
    EXPECT_EQ(Warnings(), 1u);
}

// Row 15: data-checked shows the value and writes the click back.
TEST_F(DataControllers, CheckedWritesABoolThroughItsAddressAndRefusesReadOnlyValues)
{
    data.confirmAlerts = {MakeAlert("Remove?")};
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService">
        <div class="alert" data-for="it : confirmAlerts">
            <input type="checkbox" class="ask" data-checked="it.doNotAskAgain"><span class="label">x</span></input>
        </div>
        <input type="checkbox" id="read-only" data-checked="readOnly"/>
    </div>)rml"));
    Element* box = First("ask");
    EXPECT_FALSE(box->HasAttribute("checked"));
    EXPECT_FALSE(box->IsPseudoClassSet("checked"));

    Click(box);
    EXPECT_TRUE(data.confirmAlerts[0].doNotAskAgain);
    EXPECT_TRUE(handle.IsVariableDirty("confirmAlerts"));
    context->Update();
    EXPECT_TRUE(box->HasAttribute("checked"));
    EXPECT_TRUE(box->IsPseudoClassSet("checked"));

    // A "change" from inside the box is not its own.
    First("label")->DispatchEvent("change", {{"value", Variant("")}});
    EXPECT_TRUE(data.confirmAlerts[0].doNotAskAgain);

    // The program unticks it.
    data.confirmAlerts[0].doNotAskAgain = false;
    DirtyAndUpdate("confirmAlerts");
    EXPECT_FALSE(box->HasAttribute("checked"));
    EXPECT_FALSE(box->IsPseudoClassSet("checked"));

    // A value without a write function is refused, and the box shows the model's value again.
    Element* read_only = ById("read-only");
    Click(read_only);
    EXPECT_TRUE(read_only->HasAttribute("checked"));
    EXPECT_FALSE(data.readOnly.value);
    EXPECT_FALSE(handle.IsVariableDirty("readOnly"));
    EXPECT_EQ(Warnings("'readOnly' cannot be written"), 1u);
    context->Update();
    EXPECT_FALSE(read_only->HasAttribute("checked"));
    EXPECT_FALSE(read_only->IsPseudoClassSet("checked"));
}

// Row 16: removing a model with live documents detaches everything it bound.
TEST_F(DataControllers, RemovingTheModelDetachesViewsAndControllers)
{
    data.partners = {{{7}, "Seven", false, {}}, {{8}, "Eight", true, {}}};
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService">
        <p id="text" data-class-flagged="flag">{{a}}</p>
        <div class="partner" data-for="it : partners" data-event-click="setTargetPartner(it.id)">{{it.name}}</div>
        <input type="checkbox" id="box" data-checked="flag"/>
    </div>)rml"));
    const DataModelHandle old_handle = handle;
    EXPECT_TRUE(context->RemoveDataModel("ProductsService"));
    EXPECT_FALSE(context->RemoveDataModel("ProductsService"));
    EXPECT_FALSE(context->GetDataModel("ProductsService"));

    // Clicks call nothing; the checkbox writes nothing.
    Click(First("partner"));
    Click(ById("box"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(data.flag);

    // The old handle does nothing; the elements keep their last state.
    data.a = "changed";
    data.flag = false;
    data.partners.clear();
    DataModelHandle stale = old_handle;
    stale.DirtyVariable("a");
    stale.DirtyAllVariables();
    EXPECT_FALSE(stale.IsVariableDirty("a"));
    EXPECT_FALSE(constructor.Bind("late", &data.a));
    Debug::ResetStats();
    context->Update();
    EXPECT_EQ(Debug::GetStats().data_views_evaluated, 0u);
    EXPECT_EQ(TextOf(ById("text")), "first");
    EXPECT_TRUE(ById("text")->IsClassSet("flagged"));
    EXPECT_EQ(ByClass("partner").size(), 2u);
    EXPECT_EQ(Warnings(), 0u);

    // The name is free again, and the documents close cleanly.
    EXPECT_TRUE(context->CreateDataModel("ProductsService"));
    document->Close();
    context->Update();
    EXPECT_EQ(context->GetDocument("doc"), nullptr);
}

TEST_F(DataControllers, ACallbackMayRemoveTheModelThatRunsIt)
{
    ASSERT_TRUE(constructor.BindEventCallback("removeModel", [this](DataModelHandle model, Event&, const VariantList&) {
        calls.push_back({"removeModel", {}, nullptr});
        context->RemoveDataModel("ProductsService");
        model.DirtyVariable("a"); // the handle is already inert
        EXPECT_FALSE(model.IsVariableDirty("a"));
    }));
    data.partners = {{{7}, "Seven", false, {}}};
    ASSERT_TRUE(Load(R"rml(<div data-model="ProductsService" data-event-click="menuOpen">
        <div class="partner" data-for="it : partners" data-event-click="removeModel; confirmReply(true)">{{it.name}}</div>
    </div>)rml"));
    Click(First("partner"));
    // The script stops; the ancestor's listener was detached before the event reached it.
    EXPECT_EQ(CallNames(), (StringList{"removeModel"}));
    context->Update();
    Click(First("partner"));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DataControllers, DetachedViewsCatchUpWhenAttachedAgain)
{
    ASSERT_TRUE(Load(R"rml(<div id="parent" data-model="ProductsService"><p id="text">{{a}}</p></div>)rml"));
    Element* parent = ById("parent");
    ElementPtr detached = parent->RemoveChild(ById("text"));
    data.a = "while away";
    Debug::ResetStats();
    DirtyAndUpdate("a");
    EXPECT_EQ(Debug::GetStats().data_views_evaluated, 0u);
    EXPECT_EQ(TextOf(detached.get()), "first");

    Element* back = parent->AppendChild(std::move(detached));
    context->Update();
    EXPECT_EQ(TextOf(back), "while away");
    EXPECT_EQ(Debug::GetStats().data_views_evaluated, 1u);
}

} // namespace
} // namespace Rml::Testing

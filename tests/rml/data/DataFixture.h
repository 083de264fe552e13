#pragma once

#include "dom/ElementText.h"
#include "style/StyleFixture.h"

#include "Rml/Context.h"
#include "Rml/DataModelConstructor.h"
#include "Rml/ElementDocument.h"
#include "Rml/Event.h"

#include <cstdint>
#include <vector>

namespace Rml::Testing {

// Records in the shapes of the program's data model: an id published as a tagged 64-bit integer
// (read-only), nested records, lists of records and of strings.
struct PartnerId {
    std::uint32_t number = 0;
};
inline constexpr std::int64_t kPartnerTag = std::int64_t(4) << 32;

struct Partner {
    PartnerId id;
    String name;
    bool isChecked = false;
    std::vector<String> tags;
};
struct Notification {
    String src = "svg/warning-icon.svg";
    String tittle;
    bool closeOnlyOnClick = true;
};
struct DiskUsage {
    bool show = false;
    String location;
    double occupied = 0.0;
};
struct ConfirmAlert {
    String tittle;
    std::vector<String> chooserOptions;
    String chooserValue;
    bool doNotAskAgain = false;
    DiskUsage primaryDisk;
};
inline Notification MakeNotification(String tittle, bool close_only_on_click = true)
{
    Notification notification;
    notification.tittle = std::move(tittle);
    notification.closeOnlyOnClick = close_only_on_click;
    return notification;
}
inline ConfirmAlert MakeAlert(String tittle, std::vector<String> options = {}, String value = {}, DiskUsage disk = {})
{
    ConfirmAlert alert;
    alert.tittle = std::move(tittle);
    alert.chooserOptions = std::move(options);
    alert.chooserValue = std::move(value);
    alert.primaryDisk = std::move(disk);
    return alert;
}
/** A flag the documents may read but not write (a registered scalar without a write function). */
struct ReadOnlyFlag {
    bool value = false;
};

struct ModelData {
    String a = "first";
    String b = "second";
    String searchFilter;
    bool flag = true;
    std::int64_t count = 3;
    double ratio = 0.25;
    std::int64_t big = (std::int64_t(1) << 62) + 1;
    ReadOnlyFlag readOnly;
    std::vector<Partner> partners;
    std::vector<Notification> notifications;
    std::vector<ConfirmAlert> confirmAlerts;
};

/** One call of an event callback, as the model passed it. */
struct CallRecord {
    String name;
    VariantList arguments;
    Element* current = nullptr;
};

/** The data module's tests: a model "ProductsService" with ModelData bound (variables named as
    the members), documents loaded from memory. Callbacks bound with Record() log their calls. */
class DataFixture : public StyleFixture {
protected:
    void SetUp() override
    {
        StyleFixture::SetUp();
        constructor = context->CreateDataModel("ProductsService");
        ASSERT_TRUE(constructor);
        handle = constructor.GetModelHandle();
        ASSERT_TRUE(constructor.RegisterScalar<PartnerId>(
            [](const PartnerId* id, Variant& variant) { variant = kPartnerTag + id->number; }));
        ASSERT_TRUE(constructor.RegisterScalar<ReadOnlyFlag>(
            [](const ReadOnlyFlag* flag, Variant& variant) { variant = flag->value; }));
        ASSERT_TRUE(constructor.RegisterArray<std::vector<String>>());
        ASSERT_TRUE(constructor.RegisterStruct<Partner>()
                        .RegisterMember("id", &Partner::id)
                        .RegisterMember("name", &Partner::name)
                        .RegisterMember("isChecked", &Partner::isChecked)
                        .RegisterMember("tags", &Partner::tags));
        ASSERT_TRUE(constructor.RegisterStruct<Notification>()
                        .RegisterMember("src", &Notification::src)
                        .RegisterMember("tittle", &Notification::tittle)
                        .RegisterMember("closeOnlyOnClick", &Notification::closeOnlyOnClick));
        ASSERT_TRUE(constructor.RegisterStruct<DiskUsage>()
                        .RegisterMember("show", &DiskUsage::show)
                        .RegisterMember("location", &DiskUsage::location)
                        .RegisterMember("occupied", &DiskUsage::occupied));
        ASSERT_TRUE(constructor.RegisterStruct<ConfirmAlert>()
                        .RegisterMember("tittle", &ConfirmAlert::tittle)
                        .RegisterMember("chooserOptions", &ConfirmAlert::chooserOptions)
                        .RegisterMember("chooserValue", &ConfirmAlert::chooserValue)
                        .RegisterMember("doNotAskAgain", &ConfirmAlert::doNotAskAgain)
                        .RegisterMember("primaryDisk", &ConfirmAlert::primaryDisk));
        ASSERT_TRUE(constructor.RegisterArray<std::vector<Partner>>());
        ASSERT_TRUE(constructor.RegisterArray<std::vector<Notification>>());
        ASSERT_TRUE(constructor.RegisterArray<std::vector<ConfirmAlert>>());

        ASSERT_TRUE(constructor.Bind("a", &data.a));
        ASSERT_TRUE(constructor.Bind("b", &data.b));
        ASSERT_TRUE(constructor.Bind("searchFilter", &data.searchFilter));
        ASSERT_TRUE(constructor.Bind("flag", &data.flag));
        ASSERT_TRUE(constructor.Bind("count", &data.count));
        ASSERT_TRUE(constructor.Bind("ratio", &data.ratio));
        ASSERT_TRUE(constructor.Bind("big", &data.big));
        ASSERT_TRUE(constructor.Bind("readOnly", &data.readOnly));
        ASSERT_TRUE(constructor.Bind("partners", &data.partners));
        ASSERT_TRUE(constructor.Bind("notifications", &data.notifications));
        ASSERT_TRUE(constructor.Bind("confirmAlerts", &data.confirmAlerts));
    }

    /** Binds a callback that records its calls. */
    void Record(const String& name)
    {
        ASSERT_TRUE(constructor.BindEventCallback(name, [this, name](DataModelHandle, Event& event, const VariantList& arguments) {
            calls.push_back({name, arguments, event.GetCurrentElement()});
        }));
    }

    /** Loads and shows a document whose body (id "doc") holds `body_rml`, with a sheet holding
        `rcss`, then runs one Update. */
    ElementDocument* Load(const String& body_rml, const String& rcss = {}) { return LoadStyled(rcss, body_rml); }

    /** Marks a variable and runs one Update. */
    void DirtyAndUpdate(const String& variable)
    {
        handle.DirtyVariable(variable);
        context->Update();
    }

    ElementList ByClass(const String& class_name) const
    {
        ElementList elements;
        document->GetElementsByClassName(elements, class_name);
        return elements;
    }
    /** The text of the element's first child (a text node), or "-". */
    static String TextOf(const Element* element)
    {
        const Element* child = element ? element->GetFirstChild() : nullptr;
        return child && child->GetTagName() == "#text" ? Detail::TextOf(*child) : String("-");
    }
    /** Names of the recorded calls, in order. */
    StringList CallNames() const
    {
        StringList names;
        for (const CallRecord& call : calls)
            names.push_back(call.name);
        return names;
    }

    ModelData data;
    DataModelConstructor constructor;
    DataModelHandle handle;
    Vector<CallRecord> calls;
};

} // namespace Rml::Testing

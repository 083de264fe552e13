// rml_data_demo: a reduced notifications document bound to a model like the program's, stepped
// through adding toasts, closing one, and closing the last one (which trims the list), with the
// element tree printed after each step. Toasts do not animate here: the step that the end of a
// slide-out would run is called directly.

#include "testing/HeadlessEngine.h"
#include "testing/Input.h"

#include "Rml/Core.h"
#include "Rml/Debug.h"

#include <iostream>
#include <optional>
#include <vector>

namespace {

using Rml::String;

constexpr const char* kDocument = R"rml(<rml>
<head><title>Notifications</title></head>
<body id="notifications-overlay" class="overlay">
    <div class="notification-overlay column--right" data-model="ProductsService">
        <div class="notification" data-for="notifications" data-class-notimer="it.closeOnlyOnClick"
             data-event-close="notificationClose" data-event-hide="notificationClosed(it_index)">
            <svg class="notification-icon" data-attr-src="'/' + it.src"/>
            <span class="notification-text">{{it.tittle}}</span>
            <svg class="notification-close-icon" src="/svg/notification-close-icon.svg"
                 style="display: inline-block; width: 16px; height: 16px;" data-event-click="notificationClickClose"/>
            <span class="notification-desc">{{it.desc}}</span>
        </div>
    </div>
</body>
</rml>)rml";

/** One toast; the key and the shown flag are not visible to documents. */
struct Notification {
    std::optional<int> key;
    String src = "svg/warning-icon.svg";
    String tittle;
    String desc;
    bool closeOnlyOnClick = true;
    bool show = true;
};

struct Toasts {
    std::vector<Notification> notifications;
    Rml::DataModelHandle handle;

    void Display(int key, const String& title, const String& description)
    {
        for (const Notification& entry : notifications) {
            if (entry.key == key)
                return; // on screen already: the program pulses it
        }
        notifications.push_back({key, "svg/warning-icon.svg", title, description, true, true});
        handle.DirtyVariable("notifications");
    }

    /** Hides the toast at `index`; entries at the end go once none at or after them is shown. */
    void Closed(int index)
    {
        if (index < 0 || std::size_t(index) >= notifications.size())
            return;
        notifications[std::size_t(index)].show = false;
        while (!notifications.empty() && !notifications.back().show)
            notifications.pop_back();
        handle.DirtyVariable("notifications");
    }
};

bool Bind(Rml::Context& context, Toasts& toasts)
{
    Rml::DataModelConstructor constructor = context.CreateDataModel("ProductsService");
    if (!constructor)
        return false;
    auto notification = constructor.RegisterStruct<Notification>();
    notification.RegisterMember("src", &Notification::src)
        .RegisterMember("tittle", &Notification::tittle)
        .RegisterMember("desc", &Notification::desc)
        .RegisterMember("closeOnlyOnClick", &Notification::closeOnlyOnClick);
    if (!notification || !constructor.RegisterArray<std::vector<Notification>>())
        return false;
    toasts.handle = constructor.GetModelHandle();
    constructor.Bind("notifications", &toasts.notifications);
    constructor.BindEventCallback("notificationClickClose", [](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList&) {
        event.GetCurrentElement()->DispatchEvent("close", {});
    });
    constructor.BindEventCallback("notificationClose", [](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList&) {
        event.GetCurrentElement()->SetAttribute("close", "");
    });
    constructor.BindEventCallback("notificationClosed", [&toasts](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList& arguments) {
        if (arguments.size() == 1)
            toasts.Closed(arguments[0].Get<int>(-1));
    });
    return true;
}

/** What the end of a toast's slide-out does: mark it hidden and send "hide". */
void EndSlideOut(Rml::Element* toast)
{
    toast->SetAttribute("hide", "");
    toast->DispatchEvent("hide", {});
}

Rml::Element* Toast(Rml::ElementDocument& document, std::size_t index)
{
    Rml::ElementList toasts;
    document.GetElementsByClassName(toasts, "notification");
    return index < toasts.size() ? toasts[index] : nullptr;
}

/** Clicks the close icon of toast `index` with the mouse, then ends its slide-out. */
void CloseToast(Rml::ElementDocument& document, std::size_t index)
{
    Rml::Element* toast = Toast(document, index);
    Rml::ElementList icons;
    toast->GetElementsByClassName(icons, "notification-close-icon");
    Rml::Testing::Click(*icons.front());
    EndSlideOut(toast);
}

} // namespace

int main()
{
    Rml::Testing::HeadlessEngine engine;
    Toasts toasts;
    if (!Bind(engine.GetContext(), toasts)) {
        std::cerr << "the data model could not be set up\n";
        return 1;
    }
    Rml::ElementDocument* document = engine.Load(kDocument, "gui/notifications.rml");
    if (!document) {
        std::cerr << "the document did not load\n";
        return 1;
    }
    const auto step = [&](const char* title) {
        engine.Step(0.1);
        std::cout << "## " << title << " (notifications: " << toasts.notifications.size() << ")\n" << engine.Dump() << "\n";
    };

    step("loaded, no toast");
    toasts.Display(0, "Download failed", "The download did not finish.");
    toasts.Display(4, "No update information", "The latest version could not be read.");
    toasts.Display(8, "Products unavailable", "The product list could not be loaded.");
    toasts.Display(4, "No update information", "Shown once: the key is on screen.");
    step("add: three toasts (key 4 twice)");
    CloseToast(*document, 1);
    step("close: toast 1 is hidden, toast 2 keeps its element and index");
    CloseToast(*document, 2);
    step("trim: closing toast 2 drops entries 2 and 1");
    toasts.Display(9, "Sign-in failed", "Try again.");
    step("add: a new toast takes index 1 with a new element");

    std::size_t problems = 0;
    for (const auto& message : engine.System().Messages()) {
        if (message.type == Rml::Log::LT_WARNING || message.type == Rml::Log::LT_ERROR) {
            std::cout << "message: " << message.text << "\n";
            ++problems;
        }
    }
    const String leaks = engine.Shutdown();
    std::cout << (problems == 0 && leaks.empty() ? "no warnings, no leaks\n" : leaks);
    return problems == 0 && leaks.empty() ? 0 : 1;
}

#include "util/model/OverlayFixture.h"

#include "resources/EmbeddedResources.h"
#include "util/rml/FileInterface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace tovlin::test {
namespace {

std::string readFlowFile(const std::string& name)
{
    std::ifstream in(std::string(TOVLIN_RML_FLOWS_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool embeddedHolds(std::string_view name, std::string_view fragment)
{
    for (const auto& resource : velk::resources::embeddedResources()) {
        if (std::string_view(resource.name, resource.nameLength) == name)
            return std::string_view(resource.data, resource.size).find(fragment) != std::string_view::npos;
    }
    return false;
}

/** The overlay documents to test on: the program's own once they hold the alert and the toasts;
    until then the document engine's reduced copies of them (same classes, bindings and handlers,
    shorter slides), the alert with the do-not-ask-again label of the program's. Kept for the run. */
const std::map<std::string, std::string>& standInOverlays()
{
    static const std::map<std::string, std::string> overlays = [] {
        std::map<std::string, std::string> files;
        if (!embeddedHolds("gui/alert.rml", "alert-container")) {
            std::string alert = readFlowFile("gui/alert.rml");
            const std::string yes = "<input type=\"button\" class=\"btn yes-btn\"";
            alert.insert(alert.find(yes), "<span class=\"alert-ask-gain-label\" "
                                          "data-event-click=\"toggleConfirmDoNoAskAgain()\">Don't ask again</span>\n");
            files["gui/alert.rml"] = alert;
        }
        if (!embeddedHolds("gui/notifications.rml", "notification-overlay"))
            files["gui/notifications.rml"] = readFlowFile("gui/notifications.rml");
        if (!files.empty())
            files["css/flows.rcss"] = readFlowFile("css/flows.rcss");
        return files;
    }();
    return overlays;
}

} // namespace

OverlayFixture::OverlayFixture()
{
    for (const auto& [name, text] : standInOverlays())
        files.store().registerEntry(text.data(), text.size(), name);
    makeBinder();
    alertDocument = engine.LoadFile("gui/alert.rml");
    notificationsDocument = engine.LoadFile("gui/notifications.rml");
    EXPECT_NE(alertDocument, nullptr);
    EXPECT_NE(notificationsDocument, nullptr);
    frame();
}

void OverlayFixture::frame(double seconds)
{
    engine.Step(seconds);
    if (controller.runRmlUpdateCallbacks())
        engine.Step(0);
}

Rml::ElementList OverlayFixture::alerts()
{
    Rml::ElementList elements;
    if (alertDocument != nullptr)
        alertDocument->GetElementsByClassName(elements, "alert");
    return elements;
}

Rml::Element* OverlayFixture::alertContainer()
{
    return first(alertDocument, "alert-container");
}

Rml::ElementList OverlayFixture::toasts()
{
    Rml::ElementList elements;
    if (notificationsDocument != nullptr)
        notificationsDocument->GetElementsByClassName(elements, "notification");
    return elements;
}

Rml::Element* OverlayFixture::first(Rml::Element* root, const std::string& className)
{
    if (root == nullptr)
        return nullptr;
    Rml::ElementList elements;
    root->GetElementsByClassName(elements, className);
    return elements.empty() ? nullptr : elements.front();
}

} // namespace tovlin::test

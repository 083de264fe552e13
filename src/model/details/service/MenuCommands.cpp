#include "model/details/service/MenuCommands.h"

#include "debug/Log.h"
#include "model/details/service/CoreService.h"
#include "model/events/Events.h"

#include <array>

namespace velk::model::details::service {
namespace {

/** When a command is enabled. */
enum class Rule { kSignedIn, kSignedInAndNotFetching, kAlways };

struct Command {
    juce::CommandID id;
    const char* shortName;
    const char* description;
    /** Pressed with Ctrl; 0: no key. */
    int key;
    Rule rule;
};

constexpr std::array<Command, 11> kCommands{{
    {MenuCommands::kSignOut, "Sign Out", "Terminate authenticated user session", 'o', Rule::kSignedIn},
    {MenuCommands::kManageProducts, "Manage Products", "Open the products managing page", '.', Rule::kSignedIn},
    {MenuCommands::kRefreshProducts, "Refresh Products", "Display all available products", 'k',
     Rule::kSignedInAndNotFetching},
    {MenuCommands::kSettings, "Settings...", "Open the settings page", ',', Rule::kSignedIn},
    {MenuCommands::kCheckForUpdates, "Check for Updates", "Open the application version page", 'u', Rule::kSignedIn},
    {MenuCommands::kStatusPage, "Status Page", "Open the status page", 'i', Rule::kSignedIn},
    {MenuCommands::kAccountPage, "Account Page", "Open the account page", 'a', Rule::kSignedIn},
    {MenuCommands::kManual, "Manual", "Open the manual", 0, Rule::kAlways},
    {MenuCommands::kMigrationGuide, "Migration Guide", "Open the migration guide", 0, Rule::kAlways},
    {MenuCommands::kEula, "EULA", "Open the end-user license agreement", 0, Rule::kAlways},
    {MenuCommands::kContactSupport, "Contact Support", "Email requesting help with an issue", 0, Rule::kAlways},
}};

const Command* findCommand(juce::CommandID id)
{
    for (const auto& command : kCommands) {
        if (command.id == id)
            return &command;
    }
    return nullptr;
}

} // namespace

void MenuCommands::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (const auto& command : kCommands)
        commands.add(command.id);
}

void MenuCommands::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const auto* command = findCommand(commandID);
    if (command == nullptr) {
        QUARN_CHECK(false);
        return;
    }
    result.setInfo(command->shortName, command->description, "Menu", 0);
    const bool signedIn = m_service->hasRefreshToken();
    switch (command->rule) {
    case Rule::kSignedIn:
        result.setActive(signedIn);
        break;
    case Rule::kSignedInAndNotFetching:
        result.setActive(signedIn && !m_service->isFetchingFromServer());
        break;
    case Rule::kAlways:
        break;
    }
    if (command->key != 0)
        result.addDefaultKeypress(command->key, juce::ModifierKeys::commandModifier);
}

bool MenuCommands::perform(const InvocationInfo& info)
{
    auto& service = *m_service;
    switch (info.commandID) {
    case kSignOut:
        service.broadcastEvent<events::RequestSignOut>();
        return true;
    case kManageProducts:
        service.broadcastEvent<events::OpenProductsPage>();
        return true;
    case kRefreshProducts:
        service.refreshAllProducts();
        return true;
    case kSettings:
        service.broadcastEvent<events::OpenSettingsPage>();
        return true;
    case kCheckForUpdates:
        service.broadcastEvent<events::OpenTovlinVersionPage>();
        return true;
    case kStatusPage:
        service.broadcastEvent<events::OpenStatusPage>();
        return true;
    case kAccountPage:
        service.broadcastEvent<events::OpenAccountPage>();
        return true;
    case kManual:
        service.broadcastEvent<events::OpenManual>();
        return true;
    case kMigrationGuide:
        service.broadcastEvent<events::OpenMigrationGuide>();
        return true;
    case kEula:
        service.broadcastEvent<events::OpenEULA>();
        return true;
    case kContactSupport:
        service.broadcastEvent<events::ContactSupport>();
        return true;
    default:
        return false;
    }
}

} // namespace velk::model::details::service

/*
 * Keeps the fixed table of menu commands and turns a command id into an action on the service. A
 * caller gets a command from `all` or `find`, tests it with `isEnabled` and passes its id to
 * `perform`. The table holds the rule and the switch in `perform` holds the action; only the id
 * ties them, so a new command needs both.
 */
#include "model/details/service/MenuCommands.h"

#include "model/details/service/CoreService.h"
#include "model/events/Events.h"

#include <array>

namespace velk::model::details::service {
namespace {

using Rule = MenuCommands::Rule;

// The size is part of the type: a twelfth row does not compile until it is raised, while a size
// larger than the rows leaves zeroed entries with null names.
constexpr std::array<MenuCommands::Command, 11> kCommands{{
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

} // namespace

std::span<const MenuCommands::Command> MenuCommands::all() noexcept
{
    return kCommands;
}

// The pointer leads into the static table, so it stays valid and must not be freed.
const MenuCommands::Command* MenuCommands::find(int id) noexcept
{
    for (const auto& command : kCommands) {
        if (command.id == id)
            return &command;
    }
    return nullptr;
}

bool MenuCommands::isEnabled(const Command& command) const
{
    // Signed in means that a refresh token is held. With a token and a fetch under way, Settings
    // is enabled and Refresh Products is not.
    const bool signedIn = m_service->hasRefreshToken();
    switch (command.rule) {
    case Rule::kSignedIn:
        return signedIn;
    case Rule::kSignedInAndNotFetching:
        return signedIn && !m_service->isFetchingFromServer();
    case Rule::kAlways:
        return true;
    }
    // Reached only by a value outside the enumerators; such a command counts as enabled.
    return true;
}

// True means that the id was known, not that the action succeeded.
bool MenuCommands::perform(int id)
{
    auto& service = *m_service;
    switch (id) {
    case kSignOut:
        // Publishes a request only; the sign-out itself is left to whoever handles the event.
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

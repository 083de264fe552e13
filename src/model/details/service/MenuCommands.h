#pragma once

#include <gsl/pointers>

#include <span>

namespace velk::model::details::service {

class CoreService;

/** The application's menu commands, with the service as their target: ten of them publish an
    event that the user interface or the shell acts on, "Refresh Products" starts a full refresh
    of the catalogue. Whether a command is enabled is computed on each call of `isEnabled`. The
    user interface presents them to JUCE's command manager (util/model/MenuCommandTarget.h).
    Message thread; the service must outlive it. */
class MenuCommands final {
public:
    /** The command ids, 1 to 11. */
    enum CommandId : int {
        kSignOut = 1,
        kManageProducts = 2,
        kRefreshProducts = 3,
        kSettings = 4,
        kCheckForUpdates = 5,
        kStatusPage = 6,
        kAccountPage = 7,
        kManual = 8,
        kMigrationGuide = 9,
        kEula = 10,
        kContactSupport = 11,
    };

    /** When a command is enabled. */
    enum class Rule { kSignedIn, kSignedInAndNotFetching, kAlways };

    /** One command as the menus show it: category "Menu"; `key` is pressed with Ctrl (the
        platform's command modifier), 0 for none. */
    struct Command {
        CommandId id;
        const char* shortName;
        const char* description;
        int key;
        Rule rule;
    };

    explicit MenuCommands(gsl::not_null<CoreService*> service) : m_service(service) {}

    /** The commands, ids 1 to 11 in order. Any thread. */
    [[nodiscard]] static std::span<const Command> all() noexcept;
    /** The command with this id; null for an unknown id. Any thread. */
    [[nodiscard]] static const Command* find(int id) noexcept;

    /** Whether the command's rule lets it run now. */
    [[nodiscard]] bool isEnabled(const Command& command) const;
    /** Runs the command (its rule is not tested: the command manager invokes enabled commands
        only); false for an unknown id. */
    bool perform(int id);

private:
    gsl::not_null<CoreService*> m_service;
};

} // namespace velk::model::details::service

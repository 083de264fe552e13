#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gsl/pointers>

namespace velk::model::details::service {

class CoreService;

/** The application's menu commands, with the service as their target: ten of them publish an
    event that the user interface or the shell acts on, "Refresh Products" starts a full refresh
    of the catalogue. Whether a command is enabled is computed on each getCommandInfo call.
    Message thread; the service must outlive it. */
class MenuCommands final : public juce::ApplicationCommandTarget {
public:
    /** The command ids, 1 to 11. */
    enum CommandId : juce::CommandID {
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

    explicit MenuCommands(gsl::not_null<CoreService*> service) : m_service(service) {}

    /** No further target. */
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    /** Appends the ids 1 to 11 in order. */
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    /** Names, description, category "Menu", the disabled flag by the command's rule and, for 1 to
        7, Ctrl with its key; an unknown id is the failed check "false" and fills nothing. */
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    /** Runs the command (its rule is not tested: the manager invokes enabled commands only);
        false for an unknown id. */
    bool perform(const InvocationInfo& info) override;

private:
    gsl::not_null<CoreService*> m_service;
};

} // namespace velk::model::details::service

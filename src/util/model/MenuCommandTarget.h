#pragma once

#include "model/details/service/MenuCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gsl/pointers>

#include <functional>
#include <utility>

namespace velk::util::model {

/** The service's menu commands as JUCE's command manager sees them: the controller context makes
    one for each service and registers it as the manager's first command target. While a dialog of
    the interface shows (`isDialogShown`), every command is disabled: its menu item is greyed and
    neither the item nor its shortcut runs it.
    Message thread; the service must outlive it. */
class MenuCommandTarget final : public juce::ApplicationCommandTarget {
public:
    /** `isDialogShown` may be empty (no dialog ever shows). */
    MenuCommandTarget(gsl::not_null<velk::model::details::service::CoreService*> service,
                      std::function<bool()> isDialogShown)
        : m_commands(service), m_isDialogShown(std::move(isDialogShown))
    {
    }

    /** No further target. */
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    /** Appends the ids 1 to 11 in order. */
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    /** Names, description, category "Menu", the disabled flag by the command's rule (all disabled
        while a dialog shows) and, for 1 to 7, Ctrl with its key; an unknown id is the failed check
        "false" and fills nothing. */
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    /** Runs the command; false for an unknown id. */
    bool perform(const InvocationInfo& info) override;

private:
    velk::model::details::service::MenuCommands m_commands;
    std::function<bool()> m_isDialogShown;
};

} // namespace velk::util::model

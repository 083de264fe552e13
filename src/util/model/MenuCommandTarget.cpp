/*
 * Presents the MenuCommands table to JUCE's command manager, listing ids, describing a command by
 * lookup and passing runs on; the active flag is worked out inside getCommandInfo, so a dialog
 * that opens or closes shows only once the manager asks again.
 */
#include "util/model/MenuCommandTarget.h"

#include "debug/Log.h"

namespace velk::util::model {

using velk::model::details::service::MenuCommands;

void MenuCommandTarget::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (const auto& command : MenuCommands::all())
        commands.add(command.id);
}

void MenuCommandTarget::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const auto* command = MenuCommands::find(commandID);
    if (command == nullptr) {
        QUARN_CHECK(false);
        return;
    }
    result.setInfo(command->shortName, command->description, "Menu", 0);
    const bool dialogShown = m_isDialogShown && m_isDialogShown();
    result.setActive(!dialogShown && m_commands.isEnabled(*command));
    // Key 0 means the command has no shortcut.
    if (command->key != 0)
        result.addDefaultKeypress(command->key, juce::ModifierKeys::commandModifier);
}

bool MenuCommandTarget::perform(const InvocationInfo& info)
{
    return m_commands.perform(info.commandID);
}

} // namespace velk::util::model

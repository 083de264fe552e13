/*
 * Keeps what the engine sends to the platform in members, where a test can read it back.
 */
#include "testing/ManualClockSystem.h"

#include <algorithm>

namespace Rml::Testing {

bool ManualClockSystem::LogMessage(Log::Type type, const String& message)
{
    m_messages.push_back({type, message});
    return true;
}

void ManualClockSystem::SetMouseCursor(const String& cursor_name)
{
    m_cursors.push_back(cursor_name);
}

void ManualClockSystem::SetClipboardText(const String& text)
{
    m_clipboard = text;
}

void ManualClockSystem::GetClipboardText(String& text)
{
    text = m_clipboard;
}

std::size_t ManualClockSystem::CountMessages(Log::Type type, std::string_view part) const
{
    return static_cast<std::size_t>(std::ranges::count_if(m_messages, [&](const Message& message) {
        // The empty default of `part` is found in every text, so without it all messages of the
        // type count.
        return message.type == type && message.text.find(part) != String::npos;
    }));
}

} // namespace Rml::Testing

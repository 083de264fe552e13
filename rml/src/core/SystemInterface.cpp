/*
 * Default platform services: time counted from construction, log lines on stderr, and a clipboard
 * kept in a member, so it is not shared with other programs. Translation passes text through, and
 * the cursor and keyboard calls do nothing.
 */
#include "Rml/SystemInterface.h"

#include <cstdio>

namespace Rml {

namespace {

const char* TypeName(Log::Type type)
{
    switch (type) {
    case Log::LT_ALWAYS:
        return "always";
    case Log::LT_ERROR:
        return "error";
    case Log::LT_ASSERT:
        return "assert";
    case Log::LT_WARNING:
        return "warning";
    case Log::LT_INFO:
        return "info";
    // These leave the switch and share the final return, which also serves a value outside the
    // enum.
    case Log::LT_DEBUG:
    case Log::LT_MAX:
        break;
    }
    return "debug";
}

} // namespace

SystemInterface::SystemInterface() : m_start(std::chrono::steady_clock::now()) {}

SystemInterface::~SystemInterface() = default;

// Seconds since construction; the steady clock keeps this from jumping when the system time is
// changed.
double SystemInterface::GetElapsedTime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

int SystemInterface::TranslateString(String& translated, const String& input)
{
    translated = input;
    return 0;
}

bool SystemInterface::LogMessage(Log::Type type, const String& message)
{
    std::fprintf(stderr, "[rml %s] %s\n", TypeName(type), message.c_str());
    return true;
}

void SystemInterface::SetMouseCursor(const String& /*cursor_name*/) {}

void SystemInterface::SetClipboardText(const String& text)
{
    m_clipboard = text;
}

void SystemInterface::GetClipboardText(String& text)
{
    text = m_clipboard;
}

void SystemInterface::ActivateKeyboard(Vector2f /*caret_position*/, float /*line_height*/) {}

void SystemInterface::DeactivateKeyboard() {}

} // namespace Rml

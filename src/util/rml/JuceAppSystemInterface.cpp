/*
 * Connects the user interface engine to the host: time comes from a replaceable clock, cursors go
 * to one component, text goes through the system clipboard and messages go to the log. The engine
 * makes the calls; the only state kept is the component, the clock and the start time.
 */
#include "util/rml/JuceAppSystemInterface.h"

#include "debug/Log.h"

#include <string>
#include <unordered_map>

namespace velk::util::rml {

juce::MouseCursor::StandardCursorType cursorForName(std::string_view name)
{
    using Type = juce::MouseCursor::StandardCursorType;
    // Built once, on the first call. The string_view keys point at literals, which live as long as
    // the program. Matching is by exact case, so "wait" gives the normal cursor.
    static const std::unordered_map<std::string_view, Type> cursors{
        {"Wait", Type::WaitCursor},
        {"IBeam", Type::IBeamCursor},
        {"Crosshair", Type::CrosshairCursor},
        {"Copying", Type::CopyingCursor},
        {"PointingHand", Type::PointingHandCursor},
        {"DraggingHand", Type::DraggingHandCursor},
        {"LeftRightResize", Type::LeftRightResizeCursor},
        {"UpDownResize", Type::UpDownResizeCursor},
        {"UpDownLeftRightResize", Type::UpDownLeftRightResizeCursor},
    };
    const auto found = cursors.find(name);
    return found == cursors.end() ? Type::NormalCursor : found->second;
}

// m_start is read from m_clock, so m_clock must stay declared before it.
JuceAppSystemInterface::JuceAppSystemInterface(gsl::not_null<juce::Component*> component, Clock clock)
    : m_component(component)
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , m_start(m_clock())
{
}

JuceAppSystemInterface::~JuceAppSystemInterface() = default;

double JuceAppSystemInterface::GetElapsedTime()
{
    // Fractions are kept: 1500 ms after construction gives 1.5.
    return std::chrono::duration<double>(m_clock() - m_start).count();
}

void JuceAppSystemInterface::SetMouseCursor(const Rml::String& cursor_name)
{
    m_component->setMouseCursor(juce::MouseCursor(cursorForName(cursor_name)));
}

void JuceAppSystemInterface::SetClipboardText(const Rml::String& text)
{
    // The length is passed along, so the text does not have to end at a null byte.
    juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

void JuceAppSystemInterface::GetClipboardText(Rml::String& text)
{
    // Replaces the caller's text with the clipboard's as UTF-8, the engine's encoding.
    text = juce::SystemClipboard::getTextFromClipboard().toStdString();
}

void JuceAppSystemInterface::ActivateKeyboard(Rml::Vector2f /*caret_position*/, float /*line_height*/) {}

void JuceAppSystemInterface::DeactivateKeyboard() {}

bool JuceAppSystemInterface::LogMessage(Rml::Log::Type type, const Rml::String& message)
{
    const auto level = [type] {
        switch (type) {
        case Rml::Log::LT_ERROR:
        case Rml::Log::LT_ASSERT: return quarn::debug::kError;
        case Rml::Log::LT_WARNING: return quarn::debug::kWarn;
        case Rml::Log::LT_DEBUG: return quarn::debug::kDebug;
        default: return quarn::debug::kInfo;
        }
    }();
    quarn::debug::log(level, "rml: " + message);
    return true;
}

// Ignores the engine's request, so the component keeps the cursor it has.
void RmlUiJuceSystemInterface::SetMouseCursor(const Rml::String& /*cursor_name*/) {}

} // namespace velk::util::rml

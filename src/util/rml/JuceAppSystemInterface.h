#pragma once

#include <Rml/SystemInterface.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gsl/pointers>

#include <chrono>
#include <functional>
#include <string_view>

namespace velk::util::rml {

/** The framework cursor of an engine cursor name ("Wait", "IBeam", "Crosshair", "Copying",
    "PointingHand", "DraggingHand", "LeftRightResize", "UpDownResize", "UpDownLeftRightResize");
    the default cursor for an empty or any other name. */
[[nodiscard]] juce::MouseCursor::StandardCursorType cursorForName(std::string_view name);

/** The engine's system interface over the host component: elapsed time, cursors, the system
    clipboard and the engine's messages, which go to the log facade (so into the program's log);
    the rest are the engine's defaults.

    Elapsed time is monotonic 64-bit time since construction, so it never wraps or jumps back
    however long the system has been up.

    Thread: the message thread. */
class JuceAppSystemInterface : public Rml::SystemInterface {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /** `clock` is "now" (empty: the steady clock). */
    explicit JuceAppSystemInterface(gsl::not_null<juce::Component*> component, Clock clock = {});
    ~JuceAppSystemInterface() override;

    /** Seconds since construction. */
    double GetElapsedTime() override;
    /** Sets the cursor of the name on the host component. */
    void SetMouseCursor(const Rml::String& cursor_name) override;
    void SetClipboardText(const Rml::String& text) override;
    void GetClipboardText(Rml::String& text) override;
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;
    /** Logs the engine's message on the log facade, prefixed "rml: ": errors and assertions as
        errors, warnings as warnings, debug messages as debug, the rest as info. Returns true: the
        engine goes on. Thread: the engine's (the message thread). */
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override;

protected:
    [[nodiscard]] juce::Component& component() const { return *m_component; }

private:
    gsl::not_null<juce::Component*> m_component;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
};

/** The same without cursors: `SetMouseCursor` does nothing. */
class RmlUiJuceSystemInterface final : public JuceAppSystemInterface {
public:
    using JuceAppSystemInterface::JuceAppSystemInterface;
    void SetMouseCursor(const Rml::String& cursor_name) override;
};

} // namespace velk::util::rml

#pragma once

#include "Rml/SystemInterface.h"

#include <string_view>

namespace Rml::Testing {

/** A system interface for tests: time moves only when the test moves it, and messages, cursor
    changes and clipboard writes are recorded instead of reaching the platform. */
class ManualClockSystem : public SystemInterface {
public:
    struct Message {
        Log::Type type;
        String text;
    };

    void SetTime(double seconds) { m_time = seconds; }
    void Advance(double seconds) { m_time += seconds; }

    double GetElapsedTime() override { return m_time; }
    bool LogMessage(Log::Type type, const String& message) override;
    void SetMouseCursor(const String& cursor_name) override;
    void SetClipboardText(const String& text) override;
    void GetClipboardText(String& text) override;

    const Vector<Message>& Messages() const { return m_messages; }
    /** The number of messages of that type whose text contains `part`. */
    std::size_t CountMessages(Log::Type type, std::string_view part = {}) const;
    void ClearMessages() { m_messages.clear(); }
    /** Every cursor name set, in order. */
    const Vector<String>& Cursors() const { return m_cursors; }
    const String& Clipboard() const { return m_clipboard; }

private:
    double m_time = 0.0;
    Vector<Message> m_messages;
    Vector<String> m_cursors;
    String m_clipboard;
};

} // namespace Rml::Testing

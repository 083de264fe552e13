#pragma once

#include "Rml/Log.h"
#include "Rml/Types.h"
#include "Rml/Vector2.h"

#include <chrono>

namespace Rml {

/** What the engine needs from the platform: time, logging, path joining, cursor, clipboard and the
    on-screen keyboard. Installed with SetSystemInterface; owned by the caller, who keeps it alive
    until after Shutdown. Called on the engine's thread only. */
class SystemInterface {
public:
    SystemInterface();
    virtual ~SystemInterface();

    /** Seconds since an arbitrary start, monotonic; read once per Context::Update. The default
        counts from the construction of this interface. */
    virtual double GetElapsedTime();
    /** Translates a text for display; returns the number of substitutions made. The default copies
        the text and returns 0. */
    virtual int TranslateString(String& translated, const String& input);
    /** Resolves a resource reference `path` found in the document `document_path` into the name
        handed to the file and render interfaces; "" refuses it. The default keeps scheme URLs,
        makes "/name" relative to the root and other names relative to the document's folder, and
        refuses backslashes, escapes above the root and drive or device names. */
    virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
    /** Receives the engine's messages; returning false asks for a break into the debugger. The
        default writes the message with its type to standard error. */
    virtual bool LogMessage(Log::Type type, const String& message);
    /** Sets the mouse cursor by the name the style sheets give ("" for the default cursor). */
    virtual void SetMouseCursor(const String& cursor_name);
    /** Puts UTF-8 text on the clipboard; the default keeps it in this object. */
    virtual void SetClipboardText(const String& text);
    /** Reads the clipboard's text as UTF-8. */
    virtual void GetClipboardText(String& text);
    /** An editable element took the focus; the caret is at `caret_position`. The default does nothing. */
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    /** The editable element lost the focus. The default does nothing. */
    virtual void DeactivateKeyboard();

private:
    std::chrono::steady_clock::time_point m_start;
    String m_clipboard;
};

} // namespace Rml

#pragma once

#include "Rml/Types.h"

namespace Rml {

/** The engine's messages, routed to the installed system interface's LogMessage. */
class Log {
public:
    enum Type {
        LT_ALWAYS = 0,
        LT_ERROR,
        LT_ASSERT,
        LT_WARNING,
        LT_INFO,
        LT_DEBUG,
        LT_MAX,
    };

    /** Formats printf-style and hands the text to SystemInterface::LogMessage (or to the default
        system interface, which writes to standard error, when none is installed). */
    static void Message(Type type, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace Rml

/*
 * Formats a printf-style message and hands it to the system interface, using a stack buffer unless
 * the text is too long.
 */
#include "Rml/Core.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace Rml {

void Log::Message(Type type, const char* format, ...)
{
    std::array<char, 1024> buffer{};
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    if (length < 0)
        return;

    String text;
    if (static_cast<std::size_t>(length) < buffer.size()) {
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    } else {
        // vsnprintf also writes a terminating null, hence the extra character, dropped afterwards.
        // The first pass used up the argument list, so it is started again.
        text.resize(static_cast<std::size_t>(length) + 1);
        va_start(arguments, format);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        va_end(arguments);
        text.pop_back();
    }
    GetSystemInterface()->LogMessage(type, text);
}

} // namespace Rml

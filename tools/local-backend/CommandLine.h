#pragma once

#include "localbackend/LocalBackend.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velk::localbackend::program {

/** What the command line of tovlin-local-backend asks for. A plain value. */
struct CommandLine {
    /** "--help" or "-h": print `kHelpText` and exit. */
    bool showHelp = false;
    /** "--log-requests": print one line per answer (method, path without the query, status). */
    bool logRequests = false;
    /** The server's options, with the program's defaults where no option is given. */
    LocalBackendOptions options;
};

/** The text of "--help": every option with its range and default, and the exit codes. */
extern const std::string_view kHelpText;

/** Reads the arguments (without the program's name). Each option may be given once; numbers
    are whole decimal numbers within the option's range. Errors: a text for people naming the
    fault ("unknown option --x", "--port given twice", "--port needs a value", "--port must be
    a whole number from 0 to 65535, not 70000"). */
[[nodiscard]] std::expected<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> arguments);

} // namespace velk::localbackend::program

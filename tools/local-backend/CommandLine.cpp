/*
 * Turns the program's arguments into a `CommandLine`, or into an error text at the first fault.
 * Parsing starts from the program's defaults and walks the arguments once, from left to right,
 * overwriting a default for each option found. Flags are handled first, then options with a text
 * value, and what is left goes through one shared number check. Nothing is printed and no folder
 * or port is touched here; that is left to the caller.
 */
#include "CommandLine.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

namespace velk::localbackend::program {
namespace {

// The limits for ports and products also keep the narrowing casts in `parseCommandLine` lossless:
// 65535 fits 16 bits and 2^24 fits 32.
constexpr std::uint64_t kMaxPort = 65535;
constexpr std::uint64_t kMaxProducts = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxSeed = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kDefaultProducts = 1000;
constexpr std::string_view kDefaultClientId = "client-app"; // the client id Tovlin sends

/** A whole decimal number filling the text, without sign; nothing when it is not one or exceeds
    64 bits. */
std::optional<std::uint64_t> parseWholeNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    // `from_chars` skips no spaces and takes no '+', nor a '-' for an unsigned type. It stops at
    // the first character that is no digit, so "80x" is caught only by comparing `last` with the
    // end.
    if (text.empty() || error != std::errc() || last != end)
        return std::nullopt;
    return value;
}

} // namespace

// The ranges and defaults are written out as text, not built from the constants above, so a
// changed limit or default has to be changed here too.
const std::string_view kHelpText
    = "usage: tovlin-local-backend [options]\n"
      "Serves the local backend over HTTPS on 127.0.0.1 until Ctrl+C, SIGTERM or SIGHUP.\n"
      "\n"
      "options:\n"
      "  --port N         port on 127.0.0.1, 0 to 65535; 0 takes any free port (default 0)\n"
      "  --products N     product variants in the catalogue, 1 to 16777216 (default 1000)\n"
      "  --seed S         seed of the generated catalogue, 0 to 18446744073709551615 (default 1)\n"
      "  --data-dir DIR   keep the certificates in DIR and use them again on later starts, so the\n"
      "                   CA is trusted once (default: a new temporary folder, removed at the end)\n"
      "  --client-id ID   the OAuth client id the identity service accepts (default client-app,\n"
      "                   the one Tovlin sends)\n"
      "  --log-requests   print one line per answered request: method, path, status\n"
      "  -h, --help       print this text and exit\n"
      "\n"
      "exit codes: 0 stopped by a signal (or --help), 1 the server could not start, 2 bad arguments\n";

std::expected<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> arguments)
{
    CommandLine commandLine;
    commandLine.options.catalogue.productCount = kDefaultProducts;
    commandLine.options.identity.clientId = std::string(kDefaultClientId);
    // Holds views into the caller's arguments, which outlive this call.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        // Help does not end the parsing: a bad argument after it is still an error. It is also not
        // entered in `seen`, so it may be repeated.
        if (name == "--help" || name == "-h") {
            commandLine.showHelp = true;
            continue;
        }
        const bool isKnown = name == "--port" || name == "--products" || name == "--seed" || name == "--data-dir"
            || name == "--client-id" || name == "--log-requests";
        if (!isKnown)
            return std::unexpected("unknown option " + std::string(name));
        if (!seen.insert(name).second)
            return std::unexpected(std::string(name) + " given twice");
        if (name == "--log-requests") {
            commandLine.logRequests = true;
            continue;
        }
        // An empty value counts as missing. Any other text is taken as it stands, even with
        // leading dashes: "--data-dir --seed" names a folder "--seed".
        if (i + 1 >= arguments.size() || arguments[i + 1].empty())
            return std::unexpected(std::string(name) + " needs a value");
        // Moving the index here keeps the loop from reading the value as an option.
        const std::string_view value = arguments[++i];
        if (name == "--data-dir") {
            commandLine.options.dataDirectory = std::filesystem::path(value);
            continue;
        }
        if (name == "--client-id") {
            commandLine.options.identity.clientId = std::string(value);
            continue;
        }
        // Only --port, --products and --seed get this far. For the seed the maximum is the whole
        // 64-bit range, so a larger number is refused by `parseWholeNumber` and not by the
        // comparison.
        const std::uint64_t minimum = name == "--products" ? 1 : 0;
        const std::uint64_t maximum = name == "--port" ? kMaxPort : name == "--products" ? kMaxProducts : kMaxSeed;
        const auto number = parseWholeNumber(value);
        if (!number || *number < minimum || *number > maximum)
            return std::unexpected(std::string(name) + " must be a whole number from " + std::to_string(minimum)
                + " to " + std::to_string(maximum) + ", not " + std::string(value));
        if (name == "--port")
            commandLine.options.port = static_cast<std::uint16_t>(*number);
        else if (name == "--products")
            commandLine.options.catalogue.productCount = static_cast<std::uint32_t>(*number);
        else
            commandLine.options.catalogue.seed = *number;
    }
    return commandLine;
}

} // namespace velk::localbackend::program

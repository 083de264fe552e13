#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Rml::Tools {

/** What rml_dump prints for a document. */
enum class DumpMode {
    kLayout, // the layout dump (default)
    kTree,   // the element tree
    kStyle,  // computed values and local flags per element
    kDraw,   // the recording render interface's log
};

struct DumpOptions {
    DumpMode mode = DumpMode::kLayout;
    std::string document;
    /** A real font face instead of fixed metrics. */
    std::optional<std::string> font;
    /** The folder "/" in the document's links names; found from the document when not given. */
    std::optional<std::string> root;
    /** Clock times (seconds, ascending) to update at, dumping after each; empty: one update at 0. */
    std::vector<double> times;
};

/** The usage text. */
extern const std::string_view kDumpUsage;

/** Reads the command-line arguments (without the program name); the error says what is wrong. */
std::expected<DumpOptions, std::string> ParseDumpOptions(std::span<const std::string_view> arguments);

} // namespace Rml::Tools

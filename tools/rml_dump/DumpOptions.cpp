/*
 * Turns the arguments of rml_dump into `DumpOptions`, or into a text for the first fault found.
 * Options and the document may come in any order, and the value of an option is the argument right
 * after it. Neither the document nor the font or root folder is looked up on disk here, so a wrong
 * path passes.
 */
#include "DumpOptions.h"

#include <charconv>
#include <cmath>

namespace Rml::Tools {

const std::string_view kDumpUsage = "usage: rml_dump [--tree | --style | --draw] [--font FILE] [--at T1,T2,...]\n"
                                    "                [--root DIR] DOCUMENT\n"
                                    "  (default)   the layout dump, with fixed font metrics\n"
                                    "  --tree      the element tree\n"
                                    "  --style     computed values and local flags per element\n"
                                    "  --draw      the calls the document makes on the render interface\n"
                                    "  --font FILE lay text out with this font face instead of fixed metrics\n"
                                    "  --at TIMES  step the clock to each time (seconds) and dump after each update\n"
                                    "  --root DIR  the folder links beginning with \"/\" start from (it holds the\n"
                                    "              document); else the nearest folder above the document that holds\n"
                                    "              what its first such link names, else the file system's root\n";

namespace {

// Splits the list at commas and reads each item as a number: "0,0.5,2" gives 0, 0.5 and 2. An
// empty item is an error, so "", "1," and "1,,2" are refused.
std::expected<std::vector<double>, std::string> ParseTimes(std::string_view text)
{
    std::vector<double> times;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a further comma, `comma` is npos and the item is the whole rest.
        const std::string_view item = text.substr(0, comma);
        double time = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), time);
        // `from_chars` also reads "inf" and "nan", hence the test for a finite value. Comparing
        // `end` refuses trailing characters, as in "1s".
        if (item.empty() || error != std::errc() || end != item.data() + item.size() || !std::isfinite(time)
            || time < 0)
            return std::unexpected("--at takes times in seconds, not \"" + std::string(item) + "\"");
        // Equal neighbours pass, so "1,1" gives two steps at the same time.
        if (!times.empty() && time < times.back())
            return std::unexpected("--at takes times in ascending order");
        times.push_back(time);
        if (comma == std::string_view::npos)
            return times;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::expected<DumpOptions, std::string> ParseDumpOptions(std::span<const std::string_view> arguments)
{
    DumpOptions options;
    // Needed because `mode` already holds the layout default, which cannot be told from a choice
    // and would make the first mode option look like a conflict.
    bool modeGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Repeating the same mode is allowed; only a different second one is an error.
        const auto setMode = [&](DumpMode mode) -> std::expected<void, std::string> {
            if (modeGiven && options.mode != mode)
                return std::unexpected("--tree, --style and --draw exclude each other");
            options.mode = mode;
            modeGiven = true;
            return {};
        };
        // Starts as success and is changed only by `setMode`, so the check at the end of the loop
        // passes for the other arguments.
        std::expected<void, std::string> result;
        if (argument == "--tree") {
            result = setMode(DumpMode::kTree);
        } else if (argument == "--style") {
            result = setMode(DumpMode::kStyle);
        } else if (argument == "--draw") {
            result = setMode(DumpMode::kDraw);
        } else if (argument == "--font" || argument == "--at" || argument == "--root") {
            if (i + 1 >= arguments.size())
                return std::unexpected(std::string(argument) + " needs a value");
            // Steps over the value, which is not tested for leading dashes. When an option is
            // repeated, the last value wins.
            const std::string_view value = arguments[++i];
            if (argument == "--font") {
                options.font = std::string(value);
            } else if (argument == "--root") {
                options.root = std::string(value);
            } else {
                auto times = ParseTimes(value);
                if (!times)
                    return std::unexpected(times.error());
                options.times = std::move(*times);
            }
        } else if (argument.starts_with("--")) {
            // Only two dashes mark an option; "-x" is taken as a document name.
            return std::unexpected("unknown option " + std::string(argument));
        } else if (!options.document.empty()) {
            // A document that is not empty doubles as the sign that one was given. An empty
            // argument therefore does not count and ends in "no document given".
            return std::unexpected("one document at a time");
        } else {
            options.document = std::string(argument);
        }
        if (!result)
            return std::unexpected(result.error());
    }
    if (options.document.empty())
        return std::unexpected("no document given");
    return options;
}

} // namespace Rml::Tools

// rml_dump: loads an RML document headless and prints what the engine made of it: the layout
// dump (default, fixed font metrics; --font for a real face), the element tree (--tree), the
// computed style (--style) or the render interface's call log (--draw), once or after each clock
// step of --at, each followed by the engine's messages. Documents and the files they link are read
// from disk, from any folder: the document's path (relative to the current folder, or absolute)
// lies below its resource root (--root, or found from its links), where links beginning with "/"
// start, as they start from the program's compiled-in files.
// A comment `<!-- rml-dump ctx=WxH dp=R -->` in the document sets the context's size and dp ratio.
//
//   rml_dump [--tree | --style | --draw] [--font FILE] [--at T1,T2,...] [--root DIR] DOCUMENT

#include "DiskFileInterface.h"
#include "DumpOptions.h"
#include "ResourceRoot.h"

#include "testing/HeadlessEngine.h"

#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

using Rml::Tools::DumpMode;
using Rml::Tools::DumpOptions;

/** Writes the engine's messages since the last call to standard error. */
void PrintMessages(Rml::Testing::ManualClockSystem& system)
{
    for (const auto& message : system.Messages())
        std::cerr << "rml_dump: " << message.text << "\n";
    system.ClearMessages();
}

/** The dump of one mode. */
Rml::String Dump(Rml::Testing::HeadlessEngine& engine, DumpMode mode)
{
    switch (mode) {
    case DumpMode::kTree:
        return engine.Dump();
    case DumpMode::kStyle:
        return engine.DumpStyle();
    case DumpMode::kDraw:
        return engine.DumpDraw();
    case DumpMode::kLayout:
        break;
    }
    return engine.DumpLayout();
}

/** Runs one dump; returns the exit status. */
int RunDump(const DumpOptions& options)
{
    Rml::String source;
    Rml::Tools::DiskFileInterface().LoadFile(options.document, source);
    const std::optional<std::filesystem::path> root =
        options.root ? std::optional<std::filesystem::path>(*options.root) : std::nullopt;
    const auto location = Rml::Tools::LocateDocument(options.document, root, source);
    if (!location) {
        std::cerr << "rml_dump: " << location.error() << "\n";
        return 2;
    }
    Rml::Tools::DiskFileInterface disk(location->root);
    // A font is a file named on the command line, not a resource.
    const Rml::String font = options.font ? std::filesystem::absolute(*options.font).string() : Rml::String();
    const Rml::Testing::DumpSettings settings = Rml::Testing::ReadDumpSettings(source);
    Rml::Testing::HeadlessEngine engine({.dimensions = settings.dimensions, .files = &disk, .font_file = font});
    engine.GetContext().SetDensityIndependentPixelRatio(settings.dp_ratio);
    const bool loaded = engine.LoadFile(location->name) != nullptr;
    PrintMessages(engine.System());
    if (!loaded)
        return 1;
    const std::vector<double> times = options.times.empty() ? std::vector<double>{0.0} : options.times;
    for (const double time : times) {
        engine.System().SetTime(time);
        engine.Step(0);
        PrintMessages(engine.System());
        if (options.times.size() > 1)
            std::cout << "# t=" << time << "\n";
        std::cout << Dump(engine, options.mode);
        PrintMessages(engine.System()); // the render of --draw logs too
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << Rml::Tools::kDumpUsage;
            return 0;
        }
    }
    const auto options = Rml::Tools::ParseDumpOptions(arguments);
    if (!options) {
        std::cerr << "rml_dump: " << options.error() << "\n" << Rml::Tools::kDumpUsage;
        return 2;
    }
    return RunDump(*options);
}

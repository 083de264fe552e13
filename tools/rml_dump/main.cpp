// rml_dump: loads an RML document headless and prints what the engine made of it: the layout
// dump (default, fixed font metrics; --font for a real face), the element tree (--tree), the
// computed style (--style) or the render interface's call log (--draw), once or after each clock
// step of --at. Documents and the files they link are read from disk; the document's path (relative to
// the current folder, or absolute) is made absolute, so the files it links are found from any folder.
// A comment `<!-- rml-dump ctx=WxH dp=R -->` in the document sets the context's size and dp ratio.
//
//   rml_dump [--tree | --style | --draw] [--font FILE] [--at T1,T2,...] DOCUMENT

#include "DiskFileInterface.h"
#include "DumpOptions.h"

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
    // The engine drops a path's leading '/', so files are opened under the root of the absolute path.
    const std::filesystem::path document = std::filesystem::absolute(options.document).lexically_normal();
    const Rml::String name = document.relative_path().generic_string();
    Rml::Tools::DiskFileInterface disk(document.root_path());
    Rml::String source;
    disk.LoadFile(name, source);
    const Rml::Testing::DumpSettings settings = Rml::Testing::ReadDumpSettings(source);
    Rml::Testing::HeadlessEngine engine(
        {.dimensions = settings.dimensions, .files = &disk, .font_file = options.font.value_or(Rml::String())});
    engine.GetContext().SetDensityIndependentPixelRatio(settings.dp_ratio);
    const bool loaded = engine.LoadFile(name) != nullptr;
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

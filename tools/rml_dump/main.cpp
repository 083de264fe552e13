// rml_dump: loads an RML document headless and prints what the engine made of it: the layout
// dump (default, fixed font metrics; --font for a real face), the element tree (--tree), the
// computed style (--style) or the render interface's call log (--draw), once or after each clock
// step of --at. Documents and the files they link are read from disk, relative to the current folder.
//
//   rml_dump [--tree | --style | --draw] [--font FILE] [--at T1,T2,...] DOCUMENT

#include "DiskFileInterface.h"
#include "DumpOptions.h"

#include "testing/HeadlessEngine.h"

#include <iostream>
#include <string_view>
#include <vector>

namespace {

using Rml::Tools::DumpMode;
using Rml::Tools::DumpOptions;

const char* ModeName(DumpMode mode)
{
    switch (mode) {
    case DumpMode::kTree:
        return "--tree";
    case DumpMode::kStyle:
        return "--style";
    case DumpMode::kDraw:
        return "--draw";
    case DumpMode::kLayout:
        break;
    }
    return "the layout dump";
}

/** Writes the engine's messages since the last call to standard error. */
void PrintMessages(Rml::Testing::ManualClockSystem& system)
{
    for (const auto& message : system.Messages())
        std::cerr << "rml_dump: " << message.text << "\n";
    system.ClearMessages();
}

/** Runs one dump; returns the exit status. The engine items that build each mode fill these in. */
int RunDump(const DumpOptions& options)
{
    if (options.mode != DumpMode::kTree && options.mode != DumpMode::kStyle) {
        std::cerr << "rml_dump: " << ModeName(options.mode) << " is not available yet (" << options.document << ")\n";
        return 3;
    }
    Rml::Tools::DiskFileInterface disk;
    Rml::Testing::HeadlessEngine engine({.files = &disk});
    const bool loaded = engine.LoadFile(options.document) != nullptr;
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
        std::cout << (options.mode == DumpMode::kStyle ? engine.DumpStyle() : engine.Dump());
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

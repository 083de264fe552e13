#pragma once

#include "support/ReadFile.h"
#include "testing/HeadlessEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

// Golden fixtures: DIR/NAME.rml loaded headless (in the context its `rml-dump` comment asks for,
// with the folder's .rml and .rcss files readable by name); a dump of it must equal DIR/NAME.EXT.
// RML_UPDATE_GOLDENS=1 writes the dumps instead, for review like code.

namespace Rml::Testing {

inline std::vector<std::string> GoldenNames(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".rml")
            names.push_back(entry.path().stem().string());
    }
    std::ranges::sort(names);
    return names;
}

/** Loads DIR/NAME.rml, runs one Update and checks `dump(engine)` against DIR/NAME.EXT. */
template<typename Dump>
void CheckGolden(const std::filesystem::path& dir, const std::string& name, const std::string& extension, Dump dump)
{
    const String source = ReadFile(dir / (name + ".rml"));
    const DumpSettings settings = ReadDumpSettings(source);
    HeadlessEngine::Options options;
    options.dimensions = settings.dimensions;
    HeadlessEngine engine(options);
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".rml" || entry.path().extension() == ".rcss")
            engine.Files().Add(entry.path().filename().string(), ReadFile(entry.path()));
    }
    engine.GetContext().SetDensityIndependentPixelRatio(settings.dp_ratio);
    ASSERT_NE(engine.LoadFile(name + ".rml"), nullptr);
    engine.Step(0);
    // A fixture the engine warns about (a misspelt property) would not show what it claims to.
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING) + engine.System().CountMessages(Log::LT_ERROR), 0u);
    const String result = dump(engine);

    const std::filesystem::path expected_path = dir / (name + extension);
    const char* update = std::getenv("RML_UPDATE_GOLDENS");
    if (update && String(update) == "1") {
        std::ofstream(expected_path, std::ios::binary) << result;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(expected_path)) << expected_path << " is missing (RML_UPDATE_GOLDENS=1 writes it)";
    EXPECT_EQ(result, ReadFile(expected_path));
}

} // namespace Rml::Testing

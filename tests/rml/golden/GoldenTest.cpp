#include "testing/HeadlessEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Golden layouts: each golden/NAME.rml is loaded with fixed font metrics (in the context its
// `rml-dump` comment asks for) and its layout dump must equal golden/NAME.layout. The expected
// dumps were worked out by hand from the box model (each fixture's comment says how);
// RML_UPDATE_GOLDENS=1 writes the dumps instead, for review like code.

namespace Rml::Testing {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = RML_GOLDEN_DIR;

std::vector<std::string> GoldenNames()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(kGoldenDir)) {
        if (entry.path().extension() == ".rml")
            names.push_back(entry.path().stem().string());
    }
    std::ranges::sort(names);
    return names;
}

String ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, LayoutMatchesTheDerivedDump)
{
    const std::string name = GetParam();
    const String source = ReadText(kGoldenDir / (name + ".rml"));
    const DumpSettings settings = ReadDumpSettings(source);
    HeadlessEngine engine({.dimensions = settings.dimensions});
    // The fixtures and their sheets, under the names the documents link them by.
    for (const fs::directory_entry& entry : fs::directory_iterator(kGoldenDir)) {
        if (entry.path().extension() == ".rml" || entry.path().extension() == ".rcss")
            engine.Files().Add(entry.path().filename().string(), ReadText(entry.path()));
    }
    engine.GetContext().SetDensityIndependentPixelRatio(settings.dp_ratio);
    ASSERT_NE(engine.LoadFile(name + ".rml"), nullptr);
    engine.Step(0);
    // A fixture the engine warns about (a misspelt property) would not show what it claims to.
    EXPECT_EQ(engine.System().CountMessages(Log::LT_WARNING) + engine.System().CountMessages(Log::LT_ERROR), 0u);
    const String dump = engine.DumpLayout();

    const fs::path expected_path = kGoldenDir / (name + ".layout");
    const char* update = std::getenv("RML_UPDATE_GOLDENS");
    if (update && String(update) == "1") {
        std::ofstream(expected_path, std::ios::binary) << dump;
        return;
    }
    ASSERT_TRUE(fs::exists(expected_path)) << expected_path << " is missing (RML_UPDATE_GOLDENS=1 writes it)";
    EXPECT_EQ(dump, ReadText(expected_path));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::ValuesIn(GoldenNames()),
                         [](const ::testing::TestParamInfo<std::string>& fixture) { return fixture.param; });

} // namespace
} // namespace Rml::Testing

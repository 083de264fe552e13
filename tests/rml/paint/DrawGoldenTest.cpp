#include "support/Goldens.h"

// Draw goldens: each paint/golden/NAME.rml is laid out with fixed font metrics (no glyphs) and
// painted once; the render interface's calls must equal paint/golden/NAME.draw. Each fixture's
// comment says what its calls must show; the expected logs were checked against it by hand.

namespace Rml::Testing {
namespace {

class DrawGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(DrawGolden, CallsMatchTheCheckedLog)
{
    CheckGolden(RML_DRAW_GOLDEN_DIR, GetParam(), ".draw", [](HeadlessEngine& engine) {
        String log = engine.DumpDraw();
        EXPECT_EQ(engine.Shutdown(), "");
        return log;
    });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DrawGolden, ::testing::ValuesIn(GoldenNames(RML_DRAW_GOLDEN_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& fixture) { return fixture.param; });

} // namespace
} // namespace Rml::Testing

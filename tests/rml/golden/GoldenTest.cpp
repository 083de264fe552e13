#include "support/Goldens.h"

// Golden layouts: each golden/NAME.rml is loaded with fixed font metrics and its layout dump must
// equal golden/NAME.layout. The expected dumps were worked out by hand from the box model (each
// fixture's comment says how).

namespace Rml::Testing {
namespace {

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, LayoutMatchesTheDerivedDump)
{
    CheckGolden(RML_GOLDEN_DIR, GetParam(), ".layout", [](HeadlessEngine& engine) { return engine.DumpLayout(); });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::ValuesIn(GoldenNames(RML_GOLDEN_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& fixture) { return fixture.param; });

} // namespace
} // namespace Rml::Testing

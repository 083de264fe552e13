/*
 * Runs overlapsView on one table of item tops and heights, where an item that just touches a
 * border of the view counts as visible.
 */
#include "util/rml/Visibility.h"

#include <gtest/gtest.h>

namespace velk::util::rml {
namespace {

TEST(VisibilityTest, AnItemIsVisibleWhenItOverlapsTheViewBordersIncluded)
{
    struct Case {
        float top, height;
        bool visible;
    };
    // The view spans 100..200.
    for (const auto& c : {Case{120, 50, true}, Case{50, 50, true}, Case{200, 30, true}, Case{50, 300, true},
                          Case{40, 59.9f, false}, Case{200.1f, 10, false}, Case{90, 20, true}}) {
        SCOPED_TRACE(testing::Message() << "top " << c.top << " height " << c.height);
        // 50 + 50 ends at 100 and counts; 40 + 59.9 stops short.
        EXPECT_EQ(overlapsView(c.top, c.height, 100, 200), c.visible);
    }
}

} // namespace
} // namespace velk::util::rml

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovlin::test {
namespace {

using namespace std::chrono_literals;

// A child that writes more than a pipe holds ends only when its reader drains the pipe; readers
// that look with a short time-out between other work (the end-to-end probe's reads) must take
// what is waiting, or the child blocks in its next write.
TEST(ChildProcessTest, AShortReadTakesWhatIsWaiting)
{
    ChildProcess child("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\000' x; echo; echo end"});
    ASSERT_TRUE(child.isRunning());
    // The bound is a deadlock guard: undrained, the child never writes "end".
    const auto guard = std::chrono::steady_clock::now() + 20s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < guard)
        ended = child.readUntil("end", 1ms);
    EXPECT_TRUE(ended) << child.output().size() << " bytes read";
    EXPECT_EQ(child.waitForExit(20s), std::optional<int>(0));
}

} // namespace
} // namespace tovlin::test

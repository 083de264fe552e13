#pragma once

#include <chrono>

namespace tovlin::test {

/** The network time-out of the services the test fixtures make: longer than any wait of a test,
    so a request a test holds at the local backend stays under way until the test lets it go,
    however loaded the machine. With the program's own few seconds, a hold that outlasts them is
    given up as an unreachable server and the test sees another failure than the one it set up.
    Tests of the time-out itself set their own. */
inline constexpr std::chrono::minutes kTestNetworkTimeout{5};

} // namespace tovlin::test

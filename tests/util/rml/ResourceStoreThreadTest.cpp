// The resource store under concurrent use: readers open, read and close while other threads
// replace the blocks they read. Run in every build, and again under ThreadSanitizer.

#include "util/rml/ResourceStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velk::util::rml {
namespace {

TEST(ResourceStoreThreadTest, OpenReadCloseAndReplaceFromFourThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 10'000;
    static constexpr char kEmbedded[] = "embedded bytes";
    ResourceStore store;
    // sizeof counts the terminator, so one is taken off and the 14 visible bytes are registered.
    store.registerEntry(kEmbedded, sizeof kEmbedded - 1, "css/app.rcss");
    const std::vector<std::string> names{"https://h/0.png", "https://h/1.png", "https://h/2.png"};
    // The names exist before any thread starts. From then on they are only replaced, so a handle
    // of 0 in the loop is an error and not a matter of timing.
    for (const auto& name : names)
        ASSERT_TRUE(store.addResource(std::string(16, 'a'), name));

    // The threads only count their errors here, and the main thread checks the sum once they have
    // ended.
    std::atomic<int> wrongBytes{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < kRounds; ++round) {
                // In the same round threads 0 and 3 pick the same name, since 0 and 3 leave the
                // same remainder by 3. Readers and writers thus meet on one block.
                const std::string& name = names[static_cast<std::size_t>(round + thread) % names.size()];
                // Every block is one letter repeated: a reader must never see two letters.
                const char letter = static_cast<char>('a' + (round + thread) % 26);
                (void)store.addResource(std::string(16 + round % 5, letter), name);

                for (const std::string_view target : {std::string_view(name), std::string_view("css/app.rcss")}) {
                    const auto handle = store.open(target);
                    if (handle == 0) {
                        wrongBytes.fetch_add(1);
                        continue;
                    }
                    // Blocks have 16 to 20 bytes, so 32 bytes take any of them in a single read.
                    char buffer[32];
                    (void)store.seek(handle, 0, 2);
                    (void)store.seek(handle, 0, 0);
                    const std::size_t got = store.read(buffer, sizeof buffer, handle);
                    const std::string_view bytes(buffer, got);
                    // The length is tested before front() is called, which would be undefined on
                    // an empty view. A block shorter than 16 bytes is wrong in any case.
                    const bool whole = target == "css/app.rcss"
                                           ? bytes == kEmbedded
                                           : got >= 16 && bytes.find_first_not_of(bytes.front()) == std::string_view::npos;
                    if (!whole)
                        wrongBytes.fetch_add(1);
                    store.close(handle);
                }
            }
        });
    }
    // All threads must have ended before the counter is read and the store goes out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrongBytes.load(), 0);
}

} // namespace
} // namespace velk::util::rml

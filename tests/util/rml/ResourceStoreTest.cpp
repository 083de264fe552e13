// The resource store behind the document engine's file interface: names, handles, replacement,
// seeking, the disk fall-back and the compiled-in table.

#include "resources/EmbeddedResources.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/rml/DiskPaths.h"
#include "util/rml/FileInterface.h"
#include "util/rml/ResourceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::util::rml {
namespace {

using Handle = ResourceStore::Handle;

/** Everything left to read from the handle. */
std::string readAll(ResourceStore& store, Handle handle)
{
    // The buffer of 7 bytes is smaller than most contents used here, so one text takes several
    // reads and the handle's position has to advance between them. The loop ends at the first read
    // of 0 bytes.
    std::string result;
    char buffer[7];
    while (const std::size_t got = store.read(buffer, sizeof buffer, handle))
        result.append(buffer, got);
    return result;
}

// A name that does not open gives an empty string, and close is then called with 0, which the
// store has to accept. The handle is closed on both paths, so no entry stays in use after the
// call.
std::string readName(ResourceStore& store, std::string_view name)
{
    const Handle handle = store.open(name);
    std::string bytes = handle != 0 ? readAll(store, handle) : std::string();
    store.close(handle);
    return bytes;
}

class ResourceStoreTest : public ::testing::Test {
protected:
    ResourceStoreTest()
    {
        // Each test fills its own store, so handle numbers start afresh and a replaced resource
        // cannot leak into another test. Names go in with their length.
        for (const auto& resource : velk::resources::embeddedResources())
            m_store.registerEntry(resource.data, resource.size, {resource.name, resource.nameLength});
    }

    tovlin::test::TestLogger m_log;
    ResourceStore m_store;
};

TEST_F(ResourceStoreTest, TheCompiledInTableIsSortedCompleteAndEndsEveryBlockWithANul)
{
    const auto table = velk::resources::embeddedResources();
    // The number is fixed on purpose: adding or removing a compiled-in resource has to change it
    // here too.
    ASSERT_EQ(table.size(), 72u);
    EXPECT_TRUE(std::ranges::is_sorted(table, {}, [](const auto& entry) { return std::string_view(entry.name); }));
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.name);
        EXPECT_GT(entry.size, 0u);
        // This reads one byte past the stated size. The terminator is in the block but not
        // counted, so the bytes can also serve as a C string.
        EXPECT_EQ(entry.data[entry.size], '\0');
        EXPECT_EQ(std::string_view(entry.name).size(), entry.nameLength);
    }
    // The typeface is Debian's Inter (OpenType with CFF outlines).
    EXPECT_EQ(readName(m_store, "fonts/inter.ttf").substr(0, 4), "OTTO");
}

TEST_F(ResourceStoreTest, NamesAreExactAndHandlesCountUpFromOneWithoutReuse)
{
    for (const char* name : {"/css/app.rcss", "CSS/app.rcss", "css/App.rcss", "css/app.rcss ", "", "nothing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_store.open(name), 0u);
    }
    const Handle first = m_store.open("css/app.rcss");
    // The failed opens above took no number, so the first one that succeeds is 1.
    EXPECT_EQ(first, 1u);
    m_store.close(first);
    m_store.close(first); // closing twice is harmless
    // The number 1 is free again but not handed out. An old handle therefore cannot come to mean a
    // different resource.
    EXPECT_EQ(m_store.open("css/app.rcss"), 2u);
    EXPECT_EQ(m_store.open("gui/alert.rml"), 3u);
    // An unknown handle gives 0 before the buffer matters, so even a null buffer does no harm.
    EXPECT_EQ(m_store.read(nullptr, 0, 99), 0u);
    EXPECT_EQ(m_store.tell(99), 0u);
}

TEST_F(ResourceStoreTest, SeekMovesWithinTheBytesOnlyIn64BitArithmetic)
{
    // The bytes are read once in full to learn the size, which the limits below are computed from.
    const std::string bytes = readName(m_store, "css/default.rcss");
    const auto size = static_cast<std::int64_t>(bytes.size());
    const Handle handle = m_store.open("css/default.rcss");
    ASSERT_NE(handle, 0u);

    // The origins are numbered as in C: 0 is the start, 1 the current position and 2 the end.
    EXPECT_TRUE(m_store.seek(handle, 0, 2));
    EXPECT_EQ(m_store.tell(handle), bytes.size());
    EXPECT_TRUE(m_store.seek(handle, -4, 1));
    EXPECT_EQ(readAll(m_store, handle), bytes.substr(bytes.size() - 4));
    // Position 3 is the starting point for all the refused moves below, and each must leave it as
    // it is.
    EXPECT_TRUE(m_store.seek(handle, 3, 0));

    struct Case {
        std::int64_t offset;
        int origin;
    };
    // From position 3, a move of -4 lands on -1. The offsets around 1 << 32 have low halves that
    // would give a valid position if cut to 32 bits, and INT64_MAX added to 3 overflows 64 bits.
    // An origin of 3 does not exist.
    for (const Case& refused : {Case{-1, 0}, Case{size + 1, 0}, Case{-4, 1}, Case{1, 2}, Case{-size - 1, 2},
                                Case{std::int64_t{1} << 32, 1}, Case{(std::int64_t{1} << 32) - size, 2},
                                Case{INT64_MAX, 1}, Case{0, 3}}) {
        SCOPED_TRACE(testing::Message() << refused.offset << " from " << refused.origin);
        EXPECT_FALSE(m_store.seek(handle, refused.offset, refused.origin));
        EXPECT_EQ(m_store.tell(handle), 3u);
    }
    EXPECT_FALSE(m_store.seek(99, 0, 0));
    m_store.close(handle);
}

TEST_F(ResourceStoreTest, RunTimeNamesNeedASchemeSoEmbeddedBytesStay)
{
    const std::string sheet = readName(m_store, "css/app.rcss");
    EXPECT_FALSE(m_store.addResource("body { color: red; }", "css/app.rcss"));
    // No compiled-in resource has to be in the way: a name without a scheme is refused by its
    // form.
    EXPECT_FALSE(m_store.addResource("x", "thumbnails/a.png"));
    EXPECT_EQ(m_log.count(3, "css/app.rcss"), 1u);
    EXPECT_EQ(readName(m_store, "css/app.rcss"), sheet);

    EXPECT_TRUE(m_store.addResource("<svg/>", "https://h/p.svg"));
    EXPECT_EQ(readName(m_store, "https://h/p.svg"), "<svg/>");
    // An empty block reads as no resource at all.
    EXPECT_TRUE(m_store.addResource("", "https://h/empty.svg"));
    EXPECT_EQ(m_store.open("https://h/empty.svg"), 0u);
}

TEST_F(ResourceStoreTest, ReplacingAnOpenBlockKeepsItForItsHandleAndFreesItAfterwards)
{
    const std::string name = "https://h/p.png";
    ASSERT_TRUE(m_store.addResource("old bytes", name));
    const Handle reading = m_store.open(name);
    ASSERT_NE(reading, 0u);
    EXPECT_TRUE(m_store.seek(reading, 4, 0));

    ASSERT_TRUE(m_store.addResource("new bytes!", name));
    EXPECT_EQ(readName(m_store, name), "new bytes!");
    // The handle was at position 4 when the name got new bytes, and reads on in the old block:
    // "old bytes" from position 4 is "bytes".
    EXPECT_EQ(readAll(m_store, reading), "bytes");
    EXPECT_TRUE(m_store.seek(reading, 0, 2));
    // The end is still at 9, the length of "old bytes", and not at 10, the length of the
    // replacement.
    EXPECT_EQ(m_store.tell(reading), 9u);
    m_store.close(reading);
    // The old entry was released; the name still leads to the new bytes.
    EXPECT_EQ(m_store.read(nullptr, 1, reading), 0u);
    EXPECT_EQ(readName(m_store, name), "new bytes!");

    // Replacing a closed block reuses its entry: a handle opened later reads the newest bytes.
    ASSERT_TRUE(m_store.addResource("third", name));
    EXPECT_EQ(readName(m_store, name), "third");
}

TEST_F(ResourceStoreTest, OnlyLocalAbsolutePathsOpenFromTheDisk)
{
    const tovlin::test::TemporaryDirectory folder;
    const std::string path = folder.write("x.txt", "from the disk").string();
    const Handle handle = m_store.open(path);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(m_store.seek(handle, 0, 2));
    EXPECT_EQ(m_store.tell(handle), 13u);
    // At the end, a move of one more byte is refused, the same limit as for blocks in memory.
    EXPECT_FALSE(m_store.seek(handle, 1, 1));
    EXPECT_TRUE(m_store.seek(handle, 5, 0));
    EXPECT_EQ(readAll(m_store, handle), "the disk");
    m_store.close(handle);

    // Where the folder's path begins with a slash, one more in front turns it into the form of a
    // network path, which is refused although the file exists. The last entry has an allowed form
    // but no file.
    for (const std::string& refused : std::vector<std::string>{"//srv/x", "\\\\srv\\x", "C:/x", "c:\\x", "relative/x.txt", "/" + path, folder.path().string() + "/missing"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(m_store.open(refused), 0u);
    }
}

TEST(DiskPathsTest, WindowsAndPosixRulesStayPure)
{
    struct Case {
        std::string_view path;
        bool windows;
        bool posix;
    };
    // A drive needs a letter and a separator after the colon, so "C:x" and "1:/x" fail. Two
    // leading separators make a share, three do not, and a lone "/" names no file under either
    // rule.
    for (const Case& c : {Case{"C:\\x", true, false}, Case{"z:/x", true, false}, Case{"C:x", false, false},
                          Case{"1:/x", false, false}, Case{"\\\\server\\share", true, false},
                          Case{"//server/share", true, false}, Case{"\\\\?\\C:\\x", true, false},
                          Case{"\\\\\\x", false, false}, Case{"///x", false, false}, Case{"/tmp/x", false, true},
                          Case{"/", false, false}, Case{"\\x", false, false}, Case{"css/app.rcss", false, false},
                          Case{"", false, false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isWindowsAbsolutePath(c.path), c.windows);
        EXPECT_EQ(isPosixLocalAbsolutePath(c.path), c.posix);
        // The path style is an argument, so the Windows rules can be checked on every platform.
        EXPECT_EQ(isOpenableDiskPath(c.path, platform::PathStyle::kWindows), c.windows);
    }
}

TEST(FileInterfaceTest, EngineDefaultsMeasureAndLoadThroughTheStore)
{
    FileInterface files;
    const auto& first = velk::resources::embeddedResources().front();
    files.store().registerEntry(first.data, first.size, first.name);
    const Rml::FileHandle handle = files.Open(first.name);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(files.Length(handle), first.size);
    // Measuring the length must not move the position, or the first read after it would start at
    // the wrong place.
    EXPECT_EQ(files.Tell(handle), 0u);
    files.Close(handle);
    std::string loaded;
    ASSERT_TRUE(files.LoadFile(first.name, loaded));
    EXPECT_EQ(loaded, std::string_view(first.data, first.size));
    EXPECT_FALSE(files.LoadFile("missing", loaded));
}

} // namespace
} // namespace velk::util::rml

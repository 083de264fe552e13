/*
 * Checks readProductsCacheTree, which turns the bytes of a JUCE value-tree stream into a tree, or
 * into an invalid tree when it refuses them. Good input comes from ValueTree::writeToStream by way
 * of sampleCache and bytesOf; bad input is made by cutting or randomly editing such bytes, or by
 * laying out a stream by hand with StreamBuilder. An accepted stream is held against the tree that
 * was written or against what JUCE's own reader makes of the same bytes.
 */
#include "model/details/ProductsCacheStream.h"

#include "ProductTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <vector>

using namespace tovlin::test::product;

namespace {

using ByteList = std::vector<std::uint8_t>;

ByteList bytesOf(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream(stream);
    const auto* data = static_cast<const std::uint8_t*>(stream.getData());
    return ByteList(data, data + stream.getDataSize());
}

// Reads only the first length bytes, which is how a stream is cut short; length must not exceed
// bytes.size(), as the span is not checked against the vector.
juce::ValueTree read(const ByteList& bytes, std::size_t length)
{
    return readProductsCacheTree(std::span(bytes.data(), length));
}

juce::ValueTree read(const ByteList& bytes)
{
    return read(bytes, bytes.size());
}

/** Writes a value-tree stream piece by piece, as ValueTree::writeToStream lays it out. */
class StreamBuilder {
public:
    StreamBuilder& text(const char* value)
    {
        return append([&](juce::OutputStream& stream) { stream.writeString(juce::String::fromUTF8(value)); });
    }
    // A compressed int is one byte saying how many bytes follow, then the number with its low byte
    // first: 9 becomes 1, 9, and 0 is a lone zero byte. It serves for property and child counts
    // and for the length in front of a value.
    StreamBuilder& count(int value)
    {
        return append([&](juce::OutputStream& stream) { stream.writeCompressedInt(value); });
    }
    StreamBuilder& raw(std::initializer_list<std::uint8_t> values)
    {
        m_bytes.insert(m_bytes.end(), values);
        return *this;
    }
    // The length 9 covers the kind byte, 6 for a 64-bit integer, and the eight bytes of the
    // number.
    StreamBuilder& int64Value(juce::int64 value)
    {
        count(9).raw({6});
        return append([&](juce::OutputStream& stream) { stream.writeInt64(value); });
    }
    [[nodiscard]] const ByteList& bytes() const { return m_bytes; }

private:
    template<typename Write>
    StreamBuilder& append(Write write)
    {
        juce::MemoryOutputStream stream;
        write(stream);
        const auto* data = static_cast<const std::uint8_t*>(stream.getData());
        m_bytes.insert(m_bytes.end(), data, data + stream.getDataSize());
        return *this;
    }

    ByteList m_bytes;
};

/** A cache as the service writes it, with one property of every kind the format knows. */
juce::ValueTree sampleCache()
{
    auto root = makeSavedInfoRoot();
    root.setProperty("Int", 42, nullptr);
    root.setProperty("Double", 2.5, nullptr);
    root.setProperty("Binary", juce::var(juce::MemoryBlock("\0\1\2", 3)), nullptr);
    root.setProperty("Nothing", juce::var(), nullptr);
    root.setProperty("Undefined", juce::var::undefined(), nullptr);
    for (std::uint32_t variant = 1; variant <= 4; ++variant) {
        auto init = record();
        init.id = ProductId::make(PartnerId{3}, variant);
        // The hex escapes stop at the k and at the space, as neither is a hex digit; a letter from
        // a to f there would be drawn into the escape.
        init.name = "Wald \xc3\x96ko \xe2\x80\x93 " + std::to_string(variant);
        auto product = makeProduct(init);
        if (variant % 2 == 0) {
            EXPECT_TRUE(setIncomplete(*product, "C:\\Inhalt\\\xc3\x96ko"));
        }
        root.appendChild(product->toValueTree(), nullptr);
    }
    return root;
}

} // namespace

TEST(ProductsCacheStreamTest, ReadsWhatTheValueTreeWriterWrote)
{
    const auto cache = sampleCache();
    const auto bytes = bytesOf(cache);
    const auto tree = read(bytes);
    ASSERT_TRUE(tree.isValid());
    // isEquivalentTo compares type, properties and children, while == on value trees only asks
    // whether both share the same data.
    EXPECT_TRUE(tree.isEquivalentTo(cache)) << tree.toXmlString();
    EXPECT_EQ(tree.getChild(1)[savedinfo::kName].toString().toStdString(), "Wald \xc3\x96ko \xe2\x80\x93 2");
    EXPECT_TRUE(tree["Undefined"].isVoid()); // as JUCE's reader has it

    juce::MemoryInputStream input(bytes.data(), bytes.size(), false);
    EXPECT_TRUE(readProductsCacheTree(input).isEquivalentTo(cache));

    // ByteList after a complete tree do not matter (a file cut short by a failed truncation).
    auto longer = bytes;
    longer.insert(longer.end(), {1, 2, 3, 0});
    EXPECT_TRUE(read(longer).isEquivalentTo(cache));
}

TEST(ProductsCacheStreamTest, ACutStreamIsRejectedWhole)
{
    // The last byte is the child count of the last product, so even a cut of one byte leaves the
    // tree unfinished.
    const auto bytes = bytesOf(sampleCache());
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(read(bytes, length).isValid()) << "cut after " << length << " of " << bytes.size();
}

TEST(ProductsCacheStreamTest, RejectsDamagedStreams)
{
    struct Case {
        const char* name;
        ByteList bytes;
    };
    const auto root = [] { return StreamBuilder().text("Root"); };
    // The length of a value counts its kind byte: the text x with its NUL has length 3, so the
    // case with length 4 differs only by one NUL too many.
    const Case cases[] = {
        {"empty", {}},
        {"the empty tree", bytesOf(juce::ValueTree())},
        {"unterminated type", {'R', 'o', 'o', 't'}},
        {"type not UTF-8", StreamBuilder().raw({0xff, 0xfe, 0}).count(0).count(0).bytes()},
        {"huge property count", root().count(INT_MAX).bytes()},
        {"huge child count", root().count(0).count(1'000'000'000).bytes()},
        {"negative count", root().count(-1).count(0).bytes()},
        {"count of five bytes", root().raw({5, 1, 0, 0, 0, 0}).count(0).bytes()},
        {"grandchild", root().count(0).count(1).text("A").count(0).count(1).text("B").count(0).count(0).bytes()},
        {"empty child type", root().count(0).count(1).text("").count(0).count(0).bytes()},
        {"empty property name", root().count(1).text("").int64Value(1).count(0).bytes()},
        {"duplicate property", root().count(2).text("a").int64Value(1).text("a").int64Value(2).count(0).bytes()},
        {"array value", root().count(1).text("a").count(2).raw({7}).count(0).count(0).bytes()},
        {"text without its NUL", root().count(1).text("a").count(3).raw({5, 'x', 'y'}).count(0).bytes()},
        {"text with an inner NUL", root().count(1).text("a").count(4).raw({5, 'x', 0, 0}).count(0).bytes()},
        {"text not UTF-8", root().count(1).text("a").count(3).raw({5, 0xc3, 0}).count(0).bytes()},
        {"64-bit integer of four bytes", root().count(1).text("a").count(5).raw({6, 1, 0, 0, 0}).count(0).bytes()},
        {"boolean with data", root().count(1).text("a").count(2).raw({2, 1}).count(0).bytes()},
        {"value longer than the stream", root().count(1).text("a").count(100).raw({5, 'x', 0}).bytes()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_FALSE(read(testCase.bytes).isValid());
    }

    // A value of a kind the reader does not know is skipped by its length, as JUCE does.
    const auto unknown = root().count(2).text("a").count(3).raw({42, 'x', 'y'}).text("b").int64Value(5).count(0).bytes();
    const auto tree = read(unknown);
    ASSERT_TRUE(tree.isValid());
    EXPECT_TRUE(tree["a"].isVoid());
    // Reading 5 here shows that the skip was exact: the three bytes of "a", kind 42 and two of
    // data, were passed over and the reader stood at the name "b".
    EXPECT_EQ(static_cast<juce::int64>(tree["b"]), 5);
}

TEST(ProductsCacheStreamTest, WhatItAcceptsFromDamagedStreamsIsWhatJuceReads)
{
    // Random edits of a cache: whatever passes the checks must read as JUCE's reader reads it
    // (and JUCE's reader is only run on what passed, as it trusts its input).
    auto sample = sampleCache();
    sample.removeProperty("Binary", nullptr); // JUCE compares empty blocks through a null pointer
    const auto base = bytesOf(sample);
    // A fixed seed gives the same edits on each run, so the round number in a failure message is
    // enough to find the case again.
    juce::Random random(12345);
    for (int round = 0; round < 3000; ++round) {
        auto bytes = base;
        // Makes one to four edits, as edit starts between 0 and 3 and the loop includes 0. The
        // check for empty bytes is needed because nextInt wants a range above zero.
        for (int edit = random.nextInt(4); edit >= 0 && !bytes.empty(); --edit) {
            const auto at = bytes.begin() + random.nextInt(static_cast<int>(bytes.size()));
            const auto value = static_cast<std::uint8_t>(random.nextInt(256));
            switch (random.nextInt(3)) {
            case 0: *at = value; break;
            case 1: bytes.erase(at); break;
            default: bytes.insert(at, value); break;
            }
        }
        const auto tree = read(bytes);
        if (!tree.isValid())
            continue;
        juce::MemoryInputStream input(bytes.data(), bytes.size(), false);
        // Comparing the rewritten bytes is stricter than isEquivalentTo: the kind of each value
        // counts too, so a 32-bit 1 differs from a 64-bit 1.
        ASSERT_EQ(bytesOf(juce::ValueTree::readFromStream(input)), bytesOf(tree)) << "round " << round;
    }
}

#include "model/details/ProductsCacheStream.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace velk::model::details {

namespace {

// Value kinds of juce::var's stream form: a compressed byte count, then a kind byte and its data.
constexpr std::uint8_t kInt = 1;
constexpr std::uint8_t kBoolTrue = 2;
constexpr std::uint8_t kBoolFalse = 3;
constexpr std::uint8_t kDouble = 4;
constexpr std::uint8_t kString = 5;
constexpr std::uint8_t kInt64 = 6;
constexpr std::uint8_t kArray = 7;
constexpr std::uint8_t kBinary = 8;

// The cache holds a root and its records; records have no children.
constexpr int kMaxLevels = 2;
// Fewest bytes one property can take: a one-letter name, its NUL and an empty value.
constexpr std::size_t kMinPropertyBytes = 3;
// Fewest bytes one child can take: a one-letter type, its NUL and two zero counts.
constexpr std::size_t kMinChildBytes = 4;

class TreeReader {
public:
    explicit TreeReader(std::span<const std::uint8_t> bytes) noexcept
        : m_bytes(bytes)
    {
    }

    juce::ValueTree readRoot()
    {
        const auto type = readText();
        if (!type || type->empty())
            return {}; // nothing at all, damaged, or the empty tree JUCE writes for an invalid one
        juce::ValueTree root{juce::Identifier(toString(*type))};
        if (!readContents(root, 1))
            return {};
        return root;
    }

private:
    [[nodiscard]] std::size_t bytesLeft() const noexcept { return m_bytes.size() - m_position; }

    std::optional<std::uint8_t> readByte() noexcept
    {
        if (bytesLeft() < 1)
            return std::nullopt;
        return m_bytes[m_position++];
    }

    std::optional<std::span<const std::uint8_t>> readBlock(std::size_t size) noexcept
    {
        if (bytesLeft() < size)
            return std::nullopt;
        auto block = m_bytes.subspan(m_position, size);
        m_position += size;
        return block;
    }

    /** A count in OutputStream::writeCompressedInt form: a length byte (sign in bit 7) and up to
        four little-endian bytes. Counts are never negative. */
    std::optional<std::size_t> readCount() noexcept
    {
        const auto head = readByte();
        if (!head)
            return std::nullopt;
        const auto length = static_cast<std::size_t>(*head & 0x7f);
        if ((*head & 0x80) != 0 || length > 4)
            return std::nullopt;
        const auto block = readBlock(length);
        if (!block)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i)
            value |= static_cast<std::uint32_t>((*block)[i]) << (8 * i);
        if (value > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return value;
    }

    /** UTF-8 text up to its NUL, which must lie within the bytes left. */
    std::optional<std::string_view> readText() noexcept
    {
        if (bytesLeft() == 0)
            return std::nullopt;
        const auto* begin = m_bytes.data() + m_position;
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, bytesLeft()));
        if (end == nullptr)
            return std::nullopt;
        const std::string_view text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
        m_position += text.size() + 1;
        if (!isUtf8(text))
            return std::nullopt;
        return text;
    }

    static bool isUtf8(std::string_view text)
    {
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return false;
        return juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size()));
    }

    static juce::String toString(std::string_view text)
    {
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    }

    template<typename Integer>
    static Integer littleEndian(std::span<const std::uint8_t> block) noexcept
    {
        std::make_unsigned_t<Integer> value = 0;
        for (std::size_t i = 0; i < sizeof(Integer); ++i)
            value |= static_cast<std::make_unsigned_t<Integer>>(block[i]) << (8 * i);
        return static_cast<Integer>(value);
    }

    /** One value; nothing when it is damaged or of a kind the cache never holds. */
    std::optional<juce::var> readValue()
    {
        const auto size = readCount();
        if (!size)
            return std::nullopt;
        if (*size == 0)
            return juce::var();
        const auto block = readBlock(*size);
        if (!block)
            return std::nullopt;
        const auto kind = (*block)[0];
        const auto data = block->subspan(1);
        switch (kind) {
        case kInt:
            if (data.size() != sizeof(std::int32_t))
                return std::nullopt;
            return juce::var(littleEndian<std::int32_t>(data));
        case kInt64:
            if (data.size() != sizeof(std::int64_t))
                return std::nullopt;
            return juce::var(juce::int64{littleEndian<std::int64_t>(data)});
        case kDouble: {
            if (data.size() != sizeof(double))
                return std::nullopt;
            const auto bits = littleEndian<std::uint64_t>(data);
            double value = 0;
            std::memcpy(&value, &bits, sizeof(value));
            return juce::var(value);
        }
        case kBoolTrue:
        case kBoolFalse:
            if (!data.empty())
                return std::nullopt;
            return juce::var(kind == kBoolTrue);
        case kString: {
            // The text and its NUL, nothing else.
            if (data.empty() || data.back() != 0)
                return std::nullopt;
            const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
            if (text.find('\0') != std::string_view::npos || !isUtf8(text))
                return std::nullopt;
            return juce::var(toString(text));
        }
        case kBinary:
            return juce::var(juce::MemoryBlock(data.data(), data.size()));
        case kArray:
            // Arrays nest without limit in this format; the cache tree never holds one.
            return std::nullopt;
        default:
            // Any other kind (undefined included) is skipped by its length and reads as void, as
            // JUCE's reader does.
            return juce::var();
        }
    }

    /** The properties and children of a tree whose type was read; level 1 is the root. */
    bool readContents(juce::ValueTree& tree, int level)
    {
        const auto numProperties = readCount();
        if (!numProperties || *numProperties > bytesLeft() / kMinPropertyBytes)
            return false;
        for (std::size_t i = 0; i < *numProperties; ++i) {
            const auto name = readText();
            if (!name || name->empty())
                return false;
            const juce::Identifier identifier(toString(*name));
            if (tree.hasProperty(identifier))
                return false;
            auto value = readValue();
            if (!value)
                return false;
            tree.setProperty(identifier, std::move(*value), nullptr);
        }

        const auto numChildren = readCount();
        if (!numChildren || *numChildren > bytesLeft() / kMinChildBytes)
            return false;
        if (*numChildren > 0 && level >= kMaxLevels)
            return false;
        for (std::size_t i = 0; i < *numChildren; ++i) {
            const auto type = readText();
            if (!type || type->empty())
                return false;
            juce::ValueTree child{juce::Identifier(toString(*type))};
            if (!readContents(child, level + 1))
                return false;
            tree.appendChild(child, nullptr);
        }
        return true;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

} // namespace

juce::ValueTree readProductsCacheTree(std::span<const std::uint8_t> bytes)
{
    return TreeReader(bytes).readRoot();
}

juce::ValueTree readProductsCacheTree(juce::InputStream& input)
{
    juce::MemoryBlock contents;
    input.readIntoMemoryBlock(contents);
    return readProductsCacheTree(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(contents.getData()), contents.getSize()));
}

} // namespace velk::model::details

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace velk::model::details {

/** The 32-bit hash by which the folder scan compares file and folder names: FNV-1a (offset basis
    2166136261, prime 16777619) over the UTF-8 bytes, each byte taken as a signed 8-bit value and
    sign-extended before the exclusive-or. Exact and case-sensitive; equal hashes count as equal
    names. */
[[nodiscard]] constexpr std::uint32_t nameHash(std::string_view name) noexcept
{
    std::uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
        hash *= 16777619u;
    }
    return hash;
}

/** The hash of a file name's extension, the text after its last "." ("name." has the empty
    extension); nothing for a name without ".". */
[[nodiscard]] constexpr std::optional<std::uint32_t> extensionHash(std::string_view fileName) noexcept
{
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return nameHash(fileName.substr(dot + 1));
}

/** How many files carry each extension (by extension hash), and the dominant one: an extension
    becomes dominant when there is none yet or when its count, just raised, is strictly greater
    than the dominant's; on equal counts the earlier one stays. A plain value; one thread at a
    time. */
class ExtensionCounts {
public:
    /** Counts one more file of the extension. */
    void add(std::uint32_t extension)
    {
        const auto count = ++m_counts[extension];
        if (m_dominant == 0 || count > m_dominantCount) {
            m_dominant = extension;
            m_dominantCount = count;
        }
    }

    /** The number of files counted with the extension; 0 when none. */
    [[nodiscard]] std::uint32_t count(std::uint32_t extension) const noexcept
    {
        const auto it = m_counts.find(extension);
        return it == m_counts.end() ? 0 : it->second;
    }

    /** The dominant extension's hash; 0 when nothing was counted. */
    [[nodiscard]] std::uint32_t dominant() const noexcept { return m_dominant; }

    /** The number of distinct extensions counted. */
    [[nodiscard]] std::size_t size() const noexcept { return m_counts.size(); }

private:
    std::unordered_map<std::uint32_t, std::uint32_t> m_counts;
    std::uint32_t m_dominant = 0;
    std::uint32_t m_dominantCount = 0;
};

} // namespace velk::model::details

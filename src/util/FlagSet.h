/*
 * Packs enumerators into one 64-bit word, using each enumerator's value as a shift count. Single
 * flags reach the word through one shared mapping, while the set operators combine whole words.
 * The changing members return the set itself, so calls can be chained.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace velk::util {

/** A set of flags over an enumeration whose enumerators are bit indices 0..63. A plain value. */
template<typename Enum>
    requires std::is_enum_v<Enum>
class FlagSet {
public:
    constexpr FlagSet() noexcept = default;
    // Not explicit, so a bare enumerator converts: in set | flag, the flag becomes a set of one.
    constexpr FlagSet(Enum flag) noexcept : m_bits(bit(flag)) {}
    constexpr FlagSet(std::initializer_list<Enum> flags) noexcept
    {
        for (auto flag : flags)
            m_bits |= bit(flag);
    }

    // Takes the bits unchecked; those matching no enumerator stay and count in any() and
    // comparisons.
    [[nodiscard]] static constexpr FlagSet fromBits(std::uint64_t bits) noexcept
    {
        FlagSet set;
        set.m_bits = bits;
        return set;
    }

    [[nodiscard]] constexpr bool isSet(Enum flag) const noexcept { return (m_bits & bit(flag)) != 0; }
    [[nodiscard]] constexpr bool any() const noexcept { return m_bits != 0; }
    [[nodiscard]] constexpr bool none() const noexcept { return m_bits == 0; }
    [[nodiscard]] constexpr std::uint64_t bits() const noexcept { return m_bits; }

    constexpr FlagSet& set(Enum flag) noexcept
    {
        m_bits |= bit(flag);
        return *this;
    }

    constexpr FlagSet& reset(Enum flag) noexcept
    {
        m_bits &= ~bit(flag);
        return *this;
    }

    constexpr FlagSet& operator|=(FlagSet other) noexcept
    {
        m_bits |= other.m_bits;
        return *this;
    }

    constexpr FlagSet& operator&=(FlagSet other) noexcept
    {
        m_bits &= other.m_bits;
        return *this;
    }

    // The left operand is a copy, so the compound assignment leaves the caller's set unchanged.
    [[nodiscard]] friend constexpr FlagSet operator|(FlagSet a, FlagSet b) noexcept { return a |= b; }
    [[nodiscard]] friend constexpr FlagSet operator&(FlagSet a, FlagSet b) noexcept { return a &= b; }
    [[nodiscard]] friend constexpr bool operator==(FlagSet, FlagSet) noexcept = default;

private:
    static constexpr std::uint64_t bit(Enum flag) noexcept
    {
        // Shifting a 64-bit one lets value 40 give bit 40; a count of 64 or more is undefined.
        return std::uint64_t{1} << static_cast<unsigned>(static_cast<std::underlying_type_t<Enum>>(flag));
    }

    std::uint64_t m_bits = 0;
};

} // namespace velk::util

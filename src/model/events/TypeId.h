#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace velk::model::events::details {

/** 32-bit FNV-1a of a text. */
[[nodiscard]] constexpr std::uint32_t fnv1a32(std::string_view text) noexcept
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

/** The qualified name of T as the compiler spells it ("velk::model::events::DidSignIn"). */
template<typename T>
[[nodiscard]] constexpr std::string_view qualifiedTypeName() noexcept
{
    constexpr std::string_view function = __PRETTY_FUNCTION__;
    constexpr std::string_view marker = "T = ";
    constexpr auto begin = function.find(marker) + marker.size();
    constexpr auto end = function.find_first_of(";]", begin);
    return function.substr(begin, end - begin);
}

namespace detail {

template<typename T>
struct TypeNameStorage {
    static constexpr std::string_view kPrefix = std::is_class_v<T> ? "struct " : "";
    static constexpr std::string_view kName = qualifiedTypeName<T>();
    static constexpr auto kText = [] {
        struct Text {
            char characters[kPrefix.size() + kName.size() + 1]{};
        } text;
        for (std::size_t i = 0; i < kPrefix.size(); ++i)
            text.characters[i] = kPrefix[i];
        for (std::size_t i = 0; i < kName.size(); ++i)
            text.characters[kPrefix.size() + i] = kName[i];
        return text;
    }();
};

inline std::atomic<std::uint32_t>& nextTypeIndex() noexcept
{
    static std::atomic<std::uint32_t> next{0};
    return next;
}

} // namespace detail

/** The identity of a type: a sequential index handed out on first use (never stored or sent
    anywhere) and a 32-bit hash of the type's name text. The name text of a class type is
    "struct " followed by its qualified name, so the event DidSignIn is named
    "struct velk::model::events::DidSignIn". */
struct TypeInfo {
    std::uint32_t index = 0;
    std::uint32_t hash = 0;
    std::string_view name;
};

template<typename T>
[[nodiscard]] constexpr std::string_view typeName() noexcept
{
    using Storage = detail::TypeNameStorage<std::remove_cvref_t<T>>;
    return {Storage::kText.characters, Storage::kPrefix.size() + Storage::kName.size()};
}

template<typename T>
[[nodiscard]] constexpr std::uint32_t typeHash() noexcept
{
    return fnv1a32(typeName<T>());
}

/** The index of T, handed out the first time it is asked for. */
template<typename T>
[[nodiscard]] std::uint32_t typeIndex() noexcept
{
    static const std::uint32_t index = detail::nextTypeIndex().fetch_add(1, std::memory_order_relaxed);
    return index;
}

template<typename T>
[[nodiscard]] TypeInfo typeId() noexcept
{
    using Plain = std::remove_cvref_t<T>;
    return TypeInfo{typeIndex<Plain>(), typeHash<Plain>(), typeName<Plain>()};
}

} // namespace velk::model::events::details

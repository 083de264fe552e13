#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarn {

/** The value of an operation that returns no value. */
struct Nothing {
    friend constexpr bool operator==(Nothing, Nothing) noexcept = default;
};

/** Why an operation failed: either an owned text or a view of static text. String literals and
    the shared constants of `quarn::gfx::errors` are held as views and never copied. */
class Error {
public:
    /** A string literal (or any array that lives for the rest of the program), held as a view. */
    template<std::size_t N>
    constexpr Error(const char (&literal)[N]) noexcept : m_text(std::string_view(literal, N - 1))
    {
    }

    /** An owned text, for messages built at run time. */
    explicit Error(std::string text) : m_text(std::move(text)) {}

    /** Static text held as a view: the text must outlive every copy of the error. */
    [[nodiscard]] static constexpr Error fromStatic(std::string_view text) noexcept { return Error(text, 0); }

    [[nodiscard]] constexpr std::string_view message() const noexcept
    {
        if (const auto* view = std::get_if<std::string_view>(&m_text))
            return *view;
        return std::get<std::string>(m_text);
    }

    /** Errors compare by their text. */
    friend constexpr bool operator==(const Error& a, const Error& b) noexcept { return a.message() == b.message(); }

private:
    constexpr Error(std::string_view text, int) noexcept : m_text(text) {}

    std::variant<std::string_view, std::string> m_text;
};

/** Either a value of type T or an `Error`. Every fallible operation of the graphics library
    returns one; operations without a value return `Result<Nothing>`, which a default
    construction (`return {};`) makes successful. */
template<typename T>
class [[nodiscard]] Result {
public:
    Result()
        requires std::is_same_v<T, Nothing>
        : m_state(std::in_place_index<0>)
    {
    }
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    /** A failed result of another value type becomes a failed result of this one with a copy of
        its error. Converting a successful result throws `std::bad_optional_access`. */
    template<typename U>
        requires(!std::is_same_v<U, T>)
    Result(const Result<U>& failed) : m_state(std::in_place_index<1>, failed.error())
    {
    }

    [[nodiscard]] bool hasValue() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    /** The value; throws `std::runtime_error` carrying the error's message when failed. */
    [[nodiscard]] const T& value() const&
    {
        throwIfFailed();
        return std::get<0>(m_state);
    }
    [[nodiscard]] T& value() &
    {
        throwIfFailed();
        return std::get<0>(m_state);
    }
    [[nodiscard]] T&& value() &&
    {
        throwIfFailed();
        return std::get<0>(std::move(m_state));
    }

    /** The error; throws `std::bad_optional_access` when the result holds a value. */
    [[nodiscard]] const Error& error() const
    {
        if (hasValue())
            throw std::bad_optional_access();
        return std::get<1>(m_state);
    }

private:
    void throwIfFailed() const
    {
        if (!hasValue())
            throw std::runtime_error(std::string(std::get<1>(m_state).message()));
    }

    std::variant<T, Error> m_state;
};

} // namespace quarn

#pragma once

#include <cstdint>

namespace quarn::gfx::detail {

/** Decodes UTF-8 one byte at a time. A byte that cannot continue or start a sequence, an overlong
    form, a surrogate or a value above U+10FFFF gives U+FFFD; a byte that broke off a sequence
    but may start one must then be fed again. */
class Utf8Decoder {
public:
    enum class Step : std::uint8_t {
        kNeedMore,  ///< the byte is taken; the code point is not complete
        kCodePoint, ///< the byte is taken and completes `codePoint()`
        kRetry,     ///< the sequence before the byte was broken: `codePoint()` is U+FFFD and the
                    ///< byte must be fed again
    };

    static constexpr char32_t kReplacement = 0xFFFD;

    [[nodiscard]] Step feed(std::uint8_t byte) noexcept
    {
        if (m_pending == 0)
            return start(byte);
        if ((byte & 0xC0u) != 0x80u) {
            m_pending = 0;
            m_codePoint = kReplacement;
            return Step::kRetry;
        }
        m_codePoint = (m_codePoint << 6) | (byte & 0x3Fu);
        if (--m_pending > 0)
            return Step::kNeedMore;
        if (m_codePoint < m_minimum || (m_codePoint >= 0xD800 && m_codePoint <= 0xDFFF) || m_codePoint > 0x10FFFF)
            m_codePoint = kReplacement;
        return Step::kCodePoint;
    }

    /** In the middle of a sequence. */
    [[nodiscard]] bool isPending() const noexcept { return m_pending > 0; }
    [[nodiscard]] char32_t codePoint() const noexcept { return m_codePoint; }

private:
    Step start(std::uint8_t byte) noexcept
    {
        if (byte < 0x80u) {
            m_codePoint = byte;
            return Step::kCodePoint;
        }
        if (byte >= 0xC2u && byte <= 0xDFu)
            return begin(byte & 0x1Fu, 1, 0x80);
        if (byte >= 0xE0u && byte <= 0xEFu)
            return begin(byte & 0x0Fu, 2, 0x800);
        if (byte >= 0xF0u && byte <= 0xF4u)
            return begin(byte & 0x07u, 3, 0x10000);
        m_codePoint = kReplacement;
        return Step::kCodePoint;
    }

    Step begin(char32_t bits, int pending, char32_t minimum) noexcept
    {
        m_codePoint = bits;
        m_pending = pending;
        m_minimum = minimum;
        return Step::kNeedMore;
    }

    char32_t m_codePoint = 0;
    char32_t m_minimum = 0;
    int m_pending = 0;
};

} // namespace quarn::gfx::detail

#pragma once

#include <expected>

/** Propagates the error of a std::expected: evaluates the expression and returns
    std::unexpected(error) from the enclosing function when it holds an error; otherwise the
    macro's value is the contained value (moved out). GCC 12 has no and_then/transform, so code
    that chains results uses this or an explicit check. */
#define VELK_TRY(expression)                                                                         \
    ({                                                                                               \
        auto velkTryResult = (expression);                                                           \
        if (!velkTryResult.has_value()) [[unlikely]]                                                 \
            return std::unexpected(std::move(velkTryResult).error());                                \
        std::move(velkTryResult).value();                                                            \
    })

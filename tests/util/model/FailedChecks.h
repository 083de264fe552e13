/*
 * Collects from a logger's lines the expressions of failed assertions, so that a test can compare
 * them or expect none.
 */
#pragma once

#include "support/TestLogger.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovlin::test {

/** The failed checks' expressions in the log, in order. */
inline std::vector<std::string> failedChecks(const TestLogger& log)
{
    constexpr std::string_view kBegin = "Assertion \"";
    constexpr std::string_view kEnd = "\" failed in ";
    std::vector<std::string> expressions;
    for (const auto& line : log.lines()) {
        // Searching from the back keeps an expression whole even if it contains the suffix text
        // itself.
        const auto end = line.text.rfind(kEnd);
        if (line.text.starts_with(kBegin) && end != std::string::npos)
            expressions.push_back(line.text.substr(kBegin.size(), end - kBegin.size()));
    }
    return expressions;
}

} // namespace tovlin::test

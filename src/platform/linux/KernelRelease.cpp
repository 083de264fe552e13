#include "platform/linux/KernelRelease.h"

#include <charconv>

namespace velk::platform::linux_details {

namespace {

/** Reads the number at the start of the text and removes it; nothing when there is none or it
    does not fit. */
std::optional<std::uint32_t> takeNumber(std::string_view& text) noexcept
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{})
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

/** The number after a leading ".", 0 when the text goes on otherwise; nothing when it is too
    large. */
std::optional<std::uint32_t> takeDottedNumber(std::string_view& text) noexcept
{
    if (!text.starts_with('.') || text.size() < 2 || text[1] < '0' || text[1] > '9')
        return 0u;
    text.remove_prefix(1);
    return takeNumber(text);
}

} // namespace

std::optional<OsVersion> parseKernelRelease(std::string_view release) noexcept
{
    if (release.empty() || release.front() < '0' || release.front() > '9')
        return std::nullopt;
    const auto major = takeNumber(release);
    if (!major)
        return std::nullopt;
    const auto minor = takeDottedNumber(release);
    if (!minor)
        return std::nullopt;
    const auto build = takeDottedNumber(release);
    if (!build)
        return std::nullopt;
    return OsVersion{*major, *minor, *build};
}

} // namespace velk::platform::linux_details

#pragma once

#include "platform/OsVersion.h"

#include <optional>
#include <string_view>

namespace velk::platform::linux_details {

/** The version numbers at the start of a kernel release text: "6.1.0-13-amd64" gives 6, 1, 0;
    a number that is missing ("6.1", "5") is 0. Nothing when the text does not begin with a
    number or a number does not fit in 32 bits. */
[[nodiscard]] std::optional<OsVersion> parseKernelRelease(std::string_view release) noexcept;

} // namespace velk::platform::linux_details

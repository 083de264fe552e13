#pragma once

#include <cstdint>
#include <span>

namespace tovlin::test {

/** The bytes of DejaVu Sans (Debian's fonts-dejavu-core, installed by scripts/setup), read once
    and kept for the process; empty when the file cannot be read. */
[[nodiscard]] std::span<const std::uint8_t> dejaVuSans();

} // namespace tovlin::test

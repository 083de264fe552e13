#pragma once

#include <cstdint>
#include <string>

namespace velk::localbackend {

/** A small PNG image (RGB, 8 bits per channel) whose colours follow from the key: the same key
    always gives the same bytes. `width` and `height` from 1 to 4096. Any thread. */
[[nodiscard]] std::string makePlaceholderPng(std::uint64_t key, std::uint32_t width = 32, std::uint32_t height = 32);

} // namespace velk::localbackend

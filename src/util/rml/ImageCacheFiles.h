#pragma once

#include "gfx/Image.h"

#include <Rml/Vector2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/** The disk side of the image cache: where a remote image's file lies, reading it back (with its
    age), and scaling images down to their display size. Stateless: any thread.

    Format (one file per remote source): "<folder>/<hash>.png", the hash written as an unsigned
    decimal number; a PNG of 8-bit RGBA pixels (colour type 6) holding the image exactly as it is
    kept in memory: already scaled, colour premultiplied by alpha. */
namespace velk::util::rml {

/** Whole hours, 32-bit: the age limit of cache files. */
using CacheHours = std::chrono::duration<std::int32_t, std::ratio<3600>>;

/** The FNV-1a hash of the source's bytes taken as signed characters: start 2166136261; for each
    byte, XOR the byte sign-extended to 32 bits, then multiply by 16777619 modulo 2^32. Equal to
    standard FNV-1a-32 for ASCII text. */
[[nodiscard]] std::uint32_t cacheSourceHash(std::string_view source) noexcept;

/** "<folder>/<hash>.png". */
[[nodiscard]] std::string cacheFilePath(std::string_view folder, std::uint32_t hash);

/** The image of a cache file, or an empty image when the file is missing, empty, larger than
    1 GiB, unreadable or undecodable, or (with a maximum age) its last-write time is unknown or
    lies more than `maxAge` before `now` (compared in 100-nanosecond units; a file exactly
    `maxAge` old is still used). The pixels are taken as stored: they are premultiplied already. */
[[nodiscard]] quarn::gfx::Image loadCachedImage(const std::filesystem::path& path, std::optional<CacheHours> maxAge,
                                                std::chrono::system_clock::time_point now);

/** Shrinks the image to fit `size`, keeping its aspect ratio (a component of 0 or below sets no
    limit); never enlarges. Resampled in premultiplied sRGB with the default filter and clamped
    edges; a side never drops below 1 pixel. The image stays as it was when resampling fails. */
void scaleImageToFit(Rml::Vector2i size, quarn::gfx::Image& image);

} // namespace velk::util::rml

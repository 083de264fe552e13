#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/** The user interface's documents, templates, style sheets, font, picture and icons, compiled
    into the program (the build writes the table from the files below src/resources/ and from
    Debian's Inter font). */
namespace velk::resources {

/** One compiled-in file. The bytes stay in the program image for its whole run. */
struct EmbeddedResource {
    /** The file's bytes, followed by a NUL that `size` does not count. */
    const char* data;
    std::uint64_t size;
    /** The resource name: a relative path with "/" separators, NUL-terminated. */
    const char* name;
    std::uint64_t nameLength;
};

/** Number of compiled-in files. */
inline constexpr std::size_t kEmbeddedResourceCount = 72;

/** Every compiled-in file, sorted by name (byte order). Any thread. */
[[nodiscard]] std::span<const EmbeddedResource> embeddedResources() noexcept;

} // namespace velk::resources

#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace velk::platform {

/** A regular file opened for reading at given offsets: reads share no position, so the object
    may be read from any thread, also at the same time. The object owns the handle and closes it
    on destruction. Never throws. */
class InputFile {
public:
    /** Opens the regular file at the path (links in it followed: the path is the caller's); a
        folder, a pipe or a device fails with std::errc::invalid_argument, and a pipe never blocks
        the open. Any thread. */
    [[nodiscard]] static std::expected<InputFile, std::error_code> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    /** The file's size in bytes now, asked of the open handle. */
    [[nodiscard]] std::expected<std::uint64_t, std::error_code> size() const noexcept;

    /** Another object of this open file, for a reader that takes a file of its own; reads of the
        two share nothing. Any thread. */
    [[nodiscard]] std::expected<InputFile, std::error_code> duplicate() const noexcept;

    /** Reads exactly `size` bytes from the offset; std::errc::io_error when the file ends
        before. */
    [[nodiscard]] std::error_code readAt(std::uint64_t offset, void* data, std::size_t size) const noexcept;

private:
    /** Files below a rooted folder are opened there; a file opened to write may be read too. */
    friend class RootedFolder;
    friend class OutputFile;

    explicit InputFile(int handle) noexcept : m_handle(handle) {}

    int m_handle = -1;
};

} // namespace velk::platform

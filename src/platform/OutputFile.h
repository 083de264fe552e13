#pragma once

#include "platform/InputFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velk::platform {

/** Who may read a new file (Linux: 0644 or 0600). */
enum class FileAccess {
    /** Other users may read it: installed content, exported files. */
    kReadableByOthers,
    /** Only its owner: what the program keeps of the user's account and products. */
    kOwnerOnly,
};

/** A new file opened for writing, unbuffered: each write goes to the system at once, so callers
    hand over large blocks. Creating never follows a symbolic link and never opens an existing
    entry, so the bytes always land in a plain file of our own. Nothing is forced to the disk
    unless sync() is called. One thread at a time; the object owns the handle and closes it on
    destruction (errors of that close are lost: call close() to see them). */
class OutputFile {
public:
    /** Creates the file with the given access; fails with std::errc::file_exists when anything
        (a file, a folder, a link) is at the path, with std::errc::no_such_file_or_directory when
        its folder is missing. Any thread. */
    [[nodiscard]] static std::expected<OutputFile, std::error_code> createNew(
        const std::filesystem::path& path, FileAccess access = FileAccess::kReadableByOthers);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    /** Writes all bytes (retrying short writes); an error when the system refuses any of them. */
    [[nodiscard]] std::error_code write(const void* data, std::size_t size) noexcept;
    [[nodiscard]] std::error_code write(std::string_view bytes) noexcept { return write(bytes.data(), bytes.size()); }

    /** The file's size in bytes now, asked of the open handle. */
    [[nodiscard]] std::expected<std::uint64_t, std::error_code> size() const noexcept;

    /** A reader of this open file, for one opened for reading too (RootedFolder::openOwnFile):
        it reads the bytes written, whatever stands at the file's name meanwhile, and stays open
        after this object closes. std::errc::bad_file_descriptor for a file not open for reading. */
    [[nodiscard]] std::expected<InputFile, std::error_code> reader() const noexcept;

    /** Cuts the file to no bytes; later writes start at its beginning (also those of a file
        opened for appending). */
    [[nodiscard]] std::error_code truncate() noexcept;

    /** Forces the written bytes to the disk. */
    [[nodiscard]] std::error_code sync() noexcept;

    /** Sets the file's last-write time (its access time is left alone). */
    [[nodiscard]] std::error_code setLastWriteTime(std::chrono::system_clock::time_point time) noexcept;

    /** Closes the handle; later calls fail. An error when closing reported one. */
    [[nodiscard]] std::error_code close() noexcept;

    [[nodiscard]] bool isOpen() const noexcept { return m_handle >= 0; }

private:
    /** Files below a rooted folder are opened there. */
    friend class RootedFolder;

    explicit OutputFile(int handle) noexcept : m_handle(handle) {}

    int m_handle = -1;
};

/** Forces the folder's entries to the disk: a file made or renamed in it is then found after a
    crash or a power loss. Any thread. Linux: fsync on the folder, opened without following a
    link. */
[[nodiscard]] std::error_code syncFolder(const std::filesystem::path& folder) noexcept;

} // namespace velk::platform

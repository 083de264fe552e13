#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <system_error>

namespace tovlin::test {

/** What one entry of a folder tree is: its identity, kind, size and last change, so that an entry
    replaced by another of the same name, or rewritten in place, differs. */
struct EntryIdentity {
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::int64_t changedNanoseconds = 0;

    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
    friend std::ostream& operator<<(std::ostream& out, const EntryIdentity& entry)
    {
        return out << "{inode " << entry.inode << ", mode " << std::oct << entry.mode << std::dec << ", size "
                   << entry.size << ", changed " << entry.changedNanoseconds << "}";
    }
};

/** Every entry of the tree (the folder itself included as ""), by its path relative to the
    folder, links not followed. Compare two to see whether anything in the tree was made, removed,
    replaced or changed. */
inline std::map<std::string, EntryIdentity> snapshotFolder(const std::filesystem::path& folder)
{
    std::map<std::string, EntryIdentity> entries;
    const auto add = [&](const std::filesystem::path& path, const std::string& name) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return;
        entries[name] = {static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint32_t>(status.st_mode),
                         static_cast<std::int64_t>(status.st_size),
                         static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
    };
    add(folder, "");
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        add(entry->path(), std::filesystem::relative(entry->path(), folder).string());
    return entries;
}

/** A file's identity and bytes (links followed), to tell that nothing of it changed: a file
    rewritten, cut, grown or replaced differs; one that only lost or gained a name does not. */
struct FileBytes {
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::string bytes;

    friend bool operator==(const FileBytes&, const FileBytes&) = default;
    friend std::ostream& operator<<(std::ostream& out, const FileBytes& file)
    {
        return out << "{inode " << file.inode << ", size " << file.size << "}";
    }
};

/** The file's identity and bytes; an empty record when it cannot be read. */
inline FileBytes fileBytes(const std::filesystem::path& path)
{
    struct stat status {};
    std::ifstream stream(path, std::ios::binary);
    if (::stat(path.c_str(), &status) != 0 || !stream)
        return {};
    return {static_cast<std::uint64_t>(status.st_ino), static_cast<std::int64_t>(status.st_size),
            std::string(std::istreambuf_iterator<char>(stream), {})};
}

} // namespace tovlin::test

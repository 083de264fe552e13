#pragma once

#include <filesystem>
#include <string_view>

namespace tovlin::test {

/** A fresh directory below the system's temporary folder, removed with everything in it when
    the object is destroyed. */
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

    /** Writes a file below the directory (parents created) and returns its path. */
    std::filesystem::path write(std::string_view relativePath, std::string_view content) const;

private:
    std::filesystem::path m_path;
};

} // namespace tovlin::test

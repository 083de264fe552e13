#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace tovlin::test {

/** The permission bits of a file or folder (links followed); 0xFFFF when it cannot be read. */
inline unsigned fileMode(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xFFFFu;
}

/** Sets the process's umask for its lifetime. */
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace tovlin::test

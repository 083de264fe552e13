#pragma once

#include "Rml/FileInterface.h"

#include <filesystem>

namespace Rml::Tools {

/** Reads the files a document names from disk, relative to `root` (the current folder when empty):
    the engine joins every path it opens without a leading '/'. */
class DiskFileInterface : public FileInterface {
public:
    explicit DiskFileInterface(std::filesystem::path root = {}) : m_root(std::move(root)) {}

    FileHandle Open(const String& path) override;
    void Close(FileHandle file) override;
    size_t Read(void* buffer, size_t size, FileHandle file) override;
    bool Seek(FileHandle file, long offset, int origin) override;
    size_t Tell(FileHandle file) override;

private:
    std::filesystem::path m_root;
};

} // namespace Rml::Tools

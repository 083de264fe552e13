#pragma once

#include "Rml/FileInterface.h"

namespace Rml::Tools {

/** Reads the files a document names from disk, relative to the current folder. */
class DiskFileInterface : public FileInterface {
public:
    FileHandle Open(const String& path) override;
    void Close(FileHandle file) override;
    size_t Read(void* buffer, size_t size, FileHandle file) override;
    bool Seek(FileHandle file, long offset, int origin) override;
    size_t Tell(FileHandle file) override;
};

} // namespace Rml::Tools

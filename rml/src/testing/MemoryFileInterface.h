#pragma once

#include "Rml/FileInterface.h"

#include <map>
#include <memory>

namespace Rml::Testing {

/** A file interface over named byte strings held in memory. A handle keeps reading the bytes it
    opened even when the name is replaced meanwhile. Counts open handles, so tests can check that
    every opened file was closed. */
class MemoryFileInterface : public FileInterface {
public:
    /** Adds or replaces a file. */
    void Add(const String& name, String bytes);
    void Remove(const String& name);

    FileHandle Open(const String& path) override;
    void Close(FileHandle file) override;
    size_t Read(void* buffer, size_t size, FileHandle file) override;
    bool Seek(FileHandle file, long offset, int origin) override;
    size_t Tell(FileHandle file) override;

    /** The number of handles open now. */
    std::size_t OpenHandles() const { return m_open.size(); }
    /** Every path Open was asked for, in order, found or not. */
    const Vector<String>& RequestedPaths() const { return m_requested; }

private:
    struct OpenFile {
        std::shared_ptr<const String> bytes;
        size_t position = 0;
    };

    std::map<String, std::shared_ptr<const String>> m_files;
    std::map<FileHandle, OpenFile> m_open;
    Vector<String> m_requested;
    FileHandle m_nextHandle = 1;
};

} // namespace Rml::Testing

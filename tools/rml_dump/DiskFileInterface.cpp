/*
 * Serves file access through C streams opened for binary reading, where the handle is the `FILE`
 * pointer itself, so a failed open yields a null handle.
 */
#include "DiskFileInterface.h"

#include <cstdio>

namespace Rml::Tools {

namespace {

std::FILE* FileOf(FileHandle file)
{
    return reinterpret_cast<std::FILE*>(file);
}

} // namespace

FileHandle DiskFileInterface::Open(const String& path)
{
    // An absolute `path` would replace the root in this join.
    return reinterpret_cast<FileHandle>(std::fopen((m_root / path).string().c_str(), "rb"));
}

void DiskFileInterface::Close(FileHandle file)
{
    if (file)
        std::fclose(FileOf(file));
}

size_t DiskFileInterface::Read(void* buffer, size_t size, FileHandle file)
{
    // Elements of size 1 make the result a byte count.
    return std::fread(buffer, 1, size, FileOf(file));
}

bool DiskFileInterface::Seek(FileHandle file, long offset, int origin)
{
    return std::fseek(FileOf(file), offset, origin) == 0;
}

size_t DiskFileInterface::Tell(FileHandle file)
{
    const long position = std::ftell(FileOf(file));
    // A failed `ftell` gives -1, reported as 0.
    return position < 0 ? 0 : size_t(position);
}

} // namespace Rml::Tools

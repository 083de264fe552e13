/*
 * Serves file reads from strings held in memory. Open looks the name up and ties a new handle to
 * the shared bytes and a position, which Read, Seek and Tell use until Close drops the entry. A
 * handle that is not open reads 0 bytes, fails to seek and tells 0.
 */
#include "testing/MemoryFileInterface.h"

#include <algorithm>
#include <cstring>

namespace Rml::Testing {

void MemoryFileInterface::Add(const String& name, String bytes)
{
    m_files[name] = std::make_shared<const String>(std::move(bytes));
}

void MemoryFileInterface::Remove(const String& name)
{
    m_files.erase(name);
}

FileHandle MemoryFileInterface::Open(const String& path)
{
    m_requested.push_back(path);
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return 0;
    // Handles count up from 1 and are not reused, so 0 is left to mean failure.
    const FileHandle handle = m_nextHandle++;
    m_open[handle] = OpenFile{found->second, 0};
    return handle;
}

void MemoryFileInterface::Close(FileHandle file)
{
    m_open.erase(file);
}

size_t MemoryFileInterface::Read(void* buffer, size_t size, FileHandle file)
{
    const auto found = m_open.find(file);
    if (found == m_open.end())
        return 0;
    OpenFile& open = found->second;
    // Seek keeps the position within the size, so this cannot wrap. At position 8 of 10 bytes, a
    // request for 5 gives 2.
    const size_t count = std::min(size, open.bytes->size() - open.position);
    if (count > 0)
        std::memcpy(buffer, open.bytes->data() + open.position, count);
    open.position += count;
    return count;
}

bool MemoryFileInterface::Seek(FileHandle file, long offset, int origin)
{
    const auto found = m_open.find(file);
    if (found == m_open.end())
        return false;
    OpenFile& open = found->second;
    long base = 0;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<long>(open.position);
        break;
    case SEEK_END:
        base = static_cast<long>(open.bytes->size());
        break;
    default:
        return false;
    }
    const long position = base + offset;
    // The end itself is allowed, so seeking there and calling Tell gives the size.
    if (position < 0 || static_cast<size_t>(position) > open.bytes->size())
        return false;
    open.position = static_cast<size_t>(position);
    return true;
}

size_t MemoryFileInterface::Tell(FileHandle file)
{
    const auto found = m_open.find(file);
    return found == m_open.end() ? 0 : found->second.position;
}

} // namespace Rml::Testing

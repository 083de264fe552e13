/*
 * Passes the engine's file calls on to the resource store and only converts types on the way; the
 * store's own handle goes out to the engine and comes back in the calls that follow, until
 * Close().
 */
#include "util/rml/FileInterface.h"

namespace velk::util::rml {

FileInterface::FileInterface() = default;
FileInterface::~FileInterface() = default;

Rml::FileHandle FileInterface::Open(const Rml::String& path)
{
    return static_cast<Rml::FileHandle>(m_store.open(path));
}

void FileInterface::Close(Rml::FileHandle file)
{
    m_store.close(file);
}

size_t FileInterface::Read(void* buffer, size_t size, Rml::FileHandle file)
{
    return m_store.read(buffer, size, file);
}

bool FileInterface::Seek(Rml::FileHandle file, long offset, int origin)
{
    return m_store.seek(file, offset, origin);
}

size_t FileInterface::Tell(Rml::FileHandle file)
{
    return static_cast<size_t>(m_store.tell(file));
}

} // namespace velk::util::rml

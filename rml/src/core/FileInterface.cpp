/*
 * Default file operations that find a length by seeking and load a file whole or report failure.
 */
#include "Rml/FileInterface.h"

#include <cstdio>

namespace Rml {

FileInterface::~FileInterface() = default;

size_t FileInterface::Length(FileHandle file)
{
    const size_t position = Tell(file);
    if (!Seek(file, 0, SEEK_END))
        return 0;
    const size_t length = Tell(file);
    // Goes back to where the file stood, so LoadFile can measure it first and still read from its
    // starting position.
    Seek(file, static_cast<long>(position), SEEK_SET);
    return length;
}

bool FileInterface::LoadFile(const String& path, String& out_data)
{
    out_data.clear();
    const FileHandle file = Open(path);
    if (!file)
        return false;
    String data(Length(file), '\0');
    const size_t read = data.empty() ? 0 : Read(data.data(), data.size(), file);
    Close(file);
    if (read != data.size())
        return false;
    out_data = std::move(data);
    return true;
}

} // namespace Rml

#pragma once

#include "Rml/Types.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Rml::Testing {

/** The bytes of a file of the test corpus ("" when it cannot be read). */
inline String ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace Rml::Testing

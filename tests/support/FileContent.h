#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovlin::test {

/** The bytes of a file; empty when it cannot be read. */
inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

} // namespace tovlin::test

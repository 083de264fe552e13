#pragma once

#include <string_view>

namespace velk::application {

/** The hash of the build: the first 8 hexadecimal digits of the commit built, empty when the
    sources were not a git checkout. Written at build time into one small source file, so a new
    commit recompiles only that file. */
[[nodiscard]] std::string_view buildHash() noexcept;

/** The backend's "https://" origin chosen when the build was configured (the CMake option
    TOVLIN_CONTENT_HOST; by default the local backend, "https://localhost:8443"). */
[[nodiscard]] std::string_view configuredContentHost() noexcept;

/** A PEM file of further certificate authorities the program trusts besides the system's (the
    CMake option TOVLIN_EXTRA_CA_FILE, an absolute path; empty by default: the system's only). */
[[nodiscard]] std::string_view configuredExtraCaFile() noexcept;

} // namespace velk::application

#pragma once

#include <filesystem>

namespace velk::platform {

/** The per-user folders the program keeps its files in. */
enum class UserFolder {
    /** The user's home folder. */
    kHome,
    /** Where programs keep the user's data (Windows: the roaming application data). */
    kData,
    /** Where programs keep the user's settings (Windows: the roaming application data). */
    kConfig,
    /** Where programs keep sockets and other files that live as long as the user's session. */
    kRuntime,
    /** The user's Documents folder. */
    kDocuments,
};

/** The folder as an absolute path, or the empty path when the system does not say where it is.
    Linux: the XDG base directories (XDG_DATA_HOME, else home/".local/share"; XDG_CONFIG_HOME,
    else home/".config"; XDG_RUNTIME_DIR, else nothing), Documents from XDG_DOCUMENTS_DIR in
    config/"user-dirs.dirs" (else home/"Documents"), home from HOME, else the user's passwd entry;
    a relative value counts as unset. This is the one place of the program that reads these
    variables. Any thread; never throws. */
[[nodiscard]] std::filesystem::path userFolder(UserFolder folder) noexcept;

} // namespace velk::platform

#pragma once

#include "util/files/RootedLocation.h"
#include "util/files/Unzip.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velk::model::details {

/** The hidden folder of an install location that holds one protocol file per product. */
inline constexpr std::string_view kInstallProtocolDirectoryName = ".product_install_protocols";
/** The older single protocol file of a whole location. */
inline constexpr std::string_view kLegacyInstallProtocolFileName = ".product_install_protocol";

/** The largest protocol file read (a legacy one too): far above any an install writes (over half a
    million records of paths as long as an install folder takes). A larger one, or another entry
    than a regular file in its place, is not read (its records stay unknown) and never waited
    for. */
inline constexpr std::uint64_t kMaxInstallProtocolBytes = 64 * 1024 * 1024;

/** Relative path of an installed file to the byte counts recorded for it. */
using InstallProtocolRecords = std::unordered_map<std::string, std::set<std::int64_t>>;

/** The protocol of one product in one install location: every file its installs extracted, with
    the bytes written, so that a removal deletes exactly those files.

    On disk it is the text file ".product_install_protocols/<product variant id>" of the location:
    records "\r\n" + path + ":" + signed decimal count (read with "\r\n" or "\n"). The first use
    finds or creates the file, adopting the location's legacy protocol file when told to (else
    deleting it), and reads the records; each append opens the file, writes and closes it. Every
    access is made from the location's open root without following links: a link on the way, or
    at the place of the folder or the file, fails the access with a warning naming it and is
    never written through. An empty folder at the place of the legacy file or the product's file
    is removed; one that holds anything is the user's and stays, named in a warning (for the
    product's file: entryInTheWay).

    No lock: one thread at a time (the caller serialises the installs of one product). Objects of
    different products touch different files. Owned by its creator (create() hands out sole
    ownership); destruction closes the file. */
class InstallProtocolFile {
public:
    /** The path and records that close() hands back. */
    struct ClosedProtocol {
        std::filesystem::path path;
        InstallProtocolRecords records;
    };

    /** An object for the product in the location (reached from its root, which the object holds
        open), or nothing when the location is not an existing folder or a link is on the way to
        it. Touches nothing on disk. */
    [[nodiscard]] static std::unique_ptr<InstallProtocolFile> create(util::files::RootedLocation location,
                                                                     std::uint32_t productVariantId, bool adoptLegacy);

    /** create for a location that is its own root (links on its own path are the caller's). */
    [[nodiscard]] static std::unique_ptr<InstallProtocolFile> create(std::string_view location,
                                                                     std::uint32_t productVariantId, bool adoptLegacy);

    ~InstallProtocolFile();
    InstallProtocolFile(const InstallProtocolFile&) = delete;
    InstallProtocolFile& operator=(const InstallProtocolFile&) = delete;

    /** Finds or creates the protocol file and reads its records, once (later calls do nothing
        until close()). A failed read keeps the records held so far; a file larger than
        kMaxInstallProtocolBytes, or another entry than a regular file, is not read. */
    void load();

    /** The records, after load(). */
    [[nodiscard]] const InstallProtocolRecords& records();

    /** Appends the records not yet held (one unzip's written files), flushed once, and holds
        them. True when there was nothing to add or all were written; false when the file cannot
        be opened or written (a failed check and an error line; for a link met, or another entry
        than a regular file in its place, a warning naming it): the file and the records held
        stay as they were. */
    bool appendRecords(const util::files::WrittenFiles& newRecords);

    /** Drops every record of the paths and rewrites the file from the remaining records, through
        a temporary file renamed over it (a crash leaves the old or the new file, never neither).
        True when records were dropped and the file was rewritten; false when none of the paths
        was recorded, or the rewrite failed (the records are then kept, in memory and on disk). */
    bool removeRecords(const std::unordered_set<std::string>& paths);

    /** When records were appended since the file was found: hands back its path and records,
        leaving the object empty (the next use finds and reads the file again). Otherwise
        nothing. */
    std::optional<ClosedProtocol> close();

    /** Closes the protocol and deletes the product's file, and the protocol folder when that is
        then empty. True when the product's file no longer exists. */
    bool removeProtocolFile();

    /** The protocol file's full path once resolved; empty before. */
    [[nodiscard]] std::filesystem::path path() const;

    /** After load(): the full path of what stands at the protocol file's place and is none (a
        folder that holds anything, a pipe, a device), left as it is with a warning naming it, so
        nothing is read from or recorded there; nothing otherwise. */
    [[nodiscard]] std::optional<std::string> entryInTheWay() const;

private:
    InstallProtocolFile(util::files::RootedLocation location, std::string key, bool adoptLegacy);

    /** Finds or creates the file; returns whether it holds records to read. */
    bool resolve();
    /** Appends the text to the file; false (logged) when it cannot be opened or written. */
    bool appendText(const std::string& text);
    /** Removes what stands at the root-relative path: a file, a link itself, an empty folder. A
        folder that holds anything stays, with a warning naming it. Whether nothing is there now. */
    bool removeEntry(const std::filesystem::path& relative);
    /** Logs a link met; whether the failure was one. */
    bool isLink(const platform::RootedFailure& failure) const;
    /** Reads the root-relative protocol file (at most kMaxInstallProtocolBytes); a failure other
        than an error of the system (a link, another entry, a file too large) is named in a
        warning. */
    [[nodiscard]] platform::RootedResult<std::string> readProtocol(const std::filesystem::path& relative) const;

    util::files::RootedLocation m_location;
    std::string m_key;
    bool m_adoptLegacy = false;
    /** Relative to the root; empty until resolved. */
    std::filesystem::path m_path;
    InstallProtocolRecords m_records;
    /** Records were appended since the file was found. */
    bool m_isOpen = false;
    /** The full path of what stands at the file's place and is none; empty when nothing does. */
    std::string m_entryInTheWay;
};

/** What the protocols of one install location say about a product's files. */
struct InstallProtocolOwners {
    /** The product's own protocol file is there. */
    bool hasOwnProtocol = false;
    /** Every path the protocols of other products record, as installProtocolPathKey gives it. */
    std::unordered_set<std::string> otherProductsPaths;
};

/** Reads the location's per-product protocols without changing anything (nothing is created,
    adopted or removed): whether the product's own file is there, and the paths recorded in the
    files of other products (those named by a decimal product variant id). The legacy protocol of
    the location belongs to no known product and is not read. A protocol that cannot be read (a
    link, not a regular file, a failed read) is left out with a warning. Reached from the
    location's root without following links. Any thread. */
[[nodiscard]] InstallProtocolOwners readInstallProtocolOwners(const util::files::RootedLocation& location,
                                                              std::uint32_t productVariantId);

/** The form in which protocol paths, asset paths and archive entry names are compared: the
    components splitRelativePath gives ("/" and "\" separate, empty and "." ones dropped), letters
    lower-cased (names differing only in case are one file on Windows), joined with "/". Nothing
    for a path that would leave the folder or names the folder itself. Pure. */
[[nodiscard]] std::optional<std::string> installProtocolPathKey(std::string_view path);

/** Reads protocol text: lines split at "\n"; empty lines and lines without ':' are skipped; the key
    is the text before the first ':', the number an optional '-' and the digits after it (a
    trailing "\r" is ignored); a line without digits or whose number does not fit 64 bits is
    skipped. Any thread. */
[[nodiscard]] InstallProtocolRecords parseInstallProtocolRecords(std::string_view text);

/** Adds every (path, count) into the records, creating sets as needed. */
void mergeRecords(const util::files::WrittenFiles& from, InstallProtocolRecords& into);

/** The location's ".product_install_protocols" folder (long form). */
[[nodiscard]] std::filesystem::path getProtocolDirectoryPath(std::string_view location);

/** The location's legacy ".product_install_protocol" file (long form). */
[[nodiscard]] std::filesystem::path getLegacyProtocolFilePath(std::string_view location);

/** Whether listing the folder (hidden entries included) yields nothing; also true when it cannot
    be listed. */
[[nodiscard]] bool isDirectoryEmpty(const std::filesystem::path& path);

} // namespace velk::model::details

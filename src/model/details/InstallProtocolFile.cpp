/*
 * Keeps a text record, per product and install location, of extracted file paths and their byte
 * counts, and tells which paths other products have recorded. Lookups, appends and record removals
 * go through load(), which runs resolve() to settle m_path, deal with the legacy file and create
 * what is missing, then parses the text into m_records. A non-empty m_path marks that as done; a
 * failed append, or close() after a successful one, empties it, so the next use starts from disk
 * again. readInstallProtocolOwners works without the class: it lists the protocol folder and
 * parses the other products' files, changing nothing.
 */
#include "model/details/InstallProtocolFile.h"

#include "debug/Log.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/text/StringHelpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

namespace velk::model::details {

namespace fs = std::filesystem;
namespace files = util::files;

namespace {

fs::path longLocation(std::string_view location)
{
    return files::utf8ToWidePath(files::toLongPath(location));
}

/** Appends one record as the file stores it. */
void appendRecordText(std::string& text, std::string_view path, std::int64_t number)
{
    // The line break leads the record, so it starts on a line of its own even when the text before
    // it ends without one: "bin/a.dll" with 10 becomes "\r\nbin/a.dll:10". A file written this way
    // begins with a blank line, which parseInstallProtocolRecords skips for want of a colon.
    text += "\r\n";
    text += path;
    text += ':';
    text += std::to_string(number);
}

/** Whether the name is one the protocol of a product gets: the decimal text of a variant id. */
bool isProtocolFileName(std::string_view name)
{
    std::uint32_t id = 0;
    const auto [last, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    // Converting the number back and comparing rejects spellings that create() would not produce:
    // "007" parses as 7, whose text "7" differs. "12.bak" fails because parsing stops before the
    // end, and "4294967296" because it does not fit 32 bits.
    return error == std::errc{} && last == name.data() + name.size() && std::to_string(id) == name;
}

} // namespace

std::optional<std::string> installProtocolPathKey(std::string_view path)
{
    std::vector<std::string_view> components;
    if (!files::splitRelativePath(path, components) || components.empty())
        return std::nullopt;
    // Rebuilding from the components makes differently written paths compare equal: "Data\.\A.PAK"
    // gives "Data" and "A.PAK", and so the key "data/a.pak".
    std::string key;
    key.reserve(path.size());
    for (const auto component : components) {
        if (!key.empty())
            key += '/';
        key += component;
    }
    return util::text::toLowerCopy(std::move(key));
}

InstallProtocolOwners readInstallProtocolOwners(const files::RootedLocation& location, std::uint32_t productVariantId)
{
    InstallProtocolOwners owners;
    const auto& root = location.root();
    const auto directory = location.child(kInstallProtocolDirectoryName);
    const auto ownName = std::to_string(productVariantId);
    std::vector<std::string> otherNames;
    // The names are gathered first and the files read after the listing has ended. The product's
    // own file is only noted, as its paths must not count as another product's.
    const auto listed = root.list(directory, [&](const platform::RootedEntry& entry) {
        if (entry.kind != platform::RootedEntryKind::kFile)
            return;
        if (entry.name == ownName)
            owners.hasOwnProtocol = true;
        else if (isProtocolFileName(entry.name))
            otherNames.emplace_back(entry.name);
    });
    // Without a listing no paths are collected. A link is worth a warning; other failures, such as
    // a folder that does not exist yet, pass silently.
    if (!listed) {
        if (listed.error().isLink())
            quarn::debug::logWarn("The install protocols in {} are not read: {} is a link", location.folderPath(),
                                  location.fullPath(listed.error().link));
        return owners;
    }
    for (const auto& name : otherNames) {
        const auto file = directory / files::utf8ToWidePath(name);
        const auto text = root.readFile(file, kMaxInstallProtocolBytes);
        if (!text) {
            const auto& failure = text.error();
            quarn::debug::logWarn(
                "The install protocol {} is not read: {}", location.fullPath(file),
                failure.isLink() ? std::string("a link is on the way")
                : failure.error == std::errc::file_too_large
                    ? fmt::format("it is larger than {} bytes, more than any protocol", kMaxInstallProtocolBytes)
                    : failure.error.message());
            continue;
        }
        for (const auto& [path, sizes] : parseInstallProtocolRecords(*text)) {
            if (auto key = installProtocolPathKey(path))
                owners.otherProductsPaths.insert(std::move(*key));
        }
    }
    return owners;
}

InstallProtocolRecords parseInstallProtocolRecords(std::string_view text)
{
    InstallProtocolRecords records;
    // A guess of 64 bytes per record to limit rehashing: 6400 bytes of text reserve room for 100
    // paths. A wrong guess costs memory or time, not correctness.
    records.reserve(text.size() / 64);
    while (!text.empty()) {
        // A last line without "\n" gives npos, which is cut to the text's size; the second min
        // below then keeps the prefix within the text, so the loop ends with it empty.
        const auto end = std::min(text.find('\n'), text.size());
        const auto line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));

        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto numberText = line.substr(colon + 1);
        // The digits are measured by hand so that whatever follows them, such as the "\r" of a
        // Windows line end, is ignored: in "bin/a.dll:10\r" the number text is "10\r", digitsEnd
        // stops at 2 and 10 is read. A lone "-" leaves digitsEnd equal to digitsStart and the line
        // is dropped.
        std::size_t digitsEnd = numberText.starts_with('-') ? 1 : 0;
        const auto digitsStart = digitsEnd;
        while (digitsEnd < numberText.size() && numberText[digitsEnd] >= '0' && numberText[digitsEnd] <= '9')
            ++digitsEnd;
        if (digitsEnd == digitsStart)
            continue;
        std::int64_t number = 0;
        const auto [last, error] = std::from_chars(numberText.data(), numberText.data() + digitsEnd, number);
        if (error != std::errc{} || last != numberText.data() + digitsEnd)
            continue;
        // A path that appears on several lines collects its distinct counts: "a:10", "a:12" and
        // "a:10" give the set {10, 12}.
        records[std::string(line.substr(0, colon))].insert(number);
    }
    return records;
}

void mergeRecords(const files::WrittenFiles& from, InstallProtocolRecords& into)
{
    for (const auto& [path, size] : from)
        into[path].insert(static_cast<std::int64_t>(size));
}

fs::path getProtocolDirectoryPath(std::string_view location)
{
    return longLocation(location) / files::utf8ToWidePath(kInstallProtocolDirectoryName);
}

fs::path getLegacyProtocolFilePath(std::string_view location)
{
    return longLocation(location) / files::utf8ToWidePath(kLegacyInstallProtocolFileName);
}

bool isDirectoryEmpty(const fs::path& path)
{
    std::error_code error;
    const fs::directory_iterator it(path, error);
    // An error counts as empty, so true does not prove that the folder exists.
    return error || it == fs::directory_iterator();
}

std::unique_ptr<InstallProtocolFile> InstallProtocolFile::create(files::RootedLocation location,
                                                                 std::uint32_t productVariantId, bool adoptLegacy)
{
    // The kind is asked through the open root, so a location that cannot be reached that way, or
    // is no folder, ends here before an object exists.
    const auto status = location.root().status(location.folder());
    if (!status || status->kind != platform::RootedEntryKind::kDirectory)
        return nullptr;
    return std::unique_ptr<InstallProtocolFile>(
        new InstallProtocolFile(std::move(location), std::to_string(productVariantId), adoptLegacy));
}

std::unique_ptr<InstallProtocolFile> InstallProtocolFile::create(std::string_view location,
                                                                 std::uint32_t productVariantId, bool adoptLegacy)
{
    if (!files::pathExists(location) || !files::isDirectory(location))
        return nullptr;
    auto opened = files::RootedLocation::open(location);
    if (!opened)
        return nullptr;
    return create(std::move(*opened), productVariantId, adoptLegacy);
}

InstallProtocolFile::InstallProtocolFile(files::RootedLocation location, std::string key, bool adoptLegacy)
    : m_location(std::move(location)), m_key(std::move(key)), m_adoptLegacy(adoptLegacy)
{
}

InstallProtocolFile::~InstallProtocolFile()
{
    // Nothing is flushed here, since appendText opens and closes the file itself; the records
    // close() may hand back are dropped.
    close();
}

std::optional<std::string> InstallProtocolFile::entryInTheWay() const
{
    if (m_entryInTheWay.empty())
        return std::nullopt;
    return m_entryInTheWay;
}

fs::path InstallProtocolFile::path() const
{
    return m_path.empty() ? fs::path() : files::utf8ToWidePath(m_location.fullPath(m_path));
}

bool InstallProtocolFile::isLink(const platform::RootedFailure& failure) const
{
    // Besides testing, this logs, so some callers use it for the warning alone and ignore the
    // result. Calling it twice for one failure logs twice.
    if (!failure.isLink())
        return false;
    quarn::debug::logWarn("The install protocol in {} is left alone: {} is a link, and nothing is written through links",
                          m_location.folderPath(), m_location.fullPath(failure.link));
    return true;
}

platform::RootedResult<std::string> InstallProtocolFile::readProtocol(const fs::path& relative) const
{
    auto text = m_location.root().readFile(relative, kMaxInstallProtocolBytes);
    // The order matters: error() may be read only when there is no text. A link has then been
    // logged by isLink, and other system errors go back to the caller without a line of their own.
    if (text || isLink(text.error()))
        return text;
    if (text.error().error == std::errc::file_too_large)
        quarn::debug::logWarn("The install protocol {} is not read: it is larger than {} bytes, more than any protocol",
                              m_location.fullPath(relative), kMaxInstallProtocolBytes);
    else if (text.error().error == std::errc::invalid_argument)
        quarn::debug::logWarn("The install protocol {} is not read: it is not a regular file",
                              m_location.fullPath(relative));
    return text;
}

bool InstallProtocolFile::removeEntry(const fs::path& relative)
{
    const auto& root = m_location.root();
    const auto status = root.status(relative);
    if (!status) {
        isLink(status.error());
        return false;
    }
    // An absent entry is success, which lets resolve() call this for a folder it has merely found
    // not to be a folder, missing included.
    if (status->kind == platform::RootedEntryKind::kMissing)
        return true;
    if (status->kind != platform::RootedEntryKind::kDirectory)
        return root.removeFile(relative).has_value();
    // Only an empty folder goes: one that holds anything holds the user's files.
    const auto removed = root.removeFolder(relative);
    if (removed)
        return true;
    // Systems differ in how they report removing a folder that is not empty: POSIX allows either
    // of these two codes.
    if (!isLink(removed.error())
        && (removed.error().error == std::errc::directory_not_empty || removed.error().error == std::errc::file_exists))
        quarn::debug::logWarn("The install protocol in {} is left alone: {} is a folder that holds files, and it is "
                              "left as it is",
                              m_location.folderPath(), m_location.fullPath(relative));
    return false;
}

bool InstallProtocolFile::resolve()
{
    using platform::RootedEntryKind;
    const auto& root = m_location.root();
    // A failed status becomes kOther rather than kMissing, so a link or an unreadable entry is
    // treated as something standing there, not as a free place.
    const auto kindOf = [&](const fs::path& relative) {
        const auto status = root.status(relative);
        if (!status) {
            isLink(status.error());
            return RootedEntryKind::kOther;
        }
        return status->kind;
    };

    const auto legacy = m_location.child(kLegacyInstallProtocolFileName);
    bool adopt = false;
    // Without adoption, or when the entry is no regular file, the legacy place is cleared. An
    // adopted file is kept for now, because its content is still to be copied.
    if (const auto legacyKind = kindOf(legacy); legacyKind != RootedEntryKind::kMissing) {
        if (m_adoptLegacy && legacyKind == RootedEntryKind::kFile)
            adopt = true;
        else
            removeEntry(legacy);
    }

    const auto directory = m_location.child(kInstallProtocolDirectoryName);
    if (kindOf(directory) != RootedEntryKind::kDirectory)
        removeEntry(directory);

    // Set before the outcome is known, so that load() does not resolve again after a failure. The
    // entry in the way is found anew with each resolve, hence the clear.
    m_path = directory / files::utf8ToWidePath(m_key);
    m_entryInTheWay.clear();
    // Asked again because removeEntry may have changed the answer: a file that stood in the
    // folder's place is now missing, and the folder is created in the other branch.
    if (kindOf(directory) == RootedEntryKind::kDirectory) {
        const auto fileKind = kindOf(m_path);
        if (fileKind == RootedEntryKind::kDirectory) {
            if (!removeEntry(m_path)) {
                // Removal can also fail for a folder that has since gone, so the kind is checked
                // once more before it is named as in the way. After a successful removal control
                // runs on to the creation below.
                if (kindOf(m_path) == RootedEntryKind::kDirectory)
                    m_entryInTheWay = m_location.fullPath(m_path);
                return false;
            }
        } else if (fileKind != RootedEntryKind::kMissing) {
            // Setting this before the adoption makes appendText refuse, so the legacy content is
            // not written into a pipe or device and the legacy file stays.
            if (fileKind == RootedEntryKind::kOther)
                m_entryInTheWay = m_location.fullPath(m_path);
            if (adopt) {
                // The legacy content goes after the product's own records; the legacy file is only
                // removed once its content is safely appended.
                const auto content = readProtocol(legacy);
                if (content && !content->empty() && appendText(*content))
                    (void)root.removeFile(legacy);
            }
            return true;
        }
    } else if (const auto made = root.createFolders(directory); !made) {
        isLink(made.error());
    }

    if (adopt) {
        // Copied, never overwriting: a file that appeared meanwhile is not replaced.
        const auto content = readProtocol(legacy);
        // A failed read is passed on as the failure of the copy, so the one test below covers
        // both, and a legacy file that could not be read is not removed.
        auto copy = content ? root.createFile(m_path, platform::FileAccess::kReadableByOthers)
                            : platform::RootedResult<platform::OutputFile>(std::unexpected(content.error()));
        if (copy) {
            // Both calls return an error that is true on failure. Closing is part of the test
            // because a write error may surface only then; the legacy file must not go before the
            // copy is complete.
            const bool written = !copy->write(*content) && !copy->close();
            if (written) {
                (void)root.removeFile(legacy);
                return true;
            }
            (void)root.removeFile(m_path);
        }
    }
    if (const auto created = files::replaceFileContent(root, m_path, {}); !created)
        isLink(created.error());
    // No records were taken over, so load() has nothing to read and leaves m_records as it is.
    return false;
}

void InstallProtocolFile::load()
{
    // A set path means the file has already been looked for, even if that failed.
    if (!m_path.empty())
        return;
    if (!resolve())
        return;
    if (const auto text = readProtocol(m_path))
        m_records = parseInstallProtocolRecords(*text);
}

const InstallProtocolRecords& InstallProtocolFile::records()
{
    load();
    return m_records;
}

bool InstallProtocolFile::appendText(const std::string& text)
{
    // Nothing is opened where something that is no file stood when the file was looked for.
    if (!m_entryInTheWay.empty()) {
        quarn::debug::logWarn("The install protocol {} is left alone: it is not a regular file", m_entryInTheWay);
        return false;
    }
    auto file = m_location.root().openForAppend(m_path, platform::FileAccess::kReadableByOthers);
    if (!file) {
        if (isLink(file.error()))
            return false;
        if (file.error().error == std::errc::invalid_argument) {
            quarn::debug::logWarn("The install protocol {} is left alone: it is not a regular file",
                                  files::toUtf8Path(path()));
            return false;
        }
        // The file and its records stay: losing them would lose the product's install history.
        QUARN_CHECK(false);
        quarn::debug::logError("Failed to open file stream at {}", files::toUtf8Path(path()));
        return false;
    }
    // The file is closed even after a failed write, and the first of the two errors is the one
    // kept for the log.
    auto error = file->write(text);
    if (const auto closeError = file->close(); !error)
        error = closeError;
    if (!error)
        return true;
    quarn::debug::logError("Failed to write install records to {}: {}", files::toUtf8Path(path()), error.message());
    return false;
}

bool InstallProtocolFile::appendRecords(const files::WrittenFiles& newRecords)
{
    if (newRecords.empty())
        return true;
    load();

    std::unordered_map<std::string, std::int64_t> toWrite;
    for (const auto& [path, size] : newRecords) {
        const auto number = static_cast<std::int64_t>(size);
        const auto found = m_records.find(path);
        // The same path with a new size is a new record: with {10} held, 12 is written and the set
        // becomes {10, 12}, while another 10 is left out.
        if (found == m_records.end() || !found->second.contains(number))
            toWrite.emplace(path, number);
    }
    std::string text;
    for (const auto& [path, number] : toWrite)
        appendRecordText(text, path, number);
    if (!appendText(text)) {
        // Found and read again on the next use: what reached the file is read back then.
        m_path.clear();
        return false;
    }
    // From here close() has something to hand back; loading alone does not set this. Memory is
    // updated after the write, so a failed append does not leave records held as if they were on
    // disk.
    m_isOpen = true;
    for (const auto& [path, number] : toWrite)
        m_records[path].insert(number);
    return true;
}

bool InstallProtocolFile::removeRecords(const std::unordered_set<std::string>& paths)
{
    load();
    InstallProtocolRecords removed;
    for (const auto& path : paths) {
        // Paths must be spelled as recorded: the match is exact, not by installProtocolPathKey.
        // Extracting moves the entries out whole, so they can be put back if the rewrite fails.
        if (auto node = m_records.extract(path))
            removed.insert(std::move(node));
    }
    if (removed.empty())
        return false;

    // The map has no fixed order, so pointers to its entries are sorted by path to give the same
    // text for the same records. They stay valid because m_records is not changed until the text
    // is built.
    std::vector<const InstallProtocolRecords::value_type*> remaining;
    remaining.reserve(m_records.size());
    for (const auto& entry : m_records)
        remaining.push_back(&entry);
    std::sort(remaining.begin(), remaining.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string text;
    for (const auto* entry : remaining) {
        for (const auto number : entry->second)
            appendRecordText(text, entry->first, number);
    }
    const auto rewritten = files::replaceFileContent(m_location.root(), m_path, text);
    if (rewritten)
        return true;

    if (!isLink(rewritten.error()))
        quarn::debug::logError("Failed to rewrite the install protocol at {}", files::toUtf8Path(path()));
    // The keys were taken out of this map, so none collides and all removed entries return.
    m_records.merge(removed);
    return false;
}

std::optional<InstallProtocolFile::ClosedProtocol> InstallProtocolFile::close()
{
    if (!m_isOpen)
        return std::nullopt;
    // The path must be taken before m_path is cleared. The moved-from map is cleared as well,
    // since a move leaves its content unspecified.
    ClosedProtocol closed{path(), std::move(m_records)};
    m_isOpen = false;
    m_path.clear();
    m_records.clear();
    return closed;
}

bool InstallProtocolFile::removeProtocolFile()
{
    close();
    const auto& root = m_location.root();
    const auto directory = m_location.child(kInstallProtocolDirectoryName);
    // Built from the key because m_path is empty before the first load() and after a close.
    const auto file = directory / files::utf8ToWidePath(m_key);
    if (const auto removed = root.removeFile(file); !removed)
        isLink(removed.error());
    // The result rests on what is there now, not on the removal: a file that was already gone
    // counts as success, a status that cannot be read does not.
    const auto status = root.status(file);
    if (!status || status->kind != platform::RootedEntryKind::kMissing)
        return false;
    // A failed listing also leaves isEmpty true, so the folder is removed only when the listing
    // succeeded and met no entry; another product's file keeps it.
    bool isEmpty = true;
    if (root.list(directory, [&isEmpty](const platform::RootedEntry&) { isEmpty = false; }) && isEmpty)
        (void)root.removeFolder(directory);
    return true;
}

} // namespace velk::model::details

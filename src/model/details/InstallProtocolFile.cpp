#include "model/details/InstallProtocolFile.h"

#include "debug/Log.h"
#include "platform/FileSystem.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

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
    text += "\r\n";
    text += path;
    text += ':';
    text += std::to_string(number);
}

bool isPresent(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

InstallProtocolRecords parseInstallProtocolRecords(std::string_view text)
{
    InstallProtocolRecords records;
    records.reserve(text.size() / 64);
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const auto line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));

        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto numberText = line.substr(colon + 1);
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
    return error || it == fs::directory_iterator();
}

std::unique_ptr<InstallProtocolFile> InstallProtocolFile::create(std::string_view location,
                                                                 std::uint32_t productVariantId, bool adoptLegacy)
{
    if (!files::pathExists(location) || !files::isDirectory(location))
        return nullptr;
    return std::unique_ptr<InstallProtocolFile>(
        new InstallProtocolFile(std::string(location), std::to_string(productVariantId), adoptLegacy));
}

InstallProtocolFile::InstallProtocolFile(std::string location, std::string key, bool adoptLegacy)
    : m_location(std::move(location)), m_key(std::move(key)), m_adoptLegacy(adoptLegacy)
{
}

InstallProtocolFile::~InstallProtocolFile()
{
    close();
}

bool InstallProtocolFile::resolve()
{
    const auto legacy = getLegacyProtocolFilePath(m_location);
    bool adopt = false;
    if (isPresent(legacy)) {
        if (m_adoptLegacy && !files::isDirectoryWide(legacy))
            adopt = true;
        else
            files::removeAll(legacy);
    }

    const auto directory = getProtocolDirectoryPath(m_location);
    if (!files::isDirectoryWide(directory))
        files::removeAll(directory);

    m_path = directory / files::utf8ToWidePath(m_key);
    if (files::isDirectoryWide(directory)) {
        if (files::isDirectoryWide(m_path))
            files::removeAll(m_path);
        if (isPresent(m_path)) {
            if (adopt) {
                // The legacy content goes after the product's own records; the legacy file is only
                // removed once its content is safely appended.
                const auto content = files::readFile(legacy);
                if (content && !content->empty() && !files::appendFile(m_path, *content))
                    files::removeAll(legacy);
            }
            return true;
        }
    } else {
        std::error_code error;
        const auto absolute = fs::absolute(directory, error);
        files::createHiddenDirectory(juce::File(juce::String::fromUTF8(files::toUtf8Path(absolute).c_str())));
    }

    if (adopt && platform::copyFileWithoutOverwrite(legacy, m_path)) {
        files::removeAll(legacy);
        return true;
    }
    files::replaceFileContent(m_path, {});
    return false;
}

void InstallProtocolFile::load()
{
    if (!m_path.empty())
        return;
    if (!resolve())
        return;
    if (const auto text = files::readFile(m_path))
        m_records = parseInstallProtocolRecords(*text);
}

const InstallProtocolRecords& InstallProtocolFile::records()
{
    load();
    return m_records;
}

void InstallProtocolFile::ensureOpenStream()
{
    if (m_stream && m_stream->is_open())
        return;
    load();
    m_stream.emplace(m_path, std::ios::binary | std::ios::app);
    if (m_stream->is_open() && m_stream->good())
        return;
    // The file and its records stay: losing them would lose the product's install history.
    QUARN_CHECK(false);
    quarn::debug::logError("Failed to open file stream at {}", files::toUtf8Path(m_path));
    m_stream.reset();
}

bool InstallProtocolFile::writeRecords(const std::unordered_map<std::string, std::int64_t>& records)
{
    std::string text;
    for (const auto& [path, number] : records)
        appendRecordText(text, path, number);
    m_stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    m_stream->flush();
    if (m_stream->good())
        return true;
    quarn::debug::logError("Failed to write install records to {}", files::toUtf8Path(m_path));
    // Reopened on the next use; what reached the file is read back then.
    m_stream.reset();
    return false;
}

bool InstallProtocolFile::appendRecords(const files::WrittenFiles& newRecords)
{
    if (newRecords.empty())
        return true;
    ensureOpenStream();
    if (!m_stream)
        return false;

    std::unordered_map<std::string, std::int64_t> toWrite;
    for (const auto& [path, size] : newRecords) {
        const auto number = static_cast<std::int64_t>(size);
        const auto found = m_records.find(path);
        if (found == m_records.end() || !found->second.contains(number))
            toWrite.emplace(path, number);
    }
    if (toWrite.empty())
        return true;
    if (!writeRecords(toWrite)) {
        m_path.clear();
        return false;
    }
    for (const auto& [path, number] : toWrite)
        m_records[path].insert(number);
    return true;
}

bool InstallProtocolFile::removeRecords(const std::unordered_set<std::string>& paths)
{
    load();
    InstallProtocolRecords removed;
    for (const auto& path : paths) {
        if (auto node = m_records.extract(path))
            removed.insert(std::move(node));
    }
    if (removed.empty())
        return false;

    // The append stream writes to the file being replaced: close it first.
    if (m_stream) {
        m_stream->flush();
        m_stream.reset();
    }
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
    if (files::replaceFileContent(m_path, text))
        return true;

    quarn::debug::logError("Failed to rewrite the install protocol at {}", files::toUtf8Path(m_path));
    m_records.merge(removed);
    return false;
}

std::optional<InstallProtocolFile::ClosedProtocol> InstallProtocolFile::close()
{
    if (!m_stream)
        return std::nullopt;
    m_stream->flush();
    m_stream.reset();
    ClosedProtocol closed{std::move(m_path), std::move(m_records)};
    m_path.clear();
    m_records.clear();
    return closed;
}

bool InstallProtocolFile::removeProtocolFile()
{
    if (!m_path.empty())
        close();
    const auto directory = getProtocolDirectoryPath(m_location);
    const auto file = directory / files::utf8ToWidePath(m_key);
    std::error_code error;
    fs::remove(file, error);
    if (isPresent(file))
        return false;
    if (isDirectoryEmpty(directory))
        fs::remove(directory, error);
    return true;
}

} // namespace velk::model::details

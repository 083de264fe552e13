#include "model/details/service/SettingsFile.h"

#include "debug/Log.h"
#include "platform/PrivateFiles.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <algorithm>
#include <system_error>

namespace velk::model::details::service {
namespace {

/** The framework's marks at the start of a binary settings file ("PROP", "CPRP" when compressed)
    and the names of its XML form. */
const int kBinaryMark = static_cast<int>(juce::ByteOrder::makeInt('P', 'R', 'O', 'P'));
const int kCompressedMark = static_cast<int>(juce::ByteOrder::makeInt('C', 'P', 'R', 'P'));
constexpr const char* kXmlFileTag = "PROPERTIES";
constexpr const char* kXmlValueTag = "VALUE";
constexpr const char* kXmlNameAttribute = "name";
constexpr const char* kXmlValueAttribute = "val";

/** The count of properties, then each key and value as text ending in a NUL. */
void writeProperties(juce::OutputStream& out, const juce::StringPairArray& properties)
{
    const auto& keys = properties.getAllKeys();
    const auto& values = properties.getAllValues();
    out.writeInt(properties.size());
    for (int i = 0; i < properties.size(); ++i) {
        out.writeString(keys[i]);
        out.writeString(values[i]);
    }
}

std::string xmlContent(const juce::StringPairArray& properties)
{
    juce::XmlElement document(kXmlFileTag);
    for (int i = 0; i < properties.size(); ++i) {
        auto* element = document.createNewChildElement(kXmlValueTag);
        element->setAttribute(kXmlNameAttribute, properties.getAllKeys()[i]);
        // A value that reads as XML is kept as an element, as the framework keeps it.
        if (auto child = juce::parseXML(properties.getAllValues()[i]))
            element->addChildElement(child.release());
        else
            element->setAttribute(kXmlValueAttribute, properties.getAllValues()[i]);
    }
    return document.toString().toStdString();
}

bool isHexDigits(std::string_view text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

std::filesystem::path settingsFilePath(const juce::PropertiesFile::Options& options)
{
    return util::files::utf8ToWidePath(options.getDefaultFile().getFullPathName().toStdString());
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile(juce::PropertiesFile::Options options)
{
    const auto path = settingsFilePath(options);
    const bool isPrivateFolder = platform::makePrivateDirectory(path.parent_path());
    QUARN_CHECK(isPrivateFolder);
    // A save cut short (a crash, a kill) leaves its temporary file beside the file; an earlier
    // version of the program saved through the framework, which made the file and its temporary
    // files readable by others first.
    util::files::removeLeftoverTemporaryFiles(path);
    removeFrameworkTemporaryFiles(path);
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        platform::makePrivateFile(path);
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile>(options);
}

std::string settingsFileContent(const juce::StringPairArray& properties, juce::PropertiesFile::StorageFormat format)
{
    if (format == juce::PropertiesFile::storeAsXML)
        return xmlContent(properties);
    juce::MemoryOutputStream out;
    if (format == juce::PropertiesFile::storeAsCompressedBinary) {
        out.writeInt(kCompressedMark);
        juce::GZIPCompressorOutputStream zipped(out, 9);
        writeProperties(zipped, properties);
        zipped.flush();
    } else {
        out.writeInt(kBinaryMark);
        writeProperties(out, properties);
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

bool writeSettingsFile(const juce::PropertiesFile::Options& options, const juce::StringPairArray& properties,
                       const std::function<void(util::files::ReplaceStep)>& afterStep)
{
    const auto path = settingsFilePath(options);
    // The folder may have gone since the file was opened (the framework's save made it again);
    // one that is there keeps the rights it has.
    std::error_code error;
    if (!std::filesystem::exists(path.parent_path(), error) && !error
        && !platform::makePrivateDirectory(path.parent_path()))
        return false;
    return util::files::replaceFileContent(path, settingsFileContent(properties, options.storageFormat),
                                           platform::FileAccess::kOwnerOnly, afterStep);
}

std::size_t removeFrameworkTemporaryFiles(const std::filesystem::path& file)
{
    const juce::File target(juce::String::fromUTF8(util::files::toUtf8Path(file).c_str()));
    const std::string prefix = (target.getFileNameWithoutExtension() + "_temp").toStdString();
    const std::string suffix = target.getFileExtension().toStdString();
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(file.parent_path(), error);
    for (const auto end = std::filesystem::directory_iterator(); !error && entries != end; entries.increment(error)) {
        const std::string name = util::files::toUtf8Path(entries->path().filename());
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)
            || !isHexDigits(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
            continue;
        std::error_code entryError;
        // The entry's own kind: a link is not followed.
        const auto type = entries->symlink_status(entryError).type();
        if (entryError || type == std::filesystem::file_type::directory)
            continue;
        if (std::filesystem::remove(entries->path(), entryError) && !entryError)
            ++removed;
    }
    return removed;
}

} // namespace velk::model::details::service

#include "gui/ExternalPages.h"

#include "application/GenerateSettings.h"
#include "debug/Log.h"
#include "platform/ExternalOpener.h"

#include <juce_core/juce_core.h>

namespace velk::gui {

namespace {

/** The browser's part of both pages: an empty address is a failed check, any other goes to the
    opener, which opens https addresses only. */
bool openWebPage(std::string_view url)
{
    if (url.empty()) { // the framework's well-formed test: not empty
        static constexpr std::string_view path = quarn::debug::trimSourcePath(__FILE__);
        quarn::debug::reportAssertion("url.isWellFormed()", path, static_cast<std::uint32_t>(__LINE__));
        return false;
    }
    return platform::openUrl(url);
}

} // namespace

bool openDocumentIn(const std::filesystem::path& folder, std::string_view fileName)
{
    const auto path = folder / std::filesystem::path(std::u8string(fileName.begin(), fileName.end()));
    if (!juce::File(juce::String::fromUTF8(path.c_str())).existsAsFile())
        return false;
    return platform::openPath(path);
}

bool openDocumentNextToExecutable(std::string_view fileName)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    return openDocumentIn(std::filesystem::path(folder.getFullPathName().toStdString()), fileName);
}

bool openStorePage(const model::ProductData* product)
{
    if (product == nullptr || !product->purchaseUrl)
        return false;
    return openWebPage(*product->purchaseUrl);
}

bool openContactPage()
{
    return openWebPage(application::kContactPageUrl);
}

} // namespace velk::gui

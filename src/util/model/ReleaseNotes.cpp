#include "util/model/ReleaseNotes.h"

#include <Rml/Markup.h>

#include <md4c-html.h>

#include <regex>

namespace velk::util::model {
namespace {

constexpr std::string_view kUnderlineOpen = "<u>";
constexpr std::string_view kUnderlineClose = "</u>";

/** md4c cannot switch emphasis by underscores off; with its underline extension every "_" pair
    becomes a <u> span, which is written back as the underscores it came from. */
void appendOutput(const MD_CHAR* text, MD_SIZE size, void* userData)
{
    auto& out = *static_cast<std::string*>(userData);
    const std::string_view chunk(text, size);
    if (chunk == kUnderlineOpen || chunk == kUnderlineClose)
        out += '_';
    else
        out += chunk;
}

/** Raw HTML passes md4c unchanged, so a void element written the HTML way ("<img src=x>") would
    make the whole text malformed XHTML, which the sanitizer shows as plain text; such tags are
    closed here so the sanitizer can drop or keep them one by one. Text has its "<" escaped by
    md4c, so every "<name" left is a tag. */
std::string closeVoidElements(const std::string& xhtml)
{
    static const std::regex voidTag(R"(<(area|base|br|col|embed|hr|img|input|link|meta|source|track|wbr)\b([^>]*?)\s*/?>)",
                                    std::regex::icase);
    return std::regex_replace(xhtml, voidTag, "<$1$2/>");
}

} // namespace

std::string releaseNotesRml(std::string_view markdown)
{
    std::string xhtml;
    const unsigned parserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_UNDERLINE;
    if (md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), appendOutput, &xhtml, parserFlags,
                MD_HTML_FLAG_XHTML)
        != 0)
        return {};
    return Rml::SanitizeRml(closeVoidElements(xhtml));
}

} // namespace velk::util::model

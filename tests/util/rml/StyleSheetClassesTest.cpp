// Every class that a compiled-in document or template names, and every class the program's code
// sets at run time, has a rule in a style sheet: a class without one is a part or a state that no
// user sees. The few classes that only mark elements for code are listed with their reasons.

#include "resources/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovlin::test {
namespace {

/** Classes deliberately without a rule: markers that code or another element's selector looks
    for, with no look of their own. */
constexpr std::pair<std::string_view, std::string_view> kUnstyledMarkers[] = {
    {"connect", "tells the connect request's backdrop from the alert's for the binder; both look the same"},
};

/** Class name -> the files that name or set it. */
using ClassOrigins = std::map<std::string, std::set<std::string>>;

std::string withoutComments(std::string text, std::string_view open, std::string_view close)
{
    for (auto start = text.find(open); start != std::string::npos; start = text.find(open, start)) {
        const auto end = text.find(close, start + open.size());
        text.erase(start, end == std::string::npos ? std::string::npos : end + close.size() - start);
    }
    return text;
}

void addWords(ClassOrigins& origins, const std::string& words, const std::string& origin)
{
    std::istringstream stream(words);
    for (std::string word; stream >> word;)
        origins[word].insert(origin);
}

/** The compiled-in files whose names start with `prefix` and end with `suffix`, by name. */
std::map<std::string, std::string> resources(std::string_view prefix, std::string_view suffix)
{
    std::map<std::string, std::string> found;
    for (const auto& resource : velk::resources::embeddedResources()) {
        const std::string_view name(resource.name, resource.nameLength);
        if (name.starts_with(prefix) && name.ends_with(suffix))
            found.emplace(name, std::string(resource.data, resource.size));
    }
    return found;
}

/** Classes the documents and templates name: `class` attributes and `data-class-<name>` bindings. */
ClassOrigins documentClasses()
{
    static const std::regex classAttribute(R"re(\bclass\s*=\s*"([^"]*)")re");
    static const std::regex classBinding(R"re(\bdata-class-([A-Za-z0-9_-]+)\s*=)re");
    ClassOrigins origins;
    for (const auto& [name, text] : resources("gui/", ".rml")) {
        const std::string markup = withoutComments(text, "<!--", "-->");
        for (std::sregex_iterator it(markup.begin(), markup.end(), classAttribute), end; it != end; ++it)
            addWords(origins, (*it)[1].str(), name);
        for (std::sregex_iterator it(markup.begin(), markup.end(), classBinding), end; it != end; ++it)
            origins[(*it)[1].str()].insert(name);
    }
    return origins;
}

/** The string literals in `text` (escapes kept as written). */
std::vector<std::string> literals(std::string_view text)
{
    std::vector<std::string> found;
    for (std::size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open + 1)) {
        std::size_t close = open + 1;
        while (close < text.size() && text[close] != '"')
            close += text[close] == '\\' ? 2 : 1;
        found.emplace_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return found;
}

/** Classes the code sets: the string literals among the arguments of `SetClass(...)` and
    `setClass(...)`, and the `class` attributes of markup written in string literals. */
ClassOrigins codeClasses(const std::filesystem::path& sources)
{
    constexpr std::string_view kCall = "etClass(";
    constexpr std::string_view kMarkupClass = "class=\\\"";
    ClassOrigins origins;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string origin = std::filesystem::relative(entry.path(), sources).generic_string();
        for (auto call = text.find(kCall); call != std::string::npos; call = text.find(kCall, call + 1)) {
            if (call == 0 || (text[call - 1] != 'S' && text[call - 1] != 's'))
                continue;
            // The arguments run to the parenthesis that closes the call.
            const std::size_t open = call + kCall.size();
            std::size_t close = open;
            for (int depth = 1; close < text.size() && depth > 0; ++close)
                depth += text[close] == '(' ? 1 : text[close] == ')' ? -1 : 0;
            for (const auto& literal : literals(std::string_view(text).substr(open, close - open)))
                origins[literal].insert(origin);
        }
        for (auto markup = text.find(kMarkupClass); markup != std::string::npos; markup = text.find(kMarkupClass, markup + 1)) {
            const std::size_t open = markup + kMarkupClass.size();
            addWords(origins, text.substr(open, text.find('\\', open) - open), origin);
        }
    }
    return origins;
}

/** Classes named by a selector of a rule of the style sheets (keyframes have no selectors). */
std::set<std::string> styledClasses()
{
    static const std::regex selectorClass(R"re(\.([A-Za-z_][A-Za-z0-9_-]*))re");
    std::set<std::string> styled;
    for (const auto& [name, text] : resources("css/", ".rcss")) {
        const std::string sheet = withoutComments(text, "/*", "*/");
        std::size_t position = 0;
        while (position < sheet.size()) {
            const auto open = sheet.find('{', position);
            if (open == std::string::npos)
                break;
            const std::string selectors = sheet.substr(position, open - position);
            // A block ends at the brace that closes it (keyframes hold blocks of their own).
            std::size_t close = open + 1;
            for (int depth = 1; close < sheet.size() && depth > 0; ++close)
                depth += sheet[close] == '{' ? 1 : sheet[close] == '}' ? -1 : 0;
            position = close;
            if (selectors.find('@') != std::string::npos)
                continue;
            for (std::sregex_iterator it(selectors.begin(), selectors.end(), selectorClass), end; it != end; ++it)
                styled.insert((*it)[1].str());
        }
    }
    return styled;
}

bool listed(std::string_view name)
{
    return std::ranges::find(kUnstyledMarkers, name, &std::pair<std::string_view, std::string_view>::first)
           != std::end(kUnstyledMarkers);
}

class StyleSheetClassesTest : public ::testing::Test {
protected:
    StyleSheetClassesTest()
    {
        m_used = documentClasses();
        for (auto& [name, files] : codeClasses(TOVLIN_SOURCE_DIR))
            m_used[name].merge(files);
        m_styled = styledClasses();
    }

    ClassOrigins m_used;
    std::set<std::string> m_styled;
};

TEST_F(StyleSheetClassesTest, TheFilesAreFoundAndRead)
{
    // Classes every reading must find: a document's, a template's, one set by code, one in
    // markup written by code.
    for (const char* name : {"settings-tab", "tr-status", "pending-collapsed", "no-word-wrap"})
        EXPECT_TRUE(m_used.contains(name)) << name;
    for (const char* name : {"settings-tab", "notification", "alert"})
        EXPECT_TRUE(m_styled.contains(name)) << name;
    // Selectors inside keyframes and declarations are no rules of a class.
    EXPECT_FALSE(m_styled.contains("8s"));
}

TEST_F(StyleSheetClassesTest, EveryClassNamedOrSetHasARule)
{
    for (const auto& [name, files] : m_used) {
        if (m_styled.contains(name) || listed(name))
            continue;
        std::string where;
        for (const auto& file : files)
            where += (where.empty() ? "" : ", ") + file;
        ADD_FAILURE() << "class \"" << name << "\" (" << where << ") has no rule in css/default.rcss or css/app.rcss";
    }
}

TEST_F(StyleSheetClassesTest, EveryListedMarkerIsUsedAndUnstyled)
{
    for (const auto& [name, reason] : kUnstyledMarkers) {
        EXPECT_TRUE(m_used.contains(std::string(name))) << name << " is no longer named or set";
        EXPECT_FALSE(m_styled.contains(std::string(name))) << name << " has a rule now: it is no marker";
    }
}

} // namespace
} // namespace tovlin::test

/*
 * Checks how text from outside, such as partner names, aliases and image URLs, is turned into file
 * names and paths below a given folder. A name with nothing usable left gives nullopt rather than
 * an empty name, and the path functions pass that refusal on or fall back to a name made from the
 * id.
 */
#include "model/details/service/PartnerFiles.h"

#include <gtest/gtest.h>

namespace velk::model::details::service {
namespace {

TEST(PartnerFilesTest, SafeFileNames)
{
    // Separators and control characters are dropped, then dots and spaces go from the end only:
    // "../up" keeps its leading dots, while " . " ends up empty and is refused. The literal with
    // \x80 is split because the following b would otherwise be read as another hex digit.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"Korvelando", "Korvelando"},
        {"Cedar & Pine", "Cedar & Pine"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {" . ", std::nullopt},
        {"<>|", std::nullopt},
        {"../up", "..up"},
        {"a/b\\c:d", "abcd"},
        {"name. ", "name"},
        {"line\nbreak\x7f", "linebreak"},
        // Format characters, which would make a name read as another: right-to-left override
        // and pop, zero-width space and joiner, byte order mark, soft hyphen, a language tag.
        {"photo\u202Egnp.exe", "photognp.exe"},
        {"\u202Dtxt\u202C.exe", "txt.exe"},
        {"Ko\u200Brve\u200Dlando\uFEFF", "Korvelando"},
        {"Cedar\u00ADPine\U000E0041", "CedarPine"},
        {"\u200B\u2060", std::nullopt},
        // Letters, marks and symbols stay, as do bytes that are not UTF-8.
        {"Ærø \u0915\u094D\u0937 \u2603", "Ærø \u0915\u094D\u0937 \u2603"},
        {"a\xE2\x80" "b", "a\xE2\x80" "b"},
        {"_", "_"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(toSafeFileName(name), expected);
    }
}

TEST(PartnerFilesTest, ChildPathsStayInTheirFolder)
{
    const std::filesystem::path folder = "/save/partner_thumbnails";
    EXPECT_EQ(safeChildPath(folder, "a"), folder / "a");
    EXPECT_EQ(safeChildPath(folder, "../a"), folder / "..a");
    // Appending this name would lead to the parent folder, so there is no path at all.
    EXPECT_EQ(safeChildPath(folder, ".."), std::nullopt);
    EXPECT_EQ(safeChildPath("/save/", "a"), std::filesystem::path("/save/a"));

    // A usable name is taken as it is; ".." leaves nothing usable, so the id 7 gives "partner_7".
    EXPECT_EQ(defaultContentFolderName(Partner{PartnerId{7}, "Seven Store", "seven", "", {}, true, {}, {}}),
              "Seven Store");
    EXPECT_EQ(defaultContentFolderName(Partner{PartnerId{7}, "..", "seven", "", {}, true, {}, {}}), "partner_7");
}

TEST(PartnerFilesTest, ThumbnailFilesNamedByAliasKindAndExtension)
{
    // Only a dot in the last path segment counts, after the query and fragment are cut off; the
    // dots in "1.d" and "host.com" do not. No extension is a valid result, while one with refused
    // characters gives nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> extensions{
        {"https://host/partners/1/icon.png", ".png"},
        {"https://host/partners/1/icon.png?size=2#top", ".png"},
        {"https://host/partners/1.d/icon", ""},
        {"https://host.com", ""},
        {"https://host/partners/icon.<>", std::nullopt},
    };
    for (const auto& [url, expected] : extensions) {
        SCOPED_TRACE(url);
        EXPECT_EQ(imageUrlExtension(url), expected);
    }

    const std::filesystem::path folder = "/save/partner_thumbnails";
    EXPECT_EQ(thumbnailCachePath(folder, "A", "icon", "https://host/a.png"), folder / "A_icon.png");
    EXPECT_EQ(thumbnailCachePath(folder, "A", "horizontal_icon", "https://host/a"), folder / "A_horizontal_icon");
    // The alias is judged on its own, before the kind and extension could turn it into an ordinary
    // name.
    EXPECT_EQ(thumbnailCachePath(folder, "..", "icon", "https://host/a.png"), std::nullopt);
    EXPECT_EQ(thumbnailCachePath(folder, "A", "icon", "https://host/a.<>"), std::nullopt);
}

} // namespace
} // namespace velk::model::details::service

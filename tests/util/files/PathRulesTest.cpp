/*
 * Checks path rules that work on the text of a path: the Windows long path prefix, length limits,
 * valid names, extensions and containment. Most tests walk a table of inputs with expected results
 * and name the failing row through SCOPED_TRACE. Where a function takes a PathStyle, Windows and
 * POSIX rules are both checked on one machine; calls that leave the style out expect POSIX
 * behaviour. The tests share nothing but win(), so they can run in any order.
 */
#include "util/files/PathRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

using namespace velk::util::files;

namespace {

/** "\\?\" and friends are unreadable as C++ literals; write them with '|' for '\'. */
std::string win(std::string text)
{
    // Every '|' is replaced, so a path that must hold a real '|' cannot go through here and needs
    // its backslashes escaped by hand.
    std::replace(text.begin(), text.end(), '|', '\\');
    return text;
}

TEST(PathRulesTest, LongPathFormsOnWindowsAndTheirIdentityOnLinux)
{
    struct Case {
        std::string path;
        std::string expected;
    };
    // Text that already has the prefix comes back unchanged, so converting twice does no harm. A
    // UNC path trades its two leading backslashes for the UNC form, a bare drive gains a closing
    // backslash so that it names the root, and relative or empty text simply gets the prefix in
    // front.
    for (const auto& [path, expected] : std::vector<Case>{
             {win("||?|C:|a"), win("||?|C:|a")},
             {win("||?|UNC|s|x"), win("||?|UNC|s|x")},
             {win("||s|x"), win("||?|UNC|s|x")},
             {win("C:"), win("||?|C:|")},
             {win("C:|Content|a"), win("||?|C:|Content|a")},
             {win("relative|x"), win("||?|relative|x")},
             {"", win("||?|")},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(toLongPath(path, PathStyle::kWindows), expected);
        // Under POSIX rules even text shaped like a Windows path has to come back untouched.
        EXPECT_EQ(toLongPath(path, PathStyle::kPosix), path);
    }
    EXPECT_EQ(toLongPath("/home/user/content"), "/home/user/content");
    EXPECT_EQ(toLongPath(juce::File("/home/user/content")), juce::File("/home/user/content"));
    // These two take no style and add the prefix even where the calls above expect the identity.
    EXPECT_EQ(toLongPathUnc(win("||server|share")), win("||?|UNC|server|share"));
    EXPECT_EQ(toLongPathLocal("D:"), win("||?|D:|"));
}

TEST(PathRulesTest, RemovesAPrefixThatIsPresent)
{
    struct Case {
        std::string path;
        std::string expected;
    };
    // The UNC form cannot just be cut off: the server name needs its two leading backslashes back.
    // The prefix counts only with its closing backslash, so the four-character form leaves an
    // empty string while the three-character one stays as it is.
    for (const auto& [path, expected] : std::vector<Case>{
             {win("||?|UNC|NAS1|x"), win("||NAS1|x")},
             {win("||?|UNC|server|share"), win("||server|share")},
             {win("||?|C:|a"), win("C:|a")},
             {win("||?|"), ""},
             {win("||?"), win("||?")},
             {"/home/user", "/home/user"},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(removeLongPathPrefix(path), expected);
    }
    EXPECT_TRUE(hasLongPathPrefix(win("||?|UNC|x")));
    EXPECT_FALSE(hasLongPathPrefix(win("||x")));
    EXPECT_TRUE(isUncPath(win("||server|x")));
    EXPECT_FALSE(isUncPath("/server/x"));
    EXPECT_EQ(removeLongPathPrefix(juce::File("/home/user")), juce::File("/home/user"));
}

TEST(PathRulesTest, MeasuresLengthsWithoutThePrefix)
{
    // 3 + 244 + 1 + 11 = 259 characters with the last separator at index 247, which puts the whole
    // path and its folder part both exactly at their limits.
    const auto path259 = win("C:|") + std::string(244, 'd') + "\\" + std::string(11, 'f');
    // The expectations below mean something only if the sample has exactly these lengths, so a
    // wrong sample ends the test here.
    ASSERT_EQ(path259.size(), 259u);
    ASSERT_EQ(path259.rfind('\\'), 247u);
    EXPECT_FALSE(needsLongPath(path259));
    // The four characters of the prefix are not counted, otherwise this would be 263.
    EXPECT_FALSE(needsLongPath(win("||?|") + path259));
    EXPECT_TRUE(needsLongPath(path259 + "f"));
    // The total is 259 again, but the last separator moves to index 248, so the folder part alone
    // makes the path too long.
    EXPECT_TRUE(needsLongPath(win("C:|") + std::string(245, 'd') + "\\" + std::string(10, 'f')));
    EXPECT_TRUE(needsLongPath("/" + std::string(247, 'd') + "/f"));
    // With no separator there is no folder part, and only the limit on the whole path applies.
    EXPECT_FALSE(needsLongPath(std::string(259, 'n')));

    // The eight characters of the UNC prefix count as the two backslashes they stand for: 2 + 252
    // = 254.
    EXPECT_EQ(getPathLengthWithoutPrefix(win("||?|UNC|") + std::string(252, 's')), 254u);
    EXPECT_EQ(getPathLengthWithoutPrefix(win("||?|C:|a")), 4u);
    // Lengths are in UTF-16 units, not bytes: 4 + 1 + 1 + 2 = 8, where the UTF-8 text has 11
    // bytes.
    EXPECT_EQ(getPathLengthWithoutPrefix("/caf\xC3\xA9/\xF0\x9F\x98\x80"), 8u); // é is one unit, the emoji two
    EXPECT_EQ(getPathWithoutPrefix(win("||?|C:|a")), win("C:|a"));

    const auto location = std::string(200, 'l');
    // One separator is added after the location. The last argument is held to the limit of a whole
    // path: 200 + 1 + 59 = 260 is over, 259 is not. The middle one is held to the folder limit:
    // 200 + 1 + 47 = 248 is over, 247 is not.
    EXPECT_TRUE(exceedsPathLimits(location, 0, 59));
    EXPECT_FALSE(exceedsPathLimits(location, 0, 58));
    EXPECT_TRUE(exceedsPathLimits(location, 47, 10));
    EXPECT_FALSE(exceedsPathLimits(location, 46, 10));
    EXPECT_FALSE(exceedsDirectoryPathLimit(juce::File("/" + std::string(246, 'd'))));
    EXPECT_TRUE(exceedsDirectoryPathLimit(juce::File("/" + std::string(247, 'd'))));
}

TEST(PathRulesTest, ValidPathsOnWindowsAndOnLinux)
{
    struct Case {
        std::string path;
        PathStyle style;
        bool valid;
        bool validDirectory;
    };
    // The two checks differ in both directions. An inner component that ends in a dot or a space
    // fails only isValidPath, and the long path prefix fails only isValidDirectoryPath. The POSIX
    // rows refuse ':', '\' and '?' too, although Linux itself allows them in names. A trailing
    // separator fails both checks, and so does the bare root.
    for (const auto& [path, style, valid, validDirectory] : std::vector<Case>{
             {"", PathStyle::kWindows, false, false},
             {win("C:|a.|b"), PathStyle::kWindows, false, true},
             {win("C:|a |b"), PathStyle::kWindows, false, true},
             {win("C:|a?b|c"), PathStyle::kWindows, false, false},
             {win("C:|a|b"), PathStyle::kWindows, true, true},
             {win("||?|C:|a|b"), PathStyle::kWindows, true, false},
             {win("||?|UNC|server|share|a"), PathStyle::kWindows, true, false},
             {win("C:|a|"), PathStyle::kWindows, false, false},
             {"", PathStyle::kPosix, false, false},
             {"/home/user/Content/a.wav", PathStyle::kPosix, true, true},
             {"/home/user/a./b", PathStyle::kPosix, false, true},
             {"/home/user/a /b", PathStyle::kPosix, false, true},
             {"/home/user/a:b", PathStyle::kPosix, false, false},
             {"/home/user/a\\b", PathStyle::kPosix, false, false},
             {"/home/user/what?", PathStyle::kPosix, false, false},
             {"/home/user/..a", PathStyle::kPosix, true, true},
             {"/home/user/", PathStyle::kPosix, false, false},
             {"/", PathStyle::kPosix, false, false},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(isValidPath(path, style), valid);
        EXPECT_EQ(isValidDirectoryPath(path, style), validDirectory);
    }
    EXPECT_TRUE(isValidPath(juce::File("/home/user/Content")));
    EXPECT_FALSE(isValidPath(juce::File("/home/user/Content.")));
}

TEST(PathRulesTest, SanitisesNamesAndFindsExtensions)
{
    // Forbidden characters are dropped, not replaced, and then dots and spaces are stripped from
    // the end: "Pack: A/B. " becomes "Pack AB. " and then "Pack AB". A name with nothing left
    // becomes "_", and leading dots stay.
    for (const auto& [name, expected] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Pack: A/B. ", "Pack AB"},
             {"***", "_"},
             {"a. . ", "a"},
             {"..a", "..a"},
             {"<>:\"/\\|?*", "_"},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sanitizeFileName(name), expected);
    }
    // A dot that opens the name starts no extension, so ".hidden" has none while ".a.b" has "b".
    // Text from a ':' on is ignored, letter case is kept, and a path that ends in a separator has
    // no file name to look at.
    for (const auto& [path, expected] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
             {"/x/a.tar.gz", "gz"},
             {"/x/photo.PNG", "PNG"},
             {"/x/.hidden", std::nullopt},
             {"/x/.a.b", "b"},
             {"/x/file.", std::nullopt},
             {"/x/noext", std::nullopt},
             {"/x/a", std::nullopt},
             {"/x/..", std::nullopt},
             {"/x/image.png:stream", "png"},
             {"/x/dir.d/", std::nullopt},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(getFileExtension(path), expected);
    }
}

TEST(PathRulesTest, MakesHiddenNames)
{
    EXPECT_EQ(makeHiddenFileName(juce::File("/c/product_version")), juce::File("/c/.product_version"));
    // A name that already starts with a dot gets no second one.
    EXPECT_EQ(makeHiddenFileName(juce::File("/c/.product_version")), juce::File("/c/.product_version"));
    EXPECT_EQ(makeHiddenFileName(win("C:|c|name"), PathStyle::kWindows), win("C:|c|.name"));
    EXPECT_EQ(makeHiddenFileName("/c/name", PathStyle::kPosix), "/c/.name");
    EXPECT_EQ(toUtf8Path(utf8ToWidePath("/caf\xC3\xA9")), "/caf\xC3\xA9");
}

TEST(PathRulesTest, TellsWhetherAPathLiesInsideAFolder)
{
    struct Case {
        std::string path;
        std::string folder;
        bool posix;
        bool windows;
    };
    // The match must end at a component boundary, so "/a/bc" is not inside "/a/b". A folder counts
    // as inside itself, and its trailing separator makes no difference. Under POSIX rules '\' is
    // an ordinary character, which is why the backslash rows fail there, while the last row passes
    // because a '/' follows the full folder text.
    for (const auto& [path, folder, posix, windows] : std::vector<Case>{
             {"/a/b", "/a/b", true, true},
             {"/a/b/c", "/a/b", true, true},
             {"/a/b/c", "/a/b/", true, true},
             {"/a/bc", "/a/b", false, false},
             {"/a", "/a/b", false, false},
             {"/", "/", true, true},
             {"/x", "/", true, true},
             {win("C:|a|b|c"), win("C:|a|b"), false, true},
             {win("C:|a|bc"), win("C:|a|b"), false, false},
             {win("C:|a|b|c"), win("C:|a|b|"), false, true},
             {win("C:|a|b/c"), win("C:|a|b"), true, true},
         }) {
        SCOPED_TRACE(path + " in " + folder);
        EXPECT_EQ(isSameOrInsideFolder(path, folder, PathStyle::kPosix), posix);
        EXPECT_EQ(isSameOrInsideFolder(path, folder, PathStyle::kWindows), windows);
    }
    EXPECT_TRUE(isSameOrInsideFolder(std::filesystem::path("/a/b/c"), std::filesystem::path("/a/b")));
}

// A path from the backend or an archive names something below a folder only when it is relative
// and never climbs: "/" and "\" both separate, empty and "." components are dropped.
TEST(PathRulesTest, ReadsPathsThatMustStayBelowTheirFolder)
{
    using Components = std::vector<std::string_view>;
    // No value means the path is refused; an empty list means it is accepted and names the folder
    // itself.
    struct Case {
        std::string path;
        std::optional<Components> expected;
    };
    // ".." is refused and never resolved, so "a/../b" fails even though it would end up below the
    // folder. "C:x" fails as well, since a drive letter makes it more than a relative path. Dots
    // inside a longer name, as in "..." or "a..b", are ordinary text.
    for (const auto& [path, expected] : std::vector<Case>{
             {"Samples/Kick.wav", Components{"Samples", "Kick.wav"}},
             {win("Samples|Deep|Hat.wav"), Components{"Samples", "Deep", "Hat.wav"}},
             {"./a//b/", Components{"a", "b"}},
             {"a/./b", Components{"a", "b"}},
             {"...", Components{"..."}},
             {"a..b/c", Components{"a..b", "c"}},
             {"", Components{}},
             {".", Components{}},
             {"/etc/passwd", std::nullopt},
             {"//server/share/x", std::nullopt},
             {win("|x"), std::nullopt},
             {"C:/x", std::nullopt},
             {"C:x", std::nullopt},
             {"..", std::nullopt},
             {"../outside", std::nullopt},
             {"a/../b", std::nullopt},
             {win("a|..|..|b"), std::nullopt},
             {"a/..", std::nullopt},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(relativePathComponents(path), expected);
    }
}

} // namespace

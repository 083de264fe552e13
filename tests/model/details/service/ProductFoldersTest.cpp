#include "model/details/service/ProductFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using velk::model::ProductData;
using velk::model::ProductId;
using velk::model::details::service::brandFolderName;
using velk::model::details::service::foundInstallRoot;
using velk::model::details::service::installRootForLocation;
using velk::model::details::service::productFolderName;

// Backend names become folder names only when they are safe names; a refused name never turns
// into an empty component that would install into the content location itself.
TEST(ProductFoldersTest, NamesFromTheBackend)
{
    struct Case {
        const char* name;
        std::optional<std::string> type;
        bool flat;
        std::string brand;
        std::string folder;
        std::optional<std::string> brandFolder;
    };
    const std::string longName(300, 'n');
    const std::string nearlyLong(250, 'n');
    const Case cases[] = {
        {"Pack", std::string("Pro"), false, "Acme", "Pack - Pro", "Acme"},
        {"Pack", std::string("Pro"), true, "Acme", "Pack", "Acme"},
        {"Pack: A/B. ", std::nullopt, false, "", "Pack AB", std::nullopt},
        {"..", std::string("Pro"), false, "..", "77", std::nullopt},
        {" . ", std::nullopt, false, " ", "77", std::nullopt},
        {"line\nfeed", std::string("\t"), false, "a\rb", "linefeed", "ab"},
        {longName.c_str(), std::nullopt, false, longName, "77", std::nullopt},
        {nearlyLong.c_str(), std::string("Type"), false, "", nearlyLong, std::nullopt},
        {"Pack", std::string(""), false, "/", "Pack", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProductData product;
        product.id = ProductId::make({3}, 77);
        product.name = testCase.name;
        product.variantName = testCase.type;
        product.flat = testCase.flat;
        product.brandName = testCase.brand;
        EXPECT_EQ(productFolderName(product), testCase.folder);
        EXPECT_EQ(brandFolderName(product), testCase.brandFolder);
    }
}

// The root of an install folder: below a folder where the program makes product folders (a
// content folder, a chosen parent), that folder, the deepest that holds it, whatever the names
// between; elsewhere the program's own names decide for a folder it makes, while a folder a scan
// found there is the user's, its root its parent.
TEST(ProductFoldersTest, TheRootIsDecidedByWhereTheFolderLies)
{
    struct Case {
        const char* location;
        std::vector<std::string> programFolders;
        std::string made;  ///< installRootForLocation's, with brand folders
        std::string found; ///< foundInstallRoot's
        bool usersFolder;
    };
    const Case cases[] = {
        {"/c/Content/Acme/Pack - Pro", {"/c/Content"}, "/c/Content", "/c/Content", false},
        {"/c/Content/Other/Pack2", {"/c/Content"}, "/c/Content", "/c/Content", false},
        {"/c/Content/Backup/Old/Pack", {"/c/Content/"}, "/c/Content", "/c/Content", false},
        {"/c/Content/Chosen/Acme/Pack - Pro", {"/c/Content", "/c/Content/Chosen"}, "/c/Content/Chosen",
         "/c/Content/Chosen", false},
        {"/lib/Acme/Pack - Pro", {"/c/Content"}, "/lib", "/lib/Acme", true},
        {"/lib/Mine/Pack - Pro", {}, "/lib/Mine", "/lib/Mine", true},
        {"/lib/Acme/Other", {"/c/Content"}, "/lib/Acme", "/lib/Acme", true},
        {"/c/Content", {"/c/Content"}, "/c", "/c", true},
        {"/c/Contents/Acme/Pack - Pro", {"/c/Content"}, "/c/Contents", "/c/Contents/Acme", true},
    };
    ProductData product;
    product.id = ProductId::make({2}, 77);
    product.name = "Pack";
    product.variantName = "Pro";
    product.brandName = "Acme";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(installRootForLocation(c.location, product, true, c.programFolders), c.made);
        const auto found = foundInstallRoot(c.location, c.programFolders);
        EXPECT_EQ(found.root, c.found);
        EXPECT_EQ(found.usersFolder, c.usersFolder);
    }
}

} // namespace
} // namespace tovlin::test

#include "model/details/service/ProductFolders.h"

#include <gtest/gtest.h>

namespace tovlin::test {
namespace {

using velk::model::ProductData;
using velk::model::ProductId;
using velk::model::details::service::brandFolderName;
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

} // namespace
} // namespace tovlin::test

#include "model/details/service/ServiceHarness.h"

#include "model/details/Product.h"
#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::details::service::CoreServiceTestAccess;

/** Whether every page of a full refresh is in: it ended and nothing is fetched any more. */
bool refreshAll(ServiceHarness& harness)
{
    const auto refreshes = harness.events().count("IsRefreshingAllProductsChanged");
    harness.service().refreshAllProducts();
    return harness.waitForEvent("IsRefreshingAllProductsChanged", refreshes + 2) && harness.waitUntilIdle();
}

ProductExists existsOf(ServiceHarness& harness, ProductId id)
{
    const auto* product = harness.service().getProduct(id);
    return product != nullptr ? product->install.exists : ProductExists::kMissing;
}

// What the service knows of a product on disk is written to "ProductsCache" once changes stop
// for 500 ms, and a full refresh, which forgets the catalogue, takes it back from there. A cut
// file restores nothing; a folder in the file's place fails the write and changes nothing.
TEST(CoreServiceProductsCacheTest, SavedAfterAChangeAndRestoredByAFullRefresh)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& core = harness.core();
    auto& manager = CoreServiceTestAccess::productManager(core);
    const auto cacheFile = harness.saveDirectory() / "ProductsCache";
    EXPECT_FALSE(fs::exists(cacheFile));

    const auto visible = harness.service().getVisibleProducts();
    const auto owned = std::find_if(visible.begin(), visible.end(), [](const auto* product) { return product->isOwned; });
    ASSERT_NE(owned, visible.end());
    const auto productId = (*owned)->id;
    const auto location = (harness.directory() / "installed").string();
    auto* product = manager.getProduct(productId);
    ASSERT_TRUE(product->setAsComplete(location, product->data().targetVersionId,
                                       manager.getProductVersion(product->data().targetVersionId)));
    EXPECT_FALSE(fs::exists(cacheFile)); // not at once
    ASSERT_TRUE(harness.waitFor([&] { return fs::exists(cacheFile); }));

    // A full refresh is refused while anything is fetched.
    const auto refreshEvents = harness.events().count("IsRefreshingAllProductsChanged");
    {
        TaskThreadBlocker blocker(core);
        harness.service().setSearchFilter("x");
        harness.service().refreshAllProducts();
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.events().count("IsRefreshingAllProductsChanged"), refreshEvents);
    harness.service().setSearchFilter("");
    ASSERT_TRUE(harness.waitUntilIdle());

    // The restored record is checked at once by a scan of its location, which holds nothing.
    const auto scansFoundNothing = harness.events().count("ProductScanFoundNothing");
    ASSERT_TRUE(refreshAll(harness));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.events().count("ProductScanFoundNothing"), scansFoundNothing + 1);
    EXPECT_EQ(existsOf(harness, productId), ProductExists::kMissing);
    EXPECT_EQ(harness.service().getProduct(productId)->install.location, location);

    // A file cut short restores nothing, silently.
    fs::resize_file(cacheFile, fs::file_size(cacheFile) / 2);
    ASSERT_TRUE(refreshAll(harness));
    EXPECT_EQ(existsOf(harness, productId), ProductExists::kMissing);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());

    // A folder in its place: the write fails and nothing is read.
    fs::remove(cacheFile);
    fs::create_directory(cacheFile);
    core.saveProductCacheToDisk();
    core.loadProductsDiskCache(); // waits for the write
    EXPECT_TRUE(fs::is_directory(cacheFile));
    EXPECT_THAT(harness.failedChecks(), ElementsAre("outputStream.openedOk()"));
}

} // namespace
} // namespace tovlin::test

/*
 * Checks which documents and web pages the gui functions agree to open, and with which arguments.
 * Each test creates a RecordingOpener before its first call, then compares the recorded start with
 * the one path or URL expected. Refusals are checked through the false result as well.
 */
#include "gui/ExternalPages.h"

#include "application/GenerateSettings.h"
#include "debug/Log.h"
#include "support/RecordingOpener.h"
#include "support/TestLogger.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace velk::gui;
using Arguments = std::vector<std::string>;

// In each test the refused cases come first: the first start the opener records is then the one
// expected, so none of them started it.

TEST(ExternalPagesTest, ADocumentOpensOnlyWhenItIsAFile)
{
    tovlin::test::RecordingOpener opener;
    tovlin::test::TemporaryDirectory folder;
    EXPECT_FALSE(openDocumentIn(folder.path(), kManualFileName));
    // A folder with the guide's name exists but is not a file, so a check for existence alone
    // would wrongly accept it.
    fs::create_directory(folder.path() / "Tovlin Migration Guide.pdf");
    EXPECT_FALSE(openDocumentIn(folder.path(), kMigrationGuideFileName));

    const auto eula = folder.write("Tovlin End-User License Agreement.pdf", "%PDF-1.4");
    ASSERT_TRUE(openDocumentIn(folder.path(), kEulaFileName));
    EXPECT_EQ(opener.next(), Arguments{eula.native()});
}

TEST(ExternalPagesTest, TheManualNextToTheExecutable)
{
    tovlin::test::RecordingOpener opener;
    const fs::path folder(
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory().getFullPathName().toStdString());
    const auto manual = folder / "Tovlin Manual.pdf";
    // The test writes into the executable's own folder, so it stops here if a manual is already
    // there, before overwriting and removing it.
    ASSERT_FALSE(fs::exists(manual));
    EXPECT_FALSE(openDocumentNextToExecutable(kManualFileName));

    std::ofstream(manual) << "%PDF-1.4";
    const bool opened = openDocumentNextToExecutable(kManualFileName);
    const auto recorded = opener.next();
    // Removed before the assertion, because a failing ASSERT_TRUE leaves the test at once. A
    // leftover file would make the next run stop at the check above.
    fs::remove(manual);
    ASSERT_TRUE(opened);
    EXPECT_EQ(recorded, Arguments{manual.native()});
}

TEST(ExternalPagesTest, StorePagesOpenOnlyHttpsPurchaseUrlsAsOneArgument)
{
    tovlin::test::RecordingOpener opener;
    tovlin::test::TestLogger logger;
    velk::model::ProductData product;
    EXPECT_FALSE(openStorePage(nullptr));
    EXPECT_FALSE(openStorePage(&product)); // no purchase URL
    product.purchaseUrl = "file:///bin/sh";
    EXPECT_FALSE(openStorePage(&product));
    product.purchaseUrl = "";
    EXPECT_FALSE(openStorePage(&product));
    // Four calls were refused above, yet the failed check is expected in the log exactly once.
    EXPECT_EQ(logger.count(quarn::debug::kCritical, "\"url.isWellFormed()\" failed"), 1u);

    const auto marker = opener.directory() / "y";
    // A shell would run the touch command inside the URL and create the marker. The missing marker
    // and the single unchanged argument show that the URL was passed on literally.
    product.purchaseUrl = "https://x/$(touch " + marker.native() + ")";
    ASSERT_TRUE(openStorePage(&product));
    EXPECT_EQ(opener.next(), Arguments{*product.purchaseUrl});
    EXPECT_FALSE(fs::exists(marker));

    ASSERT_TRUE(openContactPage());
    EXPECT_EQ(opener.next(), Arguments{std::string(velk::application::kContactPageUrl)});
}

} // namespace

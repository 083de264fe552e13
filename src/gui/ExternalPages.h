#pragma once

#include "model/ProductData.h"

#include <filesystem>
#include <string_view>

/** The pages and documents the main window opens outside the program: the documents shipped next
    to the executable, a product's store page and the maker's contact page. Each returns whether
    the opener was started; nothing is shown to the user either way. Message thread. */
namespace velk::gui {

inline constexpr std::string_view kManualFileName = "Tovlin Manual.pdf";
inline constexpr std::string_view kMigrationGuideFileName = "Tovlin Migration Guide.pdf";
inline constexpr std::string_view kEulaFileName = "Tovlin End-User License Agreement.pdf";

/** Opens the file of that name in the folder with the desktop's default application, only when it
    exists as a file (a missing one or a folder of that name opens nothing). */
bool openDocumentIn(const std::filesystem::path& folder, std::string_view fileName);

/** `openDocumentIn` the folder of the running program's executable. */
bool openDocumentNextToExecutable(std::string_view fileName);

/** Opens the product's purchase page in the browser; nothing without a product or a purchase URL,
    and nothing for an address that is not https. */
bool openStorePage(const model::ProductData* product);

/** Opens the maker's contact page in the browser. */
bool openContactPage();

} // namespace velk::gui

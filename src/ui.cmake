# User interface: the compiled-in resources (documents, templates, style sheets, the Inter font,
# the open screen's picture, icons), the document engine's file interface over them, and its
# render interface with the image cache (decoders, disk cache, background loads).
# Linked after the service and the graphics library; links the document engine.
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c-html)
if(NOT TARGET PkgConfig::STB)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
endif()

# The resources, by name (a relative path below src/resources/, sorted in byte order), and
# "fonts/inter.ttf", Debian's Inter (fonts-inter, SIL Open Font License 1.1: src/resources/fonts/).
set(_ui_resource_names
  css/app.rcss
  css/default.rcss
  gui/alert.rml
  gui/asset-row-template.rml
  gui/connect.rml
  gui/manage-products.rml
  gui/notifications.rml
  gui/open-screen.rml
  gui/partner-login-row-template.rml
  gui/placeholder-asset-row-template.rml
  gui/product-card-template.rml
  gui/product-group-row-template.rml
  gui/product-inspect.rml
  gui/product-row-template.rml
  gui/settings.rml
  gui/status-row-template.rml
  gui/status-sub-row-template.rml
  images/open-screen.png
  svg/account-page-icon.svg
  svg/asset-expand-icon.svg
  svg/buy-button-icon.svg
  svg/cancel-action-icon.svg
  svg/checkbox-check-icon.svg
  svg/checkbox-small-check-icon.svg
  svg/clear-control-icon.svg
  svg/close-icon.svg
  svg/connect-icon.svg
  svg/danger-remove-action-icon.svg
  svg/deselect-items-action-icon.svg
  svg/download-action-icon.svg
  svg/download-button-icon.svg
  svg/download-manager-icon.svg
  svg/dropdown-arrow.svg
  svg/dropdown-icon.svg
  svg/grid-icon.svg
  svg/inspect-action-icon.svg
  svg/inspect-search-icon.svg
  svg/list-icon.svg
  svg/loading-log-in-icon.svg
  svg/logout-icon.svg
  svg/main-settings-icon.svg
  svg/more.svg
  svg/move-up-icon.svg
  svg/no-products-found-banner.svg
  svg/notification-close-icon.svg
  svg/open-action-icon.svg
  svg/popup-arrow-down.svg
  svg/popup-arrow.svg
  svg/product-installed-icon.svg
  svg/product-thumbnail-placeholder.svg
  svg/refresh-items-icon.svg
  svg/refresh.svg
  svg/remove-action-icon.svg
  svg/reorder-icon.svg
  svg/repair-action-icon.svg
  svg/repair-button-icon.svg
  svg/scan-action-icon.svg
  svg/search_icon.svg
  svg/settings-icon.svg
  svg/shop-action-icon.svg
  svg/sort-asc-icon.svg
  svg/sort-desc-icon.svg
  svg/status-expand-icon.svg
  svg/status-page-icon.svg
  svg/tovlin-app-banner.svg
  svg/tovlin-version-icon.svg
  svg/update-action-icon.svg
  svg/update-app-banner-icon.svg
  svg/update-button-icon.svg
  svg/view-missing-action-icon.svg
  svg/warning-icon.svg)
find_file(TOVLIN_INTER_FONT NAMES Inter-Regular.otf Inter-Regular.ttf
          PATHS /usr/share/fonts/opentype/inter /usr/share/fonts/truetype/inter NO_DEFAULT_PATH)
if(NOT TOVLIN_INTER_FONT)
  message(FATAL_ERROR "The Inter font is missing: install fonts-inter (scripts/setup)")
endif()

set(_ui_resource_lines "fonts/inter.ttf|${TOVLIN_INTER_FONT}")
set(_ui_resource_files ${TOVLIN_INTER_FONT})
foreach(_name IN LISTS _ui_resource_names)
  list(APPEND _ui_resource_lines "${_name}|${CMAKE_CURRENT_SOURCE_DIR}/resources/${_name}")
  list(APPEND _ui_resource_files ${CMAKE_CURRENT_SOURCE_DIR}/resources/${_name})
endforeach()
list(SORT _ui_resource_lines)
list(JOIN _ui_resource_lines "\n" _ui_resource_list)
set(_ui_resource_list_file ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/EmbeddedResources.list)
set(_ui_resource_source ${CMAKE_CURRENT_BINARY_DIR}/generated/resources/EmbeddedResources.cpp)
file(CONFIGURE OUTPUT ${_ui_resource_list_file} CONTENT "${_ui_resource_list}\n")
add_custom_command(
  OUTPUT ${_ui_resource_source}
  COMMAND ${CMAKE_COMMAND} -DLIST_FILE=${_ui_resource_list_file} -DOUTPUT=${_ui_resource_source}
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake ${_ui_resource_list_file} ${_ui_resource_files}
  COMMENT "Embedding the user interface's resources"
  VERBATIM)

tovlin_add_library(ui
  SRCS
    ${_ui_resource_source}
    util/model/ActionHandles.cpp
    util/model/AlertDetails.cpp
    util/model/ControllerContext.cpp
    util/model/FolderChooser.cpp
    util/model/MenuCommandTarget.cpp
    util/model/ProductsServiceRmlDataBinder.cpp
    util/model/ProductsServiceRmlDataBinderStatusViews.cpp
    util/model/ProductsServiceRmlDataBinderConfirmations.cpp
    util/model/ProductsServiceRmlDataBinderScreens.cpp
    util/model/ProductsServiceRmlDataBinderUpdates.cpp
    util/model/ReleaseNotes.cpp
    util/model/ProductsServiceRmlDataBinderCards.cpp
    util/model/ProductsServiceRmlDataBinderCallbacks.cpp
    util/model/ProductsServiceRmlDataBinderCardRefresh.cpp
    util/model/ProductsServiceRmlDataBinderDialogs.cpp
    util/model/ProductsServiceRmlDataBinderReactions.cpp
    util/model/RedirectUrl.cpp
    util/rml/AssetTable.cpp
    util/rml/CounterDecorator.cpp
    util/rml/DiskPaths.cpp
    util/rml/ElementLookup.cpp
    util/rml/EventRegister.cpp
    util/rml/FileInterface.cpp
    util/rml/FrameStep.cpp
    util/rml/ImageCacheFiles.cpp
    util/rml/ImageDecoding.cpp
    util/rml/ImageElements.cpp
    util/rml/ProductGroupTable.cpp
    util/rml/ProductCard.cpp
    util/rml/ProductCardActions.cpp
    util/rml/ProductCardService.cpp
    util/rml/ProductFooter.cpp
    util/rml/ProductInspectControlPanel.cpp
    util/rml/ProductInspectSource.cpp
    util/rml/ResourceControllerRmlUiRenderInterface.cpp
    util/rml/ResourceStore.cpp
    util/rml/StatusTable.cpp
    util/rml/JuceAppSystemInterface.cpp
    util/rml/RmlUiJuceSyncComponentAttachment.cpp
    util/rml/RmlUiOpenGlComponent.cpp
    util/rml/WindowEventQueue.cpp
    util/rml/TextEditorElement.cpp
  HEADERS
    resources/EmbeddedResources.h
    util/model/NotificationDetails.h
    util/model/detail/ProductsServiceRmlDataBinderNotifications.h
    util/model/detail/ProductsServiceRmlDataBinderState.h
    util/rml/ElementAttributes.h
    util/rml/GuiContext.h
    util/rml/ViewSource.h
    util/rml/Visibility.h
  PUBLIC_DEPS tovlin::service tovlin::settings tovlin::gfx rml::engine tovlin::juce_gui
  PRIVATE_DEPS tovlin::platform PkgConfig::STB PkgConfig::WEBP PkgConfig::MD4C)

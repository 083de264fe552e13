#pragma once

#include "application/Settings.h"
#include "model/ProductsService.h"

namespace velk::application {

/** The product service's configuration from the settings record: the texts are views into the
    record (which outlives the service's construction), the settings-file options a copy, and the
    trust the system's certificate authorities only. Header-only, in the library `tovlin_settings`,
    so that the controller context of the user interface, which links before the shell, can use it. */
[[nodiscard]] inline model::ProductsService::Settings makeProductsServiceSettings(const Settings& settings)
{
    return {
        .authClientId = settings.authClientId,
        .version = settings.version,
        .hash = settings.hash,
        .platform = settings.platform,
        .platformVersion = settings.platformVersion,
        .contentHost = settings.contentHost,
        .saveDirectory = settings.saveDirectory,
        .contentLocationParentPath = settings.defaultLocations.contentLocationParentPath,
        .downloadLocationParentPath = settings.defaultLocations.downloadLocationParentPath,
        .propertiesFileOptions = settings.propertiesFileOptions,
        .defaultPartnerId = model::PartnerId{settings.defaultPartnerId},
        .trust = {},
    };
}

} // namespace velk::application

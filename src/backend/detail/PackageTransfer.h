#pragma once

#include "backend/ApiClient.h"
#include "backend/PackageTransferTiming.h"

// The package download behind ApiClient::downloadPackage. Stateless; any thread.

namespace velk::backend::detail {

/** ApiClient::downloadPackage with the given clocks. */
[[nodiscard]] ApiClient::Result<PackageDownloadResult> downloadPackage(
    const ApiClient::EndpointRequestFunction& makeEndpointRequest, const ApiClient::ContentReceiver& contentReceiver,
    const TlsTrust& trust, const PackageTransferTiming& timing);

} // namespace velk::backend::detail

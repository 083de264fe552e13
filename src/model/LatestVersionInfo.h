#pragma once

#include "model/SemanticVersion.h"

#include <optional>
#include <string>

namespace velk::model {

/** The newest version of the application as the backend announces it in the client details. A
    plain value; the update page shows it. */
struct LatestVersionInfo {
    details::SemanticVersion version;
    /** The running version may not be used any more once this version exists. */
    bool mandatoryUpdate = false;
    std::string downloadUrl;
    /** Release notes in Markdown, when the backend sends any. */
    std::optional<std::string> changelog;

    friend bool operator==(const LatestVersionInfo&, const LatestVersionInfo&) = default;
};

} // namespace velk::model

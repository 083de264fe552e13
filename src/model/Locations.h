#pragma once

#include "model/Identities.h"

#include <string>
#include <unordered_map>

namespace velk::model {

/** A set of folders: a content location per partner and the download folder. A locations request,
    or the record of the defaults. A plain value. */
struct Locations {
    std::unordered_map<PartnerId, std::string> contentLocations;
    std::string downloadLocation;

    friend bool operator==(const Locations&, const Locations&) = default;
};

/** A partner's current content location: the folder its products are installed into and looked
    for in. A plain value. */
struct ContentLocation {
    std::string location;
    /** The folder was usable when it was last applied; a download check clears it when the folder
        has gone. */
    bool isValid = true;

    friend bool operator==(const ContentLocation&, const ContentLocation&) = default;
};

} // namespace velk::model

#pragma once

#include "model/Identities.h"

#include <optional>
#include <string>

namespace velk::model {

/** A partner through which products are obtained, as the model keeps it. A plain value. */
struct Partner {
    PartnerId id;
    std::string displayName;
    std::string authAlias; ///< the identity-provider alias of the partner's sign-in
    std::string iconThumbnailUrl;
    std::optional<std::string> horizontalThumbnailUrl;
    bool separateProductsByBrand = true;
    std::optional<std::string> redirectUrl;
    std::optional<std::string> account; ///< the user's account at this partner; empty after conversion

    friend bool operator==(const Partner&, const Partner&) = default;
};

} // namespace velk::model

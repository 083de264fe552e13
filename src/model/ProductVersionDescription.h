#pragma once

#include "model/Identities.h"
#include "model/SemanticVersion.h"

namespace velk::model {

/** One entry of a product's version list. A plain value. */
struct ProductVersionDescription {
    ProductVersionId id;
    details::SemanticVersion version;
    bool hasAccess = false; ///< the signed-in user may download this version

    friend bool operator==(const ProductVersionDescription&, const ProductVersionDescription&) = default;
};

} // namespace velk::model

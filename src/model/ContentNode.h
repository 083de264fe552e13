#pragma once

#include "model/ContentInfo.h"

#include <optional>
#include <string>
#include <vector>

namespace velk::model {

/** One node of a product's content tree, built by splitting the paths of a ContentInfo list at
    '/'. A folder has a name and children; a file has its ContentInfo (its path cut down to the
    file's own name) and no children. A plain value. */
struct ContentNode {
    std::string name; ///< the folder's own name; empty for a file
    std::optional<ContentInfo> asset; ///< present exactly for a file
    std::vector<ContentNode> children; ///< in the order the list names them

    friend bool operator==(const ContentNode&, const ContentNode&) = default;
};

} // namespace velk::model

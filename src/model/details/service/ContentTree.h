#pragma once

#include "model/ContentInfo.h"
#include "model/ContentNode.h"

#include <vector>

namespace velk::model::details::service {

/** The folder tree of a content list: the paths split at '/', each folder made once and listed
    where its first file comes, entries in list order; a file keeps its entry with the path cut
    down to its own name. Storage grows with the number of entries and folders only. Pure; any
    thread. */
[[nodiscard]] std::vector<ContentNode> buildContentTree(std::vector<ContentInfo> assets);

} // namespace velk::model::details::service

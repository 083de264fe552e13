#pragma once

#include "Layout.h"
#include "XSession.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::e2e {

/** Compares the picture with the golden `name`.png (`test::matchesGolden`): a channel may differ by 3
    on at most 0.5 % of the pixels; the boxes in `masks` (window pixels) are left out. Returns the
    failure, or nothing. On failure the picture and a diff image go to the artifact folder;
    TOVLIN_UPDATE_GOLDENS=1 rewrites the golden instead. */
std::optional<std::string> compareWithGolden(const Picture& picture, const std::string& name,
                                             const std::vector<Box>& masks);

} // namespace tovlin::e2e
